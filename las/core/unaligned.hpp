// A value of a fixed-size type read from or written to bytes at any
// alignment: stored records, coded items and raster cells all keep their
// fields packed.
#pragma once

#include <cstring>

#include "las/core/types.hpp"

namespace unaligned {

template <typename T>
inline T load(const U8* p) {
  T v;
  memcpy(&v, p, sizeof(T));
  return v;
}

template <typename T>
inline void store(U8* p, T v) {
  memcpy(p, &v, sizeof(T));
}

}  // namespace unaligned
