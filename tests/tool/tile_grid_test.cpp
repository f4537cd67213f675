// Square tiles: the tile a point goes to must hold it by the corners the
// file names state, also where the division rounds across an edge.
#include "tool/tile_grid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

TEST(TileGrid, EachPointGoesToTheTileWhoseHalfOpenBoxHoldsIt) {
  const struct {
    F64 size, x, y;
    I64 column, row;
  } cases[] = {
      {100.0, 0.0, 0.0, 0, 0},          // a corner belongs to the tile above and right
      {100.0, 99.999, 100.0, 0, 1},     // the upper edge belongs to the next tile
      {100.0, -0.001, -100.0, -1, -1},  // below zero rounds down, not toward zero
      {100.0, -100.001, 250.0, -2, 2},
      // The double 0.3 lies a hair below 3 tenths, 0.7 and 0.6 below 7 and 6
      // tenths; the next double above 0.3 lies above.
      {0.1, 0.3, 0.7, 2, 6},
      {0.1, 0.30000000000000004, 0.6, 3, 5},
      {12.5, 25.0, 37.4999, 2, 2},
      {1000.0, 500123.25, 4100999.99, 500, 4100},
  };
  for (const auto& c : cases) {
    TileGrid grid(c.size);
    TileIndex t;
    ASSERT_TRUE(grid.tile_of(c.x, c.y, &t));
    EXPECT_EQ(t.column, c.column) << c.size << " " << c.x;
    EXPECT_EQ(t.row, c.row) << c.size << " " << c.y;
    EXPECT_LE(grid.corner(t.column), c.x);
    EXPECT_LT(c.x, grid.corner(t.column + 1));
    EXPECT_LE(grid.corner(t.row), c.y);
    EXPECT_LT(c.y, grid.corner(t.row + 1));
  }
}

TEST(TileGrid, TheBoxHoldsThePointAlsoForSizesWithoutExactBinaryForm) {
  for (const F64 size : {0.1, 0.3, 0.7, 1.1, 33.3, 1.0 / 3.0}) {
    TileGrid grid(size);
    for (int k = -3000; k <= 3000; k++) {
      // Multiples of the size and values a hair beside them.
      for (const F64 x : {F64(k) * size, std::nextafter(F64(k) * size, -1e300),
                          std::nextafter(F64(k) * size, 1e300), F64(k) * 0.01}) {
        TileIndex t;
        ASSERT_TRUE(grid.tile_of(x, x, &t));
        ASSERT_LE(grid.corner(t.column), x) << size << " " << x;
        ASSERT_LT(x, grid.corner(t.column + 1)) << size << " " << x;
      }
    }
  }
}

TEST(TileGrid, CoordinatesBeyondAnIndexAreRefused) {
  TileGrid grid(1e-300);
  TileIndex t;
  EXPECT_FALSE(grid.tile_of(1e10, 0.0, &t));
  EXPECT_FALSE(TileGrid(1.0).tile_of(std::nan(""), 0.0, &t));
}

TEST(TileGrid, CornersAreWholeNumbersWhenWholeElseTheSizesDecimals) {
  const struct {
    F64 size;
    I64 column, row;
    const char* name;
  } cases[] = {
      {1000.0, 500, 4100, "t_500000_4100000.las"},
      {500.0, -1, 0, "t_-500_0.las"},
      {0.5, 5, 4, "t_2.5_2.las"},
      {0.25, -3, 3, "t_-0.75_0.75.las"},
      {0.1, 3, 30, "t_0.3_3.las"},  // 3 * 0.1 and 30 * 0.1 are not exact
      {12.5, 40001, 2, "t_500012.5_25.las"},
      {2.0, 250000, 2000000, "t_500000_4000000.las"},
  };
  for (const auto& c : cases) {
    TileGrid grid(c.size);
    TileIndex t;
    t.column = c.column;
    t.row = c.row;
    EXPECT_EQ(grid.file_name("t", t, "las"), c.name) << c.size;
  }
}

}  // namespace
