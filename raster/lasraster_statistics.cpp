/*
 * Builds the catalogue of cell statistics a raster can keep and installs the one that is chosen.
 * Each statistic pairs a zero-terminated list of layer widths in bits with add, read, optional
 * write and clear functions. These functions work on one cell of a tile buffer, using the raster's
 * layer offsets. Keyword text is matched against an ordered rule table: the first rule whose group
 * word occurs in the text commits to that group, and the first matching rule within the group
 * picks the statistic. Selection, and installing a statistic of the caller's own, are refused once
 * the raster has tiles.
 */
#include "raster/lasraster_statistics.hpp"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "raster/lasraster.hpp"
#include "raster/lasraster_cells.hpp"

// One catalogue entry: up to MAX_LAYERS layer widths, zero-terminated, and the cell operations.
// set is null for statistics that take no direct write.
struct LASrasterStatistics::Statistic {
  U32 layers[LASraster::MAX_LAYERS + 1];
  LASrasterAddOp add;
  LASrasterGetOp get;
  LASrasterSetOp set;
  LASrasterClearOp clear;
};

namespace {

using namespace raster_cells;

// Clamps a 64-bit result into I32. For example, a spread of 4e9 between two I32 extremes becomes
// I32_MAX.
inline I32 saturate(I64 v) {
  return v > I32_MAX ? I32_MAX : (v < I32_MIN ? I32_MIN : I32(v));
}

// Converts a float to I32 when means and deviations are read. NaN gives 0, values at or beyond the
// I32 limits give the limit, and all other values go through round_half_away and then saturate.
inline I32 round_to_i32(F64 v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return I32_MAX;
  if (v <= -2147483648.0) return I32_MIN;
  return saturate(round_half_away(v));
}

// Point values.
inline I32 value_z(const LASpoint& p) {
  return p.Z;
}
inline U16 value_intensity(const LASpoint& p) {
  return p.intensity;
}
inline I8 value_scan_angle(const LASpoint& p) {
  return p.scan_angle_rank;
}
inline U8 value_user_data(const LASpoint& p) {
  return p.user_data;
}
inline U8 value_number_returns(const LASpoint& p) {
  return p.number_of_returns;
}
// The float versions feed the mean and deviation statistics, which accumulate in F32.
inline F32 float_z(const LASpoint& p) {
  return F32(p.Z);
}
inline F32 float_intensity(const LASpoint& p) {
  return F32(p.intensity);
}
inline F32 float_abs_scan_angle(const LASpoint& p) {
  return F32(value_abs_scan_angle(p));
}
inline F32 float_user_data(const LASpoint& p) {
  return F32(p.user_data);
}
inline F32 float_number_returns(const LASpoint& p) {
  return F32(p.number_of_returns);
}
// Ten times the count, so the number-of-returns deviation keeps one decimal place when read as an
// integer. Counts 1 and 2 become 10 and 20, whose deviation of about 7.07 reads as 7.
inline F32 float_ten_number_returns(const LASpoint& p) {
  return F32(10 * p.number_of_returns);
}

// Return type: bit 1 last, bit 0 first; 3 single, 1 first of many, 2 last of
// many, 0 intermediate.
inline U32 return_type(const LASpoint& p) {
  // Return 1 of 1 gives 3, 1 of 3 gives 1, 3 of 3 gives 2 and 2 of 3 gives 0. A return number of 0
  // also counts as first, and one above the count also counts as last.
  return (p.return_number >= p.number_of_returns ? 2u : 0u) | (p.return_number <= 1 ? 1u : 0u);
}

// ---- one value plus a has-value bit: [8,1], [16,1], [32,1]

// ---- a 4-bit value plus a has-value bit: [4,1], two cells per byte, even
// index in the high nibble.

inline U32 nibble_get(const U8* layer, U32 i) {
  // Cell 3 lies in the low nibble of byte 1, and cell 2 in the high nibble of the same byte.
  const U8 b = layer[i >> 1];
  return (i & 1) ? (b & 0x0Fu) : (b >> 4);
}

inline void nibble_set(U8* layer, U32 i, U32 v) {
  U8& b = layer[i >> 1];
  // Only the cell's own nibble changes, and only the low 4 bits of v are stored.
  b = (i & 1) ? U8((b & 0xF0u) | (v & 0x0Fu)) : U8((b & 0x0Fu) | ((v & 0x0Fu) << 4));
}

// Keeps the lowest or highest number of returns in a 4-bit cell. The first point sets it; later
// points replace it only when strictly lower or higher, so a tie keeps the stored value.
template <bool LOWEST>
void add_nibble_extreme(LASraster& r, U8* tile, U32 i, const LASpoint& p) {
  U8* layer = tile + r.layer_offset(0);
  U8* has = tile + r.layer_offset(1);
  const U32 v = value_number_returns(p);
  if (!bit_get(has, i)) {
    bit_set(has, i);
  } else {
    const U32 old = nibble_get(layer, i);
    if (LOWEST ? !(v < old) : !(v > old)) return;
  }
  nibble_set(layer, i, v);
  if (r.tracks_value_range()) r.track_value(v);
}

// The has-value bits in layer 1 decide emptiness; the nibble alone cannot, since 0 is a storable
// count.
bool get_nibble(const LASraster& r, const U8* tile, U32 i, I32* value, U32) {
  if (!bit_get(tile + r.layer_offset(1), i)) return false;
  *value = I32(nibble_get(tile + r.layer_offset(0), i));
  return true;
}

// ---- lowest and highest plus a has-value bit: [8,8,1], [16,16,1], [32,32,1]

template <typename T, T (*V)(const LASpoint&)>
void add_range(LASraster& r, U8* tile, U32 i, const LASpoint& p) {
  // Layer 0 holds the lowest value, layer 1 the highest, and layer 2 the has-value bits.
  U8* low = tile + r.layer_offset(0) + i * sizeof(T);
  U8* high = tile + r.layer_offset(1) + i * sizeof(T);
  U8* has = tile + r.layer_offset(2);
  const T v = V(p);
  // The first point sets both ends. After that at most one end moves, since a value below the
  // lowest cannot also lie above the highest.
  if (!bit_get(has, i)) {
    bit_set(has, i);
    store<T>(low, v);
    store<T>(high, v);
  } else if (v < load<T>(low)) {
    store<T>(low, v);
  } else if (v > load<T>(high)) {
    store<T>(high, v);
  }
  // Reports the cell's current spread: values 7, then 3, then 12 report 0, 4 and 9.
  if (r.tracks_value_range()) r.track_max(I64(load<T>(high)) - I64(load<T>(low)));
}

template <typename T>
bool get_range(const LASraster& r, const U8* tile, U32 i, I32* value, U32) {
  if (!bit_get(tile + r.layer_offset(2), i)) return false;
  // The difference is taken in 64 bits because for I32 values it can exceed I32. A low of -2e9 and
  // a high of 2e9 saturate to I32_MAX.
  const I64 low = load<T>(tile + r.layer_offset(0) + i * sizeof(T));
  const I64 high = load<T>(tile + r.layer_offset(1) + i * sizeof(T));
  *value = saturate(high - low);
  return true;
}

// ---- lowest Z and the raster's current value when it was stored: [32,32,1]

void add_elevation_index(LASraster& r, U8* tile, U32 i, const LASpoint& p) {
  // Keeps the lowest Z together with the raster's current value at the moment that Z was stored.
  // The index therefore names whatever the caller set before that add.
  U8* z = tile + r.layer_offset(0) + 4 * i;
  U8* index = tile + r.layer_offset(1) + 4 * i;
  U8* has = tile + r.layer_offset(2);
  if (!bit_get(has, i)) {
    bit_set(has, i);
  } else if (!(p.Z < load<I32>(z))) {
    return;
  }
  store<I32>(z, p.Z);
  store<I32>(index, r.get_current_value());
  if (r.tracks_value_range()) r.track_value(p.Z);
}

bool get_elevation_index(const LASraster& r, const U8* tile, U32 i, I32* value, U32 selector) {
  if (!bit_get(tile + r.layer_offset(2), i)) return false;
  *value = load<I32>(tile + r.layer_offset(selector == 0 ? 0 : 1) + 4 * i);
  return true;
}

// ---- running mean: [32, 16] float mean and 16-bit count

// The cell's 16-bit count plus this point, stored by the caller; false (and
// counted as an overflow) when the count is full.
inline bool count_one_more(LASraster& r, const U8* count, U16* n) {
  *n = load<U16>(count);
  // A full count drops the point altogether. Neither the mean nor the count changes; only the
  // raster's overflow count grows.
  if (*n == 65535) {
    r.count_overflow();
    return false;
  }
  ++*n;
  return true;
}

template <F32 (*V)(const LASpoint&)>
void add_mean(LASraster& r, U8* tile, U32 i, const LASpoint& p) {
  // Layer 0 holds an F32 mean per cell and layer 1 a 16-bit count. A zero count means no value, so
  // clearing only resets the count.
  U8* mean = tile + r.layer_offset(0) + 4 * i;
  U8* count = tile + r.layer_offset(1) + 2 * i;
  U16 n;
  if (!count_one_more(r, count, &n)) return;
  const F32 v = V(p);
  F32 m = v;
  if (n > 1) {
    m = load<F32>(mean);
    // Running mean: with a mean of 10 over two points, a third point of 16 gives 10 + (16 - 10) /
    // 3 = 12.
    m = m + (v - m) / F32(n);
  }
  store<F32>(mean, m);
  store<U16>(count, n);
  // Every add reports the cell's current rounded mean.
  if (r.tracks_value_range()) r.track_value(round_to_i32(m));
}

bool get_mean(const LASraster& r, const U8* tile, U32 i, I32* value, U32) {
  if (load<U16>(tile + r.layer_offset(1) + 2 * i) == 0) return false;
  *value = round_to_i32(load<F32>(tile + r.layer_offset(0) + 4 * i));
  return true;
}

// ---- standard deviation: [64, 16] float mean and sum of squared deviations,
// 16-bit count

template <F32 (*V)(const LASpoint&)>
void add_stddev(LASraster& r, U8* tile, U32 i, const LASpoint& p) {
  // Each 64-bit cell of layer 0 is an F32 mean followed by an F32 sum of squared deviations.
  U8* mean = tile + r.layer_offset(0) + 8 * i;
  U8* sum = mean + 4;
  U8* count = tile + r.layer_offset(1) + 2 * i;
  U16 n;
  if (!count_one_more(r, count, &n)) return;
  const F32 v = V(p);
  if (n == 1) {
    store<F32>(mean, v);
    store<F32>(sum, 0.0f);
  } else {
    const F32 m = load<F32>(mean);
    const F32 m1 = m + (v - m) / F32(n);
    // Welford's update: for values 2 then 4, m = 2, m1 = 3 and s = 0 + (4 - 3) * (4 - 2) = 2,
    // which is a sample variance of 2 / 1 = 2.
    const F32 s = load<F32>(sum) + (v - m1) * (v - m);
    store<F32>(mean, m1);
    store<F32>(sum, s);
    // Variance is reported only from the second point on, when n - 1 is no longer zero.
    if (r.tracks_value_range()) r.track_variance(F64(s / F32(n - 1)));
  }
  store<U16>(count, n);
}

// Selectors (elevation only): 0 deviation, 1 variance, 2 mean, 3 count.
template <bool SELECTABLE>
bool get_stddev(const LASraster& r, const U8* tile, U32 i, I32* value, U32 selector) {
  const U32 n = load<U16>(tile + r.layer_offset(1) + 2 * i);
  // A zero count means no value. Elsewhere a single point reads as deviation and variance 0, which
  // avoids dividing by n - 1 = 0.
  if (n == 0) return false;
  const U8* mean = tile + r.layer_offset(0) + 8 * i;
  const F32 sum = load<F32>(mean + 4);
  // Statistics built with SELECTABLE false always read the deviation, whatever selector the caller
  // passes.
  if (!SELECTABLE) selector = 0;
  switch (selector) {
    case 1:
      *value = (n == 1) ? 0 : round_to_i32(F64(sum / F32(n - 1)));
      break;
    case 2:
      *value = round_to_i32(load<F32>(mean));
      break;
    case 3:
      *value = I32(n);
      break;
    default:
      *value = (n == 1) ? 0 : round_to_i32(std::sqrt(F64(sum / F32(n - 1))));
      break;
  }
  return true;
}

// ---- counters without has-value bit: [2], [4], [8], [16], [32]

template <U32 BITS>
struct Counter {
  // The largest count a cell holds. The 32-bit case is spelled out because shifting 1u by 32 is
  // undefined.
  static constexpr U32 MAX = BITS == 32 ? 0xFFFFFFFFu : ((1u << BITS) - 1u);
  static U32 get(const U8* layer, U32 i) {
    // Two-bit counters go four to a byte starting at the high bits. Cell 5 is in byte 1 at shift 6
    // - 2 = 4, in bits 4 and 5.
    if (BITS == 2) return (layer[i >> 2] >> (6 - 2 * (i & 3))) & 3u;
    if (BITS == 4) return (i & 1) ? (layer[i >> 1] & 0x0Fu) : (layer[i >> 1] >> 4);
    if (BITS == 8) return layer[i];
    if (BITS == 16) return load<U16>(layer + 2 * i);
    return load<U32>(layer + 4 * i);
  }
  static void put(U8* layer, U32 i, U32 v) {
    if (BITS == 2) {
      const U32 shift = 6 - 2 * (i & 3);
      layer[i >> 2] = U8((layer[i >> 2] & ~(3u << shift)) | ((v & 3u) << shift));
    } else if (BITS == 4) {
      nibble_set(layer, i, v);
    } else if (BITS == 8) {
      layer[i] = U8(v);
    } else if (BITS == 16) {
      store<U16>(layer + 2 * i, U16(v));
    } else {
      store<U32>(layer + 4 * i, v);
    }
  }
};

template <U32 BITS>
void add_counter(LASraster& r, U8* tile, U32 i, const LASpoint&) {
  U8* layer = tile + r.layer_offset(0);
  const U32 c = Counter<BITS>::get(layer, i);
  // A full counter stays at its maximum, and the point is counted as an overflow instead.
  if (c == Counter<BITS>::MAX) {
    r.count_overflow();
    return;
  }
  Counter<BITS>::put(layer, i, c + 1);
  // Reports the new count, so the third point in a cell reports 3.
  if (r.tracks_value_range()) r.track_max(I64(c) + 1);
}

template <U32 BITS>
bool get_counter(const LASraster& r, const U8* tile, U32 i, I32* value, U32) {
  const U32 c = Counter<BITS>::get(tile + r.layer_offset(0), i);
  // A count of 0 is no value. A 32-bit count above I32_MAX reads as I32_MAX.
  if (c == 0) return false;
  *value = saturate(I64(c));
  return true;
}

template <U32 BITS>
void set_counter(LASraster& r, U8* tile, U32 i, I32 value) {
  // Negative values become large unsigned ones and clamp to MAX, so writing -1 fills the counter.
  U32 v = U32(value);
  if (v > Counter<BITS>::MAX) v = Counter<BITS>::MAX;
  Counter<BITS>::put(tile + r.layer_offset(0), i, v);
}

template <U32 BITS>
void clear_counter(LASraster& r, U8* tile, U32 i) {
  // Clearing writes a zero count, which reads as no value.
  Counter<BITS>::put(tile + r.layer_offset(0), i, 0);
}

// ---- quotient pairs: two 8- or 16-bit counters side by side, [16] or [32]

template <typename T>
void bump(LASraster& r, U8* a, U8* b) {
  // MAX is 255 for U8 and 65535 for U16.
  constexpr U32 MAX = T(~T(0));
  U32 va = load<T>(a);
  // With U8 counters a = 255 and b = 100, b becomes 50 and a becomes 128, which keeps their ratio
  // near 2.5.
  if (va == MAX) {
    // Halve both so that the ratio survives.
    va = MAX / 2;
    store<T>(b, T(load<T>(b) / 2));
    r.count_overflow();
  }
  store<T>(a, T(va + 1));
}

// The two counters of cell i lie side by side.
template <typename T, typename Byte>
Byte* pair_at(const LASraster& r, Byte* tile, U32 i) {
  // Cell i's pair starts at 2 * sizeof(T) * i. The Byte parameter lets const readers and writing
  // adds share this helper.
  return tile + r.layer_offset(0) + 2 * sizeof(T) * i;
}

template <typename T>
void track_pair(LASraster& r, const U8* a) {
  const U8* b = a + sizeof(T);
  // Reports the larger of the two counts.
  if (r.tracks_value_range()) r.track_max(load<T>(a) > load<T>(b) ? load<T>(a) : load<T>(b));
}

template <typename T>
void add_return_quotient(LASraster& r, U8* tile, U32 i, const LASpoint& p) {
  U8* a = pair_at<T>(r, tile, i);
  U8* b = a + sizeof(T);
  // a counts points with a single return and b counts points that are return 1, so a return 1 of 1
  // increments both. Each bump may halve the other counter when its own counter is full.
  if (p.number_of_returns == 1) bump<T>(r, a, b);
  if (p.return_number == 1) bump<T>(r, b, a);
  track_pair<T>(r, a);
}

template <typename T>
void add_class_quotient(LASraster& r, U8* tile, U32 i, const LASpoint& p) {
  U8* a = pair_at<T>(r, tile, i);
  U8* b = a + sizeof(T);
  // a counts points whose class equals the keyword class, which stays 0 unless a _k_ tag was
  // given; b counts every other point. Each point increments exactly one of the two.
  if (p.classification == r.get_class_quotient()) {
    bump<T>(r, a, b);
  } else {
    bump<T>(r, b, a);
  }
  track_pair<T>(r, a);
}

// The return quotient is a over b (single over first returns), the class
// quotient a over a + b; either saturates at the counter's maximum.
template <typename T, bool OVER_SUM>
bool get_quotient(const LASraster& r, const U8* tile, U32 i, I32* value, U32) {
  constexpr U64 MAX = T(~T(0));
  const U8* a = pair_at<T>(r, tile, i);
  const U64 va = load<T>(a);
  const U64 vb = load<T>(a + sizeof(T));
  // Both counts at zero means no value, so a cleared pair reads as empty.
  if (va == 0 && vb == 0) return false;
  // Results are fractions of the counter maximum. A U8 return quotient with a = 3 and b = 6 gives
  // 3 * 255 / 6 = 127, and a >= b gives 255. A U8 class quotient with a = 1 and b = 3 gives 255 /
  // 4 = 63.
  if (OVER_SUM) {
    *value = I32(vb == 0 ? MAX : va * MAX / (va + vb));
  } else {
    *value = I32(va >= vb ? MAX : va * MAX / vb);
  }
  return true;
}

template <typename T>
void clear_pair(LASraster& r, U8* tile, U32 i) {
  U8* a = pair_at<T>(r, tile, i);
  store<T>(a, 0);
  store<T>(a + sizeof(T), 0);
}

// ---- return type of the lowest or highest point: [32, 2, 1], the 2-bit
// cells four to a byte starting at the low bits.

template <bool LOWEST>
void add_return_type(LASraster& r, U8* tile, U32 i, const LASpoint& p) {
  // Keeps the Z of the lowest or highest point with that point's return type; a tie keeps the
  // earlier point.
  U8* z = tile + r.layer_offset(0) + 4 * i;
  U8* types = tile + r.layer_offset(1);
  U8* has = tile + r.layer_offset(2);
  if (!bit_get(has, i)) {
    bit_set(has, i);
  } else {
    const I32 old = load<I32>(z);
    if (LOWEST ? !(p.Z < old) : !(p.Z > old)) return;
  }
  store<I32>(z, p.Z);
  // Here 2-bit types go four to a byte starting at the low bits, unlike the 2-bit counters. Cell 6
  // is in byte 1 at shift 4.
  const U32 shift = 2 * (i & 3);
  const U32 t = return_type(p);
  types[i >> 2] = U8((types[i >> 2] & ~(3u << shift)) | (t << shift));
  // Reports the stored type, from 0 to 3.
  if (r.tracks_value_range()) r.track_value(t);
}

bool get_return_type(const LASraster& r, const U8* tile, U32 i, I32* value, U32) {
  if (!bit_get(tile + r.layer_offset(2), i)) return false;
  *value = I32((tile[r.layer_offset(1) + (i >> 2)] >> (2 * (i & 3))) & 3u);
  return true;
}

// ---- colour of the first point: [24, 1], the low bytes of red, green, blue

void add_rgb(LASraster& r, U8* tile, U32 i, const LASpoint& p) {
  U8* has = tile + r.layer_offset(1);
  // Only the first point of a cell sets its colour; later points leave it as it is.
  if (bit_get(has, i)) return;
  bit_set(has, i);
  U8* cell = tile + r.layer_offset(0) + 3 * i;
  // U8() keeps the low byte of each 16-bit component.
  cell[0] = U8(p.rgb[0]);
  cell[1] = U8(p.rgb[1]);
  cell[2] = U8(p.rgb[2]);
  if (r.tracks_value_range()) r.track_value((I32(cell[0]) << 16) | (I32(cell[1]) << 8) | cell[2]);
}

bool get_rgb(const LASraster& r, const U8* tile, U32 i, I32* value, U32) {
  if (!bit_get(tile + r.layer_offset(1), i)) return false;
  const U8* cell = tile + r.layer_offset(0) + 3 * i;
  *value = (I32(cell[0]) << 16) | (I32(cell[1]) << 8) | I32(cell[2]);
  return true;
}

// ---- occupancy: [1]

// ---- classes seen: [32], bit c for class c

void add_variety(LASraster& r, U8* tile, U32 i, const LASpoint& p) {
  U8* cell = tile + r.layer_offset(0) + 4 * i;
  // Class c sets bit c, and the value read is the number of distinct classes. Classes 2 and 6 give
  // mask 0x44 and a value of 2.
  const U32 mask = load<U32>(cell) | (1u << p.classification);
  store<U32>(cell, mask);
  if (r.tracks_value_range()) r.track_max(__builtin_popcount(mask));
}

bool get_variety(const LASraster& r, const U8* tile, U32 i, I32* value, U32) {
  const U32 mask = load<U32>(tile + r.layer_offset(0) + 4 * i);
  if (mask == 0) return false;
  *value = __builtin_popcount(mask);
  return true;
}

// ---- the raster's current value at the last add: [32, 1]

void add_value(LASraster& r, U8* tile, U32 i, const LASpoint&) {
  // Overwrites the cell with the raster's current value on every add, so the last add wins.
  store<I32>(tile + r.layer_offset(0) + 4 * i, r.get_current_value());
  bit_set(tile + r.layer_offset(1), i);
  if (r.tracks_value_range()) r.track_value(r.get_current_value());
}

// The direct write uses the same layout as an add, with the caller's value in place of the current
// one.
void set_value(LASraster& r, U8* tile, U32 i, I32 value) {
  store<I32>(tile + r.layer_offset(0) + 4 * i, value);
  bit_set(tile + r.layer_offset(1), i);
  if (r.tracks_value_range()) r.track_value(value);
}

// ---- one point's X, Y, Z chosen at random: [96, 16]

void add_xyz_random(LASraster& r, U8* tile, U32 i, const LASpoint& p) {
  U8* xyz = tile + r.layer_offset(0) + 12 * i;
  U8* count = tile + r.layer_offset(1) + 2 * i;
  // Reservoir sampling of one point: the n-th point replaces the kept one with a chance of about
  // 1/n. Each point of the cell therefore ends up kept about equally often.
  U32 n = load<U16>(count);
  bool take;
  if (n == 0) {
    n = 1;
    take = true;
  } else if (n <= 2046) {
    n++;
    take = ((r.next_random() >> 4) % I32(n)) == 0;
  } else if (n < 32767) {
    n++;
    take = (r.next_random() % I32(n)) == 0;
  } else {
    take = (r.next_random() % 32767) == 0;
  }
  store<U16>(count, U16(n));
  if (take) {
    store<I32>(xyz, p.X);
    store<I32>(xyz + 4, p.Y);
    store<I32>(xyz + 8, p.Z);
  }
}

bool get_xyz_random(const LASraster& r, const U8* tile, U32 i, I32* value, U32 selector) {
  if (load<U16>(tile + r.layer_offset(1) + 2 * i) == 0) return false;
  *value = load<I32>(tile + r.layer_offset(0) + 12 * i + 4 * (selector < 3 ? selector : 2));
  return true;
}

// ---- count and mean offsets from the cell centre: [128]

void add_mean_xyz(LASraster& r, U8* tile, U32 i, const LASpoint& p) {
  U8* cell = tile + r.layer_offset(0) + 16 * i;
  // Offsets from the centre of the point's own cell, computed in F64 and stored as F32.
  const F32 d[3] = {F32(p.get_x() - r.cell_center_x(p)), F32(p.get_y() - r.cell_center_y(p)),
                    F32(p.get_z() - r.cell_center_z(p))};
  U32 n = load<U32>(cell);
  // Each cell takes 16 bytes of layer 0: a 32-bit count, then three F32 running means. A full
  // count drops the point.
  if (n == 0xFFFFFFFFu) {
    r.count_overflow();
    return;
  }
  n++;
  store<U32>(cell, n);
  for (int k = 0; k < 3; k++) {
    U8* m = cell + 4 + 4 * k;
    store<F32>(m, n == 1 ? d[k] : load<F32>(m) + (d[k] - load<F32>(m)) / F32(n));
  }
}

bool get_mean_xyz(const LASraster& r, const U8* tile, U32 i, I32* value, U32 selector) {
  const U8* cell = tile + r.layer_offset(0) + 16 * i;
  const U32 n = load<U32>(cell);
  if (n == 0) return false;
  // A selector of 3 or more reads the count, saturated to I32.
  if (selector >= 3) {
    *value = saturate(I64(n));
  } else {
    *value = load<I32>(cell + 4 + 4 * selector);
  }
  return true;
}

// ---- clearing a cell

template <U32 LAYER>
void clear_bit(LASraster& r, U8* tile, U32 i) {
  // Clears only the has-value bit. The value bytes stay, but the next add sees no value and
  // overwrites them.
  bit_clear(tile + r.layer_offset(LAYER), i);
}

// Statistics whose cell has a value while a 16-bit count is not 0.
void clear_count16(LASraster& r, U8* tile, U32 i) {
  // A zero count sends the next add down its first-point path, which overwrites the stored data.
  store<U16>(tile + r.layer_offset(1) + 2 * i, 0);
}

void clear_mean_xyz(LASraster& r, U8* tile, U32 i) {
  // A zero count is the empty state of the mean offsets.
  store<U32>(tile + r.layer_offset(0) + 16 * i, 0);
}

void clear_variety(LASraster& r, U8* tile, U32 i) {
  // An empty class mask reads as no value.
  store<U32>(tile + r.layer_offset(0) + 4 * i, 0);
}

// ---- the catalogue

using Statistic = LASrasterStatistics::Statistic;

template <typename T, T (*V)(const LASpoint&), bool LOWEST>
constexpr Statistic extreme() {
  // Layout [bits of T, 1]: the values, then the has-value bits, which are cleared through layer 1.
  return {{U32(8 * sizeof(T)), 1, 0, 0, 0},
          add_extreme<T, V, LOWEST>,
          get_single<T>,
          nullptr,
          clear_bit<1>};
}

template <typename T, T (*V)(const LASpoint&)>
constexpr Statistic range() {
  // Layout [T, T, 1]: the lowest value, the highest value, and the has-value bits in layer 2.
  return {{U32(8 * sizeof(T)), U32(8 * sizeof(T)), 1, 0, 0},
          add_range<T, V>,
          get_range<T>,
          nullptr,
          clear_bit<2>};
}

template <F32 (*V)(const LASpoint&)>
constexpr Statistic mean() {
  return {{32, 16, 0, 0, 0}, add_mean<V>, get_mean, nullptr, clear_count16};
}

template <F32 (*V)(const LASpoint&), bool SELECTABLE>
constexpr Statistic stddev() {
  // Layer 0 takes 64 bits per cell, holding the mean and the sum of squares, next to the 16-bit
  // count.
  return {{64, 16, 0, 0, 0}, add_stddev<V>, get_stddev<SELECTABLE>, nullptr, clear_count16};
}

template <U32 BITS>
constexpr Statistic counter() {
  // Counters have no has-value bit, so zero means empty. The 2- and 4-bit counters take no direct
  // write.
  return {{BITS, 0, 0, 0, 0},
          add_counter<BITS>,
          get_counter<BITS>,
          (BITS >= 8) ? set_counter<BITS> : nullptr,
          clear_counter<BITS>};
}

// The extremes, mean, standard deviation and range of one scalar field.
template <typename T, T (*V)(const LASpoint&), F32 (*F)(const LASpoint&), bool SELECTABLE>
struct FieldStatistics {
  Statistic lowest = extreme<T, V, true>();
  Statistic highest = extreme<T, V, false>();
  Statistic average = mean<F>();
  Statistic deviation = stddev<F, SELECTABLE>();
  Statistic spread = range<T, V>();
};

// Elevation is the only field whose deviation is selectable, so its variance, mean and count can
// be read through the selector.
const FieldStatistics<I32, value_z, float_z, true> kElevation;
const Statistic kElevationIndex = {
    {32, 32, 1, 0, 0}, add_elevation_index, get_elevation_index, nullptr, clear_bit<2>};

// Two counters share one layer per cell, 16 + 16 bits here and 8 + 8 bits below.
const Statistic kCounterQuotient16 = {
    {32, 0, 0, 0, 0}, add_return_quotient<U16>, get_quotient<U16, false>, nullptr, clear_pair<U16>};
const Statistic kCounterQuotient8 = {
    {16, 0, 0, 0, 0}, add_return_quotient<U8>, get_quotient<U8, false>, nullptr, clear_pair<U8>};
const Statistic kCounter16 = counter<16>();
const Statistic kCounter32 = counter<32>();
const Statistic kCounter2 = counter<2>();
const Statistic kCounter4 = counter<4>();
const Statistic kCounter8 = counter<8>();

const FieldStatistics<U16, value_intensity, float_intensity, false> kIntensity;

const Statistic kXYZRandom = {
    {96, 16, 0, 0, 0}, add_xyz_random, get_xyz_random, nullptr, clear_count16};

const Statistic kScanAngleHighestAbs = extreme<U8, value_abs_scan_angle, false>();
const Statistic kScanAngleMeanAbs = mean<float_abs_scan_angle>();
const Statistic kScanAngleHighest = extreme<I8, value_scan_angle, false>();
const Statistic kScanAngleLowestAbs = extreme<U8, value_abs_scan_angle, true>();
const Statistic kScanAngleRange = range<I8, value_scan_angle>();
const Statistic kScanAngleLowest = extreme<I8, value_scan_angle, true>();

const FieldStatistics<U8, value_user_data, float_user_data, false> kUserData;

const Statistic kPointSourceLowest = extreme<U16, value_point_source, true>();
const Statistic kPointSourceRange = range<U16, value_point_source>();
const Statistic kPointSourceHighest = extreme<U16, value_point_source, false>();

// The number of returns uses 4-bit nibble cells for its extremes.
const Statistic kReturnsLowest = {
    {4, 1, 0, 0, 0}, add_nibble_extreme<true>, get_nibble, nullptr, clear_bit<1>};
const Statistic kReturnsHighest = {
    {4, 1, 0, 0, 0}, add_nibble_extreme<false>, get_nibble, nullptr, clear_bit<1>};
const Statistic kReturnsStddev = stddev<float_ten_number_returns, false>();
const Statistic kReturnsMean = mean<float_number_returns>();

const Statistic kReturnTypeLowest = {
    {32, 2, 1, 0, 0}, add_return_type<true>, get_return_type, nullptr, clear_bit<2>};
const Statistic kReturnTypeHighest = {
    {32, 2, 1, 0, 0}, add_return_type<false>, get_return_type, nullptr, clear_bit<2>};

const Statistic kRGB = {{24, 1, 0, 0, 0}, add_rgb, get_rgb, nullptr, clear_bit<1>};
const Statistic kOccupancy = {{1, 0, 0, 0, 0}, add_occupancy, get_occupancy, nullptr, clear_bit<0>};

const Statistic kClassVariety = {
    {32, 0, 0, 0, 0}, add_variety, get_variety, nullptr, clear_variety};
const Statistic kClassQuotient16 = {
    {32, 0, 0, 0, 0}, add_class_quotient<U16>, get_quotient<U16, true>, nullptr, clear_pair<U16>};
const Statistic kClassQuotient8 = {
    {16, 0, 0, 0, 0}, add_class_quotient<U8>, get_quotient<U8, true>, nullptr, clear_pair<U8>};

// Besides the 8-, 16- and 32-bit counters, kValue is the only statistic that takes direct writes.
const Statistic kValue = {{32, 1, 0, 0, 0}, add_value, get_single<I32>, set_value, clear_bit<1>};
const Statistic kMeanXYZ = {{128, 0, 0, 0, 0}, add_mean_xyz, get_mean_xyz, nullptr, clear_mean_xyz};

// Rules are tried top to bottom. The first rule whose group word occurs in
// the text commits to that group; within it the first rule whose words match
// decides. A rule matches when one of `any` occurs (or `any` is empty) and,
// if given, `also` occurs too; an `exact` rule needs the text to be exactly
// the group word.
struct Rule {
  const char* group;
  // Up to five words, with unused entries left null. A list whose first entry is null matches
  // anything in the group.
  const char* any[5];
  // A second word that must also occur, such as 16bit next to quotient.
  const char* also;
  bool exact;
  const Statistic* statistic;
};

// The rows of a scalar field: the extreme its plain name does not mean,
// mean, standard deviation, range, then `extra`, then the plain name.
template <typename Stats>
void add_field_rules(std::vector<Rule>& rules, const char* group, const Stats& s,
                     bool lowest_by_default, std::initializer_list<Rule> extra = {}) {
  // The plain name means lowest for elevation and highest for the other fields, so only the
  // opposite extreme needs words. Thus elevation_max picks the highest, and elevation alone picks
  // the lowest.
  if (lowest_by_default) {
    rules.push_back({group, {"highest", "max"}, nullptr, false, &s.highest});
  } else {
    rules.push_back({group, {"lowest", "min"}, nullptr, false, &s.lowest});
  }
  rules.push_back({group, {"average", "avg", "mean"}, nullptr, false, &s.average});
  rules.push_back({group, {"stddev", "std"}, nullptr, false, &s.deviation});
  rules.push_back({group, {"range"}, nullptr, false, &s.spread});
  // The extra rows come before the plain name's catch-all row, which would otherwise match first
  // and shadow them.
  rules.insert(rules.end(), extra);
  rules.push_back({group, {}, nullptr, false, lowest_by_default ? &s.lowest : &s.highest});
}

void add_rules(std::vector<Rule>& rules, std::initializer_list<Rule> rows) {
  rules.insert(rules.end(), rows);
}

std::vector<Rule> make_rules() {
  std::vector<Rule> rules;
  // More specific rows come first. counter_quotient_16bit reaches the 16-bit quotient row before
  // the plain quotient row, and counter text without a width ends at kCounter8.
  add_rules(rules, {{"counter", {"quotient"}, "16bit", false, &kCounterQuotient16},
                    {"counter", {"quotient"}, nullptr, false, &kCounterQuotient8},
                    {"counter", {"16bit"}, nullptr, false, &kCounter16},
                    {"counter", {"32bit"}, nullptr, false, &kCounter32},
                    {"counter", {"2bit"}, nullptr, false, &kCounter2},
                    {"counter", {"4bit"}, nullptr, false, &kCounter4},
                    {"counter", {}, nullptr, false, &kCounter8}});
  add_field_rules(rules, "elevation", kElevation, true,
                  {{"elevation", {"index"}, nullptr, false, &kElevationIndex}});
  add_field_rules(rules, "intensity", kIntensity, false);
  // Rows combining abs with highest or average come before plain highest and abs.
  // scan_angle_abs_max contains both max and abs, so it must reach the first row;
  // scan_angle_lowest_abs reaches the abs row.
  add_rules(rules, {{"xyz_random", {}, nullptr, false, &kXYZRandom},
                    {"scan_angle",
                     {"highest_abs", "abs_highest", "max_abs", "abs_max"},
                     nullptr,
                     false,
                     &kScanAngleHighestAbs},
                    {"scan_angle",
                     {"average_abs", "abs_average", "avg_abs", "abs_avg"},
                     nullptr,
                     false,
                     &kScanAngleMeanAbs},
                    {"scan_angle", {"highest", "max"}, nullptr, false, &kScanAngleHighest},
                    {"scan_angle", {"abs"}, nullptr, false, &kScanAngleLowestAbs},
                    {"scan_angle", {"range"}, nullptr, false, &kScanAngleRange},
                    {"scan_angle", {}, nullptr, false, &kScanAngleLowest}});
  add_field_rules(rules, "user_data", kUserData, false);
  // return_type_mean passes both extreme rows and fails the exact row. The next row, rgb, belongs
  // to another group, so nothing is found. Text that is just "classification" also ends with
  // nothing, because no row of that group matches an empty word list.
  add_rules(rules, {{"point_source", {"lowest", "min"}, nullptr, false, &kPointSourceLowest},
                    {"point_source", {"range"}, nullptr, false, &kPointSourceRange},
                    {"point_source", {}, nullptr, false, &kPointSourceHighest},
                    {"number_returns", {"lowest", "min"}, nullptr, false, &kReturnsLowest},
                    {"number_returns", {"highest", "max"}, nullptr, false, &kReturnsHighest},
                    {"number_returns", {"stddev", "std"}, nullptr, false, &kReturnsStddev},
                    {"number_returns", {}, nullptr, false, &kReturnsMean},
                    {"return_type", {"lowest", "min"}, nullptr, false, &kReturnTypeLowest},
                    {"return_type", {"highest", "max"}, nullptr, false, &kReturnTypeHighest},
                    {"return_type", {}, nullptr, true, &kReturnTypeHighest},
                    {"rgb", {}, nullptr, false, &kRGB},
                    {"occupancy", {}, nullptr, false, &kOccupancy},
                    {"classification", {"variety"}, nullptr, false, &kClassVariety},
                    {"classification", {"quotient"}, "16bit", false, &kClassQuotient16},
                    {"classification", {"quotient"}, nullptr, false, &kClassQuotient8},
                    {"classification", {"majority"}, "16bit", false, &kCounter16},
                    {"classification", {"majority"}, "32bit", false, &kCounter32},
                    {"classification", {"majority"}, nullptr, false, &kCounter8},
                    {"value", {}, nullptr, false, &kValue},
                    {"mean_xyz", {}, nullptr, false, &kMeanXYZ}});
  return rules;
}

// Tried top to bottom, so built once in that order.
const std::vector<Rule>& rules() {
  // A function-local static, built on first use and shared afterwards. C++ guarantees this
  // initialisation runs only once, even across threads.
  static const std::vector<Rule> kRules = make_rules();
  return kRules;
}

bool contains(const char* text, const char* word) {
  // A substring test: std also matches inside stddev, and a group word matches wherever it appears
  // in the text.
  return strstr(text, word) != nullptr;
}

bool rule_matches(const Rule& rule, const char* text) {
  // An exact rule ignores its word lists.
  if (rule.exact) return strcmp(text, rule.group) == 0;
  if (rule.also && !contains(text, rule.also)) return false;
  if (!rule.any[0]) return true;
  for (const char* word : rule.any) {
    if (word && contains(text, word)) return true;
  }
  return false;
}

// For elevation_highest, the counter rows are skipped because their group word is absent. The
// first elevation row then commits to the group, and its word highest matches, giving
// kElevation.highest.
const Statistic* find_statistic(const char* text) {
  const char* group = nullptr;
  for (const Rule& rule : rules()) {
    if (group) {
      // Groups occupy contiguous rows, so the first row of another group after the commit ends the
      // search with no statistic; later groups are not tried.
      if (strcmp(rule.group, group) != 0) return nullptr;
    } else if (contains(text, rule.group)) {
      group = rule.group;
    } else {
      continue;
    }
    if (rule_matches(rule, text)) return rule.statistic;
  }
  return nullptr;
}

}  // namespace

// Copies the four operations and all MAX_LAYERS + 1 widths, so the zero terminator is copied as
// well. It does not check for tiles itself; select and install_own do.
void LASrasterStatistics::install(LASraster& raster, const Statistic& s) {
  raster.add_ = s.add;
  raster.get_ = s.get;
  raster.set_ = s.set;
  raster.clear_ = s.clear;
  for (U32 k = 0; k <= LASraster::MAX_LAYERS; k++) raster.layer_bits_[k] = s.layers[k];
}

bool LASrasterStatistics::install_own(LASraster& raster, const U32* layers, LASrasterAddOp add,
                                      LASrasterGetOp get, LASrasterClearOp clear) {
  // A null layer list or operation, or existing tiles, are refused without any change.
  if (!layers || !add || !get || raster.has_tiles()) return false;
  // s = {} zero-fills the entry, so the copied list stays zero-terminated.
  Statistic s = {};
  U32 n = 0;
  while (layers[n]) {
    // At most MAX_LAYERS nonzero widths may come before the zero. One more fails before anything
    // is installed.
    if (n == LASraster::MAX_LAYERS) return false;
    s.layers[n] = layers[n];
    n++;
  }
  if (n == 0) return false;
  s.add = add;
  s.get = get;
  s.set = nullptr;
  s.clear = clear ? clear : clear_bit<1>;
  install(raster, s);
  return true;
}

void LASrasterStatistics::install_default(LASraster& raster) {
  // Installs the lowest elevation without checking for tiles.
  install(raster, kElevation.lowest);
}

bool LASrasterStatistics::select(LASraster& raster, const char* text) {
  if (!text || raster.has_tiles()) return false;
  const Statistic* s = find_statistic(text);
  if (!s) return false;
  install(raster, *s);
  // Every selection resets the class, and the first of _1_ to _8_ found in the text sets it.
  // classification_quotient_2_ gives 2, and a tag needs underscores on both sides.
  raster.class_quotient_ = 0;
  static const char* const kQuotientClass[] = {"_1_", "_2_", "_3_", "_4_",
                                               "_5_", "_6_", "_7_", "_8_"};
  for (U32 k = 0; k < 8; k++) {
    if (contains(text, kQuotientClass[k])) {
      raster.class_quotient_ = k + 1;
      break;
    }
  }
  return true;
}
