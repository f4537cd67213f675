// The overlap image against the decision it pictures: decoded from the PNG
// file as a GIS program would read it, pixel by pixel.
#include "tool/overlap_image.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_data.hpp"
#include "tests/tool/png_decode.hpp"
#include "tool/overage_decision.hpp"

namespace {

namespace fs = std::filesystem;

struct Decoded : DecodedPng {
  Decoded(DecodedPng d) : DecodedPng(std::move(d)) {}
  OverlapImage::Colour at(U32 x, U32 y) const {
    const U8* p = &rgba[(size_t(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

std::vector<double> read_world_file(const std::string& path) {
  std::ifstream in(path);
  std::vector<double> values;
  double v;
  while (in >> v) values.push_back(v);
  return values;
}

bool same(OverlapImage::Colour a, OverlapImage::Colour b) {
  // Fully transparent pixels carry no colour worth comparing.
  if (a.a == 0 && b.a == 0) return true;
  return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

std::string text(OverlapImage::Colour c) {
  return OverlapImage::hex(c) + "/" + std::to_string(c.a);
}

// One shot per cell, near its south-west corner, so that the half-cell
// shifts of the first pass keep it in its own cell.
struct Shot {
  I32 column, row;
  U16 id;
  I8 angle;
};

// Three flightlines over a 6 x 3 grid: 7 covers a block, 3 overlaps its
// east part with smaller angles, 9 wins one shared corner cell and covers
// one cell alone. No empty cell has five covered neighbours, so no hole
// gets filled.
const std::vector<Shot> kShots = [] {
  std::vector<Shot> shots;
  for (I32 r = 0; r <= 2; r++) {
    for (I32 c = 0; c <= 3; c++) shots.push_back({c, r, 7, I8(c == 1 && r == 1 ? -9 : 5)});
  }
  for (I32 r = 1; r <= 2; r++) {
    for (I32 c = 2; c <= 5; c++) shots.push_back({c, r, 3, I8(c == 3 ? 5 : 2)});
  }
  shots.push_back({0, 0, 9, 1});
  shots.push_back({5, 0, 9, 0});
  return shots;
}();

TEST(OverlapImage, PixelsShowTheBestFlightlineAndWhereLinesShareACell) {
  for (const bool entire : {false, true}) {
    SCOPED_TRACE(entire ? "entire overlap" : "overage");
    TempDir dir;
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());  // rasters may spill here
    OverageDecision::Settings settings;
    settings.step = 2.0f;
    settings.entire_overlap = entire;
    OverageDecision overage(settings, nullptr);
    LASscaleOffset so;
    so.x_scale_factor = so.y_scale_factor = so.z_scale_factor = 0.25;
    LASpoint point;
    ASSERT_TRUE(point.init_layout(&so, 1, 28, nullptr));
    for (const Shot& s : kShots) {
      ASSERT_TRUE(point.set_x(100.0 + 2.0 * s.column + 0.25));
      ASSERT_TRUE(point.set_y(40.0 + 2.0 * s.row + 0.25));
      point.point_source_ID = s.id;
      point.scan_angle_rank = s.angle;
      overage.add_point(point);
    }
    ASSERT_EQ(overage.fill_holes(), 0u);
    I32 c0, r0, c1, r1;
    ASSERT_TRUE(overage.grid_bounds(&c0, &r0, &c1, &r1));
    OverlapImage image;
    ASSERT_TRUE(image.begin(c0, r0, c1, r1, 2.0, entire));
    overage.decide(
        [&image](I32 c, I32 r, U32 best, U32 covering) { image.cell(c, r, best, covering); });
    const std::string png = dir.file("grid_overlap.png");
    const std::string pgw = dir.file("grid_overlap.pgw");
    ASSERT_TRUE(image.write(png, pgw));
    fs::current_path(previous);

    const Decoded decoded = decode_png(png);
    ASSERT_TRUE(decoded.ok);
    ASSERT_EQ(decoded.width, 6u);
    ASSERT_EQ(decoded.height, 3u);
    const std::vector<U16> order = {7, 3, 9};  // flightlines by first appearance
    std::vector<I64> covered(order.size(), 0), won(order.size(), 0);
    for (I32 r = 0; r <= 2; r++) {
      for (I32 c = 0; c <= 5; c++) {
        // What the shots say: which lines cover the cell and which wins.
        int covering = 0, best = -1, best_angle = 0;
        for (size_t k = 0; k < order.size(); k++) {
          for (const Shot& s : kShots) {
            if (s.column != c || s.row != r || s.id != order[k]) continue;
            covering++;
            if (best < 0 || s.angle < best_angle) {
              best = int(k);
              best_angle = s.angle;
            }
          }
        }
        for (size_t k = 0; k < order.size(); k++) {
          for (const Shot& s : kShots) {
            if (s.column == c && s.row == r && s.id == order[k]) covered[k]++;
          }
        }
        // Under entire overlap a flightline "wins" the cells it covers alone.
        if (best >= 0 && (!entire || covering == 1)) won[size_t(best)]++;
        OverlapImage::Colour want = {0, 0, 0, 0};
        if (covering > 0 && entire) {
          want = covering > 1 ? OverlapImage::Colour{230, 25, 75, 255}
                              : OverlapImage::Colour{160, 160, 160, 255};
        } else if (covering > 0) {
          want = OverlapImage::flightline_colour(U32(best), covering > 1);
          I32 id = -1;
          ASSERT_TRUE(overage.decision_raster()->get_value(c0 + c, r0 + r, &id));
          EXPECT_EQ(id, order[size_t(best)]) << "decision at " << c << "," << r;
        }
        // North up: the top row of the picture is the highest grid row.
        const OverlapImage::Colour got = decoded.at(U32(c), U32(2 - r));
        EXPECT_TRUE(same(got, want))
            << "cell " << c << "," << r << ": " << text(got) << " want " << text(want);
      }
    }
    // The report's per-flightline figures come from the same decision.
    ASSERT_EQ(overage.flightline_count(), order.size());
    for (U32 k = 0; k < order.size(); k++) {
      const OverageDecision::FlightlineStats& line = overage.flightline_stats(k);
      EXPECT_EQ(line.id, order[k]);
      EXPECT_EQ(line.cells_covered, covered[k]) << line.id;
      EXPECT_EQ(line.cells_won, won[k]) << line.id;
      I64 points = 0;
      int low = 1000, high = -1;
      for (const Shot& s : kShots) {
        if (s.id != line.id) continue;
        points++;
        low = std::min(low, std::abs(int(s.angle)));
        high = std::max(high, std::abs(int(s.angle)));
      }
      EXPECT_EQ(line.points, points) << line.id;
      EXPECT_EQ(line.lowest_abs_angle, low) << line.id;
      EXPECT_EQ(line.highest_abs_angle, high) << line.id;
    }
    // Cell 100/2 = 50 is the west column, rows up to 22 end at y = 46.
    const std::vector<double> world = read_world_file(pgw);
    ASSERT_EQ(world.size(), 6u);
    EXPECT_DOUBLE_EQ(world[0], 2.0);
    EXPECT_DOUBLE_EQ(world[1], 0.0);
    EXPECT_DOUBLE_EQ(world[2], 0.0);
    EXPECT_DOUBLE_EQ(world[3], -2.0);
    EXPECT_DOUBLE_EQ(world[4], 101.0);
    EXPECT_DOUBLE_EQ(world[5], 45.0);
  }
}

TEST(OverlapImage, PaletteTellsFlightlinesAndSharedCellsApart) {
  for (U32 a = 0; a < OverlapImage::kPaletteSize; a++) {
    EXPECT_FALSE(
        same(OverlapImage::flightline_colour(a, false), OverlapImage::flightline_colour(a, true)))
        << a;
    for (U32 b = a + 1; b < OverlapImage::kPaletteSize; b++) {
      EXPECT_FALSE(same(OverlapImage::flightline_colour(a, false),
                        OverlapImage::flightline_colour(b, false)))
          << a << " " << b;
    }
  }
}

TEST(OverlapImage, LargeGridsAreReducedByAWholeFactor) {
  TempDir dir;
  OverlapImage image;
  // 10000 columns: factor 3, 3334 pixels; 10 rows: 4 pixels.
  ASSERT_TRUE(image.begin(-5000, 0, 4999, 9, 0.5, false));
  EXPECT_EQ(image.factor(), 3);
  image.cell(-4997, 9, 1, 1);  // north-west cell of pixel (1, 0)
  image.cell(-4996, 9, 2, 1);  // inside that block: not shown
  image.cell(4999, 0, 0, 2);   // last column and row: pixel (3333, 3)
  ASSERT_TRUE(image.write(dir.file("big.png"), dir.file("big.pgw")));
  const Decoded decoded = decode_png(dir.file("big.png"));
  ASSERT_TRUE(decoded.ok);
  EXPECT_EQ(decoded.width, 3334u);
  EXPECT_EQ(decoded.height, 4u);
  EXPECT_TRUE(same(decoded.at(1, 0), OverlapImage::flightline_colour(1, false)));
  EXPECT_TRUE(same(decoded.at(2, 0), {0, 0, 0, 0}));
  EXPECT_TRUE(same(decoded.at(3333, 3), OverlapImage::flightline_colour(0, true)));
  EXPECT_EQ(decoded.at(0, 0).a, 0);
  const std::vector<double> world = read_world_file(dir.file("big.pgw"));
  ASSERT_EQ(world.size(), 6u);
  EXPECT_DOUBLE_EQ(world[0], 1.5);
  EXPECT_DOUBLE_EQ(world[4], -2500.0 + 0.75);
  EXPECT_DOUBLE_EQ(world[5], 5.0 - 0.75);
}

}  // namespace
