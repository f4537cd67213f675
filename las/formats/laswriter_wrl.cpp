/*
 * Writes the points as a VRML Shape holding a PointSet. start prints the opening nodes,
 * write_point prints each coordinate line straight to the file and keeps its colour as three 8-bit
 * values, and close ends the coordinate list, prints the buffered colours as a Color node, which
 * VRML lists after the coordinates, and finishes through the shared output code.
 */
#include "las/formats/laswriter_wrl.hpp"

#include <cerrno>
#include <cstring>

#include "las/core/messages.hpp"
#include "las/formats/scaled_number.hpp"
#include "las/io/file_opening.hpp"

namespace {
U8 to_8bit(U16 v) {
  // Values up to 255 are taken as 8-bit already; larger ones keep their high byte, e.g. 4096 gives
  // 16.
  if (v <= 255) return U8(v);
  if (v < 65280) return U8(v / 256);
  return 255;
}

bool has_rgb_format(U8 f) {
  return f == 2 || f == 3 || f == 5 || f == 7 || f == 8 || f == 10;
}
}  // namespace

bool LASwriterWRL::open(const char* file_name, const LASheader* header, const char* parse_string) {
  if (!argument_given(file_name, "file name")) return false;
  if (!argument_given(header, "LASheader")) return false;
  if (!open_target(file_name, "w", 0)) return false;
  return start(header, parse_string);
}

bool LASwriterWRL::open(FILE* f, const LASheader* header, const char* parse_string) {
  if (!argument_given(header, "LASheader")) return false;
  if (!open_target(f)) return false;
  return start(header, parse_string);
}

bool LASwriterWRL::start(const LASheader* header, const char* parse_string) {
  scales = header;
  const bool rgb_format = has_rgb_format(header->point_data_format);
  const bool asks_rgb = parse_string && strstr(parse_string, "RGB");
  if (asks_rgb && !rgb_format) print_warning("points do not have RGB colors\n");
  // Colours need an RGB point format and a parse string that is absent or names RGB.
  with_colors = rgb_format && (parse_string == nullptr || asks_rgb);
  colors.clear();
  if (with_colors) colors.reserve(3 * 1024);
  fputs("Shape {\n", file);
  // Without colours every point gets one fixed emissive material.
  if (!with_colors) {
    fputs("\tappearance Appearance {\n", file);
    fputs("\t\tmaterial Material {\n", file);
    fputs("\t\t\temissiveColor .5 .2 .7\n", file);
    fputs("\t\t}\n", file);
    fputs("\t}\n", file);
  }
  fputs("\tgeometry PointSet {\n", file);
  fputs("\t\tcoord Coordinate {\n", file);
  fputs("\t\t\tpoint [\n", file);
  if (ferror(file)) {
    print_error("writing the VRML header failed\n");
    // A header that could not be written leaves no named file behind.
    abandon();
    return false;
  }
  point_count = 0;
  points_written = 0;
  return true;
}

bool LASwriterWRL::write_point(const LASpoint* p) {
  if (!is_open()) return false;
  char x[kScaledNumberSize], y[kScaledNumberSize], z[kScaledNumberSize];
  // The texts are NUL terminated.
  if (fprintf(file, "%s %s %s\n", format_scaled(x, p->get_x(), scales->x_scale_factor).data(),
              format_scaled(y, p->get_y(), scales->y_scale_factor).data(),
              format_scaled(z, p->get_z(), scales->z_scale_factor).data()) < 0) {
    // The message is printed once; later failures return false quietly.
    return write_failed(errno);
  }
  if (with_colors) {
    // Doubling keeps the growth amortized; the first room is for 1024 points.
    if (colors.size() + 3 > colors.capacity()) colors.reserve(colors.capacity() * 2);
    colors.push_back(to_8bit(p->rgb[0]));
    colors.push_back(to_8bit(p->rgb[1]));
    colors.push_back(to_8bit(p->rgb[2]));
  }
  points_written++;
  return true;
}

I64 LASwriterWRL::close(bool) {
  if (!is_open()) return 0;
  fputs("\t\t\t]\n", file);
  fputs("\t\t}\n", file);
  if (with_colors) {
    fputs("\t\tcolor Color {\n", file);
    fputs("\t\t\tcolor [\n", file);
    for (size_t k = 0; k + 2 < colors.size(); k += 3) {
      // Each 8-bit value is scaled by about 1/255 into 0 to 1, so 128 prints as 0.50.
      fprintf(file, "%.2f %.2f %.2f\n", double(0.003921569f * colors[k]),
              double(0.003921569f * colors[k + 1]), double(0.003921569f * colors[k + 2]));
    }
    fputs("\t\t\t]\n", file);
    fputs("\t\t}\n", file);
  }
  fputs("\t}\n", file);
  fputs("}\n", file);
  colors.clear();
  colors.shrink_to_fit();
  point_count = points_written;
  points_written = 0;
  // Bytes are counted by ftell in finish, since these lines bypass the byte stream.
  return finish();
}
