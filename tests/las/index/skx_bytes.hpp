// Index files written byte by byte, independently of the library's writer.
#pragma once

#include <cstring>
#include <vector>

#include "las/core/types.hpp"

// index numbers the cell across all quadtree levels. Each interval is an inclusive pair of first
// and last point, so {0, 9} covers ten points.
struct SkxCell {
  I32 index;
  U32 points;
  std::vector<std::pair<U32, U32>> intervals;
};

// The defaults describe a one-level tree over [0,100]^2; with_lasq decides whether the optional
// LASQ tag and its version are written.
struct SkxSpec {
  bool with_lasq = true;
  U32 levels = 1;
  F32 min_x = 0, max_x = 100, min_y = 0, max_y = 100;
  std::vector<SkxCell> cells;
};

// Each value's bytes are appended as they lie in memory.
class SkxBytes {
 public:
  std::vector<U8> bytes;
  void u32(U32 v) { raw(&v, 4); }
  void i32(I32 v) { raw(&v, 4); }
  void f32(F32 v) { raw(&v, 4); }
  void sig(const char* s) { raw(s, 4); }
  void raw(const void* p, size_t n) {
    const U8* b = static_cast<const U8*>(p);
    bytes.insert(bytes.end(), b, b + n);
  }
};

// Fields are written in the order the reader takes them: each signature followed by a zero
// version, then levels, two zero fields and the bounding box. The cell count follows, and for each
// cell its index, interval count, point count and interval pairs.
inline std::vector<U8> skx_bytes(const SkxSpec& spec) {
  SkxBytes out;
  out.sig("SKXF");
  out.u32(0);
  out.sig("LASS");
  out.u32(0);
  if (spec.with_lasq) {
    out.sig("LASQ");
    out.u32(0);
  }
  out.u32(spec.levels);
  out.u32(0);
  out.u32(0);
  out.f32(spec.min_x);
  out.f32(spec.max_x);
  out.f32(spec.min_y);
  out.f32(spec.max_y);
  out.sig("LASV");
  out.u32(0);
  out.u32(U32(spec.cells.size()));
  for (const SkxCell& cell : spec.cells) {
    out.i32(cell.index);
    out.u32(U32(cell.intervals.size()));
    out.u32(cell.points);
    for (const auto& interval : cell.intervals) {
      out.u32(interval.first);
      out.u32(interval.second);
    }
  }
  return out.bytes;
}
