/*
 * Fits a side format's header to a quantization grid. choose_side_quantization picks scale and
 * offset from the header's own box, and snap_side_bounding_box then moves each bound onto that
 * grid, reading the scale and offset fields, so it belongs after the choice. SideQuantizer::report
 * prints and clears the overflow counts gathered while points were stored.
 */
#include "las/formats/side_quantization.hpp"

#include "las/core/messages.hpp"
#include "las/formats/side_format.hpp"

void choose_side_quantization(LASheader& h, const F64* scale, const F64* offset) {
  const F64 min[3] = {h.min_x, h.min_y, h.min_z};
  const F64 max[3] = {h.max_x, h.max_y, h.max_z};
  side_format::choose_quantization(h, scale, offset, min, max);
}

void snap_side_bounding_box(LASheader& h) {
  struct Bound {
    F64* value;
    const char* name;
    char axis;
    F64 scale, offset;
  };
  const Bound bounds[6] = {
      {&h.min_x, "min_x", 'x', h.x_scale_factor, h.x_offset},
      {&h.min_y, "min_y", 'y', h.y_scale_factor, h.y_offset},
      {&h.min_z, "min_z", 'z', h.z_scale_factor, h.z_offset},
      {&h.max_x, "max_x", 'x', h.x_scale_factor, h.x_offset},
      {&h.max_y, "max_y", 'y', h.y_scale_factor, h.y_offset},
      {&h.max_z, "max_z", 'z', h.z_scale_factor, h.z_offset},
  };
  for (const Bound& b : bounds) {
    const F64 v = *b.value;
    const F64 snapped = F64(LASscaleOffset::quantize(v, b.offset, b.scale)) * b.scale + b.offset;
    // Zero counts as not positive: with scale 1 and offset 0, a max_x of 0.3 that quantizes to 0
    // counts as a flip, so 0.3 is kept as it was.
    if ((snapped > 0) != (v > 0)) {
      print_warning("quantization sign flip for %s from %g to %g.\n", b.name, v, snapped);
      print_message("         set scale factor for %c coarser than %g with '-rescale'\n", b.axis,
                    b.scale);
      continue;
    }
    *b.value = snapped;
  }
}

void SideQuantizer::report() {
  static const char kAxes[3] = {'x', 'y', 'z'};
  for (int a = 0; a < 3; a++) {
    if (overflows[a]) {
      print_warning("total of %lld integer overflows in %c\n", (long long)overflows[a], kAxes[a]);
    }
    // Each axis's count is cleared whether or not it was warned about, so the next report counts
    // only later overflows.
    overflows[a] = 0;
  }
}
