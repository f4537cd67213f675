/*
 * Turns each point into one line of text whose columns follow a parse string, one letter per
 * column. open creates the target and calls start, which copies the header's scale and offset,
 * checks the separator and letters, writes any PTS or PTX header lines and precomputes the integer
 * column readers. write_point appends to a string buffer that fwrite empties once it passes 64
 * KiB, and close flushes the rest and, for a named file, commits it under its name or discards it.
 */
#include "las/formats/laswriter_txt.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "las/core/messages.hpp"
#include "las/formats/scaled_number.hpp"
#include "las/formats/side_format.hpp"
#include "las/io/file_opening.hpp"

namespace {

// Flush threshold of 65536 bytes; lines are appended whole, so the buffer can run a little past
// it.
constexpr size_t kFlushSize = size_t(1) << 16;

// Symbols a text line can hold, in the order the help lists them.
const char* const kSymbolHelp[] = {
    "'x' : the x coordinate\n",
    "'y' : the y coordinate\n",
    "'z' : the z coordinate\n",
    "'t' : the gps time\n",
    "'R' : the red channel of the RGB field\n",
    "'G' : the green channel of the RGB field\n",
    "'B' : the blue channel of the RGB field\n",
    "'s' : skip a string or a number that we don't care about\n",
    "'i' : the intensity\n",
    "'a' : the scan angle\n",
    "'n' : the number of returns of that given pulse\n",
    "'r' : the number of the return\n",
    "'c' : the classification\n",
    "'u' : the user data\n",
    "'p' : the point source ID\n",
    "'e' : the edge of flight line flag\n",
    "'d' : the direction of scan flag\n",
    "'h' : the withheld flag\n",
    "'k' : the keypoint flag\n",
    "'g' : the synthetic flag\n",
    "'o' : the overlap flag of LAS 1.4 point types 6, 7, 8\n",
    "'l' : the scanner channel of LAS 1.4 point types 6, 7, 8\n",
    "'M' : the index of the point\n",
    "'w' : the wavepacket index\n",
    "'W' : all wavepacket attributes\n",
    "'X' : the unscaled and unoffset integer x coordinate\n",
    "'Y' : the unscaled and unoffset integer y coordinate\n",
    "'Z' : the unscaled and unoffset integer z coordinate\n",
};

bool is_symbol(char c) {
  // '\0' is excluded because strchr would match the terminator; digits are not here, start checks
  // them against the header's attributes.
  return c != '\0' && strchr("xyzXYZtiarncupedhkgolRGBMmwWs", c);
}

bool separator_of(const char* name, char* c) {
  static const struct {
    const char* name;
    char c;
  } names[] = {{"space", ' '}, {"tab", '\t'},   {"comma", ','},  {"colon", ':'}, {"semicolon", ';'},
               {"dot", '.'},   {"period", '.'}, {"hyphen", '-'}, {"minus", '-'}};
  for (const auto& n : names) {
    if (strcmp(name, n.name) == 0) {
      *c = n.c;
      return true;
    }
  }
  return false;
}

// Formats not listed, including 0 and 6 to 10, fall back to "xyz".
const char* default_parse(U8 format) {
  switch (format) {
    case 1:
    case 4:
      return "xyzt";
    case 2:
      return "xyzRGB";
    case 3:
    case 5:
      return "xyztRGB";
    default:
      return "xyz";
  }
}

bool is_scanner_layout(const std::string& parse) {
  return parse == "xyz" || parse == "xyzi" || parse == "xyziRGB" || parse == "xyzRGB";
}

// Scanner files hold no time: intensity always, colours where the points
// have them.
const char* default_scanner_parse(U8 format) {
  // Only the low six bits name the point format, so 131 gives 3 and "xyziRGB".
  const U8 base = format & 63;
  const bool rgb = base == 2 || base == 3 || base == 5 || base == 7 || base == 8 || base == 10;
  return rgb ? "xyziRGB" : "xyzi";
}

// The columns that are one integer field of the point, one row per letter;
// the extended fields where the layout has them.
struct IntegerColumn {
  char letter;
  LASwriterTXT::IntegerField get;
};
const IntegerColumn kIntegerColumns[] = {
    {'X', [](const LASpoint& p) -> I64 { return p.X; }},
    {'Y', [](const LASpoint& p) -> I64 { return p.Y; }},
    {'Z', [](const LASpoint& p) -> I64 { return p.Z; }},
    {'a', [](const LASpoint& p) -> I64 { return p.scan_angle_rank; }},
    {'r',
     [](const LASpoint& p) -> I64 {
       return p.extended_layout ? p.extended_return_number : p.return_number;
     }},
    {'n',
     [](const LASpoint& p) -> I64 {
       return p.extended_layout ? p.extended_number_of_returns : p.number_of_returns;
     }},
    // Classes above 31 live only in the extended field.
    {'c',
     [](const LASpoint& p) -> I64 {
       return p.extended_layout ? p.extended_classification : p.classification;
     }},
    {'u', [](const LASpoint& p) -> I64 { return p.user_data; }},
    {'p', [](const LASpoint& p) -> I64 { return p.point_source_ID; }},
    {'e', [](const LASpoint& p) -> I64 { return p.edge_of_flight_line; }},
    {'d', [](const LASpoint& p) -> I64 { return p.scan_direction_flag; }},
    {'h', [](const LASpoint& p) -> I64 { return p.withheld_flag; }},
    {'k', [](const LASpoint& p) -> I64 { return p.keypoint_flag; }},
    {'g', [](const LASpoint& p) -> I64 { return p.synthetic_flag; }},
    {'o', [](const LASpoint& p) -> I64 { return p.get_overlap_flag() ? 1 : 0; }},
    {'l', [](const LASpoint& p) -> I64 { return p.extended_scanner_channel; }},
    {'w', [](const LASpoint& p) -> I64 { return p.wave_packet[0]; }},
};

// Returns nullptr for letters that write_point handles in its switch, such as x, t or R.
LASwriterTXT::IntegerField integer_field(char c) {
  for (const IntegerColumn& column : kIntegerColumns) {
    if (column.letter == c) return column.get;
  }
  return nullptr;
}

}  // namespace

LASwriterTXT::~LASwriterTXT() {
  // A writer still open at destruction is closed, which commits a named file.
  if (file) close();
}

bool LASwriterTXT::open(const char* file_name, const LASheader* h, const char* parse_string,
                        const char* separator_name_) {
  if (!argument_given(file_name, "file name")) return false;
  if (!argument_given(h, "LASheader")) return false;
  auto target = std::make_unique<platform::OutputFile>();
  FILE* f = create_output(*target, file_name, "w");
  if (f == nullptr) return false;
  // file is set before start because start may write PTS or PTX header lines through flush.
  file = f;
  output = std::move(target);
  if (!start(h, parse_string, separator_name_)) {
    // A failed start leaves nothing behind under the target name.
    output->discard();
    output.reset();
    file = nullptr;
    return false;
  }
  return true;
}

bool LASwriterTXT::open(FILE* f, const LASheader* h, const char* parse_string,
                        const char* separator_name_) {
  if (!argument_given(f, "file")) return false;
  if (!argument_given(h, "LASheader")) return false;
  file = f;
  if (!start(h, parse_string, separator_name_)) {
    // The caller's stream is not closed on failure, only forgotten.
    file = nullptr;
    return false;
  }
  return true;
}

bool LASwriterTXT::start(const LASheader* h, const char* parse_string, const char* sep) {
  header = h;
  // Copies just the scale and offset part of the header into this writer; 'x', 'y' and 'z' take
  // their decimals from these scale factors.
  static_cast<LASscaleOffset&>(*this) = static_cast<const LASscaleOffset&>(*h);
  points_written = 0;
  bytes_written = 0;
  failed = false;
  warned_attribute = false;
  buffer.clear();
  // Extra room beyond the flush size so the line that crosses it rarely reallocates.
  buffer.reserve(kFlushSize + 4096);
  separator = ' ';
  separator_name = sep ? sep : "space";
  if (sep && !separator_of(sep, &separator)) {
    print_error("unknown seperator '%s'\n", sep);
    return false;
  }
  parse = parse_string ? parse_string : "";
  // given tells whether the caller chose the columns; an empty string or "original" asks for the
  // defaults.
  const bool given = !parse.empty() && parse != "original";
  if (pts || ptx) {
    // Runs before the defaults are applied, so an unset parse string can be taken from the scanner
    // record in the header.
    if (!write_layout_header()) return false;
    // Only a layout the scanner formats know, unless the user asked for
    // another: a file its own reader could not take back is no PTS file.
    if (!given && !is_scanner_layout(parse)) parse = default_scanner_parse(h->point_data_format);
  }
  // Reached with an unset string only outside PTS and PTX; e.g. point format 3 becomes "xyztRGB".
  if (parse.empty() || parse == "original") parse = default_parse(h->point_data_format);
  for (char c : parse) {
    if (c >= '0' && c <= '9') {
      // Digits name extra-byte attributes 0 to 9; with two attributes, "xyz2" is refused.
      if (c - '0' >= h->number_attributes) {
        print_error("extra bytes attribute '%d' does not exist.\n", c - '0');
        return false;
      }
    } else if (!is_symbol(c)) {
      print_error("unknown symbol '%c' in parse string. valid are\n", c);
      for (const char* line : kSymbolHelp) print_message("       %s", line);
      return false;
    }
  }
  integer_columns.clear();
  // One entry per letter, so write_point indexes integer_columns and parse with the same k.
  for (char c : parse) integer_columns.push_back(integer_field(c));
  if (pts || ptx) {
    const char* kind = ptx ? "PTX" : "PTS";
    // A layout given by the caller is kept even when the scanner formats do not know it, with only
    // a warning.
    if (!is_scanner_layout(parse)) {
      print_warning("the parse string for %s should be 'xyz', 'xyzi', 'xyziRGB', or 'xyzRGB'\n",
                    kind);
    }
    if (separator != ' ') {
      print_warning("the separator for %s should be 'space' not '%s'\n", kind,
                    separator_name.c_str());
    }
  }
  // Writes any header lines now, so an output that cannot be written fails at open.
  return flush();
}

bool LASwriterTXT::write_layout_header() {
  // The parse string the reader stored, unless one was given.
  const bool take_parse = parse.empty() || parse == "original";
  // take copies the 16 bytes at offset 16 of a scanner record, up to the first NUL, as the parse
  // string; a record under 32 bytes is only warned about.
  auto take = [&](const LASvlrRecord& record, const char* kind) {
    if (!take_parse) return;
    if (record.data.size() >= 32) {
      const char* stored = reinterpret_cast<const char*>(record.data.data() + 16);
      parse.assign(stored, strnlen(stored, 16));
    } else {
      print_warning("found VLR for %s with wrong payload size of %d.\n", kind,
                    int(record.data.size()));
    }
  };
  char line[256];
  // A negative snprintf result appends nothing.
  auto put = [&](int n) { buffer.append(line, size_t(n < 0 ? 0 : n)); };
  if (ptx) {
    const I32 at = header->find_vlr("Quintrel", 2001);
    // Only a 272-byte record is read: column and row counts at offsets 32 and 40, then 28 doubles
    // from 48 to its end.
    if (at >= 0 && header->vlrs[size_t(at)].data.size() == 272) {
      const LASvlrRecord& record = header->vlrs[size_t(at)];
      take(record, "PTX");
      const U8* d = record.data.data();
      U32 cols, rows;
      memcpy(&cols, d + 32, 4);
      memcpy(&rows, d + 40, 4);
      F64 v[28];
      memcpy(v, d + 48, sizeof(v));
      // PTX header: columns, rows, then four lines of three values and four lines of four from the
      // 28 doubles, with no point count line.
      put(snprintf(line, sizeof(line), "%u     \n", cols));
      put(snprintf(line, sizeof(line), "%u     \n", rows));
      for (int r = 0; r < 4; r++) {
        put(snprintf(line, sizeof(line), "%g %g %g\n", v[3 * r], v[3 * r + 1], v[3 * r + 2]));
      }
      for (int r = 0; r < 4; r++) {
        const F64* t = v + 12 + 4 * r;
        put(snprintf(line, sizeof(line), "%g %g %g %g\n", t[0], t[1], t[2], t[3]));
      }
      return true;
    }
    if (at >= 0) {
      print_warning("found VLR for PTX with wrong payload size of %d.\n",
                    int(header->vlrs[size_t(at)].data.size()));
    } else {
      print_warning("found no VLR with PTX info.\n");
    }
    print_message("         outputting PTS instead ...\n");
    // Without a usable PTX record the writer falls back to PTS for the rest of the file, which
    // also changes how write_point writes intensity.
    ptx = false;
    pts = true;
    const I32 pts_at = header->find_vlr("Quintrel", 2000);
    if (pts_at >= 0) take(header->vlrs[size_t(pts_at)], "PTS");
  } else {
    // PTS prefers its own record and takes a PTX record's parse string when only that exists.
    I32 at = header->find_vlr("Quintrel", 2000);
    const char* kind = "PTS";
    if (at < 0) {
      at = header->find_vlr("Quintrel", 2001);
      kind = "PTX";
    }
    if (at < 0) {
      print_warning("found no VLR with PTS or PTX info.\n");
    } else {
      take(header->vlrs[size_t(at)], kind);
    }
  }
  // Headers before 1.4 use the 32-bit legacy count; later ones the 64-bit count.
  if (header->version_major == 1 && header->version_minor < 4) {
    put(snprintf(line, sizeof(line), "%u       \n", header->number_of_point_records));
  } else {
    put(snprintf(line, sizeof(line), "%llu       \n",
                 static_cast<unsigned long long>(header->extended_number_of_point_records)));
  }
  return true;
}

bool LASwriterTXT::flush() {
  if (buffer.empty()) return !failed;
  // After the first failure nothing more is written and the error is reported only once; the
  // buffered text is still dropped.
  if (!failed && fwrite(buffer.data(), 1, buffer.size(), file) != buffer.size()) {
    print_error("writing '%s' failed: %s\n", output ? output->name().c_str() : "standard output",
                platform::error_text(errno));
    failed = true;
  }
  bytes_written += I64(buffer.size());
  buffer.clear();
  return !failed;
}

void LASwriterTXT::append_int(I64 value) {
  char text[24];
  // 24 characters hold any I64, 20 digits and a sign; to_chars writes no terminator, so the length
  // comes from r.ptr.
  const std::to_chars_result r = std::to_chars(text, text + sizeof(text), value);
  buffer.append(text, size_t(r.ptr - text));
}

void LASwriterTXT::append_fixed(F64 value, int precision, bool trim) {
  char text[kScaledNumberSize];
  // format_fixed may return text that starts anywhere in `text`, so the view, not the array, is
  // appended.
  buffer.append(format_fixed(text, value, precision, trim));
}

void LASwriterTXT::append_general(F64 value, int precision) {
  char text[64];
  const std::to_chars_result r =
      std::to_chars(text, text + sizeof(text), value, std::chars_format::general, precision);
  buffer.append(text, size_t(r.ptr - text));
}

void LASwriterTXT::append_coordinate(F64 value, F64 scale) {
  char text[kScaledNumberSize];
  buffer.append(format_scaled(text, value, scale));
}

bool LASwriterTXT::write_point(const LASpoint* point) {
  // A closed writer or one whose output already failed takes no more points.
  if (file == nullptr || failed) return false;
  for (size_t k = 0; k < parse.size(); k++) {
    if (k) buffer.push_back(separator);
    // Precomputed integer columns are handled first; only the letters without one reach the
    // switch.
    if (integer_columns[k] != nullptr) {
      append_int(integer_columns[k](*point));
      continue;
    }
    const char c = parse[k];
    switch (c) {
      case 'x':
        append_coordinate(point->get_x(), x_scale_factor);
        break;
      case 'y':
        append_coordinate(point->get_y(), y_scale_factor);
        break;
      case 'z':
        append_coordinate(point->get_z(), z_scale_factor);
        break;
      case 't':
        append_fixed(point->gps_time, 6, false);
        break;
      case 'i':
        if (pts) {
          // PTS intensity is shifted down by the format's offset, so it may be negative.
          append_int(I64(point->intensity) - side_format::kPtsIntensityOffset);
        } else if (ptx) {
          // PTX intensity is scaled to a fraction with three decimals, trailing zeros trimmed.
          append_fixed(F32(point->intensity * 0.00024420026f), 3, true);
        } else {
          append_int(point->intensity);
        }
        break;
      case 'R':
      case 'G':
      case 'B': {
        const U16 v = point->rgb[c == 'R' ? 0 : (c == 'G' ? 1 : 2)];
        // A scale other than 1 writes colours as reals with two decimals; e.g. 0.5 turns 510 into
        // 255.00.
        if (scale_rgb != 1.0f) {
          append_fixed(F32(v * scale_rgb), 2, false);
        } else {
          append_int(v);
        }
        break;
      }
      case 'M':
        // points_written still counts only the points before this one, so 'M' is one-based and 'm'
        // zero-based.
        append_int(points_written + 1);
        break;
      case 'm':
        append_int(points_written);
        break;
      case 'W':
        append_wave_packet(point->wave_packet);
        break;
      case 's':
        // 's' writes an empty column; the separators around it stay.
        break;
      default:
        // The parse string was checked: the rest are attribute digits.
        append_attribute(c - '0', *point);
    }
  }
  buffer.push_back('\n');
  points_written++;
  // Each flush except the last therefore writes at least 65536 bytes.
  if (buffer.size() >= kFlushSize) return flush();
  return true;
}

void LASwriterTXT::append_wave_packet(const U8* w) {
  U64 offset;
  U32 size;
  F32 location, dx, dy, dz;
  // Wave packet layout: descriptor index at 0, 8-byte offset at 1, 4-byte size at 9 and four
  // floats at 13, 17, 21 and 25; memcpy reads them unaligned.
  memcpy(&offset, w + 1, 8);
  memcpy(&size, w + 9, 4);
  memcpy(&location, w + 13, 4);
  memcpy(&dx, w + 17, 4);
  memcpy(&dy, w + 21, 4);
  memcpy(&dz, w + 25, 4);
  append_int(w[0]);
  buffer.push_back(separator);
  append_int(U32(offset));
  buffer.push_back(separator);
  append_int(size);
  buffer.push_back(separator);
  append_general(location, 6);
  buffer.push_back(separator);
  append_general(dx, 15);
  buffer.push_back(separator);
  append_general(dy, 15);
  buffer.push_back(separator);
  append_general(dz, 15);
}

void LASwriterTXT::append_attribute(I32 index, const LASpoint& point) {
  const LASextraAttribute& a = header->attributes[size_t(index)];
  const I32 start = header->attribute_starts[size_t(index)];
  const I32 size = header->attribute_sizes[size_t(index)];
  // An attribute that reaches past the point's extra bytes writes nothing, while its separator was
  // already written.
  if (start < 0 || start + size > I32(point.extra_bytes.size())) return;
  const U8* bytes = point.extra_bytes.data() + start;
  // data_type 1 to 10 maps to kinds 0 to 9; kinds 6 and 7 are the 64-bit integers, which are not
  // written.
  const I32 kind = a.data_type >= 1 && a.data_type <= 10 ? a.data_type - 1 : -1;
  if (kind < 0 || kind == 6 || kind == 7) {
    // Warned once per open, since start clears warned_attribute.
    if (!warned_attribute) print_warning("attribute %d not (yet) implemented.\n", index);
    warned_attribute = true;
    return;
  }
  // Whole numbers print as integers unless a scale or offset makes them real.
  if (a.has_scale() || a.has_offset() || kind >= 8) {
    // E.g. a float attribute, kind 8, prints with six significant digits.
    append_general(a.get_value(bytes), 6);
  } else {
    append_int(I64(a.get_value(bytes)));
  }
}

I64 LASwriterTXT::close(bool) {
  if (file == nullptr) return 0;
  // A named file is committed only when every buffer reached it; otherwise it is discarded.
  bool ok = flush();
  if (output) {
    if (ok && !output->commit()) ok = false;
    if (!ok) output->discard();
    output.reset();
  } else if (fflush(file) != 0) {
    print_error("writing standard output failed: %s\n", platform::error_text(errno));
    ok = false;
  }
  file = nullptr;
  point_count = points_written;
  // The count of text bytes handed to the output, or -1 after any failure.
  return ok ? bytes_written : -1;
}

void LASwriterTXT::discard() {
  if (file == nullptr) return;
  if (output) {
    output->discard();
    output.reset();
  }
  // Unflushed text is dropped; a caller's stream keeps what was already written.
  buffer.clear();
  file = nullptr;
}
