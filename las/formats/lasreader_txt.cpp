/*
 * Reads points from lines of text, one point per line, with the columns mapped by a parse string.
 * compile turns that string into columns, and open_common builds the header, runs an optional
 * populate pass for exact counts, bounds and quantization, reads any PTS or PTX layout header and
 * parses the first point. parse_line fills the point's fields and the xyz coordinates, and
 * quantize_point turns xyz into integers. fetch_point delivers the held first point and then
 * parses one line per call. A point that does not fit restarts the file with a populate pass and
 * skips back to its line, and finish_header writes the final bounds, counts and attribute ranges.
 */
#include "las/formats/lasreader_txt.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "las/core/messages.hpp"
#include "las/formats/side_format.hpp"
#include "las/io/file_opening.hpp"

namespace {

// The PTS and PTX records keep the parse string in 16 bytes.
constexpr size_t kMaxStoredParse = 15;

inline bool is_separator(char c) {
  return c == ' ' || c == '\t' || c == ',' || c == ';';
}

// With quotes, double quotes are skipped too, since read_hex allows them around its value.
inline const char* skip_separators(const char* p, bool quotes) {
  while (is_separator(*p) || (quotes && *p == '"')) p++;
  return p;
}

inline const char* to_next_separator(const char* p) {
  while (*p && !is_separator(*p)) p++;
  return p;
}

// Where the number of the column at p starts: past the separators (p moves
// there) and an optional '+'. nullptr at the end of the line.
inline const char* number_start(const char*& p) {
  p = skip_separators(p, false);
  const char* s = p;
  if (*s == '+') s++;
  return *s == '\0' ? nullptr : s;
}

// A decimal at p as the C library reads one (an optional '+' included);
// the cursor moves past the column. Non-finite values do not count.
inline bool read_decimal(const char*& p, F64& value) {
  const char* s = number_start(p);
  if (s == nullptr) return false;
  const char* end = s + strlen(s);
  // from_chars stops at the first character that is not part of the number; for a column such as
  // 12.5m, the rest up to the next separator is skipped, not refused.
  const std::from_chars_result r = std::from_chars(s, end, value);
  if (r.ec != std::errc() || !std::isfinite(value)) return false;
  p = to_next_separator(r.ptr);
  return true;
}

// An integer column; values beyond 32 bits are held at its bounds.
inline bool read_integer(const char*& p, I32& value) {
  const char* s = number_start(p);
  if (s == nullptr) return false;
  I64 v = 0;
  const std::from_chars_result r = std::from_chars(s, s + strlen(s), v);
  // from_chars leaves v unset when the value overflows I64, so the bound is chosen by the sign; a
  // value that fits I64 but not 32 bits, such as 5000000000, is clamped to I32_MAX on the next
  // line.
  if (r.ec == std::errc::result_out_of_range) {
    v = (*s == '-') ? I64(I32_MIN) : I64(I32_MAX);
  } else if (r.ec != std::errc()) {
    return false;
  }
  value = v < I32_MIN ? I32_MIN : (v > I32_MAX ? I32_MAX : I32(v));
  const char* q = r.ptr;
  // Skip digits of an out-of-range value too.
  p = to_next_separator(q);
  return true;
}

inline bool read_hex(const char*& p, U32& value) {
  p = skip_separators(p, true);
  if (*p == '\0') return false;
  U64 v = 0;
  const char* s = p;
  const std::from_chars_result r = std::from_chars(s, s + strlen(s), v, 16);
  // A hex value over 32 bits is refused, not clamped.
  if (r.ec != std::errc() || v > 0xFFFFFFFFull) return false;
  value = U32(v);
  p = r.ptr;
  while (*p == '"') p++;
  p = to_next_separator(p);
  return true;
}

inline bool skip_column(const char*& p) {
  p = skip_separators(p, false);
  if (*p == '\0') return false;
  p = to_next_separator(p);
  return true;
}

// The columns of the first point line of a scanner file (after `skip`
// lines and its header of `header_lines`) as the layout they make: x y z,
// then intensity and colours where they are. "xyz" when no line is there.
// The lines read after the skipped ones are kept in `seen` when given.
std::string scanner_layout(TextLines& probe, U32 skip, U32 header_lines,
                           std::vector<TextLines::Kept>* seen) {
  // A stream is looked into only so far: what is kept must stay small.
  constexpr size_t kMaxKept = 4096;
  char* text = nullptr;
  size_t length = 0;
  auto next = [&]() {
    const TextLines::Line got = probe.next(&text, &length);
    if (seen && got != TextLines::Line::end) {
      seen->push_back({got, got == TextLines::Line::ok ? std::string(text, length) : ""});
    }
    return got;
  };
  // The skipped lines are read without being kept, so they stay skipped when a stream's kept lines
  // are handed back; header lines and later lines go into seen.
  for (U32 k = 0; k < skip; k++) {
    if (probe.next(&text, &length) == TextLines::Line::end) return "xyz";
  }
  for (U32 k = 0; k < header_lines; k++) {
    if (next() == TextLines::Line::end) return "xyz";
  }
  int columns = 0;
  TextLines::Line got;
  while ((got = next()) != TextLines::Line::end) {
    // Stopping here leaves columns at 0, because only a line with columns ends the loop otherwise,
    // so the layout falls back to xyz.
    if (seen && seen->size() > kMaxKept) break;
    if (got != TextLines::Line::ok) continue;
    columns = 0;
    for (const char* p = skip_separators(text, false); *p; p = skip_separators(p, false)) {
      columns++;
      p = to_next_separator(p);
    }
    // A line made only of separators counts 0 columns, and the search goes on.
    if (columns > 0) break;
  }
  switch (columns) {
    case 4:
      return "xyzi";
    case 6:
      return "xyzRGB";
    case 7:
      return "xyziRGB";
    default:
      return "xyz";
  }
}

std::string scanner_layout(const char* file_name, U32 skip, U32 header_lines) {
  TextLines probe;
  if (!probe.open(file_name)) return "xyz";
  return scanner_layout(probe, skip, header_lines, nullptr);
}

// v limited to 0..max, with `warning` (which prints v) when it was outside.
I32 clamped(I32 v, I32 max, const char* warning) {
  if (v >= 0 && v <= max) return v;
  print_warning(warning, v);
  return v < 0 ? 0 : max;
}

// Whether a flag column is set, with `warning` (which prints v) when v is
// more than a bit holds.
bool flag_value(I32 v, const char* warning) {
  // Any non-zero value sets the flag; negative values set it without a warning.
  if (v > 1) print_warning(warning, v);
  return v != 0;
}

// The extended classification flags repeat the legacy ones: sets `bit`
// there as well.
void mirror_flag(LASpoint& point, U8 bit, bool on) {
  point.extended_classification_flags =
      U8((point.extended_classification_flags & ~bit) | (on ? bit : 0));
}

}  // namespace

LASreaderTXT::~LASreaderTXT() {
  close();
}

// Each character becomes one column. A single digit or a bracketed number becomes an attribute
// column '0' with that index, which must be below the count of described attributes.
bool LASreaderTXT::compile(const char* parse_string, std::vector<Column>& out) const {
  out.clear();
  for (const char* p = parse_string; *p; p++) {
    const char c = *p;
    if (c >= '0' && c <= '9') {
      const I32 index = c - '0';
      if (index >= I32(settings.attributes.size())) {
        print_error("extra bytes attribute '%d' was not described.\n", index);
        return false;
      }
      out.push_back({'0', index});
    } else if (c == '(') {
      const char* q = p + 1;
      if (*q < '0' || *q > '9') {
        print_error("parse string opening bracket '(' misses extra bytes index.\n");
        return false;
      }
      I32 index = 0;
      while (*q >= '0' && *q <= '9') {
        // More digits than attributes can exist only name a missing one.
        if (index < 1000000) index = index * 10 + (*q - '0');
        q++;
      }
      if (*q != ')') {
        print_error("extra bytes attribute '%d' misses closing bracket.\n", index);
        return false;
      }
      if (index >= I32(settings.attributes.size())) {
        print_error("extra bytes attribute '%d' was not described.\n", index);
        return false;
      }
      out.push_back({'0', index});
      // p lands on ')' and the loop's increment steps past it.
      p = q;
    } else if (side_format::is_parse_letter(c)) {
      out.push_back({c, -1});
    } else {
      side_format::print_unknown_parse_letter(c);
      return false;
    }
  }
  return true;
}

bool LASreaderTXT::open(const char* file_name, U8 requested_point_type, const char* parse_string,
                        U32 skip_lines, bool populate) {
  close();
  if (!argument_given(file_name, "file name")) return false;
  if (!lines.open(file_name)) return false;
  stream_input = false;
  return open_common(file_name, requested_point_type, parse_string, skip_lines, populate);
}

bool LASreaderTXT::open(FILE* stream, const char* file_name, U8 requested_point_type,
                        const char* parse_string, U32 skip_lines) {
  close();
  if (!lines.open(stream)) return false;
  stream_input = true;
  return open_common(file_name, requested_point_type, parse_string, skip_lines, false);
}

// The parse string and point type are copied first because open_common reassigns the members they
// come from.
bool LASreaderTXT::reopen(const char* file_name) {
  const std::string parse_copy = parse;
  const U8 type = point_type;
  return open(file_name, type, parse_copy.c_str(), skip, populated);
}

bool LASreaderTXT::open_common(const char* file_name, U8 requested_point_type,
                               const char* parse_string, U32 skip_lines, bool populate) {
  file_name_ = file_name ? file_name : "";
  side_format::init_header(header, "LASreaderTXT", file_name);
  // A scanner file says by its columns whether intensity and colours are
  // there; a stream cannot be read twice, so the lines looked at are handed
  // back to be read again (the skipped ones stay skipped).
  const bool scanner = settings.pts || settings.ptx;
  // A PTX file begins with ten header lines (two counts and eight matrix rows, as
  // read_layout_header reads them), a PTS file with one count line.
  const U32 header_lines = settings.ptx ? 10 : 1;
  skipped_ahead = 0;
  if (parse_string) {
    parse = parse_string;
  } else if (scanner && stream_input) {
    std::vector<TextLines::Kept> seen;
    parse = scanner_layout(lines, skip_lines, header_lines, &seen);
    lines.give_back(std::move(seen));
    // scanner_layout has already consumed the skipped lines of the stream, so skip_and_read_layout
    // must not skip them again.
    skipped_ahead = skip_lines;
  } else if (scanner && file_name) {
    parse = scanner_layout(file_name, skip_lines, header_lines);
  } else {
    parse = "xyz";
  }
  skip = skip_lines;
  // Populating needs a second pass over the file, which a stream cannot give.
  populated = populate && !stream_input;
  clear_status();
  point_count = 0;
  points_read = 0;
  have_parsed_point = false;
  count_known = false;
  expected = 0;
  for (I64& n : by_return) n = 0;

  for (size_t k = 0; k < settings.attributes.size(); k++) {
    const Attribute& a = settings.attributes[k];
    if (a.data_type < 1 || a.data_type > 10) {
      print_error("attribute %d has unknown data type %d\n", int(k), a.data_type);
      return false;
    }
    LASextraAttribute attribute(U8(a.data_type), a.name.c_str(), a.description.c_str());
    // An offset needs a scale as well, so the scale is set, even at 1, whenever either one differs
    // from the identity.
    if (a.scale != 1.0 || a.offset != 0.0) attribute.set_scale(a.scale);
    if (a.offset != 0.0) attribute.set_offset(a.offset);
    if (a.no_data != 2e307) {
      attribute.options |= 1;
      if (a.data_type >= 9) {
        // Floating types keep no-data, min and max as doubles, F32 too.
        const F64 v = a.no_data;
        memcpy(attribute.no_data[0], &v, 8);
      } else {
        // Integer types keep the no-data value rounded to a whole number as an I64.
        const I64 v = side_format::round_away(a.no_data);
        memcpy(attribute.no_data[0], &v, 8);
      }
    }
    if (header.add_attribute(attribute) < 0) {
      print_error("initializing attribute %s\n", a.name.c_str());
      return false;
    }
  }
  if (!compile(parse.c_str(), columns)) return false;
  // layout_record copies the parse string into bytes 16 to 31 of the record, so at most 15
  // characters leave room for its terminator.
  if ((settings.pts || settings.ptx) && parse.size() > kMaxStoredParse) {
    print_error("parse string '%s' is longer than the %d characters a %s header can hold\n",
                parse.c_str(), int(kMaxStoredParse), settings.ptx ? "PTX" : "PTS");
    return false;
  }
  const I32 type = side_format::point_type_for_parse_string(parse.c_str(), requested_point_type);
  if (type < 0) {
    print_error("point type %d not supported for text input\n", int(requested_point_type));
    return false;
  }
  point_type = U8(type);
  extended = point_type >= 6;
  // The record length is a 16-bit field, so base size plus attribute bytes must stay at or below
  // 65535.
  const I32 size = side_format::base_record_size(point_type) + header.get_attributes_size();
  if (size > 65535) {
    print_error("extra attributes make a point record of %d bytes\n", int(size));
    return false;
  }
  header.point_data_format = point_type;
  header.point_data_record_length = U16(size);
  targets.clear();
  attribute_min.assign(settings.attributes.size(), 0.0);
  attribute_max.assign(settings.attributes.size(), 0.0);
  attribute_seen.assign(settings.attributes.size(), 0);
  for (size_t k = 0; k < settings.attributes.size(); k++) {
    const Attribute& a = settings.attributes[k];
    // One target per attribute, giving its type index, its byte start in extra_bytes and its
    // scaling, so that parse_line can store values without looking them up in the header.
    targets.push_back({a.data_type - 1, header.attribute_starts[k], a.scale, a.offset, a.pre_scale,
                       a.pre_offset, header.attributes[k].has_scale(),
                       header.attributes[k].has_offset()});
  }
  if (!point.init_layout(&header, point_type, U16(size), &header)) {
    print_error("cannot set up points of type %d with %d bytes\n", int(point_type), int(size));
    return false;
  }

  // The populate pass has read the whole file, so the file is opened again to deliver points from
  // its start.
  if (populated) {
    if (!populate_pass()) return false;
    lines.close();
    if (!lines.open(file_name)) {
      print_error("could not open '%s' for second pass\n", file_name);
      return false;
    }
  }
  side_format::set_version_for_point_type(header, point_type);
  // In populated mode, the layout header only adds its record here, because expect ignores the
  // stated count in favour of the counted one.
  if (!skip_and_read_layout(false)) return false;
  if (header.number_attributes > 0 && !header.update_attributes_vlr()) {
    print_error("cannot store the extra attributes record\n");
    return false;
  }
  if (populated) {
    // The counts decide the version after all.
    const bool legacy = point_type < 6 && expected <= I64(U32_MAX) && by_return[6] == 0 &&
                        by_return[7] == 0 && [this] {
                          for (int r = 6; r < 16; r++) {
                            if (by_return[r]) return false;
                          }
                          return true;
                        }();
    if (!legacy) {
      const I64 records = I64(header.offset_to_point_data) - header.header_size;
      header.version_minor = 4;
      header.header_size = 375;
      header.offset_to_point_data = U32(375 + records);
    }
    finish_header();
  }
  return parse_first_point();
}

bool LASreaderTXT::skip_and_read_layout(bool report_only) {
  char* text = nullptr;
  size_t length = 0;
  // Starts at skipped_ahead because scanner_layout may have consumed those lines already; input
  // that ends early just ends the skipping.
  for (U32 k = skipped_ahead; k < skip; k++) {
    if (lines.next(&text, &length) == TextLines::Line::end) break;
  }
  if (!settings.pts && !settings.ptx) return true;
  return read_layout_header(report_only);
}

bool LASreaderTXT::read_layout_header(bool report_only) {
  char* text = nullptr;
  size_t length = 0;
  auto next = [&]() { return lines.next(&text, &length) == TextLines::Line::ok; };
  if (settings.ptx) {
    // A count on a line of its own.
    auto count_line = [&](const char* what, I32& value) {
      if (!next()) {
        print_error("reading line with number of %s\n", what);
        return false;
      }
      const char* p = text;
      if (!read_integer(p, value) || value < 0) {
        print_error("parsing number of %s\n", what);
        return false;
      }
      return true;
    };
    I32 cols = 0, rows = 0;
    if (!count_line("cols", cols) || !count_line("rows", rows)) return false;
    // 28 values: 3 for translation, 3 rows of 3 for rotation and 4 rows of 4 for transformation,
    // read row by row into one array.
    F64 values[28];
    const char* const reading[8] = {
        "reading line with translation\n",          "reading line with rotation row 0\n",
        "reading line with rotation row 1\n",       "reading line with rotation row 2\n",
        "reading line with transformation row 0\n", "reading line with transformation row 1\n",
        "reading line with transformation row 2\n", "reading line with transformation row 3\n"};
    const char* const parsing[8] = {
        "parsing translation\n",          "parsing rotation row 0\n",
        "parsing rotation row 1\n",       "parsing rotation row 2\n",
        "parsing transformation row 0\n", "parsing transformation row 1\n",
        "parsing transformation row 2\n", "parsing transformation row 3\n"};
    int at = 0;
    for (int row = 0; row < 8; row++) {
      if (!next()) {
        print_error("%s", reading[row]);
        return false;
      }
      const char* p = text;
      const int n = row < 4 ? 3 : 4;
      for (int k = 0; k < n; k++) {
        if (!read_decimal(p, values[at++])) {
          print_error("%s", parsing[row]);
          return false;
        }
      }
    }
    // The product is taken in I64, so a large grid such as 100000 by 100000 does not overflow.
    const I64 count = I64(cols) * I64(rows);
    // The populate pass reads the layout header only to get past it, and reports the stated size
    // without using it.
    if (report_only) {
      print_message("PTX header states %d cols by %d rows aka %lld points. ignoring ...\n", cols,
                    rows, static_cast<long long>(count));
      return true;
    }
    // Bytes 32 and 40 hold cols and rows as I64, and the 28 values fill bytes 48 up to 48 + 28 * 8
    // = 272.
    std::vector<U8> data = layout_record(272);
    const I64 c64 = cols, r64 = rows;
    memcpy(data.data() + 32, &c64, 8);
    memcpy(data.data() + 40, &r64, 8);
    memcpy(data.data() + 48, values, 28 * 8);
    header.add_vlr("Quintrel", 2001, std::move(data));
    expect(count);
    return true;
  }
  if (!next()) {
    print_error("reading PTS header for '-itps'\n");
    return false;
  }
  const char* p = text;
  p = skip_separators(p, false);
  I64 count = 0;
  // The PTS count is the first number on its line; a negative or unreadable count fails the open.
  const std::from_chars_result r = std::from_chars(p, p + strlen(p), count);
  if (r.ec != std::errc() || count < 0) {
    print_error("parsing number of points for '-itps'\n");
    return false;
  }
  if (report_only) {
    print_message("PTS header states %lld points. ignoring ...\n", static_cast<long long>(count));
    return true;
  }
  header.add_vlr("Quintrel", 2000, layout_record(32));
  expect(count);
  return true;
}

std::vector<U8> LASreaderTXT::layout_record(size_t size) const {
  std::vector<U8> data(size, 0);
  // Bytes 0 to 3 and 4 to 7 take 4 bytes each of the intensity translate and scale; bytes 8 to 15
  // stay 0.
  memcpy(data.data(), &settings.intensity.translate, 4);
  memcpy(data.data() + 4, &settings.intensity.scale, 4);
  memcpy(data.data() + 16, parse.c_str(), parse.size());
  return data;
}

void LASreaderTXT::expect(I64 count) {
  // A populate pass has already counted the real points, which outrank the count a header states.
  if (populated) return;
  expected = count;
  count_known = true;
}

bool LASreaderTXT::populate_pass() {
  // Only what the header needs: coordinates, returns and attribute 0.
  std::vector<Column> reduced_columns;
  for (const Column& c : columns) {
    const bool keep = c.letter == 'x' || c.letter == 'y' || c.letter == 'z' || c.letter == 'r' ||
                      (c.letter == '0' && c.attribute == 0);
    // Dropped columns become skips so later kept columns still find their place; skips at the end
    // are removed because no later column needs them.
    reduced_columns.push_back(keep ? c : Column{'s', -1});
  }
  while (!reduced_columns.empty() && reduced_columns.back().letter == 's') {
    reduced_columns.pop_back();
  }
  if (!skip_and_read_layout(true)) return false;
  I64 count = 0;
  char* text = nullptr;
  size_t length = 0;
  for (;;) {
    const TextLines::Line got = lines.next(&text, &length);
    if (got == TextLines::Line::end) break;
    // Lines that are too long or cannot be parsed are passed over silently here; fetch_point warns
    // about them when it reads them.
    if (got == TextLines::Line::too_long) continue;
    if (!parse_line(reduced_columns, text)) continue;
    // The first parsed point starts the box, so the minima and maxima never rely on a preset
    // value.
    if (count == 0) {
      for (int k = 0; k < 3; k++) bb_min[k] = bb_max[k] = xyz[k];
    }
    grow_box_and_returns();
    count++;
  }
  print_message("counted %lld points in populate pass.\n", static_cast<long long>(count));
  expected = count;
  count_known = true;
  // The quantization is chosen from the box of every point, so every point of the file fits.
  side_format::choose_quantization(header, requested.scale_or_null(), requested.offset_or_null(),
                                   bb_min, bb_max);
  return true;
}

bool LASreaderTXT::parse_first_point() {
  char* text = nullptr;
  size_t length = 0;
  // Lines are read until one parses; the open fails only when no line of the input parses.
  for (;;) {
    const TextLines::Line got = lines.next(&text, &length);
    if (got == TextLines::Line::end) {
      print_error("could not parse any lines with '%s'\n", parse.c_str());
      return false;
    }
    if (got == TextLines::Line::too_long) {
      print_warning("line %lld is longer than %d characters. skipping ...\n",
                    static_cast<long long>(lines.line_number()), int(TextLines::kMaxLine));
      continue;
    }
    if (parse_line(columns, text)) break;
    print_warning("cannot parse '%s' with '%s'. skipping ...\n",
                  TextLines::excerpt(text, length).c_str(), parse.c_str());
  }
  // Without a populate pass, the quantization and the bounds come from this first point alone, and
  // later points widen the box as they are delivered.
  if (!populated) {
    for (int k = 0; k < 3; k++) bb_min[k] = bb_max[k] = xyz[k];
    side_format::choose_quantization(header, requested.scale_or_null(), requested.offset_or_null(),
                                     bb_min, bb_max);
    side_format::set_bounds(header, xyz, xyz);
  }
  have_parsed_point = true;
  if (count_known) {
    point_count = expected;
    if (!populated) {
      // Counts over 32 bits, or point types of 6 and up, go into the extended count, and the
      // legacy count is set only where it can hold them.
      if (expected > I64(U32_MAX) || point_type >= 6) {
        header.extended_number_of_point_records = U64(expected);
        if (expected <= I64(U32_MAX) && point_type < 6) {
          header.number_of_point_records = U32(expected);
        }
      } else {
        header.number_of_point_records = U32(expected);
      }
    }
  }
  return true;
}

void LASreaderTXT::note_range(I32 index, F64 value) {
  const size_t k = size_t(index);
  // The first value sets both the minimum and the maximum; after that, a value can move only one
  // of them.
  if (!attribute_seen[k]) {
    attribute_seen[k] = 1;
    attribute_min[k] = attribute_max[k] = value;
  } else if (value < attribute_min[k]) {
    attribute_min[k] = value;
  } else if (value > attribute_max[k]) {
    attribute_max[k] = value;
  }
}

bool LASreaderTXT::store_attribute(const Target& t, I32 index, F64 value) {
  F64 stored;
  // side_format::store_attribute converts the value into the attribute's bytes; the range records
  // the stored value, not the one read.
  if (!side_format::store_attribute(t, index, value, point.extra_bytes.data() + t.start, &stored)) {
    return false;
  }
  note_range(index, stored);
  return true;
}

// Range checks and stores the value of an integer column; false for a
// letter that is none.
bool LASreaderTXT::store_integer(char letter, I32 v) {
  switch (letter) {
    case 'n':
      if (extended) {
        if (v > 15)
          print_warning("number of returns of given pulse %d is out of range of four bits\n", v);
        // v & 15 keeps the low four bits and the legacy field stops at 7; for example, 9 gives an
        // extended count of 9 and a legacy count of 7.
        point.extended_number_of_returns = U8(v & 15);
        point.number_of_returns =
            point.extended_number_of_returns > 7 ? 7 : point.extended_number_of_returns;
      } else {
        if (v > 7)
          print_warning("number of returns of given pulse %d is out of range of three bits\n", v);
        point.number_of_returns = U8(v & 7);
      }
      return true;
    case 'r':
      if (extended) {
        if (v > 15) print_warning("return number %d is out of range of four bits\n", v);
        point.extended_return_number = U8(v & 15);
        point.return_number = point.extended_return_number > 7 ? 7 : point.extended_return_number;
      } else {
        if (v > 7) print_warning("return number %d is out of range of three bits\n", v);
        point.return_number = U8(v & 7);
      }
      return true;
    case 'h':
      point.set_withheld_flag(flag_value(v, "withheld flag %d is out of range of single bit\n"));
      return true;
    case 'k':
      point.keypoint_flag = flag_value(v, "keypoint flag %d is out of range of single bit\n");
      mirror_flag(point, 2, point.keypoint_flag);
      return true;
    case 'g':
      point.synthetic_flag = flag_value(v, "synthetic flag %d is out of range of single bit\n");
      mirror_flag(point, 1, point.synthetic_flag);
      return true;
    case 'o':
      point.set_overlap_flag(flag_value(v, "overlap flag %d is out of range of single bit\n"));
      return true;
    case 'l':
      // v & 3 keeps the low two bits; for example, 5 gives channel 1 after the warning.
      if (v >= 4 || v < 0) print_warning("scanner channel %d is out of range of two bits\n", v);
      point.extended_scanner_channel = U8(v & 3);
      return true;
    case 'E': {
      if (v < 0 || v > 3) {
        print_warning("echo encoding %d is out of range of 0 to 3\n", v);
        v = 2;
      }
      // Indexed by v: 0 gives return 1 of 1, 1 gives 1 of 2, 2 gives 2 of 3 and 3 gives 2 of 2; an
      // out-of-range v is treated as 2.
      static const U8 ret[4] = {1, 1, 2, 2};
      static const U8 num[4] = {1, 2, 3, 2};
      point.return_number = ret[v];
      point.number_of_returns = num[v];
      point.extended_return_number = ret[v];
      point.extended_number_of_returns = num[v];
      return true;
    }
    case 'c':
      if (v < 0) {
        print_warning("classification %d is negative. zeroing ...\n", v);
        point.classification = 0;
        point.extended_classification = 0;
      } else if (extended) {
        if (v > 255) {
          print_warning("extended classification %d is larger than 255. clamping ...\n", v);
          v = 255;
        }
        point.extended_classification = U8(v);
        point.classification = v < 32 ? U8(v) : 0;
      } else {
        if (v > 31) {
          print_warning("classification %d is larger than 31. clamping ...\n", v);
          v = 31;
        }
        point.classification = U8(v);
        point.extended_classification = U8(v);
      }
      return true;
    case 'u':
      point.user_data = U8(clamped(v, 255, "user data %d is out of range of unsigned char\n"));
      return true;
    case 'p':
      point.point_source_ID =
          U16(clamped(v, 65535, "point source ID %d is out of range of unsigned short\n"));
      return true;
    case 'e':
      point.edge_of_flight_line =
          flag_value(v, "edge of flight line flag %d is out of range of boolean flag\n");
      return true;
    case 'd':
      point.scan_direction_flag =
          flag_value(v, "direction of scan flag %d is out of range of boolean flag\n");
      return true;
    default:
      return false;
  }
}

// Columns are read in parse order from one cursor, and any missing or unreadable column fails the
// whole line. Fields of the columns before it have already been written into the point.
bool LASreaderTXT::parse_line(const std::vector<Column>& cols, char* line) {
  const char* p = line;
  F64 d = 0.0;
  I32 v = 0;
  U32 h = 0;
  for (const Column& column : cols) {
    switch (column.letter) {
      case 'x':
      case 'y':
      case 'z':
        if (!read_decimal(p, d)) return false;
        xyz[column.letter - 'x'] = d;
        break;
      case 't':
        if (!read_decimal(p, d)) return false;
        point.gps_time = d;
        break;
      case 'R':
      case 'G':
      case 'B':
      case 'I': {
        if (!read_integer(p, v)) return false;
        // 'I' fills the fourth channel of rgb, after R, G and B.
        const int slot = column.letter == 'R'   ? 0
                         : column.letter == 'G' ? 1
                         : column.letter == 'B' ? 2
                                                : 3;
        point.rgb[slot] = U16(clamped(v, 65535, "color %d is out of range of unsigned short\n"));
        break;
      }
      case 's':
        if (!skip_column(p)) return false;
        break;
      case 'i':
        if (!read_decimal(p, d)) return false;
        if (settings.ptx) {
          // Scanner intensities are first moved into the LAS range by the format's fixed factor or
          // offset, then by the user's translate and scale.
          d *= side_format::kPtxIntensityScale;
        } else if (settings.pts) {
          d += side_format::kPtsIntensityOffset;
        }
        point.intensity = side_format::intensity(settings.intensity.apply(d));
        break;
      case 'a':
        if (!read_decimal(p, d)) return false;
        d = settings.scan_angle.apply(d);
        if (d < -128.0 || d > 127.0) print_warning("scan angle %g is out of range of char\n", d);
        point.set_scan_angle(F32(d));
        break;
      case 'H':
        // Six hex digits give 8 bits per channel; for example, FF8000 gives 255, 128 and 0.
        if (!read_hex(p, h) || h > 0xFFFFFF) return false;
        point.rgb[0] = U16((h >> 16) & 255);
        point.rgb[1] = U16((h >> 8) & 255);
        point.rgb[2] = U16(h & 255);
        break;
      case 'J': {
        if (!read_hex(p, h)) return false;
        // A 24-bit value scaled to 0 to 255; for example, 800000 gives 8388608 / 16777215 * 255,
        // about 127.5, which is cut to 127.
        const F64 value = F64(h) / 16777215.0 * 255.0;
        point.intensity = U16(value > 255.0 ? 255 : I32(value));
        break;
      }
      case '0':
        if (!read_decimal(p, d)) return false;
        // An attribute column whose target is missing fails the line rather than writing out of
        // range.
        if (column.attribute >= I32(targets.size())) return false;
        if (!store_attribute(targets[column.attribute], column.attribute, d)) return false;
        break;
      default:
        // The letters of integer fields.
        if (!read_integer(p, v) || !store_integer(column.letter, v)) return false;
    }
  }
  return true;
}

bool LASreaderTXT::quantize_point() {
  const I64 X = header.get_X(xyz[0]);
  const I64 Y = header.get_Y(xyz[1]);
  const I64 Z = header.get_Z(xyz[2]);
  // A coordinate whose integer falls outside 32 bits does not fit the quantization, and the point
  // is left unchanged.
  if (X < I32_MIN || X > I32_MAX || Y < I32_MIN || Y > I32_MAX || Z < I32_MIN || Z > I32_MAX) {
    return false;
  }
  point.X = I32(X);
  point.Y = I32(Y);
  point.Z = I32(Z);
  return true;
}

void LASreaderTXT::account_point() {
  // In populated mode, the box and return counts came from the counting pass and must not be
  // counted twice.
  if (!populated) grow_box_and_returns();
}

void LASreaderTXT::grow_box_and_returns() {
  for (int k = 0; k < 3; k++) {
    if (xyz[k] < bb_min[k]) bb_min[k] = xyz[k];
    if (xyz[k] > bb_max[k]) bb_max[k] = xyz[k];
  }
  // Return numbers index by_return directly, from 0 to 15 for extended points and from 0 to 7
  // otherwise.
  by_return[extended ? point.extended_return_number : point.return_number]++;
}

void LASreaderTXT::finish_header() {
  side_format::set_bounds(header, bb_min, bb_max);
  for (size_t k = 0; k < attribute_seen.size() && k < header.attributes.size(); k++) {
    if (!attribute_seen[k]) continue;
    LASextraAttribute& a = header.attributes[k];
    if (a.data_type >= 9) {
      memcpy(a.min[0], &attribute_min[k], 8);
      memcpy(a.max[0], &attribute_max[k], 8);
    } else {
      // Integer attributes keep their range as I64 values cut toward zero.
      const I64 lo = I64(attribute_min[k]), hi = I64(attribute_max[k]);
      memcpy(a.min[0], &lo, 8);
      memcpy(a.max[0], &hi, 8);
    }
    a.options |= 2 | 4;  // min and max valid
  }
  if (!attribute_seen.empty()) header.update_attributes_vlr();
  // A populate pass counted every point in advance, while a single pass knows only the points it
  // has delivered.
  const I64 n = populated ? expected : points_read;
  const bool v14 = header.version_minor >= 4;
  for (int r = 0; r < 15; r++) header.extended_number_of_points_by_return[r] = 0;
  for (int r = 0; r < 5; r++) header.number_of_points_by_return[r] = 0;
  if (v14) {
    header.extended_number_of_point_records = U64(n);
    for (int r = 1; r <= 15; r++)
      header.extended_number_of_points_by_return[r - 1] = U64(by_return[r]);
    // The legacy counts are filled only where a point type below 6 and the 32-bit field allow it,
    // and stay 0 otherwise.
    const bool fits = point_type < 6 && n <= I64(U32_MAX);
    header.number_of_point_records = fits ? U32(n) : 0;
    for (int r = 1; r <= 5; r++) {
      header.number_of_points_by_return[r - 1] =
          (fits && by_return[r] <= I64(U32_MAX)) ? U32(by_return[r]) : 0;
    }
  } else {
    // Before 1.4, the counts are written as 32-bit values without a range check.
    header.number_of_point_records = U32(n);
    for (int r = 1; r <= 5; r++) header.number_of_points_by_return[r - 1] = U32(by_return[r]);
  }
}

bool LASreaderTXT::requantize_from_all_points() {
  // Once chosen from all points, or from the values asked for, nothing
  // better is left; a stream cannot be read again.
  const bool chosen = populated || (requested.scale_or_null() && requested.offset_or_null());
  if (stream_input || chosen) {
    print_error(
        "point at %g %g %g does not fit the quantization %s. give one that fits with "
        "'-rescale' and '-reoffset'\n",
        xyz[0], xyz[1], xyz[2], chosen ? "of the points" : "chosen from the first point");
    set_failed();
    lines.close();
    return false;
  }
  print_warning(
      "point at %g %g %g does not fit the quantization chosen from the first point. choosing it "
      "from all points ...\n",
      xyz[0], xyz[1], xyz[2]);
  // The points delivered so far stay delivered: reading goes on at this
  // line, the same points with a quantization from a counting pass.
  const I64 delivered = points_read;
  const I64 resume = lines.line_number();
  const std::string name = file_name_, parse_copy = parse;
  // Reopening with populate set counts every point and chooses a quantization that all of them
  // fit.
  if (!open(name.c_str(), point_type, parse_copy.c_str(), skip, true)) {
    set_failed();
    return false;
  }
  // The reopen parsed its first point again; clearing the flag keeps that point, which was
  // delivered already, from being delivered twice.
  have_parsed_point = false;
  char* text = nullptr;
  size_t length = 0;
  // line_number counts the lines read, so stopping one line short makes the next fetch read the
  // line that did not fit again.
  while (lines.line_number() < resume - 1) {
    if (lines.next(&text, &length) == TextLines::Line::end) {
      print_error("'%s' changed while it was read\n", name.c_str());
      set_failed();
      lines.close();
      return false;
    }
  }
  // points_read continues from where it stood, so the reader's index of the next point stays the
  // same.
  points_read = delivered;
  set_requantized();
  return true;
}

bool LASreaderTXT::fetch_point() {
  if (!lines.is_open()) return false;
  // The first point was parsed during the open and is held until the first call.
  if (have_parsed_point) {
    have_parsed_point = false;
    if (quantize_point()) {
      account_point();
      points_read++;
      return true;
    }
    // The first point always fits the quantization chosen from it.
    print_error(
        "point at %g %g %g does not fit the quantization. give one that fits with "
        "'-rescale' and '-reoffset'\n",
        xyz[0], xyz[1], xyz[2]);
    set_failed();
    lines.close();
    return false;
  }
  char* text = nullptr;
  size_t length = 0;
  for (;;) {
    const TextLines::Line got = lines.next(&text, &length);
    if (got == TextLines::Line::end) break;
    if (got == TextLines::Line::too_long) {
      print_warning("line %lld is longer than %d characters. skipping ...\n",
                    static_cast<long long>(lines.line_number()), int(TextLines::kMaxLine));
      continue;
    }
    if (!parse_line(columns, text)) {
      print_warning("cannot parse '%s' with '%s'. skipping ...\n",
                    TextLines::excerpt(text, length).c_str(), parse.c_str());
      continue;
    }
    // After a reopen, the same line is read again under the new quantization.
    if (!quantize_point()) {
      // Never dropped: read again with a quantization that fits.
      if (!requantize_from_all_points()) return false;
      continue;
    }
    account_point();
    points_read++;
    return true;
  }
  if (count_known && points_read != expected) {
    print_warning("end-of-file after %lld of %lld points\n", static_cast<long long>(points_read),
                  static_cast<long long>(expected));
    // Only a shortfall marks the data as truncated; more points than stated just warn.
    if (points_read < expected) set_truncated(points_read, expected);
  }
  // Lines lost with a decompressor that failed: no count tells how many.
  if (lines.source_failed() && !truncated()) set_truncated(points_read, -1);
  // Without a populate pass, the count and the bounds are known only now.
  if (!populated) {
    point_count = points_read;
    finish_header();
  }
  lines.close();
  return false;
}

bool LASreaderTXT::seek(I64 index) {
  if (index < 0) return false;
  // A backward seek starts again from the file's first point, which needs a named file.
  if (index < points_read) {
    if (stream_input) {
      print_error("cannot seek backwards in text read from a stream\n");
      return false;
    }
    if (!reopen(file_name_.c_str())) return false;
  }
  // The reader moves forward by delivering points until it reaches index; input that ends early
  // makes the seek fail.
  while (points_read < index) {
    if (!fetch_point()) return false;
  }
  return true;
}

void LASreaderTXT::close(bool) {
  lines.close();
}
