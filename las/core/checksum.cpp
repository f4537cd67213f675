/*
 * Computes a table-driven CRC-32 and a byte-wise 64-bit FNV-1a hash. Both resume from a prior
 * value, so data can be fed in pieces.
 */
#include "las/core/checksum.hpp"

#include <array>

namespace {

std::array<U32, 256> make_table() {
  std::array<U32, 256> table{};
  for (U32 n = 0; n < 256; n++) {
    U32 c = n;
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

}  // namespace

U32 crc32_update(U32 crc, const void* data, size_t size) {
  static const std::array<U32, 256> table = make_table();
  const U8* p = static_cast<const U8*>(data);
  // Inverting before and after lets a start value of 0 and chained calls give the same result as
  // one pass over all the bytes.
  crc = ~crc;
  for (size_t k = 0; k < size; k++) crc = table[(crc ^ p[k]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

U64 hash64_update(U64 hash, const void* data, size_t size) {
  const U8* p = static_cast<const U8*>(data);
  for (size_t k = 0; k < size; k++) {
    hash ^= p[k];
    hash *= 0x100000001b3ull;
  }
  return hash;
}

U64 hash64_text(U64 hash, const std::string& text) {
  hash = hash64_update(hash, text.data(), text.size());
  const U8 end = 0;
  return hash64_update(hash, &end, 1);
}
