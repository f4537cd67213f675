// GPS time coding over four sequences, shared by the legacy GPS time item and
// the POINT14 point item: a time is coded as a multiple of its sequence's last
// difference, as a switch to another sequence it is close to, or in full as
// the start of a new sequence in place of the oldest.
#pragma once

#include "las/codec/entropy_coder.hpp"
#include "las/codec/int_delta_coder.hpp"

namespace codec_detail {

namespace gps {

// Times are bit patterns; their differences wrap like the patterns do.
inline I64 diff64(I64 a, I64 b) {
  return I64(U64(a) - U64(b));
}
inline I64 add64(I64 a, I32 d) {
  return I64(U64(a) + U64(I64(d)));
}
inline I32 mul32(I32 q, I32 d) {
  return I32(U32(q) * U32(d));
}

// The multiplier of the last difference that comes closest to d, rounded
// half away from zero. Kept in 64 bits: the quotient can exceed 2^31.
inline I64 multiplier(I32 d, I32 lastDiff) {
  const F32 x = F32(d) / F32(lastDiff);
  const F64 rounded = (x >= 0.0f) ? F64(x) + 0.5 : F64(x) - 0.5;
  return I64(rounded);
}

// How a multiplier symbol codes a difference: its prediction, its coder
// context, and how the sequence's last difference follows the coded one.
enum class Settle : U8 { Keep, Steady, Adopt, Extreme };
struct MultiplierStep {
  I32 prediction;
  U32 context;
  Settle settle;
};

// A steady multiple clears the count of extreme ones; the fourth extreme
// multiple in a row makes its difference the sequence's new last one.
inline void settle(Settle how, I32 d, I32& lastDiff, I32& extreme) {
  if (how == Settle::Adopt || (how == Settle::Extreme && ++extreme > 3)) {
    lastDiff = d;
    extreme = 0;
  } else if (how == Settle::Steady) {
    extreme = 0;
  }
}

// The sequences' multiplier symbols 0..510: 1..499 as is, 500 for anything
// larger, 501..509 for -1..-9, 510 for anything smaller, 0 for zero.
inline U32 sequence_symbol(I64 q) {
  if (q >= 1 && q <= 499) return U32(q);
  if (q >= 500) return 500;
  if (q >= -9 && q <= -1) return U32(500 - q);
  if (q <= -10) return 510;
  return 0;
}

inline MultiplierStep sequence_step(U32 symbol, I32 lastDiff) {
  if (symbol == 1) return {lastDiff, 1, Settle::Steady};
  if (symbol == 0) return {0, 7, Settle::Extreme};
  if (symbol < 500) return {mul32(I32(symbol), lastDiff), symbol < 10 ? 2u : 3u, Settle::Keep};
  if (symbol == 500) return {mul32(500, lastDiff), 4, Settle::Extreme};
  if (symbol < 510) return {mul32(500 - I32(symbol), lastDiff), 5, Settle::Keep};
  return {mul32(-10, lastDiff), 6, Settle::Extreme};
}

}  // namespace gps

// `Unchanged` is 1 where a repeated time has a symbol of its own (the legacy
// item codes every record's time), 0 where the caller codes only times that
// changed; the other symbols follow it.
template <U32 Unchanged>
struct GpsTimeSequences {
  static constexpr U32 kZeroDiff = Unchanged;
  static constexpr U32 kZeroFull = Unchanged + 1;
  static constexpr U32 kMultiFull = 511 + Unchanged;

  template <class Coder>
  explicit GpsTimeSequences(Coder& coder)
      : multi(coder.make_symbol_model(kMultiFull + 4)),
        zero(coder.make_symbol_model(kZeroFull + 4)),
        ic(coder, 32, 9) {}

  void start(I64 time);
  void encode(EntropyEncoder& encoder, I64 time);
  // Throws DecodingError on a chain of switches no writer makes.
  I64 decode(EntropyDecoderState& dec);

  U32 current = 0;
  U32 lastMade = 0;
  I64 lastTime[4] = {};
  I32 lastDiff[4] = {};
  I32 extreme[4] = {};
  SymbolModel multi, zero;
  IntDeltaCoder ic;

 private:
  // Makes a sequence starting at `time` current, in place of the oldest.
  void new_sequence(I64 time);
};

// The coding runs inline: it is per point in both items.

template <U32 Unchanged>
inline void GpsTimeSequences<Unchanged>::start(I64 time) {
  multi.reset();
  zero.reset();
  ic.start();
  current = lastMade = 0;
  for (int i = 0; i < 4; i++) {
    lastTime[i] = 0;
    lastDiff[i] = 0;
    extreme[i] = 0;
  }
  lastTime[0] = time;
}

template <U32 Unchanged>
inline void GpsTimeSequences<Unchanged>::new_sequence(I64 time) {
  lastMade = (lastMade + 1) & 3;
  current = lastMade;
  lastDiff[current] = 0;
  extreme[current] = 0;
  lastTime[current] = time;
}

template <U32 Unchanged>
inline __attribute__((always_inline)) void GpsTimeSequences<Unchanged>::encode(
    EntropyEncoder& encoder, I64 time) {
  // A switch lands on a sequence the time fits, so this runs at most twice.
  for (;;) {
    const U32 c = current;
    const I64 d64 = gps::diff64(time, lastTime[c]);
    const I32 D = lastDiff[c];
    SymbolModel& model = D ? multi : zero;
    const U32 full = D ? kMultiFull : kZeroFull;
    if (Unchanged && time == lastTime[c]) {
      encoder.put_symbol(model, D ? 511 : 0);
      return;
    }
    if (fits_i32(d64)) {
      const I32 d = I32(d64);
      if (D == 0) {
        encoder.put_symbol(zero, kZeroDiff);
        ic.encode(0, d, 0);
        lastDiff[c] = d;
        extreme[c] = 0;
      } else {
        const U32 symbol = gps::sequence_symbol(gps::multiplier(d, D));
        encoder.put_symbol(multi, symbol);
        const gps::MultiplierStep step = gps::sequence_step(symbol, D);
        ic.encode(step.prediction, d, step.context);
        gps::settle(step.settle, d, lastDiff[c], extreme[c]);
      }
      lastTime[c] = time;
      return;
    }
    U32 i = 1;
    while (i <= 3 && !fits_i32(gps::diff64(time, lastTime[(c + i) & 3]))) i++;
    if (i <= 3) {
      encoder.put_symbol(model, full + i);
      current = (c + i) & 3;
      continue;
    }
    encoder.put_symbol(model, full);
    ic.encode(I32(lastTime[c] >> 32), I32(time >> 32), 8);
    encoder.put_raw32(U32(U64(time)));
    new_sequence(time);
    return;
  }
}

template <U32 Unchanged>
inline __attribute__((always_inline)) I64 GpsTimeSequences<Unchanged>::decode(
    EntropyDecoderState& dec) {
  // A writer switches sequences at most once per time; a longer chain only
  // comes from a corrupt chunk.
  for (bool switched = false;; switched = true) {
    const U32 c = current;
    const I32 D = lastDiff[c];
    U32 symbol, full;
    if (D == 0) {
      symbol = dec.get_symbol(zero);
      full = kZeroFull;
      if (symbol == kZeroDiff) {
        const I32 d = ic.decode(dec, 0, 0);
        lastDiff[c] = d;
        extreme[c] = 0;
        return lastTime[c] = gps::add64(lastTime[c], d);
      }
    } else {
      symbol = dec.get_symbol(multi);
      full = kMultiFull;
      if (symbol < 511) {
        const gps::MultiplierStep step = gps::sequence_step(symbol, D);
        const I32 d = ic.decode(dec, step.prediction, step.context);
        gps::settle(step.settle, d, lastDiff[c], extreme[c]);
        return lastTime[c] = gps::add64(lastTime[c], d);
      }
    }
    if (symbol > full) {
      if (switched) throw DecodingError();
      current = (c + symbol - full) & 3;
      continue;
    }
    if (symbol == full) {
      const I32 high = ic.decode(dec, I32(lastTime[c] >> 32), 8);
      const U32 low = dec.get_raw32();
      new_sequence(I64((U64(U32(high)) << 32) | low));
    }
    // Anything else left is the symbol of an unchanged time.
    return lastTime[current];
  }
}

}  // namespace codec_detail
