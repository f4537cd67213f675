#include <cstring>

#include "las/codec/gpstime_sequences.hpp"
#include "las/codec/lasitem_compressed.hpp"
#include "las/core/unaligned.hpp"

using unaligned::load;
using unaligned::store;

namespace {

// Times are bit patterns; their differences wrap like the patterns do.
inline I64 diff64(I64 a, I64 b) {
  return I64(U64(a) - U64(b));
}
inline I64 add64(I64 a, I32 d) {
  return I64(U64(a) + U64(I64(d)));
}
inline bool fits32(I64 d) {
  return d == I64(I32(d));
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

// The v1 multiplier: truncated in single precision, limited to 0..509.
inline U32 multiplier_v1(I32 d, I32 lastDiff) {
  const F32 x = F32(d) / F32(lastDiff) + 0.5f;
  if (!(x > 0.0f)) return 0;
  if (x >= 509.0f) return 509;
  return U32(x);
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

// The v1 multiplier symbols 0..509.
inline MultiplierStep v1_step(U32 q, I32 lastDiff) {
  if (q == 1) return {lastDiff, 1, Settle::Adopt};
  if (q == 0) return {lastDiff / 4, 2, Settle::Extreme};
  return {mul32(I32(q), lastDiff), q < 10 ? 3u : (q < 50 ? 4u : 5u),
          q == 509 ? Settle::Extreme : Settle::Keep};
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

}  // namespace

namespace codec_detail {

// ---- the four sequences

template <U32 Unchanged>
void GpsTimeSequences<Unchanged>::start(I64 time) {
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
void GpsTimeSequences<Unchanged>::new_sequence(I64 time) {
  lastMade = (lastMade + 1) & 3;
  current = lastMade;
  lastDiff[current] = 0;
  extreme[current] = 0;
  lastTime[current] = time;
}

template <U32 Unchanged>
void GpsTimeSequences<Unchanged>::encode(EntropyEncoder& encoder, I64 time) {
  // A switch lands on a sequence the time fits, so this runs at most twice.
  for (;;) {
    const U32 c = current;
    const I64 d64 = diff64(time, lastTime[c]);
    const I32 D = lastDiff[c];
    SymbolModel& model = D ? multi : zero;
    const U32 full = D ? kMultiFull : kZeroFull;
    if (Unchanged && time == lastTime[c]) {
      encoder.put_symbol(model, D ? 511 : 0);
      return;
    }
    if (fits32(d64)) {
      const I32 d = I32(d64);
      if (D == 0) {
        encoder.put_symbol(zero, kZeroDiff);
        ic.encode(0, d, 0);
        lastDiff[c] = d;
        extreme[c] = 0;
      } else {
        const U32 symbol = sequence_symbol(multiplier(d, D));
        encoder.put_symbol(multi, symbol);
        const MultiplierStep step = sequence_step(symbol, D);
        ic.encode(step.prediction, d, step.context);
        settle(step.settle, d, lastDiff[c], extreme[c]);
      }
      lastTime[c] = time;
      return;
    }
    U32 i = 1;
    while (i <= 3 && !fits32(diff64(time, lastTime[(c + i) & 3]))) i++;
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
I64 GpsTimeSequences<Unchanged>::decode(EntropyDecoderState& dec) {
  // A writer switches sequences at most once per time; a longer chain only
  // comes from a corrupt chunk.
  for (bool switched = false;; switched = true) {
    const U32 c = current;
    const I32 D = lastDiff[c];
    const U32 symbol = dec.get_symbol(D ? multi : zero);
    const U32 full = D ? kMultiFull : kZeroFull;
    if (symbol > full) {
      if (switched) throw DecodingError();
      current = (c + symbol - full) & 3;
      continue;
    }
    if (symbol == full) {
      const I32 high = ic.decode(dec, I32(lastTime[c] >> 32), 8);
      const U32 low = dec.get_raw32();
      new_sequence(I64((U64(U32(high)) << 32) | low));
    } else if (D == 0) {
      if (symbol == kZeroDiff) {
        const I32 d = ic.decode(dec, 0, 0);
        lastDiff[c] = d;
        extreme[c] = 0;
        lastTime[c] = add64(lastTime[c], d);
      }
    } else if (symbol < 511) {
      const MultiplierStep step = sequence_step(symbol, D);
      const I32 d = ic.decode(dec, step.prediction, step.context);
      settle(step.settle, d, lastDiff[c], extreme[c]);
      lastTime[c] = add64(lastTime[c], d);
    }
    // Anything else left is the symbol of an unchanged time.
    return lastTime[current];
  }
}

template struct GpsTimeSequences<0>;
template struct GpsTimeSequences<1>;

// ---- version 1

template <class Coder>
Gpstime11V1::Gpstime11V1(Coder& coder)
    : multi(coder.make_symbol_model(512)), zero(coder.make_symbol_model(3)), ic(coder, 32, 6) {}
template Gpstime11V1::Gpstime11V1(EntropyEncoder&);
template Gpstime11V1::Gpstime11V1(EntropyDecoder&);

void Gpstime11V1::start(const U8* item) {
  multi.reset();
  zero.reset();
  ic.start();
  lastDiff = 0;
  extreme = 0;
  lastTime = load<I64>(item);
}

bool encode(Gpstime11V1& st, EntropyEncoder& encoder, const U8* item) {
  const I64 time = load<I64>(item);
  const I64 d64 = diff64(time, st.lastTime);
  if (st.lastDiff == 0) {
    if (time == st.lastTime) {
      encoder.put_symbol(st.zero, 0);
    } else if (fits32(d64)) {
      encoder.put_symbol(st.zero, 1);
      st.ic.encode(0, I32(d64), 0);
      st.lastDiff = I32(d64);
    } else {
      encoder.put_symbol(st.zero, 2);
      encoder.put_raw64(U64(time));
    }
  } else if (time == st.lastTime) {
    encoder.put_symbol(st.multi, 511);
  } else if (fits32(d64)) {
    const I32 d = I32(d64);
    const U32 q = multiplier_v1(d, st.lastDiff);
    encoder.put_symbol(st.multi, q);
    const MultiplierStep step = v1_step(q, st.lastDiff);
    st.ic.encode(step.prediction, d, step.context);
    settle(step.settle, d, st.lastDiff, st.extreme);
  } else {
    encoder.put_symbol(st.multi, 510);
    encoder.put_raw64(U64(time));
  }
  st.lastTime = time;
  return true;
}

void decode(Gpstime11V1& st, EntropyDecoder& decoder, U8* item) {
  if (st.lastDiff == 0) {
    const U32 symbol = decoder.get_symbol(st.zero);
    if (symbol == 1) {
      const I32 d = st.ic.decode(0, 0);
      st.lastDiff = d;
      st.lastTime = add64(st.lastTime, d);
    } else if (symbol == 2) {
      st.lastTime = I64(decoder.get_raw64());
    }
  } else {
    const U32 q = decoder.get_symbol(st.multi);
    if (q < 510) {
      const MultiplierStep step = v1_step(q, st.lastDiff);
      const I32 d = st.ic.decode(step.prediction, step.context);
      settle(step.settle, d, st.lastDiff, st.extreme);
      st.lastTime = add64(st.lastTime, d);
    } else if (q == 510) {
      st.lastTime = I64(decoder.get_raw64());
    }
  }
  store<I64>(item, st.lastTime);
}

// ---- version 2

void Gpstime11V2::start(const U8* item) {
  seq.start(load<I64>(item));
}

bool encode(Gpstime11V2& st, EntropyEncoder& encoder, const U8* item) {
  st.seq.encode(encoder, load<I64>(item));
  return true;
}

void decode(Gpstime11V2& st, EntropyDecoder& decoder, U8* item) {
  EntropyDecoderState dec = decoder.save();
  store<I64>(item, st.seq.decode(dec));
  decoder.restore(dec);
}

}  // namespace codec_detail
