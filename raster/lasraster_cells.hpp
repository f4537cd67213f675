// Cell layouts and the add and read operations of the statistics that the
// overlap decision uses per point. The catalogue installs these same
// functions; the decision calls them directly, so that they are inlined.
#pragma once

#include "las/core/laspoint.hpp"
#include "las/core/types.hpp"
#include "las/core/unaligned.hpp"
#include "raster/lasraster.hpp"

namespace raster_cells {

// Cells are read and written unaligned: layers of different widths and
// float layers share one byte buffer.
using unaligned::load;
using unaligned::store;

inline bool bit_get(const U8* layer, U32 i) {
  return (load<U32>(layer + 4 * (i >> 5)) >> (i & 31)) & 1u;
}

inline void bit_set(U8* layer, U32 i) {
  U8* w = layer + 4 * (i >> 5);
  store<U32>(w, load<U32>(w) | (1u << (i & 31)));
}

inline void bit_clear(U8* layer, U32 i) {
  U8* w = layer + 4 * (i >> 5);
  store<U32>(w, load<U32>(w) & ~(1u << (i & 31)));
}

inline U16 value_point_source(const LASpoint& p) {
  return p.point_source_ID;
}
// -128 has no 8-bit signed absolute value; unsigned keeps it 128.
inline U8 value_abs_scan_angle(const LASpoint& p) {
  const int a = p.scan_angle_rank;
  return U8(a < 0 ? -a : a);
}

// ---- one value plus a has-value bit: [8,1], [16,1], [32,1]

template <typename T, T (*V)(const LASpoint&), bool LOWEST>
TREVALON_HOT_INLINE void add_extreme(LASraster& r, U8* tile, U32 i, const LASpoint& p) {
  U8* cell = tile + r.layer_offset(0) + i * sizeof(T);
  U8* has = tile + r.layer_offset(1);
  const T v = V(p);
  if (!bit_get(has, i)) {
    bit_set(has, i);
  } else {
    const T old = load<T>(cell);
    if (LOWEST ? !(v < old) : !(v > old)) return;
  }
  store<T>(cell, v);
  if (r.tracks_value_range()) r.track_value(v);
}

template <typename T>
TREVALON_HOT_INLINE bool get_single(const LASraster& r, const U8* tile, U32 i, I32* value, U32) {
  if (!bit_get(tile + r.layer_offset(1), i)) return false;
  *value = I32(load<T>(tile + r.layer_offset(0) + i * sizeof(T)));
  return true;
}

// ---- occupancy: [1]

TREVALON_HOT_INLINE void add_occupancy(LASraster& r, U8* tile, U32 i, const LASpoint&) {
  bit_set(tile + r.layer_offset(0), i);
  if (r.tracks_value_range()) r.track_value(1);
}

TREVALON_HOT_INLINE bool get_occupancy(const LASraster& r, const U8* tile, U32 i, I32* value, U32) {
  if (bit_get(tile + r.layer_offset(0), i)) {
    *value = 1;
    return true;
  }
  *value = 0;
  return false;
}

}  // namespace raster_cells
