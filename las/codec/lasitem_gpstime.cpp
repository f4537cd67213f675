/*
 * Codes an item's 64-bit GPS time in two versions. Version 1 keeps the last time and the last
 * 32-bit difference. While no difference is known it sends a three-way symbol: repeat, a new
 * 32-bit difference, or the raw 64 bits. After that it sends a multiplier of the last difference
 * (0..509), or 510 for a raw time or 511 for a repeat, and then codes the difference against that
 * multiplier's prediction. Version 2 hands the time to a sequence coder, and both versions need
 * start with the chunk's first item before coding.
 */
#include <cstring>

#include "las/codec/gpstime_sequences.hpp"
#include "las/codec/lasitem_compressed.hpp"
#include "las/core/unaligned.hpp"

using unaligned::load;
using unaligned::store;

namespace {

using namespace codec_detail::gps;

// The v1 multiplier: truncated in single precision, limited to 0..509.
inline U32 multiplier_v1(I32 d, I32 lastDiff) {
  // Adding 0.5 before truncation rounds the ratio to nearest. For example d = 300 and lastDiff =
  // 100 give 3.5, so 3, while d = 40 gives 0.9, so 0. The negated test sends negative ratios and
  // NaN to 0.
  const F32 x = F32(d) / F32(lastDiff) + 0.5f;
  if (!(x > 0.0f)) return 0;
  if (x >= 509.0f) return 509;
  return U32(x);
}

// The v1 multiplier symbols 0..509.
inline MultiplierStep v1_step(U32 q, I32 lastDiff) {
  // Each symbol fixes the prediction, the integer-coder context and the Settle value handed to
  // settle. Symbol 1 predicts the last difference itself and symbol 0 predicts a quarter of it.
  // Larger symbols predict q times it, in context 3, 4 or 5 as q passes 10 and 50.
  if (q == 1) return {lastDiff, 1, Settle::Adopt};
  if (q == 0) return {lastDiff / 4, 2, Settle::Extreme};
  return {mul32(I32(q), lastDiff), q < 10 ? 3u : (q < 50 ? 4u : 5u),
          q == 509 ? Settle::Extreme : Settle::Keep};
}

}  // namespace

namespace codec_detail {

// ---- version 1

template <class Coder>
Gpstime11V1::Gpstime11V1(Coder& coder)
    : multi(coder.make_symbol_model(512)), zero(coder.make_symbol_model(3)), ic(coder, 32, 6) {}
template Gpstime11V1::Gpstime11V1(EntropyEncoder&);
template Gpstime11V1::Gpstime11V1(EntropyDecoder&);

// The chunk's first item seeds lastTime. A zero lastDiff routes the next item through the
// three-symbol zero model.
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
    } else if (fits_i32(d64)) {
      encoder.put_symbol(st.zero, 1);
      st.ic.encode(0, I32(d64), 0);
      st.lastDiff = I32(d64);
    } else {
      encoder.put_symbol(st.zero, 2);
      encoder.put_raw64(U64(time));
    }
  } else if (time == st.lastTime) {
    encoder.put_symbol(st.multi, 511);
  } else if (fits_i32(d64)) {
    const I32 d = I32(d64);
    const U32 q = multiplier_v1(d, st.lastDiff);
    encoder.put_symbol(st.multi, q);
    const MultiplierStep step = v1_step(q, st.lastDiff);
    st.ic.encode(step.prediction, d, step.context);
    // Decode calls settle with the same arguments, so lastDiff and extreme stay in step on both
    // sides.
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
    // Symbol 511, and symbol 0 of the zero model, leave lastTime unchanged, which repeats the
    // previous time.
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
  // Decoding goes through a saved copy of the decoder's state, and that copy is restored into the
  // decoder afterwards.
  EntropyDecoderState dec = decoder.save();
  store<I64>(item, st.seq.decode(dec));
  decoder.restore(dec);
}

}  // namespace codec_detail
