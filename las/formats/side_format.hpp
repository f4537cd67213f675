// What the readers of formats without a LAS header share: the header made
// for their points, the quantization chosen from the points' extent, and
// the letters of the parse strings that describe text columns.
#pragma once

#include "las/core/lasheader.hpp"
#include "las/core/types.hpp"

namespace side_format {

// Rounds half away from zero, held at the bounds of 64 bits.
inline I64 round_away(F64 v) {
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return v >= 0 ? I64(v + 0.5) : -I64(-v + 0.5);
}

// Where and how a value read from text goes into an extra attribute.
struct AttributeTarget {
  I32 kind;   // the data type less one: 0 U8 .. 9 F64
  I32 start;  // byte position in the extra bytes
  F64 scale, offset, pre_scale, pre_offset;
  bool has_scale, has_offset;
};

// Stores `value` of attribute `index` at `bytes`: pre-scaled and
// pre-offset; integer types then less the offset, over the scale, rounded
// half away and held within the type (warned for 8 and 16 bits); floats as
// pre-scaled. `stored` gets the value kept. False, after a warning for
// 64-bit integers, when the value cannot be stored.
bool store_attribute(const AttributeTarget& target, I32 index, F64 value, U8* bytes, F64* stored);

// An intensity value read from text: warned about outside 0 .. 65535.5,
// rounded half up, negative ones 0 and larger ones 65535.
U16 intensity(F64 value);

// PTS files keep intensities from -2048 to 2047: written less this, read
// back plus this.
constexpr I32 kPtsIntensityOffset = 2048;

// PTX files keep intensities as fractions of this: written divided by it
// (three decimals, as readers of the format expect: within two units),
// read back times it.
constexpr I32 kPtxIntensityScale = 4095;

// Resets the header for points of a format that has none: identification
// texts ("via <reader> (version)"), the file's date as creation day (day 1
// of 2019 without a file name) and a LAS 1.2 layout.
void init_header(LASheader& header, const char* reader_name, const char* file_name);

// Sets version, header size and point data offset for a point type: 1.2
// below type 6, 1.4 from type 6 on.
void set_version_for_point_type(LASheader& header, U8 point_type);

// Record size of a point type without extra bytes; 0 for an unknown type.
U16 base_record_size(U8 point_type);

// The quantization of side formats. Explicit scale factors (entries of 0
// are not given) win; otherwise x and y get 1e-7 when the box lies within
// -360 .. 360 (degrees) and 0.01 else, z 0.01. Explicit offsets win;
// otherwise each axis's offset is the box centre cut to whole ten millions
// of scale units, 0 for a box beyond +-2e307.
void choose_quantization(LASscaleOffset& target, const F64* scale, const F64* offset,
                         const F64 min[3], const F64 max[3]);

// Letters of a text parse string (digits and "(n)" name extra attributes).
// The header's bounding box from each axis's least and greatest value.
void set_bounds(LASheader& header, const F64 min[3], const F64 max[3]);

bool is_parse_letter(char c);
// The error for an unknown letter followed by the list of valid ones.
void print_unknown_parse_letter(char c);

// The point type a parse string needs, or the requested one when that is
// 1, 2, 3, 6, 7 or 8; -1 for a requested type that cannot be given.
I32 point_type_for_parse_string(const char* parse_string, I32 requested);

}  // namespace side_format
