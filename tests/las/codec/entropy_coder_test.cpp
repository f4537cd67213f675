/*
 * These tests check EntropyEncoder and EntropyDecoder against RingEncoder, a reference coder that
 * keeps recent output in an 8192-byte ring, and require byte-identical output for 60000 random
 * operations before decoding them back. Other tests drive carries straight through encoder
 * internals via EntropyEncoderTestAccess, compare lookup-table and search symbol decoding, stress
 * model rescaling, check symbol model size limits, and feed corrupt input. Each test builds its
 * own encoder, decoder, models and in-memory streams. Decoding models are created in the same
 * order and with the same sizes as on the encoding side, because the decoder must repeat every
 * model update exactly.
 */
#include "las/codec/entropy_coder.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

class EntropyEncoderTestAccess {
 public:
  static void emit(EntropyEncoder& e, U8 byte) { e.emit(byte); }
  static void carry(EntropyEncoder& e) { e.propagate_carry(); }
  // This writes out the held byte, if any, and the buffer, without the interval bytes of a normal
  // finish, so the test sees only bytes emitted by hand after carries.
  static bool finishHeld(EntropyEncoder& e) {
    if (e.hasPending_) e.flush_held();
    e.hasPending_ = false;
    e.flush_buffer();
    return e.ok_;
  }
};

namespace {

std::vector<U8> bytesOf(const ByteStreamOutArrayLE& out) {
  return std::vector<U8>(out.data(), out.data() + out.size());
}

// The coder as the format describes it, with its 8192-byte ring; used to
// check that the held-byte encoder emits the same bytes.
class RingEncoder {
 public:
  // Before the ring first fills, every byte is held. After that, the older half is written
  // whenever writePos reaches flushAt, so between 4096 and 8191 of the newest bytes are held. A
  // carry can change only held bytes.
  explicit RingEncoder(ByteStreamOut* s) : stream(s), ring(8192) {
    writePos = 0;
    flushAt = 8192;
  }
  void put_bit(BitModel& m, U32 bit) {
    // The 0 share of the interval is prob0 out of 2^13. A 0 keeps the lower part; a 1 moves low
    // past it, and low < old shows the addition overflowed into a carry.
    U32 x = (range >> 13) * m.prob0;
    if (bit == 0) {
      range = x;
      m.count0++;
    } else {
      U32 old = low;
      low += x;
      range -= x;
      if (low < old) carry();
    }
    // Renormalisation writes the top byte of low until range is at least 2^24 again; that
    // invariant holds after every operation.
    if (range < 0x01000000u) renorm();
    if (--m.untilUpdate == 0) m.update();
  }
  void put_symbol(SymbolModel& m, U32 s) {
    // The frequencies are scaled to 2^15. The highest symbol takes the rest of the range, so
    // rounding never loses any part of the interval.
    U32 r = range >> 15, x = m.cumFreq[s] * r, old = low;
    low += x;
    range = (s == m.highSymbol) ? range - x : m.cumFreq[s + 1] * r - x;
    if (low < old) carry();
    if (range < 0x01000000u) renorm();
    m.counts[s]++;
    if (--m.untilUpdate == 0) m.update();
  }
  void put_raw_bits(U32 count, U32 v) {
    // Above 19 bits, the low 16 go out first through put_raw16. Since range is at least 2^24 here,
    // shifting by at most 19 leaves it at least 32. For example, 32 bits become 16 plus 16.
    if (count > 19) {
      put_raw16(U16(v));
      v >>= 16;
      count -= 16;
    }
    range >>= count;
    U32 old = low;
    low += v * range;
    if (low < old) carry();
    if (range < 0x01000000u) renorm();
  }
  void put_raw16(U16 v) {
    range >>= 16;
    U32 old = low;
    low += U32(v) * range;
    if (low < old) carry();
    if (range < 0x01000000u) renorm();
  }
  void finish() {
    U32 old = low;
    // For an empty stream, range 0xFFFFFFFF takes the extra branch: low becomes 0x01000000, renorm
    // writes 0x01, and the three trailing zeros follow, giving 01 00 00 00.
    bool extra = range > 0x02000000u;
    if (extra) {
      low += 0x01000000u;
      range = 0x00800000u;
    } else {
      low += 0x00800000u;
      range = 0x00008000u;
    }
    if (low < old) carry();
    renorm();
    // If flushAt is 4096, the upper half still holds older unwritten bytes, so it goes out before
    // the newer bytes at 0..writePos.
    if (flushAt != 8192) stream->write_bytes(&ring[4096], 4096);
    if (writePos > 0) stream->write_bytes(ring.data(), writePos);
    stream->write_byte(0);
    stream->write_byte(0);
    if (extra) stream->write_byte(0);
  }

 private:
  void carry() {
    // The walk goes backwards from the newest byte, wrapping from 0 to 8191, turns each 0xFF into
    // 0, and increments the first byte that is not 0xFF.
    size_t p = writePos == 0 ? 8191 : writePos - 1;
    while (ring[p] == 0xFF) {
      ring[p] = 0;
      p = (p == 0) ? 8191 : p - 1;
    }
    ring[p]++;
  }
  void renorm() {
    do {
      ring[writePos++] = U8(low >> 24);
      if (writePos == flushAt) {
        if (writePos == 8192) writePos = 0;
        stream->write_bytes(&ring[writePos], 4096);
        flushAt = writePos + 4096;
      }
      low <<= 8;
      range <<= 8;
    } while (range < 0x01000000u);
  }
  ByteStreamOut* stream;
  std::vector<U8> ring;
  size_t writePos, flushAt;
  U32 low = 0, range = 0xFFFFFFFFu;
};

// A fresh encoder finishes as the reference does (see RingEncoder::finish). Starting either side
// on a null stream must fail.
TEST(EntropyCoder, EmptyStreamIsFourBytes) {
  ByteStreamOutArrayLE out;
  EntropyEncoder enc;
  ASSERT_TRUE(enc.start(&out));
  ASSERT_TRUE(enc.finish());
  EXPECT_EQ(bytesOf(out), (std::vector<U8>{0x01, 0x00, 0x00, 0x00}));
  EXPECT_FALSE(enc.start(nullptr));
  EntropyDecoder dec;
  EXPECT_FALSE(dec.start(nullptr));
}

// One random operation stream, coded by both encoders and decoded again.
struct Op {
  // value is the bit, the symbol or the raw value; model indexes the three bit models or the
  // symbol sizes; count is used only by kind 2.
  int kind;  // 0 bit, 1 symbol, 2 raw bits, 3 raw16, 4 raw32, 5 raw64
  U32 model;
  U64 value;
  U32 count;
};

// Kinds are uniform. Bit model 0 sends about 97% zeros and the other two about 60%. Symbols come
// three times in four from the lowest min(n, 4) symbols. Raw values are masked to count bits,
// while kinds 3 to 5 keep all 64 bits for the encoder to truncate.
std::vector<Op> randomOps(U32 seed, size_t n, const std::vector<U32>& sizes) {
  std::mt19937_64 rng(seed);
  std::vector<Op> ops;
  for (size_t i = 0; i < n; i++) {
    Op op{int(rng() % 6), 0, 0, 0};
    if (op.kind == 0) {
      op.model = U32(rng() % 3);
      // skewed bits give long runs and extreme probabilities
      op.value = (rng() % 100) < (op.model == 0 ? 97u : 40u) ? 0 : 1;
    } else if (op.kind == 1) {
      op.model = U32(rng() % sizes.size());
      const U32 n = sizes[op.model];
      op.value = (rng() % 4) ? rng() % (n < 4 ? n : 4) : rng() % n;
    } else if (op.kind == 2) {
      op.count = 1 + U32(rng() % 32);
      op.value = rng() & (op.count == 32 ? 0xFFFFFFFFull : ((1ull << op.count) - 1));
    } else {
      op.value = rng();
    }
    ops.push_back(op);
  }
  return ops;
}

TEST(EntropyCoder, MatchesTheRingCoderAndDecodesBack) {
  const std::vector<U32> sizes = {2, 3, 16, 17, 100, 256, 2048};
  for (U32 seed : {1u, 2u, 3u}) {
    const std::vector<Op> ops = randomOps(seed, 60000, sizes);
    ByteStreamOutArrayLE ours_out, ring_out;
    EntropyEncoder enc;
    RingEncoder ring(&ring_out);
    ASSERT_TRUE(enc.start(&ours_out));
    // Each coder gets its own set of models, so both see the same model history while coding the
    // same operations.
    std::vector<BitModel> bits(3), ring_bits(3);
    std::vector<SymbolModel> syms, ring_syms;
    for (U32 n : sizes) {
      syms.push_back(enc.make_symbol_model(n));
      ring_syms.push_back(enc.make_symbol_model(n));
      ASSERT_EQ(syms.back().reset(), 0);
      ASSERT_EQ(ring_syms.back().reset(), 0);
    }
    for (const Op& op : ops) {
      switch (op.kind) {
        case 0:
          enc.put_bit(bits[op.model], U32(op.value));
          ring.put_bit(ring_bits[op.model], U32(op.value));
          break;
        case 1:
          enc.put_symbol(syms[op.model], U32(op.value));
          ring.put_symbol(ring_syms[op.model], U32(op.value));
          break;
        case 2:
          enc.put_raw_bits(op.count, U32(op.value));
          ring.put_raw_bits(op.count, U32(op.value));
          break;
        case 3:
          enc.put_raw16(U16(op.value));
          ring.put_raw16(U16(op.value));
          break;
        case 4:
          // The reference builds raw32 and raw64 from 16-bit pieces, low half first; the byte
          // comparison requires the encoder to produce exactly that.
          enc.put_raw32(U32(op.value));
          ring.put_raw16(U16(op.value));
          ring.put_raw16(U16(op.value >> 16));
          break;
        default:
          enc.put_raw64(op.value);
          for (int k = 0; k < 4; k++) ring.put_raw16(U16(op.value >> (16 * k)));
          break;
      }
    }
    ASSERT_TRUE(enc.finish());
    ring.finish();
    // Over 3 * 8192 bytes, the ring wraps and flushes several times, so its flushing paths are
    // compared too.
    ASSERT_GT(ours_out.size(), 3 * 8192);
    ASSERT_EQ(bytesOf(ours_out), bytesOf(ring_out)) << "seed " << seed;

    ByteStreamInArrayLE in(ours_out.data(), ours_out.size());
    EntropyDecoder dec;
    ASSERT_TRUE(dec.start(&in));
    std::vector<BitModel> dbits(3);
    std::vector<SymbolModel> dsyms;
    for (U32 n : sizes) {
      dsyms.push_back(dec.make_symbol_model(n));
      dsyms.back().reset();
    }
    for (size_t i = 0; i < ops.size(); i++) {
      const Op& op = ops[i];
      U64 got;
      switch (op.kind) {
        case 0:
          got = dec.get_bit(dbits[op.model]);
          break;
        case 1:
          got = dec.get_symbol(dsyms[op.model]);
          break;
        case 2:
          got = dec.get_raw_bits(op.count);
          break;
        case 3:
          got = dec.get_raw16();
          break;
        case 4:
          got = dec.get_raw32();
          break;
        default:
          got = dec.get_raw64();
          break;
      }
      // Kinds 3 and 4 decode only the truncated part of the 64-bit value that was drawn.
      const U64 want = op.kind == 3 ? U16(op.value) : op.kind == 4 ? U32(op.value) : op.value;
      ASSERT_EQ(got, want) << "operation " << i << " kind " << op.kind;
    }
    // the decoder consumed the stream exactly
    EXPECT_EQ(in.tell(), ours_out.size());
  }
}

TEST(EntropyCoder, CarryRunsThroughHeldBytesTheRingWouldHaveFlushed) {
  // A carry after 9000 bytes of 0xFF reaches further back than a ring of
  // 8192 bytes keeps; the held-byte encoder still delivers it.
  ByteStreamOutArrayLE out;
  EntropyEncoder enc;
  ASSERT_TRUE(enc.start(&out));
  EntropyEncoderTestAccess::emit(enc, 0x41);
  EntropyEncoderTestAccess::emit(enc, 0x12);
  for (int i = 0; i < 9000; i++) EntropyEncoderTestAccess::emit(enc, 0xFF);
  // The carry passes through all 9000 0xFF bytes, turning them to 0, and lands on 0x12, which
  // becomes 0x13.
  EntropyEncoderTestAccess::carry(enc);
  EntropyEncoderTestAccess::emit(enc, 0x7F);
  EntropyEncoderTestAccess::emit(enc, 0xFF);
  EntropyEncoderTestAccess::carry(enc);  // reaches back only to the 0x7F
  ASSERT_TRUE(EntropyEncoderTestAccess::finishHeld(enc));
  std::vector<U8> expected = {0x41, 0x13};
  expected.insert(expected.end(), 9000, 0x00);
  expected.push_back(0x80);
  expected.push_back(0x00);
  EXPECT_EQ(bytesOf(out), expected);
}

TEST(EntropyCoder, LookupAndSearchDecodersAgree) {
  std::mt19937 rng(5);
  for (U32 n : {2u, 3u, 15u, 16u, 17u, 31u, 32u, 33u, 64u, 200u, 255u, 256u, 257u, 1000u, 1024u,
                1025u, 2047u, 2048u}) {
    std::vector<U32> symbols;
    for (int i = 0; i < 20000; i++) {
      // skewed, with bursts of the top symbol and of symbol 0
      const U32 r = rng() % 10;
      // For example, with n = 3, about 20% of symbols are 2 and at least 20% are 0.
      symbols.push_back(r < 2 ? n - 1 : (r < 4 ? 0 : rng() % (r < 8 ? std::min(n, 8u) : n)));
    }
    ByteStreamOutArrayLE out;
    EntropyEncoder enc;
    enc.start(&out);
    SymbolModel em = enc.make_symbol_model(n);
    ASSERT_EQ(em.reset(), 0);
    for (U32 s : symbols) enc.put_symbol(em, s);
    enc.finish();
    EXPECT_EQ(em.lookup, nullptr);

    for (bool table : {true, false}) {
      ByteStreamInArrayLE in(out.data(), out.size());
      EntropyDecoder dec;
      dec.start(&in);
      // an encode-only model never has a table, so the decoder searches
      SymbolModel dm = table ? dec.make_symbol_model(n) : enc.make_symbol_model(n);
      ASSERT_EQ(dm.reset(), 0);
      EXPECT_EQ(dm.lookup != nullptr, table && n > 16);
      for (size_t i = 0; i < symbols.size(); i++) {
        ASSERT_EQ(dec.get_symbol(dm), symbols[i]) << "n " << n << " table " << table << " at " << i;
      }
    }
  }
}

TEST(EntropyCoder, RawBitsSplitAbove19Bits) {
  for (U32 count = 1; count <= 32; count++) {
    // At 32 the full value is used, because 1u << 32 is undefined for a 32-bit shift.
    const U32 value = count == 32 ? 0xDEADBEEFu : (0xDEADBEEFu & ((1u << count) - 1));
    ByteStreamOutArrayLE a, b;
    EntropyEncoder ea, eb;
    ea.start(&a);
    ea.put_raw_bits(count, value);
    ea.finish();
    eb.start(&b);
    // Coding the low 16 bits first and the rest after must give the same bytes as one call,
    // including at the 19-to-20 boundary.
    if (count > 19) {
      eb.put_raw16(U16(value));
      eb.put_raw_bits(count - 16, value >> 16);
    } else {
      eb.put_raw_bits(count, value);
    }
    eb.finish();
    EXPECT_EQ(bytesOf(a), bytesOf(b)) << count;
    ByteStreamInArrayLE in(a.data(), a.size());
    EntropyDecoder dec;
    dec.start(&in);
    EXPECT_EQ(dec.get_raw_bits(count), value) << count;
  }
}

TEST(EntropyCoder, ModelsStayUsableAfterManyUpdates) {
  // A million equal bits or symbols drive the counts to their limits; the
  // halving must keep every probability non-zero and decodable.
  for (U32 bit : {0u, 1u}) {
    ByteStreamOutArrayLE out;
    EntropyEncoder enc;
    enc.start(&out);
    BitModel m;
    // One opposite bit every 100000 keeps the rare value in play; prob0 must stay strictly inside
    // 0..8192, the 13-bit scale used by put_bit.
    for (int i = 0; i < 1000000; i++) enc.put_bit(m, i % 100000 == 0 ? 1 - bit : bit);
    EXPECT_GT(m.prob0, 0u);
    EXPECT_LT(m.prob0, 8192u);
    enc.put_bit(m, 1 - bit);
    enc.finish();
    ByteStreamInArrayLE in(out.data(), out.size());
    EntropyDecoder dec;
    dec.start(&in);
    BitModel d;
    for (int i = 0; i < 1000000; i++) ASSERT_EQ(dec.get_bit(d), i % 100000 == 0 ? 1 - bit : bit);
    EXPECT_EQ(dec.get_bit(d), 1 - bit);
  }
  ByteStreamOutArrayLE out;
  EntropyEncoder enc;
  enc.start(&out);
  SymbolModel m = enc.make_symbol_model(300);
  m.reset();
  for (int i = 0; i < 1000000; i++) enc.put_symbol(m, 7);
  for (U32 s = 0; s < 300; s++) enc.put_symbol(m, s);
  for (U32 s = 0; s < 300; s++) EXPECT_GE(m.counts[s], 1u);
  // Strictly increasing cumulative frequencies mean every symbol keeps a non-empty interval after
  // a million sevens.
  for (U32 s = 1; s < 300; s++) EXPECT_GT(m.cumFreq[s], m.cumFreq[s - 1]);
  enc.finish();
  ByteStreamInArrayLE in(out.data(), out.size());
  EntropyDecoder dec;
  dec.start(&in);
  SymbolModel d = dec.make_symbol_model(300);
  d.reset();
  for (int i = 0; i < 1000000; i++) ASSERT_EQ(dec.get_symbol(d), 7u);
  for (U32 s = 0; s < 300; s++) ASSERT_EQ(dec.get_symbol(d), s);
}

TEST(EntropyCoder, SymbolModelSizeLimits) {
  for (U32 n : {0u, 1u, 2049u}) {
    SymbolModel m(n, false);
    // Sizes 0, 1 and 2049 are rejected with -1, while 2048, the largest accepted size, gets a
    // lookup table.
    EXPECT_EQ(m.reset(), -1) << n;
  }
  SymbolModel m(2048, false);
  EXPECT_EQ(m.reset(), 0);
  EXPECT_NE(m.lookup, nullptr);
}

TEST(EntropyCoder, CorruptInputThrowsInsteadOfReadingOutOfBounds) {
  // A code beyond the interval (possible only in corrupt data) would index
  // past the lookup table of a large model.
  std::mt19937 rng(1);
  int errors = 0;
  // A round may throw DecodingError, whose code is checked, run out of input, or decode all 1000
  // symbols. At least one round must throw DecodingError.
  for (int round = 0; round < 50; round++) {
    std::vector<U8> junk(32);
    for (U8& b : junk) b = U8(rng());
    junk[0] = junk[1] = junk[2] = junk[3] = 0xFF;
    ByteStreamInArrayLE in(junk.data(), I64(junk.size()));
    EntropyDecoder dec;
    dec.start(&in);
    SymbolModel m = dec.make_symbol_model(2 + rng() % 2047);
    m.reset();
    try {
      for (int i = 0; i < 1000; i++) dec.get_symbol(m);
    } catch (const DecodingError& e) {
      EXPECT_EQ(e.code, 4711);
      errors++;
    } catch (const EndOfData&) {
    }
  }
  EXPECT_GT(errors, 0);
  const std::vector<U8> ff(16, 0xFF);
  {
    ByteStreamInArrayLE in(ff.data(), I64(ff.size()));
    EntropyDecoder dec;
    dec.start(&in);
    // Input of only 0xFF bytes must raise DecodingError on the first raw16 read.
    EXPECT_THROW(dec.get_raw16(), DecodingError);
  }
  {
    // running out of input passes the stream's end-of-data through
    const U8 four[4] = {0x12, 0x34, 0x56, 0x78};
    ByteStreamInArrayLE in(four, 4);
    EntropyDecoder dec;
    dec.start(&in);
    EXPECT_THROW(dec.get_raw32(), EndOfData);
  }
  // random garbage never crashes, whatever the models
  rng.seed(9);
  for (int round = 0; round < 200; round++) {
    std::vector<U8> junk(64);
    for (U8& b : junk) b = U8(rng());
    ByteStreamInArrayLE in(junk.data(), I64(junk.size()));
    EntropyDecoder dec;
    // Sizes range from 2 to 2048. start is inside the try block, so an exception from it is
    // handled like the others.
    SymbolModel big = dec.make_symbol_model(1 + 1 + rng() % 2047);
    big.reset();
    BitModel bit;
    try {
      dec.start(&in);
      for (int i = 0; i < 10000; i++) {
        dec.get_symbol(big);
        dec.get_bit(bit);
        dec.get_raw_bits(1 + rng() % 32);
      }
    } catch (const DecodingError&) {
    } catch (const EndOfData&) {
    }
  }
}

}  // namespace
