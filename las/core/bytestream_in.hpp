// Binary input from C files and memory, in either byte order.
#pragma once

#include <cstdio>

#include "las/core/types.hpp"

class ByteStreamIn {
 public:
  virtual ~ByteStreamIn() = default;
  // Every read delivers all requested bytes or throws EndOfData.
  virtual U32 read_byte() = 0;
  // The same byte as read_byte, served inline while the stream has bytes in
  // memory: the arithmetic decoder takes its input one byte at a time.
  U32 next_byte() { return next_ != end_ ? *next_++ : read_byte(); }
  virtual void read_bytes(U8* bytes, U32 n) = 0;
  // The next n bytes where they lie in the stream's memory, moving past
  // them; nullptr (and no move) when fewer are in memory. Lets a record be
  // copied straight to where it goes.
  const U8* next_bytes(U32 n) {
    if (U64(end_ - next_) < n) return nullptr;
    const U8* at = next_;
    next_ += n;
    return at;
  }
  virtual void read16LE(U8* bytes) = 0;
  virtual void read32LE(U8* bytes) = 0;
  virtual void read64LE(U8* bytes) = 0;
  virtual void read16BE(U8* bytes) = 0;
  virtual void read32BE(U8* bytes) = 0;
  virtual void read64BE(U8* bytes) = 0;
  virtual bool is_seekable() const = 0;
  virtual I64 tell() const = 0;
  virtual bool seek(I64 position) = 0;
  virtual bool seek_end(I64 distance = 0) = 0;
  virtual bool skip_bytes(U32 n) { return seek(tell() + n); }

  // LSB-first bit unpacking over 32-bit little-endian words (1 <= n <= 32).
  U32 read_bits(U32 n);

  // Typed helpers over the LE slots.
  U16 get16() {
    U16 v;
    read16LE(reinterpret_cast<U8*>(&v));
    return v;
  }
  U32 get32() {
    U32 v;
    read32LE(reinterpret_cast<U8*>(&v));
    return v;
  }
  U64 get64() {
    U64 v;
    read64LE(reinterpret_cast<U8*>(&v));
    return v;
  }

 protected:
  U64 bitBuffer = 0;
  U32 bitCount = 0;
  // The bytes in memory that come next, empty for unbuffered streams. A
  // stream that sets them keeps its position in them.
  const U8* next_ = nullptr;
  const U8* end_ = nullptr;

  // n (at most 8) bytes in the opposite order of the stream's.
  void read_reversed(U8* bytes, U32 n);
};

// The byte order of a stream: values in that order are read as they stand,
// values in the other are reversed.
template <class Base, bool kBigEndian>
class ByteStreamInOrdered : public Base {
 public:
  using Base::Base;
  void read16LE(U8* bytes) override { read_ordered(bytes, 2, !kBigEndian); }
  void read32LE(U8* bytes) override { read_ordered(bytes, 4, !kBigEndian); }
  void read64LE(U8* bytes) override { read_ordered(bytes, 8, !kBigEndian); }
  void read16BE(U8* bytes) override { read_ordered(bytes, 2, kBigEndian); }
  void read32BE(U8* bytes) override { read_ordered(bytes, 4, kBigEndian); }
  void read64BE(U8* bytes) override { read_ordered(bytes, 8, kBigEndian); }

 private:
  void read_ordered(U8* bytes, U32 n, bool as_stored) {
    if (as_stored) {
      this->read_bytes(bytes, n);
    } else {
      this->read_reversed(bytes, n);
    }
  }
};

// Over a C file handle that the creator owns and closes. Positions of
// streams that cannot seek (standard input, pipes) are counted here.
class ByteStreamInFile : public ByteStreamIn {
 public:
  explicit ByteStreamInFile(FILE* file);
  U32 read_byte() override;
  void read_bytes(U8* bytes, U32 n) override;
  bool is_seekable() const override { return seekable_; }
  I64 tell() const override;
  bool seek(I64 position) override;
  bool seek_end(I64 distance = 0) override;
  FILE* file() const { return file_; }

 protected:
  FILE* file_;
  bool seekable_;
  I64 count_ = 0;  // bytes consumed, for tell() when not seekable
};

class ByteStreamInFileLE : public ByteStreamInOrdered<ByteStreamInFile, false> {
 public:
  using ByteStreamInOrdered::ByteStreamInOrdered;
};

class ByteStreamInFileBE : public ByteStreamInOrdered<ByteStreamInFile, true> {
 public:
  using ByteStreamInOrdered::ByteStreamInOrdered;
};

// Over memory the creator owns.
class ByteStreamInArray : public ByteStreamIn {
 public:
  ByteStreamInArray(const U8* data, I64 size);
  void init(const U8* data, I64 size);
  U32 read_byte() override;
  void read_bytes(U8* bytes, U32 n) override;
  bool is_seekable() const override { return true; }
  I64 tell() const override { return next_ - data_; }
  bool seek(I64 position) override;
  bool seek_end(I64 distance = 0) override;
  const U8* data() const { return data_; }
  I64 size() const { return size_; }

 protected:
  const U8* data_;
  I64 size_;
};

class ByteStreamInArrayLE : public ByteStreamInOrdered<ByteStreamInArray, false> {
 public:
  using ByteStreamInOrdered::ByteStreamInOrdered;
};
