/*
 * Helpers that readers of other point formats use to build LAS data: storing a parsed number as an
 * extra-bytes attribute, converting intensity, filling and versioning the header, choosing scale
 * and offset from the bounds, and checking parse letters and the point type they need.
 */
#include "las/formats/side_format.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "las/core/messages.hpp"
#include "las/core/platform.hpp"

namespace side_format {

namespace {

const char* const kSystemIdentifier = "trevalon point library";

void set_text(char (&field)[32], const char* text) {
  memset(field, 0, sizeof(field));
  // At most 31 characters are copied, so the 32-byte field always ends in a NUL.
  const size_t n = strnlen(text, sizeof(field) - 1);
  memcpy(field, text, n);
}

const char* const kKindNames[10] = {"U8",  "I8",  "U16", "I16", "U32",
                                    "I32", "U64", "I64", "F32", "F64"};

}  // namespace

bool store_attribute(const AttributeTarget& t, I32 index, F64 value, U8* at, F64* stored) {
  F64 v = value;
  // pre_scale and pre_offset apply first; float kinds then store the result as it is.
  if (t.pre_scale != 1.0) v *= t.pre_scale;
  if (t.pre_offset != 0.0) v -= t.pre_offset;
  if (t.kind >= 8) {
    if (t.kind == 8) {
      const F32 f = F32(v);
      memcpy(at, &f, 4);
      *stored = F64(f);
    } else {
      memcpy(at, &v, 8);
      *stored = v;
    }
    return true;
  }
  // 64-bit integers have no exact path from a decimal text yet: the value
  // is not taken rather than stored wrong.
  if (t.kind == 6 || t.kind == 7) {
    print_warning("attribute %d not (yet) implemented.\n", index);
    return false;
  }
  // Integer kinds store (v - offset) / scale rounded; e.g. 12.34 with offset 10 and scale 0.01
  // stores 234.
  if (t.has_offset) v -= t.offset;
  if (t.has_scale) v /= t.scale;
  if (!std::isfinite(v)) return false;
  const I64 r = round_away(v);
  static const I64 lo[6] = {0, -128, 0, -32768, 0, I32_MIN};
  static const I64 hi[6] = {255, 127, 65535, 32767, U32_MAX, I32_MAX};
  I64 s = r;
  // Out-of-range values clamp to the kind's range; e.g. 300 as U8 stores 255. Only kinds 0 to 3
  // warn; U32 and I32 clamp quietly.
  if (r < lo[t.kind] || r > hi[t.kind]) {
    s = r < lo[t.kind] ? lo[t.kind] : hi[t.kind];
    if (t.kind <= 3) {
      const I64 shown = r < I32_MIN ? I32_MIN : (r > I32_MAX ? I32_MAX : r);
      print_warning("attribute %d of type %s is %d. clamped to [%d %d] range.\n", index,
                    kKindNames[t.kind], int(shown), int(lo[t.kind]), int(hi[t.kind]));
    }
  }
  *stored = F64(s);
  switch (t.kind) {
    case 0:
    case 1:
      *at = U8(s);
      break;
    case 2:
    case 3: {
      const U16 u = U16(s);
      memcpy(at, &u, 2);
      break;
    }
    default: {
      const U32 u = U32(s);
      memcpy(at, &u, 4);
      break;
    }
  }
  return true;
}

U16 intensity(F64 d) {
  // Written so that a NaN of a binary file is warned about and stored as 0.
  if (!(d >= 0.0 && d <= 65535.5)) {
    print_warning("intensity %g is out of range of unsigned short\n", d);
  }
  if (!(d >= 0.0)) return 0;
  // Values round half up, 12.5 to 13; anything from 65535 on stores 65535.
  return d >= 65535.0 ? 65535 : U16(d + 0.5);
}

void init_header(LASheader& header, const char* reader_name, const char* file_name) {
  header.reset();
  set_text(header.system_identifier, kSystemIdentifier);
  char software[32];
  snprintf(software, sizeof(software), "via %s (%d)", reader_name, 200304);
  set_text(header.generating_software, software);
  int day = 1;
  int year = 2019;
  // Without a file name or a readable file date the fixed defaults stay.
  if (file_name == nullptr || !platform::file_date(file_name, &day, &year)) {
    day = 1;
    year = 2019;
  }
  header.file_creation_day = U16(day);
  header.file_creation_year = U16(year);
  header.version_major = 1;
  header.version_minor = 2;
  // 227 bytes is the LAS 1.2 header, with no records yet before the points.
  header.header_size = 227;
  header.offset_to_point_data = 227;
}

void set_version_for_point_type(LASheader& header, U8 point_type) {
  const U8 minor = point_type >= 6 ? 4 : 2;
  const U16 size = point_type >= 6 ? 375 : 227;
  // Records already added sit between the header and the points.
  const I64 records = I64(header.offset_to_point_data) - header.header_size;
  header.version_minor = minor;
  header.header_size = size;
  // E.g. offset 327 with a 227-byte header keeps 100 record bytes, so point type 6 moves the
  // points to 475.
  header.offset_to_point_data = U32(size + (records > 0 ? records : 0));
}

U16 base_record_size(U8 point_type) {
  // Record sizes of point types 0 to 10 without extra bytes; any other type gives 0.
  static const U16 sizes[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
  return point_type <= 10 ? sizes[point_type] : 0;
}

void choose_quantization(LASscaleOffset& target, const F64* scale, const F64* offset,
                         const F64 min[3], const F64 max[3]) {
  F64 s[3];
  // x and y within ±360 are taken as degrees and get the finer scale of 1e-7.
  const bool degrees = min[0] >= -360.0 && max[0] <= 360.0 && min[1] >= -360.0 && max[1] <= 360.0;
  s[0] = s[1] = degrees ? 1e-7 : 0.01;
  s[2] = 0.01;
  if (scale) {
    for (int k = 0; k < 3; k++) {
      // A caller's scale of 0 keeps the default for that axis.
      if (scale[k] != 0.0) s[k] = scale[k];
    }
  }
  F64 o[3];
  for (int k = 0; k < 3; k++) {
    o[k] = 0.0;
    // Bounds of 2e307 or more in size leave the offset at 0.
    if (min[k] > -2e307 && max[k] < 2e307 && min[k] < 2e307 && max[k] > -2e307) {
      // The offset is the centre truncated to a multiple of 10^7 scale units; e.g. x from 500000
      // to 510000 at 0.01 gives 500000.
      o[k] = std::trunc((min[k] + max[k]) / s[k] / 20000000.0) * 10000000.0 * s[k];
      if (!std::isfinite(o[k])) o[k] = 0.0;
    }
  }
  if (offset) {
    // A given offset replaces all three axes, whatever was derived.
    for (int k = 0; k < 3; k++) o[k] = offset[k];
  }
  target.x_scale_factor = s[0];
  target.y_scale_factor = s[1];
  target.z_scale_factor = s[2];
  target.x_offset = o[0];
  target.y_offset = o[1];
  target.z_offset = o[2];
}

void set_bounds(LASheader& header, const F64 min[3], const F64 max[3]) {
  header.min_x = min[0], header.max_x = max[0];
  header.min_y = min[1], header.max_y = max[1];
  header.min_z = min[2], header.max_z = max[2];
}

bool is_parse_letter(char c) {
  // '\0' is excluded since strchr would match the terminator.
  return c != '\0' && strchr("xyztRGBIsianrhkgolEcupedHJ", c) != nullptr;
}

void print_unknown_parse_letter(char c) {
  print_error("unknown symbol '%c' in parse string. valid are\n", c);
  static const char* const lines[] = {
      "'x' : the <x> coordinate\n",
      "'y' : the <y> coordinate\n",
      "'z' : the <z> coordinate\n",
      "'t' : the gps <t>ime\n",
      "'R' : the <R>ed channel of the RGB field\n",
      "'G' : the <G>reen channel of the RGB field\n",
      "'B' : the <B>lue channel of the RGB field\n",
      "'I' : the N<I>R channel of LAS 1.4 point type 8\n",
      "'s' : <s>kip a string or a number that we don't care about\n",
      "'i' : the <i>ntensity\n",
      "'a' : the scan <a>ngle\n",
      "'n' : the <n>umber of returns of that given pulse\n",
      "'r' : the number of the <r>eturn\n",
      "'h' : the with<h>eld flag\n",
      "'k' : the <k>eypoint flag\n",
      "'g' : the synthetic fla<g>\n",
      "'o' : the <o>verlap flag of LAS 1.4 point types 6, 7, 8\n",
      "'l' : the scanner channe<l> of LAS 1.4 point types 6, 7, 8\n",
      "'E' : the <E>cho encoding of BIN files\n",
      "'c' : the <c>lassification\n",
      "'u' : the <u>ser data\n",
      "'p' : the <p>oint source ID\n",
      "'e' : the <e>dge of flight line flag\n",
      "'d' : the <d>irection of scan flag\n",
      "'0'-'9' : additional attributes described as extra bytes (0 through 9)\n",
      "'(13)' : additional attributes described as extra bytes (10 and up)\n",
      "'H' : a hexadecimal string encoding the RGB color\n",
      "'J' : a hexadecimal string encoding the intensity\n",
  };
  for (const char* line : lines) {
    // The colons line up whether one letter or a range is named.
    const int pad = 10 - int(strstr(line, " :") - line);
    print_message("%*s%s", pad, "", line);
  }
}

I32 point_type_for_parse_string(const char* parse_string, I32 requested) {
  // Types 1, 2, 3, 6, 7 and 8 are kept as asked, 0 lets the letters decide, and any other gives
  // -1.
  switch (requested) {
    case 1:
    case 2:
    case 3:
    case 6:
    case 7:
    case 8:
      return requested;
    case 0:
      break;
    default:
      return -1;
  }
  // parse_string must not be null here.
  const auto has = [parse_string](const char* letters) {
    return strpbrk(parse_string, letters) != nullptr;
  };
  const bool colour = has("RGBH");
  // Letters that only types 6 and up hold: NIR needs 8, colour 7, else 6; "xyztRGB" has none and
  // reaches the time rule, giving 3.
  if (has("olI")) return has("I") ? 8 : (colour ? 7 : 6);
  if (has("t")) return colour ? 3 : 1;
  return colour ? 2 : 0;
}

}  // namespace side_format
