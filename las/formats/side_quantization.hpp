// How side formats without a quantization of their own choose one from the
// bounding box, snap the box to it, and count coordinates that leave the
// 32-bit range.
#pragma once

#include "las/core/lasheader.hpp"
#include "las/core/laspoint.hpp"

// The side formats' quantization (side_format::choose_quantization) for
// the header's own bounding box.
void choose_side_quantization(LASheader& header, const F64* scale = nullptr,
                              const F64* offset = nullptr);

// Moves each bound of the header's box onto the quantization grid; a bound
// whose snapped value changes sign stays and is warned about.
void snap_side_bounding_box(LASheader& header);

// Quantizes coordinates into a point with the quantization the file itself
// was given, counting the ones that do not fit. A rescale or reoffset then
// converts the stored integers, as it does for LAS files; quantizing with
// the header after it changed would convert twice.
class SideQuantizer {
 public:
  void set_quantization(const LASscaleOffset& own) { q = own; }
  void store(LASpoint& point, F64 x, F64 y, F64 z) {
    point.X = fit(q.get_X(x), 0);
    point.Y = fit(q.get_Y(y), 1);
    point.Z = fit(q.get_Z(z), 2);
  }
  // "WARNING: total of %lld integer overflows in x" (y, z) for each axis
  // that had any; the counts start again.
  void report();

 private:
  I32 fit(I64 v, int axis) {
    if (v < INT32_MIN || v > INT32_MAX) {
      overflows[axis]++;
      return v < 0 ? INT32_MIN : INT32_MAX;
    }
    return I32(v);
  }
  LASscaleOffset q;
  I64 overflows[3] = {0, 0, 0};
};
