/*
 * Checks the byte streams: byte order of array and file readers, bounds handling of reads and
 * seeks, growth and rewriting of the output array, the byte-counting nil writer, bit packing and
 * forward-only seeking on non-seekable input.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "las/core/bytestream_in.hpp"
#include "las/core/bytestream_out.hpp"

TEST(ByteStream, ByteOrderOfArrayAndFileStreams) {
  const U8 bytes[4] = {1, 2, 3, 4};
  ByteStreamInArrayLE in(bytes, 4);
  U32 v;
  in.read32LE(reinterpret_cast<U8*>(&v));
  EXPECT_EQ(v, 0x04030201u);
  in.seek(0);
  in.read32BE(reinterpret_cast<U8*>(&v));
  EXPECT_EQ(v, 0x01020304u);

  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  fwrite(bytes, 1, 4, f);
  rewind(f);
  ByteStreamInFileBE be(f);
  // On the BE file stream the results swap: read32LE yields 0x01020304, so the method name and the
  // stream's own order together decide the value.
  be.read32LE(reinterpret_cast<U8*>(&v));
  EXPECT_EQ(v, 0x01020304u);
  ASSERT_TRUE(be.seek(0));
  be.read32BE(reinterpret_cast<U8*>(&v));
  EXPECT_EQ(v, 0x04030201u);
  fclose(f);
}

TEST(ByteStream, ShortArrayReadThrowsAndKeepsPosition) {
  const U8 bytes[4] = {1, 2, 3, 4};
  ByteStreamInArrayLE in(bytes, 4);
  ASSERT_TRUE(in.seek(2));
  U8 out[3];
  EXPECT_THROW(in.read_bytes(out, 3), EndOfData);
  // A read that cannot be satisfied throws EndOfData and consumes nothing, so the position stays
  // at 2.
  EXPECT_EQ(in.tell(), 2);
  EXPECT_FALSE(in.seek(5));
  // seek_end counts back from the end, so 4 on a 4-byte array lands at 0 and 5 is refused.
  EXPECT_TRUE(in.seek_end(4));
  EXPECT_EQ(in.tell(), 0);
  EXPECT_FALSE(in.seek_end(5));
  // A null buffer yields an empty stream whatever size is given.
  ByteStreamInArrayLE empty(nullptr, 10);
  EXPECT_EQ(empty.size(), 0);
  EXPECT_THROW(empty.read_byte(), EndOfData);
}

TEST(ByteStream, StandardInputIsNotSeekable) {
  ByteStreamInFileLE in(stdin);
  EXPECT_FALSE(in.is_seekable());
  ByteStreamOutFileLE out(stdout);
  EXPECT_FALSE(out.is_seekable());
}

TEST(ByteStream, ArrayGrowthAndRewrite) {
  ByteStreamOutArrayLE a(0);
  ASSERT_TRUE(a.write_byte(7));
  EXPECT_EQ(a.capacity(), 4096);
  ByteStreamOutArrayLE b(0);
  std::vector<U8> block(10000, 1);
  ASSERT_TRUE(b.write_bytes(block.data(), 10000));
  // A zero-capacity array grows to 4096 for one byte and to 10000 + 4096 = 14096 for a 10000-byte
  // block.
  EXPECT_EQ(b.capacity(), 14096);
  ASSERT_TRUE(b.seek(100));
  ASSERT_TRUE(b.put32(0xDEADBEEF));
  ASSERT_TRUE(b.seek_end());
  // Rewriting at offset 100 leaves the size at 10000, and the bytes land little-endian, so
  // taken[100] holds the low byte 0xEF.
  EXPECT_EQ(b.size(), 10000);
  EXPECT_EQ(b.tell(), 10000);
  EXPECT_FALSE(b.seek(10001));
  std::vector<U8> taken = b.take_data();
  EXPECT_EQ(taken.size(), 10000u);
  EXPECT_EQ(taken[100], 0xEF);
  EXPECT_EQ(b.size(), 0);
}

TEST(ByteStream, NilCounts) {
  ByteStreamOutNil nil;
  std::vector<U8> header(227), record(20);
  nil.write_bytes(header.data(), 227);
  nil.write_bytes(record.data(), 20);
  nil.write_bytes(record.data(), 20);
  // Nothing is stored; tell() is the running count 227 + 20 + 20 = 267.
  EXPECT_EQ(nil.tell(), 267);
}

TEST(ByteStream, BitsRoundTrip) {
  ByteStreamOutArrayLE out;
  ASSERT_TRUE(out.write_bits(1, 1));
  ASSERT_TRUE(out.write_bits(0, 2));
  ASSERT_TRUE(out.write_bits(5, 3));
  ASSERT_TRUE(out.flush_bits());
  ASSERT_EQ(out.size(), 4);
  // Bits fill from the lowest: 1 at bit 0, 00 at bits 1-2 and 101 at bits 3-5 give 101001, and
  // flushing writes a whole four-byte word.
  EXPECT_EQ(out.data()[0] & 0x3F, 0x29);  // 101001
  ByteStreamInArrayLE in(out.data(), out.size());
  EXPECT_EQ(in.read_bits(1), 1u);
  EXPECT_EQ(in.read_bits(2), 0u);
  EXPECT_EQ(in.read_bits(3), 5u);

  // Values crossing a word boundary.
  ByteStreamOutArrayLE out2;
  // Ten 20-bit values make 200 bits, so several of them straddle 32-bit words.
  for (U32 i = 0; i < 10; i++) ASSERT_TRUE(out2.write_bits(0x12345u + i, 20));
  ASSERT_TRUE(out2.flush_bits());
  ByteStreamInArrayLE in2(out2.data(), out2.size());
  for (U32 i = 0; i < 10; i++) EXPECT_EQ(in2.read_bits(20), 0x12345u + i);
}

TEST(ByteStream, FileInputSeekToCurrentPositionOnPipe) {
  FILE* p = popen("printf abcdef", "r");
  ASSERT_NE(p, nullptr);
  ByteStreamInFileLE in(p);
  EXPECT_FALSE(in.is_seekable());
  EXPECT_EQ(in.read_byte(), U32('a'));
  EXPECT_EQ(in.tell(), 1);
  EXPECT_TRUE(in.seek(1));
  // On a pipe, seeking to the current position succeeds and seeking forward skips 'b' and 'c' by
  // reading, while going back is refused.
  EXPECT_TRUE(in.seek(3));  // forward by reading
  EXPECT_EQ(in.read_byte(), U32('d'));
  EXPECT_FALSE(in.seek(0));
  pclose(p);
}
