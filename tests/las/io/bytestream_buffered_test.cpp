#include "las/io/bytestream_buffered.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>
#include <thread>

#include "tests/support/las_builder.hpp"
#include "tests/support/test_data.hpp"

namespace {

std::vector<U8> pattern(size_t n) {
  std::vector<U8> v(n);
  for (size_t i = 0; i < n; i++) v[i] = U8(i * 7 + i / 251);
  return v;
}

TEST(ByteStreamInFileBuffered, ReadsSeeksAndTellsAcrossBlocks) {
  TempDir tmp;
  const std::vector<U8> data = pattern(10000);
  ASSERT_TRUE(write_bytes_file(tmp.file("in"), data));
  FILE* f = fopen(tmp.file("in").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  {
    ByteStreamInFileBuffered s(f, 4096);
    EXPECT_TRUE(s.is_seekable());
    std::vector<U8> got(10000);
    // Small reads straddling the block edge, then one read bigger than a block.
    size_t at = 0;
    for (U32 n : {20u, 8u, 4000u, 100u, 5000u}) {
      s.read_bytes(got.data() + at, n);
      at += n;
      EXPECT_EQ(s.tell(), I64(at));
    }
    EXPECT_EQ(s.read_byte(), data[at]);
    at++;
    s.read_bytes(got.data() + at, U32(data.size() - at));
    got[9128] = data[9128];  // the byte taken by read_byte
    EXPECT_TRUE(got == data);
    EXPECT_THROW(s.read_byte(), EndOfData);
    U8 two[2];
    EXPECT_THROW(s.read_bytes(two, 2), EndOfData);

    ASSERT_TRUE(s.seek(5));
    U32 v;
    s.read32LE(reinterpret_cast<U8*>(&v));
    EXPECT_EQ(v, U32(data[5] | data[6] << 8 | data[7] << 16 | U32(data[8]) << 24));
    s.read32BE(reinterpret_cast<U8*>(&v));
    EXPECT_EQ(v, U32(data[12] | data[11] << 8 | data[10] << 16 | U32(data[9]) << 24));
    ASSERT_TRUE(s.seek(9999));
    EXPECT_EQ(s.read_byte(), data[9999]);
    ASSERT_TRUE(s.seek(3));  // back into an earlier block
    EXPECT_EQ(s.read_byte(), data[3]);
    ASSERT_TRUE(s.seek_end(10));
    EXPECT_EQ(s.tell(), 9990);
    EXPECT_EQ(s.read_byte(), data[9990]);
    ASSERT_TRUE(s.skip_bytes(8));
    EXPECT_EQ(s.read_byte(), data[9999]);
    EXPECT_FALSE(s.seek(-1));
  }
  fclose(f);
}

// The inline byte path shares its position with every other read, in
// memory and over a file, across block edges and up to the end.
TEST(ByteStreamIn, InlineBytesKeepPositionsInStep) {
  TempDir tmp;
  const std::vector<U8> data = pattern(9000);
  ASSERT_TRUE(write_bytes_file(tmp.file("in"), data));
  FILE* f = fopen(tmp.file("in").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  {
    ByteStreamInFileBuffered file(f, 4096);
    ByteStreamInArrayLE array(data.data(), I64(data.size()));
    for (ByteStreamIn* s :
         {static_cast<ByteStreamIn*>(&file), static_cast<ByteStreamIn*>(&array)}) {
      SCOPED_TRACE(s == &file ? "file" : "array");
      ASSERT_TRUE(s->seek(4090));
      for (I64 at = 4090; at < 4100; at++) {  // over the first block edge
        EXPECT_EQ(s->next_byte(), data[size_t(at)]);
        EXPECT_EQ(s->tell(), at + 1);
      }
      U8 four[4];
      s->read_bytes(four, 4);
      EXPECT_EQ(four[3], data[4103]);
      EXPECT_EQ(s->next_byte(), data[4104]);
      ASSERT_TRUE(s->seek(17));  // back, then on with the inline path
      EXPECT_EQ(s->next_byte(), data[17]);
      EXPECT_EQ(s->read_byte(), data[18]);
      ASSERT_TRUE(s->seek_end(2));
      EXPECT_EQ(s->next_byte(), data[8998]);
      EXPECT_EQ(s->next_byte(), data[8999]);
      EXPECT_EQ(s->tell(), 9000);
      EXPECT_THROW(s->next_byte(), EndOfData);
    }
  }
  fclose(f);
}

TEST(ByteStreamInFileBuffered, PipeOnlyMovesForward) {
  const std::vector<U8> data = pattern(20000);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread feeder([&] {
    size_t at = 0;
    while (at < data.size()) {
      const ssize_t n = write(fds[1], data.data() + at, data.size() - at);
      if (n <= 0) break;
      at += size_t(n);
    }
    close(fds[1]);
  });
  FILE* f = fdopen(fds[0], "rb");
  {
    ByteStreamInFileBuffered s(f, 4096);
    EXPECT_FALSE(s.is_seekable());
    EXPECT_FALSE(s.seek_end(0));
    EXPECT_EQ(s.read_byte(), data[0]);
    ASSERT_TRUE(s.seek(10000));  // skips by reading
    EXPECT_EQ(s.tell(), 10000);
    EXPECT_EQ(s.read_byte(), data[10000]);
    EXPECT_FALSE(s.seek(100));   // that block is gone
    ASSERT_TRUE(s.seek(10001));  // where it already is
    EXPECT_FALSE(s.seek(30000));
  }
  feeder.join();
  fclose(f);
}

TEST(ByteStreamOutFileBuffered, WritesPatchesAndTells) {
  TempDir tmp;
  const std::string name = tmp.file("out");
  FILE* f = fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::vector<U8> expected;
  {
    ByteStreamOutFileBuffered s(f, 4096);
    EXPECT_TRUE(s.is_seekable());
    const std::vector<U8> big = pattern(9000);
    ASSERT_TRUE(s.write_bytes(big.data(), 100));
    ASSERT_TRUE(s.write_bytes(big.data() + 100, 8900));  // bigger than a block
    ASSERT_TRUE(s.write_byte(0xEE));
    ASSERT_TRUE(s.put32(0x01020304));
    ASSERT_TRUE(s.write32BE(reinterpret_cast<const U8*>("\x01\x02\x03\x04")));
    EXPECT_EQ(s.tell(), 9009);
    ASSERT_TRUE(s.seek(4));
    ASSERT_TRUE(s.put16(0xBEEF));
    EXPECT_EQ(s.tell(), 6);
    ASSERT_TRUE(s.seek_end());
    EXPECT_EQ(s.tell(), 9009);
    ASSERT_TRUE(s.write_byte(0x11));
    ASSERT_TRUE(s.flush());
    expected = big;
    expected[4] = 0xEF;
    expected[5] = 0xBE;
    expected.insert(expected.end(), {0xEE, 4, 3, 2, 1, 4, 3, 2, 1, 0x11});
  }
  fclose(f);
  EXPECT_TRUE(read_bytes_file(name) == expected);
}

TEST(ByteStreamOutFileBuffered, ReportsAFileThatRefusesBytes) {
  TempDir tmp;
  ASSERT_TRUE(write_bytes_file(tmp.file("ro"), {1, 2, 3}));
  FILE* f = fopen(tmp.file("ro").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  {
    ByteStreamOutFileBuffered s(f, 4096);
    EXPECT_TRUE(s.write_byte(1));  // still in the buffer
    EXPECT_FALSE(s.flush());
    EXPECT_FALSE(s.write_byte(2));
    std::vector<U8> big(5000);
    EXPECT_FALSE(s.write_bytes(big.data(), 5000));
  }
  fclose(f);
}

TEST(ByteStreamOutFileBuffered, PipeCannotSeekBack) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<U8> got;
  std::thread drain([&] {
    U8 block[4096];
    ssize_t n;
    while ((n = read(fds[0], block, sizeof(block))) > 0) got.insert(got.end(), block, block + n);
  });
  FILE* f = fdopen(fds[1], "wb");
  {
    ByteStreamOutFileBuffered s(f, 4096);
    EXPECT_FALSE(s.is_seekable());
    const std::vector<U8> data = pattern(6000);
    ASSERT_TRUE(s.write_bytes(data.data(), 6000));
    EXPECT_EQ(s.tell(), 6000);
    EXPECT_TRUE(s.seek(6000));
    EXPECT_FALSE(s.seek(10));
    EXPECT_TRUE(s.seek_end());
    EXPECT_TRUE(s.flush());
  }
  fclose(f);
  drain.join();
  close(fds[0]);
  EXPECT_TRUE(got == pattern(6000));
}

// Read through, the stream reads the next block on its worker: every way of
// moving (small and big reads, seeks back, forward and to the end while a
// block is being read ahead) still finds the bytes where they are.
TEST(ByteStreamInFileBuffered, ReadingAheadKeepsEveryPosition) {
  TempDir tmp;
  const std::vector<U8> data = pattern(300000);
  ASSERT_TRUE(write_bytes_file(tmp.file("in"), data));
  FILE* f = fopen(tmp.file("in").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  {
    ByteStreamInFileBuffered s(f, 4096);
    std::vector<U8> got(data.size());
    size_t at = 0;
    // Records of 28 bytes across many blocks, then a read of several blocks.
    for (; at + 28 <= 150000; at += 28) s.read_bytes(got.data() + at, 28);
    s.read_bytes(got.data() + at, 20000);
    at += 20000;
    EXPECT_EQ(s.tell(), I64(at));
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + long(at), data.begin()));
    for (I64 to : {I64(10), I64(170003), I64(299999), I64(4095), I64(200000)}) {
      SCOPED_TRACE(to);
      // Far enough on for a block to be read ahead, then away from it.
      for (int k = 0; k < 9000 && s.tell() < I64(data.size()); k++) {
        const I64 here = s.tell();
        ASSERT_EQ(s.next_byte(), data[size_t(here)]);
      }
      ASSERT_TRUE(s.seek(to));
      EXPECT_EQ(s.tell(), to);
      EXPECT_EQ(s.read_byte(), data[size_t(to)]);
    }
    ASSERT_TRUE(s.seek(0));
    for (at = 0; at + 100 <= 60000; at += 100) s.read_bytes(got.data() + at, 100);
    ASSERT_TRUE(s.seek_end(5));
    EXPECT_EQ(s.read_byte(), data[data.size() - 5]);
    ASSERT_TRUE(s.seek(1000));
    got.assign(data.size(), 0);
    s.read_bytes(got.data() + 1000, U32(data.size() - 1000));
    EXPECT_TRUE(std::equal(got.begin() + 1000, got.end(), data.begin() + 1000));
    EXPECT_THROW(s.read_byte(), EndOfData);
  }
  fclose(f);
}

// Full blocks are written on the worker while the next fills: the file
// holds every byte in order, patches land where they were aimed, and a
// refused block fails the stream.
TEST(ByteStreamOutFileBuffered, WritingBehindKeepsEveryByteAndError) {
  TempDir tmp;
  const std::string name = tmp.file("out");
  FILE* f = fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  const std::vector<U8> data = pattern(250000);
  std::vector<U8> expected = data;
  {
    ByteStreamOutFileBuffered s(f, 4096);
    size_t at = 0;
    for (; at + 28 <= 100000; at += 28) ASSERT_TRUE(s.write_bytes(data.data() + at, 28));
    for (; at < 120000; at++) ASSERT_TRUE(s.write_byte(data[at]));
    ASSERT_TRUE(s.write_bytes(data.data() + at, 10000));  // more than a block
    at += 10000;
    for (; at + 3000 <= data.size(); at += 3000) ASSERT_TRUE(s.write_bytes(data.data() + at, 3000));
    ASSERT_TRUE(s.write_bytes(data.data() + at, U32(data.size() - at)));
    EXPECT_EQ(s.tell(), I64(data.size()));
    ASSERT_TRUE(s.seek(7));
    ASSERT_TRUE(s.put16(0xBEEF));
    ASSERT_TRUE(s.seek_end());
    EXPECT_EQ(s.tell(), I64(data.size()));
    ASSERT_TRUE(s.write_byte(0x11));
    ASSERT_TRUE(s.flush());
    expected[7] = 0xEF;
    expected[8] = 0xBE;
    expected.push_back(0x11);
  }
  fclose(f);
  EXPECT_TRUE(read_bytes_file(name) == expected);

  ASSERT_TRUE(write_bytes_file(tmp.file("ro"), {1, 2, 3}));
  f = fopen(tmp.file("ro").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  {
    ByteStreamOutFileBuffered s(f, 4096);
    bool refused = false;
    for (size_t at = 0; at + 100 <= data.size() && !refused; at += 100) {
      refused = !s.write_bytes(data.data() + at, 100);
    }
    EXPECT_TRUE(refused);
    EXPECT_NE(s.error(), 0);
    EXPECT_FALSE(s.flush());
  }
  fclose(f);
}

}  // namespace
