/*
 * Reads the vertex element of a PLY file as points. read_header turns the header into a list of
 * typed properties, each bound to a coordinate, intensity, a colour channel or a new extra
 * attribute. read_values pulls one vertex's values in that order, from an ASCII line or from
 * binary bytes, and apply_values copies them into the point. open makes a first pass for the
 * bounding box and the real vertex count. It then seeks back to the start and reads the header
 * again, so the file stands at the first vertex for fetch_point.
 */
#include "las/formats/lasreader_ply.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "las/core/lasattribute.hpp"
#include "las/core/messages.hpp"

namespace {

// A value of type T from its bytes in host order.
template <class T>
F64 stored_value(const U8* bytes) {
  T value;
  memcpy(&value, bytes, sizeof(T));
  return F64(value);
}

const size_t kHeaderLine = 512;
const size_t kVertexLine = 65536;

// One line with its end; false at the end of the file with nothing read.
bool read_line(FILE* f, std::string& line, size_t limit) {
  // Characters past `limit` are dropped but still consumed up to the newline, so an overlong line
  // cannot spill into the next one; the kept text includes its '\n'.
  line.clear();
  int c;
  while ((c = getc(f)) != EOF) {
    if (line.size() < limit) line.push_back(char(c));
    if (c == '\n') break;
  }
  return !line.empty();
}

bool starts(const std::string& line, const char* word) {
  return line.compare(0, strlen(word), word) == 0;
}

// A colour as text input reads it: the integer part, held within 16 bits.
U16 colour(F64 v) {
  // The negated test sends NaN and negatives to 0; values are truncated, so 200.7 gives 200 and
  // 70000 gives 65535.
  if (!(v >= 0.0)) return 0;
  return v >= 65535.0 ? 65535 : U16(v);
}

}  // namespace

bool LASreaderPLY::read_header(bool echo) {
  FILE* f = file.get();
  if (!read_line(f, line, kHeaderLine) || !starts(line, "ply")) {
    print_error("file '%s' does not start with 'ply'\n", name.c_str());
    return false;
  }
  // Clearing first lets the second header read in open rebuild the properties and attributes in
  // the same order instead of adding them twice.
  properties.clear();
  parse.clear();
  header.clear_attributes();
  announced = 0;
  bool in_vertex = false, skipping = false, have_format = false;
  for (;;) {
    if (!read_line(f, line, kHeaderLine)) {
      print_error("header of '%s' ends before 'end_header'\n", name.c_str());
      return false;
    }
    if (starts(line, "end_header")) break;
    // After an element other than vertex, every line up to end_header is ignored, including that
    // element's properties.
    if (skipping || starts(line, "comment")) continue;
    char a[64] = {}, b[64] = {};
    if (starts(line, "format")) {
      // A failed sscanf leaves `a` empty, which falls through to the unknown-format error.
      if (sscanf(line.c_str(), "format %63s", a) == 1 && strcmp(a, "ascii") == 0) {
        ascii = true;
      } else if (strcmp(a, "binary_little_endian") == 0) {
        ascii = false, big_endian = false;
      } else if (strcmp(a, "binary_big_endian") == 0) {
        ascii = false, big_endian = true;
      } else {
        print_error("unknown PLY format '%s'\n", a);
        return false;
      }
      have_format = true;
    } else if (starts(line, "element")) {
      long long count = 0;
      if (sscanf(line.c_str(), "element %63s", a) == 1 && strcmp(a, "vertex") == 0) {
        // Negative counts are refused, so announced is never below zero.
        if (sscanf(line.c_str(), "element vertex %lld", &count) != 1 || count < 0) {
          print_error("cannot read the vertex count of '%s'\n", line.c_str());
          return false;
        }
        announced = count;
        in_vertex = true;
      } else {
        if (echo) print_message("not supported: %sskipping remaining header ...\n", line.c_str());
        skipping = true;
        continue;
      }
    } else if (starts(line, "property") && in_vertex) {
      if (sscanf(line.c_str(), "property %63s %63s", a, b) != 2) {
        print_error("cannot read the property '%s'\n", line.c_str());
        return false;
      }
      const std::string type = a, prop = b;
      Property p;
      const bool floating = type == "float" || type == "float32";
      const bool wide = type == "double" || type == "float64";
      if (floating || wide) {
        p.type = floating ? Type::f32 : Type::f64;
        if (prop == "x" || prop == "y" || prop == "z") {
          p.letter = prop[0];
        } else if (floating && prop == "intensity") {
          p.letter = 'i';
        } else if (prop == "nx" || prop == "ny" || prop == "nz") {
          const std::string description = std::string("normal ") + prop[1] + " coordinate";
          LASextraAttribute attribute(4, prop.c_str(), description.c_str());
          attribute.set_scale(0.00005);
          p.letter = 'a';
          p.attribute = header.add_attribute(attribute);
        } else {
          p.letter = 'a';
          p.attribute = header.add_attribute(LASextraAttribute(9, prop.c_str(), prop.c_str()));
        }
      } else if (type == "uchar") {
        p.type = Type::uchar;
        if (prop == "red" || prop == "green" || prop == "blue") {
          p.letter = prop == "red" ? 'R' : (prop == "green" ? 'G' : 'B');
        } else if (prop == "gray") {
          p.letter = 'i';
        } else {
          p.letter = 'a';
          p.attribute = header.add_attribute(LASextraAttribute(1, prop.c_str(), prop.c_str()));
        }
      } else if (type == "int") {
        p.type = Type::i32;
        p.letter = 'a';
        p.attribute = header.add_attribute(LASextraAttribute(6, prop.c_str(), prop.c_str()));
      } else {
        print_error("property type '%s' not supported\n", a);
        return false;
      }
      if (p.letter == 'a' && p.attribute < 0) {
        print_error("initializing attribute %s\n", b);
        return false;
      }
      // Attributes are named by index, in parentheses from 10 upward: x, y, z, red and attribute
      // 12 give "xyzR(12)".
      if (p.letter == 'a') {
        parse += p.attribute < 10 ? std::to_string(p.attribute)
                                  : "(" + std::to_string(p.attribute) + ")";
      } else {
        parse += p.letter;
      }
      properties.push_back(p);
    } else {
      if (echo) print_message("skipping header line: %s", line.c_str());
      continue;
    }
    if (echo) print_message("parsed: %s", line.c_str());
  }
  // A header without a format line is read as ASCII.
  if (!have_format) ascii = true;
  values.assign(properties.size(), 0.0);
  // Attribute values are stored as text columns store them.
  for (Property& p : properties) {
    if (p.attribute < 0) continue;
    const LASextraAttribute& a = header.attributes[size_t(p.attribute)];
    p.target = {I32(a.data_type) - 1,
                header.attribute_starts[size_t(p.attribute)],
                a.scale[0],
                a.offset[0],
                1.0,
                0.0,
                a.has_scale(),
                a.has_offset()};
  }
  return true;
}

bool LASreaderPLY::read_values() {
  FILE* f = file.get();
  if (ascii) {
    for (;;) {
      // A line with fewer numbers than properties is skipped with a warning and the next line is
      // tried; only the end of the file returns false.
      if (!read_line(f, line, kVertexLine)) return false;
      const char* at = line.c_str();
      size_t k = 0;
      for (; k < properties.size(); k++) {
        char* end;
        values[k] = strtod(at, &end);
        if (end == at) break;
        at = end;
      }
      if (k == properties.size()) return true;
      std::string shown = line;
      while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
      print_warning("cannot parse '%s' with '%s'. skipping ...\n", shown.c_str(), parse.c_str());
    }
  }
  for (size_t k = 0; k < properties.size(); k++) {
    const Type t = properties[k].type;
    // Widths per type: uchar 1 byte, f64 8 bytes, f32 and i32 4 bytes.
    const size_t n = t == Type::uchar ? 1 : (t == Type::f64 ? 8 : 4);
    U8 b[8];
    if (fread(b, 1, n, f) != n) return false;
    if (big_endian) {
      // Reverses the value's bytes; for uchar n / 2 is 0, so nothing moves.
      for (size_t i = 0; i < n / 2; i++) std::swap(b[i], b[n - 1 - i]);
    }
    switch (t) {
      case Type::uchar:
        values[k] = b[0];
        break;
      case Type::f32:
        values[k] = stored_value<F32>(b);
        break;
      case Type::f64:
        values[k] = stored_value<F64>(b);
        break;
      case Type::i32:
        values[k] = stored_value<I32>(b);
        break;
    }
  }
  return true;
}

void LASreaderPLY::apply_values(bool quantize) {
  for (size_t k = 0; k < properties.size(); k++) {
    const Property& p = properties[k];
    const F64 v = values[k];
    // The first pass wants the box only, and no warning twice.
    if (!quantize && p.letter != 'x' && p.letter != 'y' && p.letter != 'z') continue;
    switch (p.letter) {
      case 'x':
        xyz[0] = v;
        break;
      case 'y':
        xyz[1] = v;
        break;
      case 'z':
        xyz[2] = v;
        break;
      case 'i':
        // Both 'i' sources, float intensity and uchar gray, go through the same correction.
        point.intensity = side_format::intensity(intensity_correction.apply(v));
        break;
      case 'R':
        point.rgb[0] = colour(v);
        break;
      case 'G':
        point.rgb[1] = colour(v);
        break;
      case 'B':
        point.rgb[2] = colour(v);
        break;
      default: {
        F64 stored;
        U8* at = point.extra_bytes.data() + p.target.start;
        // A value that cannot be stored leaves no bytes of the vertex before.
        if (!side_format::store_attribute(p.target, p.attribute, v, at, &stored)) {
          memset(at, 0, size_t(header.attributes[size_t(p.attribute)].get_size()));
        }
      }
    }
  }
  if (quantize) quantizer.store(point, xyz[0], xyz[1], xyz[2]);
}

bool LASreaderPLY::open(const char* file_name) {
  close(true);
  clear_status();
  header.reset();
  if (!open_file(file_name, 262144)) return false;
  if (!read_header(true)) {
    close(true);
    return false;
  }
  bool rgb = false;
  // Any colour property switches to point format 2, whose record is 26 bytes plus attributes
  // instead of 20.
  for (const Property& p : properties)
    rgb = rgb || p.letter == 'R' || p.letter == 'G' || p.letter == 'B';
  fill_header_texts("LASreaderPLY", file_name);
  header.point_data_format = rgb ? 2 : 0;
  header.point_data_record_length = U16((rgb ? 26 : 20) + header.get_attributes_size());
  if (header.number_attributes && !header.update_attributes_vlr()) {
    print_error("initializing attribute %s\n", header.attributes[0].get_name().c_str());
    close(true);
    return false;
  }
  if (!init_point_layout()) return false;
  // The first pass gives the box and the number of vertices really there.
  I64 count = 0;
  // Stops at the announced count even when more vertices follow, and earlier at the end of the
  // data.
  while (count < announced && read_values()) {
    apply_values(false);
    // The first vertex sets the box instead of growing it.
    grow_box(xyz[0], xyz[1], xyz[2], count == 0);
    count++;
  }
  if (count < announced) {
    print_warning("end-of-file after %lld of %lld points\n", (long long)count,
                  (long long)announced);
    set_truncated(count, announced);
  }
  set_point_counts(count);
  choose_side_quantization(header);
  snap_side_bounding_box(header);
  point_count = count;
  // Second pass: from the start again, past the header.
  if (fseek(file.get(), 0, SEEK_SET) != 0 || !read_header(false)) {
    print_error("could not open '%s' for second pass\n", file_name);
    close(true);
    return false;
  }
  point.return_number = 1;
  point.number_of_returns = 1;
  delivered = 0;
  start_reading();
  return true;
}

bool LASreaderPLY::fetch_point() {
  // point_count is the first pass's count, so this pass reads no more vertices than that pass
  // found.
  if (!file || delivered >= point_count) return false;
  if (!read_values()) {
    set_truncated(delivered, point_count);
    return false;
  }
  apply_values(true);
  requantize();
  delivered++;
  points_read++;
  return true;
}
