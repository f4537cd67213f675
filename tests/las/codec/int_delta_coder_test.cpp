/*
 * These tests cover IntDeltaCoder. They check the class limits and wrap bounds derived from a bit
 * width or an explicit range. They compare the exact bytes of a single correction with the same
 * class and residual coding done by hand on fresh models. They also round-trip random predictions
 * over several contexts, checking both the decoded values and the reported classes.
 */
#include "las/codec/int_delta_coder.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

std::vector<U8> bytesOf(const ByteStreamOutArrayLE& out) {
  return std::vector<U8>(out.data(), out.data() + out.size());
}

TEST(IntDeltaCoder, DerivedRanges) {
  struct Case {
    U32 bits, range, max_class, wrap_range;
    I32 wrap_min, wrap_max;
  };
  // A nonzero range sets the wrap bounds directly: 6 gives -3..2 and 8 gives -4..3. With 32 bits,
  // or bits 0, the wrap range reads 0 and the bounds are the full I32 range.
  const Case cases[] = {
      {16, 6, 3, 6, -3, 2},
      {16, 8, 3, 8, -4, 3},
      {16, 1, 0, 1, 0, 0},
      {8, 0, 8, 256, -128, 127},
      {16, 0, 16, 65536, -32768, 32767},
      {31, 0, 31, 0x80000000u, -(1 << 30), (1 << 30) - 1},
      {32, 0, 32, 0, I32_MIN, I32_MAX},
      {0, 0, 32, 0, I32_MIN, I32_MAX},
  };
  EntropyEncoder enc;
  for (const Case& c : cases) {
    // The arguments are the coder, bits, one context, 8 modelled and the range, matching the order
    // used in the round-trip test below.
    IntDeltaCoder ic(enc, c.bits, 1, 8, c.range);
    EXPECT_EQ(ic.max_class(), c.max_class) << c.bits << "/" << c.range;
    EXPECT_EQ(ic.wrap_range(), c.wrap_range) << c.bits << "/" << c.range;
    EXPECT_EQ(ic.wrap_min(), c.wrap_min) << c.bits << "/" << c.range;
    EXPECT_EQ(ic.wrap_max(), c.wrap_max) << c.bits << "/" << c.range;
  }
}

// A correction is its class symbol, then a bit (class 0), a residual symbol,
// or a residual symbol and raw low bits; checked against the same coding
// done by hand with fresh models.
TEST(IntDeltaCoder, CorrectionsCodeAsClassAndResidual) {
  struct Case {
    U32 bits;
    I32 prediction, actual;
    U32 cls;
    int residual;  // bit or symbol; -1 none
    U32 rawBits;
    U32 raw;
  };
  const Case cases[] = {
      {32, 10, 10, 0, 0, 0, 0},                     // 0: class 0, bit 0
      {32, 10, 11, 0, 1, 0, 0},                     // +1: class 0, bit 1
      {32, 10, 9, 1, 0, 0, 0},                      // -1: class 1, symbol 0
      {32, 10, 12, 1, 1, 0, 0},                     // +2: class 1, symbol 1
      {32, 0, 2000, 11, 1999 >> 3, 3, 1999 & 7},    // v = c - 1
      {32, 0, -3000, 12, 1095 >> 4, 4, 1095 & 15},  // -3000 + 4095 = 1095
      {32, 0, I32_MIN, 32, -1, 0, 0},               // -2^31: the class alone
      {16, 65535, 0, 0, 1, 0, 0},                   // wraps to +1
      {16, 0, 65535, 1, 0, 0, 0},                   // wraps to -1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.prediction << " -> " << c.actual);
    ByteStreamOutArrayLE a, b;
    EntropyEncoder ea, eb;
    ea.start(&a);
    IntDeltaCoder ic(ea, c.bits, 1, 8, 0);
    ic.start_encoding();
    ic.encode(c.prediction, c.actual, 0);
    EXPECT_EQ(ic.last_class(), c.cls);
    ea.finish();

    eb.start(&b);
    // The class model has max_class + 1 symbols. For 2000, the class is 11, 1999 >> 3 = 249 goes
    // into a 256-symbol model, and the low 3 bits go raw.
    SymbolModel cls = eb.make_symbol_model(ic.max_class() + 1);
    cls.reset();
    eb.put_symbol(cls, c.cls);
    if (c.cls == 0) {
      BitModel bit;
      eb.put_bit(bit, U32(c.residual));
    } else if (c.residual >= 0) {
      // The residual model has 2^cls symbols up to 256, so class 12 sends its low 12 - 8 = 4 bits
      // raw.
      SymbolModel res = eb.make_symbol_model(1u << std::min(c.cls, 8u));
      res.reset();
      eb.put_symbol(res, U32(c.residual));
      if (c.rawBits) eb.put_raw_bits(c.rawBits, c.raw);
    }
    eb.finish();
    EXPECT_EQ(bytesOf(a), bytesOf(b));

    ByteStreamInArrayLE in(a.data(), a.size());
    EntropyDecoder dec;
    dec.start(&in);
    IntDeltaCoder id(dec, c.bits, 1, 8, 0);
    id.start_decoding();
    const I32 got = id.decode(c.prediction, 0);
    // With 16 bits, the decoded value is compared in its low 16 bits.
    const I32 want = c.bits == 16 ? I32(U32(c.actual) & 0xFFFF) : c.actual;
    EXPECT_EQ(got, want);
    EXPECT_EQ(id.last_class(), c.cls);
  }
}

TEST(IntDeltaCoder, RandomValuesRoundTripWithMatchingClasses) {
  struct Params {
    U32 bits, contexts, modelled, range;
  };
  const Params params[] = {{32, 3, 8, 0}, {16, 4, 8, 0},    {8, 2, 8, 0}, {32, 1, 4, 0},
                           {16, 1, 8, 6}, {16, 2, 8, 1000}, {20, 2, 6, 0}};
  std::mt19937 rng(3);
  for (const Params& p : params) {
    // With a range, the values are reduced modulo that range instead of being masked to bits.
    const U32 mask = p.range ? 0xFFFFFFFFu : (p.bits >= 32 ? 0xFFFFFFFFu : (1u << p.bits) - 1);
    std::vector<I32> predictions, actuals;
    std::vector<U32> contexts;
    for (int i = 0; i < 20000; i++) {
      // The scale is a random power of two up to 2^31, so differences of every size occur. They
      // are built in U32, so they wrap instead of overflowing.
      const U32 scale = 1u << (rng() % 32);
      U32 pred = U32(rng()), act = pred + U32(rng() % scale) - scale / 2;
      if (p.range) {
        pred %= p.range;
        act %= p.range;
      }
      predictions.push_back(I32(pred & mask));
      actuals.push_back(I32(act & mask));
      contexts.push_back(rng() % p.contexts);
    }
    ByteStreamOutArrayLE out;
    EntropyEncoder enc;
    enc.start(&out);
    IntDeltaCoder ic(enc, p.bits, p.contexts, p.modelled, p.range);
    ic.start_encoding();
    std::vector<U32> classes;
    for (size_t i = 0; i < actuals.size(); i++) {
      ic.encode(predictions[i], actuals[i], contexts[i]);
      classes.push_back(ic.last_class());
    }
    enc.finish();
    ByteStreamInArrayLE in(out.data(), out.size());
    EntropyDecoder dec;
    dec.start(&in);
    IntDeltaCoder id(dec, p.bits, p.contexts, p.modelled, p.range);
    id.start_decoding();
    for (size_t i = 0; i < actuals.size(); i++) {
      // The decoder must see the same predictions and contexts in the same order, since each
      // context's models adapt as values are coded.
      ASSERT_EQ(id.decode(predictions[i], contexts[i]), actuals[i])
          << "bits " << p.bits << " range " << p.range << " at " << i;
      // The decoder must report the same class as the encoder did for every value.
      ASSERT_EQ(id.last_class(), classes[i]);
    }
  }
}

}  // namespace
