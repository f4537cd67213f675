#include "tool/tile_grid.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Indices stay where a double still tells neighbouring integers apart.
constexpr F64 kIndexLimit = 4503599627370496.0;  // 2^52
constexpr int kMaxDecimals = 12;

}  // namespace

TileGrid::TileGrid(F64 size) : size_(size), decimals_(kMaxDecimals) {
  // The fewest decimals that write every multiple of the size exactly.
  F64 scaled = size;
  for (int d = 0; d <= kMaxDecimals; d++, scaled *= 10.0) {
    if (std::fabs(scaled - std::round(scaled)) <= 1e-9 * std::max(1.0, scaled)) {
      decimals_ = d;
      break;
    }
  }
}

bool TileGrid::index_of(F64 value, I64* index) const {
  const F64 q = std::floor(value / size_);
  if (!(std::fabs(q) < kIndexLimit)) return false;
  I64 k = I64(q);
  // The division may round across a tile edge: the corners decide.
  if (value < corner(k)) {
    k--;
  } else if (value >= corner(k + 1)) {
    k++;
  }
  *index = k;
  return true;
}

bool TileGrid::tile_of(F64 x, F64 y, TileIndex* tile) const {
  return index_of(x, &tile->column) && index_of(y, &tile->row);
}

std::string TileGrid::corner_text(I64 index) const {
  const F64 value = corner(index);
  char text[64];
  snprintf(text, sizeof(text), "%.*f", decimals_, value);
  std::string out = text;
  if (out.find('.') != std::string::npos) {
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
  }
  if (out == "-0") out = "0";
  return out;
}

std::string TileGrid::file_name(const std::string& prefix, const TileIndex& tile,
                                const char* extension) const {
  return prefix + "_" + corner_text(tile.column) + "_" + corner_text(tile.row) + "." + extension;
}
