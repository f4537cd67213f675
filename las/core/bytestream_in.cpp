/*
 * Reads bytes from a C file or a memory array, with a shared bit reader on top. Running out of
 * data throws EndOfData rather than returning a short count. A file stream that cannot tell its
 * position, stdin included, counts the bytes it reads instead, and then can seek only forward by
 * reading.
 */
#include "las/core/bytestream_in.hpp"

#include <algorithm>
#include <cstring>

#include "las/core/platform.hpp"

// Refills 32 bits at a time whenever fewer than n bits wait, so n must be at most 32, and the
// lowest bits come out first. With 5 bits buffered and n = 12, a word is added above them, 12 bits
// are taken and 25 remain.
U32 ByteStreamIn::read_bits(U32 n) {
  if (bitCount < n) {
    U32 word;
    read32LE(reinterpret_cast<U8*>(&word));
    bitBuffer |= U64(word) << bitCount;
    bitCount += 32;
  }
  U32 value = U32(bitBuffer & ((U64(1) << n) - 1));
  bitBuffer >>= n;
  bitCount -= n;
  return value;
}

ByteStreamInFile::ByteStreamInFile(FILE* file)
    : file_(file), seekable_(file != stdin && platform::tell(file) >= 0) {}

U32 ByteStreamInFile::read_byte() {
  int c = getc(file_);
  if (c == EOF) throw EndOfData();
  count_++;
  return U32(c);
}

void ByteStreamInFile::read_bytes(U8* bytes, U32 n) {
  size_t got = fread(bytes, 1, n, file_);
  // The count grows by the bytes read even on a short read, before the throw.
  count_ += I64(got);
  if (got != n) throw EndOfData();
}

// Reverses the byte order through an 8-byte scratch buffer, so n must not exceed 8.
void ByteStreamIn::read_reversed(U8* bytes, U32 n) {
  U8 scratch[8];
  read_bytes(scratch, n);
  for (U32 i = 0; i < n; i++) bytes[i] = scratch[n - 1 - i];
}

I64 ByteStreamInFile::tell() const {
  return seekable_ ? platform::tell(file_) : count_;
}

bool ByteStreamInFile::seek(I64 position) {
  if (tell() == position) return true;
  if (!seekable_) {
    // A pipe can only move forward, by reading.
    if (position < count_) return false;
    while (count_ < position) {
      if (getc(file_) == EOF) return false;
      count_++;
    }
    return true;
  }
  return platform::seek(file_, position, SEEK_SET);
}

bool ByteStreamInFile::seek_end(I64 distance) {
  if (!seekable_) return false;
  // distance counts back from the end of the file.
  return platform::seek(file_, -distance, SEEK_END);
}

ByteStreamInArray::ByteStreamInArray(const U8* data, I64 size) {
  init(data, size);
}

void ByteStreamInArray::init(const U8* data, I64 size) {
  data_ = data;
  // A null pointer or a negative size gives an empty stream; the bit reader also restarts.
  size_ = data ? std::max<I64>(size, 0) : 0;
  next_ = data_;
  end_ = data_ + size_;
  bitBuffer = 0;
  bitCount = 0;
}

U32 ByteStreamInArray::read_byte() {
  if (next_ == end_) throw EndOfData();
  return *next_++;
}

void ByteStreamInArray::read_bytes(U8* bytes, U32 n) {
  // Nothing is copied when fewer than n bytes remain.
  if (n > size_t(end_ - next_)) throw EndOfData();
  if (n) memcpy(bytes, next_, n);
  next_ += n;
}

bool ByteStreamInArray::seek(I64 position) {
  // Positions from 0 through size are accepted, and size itself is the end.
  if (position < 0 || position > size_) return false;
  next_ = data_ + position;
  return true;
}

bool ByteStreamInArray::seek_end(I64 distance) {
  if (distance < 0 || distance > size_) return false;
  next_ = end_ - distance;
  return true;
}
