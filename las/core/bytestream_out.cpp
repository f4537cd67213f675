/*
 * Writes bytes to a C file or to a growing in-memory buffer, and packs bits into 32-bit
 * little-endian words on either. The file stream records the first system error it meets and
 * counts its bytes, so tell() still works where the handle cannot seek. The array stream keeps a
 * vector whose length is its capacity, separately from the written size and the current position.
 * A seek can move back into written bytes, and later writes overwrite them. take_data hands over
 * the bytes and leaves the stream empty.
 */
#include "las/core/bytestream_out.hpp"

#include <cerrno>
#include <cstring>
#include <new>

#include "las/core/platform.hpp"

// The value is masked to its low n bits and placed above the bits already held. Once 32 or more
// are held, the low word goes out and the rest stays. For example, with 28 bits held, writing 8
// makes 36: one word is written and 4 bits remain. The mask is built in 64 bits, so n = 32 keeps
// all the bits.
bool ByteStreamOut::write_bits(U32 value, U32 n) {
  bitBuffer |= U64(value & U32((U64(1) << n) - 1)) << bitCount;
  bitCount += n;
  if (bitCount >= 32) {
    U32 word = U32(bitBuffer);
    bitBuffer >>= 32;
    bitCount -= 32;
    return write32LE(reinterpret_cast<const U8*>(&word));
  }
  return true;
}

// A partial word is padded with zero bits to four full bytes, so even one pending bit costs four
// bytes of output.
bool ByteStreamOut::flush_bits() {
  if (bitCount == 0) return true;
  U32 word = U32(bitBuffer);
  bitBuffer = 0;
  bitCount = 0;
  return write32LE(reinterpret_cast<const U8*>(&word));
}

ByteStreamOutFile::ByteStreamOutFile(FILE* file)
    : file_(file), seekable_(file != stdout && platform::tell(file) >= 0) {}

void ByteStreamOutFile::failed() {
  // Only the first failure is kept. When errno is 0, EIO stands in, so error() is nonzero after
  // any failed write.
  if (error_ == 0) error_ = errno ? errno : EIO;
}

bool ByteStreamOutFile::write_byte(U8 value) {
  // fputc returns the byte it wrote as an unsigned char, so a successful write compares equal to
  // value, and EOF never does.
  if (fputc(value, file_) != value) {
    failed();
    return false;
  }
  count_++;
  return true;
}

bool ByteStreamOutFile::write_bytes(const U8* bytes, U32 n) {
  size_t put = fwrite(bytes, 1, n, file_);
  // The count moves by what was actually put, even on a short write, so tell() on an unseekable
  // stream matches the bytes that went out.
  count_ += I64(put);
  if (put != n) failed();
  return put == n;
}

bool ByteStreamOut::write_reversed(const U8* bytes, U32 n) {
  U8 scratch[8];
  // The scratch holds 8 bytes, the largest value a stream reverses. For example, bytes 01 02 are
  // written as 02 01.
  for (U32 i = 0; i < n; i++) scratch[i] = bytes[n - 1 - i];
  return write_bytes(scratch, n);
}

I64 ByteStreamOutFile::tell() const {
  return seekable_ ? platform::tell(file_) : count_;
}

bool ByteStreamOutFile::seek(I64 position) {
  // A stream that cannot seek only "moves" to where it already is. This lets a caller confirm its
  // position without needing to seek.
  if (!seekable_) return position == count_;
  return platform::seek(file_, position, SEEK_SET);
}

bool ByteStreamOutFile::seek_end() {
  // An unseekable stream is always at its end.
  if (!seekable_) return true;
  return platform::seek(file_, 0, SEEK_END);
}

ByteStreamOutArray::ByteStreamOutArray(I64 capacity) {
  if (capacity > 0) buffer_.resize(size_t(capacity));
}

bool ByteStreamOutArray::write_byte(U8 value) {
  // The buffer grows 4096 bytes at a time. If allocation fails, nothing is written and the
  // position stays put.
  if (position_ >= capacity()) {
    try {
      buffer_.resize(buffer_.size() + 4096);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  buffer_[size_t(position_++)] = value;
  if (position_ > size_) size_ = position_;
  return true;
}

bool ByteStreamOutArray::write_bytes(const U8* bytes, U32 n) {
  // One resize covers the whole write plus 4096 spare bytes. For example, with capacity 100,
  // position 90 and n = 50, the buffer grows to 4246.
  if (position_ + I64(n) > capacity()) {
    try {
      buffer_.resize(buffer_.size() + n + 4096);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  if (n) memcpy(buffer_.data() + position_, bytes, n);
  position_ += n;
  if (position_ > size_) size_ = position_;
  return true;
}

bool ByteStreamOutArray::seek(I64 position) {
  // A seek may reach the end of the written bytes but not go past it, so a later write never
  // leaves a gap of unwritten bytes.
  if (position < 0 || position > size_) return false;
  position_ = position;
  return true;
}

bool ByteStreamOutArray::seek_end() {
  position_ = size_;
  return true;
}

std::vector<U8> ByteStreamOutArray::take_data() {
  std::vector<U8> out;
  out.swap(buffer_);
  // The swap takes the whole buffer, then the copy is cut to the written size. The stream is left
  // with an empty vector, so its capacity drops to 0.
  out.resize(size_t(size_));
  size_ = 0;
  position_ = 0;
  return out;
}

void ByteStreamOutArray::reset() {
  // The vector is kept, so its capacity stays and its old bytes remain until they are overwritten.
  size_ = 0;
  position_ = 0;
}
