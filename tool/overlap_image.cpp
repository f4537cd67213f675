/*
 * Turns the decision grid into a colour-mapped PNG plus a world file. begin sizes the image and
 * clears one slot byte per pixel, each cell call stores a colour-map slot for one grid cell, and
 * write expands the slots through a map built by slot_colour. cell does nothing until begin has
 * succeeded. pixel, flightline_colour and hex expose the same colours, so other output can name
 * the colour a flightline gets in the image.
 */
#include "tool/overlap_image.hpp"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "las/core/messages.hpp"
#include "las/core/platform.hpp"
#include "tool/output_plan.hpp"

namespace {

// Well apart in hue and lightness, so neighbouring flightlines never look alike.
constexpr OverlapImage::Colour kPalette[OverlapImage::kPaletteSize] = {
    {230, 25, 75, 255},  {60, 180, 75, 255},  {0, 130, 200, 255},  {245, 130, 48, 255},
    {145, 30, 180, 255}, {70, 200, 200, 255}, {240, 50, 230, 255}, {128, 128, 0, 255},
    {0, 0, 128, 255},    {170, 110, 40, 255}, {128, 0, 0, 255},    {0, 128, 128, 255},
};
// Under entire-overlap marking a cell covered once is grey and a cell covered more than once gets
// kOverlapColour.
constexpr OverlapImage::Colour kGreyColour = {160, 160, 160, 255};
constexpr OverlapImage::Colour kOverlapColour = {230, 25, 75, 255};

// Moves a channel halfway toward 255, for example 230 becomes (230 + 255) / 2 = 242, giving the
// lighter shade used for shared cells.
U8 lighter(U8 v) {
  return U8((int(v) + 255 * 1) / 2);
}

}  // namespace

OverlapImage::Colour OverlapImage::flightline_colour(U32 index, bool shared) {
  Colour c = kPalette[index % kPaletteSize];
  if (shared) c = {lighter(c.r), lighter(c.g), lighter(c.b), 255};
  return c;
}

// Slots 1 to 12 are palette entries at full strength and 13 to 24 the same entries lightened: slot
// 14 gives k = 13, entry 13 % 12 = 1, lightened because 13 >= 12.
OverlapImage::Colour OverlapImage::slot_colour(U8 slot) {
  if (slot == 0) return {0, 0, 0, 0};
  if (slot == kGrey) return kGreyColour;
  if (slot == kOverlap) return kOverlapColour;
  const U32 k = U32(slot - 1);
  return flightline_colour(k % kPaletteSize, k >= kPaletteSize);
}

std::string OverlapImage::hex(Colour c) {
  char text[8];
  snprintf(text, sizeof(text), "#%02x%02x%02x", c.r, c.g, c.b);
  return text;
}

bool OverlapImage::begin(I32 min_column, I32 min_row, I32 max_column, I32 max_row, F64 step,
                         bool entire_overlap) {
  slots_.clear();
  width_ = height_ = 0;
  if (max_column < min_column || max_row < min_row || !(step > 0.0)) return false;
  const I64 columns = I64(max_column) - I64(min_column) + 1;
  const I64 rows = I64(max_row) - I64(min_row) + 1;
  const I64 side = columns > rows ? columns : rows;
  // Smallest whole factor bringing the longer side within kMaxSide: 10000 columns by 3000 rows
  // give (10000 + 4095) / 4096 = 3, width 3334 and height 1000.
  factor_ = (side + kMaxSide - 1) / kMaxSide;
  width_ = (columns + factor_ - 1) / factor_;
  height_ = (rows + factor_ - 1) / factor_;
  min_column_ = min_column;
  max_row_ = max_row;
  step_ = step;
  entire_overlap_ = entire_overlap;
  slots_.assign(size_t(width_ * height_), 0);
  return true;
}

void OverlapImage::cell(I32 column, I32 row, U32 best, U32 covering) {
  if (slots_.empty() || covering == 0) return;
  const I64 dx = I64(column) - I64(min_column_);
  // Rows count down from max_row so y grows southwards, with north at the top.
  const I64 dy = I64(max_row_) - I64(row);
  // A reduced pixel shows the north-west cell of its block.
  if (dx < 0 || dy < 0 || dx % factor_ != 0 || dy % factor_ != 0) return;
  const I64 x = dx / factor_, y = dy / factor_;
  if (x >= width_ || y >= height_) return;
  U8 slot;
  if (entire_overlap_) {
    slot = covering > 1 ? kOverlap : kGrey;
  } else {
    // Best flightline 13 covered by two flightlines gives 1 + 13 % 12 + 12 = 14, the light shade
    // of entry 1.
    slot = U8(1 + best % kPaletteSize + (covering > 1 ? kPaletteSize : 0));
  }
  slots_[size_t(y * width_ + x)] = slot;
}

OverlapImage::Colour OverlapImage::pixel(I64 x, I64 y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return {0, 0, 0, 0};
  return slot_colour(slots_[size_t(y * width_ + x)]);
}

bool OverlapImage::write(const std::string& png_name, const std::string& world_name) const {
  if (slots_.empty()) return false;
  // One RGBA entry per slot from 0 to kOverlap, so every value cell can store has a colour.
  U8 colormap[4 * (kOverlap + 1)];
  for (U8 s = 0; s <= kOverlap; s++) {
    const Colour c = slot_colour(s);
    colormap[4 * s + 0] = c.r;
    colormap[4 * s + 1] = c.g;
    colormap[4 * s + 2] = c.b;
    colormap[4 * s + 3] = c.a;
  }
  png_image image;
  memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(width_);
  image.height = png_uint_32(height_);
  image.format = PNG_FORMAT_RGBA_COLORMAP;
  image.colormap_entries = kOverlap + 1;

  platform::OutputFile png;
  FILE* file = png.create(png_name, "wb");
  if (!file) {
    print_error("cannot create overlap image '%s': %s\n", png_name.c_str(),
                platform::error_text(errno));
    return false;
  }
  if (!png_image_write_to_stdio(&image, file, 0, slots_.data(), png_int_32(width_), colormap)) {
    print_error("cannot write overlap image '%s': %s\n", png_name.c_str(), image.message);
    png_image_free(&image);
    return false;
  }
  // The PNG is committed before the world file is started, so it remains if the world file fails.
  if (!png.commit()) return false;

  platform::OutputFile world;
  file = world.create(world_name, "w");
  if (!file) {
    print_error("cannot create world file '%s': %s\n", world_name.c_str(),
                platform::error_text(errno));
    return false;
  }
  // Pixel size, rotations, and the centre of the north-west pixel.
  const F64 size = step_ * F64(factor_);
  const F64 west = F64(min_column_) * step_;
  const F64 north = (F64(max_row_) + 1.0) * step_;
  fprintf(file, "%.10g\n0\n0\n%.10g\n%.10f\n%.10f\n", size, -size, west + size / 2.0,
          north - size / 2.0);
  return world.commit();
}

std::string overlap_image_name(const std::string& output, const char* extension) {
  return output_stem(output) + "_overlap." + extension;
}
