// Square tiles of one size over the plane: which tile holds a point, and
// how a tile's corner is written in its file name.
#pragma once

#include <string>

#include "las/core/types.hpp"

struct TileIndex {
  I64 column = 0;
  I64 row = 0;
  bool operator==(const TileIndex& o) const { return column == o.column && row == o.row; }
  bool operator!=(const TileIndex& o) const { return !(*this == o); }
  bool operator<(const TileIndex& o) const {
    return column != o.column ? column < o.column : row < o.row;
  }
};

class TileGrid {
 public:
  // `size` > 0.
  explicit TileGrid(F64 size);

  F64 size() const { return size_; }
  // The lower-left corner coordinate of tile column or row `index`.
  F64 corner(I64 index) const { return F64(index) * size_; }
  // The tile whose [corner, corner + size) in x and in y holds (x, y);
  // false when x / size or y / size is beyond what an index can hold.
  bool tile_of(F64 x, F64 y, TileIndex* tile) const;
  // The corner as an integer when whole, else with the decimals the size
  // needs (trailing zeros dropped).
  std::string corner_text(I64 index) const;
  // "PREFIX_LLX_LLY.extension"
  std::string file_name(const std::string& prefix, const TileIndex& tile,
                        const char* extension) const;

 private:
  bool index_of(F64 value, I64* index) const;

  F64 size_;
  int decimals_;
};
