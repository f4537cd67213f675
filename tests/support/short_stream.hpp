// An output stream that takes a given number of bytes and refuses every
// write after them, to see what a writer says when the disk fills.
#pragma once

#include "las/core/bytestream_out.hpp"

class ShortOut : public ByteStreamOutArrayLE {
 public:
  explicit ShortOut(I64 room) : room_(room) {}
  bool write_byte(U8 value) override { return take(1) && ByteStreamOutArrayLE::write_byte(value); }
  bool write_bytes(const U8* bytes, U32 n) override {
    return take(n) && ByteStreamOutArrayLE::write_bytes(bytes, n);
  }

 private:
  bool take(U32 n) const { return size() + n <= room_; }
  I64 room_;
};
