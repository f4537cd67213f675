// A picture of the decision grid: one pixel per cell (grids larger than
// kMaxSide pixels on a side are reduced by a whole factor, every pixel then
// showing the north-west cell of its block), rows north up, with a world
// file beside it so that GIS software places it.
//
// Overage: every covered cell in the colour of its best flightline (a fixed
// palette by flightline order), full where one flightline covered it and
// lighter where two or more did. Entire overlap: marked cells in one colour
// over grey. Cells nobody covers are transparent.
#pragma once

#include <string>
#include <vector>

#include "las/core/types.hpp"

class OverlapImage {
 public:
  static constexpr I64 kMaxSide = 4096;
  static constexpr U32 kPaletteSize = 12;
  struct Colour {
    U8 r, g, b, a;
  };

  // The grid's cell bounds (inclusive) and cell size; false when the image
  // would be empty.
  bool begin(I32 min_column, I32 min_row, I32 max_column, I32 max_row, F64 step,
             bool entire_overlap);
  // One covered cell: table index of its best flightline and the number of
  // flightlines that cover it.
  void cell(I32 column, I32 row, U32 best, U32 covering);
  // The PNG at `png_name` and its world file at `world_name`, both atomic;
  // false after one error line.
  bool write(const std::string& png_name, const std::string& world_name) const;

  I64 width() const { return width_; }
  I64 height() const { return height_; }
  I64 factor() const { return factor_; }
  // The colour that the image gives a flightline of this table index.
  static Colour flightline_colour(U32 index, bool shared);
  // Pixel (x, y), x east, y south from the north-west corner.
  Colour pixel(I64 x, I64 y) const;
  // "#rrggbb".
  static std::string hex(Colour colour);

 private:
  // Slots of the colour map: 0 transparent, then the full palette, the
  // light palette, grey and the overlap colour.
  static constexpr U8 kGrey = 1 + 2 * kPaletteSize;
  static constexpr U8 kOverlap = kGrey + 1;
  static Colour slot_colour(U8 slot);

  I32 min_column_ = 0, max_row_ = 0;
  I64 width_ = 0, height_ = 0, factor_ = 1;
  F64 step_ = 1.0;
  bool entire_overlap_ = false;
  std::vector<U8> slots_;
};

// "<output without extension>_overlap.png" and ".pgw".
std::string overlap_image_name(const std::string& output, const char* extension);
