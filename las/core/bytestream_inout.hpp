// One file read back and rewritten in place.
#pragma once

#include "las/core/bytestream_in.hpp"
#include "las/core/bytestream_out.hpp"

// Both bases declare is_seekable, tell and seek, so this class has to choose. The reading side
// answers, and because both sides wrap one handle, a seek on a seekable file also moves where
// writing continues.
class ByteStreamInOutFileLE : public ByteStreamInFileLE, public ByteStreamOutFileLE {
 public:
  explicit ByteStreamInOutFileLE(FILE* file)
      : ByteStreamInFileLE(file), ByteStreamOutFileLE(file) {}
  bool is_seekable() const override { return ByteStreamInFileLE::is_seekable(); }
  I64 tell() const override { return ByteStreamInFileLE::tell(); }
  bool seek(I64 position) override { return ByteStreamInFileLE::seek(position); }
};
