#include "tool/overage_decision.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "las/core/option_text.hpp"
#include "tests/support/test_data.hpp"

namespace {

namespace fs = std::filesystem;

// Rasters may spill into the current directory: run inside a fresh one.
class InTempDir {
 public:
  InTempDir() : previous_(fs::current_path()) { fs::current_path(dir_.path()); }
  ~InTempDir() { fs::current_path(previous_); }
  bool empty() const { return fs::is_empty(dir_.path()); }

 private:
  TempDir dir_;
  fs::path previous_;
};

// Points with coordinates in quarter units, so that every test coordinate is exact.
struct Points {
  LASscaleOffset so;
  LASpoint p;
  explicit Points(U8 point_type = 1) {
    so.x_scale_factor = so.y_scale_factor = so.z_scale_factor = 0.25;
    EXPECT_TRUE(p.init_layout(&so, point_type, point_type >= 6 ? 30 : 28, nullptr));
  }
  LASpoint& at(F64 x, F64 y, U16 id, I8 angle) {
    EXPECT_TRUE(p.set_x(x));
    EXPECT_TRUE(p.set_y(y));
    p.point_source_ID = id;
    p.scan_angle_rank = angle;
    return p;
  }
};

OverageDecision::Settings settings(F32 step = 1.0f, bool entire = false,
                                   OverageDecision::Marking marking = OverageDecision::CLASSIFY,
                                   I32 classification = 12) {
  OverageDecision::Settings s;
  s.step = step;
  s.entire_overlap = entire;
  s.marking = marking;
  s.classification = classification;
  return s;
}

struct Shot {
  F64 x, y;
  U16 id;
  I8 angle;
};

void first_pass(OverageDecision& o, const std::vector<Shot>& shots) {
  Points pts;
  for (const Shot& s : shots) o.add_point(pts.at(s.x, s.y, s.id, s.angle));
  o.fill_holes();
  o.decide();
  o.start_input();
}

OverageDecision::Verdict judge(OverageDecision& o, const Shot& s) {
  Points pts;
  return o.judge_and_mark(pts.at(s.x, s.y, s.id, s.angle));
}

TEST(OverageDecision, LowestAbsoluteAngleWinsAndTiesGoToTheFirstLine) {
  OverageDecision o(settings(), nullptr);
  first_pass(o, {
                    // Cell (10, 10): |5| against |-5|, line 5 came first.
                    {10.25, 10.25, 5, 5},
                    {10.25, 10.25, 3, -5},
                    // Cell (20, 20): line 3 has the smaller |angle|.
                    {20.25, 20.25, 5, -12},
                    {20.25, 20.25, 5, 7},
                    {20.25, 20.25, 3, -3},
                });
  EXPECT_EQ(o.flightline_count(), 2u);
  EXPECT_EQ(o.flightline_id(0), 5);
  EXPECT_EQ(judge(o, {10.25, 10.25, 5, 0}), OverageDecision::KEPT);
  EXPECT_EQ(judge(o, {10.25, 10.25, 3, 0}), OverageDecision::MARKED);
  EXPECT_EQ(judge(o, {20.25, 20.25, 5, 0}), OverageDecision::MARKED);
  EXPECT_EQ(judge(o, {20.25, 20.25, 3, 0}), OverageDecision::KEPT);
  EXPECT_EQ(o.marked_points(), 2);
}

TEST(OverageDecision, FirstPassUsesFourSubCellsSecondPassThePlainCell) {
  OverageDecision o(settings(), nullptr);
  first_pass(o, {
                    // Reaches cells (0,0), (0,1), (1,0), (1,1).
                    {0.5, 0.5, 1, 10},
                    // Reaches only cell (1,1), four times, with a better angle.
                    {1.25, 1.25, 2, 0},
                });
  LASraster* d = o.decision_raster();
  const struct { I32 c, r, id; } cells[] = {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 2}};
  for (const auto& c : cells) {
    I32 v = 0;
    ASSERT_TRUE(d->get_value(c.c, c.r, &v)) << c.c << "," << c.r;
    EXPECT_EQ(v, c.id) << c.c << "," << c.r;
  }
  // Judged in its own cell (0,0), not in the shifted ones.
  EXPECT_EQ(judge(o, {0.5, 0.5, 1, 10}), OverageDecision::KEPT);
  EXPECT_EQ(judge(o, {1.5, 1.5, 1, 10}), OverageDecision::MARKED);
  EXPECT_EQ(judge(o, {1.25, 1.25, 2, 0}), OverageDecision::KEPT);
}

TEST(OverageDecision, ABorderCoordinateBelongsToTheCellAbove) {
  struct Case {
    F32 step;
    F64 x;
    I32 column;
  } cases[] = {{0.5f, 1.0, 2}, {1.0f, 3.0, 3}, {1.0f, -1.0, -1}, {2.0f, -4.0, -2}, {3.0f, 6.0, 2}};
  for (const Case& c : cases) {
    OverageDecision o(settings(c.step), nullptr);
    first_pass(o, {{c.x, 0.0, 1, 0}});
    I32 v;
    EXPECT_TRUE(o.decision_raster()->get_value(c.column, 0, &v)) << c.x;
    EXPECT_FALSE(o.decision_raster()->get_value(c.column - 1, 0, &v)) << c.x;
    // The half-step shift stays in the same cell for a point on the border.
    EXPECT_FALSE(o.decision_raster()->get_value(c.column + 1, 0, &v)) << c.x;
  }
}

// Sets cell values of a lowest_abs raster by adding points with these angles.
struct Filled {
  std::vector<std::pair<std::pair<I32, I32>, I8>> cells;
  bool found;
  I32 value;
};

TEST(OverageDecision, HoleFillingTakesTheRoundedMeanOfFiveOrMoreNeighbours) {
  const Filled cases[] = {
      {{{{-1, -1}, 1}, {{-1, 0}, 2}, {{-1, 1}, 2}, {{1, -1}, 3}, {{1, 0}, 3}}, true, 2},
      {{{{-1, -1}, 1}, {{-1, 0}, 2}, {{-1, 1}, 2}, {{1, -1}, 3}}, false, 0},
      {{{{-1, -1}, 2}, {{-1, 0}, -2}, {{0, 1}, 2}, {{0, -1}, 3}, {{1, 0}, 3}, {{1, 1}, -3}},
       true,
       3},
      // Five neighbours on one side: at bases 0 and 100 the cell lies in a
      // tile that does not exist, next to three that do (0: across the wrap
      // from tile 0 to the last tile).
      {{{{-1, -1}, 1}, {{-1, 0}, 1}, {{-1, 1}, 2}, {{0, -1}, 2}, {{1, -1}, 2}}, true, 2},
      // -128 reads as 128, and so does its fill.
      {{{{-1, -1}, -128},
        {{-1, 0}, -128},
        {{-1, 1}, -128},
        {{0, -1}, -128},
        {{0, 1}, -128},
        {{1, -1}, -128},
        {{1, 0}, -128},
        {{1, 1}, -128}},
       true,
       128},
  };
  for (const Filled& c : cases) {
    for (I32 base : {0, 100, -1, 42}) {  // also across tile borders
      LASraster r;
      ASSERT_TRUE(r.set_statistic("lowest_abs scan_angle"));
      LASpoint p;
      for (const auto& cell : c.cells) {
        p.scan_angle_rank = cell.second;
        ASSERT_TRUE(r.add_to_cell(base + cell.first.first, base + cell.first.second, p));
      }
      const U32 filled = OverageDecision::fill_raster_holes(r);
      I32 v = -1;
      EXPECT_EQ(r.get_value(base, base, &v), c.found) << c.cells.size() << " at " << base;
      if (c.found) {
        EXPECT_EQ(v, c.value) << c.cells.size() << " at " << base;
        EXPECT_EQ(filled, 1u);
      } else {
        EXPECT_EQ(filled, 0u);
      }
    }
  }
}

TEST(OverageDecision, HoleFillingIsOneRound) {
  LASraster r;
  ASSERT_TRUE(r.set_statistic("lowest_abs scan_angle"));
  LASpoint p;
  p.scan_angle_rank = 4;
  // (0,0) has five neighbours; (1,0) has four and would get a fifth from the fill.
  const std::pair<I32, I32> cells[] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1},
                                       {0, 1},   {2, -1}, {2, 0}};
  for (const auto& c : cells) ASSERT_TRUE(r.add_to_cell(c.first, c.second, p));
  EXPECT_EQ(OverageDecision::fill_raster_holes(r), 1u);
  I32 v;
  ASSERT_TRUE(r.get_value(0, 0, &v));
  EXPECT_EQ(v, 4);
  EXPECT_FALSE(r.get_value(1, 0, &v));
}

// The straightforward versions: walk the whole bounding rectangle.
U32 reference_fill(LASraster& r) {
  std::vector<std::pair<std::pair<I32, I32>, I32>> fills;
  for (I64 row = r.get_max_row(); row >= r.get_min_row(); row--) {
    for (I64 col = r.get_min_column(); col <= r.get_max_column(); col++) {
      I32 v;
      if (r.get_value(I32(col), I32(row), &v)) continue;
      const int d[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {1, -1}, {1, 0}, {1, 1}, {0, -1}, {0, 1}};
      int count = 0;
      I64 sum = 0;
      for (const auto& k : d) {
        if (r.get_value(I32(col + k[0]), I32(row + k[1]), &v)) {
          count++;
          sum += v;
        }
      }
      if (count >= 5) {
        fills.push_back({{I32(col), I32(row)}, I32(round_half_away(F32(sum) / F32(count)))});
      }
    }
  }
  LASpoint p;
  for (const auto& f : fills) {
    p.scan_angle_rank = I8(f.second);
    r.add_to_cell(f.first.first, f.first.second, p);
  }
  return U32(fills.size());
}

struct Survey {
  std::vector<Shot> shots;
};

// Lines as runs of random length with random IDs, points spread so that
// holes remain, around the origin so that negative cells and several tiles
// are involved.
Survey random_survey(U32 seed) {
  Rand15 rnd(seed);
  const U16 ids[] = {7, 3, 900, 65535, 0, 12};
  Survey s;
  for (int run = 0; run < 400; run++) {
    const U16 id = ids[rnd.next() % 6];
    const int length = 1 + rnd.next() % 200;
    const F64 cx = -150 + (rnd.next() % 300);
    const F64 cy = -120 + (rnd.next() % 200);
    for (int k = 0; k < length; k++) {
      const F64 x = cx + (rnd.next() % 160) * 0.25 - 20;
      const F64 y = cy + (rnd.next() % 160) * 0.25 - 20;
      I8 angle = I8(rnd.next() % 61 - 30);
      if (rnd.next() % 97 == 0) angle = -128;
      s.shots.push_back({x, y, id, angle});
    }
  }
  return s;
}

void expect_same_as_bounds_walk(bool entire, I64 budget, const std::vector<U32>& seeds,
                                U32 tile_size = OverageDecision::Settings().raster_tile_size) {
  InTempDir dir;
  for (U32 seed : seeds) {
    const Survey survey = random_survey(seed);
    OverageDecision::Settings s = settings(1.0f, entire);
    s.raster_memory_budget = budget;
    s.raster_tile_size = tile_size;
    OverageDecision o(s, nullptr);
    Points pts;
    // The reference: rasters by ID in order of first appearance.
    std::vector<U16> ids;
    std::vector<std::unique_ptr<LASraster>> rasters;
    for (const Shot& shot : survey.shots) {
      const LASpoint& p = pts.at(shot.x, shot.y, shot.id, shot.angle);
      o.add_point(p);
      size_t k = 0;
      while (k < ids.size() && ids[k] != shot.id) k++;
      if (k == ids.size()) {
        ids.push_back(shot.id);
        rasters.push_back(std::make_unique<LASraster>());
        rasters.back()->set_statistic(entire ? "occupancy" : "lowest_abs scan_angle");
        rasters.back()->set_memory_budget(budget);
      }
      rasters[k]->add_point(p, 2);
    }
    ASSERT_EQ(o.flightline_count(), ids.size());
    I32 c0, r0, c1, r1;
    ASSERT_TRUE(o.grid_bounds(&c0, &r0, &c1, &r1));
    U32 reference_filled = 0;
    for (auto& r : rasters) reference_filled += reference_fill(*r);
    EXPECT_EQ(o.fill_holes(), reference_filled) << seed;
    EXPECT_GT(reference_filled, 0u);
    o.decide();
    LASraster* d = o.decision_raster();
    int decided = 0;
    for (I32 row = r0 - 2; row <= r1 + 2; row++) {
      for (I32 col = c0 - 2; col <= c1 + 2; col++) {
        int covered = 0;
        I32 best = -1, best_value = 0;
        for (size_t k = 0; k < rasters.size(); k++) {
          I32 v;
          if (rasters[k]->get_value(col, row, &v)) {
            covered++;
            if (best < 0 || v < best_value) {
              best = I32(k);
              best_value = v;
            }
          }
        }
        I32 got = -1;
        const bool found = d->get_value(col, row, &got);
        if (entire) {
          ASSERT_EQ(found, covered > 1) << col << "," << row;
        } else {
          ASSERT_EQ(found, best >= 0) << col << "," << row;
          if (found) {
            ASSERT_EQ(got, ids[size_t(best)]) << col << "," << row;
          }
        }
        decided += found;
      }
    }
    EXPECT_GT(decided, 1000);
  }
  EXPECT_TRUE(dir.empty());
}

TEST(OverageDecision, TileWalkGivesTheSameAsTheBoundsWalk) {
  expect_same_as_bounds_walk(false, 0x20000000, {1, 2, 3});
}

TEST(OverageDecision, TileWalkGivesTheSameAsTheBoundsWalkWithOverlap) {
  expect_same_as_bounds_walk(true, 0x20000000, {4, 5});
}

TEST(OverageDecision, TileWalkGivesTheSameAsTheBoundsWalkWhenSpilling) {
  expect_same_as_bounds_walk(false, 1, {6});
}

// Whatever the tiles' side, and while the rasters of the decision spill each
// other's tiles from one small shared budget.
TEST(OverageDecision, TileWalkGivesTheSameAsTheBoundsWalkForEveryTileSize) {
  const struct {
    U32 tile_size;
    bool entire;
    I64 budget;
    U32 seed;
  } cases[] = {
      {100, false, 0x20000000, 7}, {4, false, 0x20000000, 8}, {64, true, 0x20000000, 9},
      {16, false, 40000, 10},      {4, true, 2000, 11},       {100, false, 60000, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("tile size " + std::to_string(c.tile_size) + " budget " +
                 std::to_string(c.budget));
    expect_same_as_bounds_walk(c.entire, c.budget, {c.seed}, c.tile_size);
  }
}

// The fast path (cells without division, inlined statistics, tiles released
// during the decision) against the rasters' general operations: the same
// fills, the same decision in every cell and the same verdict for every
// point, also for steps without an exact inverse and while tiles spill.
TEST(OverageDecision, TheFastPathDecidesExactlyAsTheGeneralOperations) {
  InTempDir dir;
  const struct {
    F32 step;
    bool entire;
    I64 budget;
    U32 seed;
  } cases[] = {
      {1.0f, false, 0x20000000, 21}, {2.0f, false, 0x20000000, 22}, {3.0f, false, 0x20000000, 23},
      {0.7f, false, 0x20000000, 24}, {0.7f, true, 0x20000000, 25},  {1.0f, true, 0x20000000, 26},
      {0.5f, false, 0x20000000, 27}, {3.0f, true, 3000, 28},        {3.0f, false, 30000, 29},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("step " + std::to_string(c.step) + " seed " + std::to_string(c.seed));
    Survey survey = random_survey(c.seed);
    // Points exactly on cell borders of this step and next to them.
    for (int k = -40; k < 40; k++) {
      const F64 border = F64(k) * F64(c.step);
      for (F64 x : {border, border - 0.25, border + 0.25}) {
        survey.shots.push_back({x, F64(-k) * F64(c.step), U16(k & 3), I8(k % 20)});
      }
    }
    OverageDecision::Settings s = settings(c.step, c.entire);
    s.raster_memory_budget = c.budget;
    OverageDecision fast(s, nullptr);
    s.fast_path = false;
    OverageDecision general(s, nullptr);
    Points pts;
    for (const Shot& shot : survey.shots) {
      fast.add_point(pts.at(shot.x, shot.y, shot.id, shot.angle));
      general.add_point(pts.at(shot.x, shot.y, shot.id, shot.angle));
    }
    I32 c0, r0, c1, r1, g0, h0, g1, h1;
    ASSERT_TRUE(fast.grid_bounds(&c0, &r0, &c1, &r1));
    ASSERT_TRUE(general.grid_bounds(&g0, &h0, &g1, &h1));
    EXPECT_EQ(std::vector<I32>({c0, r0, c1, r1}), std::vector<I32>({g0, h0, g1, h1}));
    EXPECT_EQ(fast.fill_holes(), general.fill_holes());
    fast.decide();
    general.decide();
    ASSERT_FALSE(fast.raster_failed());
    ASSERT_FALSE(general.raster_failed());
    int decided = 0;
    for (I32 row = r0 - 1; row <= r1 + 1; row++) {
      for (I32 col = c0 - 1; col <= c1 + 1; col++) {
        I32 a = -1, b = -1;
        const bool found = fast.decision_raster()->get_value(col, row, &a);
        ASSERT_EQ(found, general.decision_raster()->get_value(col, row, &b)) << col << "," << row;
        if (found) {
          ASSERT_EQ(a, b) << col << "," << row;
          decided++;
        }
      }
    }
    EXPECT_GT(decided, 1000);
    // The cells each flightline covers and wins, counted tile by tile on the
    // fast path and cell by cell on the other.
    ASSERT_EQ(fast.flightline_count(), general.flightline_count());
    for (U32 k = 0; k < fast.flightline_count(); k++) {
      EXPECT_EQ(fast.flightline_stats(k).cells_covered, general.flightline_stats(k).cells_covered);
      EXPECT_EQ(fast.flightline_stats(k).cells_won, general.flightline_stats(k).cells_won);
      EXPECT_GT(fast.flightline_stats(k).cells_covered, 0);
    }
    fast.start_input();
    general.start_input();
    for (const Shot& shot : survey.shots) {
      const OverageDecision::Verdict v =
          fast.judge_and_mark(pts.at(shot.x, shot.y, shot.id, shot.angle));
      ASSERT_EQ(v, general.judge_and_mark(pts.at(shot.x, shot.y, shot.id, shot.angle)))
          << shot.x << "," << shot.y;
    }
    EXPECT_EQ(fast.marked_points(), general.marked_points());
    EXPECT_GT(fast.marked_points(), 0);
  }
  EXPECT_TRUE(dir.empty());
}

TEST(OverageDecision, AFarOffPointDoesNotMakeTheRunWalkEmptyCells) {
  OverageDecision o(settings(), nullptr);
  std::vector<Shot> shots;
  for (int k = 0; k < 200; k++) shots.push_back({k * 0.5, 3.0, 1, 9});
  for (int k = 0; k < 200; k++) shots.push_back({k * 0.5, 3.0, 2, 4});
  shots.push_back({5e8, -5e8, 1, 0});
  const auto start = std::chrono::steady_clock::now();
  first_pass(o, shots);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 5.0);
  EXPECT_EQ(o.grid_columns(), I64(500000001));
  EXPECT_EQ(o.grid_rows(), I64(500000004));
  EXPECT_EQ(judge(o, {10.0, 3.0, 1, 9}), OverageDecision::MARKED);
  EXPECT_EQ(judge(o, {10.0, 3.0, 2, 4}), OverageDecision::KEPT);
  EXPECT_EQ(judge(o, {5e8, -5e8, 1, 0}), OverageDecision::KEPT);
}

// Grids refused before the first pass: cells far finer than the points and
// tiles that would need many times the budget. The step offered instead
// fits the budget and is coarser than the one refused.
TEST(OverageDecision, OnlyAGridTooFineToBeMeantIsRefused) {
  const struct {
    F32 step;
    F64 width, height;
    I64 points;
    I64 budget;
    bool refused;
  } cases[] = {
      {0.001f, 1000, 1000, 4000000, 0x20000000, true},       // millimetres over a kilometre
      {0.001f, 1000, 1000, 100000, 0x20000000, false},       // few points: little to hold
      {1.0f, 1000, 1000, 4000000, 0x20000000, false},        // an ordinary survey
      {1.0f, 100000, 100000, 1000000000, 0x1000000, false},  // large, but as dense as meant
      {0.01f, 25000, 25000, 62500, 0x20000000, false},       // scattered, few points
      {0.01f, 25000, 25000, 2000000, 0x20000000, true},
      {0.5f, 0, 0, 1000, 1, false},              // one spot
      {1.0f, 1000, 1000, 0, 0x20000000, false},  // no points
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("step " + std::to_string(c.step) + " points " + std::to_string(c.points));
    OverageDecision::Settings s = settings(c.step);
    s.raster_memory_budget = c.budget;
    F64 fitting = 0.0;
    ASSERT_EQ(OverageDecision::too_fine(s, c.width, c.height, c.points, &fitting), c.refused);
    if (!c.refused) continue;
    EXPECT_GT(fitting, F64(c.step));
    EXPECT_LE(OverageDecision::estimated_bytes(s, c.width, c.height, c.points, fitting),
              F64(c.budget));
    s.step = F32(fitting);
    EXPECT_FALSE(OverageDecision::too_fine(s, c.width, c.height, c.points, &fitting));
  }
}

// Marking, by mode, of a marked and an unmarked point, for a legacy and an
// extended point type.
TEST(OverageDecision, MarkingModes) {
  struct Case {
    OverageDecision::Marking marking;
    I32 classification;
    U8 point_type;
  } cases[] = {
      {OverageDecision::CLASSIFY, 12, 1},      {OverageDecision::CLASSIFY, 12, 6},
      {OverageDecision::CLASSIFY, 40, 1},      {OverageDecision::CLASSIFY, 32, 6},
      {OverageDecision::CLASSIFY, -3, 1},      {OverageDecision::CLASSIFY, 0, 6},
      {OverageDecision::FLAG_WITHHELD, 12, 1}, {OverageDecision::FLAG_WITHHELD, 12, 6},
      {OverageDecision::FLAG_OVERLAP, 12, 6},  {OverageDecision::REMOVE, 12, 1},
  };
  for (const Case& c : cases) {
    OverageDecision o(settings(1.0f, false, c.marking, c.classification), nullptr);
    first_pass(o, {{5.25, 5.25, 1, 2}, {5.25, 5.25, 2, 8}});
    const std::string label = std::to_string(c.marking) + "/" + std::to_string(c.classification) +
                              "/" + std::to_string(c.point_type);
    Points pts(c.point_type);
    for (U16 id : {U16(1), U16(2)}) {
      LASpoint& p = pts.at(5.25, 5.25, id, 0);
      p.classification = 2;
      p.extended_classification = 2;
      p.withheld_flag = 0;
      p.extended_classification_flags = 0;
      // Left over from an earlier point of the same reader.
      p.marked_deleted = (c.marking == OverageDecision::REMOVE) ? 1 : 0;
      const OverageDecision::Verdict v = o.judge_and_mark(p);
      const bool marked = id == 2;
      if (c.marking == OverageDecision::REMOVE) {
        EXPECT_EQ(v, marked ? OverageDecision::REMOVED : OverageDecision::KEPT) << label;
        EXPECT_EQ(p.marked_deleted, marked ? 1 : 0) << label;
      } else {
        EXPECT_EQ(v, marked ? OverageDecision::MARKED : OverageDecision::KEPT) << label;
      }
      // Classes of 32 or more fit only the extended class of point types 6-10,
      // whose legacy view then reads 0.
      const bool classify =
          marked && c.marking == OverageDecision::CLASSIFY && c.classification >= 0 &&
          (c.classification < 32 || (c.point_type >= 6 && c.classification <= 255));
      EXPECT_EQ(p.classification, classify ? (c.classification < 32 ? c.classification : 0) : 2)
          << label;
      EXPECT_EQ(p.extended_classification, classify ? c.classification : 2) << label;
      const bool withheld = marked && c.marking == OverageDecision::FLAG_WITHHELD;
      EXPECT_EQ(p.withheld_flag, withheld ? 1 : 0) << label;
      EXPECT_EQ((p.extended_classification_flags & 4) != 0, withheld) << label;
      EXPECT_EQ(p.get_overlap_flag(), marked && c.marking == OverageDecision::FLAG_OVERLAP)
          << label;
    }
    // Every marked point counts, also when the class leaves it unchanged.
    EXPECT_EQ(o.marked_points(), 1) << label;
  }
}

TEST(OverageDecision, EntireOverlapMarksEveryLineInASharedCell) {
  for (OverageDecision::Marking m : {OverageDecision::CLASSIFY, OverageDecision::REMOVE}) {
    OverageDecision o(settings(1.0f, true, m), nullptr);
    EXPECT_STREQ(o.word(), "overlap");
    first_pass(o, {{5.25, 5.25, 1, 2}, {5.25, 5.25, 2, 8}, {50.25, 5.25, 1, 2}});
    const OverageDecision::Verdict marked =
        m == OverageDecision::REMOVE ? OverageDecision::REMOVED : OverageDecision::MARKED;
    EXPECT_EQ(judge(o, {5.25, 5.25, 1, 2}), marked);
    EXPECT_EQ(judge(o, {5.25, 5.25, 2, 8}), marked);
    EXPECT_EQ(judge(o, {50.25, 5.25, 1, 2}), OverageDecision::KEPT);
    EXPECT_EQ(o.marked_points(), 2);
  }
  OverageDecision o(settings(), nullptr);
  EXPECT_STREQ(o.word(), "overage");
}

TEST(OverageDecision, LayersOutputMarksTheScratchPoint) {
  struct Case {
    OverageDecision::Marking marking;
    I32 classification;
  } cases[] = {{OverageDecision::CLASSIFY, 12},
               {OverageDecision::CLASSIFY, 40},
               {OverageDecision::FLAG_WITHHELD, 12},
               {OverageDecision::FLAG_OVERLAP, 12},
               {OverageDecision::REMOVE, 12}};
  OwnedArgs args({"-ignore_class", "9"});
  LASignore ignore;
  ASSERT_TRUE(ignore.parse(args.argc(), args.argv()));
  for (const Case& c : cases) {
    OverageDecision o(settings(1.0f, false, c.marking, c.classification), &ignore);
    first_pass(o, {{5.25, 5.25, 1, 2}, {5.25, 5.25, 2, 8}});
    Points read(6), scratch(6);
    // Garbage from an earlier point in the scratch.
    scratch.p.classification = 17;
    scratch.p.extended_classification = 200;
    scratch.p.set_withheld_flag(true);
    scratch.p.set_overlap_flag(true);
    scratch.p.marked_deleted = 1;
    struct Step {
      U16 id;
      U8 cls;
      bool withheld, overlap;
      OverageDecision::Verdict verdict;
    } steps[] = {
        {1, 3, true, false, OverageDecision::KEPT},
        {2, 4, false, true, OverageDecision::MARKED},
        {2, 9, true, true, OverageDecision::IGNORED},  // excluded by -ignore_class 9
        {1, 5, false, false, OverageDecision::KEPT},
    };
    for (const Step& s : steps) {
      LASpoint& r = read.at(5.25, 5.25, s.id, 0);
      r.classification = s.cls;
      r.extended_classification = U8(s.cls + 64);
      r.withheld_flag = s.withheld;
      r.extended_classification_flags = U8((s.withheld ? 4 : 0) | (s.overlap ? 8 : 0));
      const OverageDecision::Verdict v = o.judge_and_mark(r, scratch.p);
      const bool marked = s.verdict == OverageDecision::MARKED;
      LASpoint& out = scratch.p;
      switch (c.marking) {
        case OverageDecision::REMOVE:
          EXPECT_EQ(v, marked ? OverageDecision::REMOVED : s.verdict);
          EXPECT_EQ(out.marked_deleted, marked ? 1 : 0);
          break;
        case OverageDecision::FLAG_WITHHELD:
          EXPECT_EQ(v, s.verdict);
          EXPECT_EQ(out.withheld_flag, (marked || s.withheld) ? 1 : 0);
          EXPECT_EQ((out.extended_classification_flags & 4) != 0, marked || s.withheld);
          break;
        case OverageDecision::FLAG_OVERLAP:
          EXPECT_EQ(v, s.verdict);
          EXPECT_EQ(out.get_overlap_flag(), marked || s.overlap);
          break;
        case OverageDecision::CLASSIFY: {
          EXPECT_EQ(v, s.verdict);
          // The points are of type 6: every class fits.
          const bool set = marked;
          const U8 legacy = c.classification < 32 ? U8(c.classification) : 0;
          EXPECT_EQ(out.classification, set ? legacy : s.cls) << c.classification;
          // An extended class of 32 or more that is not replaced stays.
          EXPECT_EQ(out.extended_classification, set ? U8(c.classification) : U8(s.cls + 64))
              << c.classification;
          break;
        }
      }
      // The point as read is never touched.
      EXPECT_EQ(r.classification, s.cls);
      EXPECT_EQ(r.withheld_flag, s.withheld ? 1 : 0);
    }
    EXPECT_EQ(o.marked_points(), 1);
  }
}

TEST(OverageDecision, IgnoredPointsAreNeitherRasterizedNorJudged) {
  OwnedArgs args({"-ignore_withheld"});
  LASignore ignore;
  ASSERT_TRUE(ignore.parse(args.argc(), args.argv()));
  OverageDecision o(settings(1.0f, false, OverageDecision::REMOVE), &ignore);
  Points pts;
  // Line 1 would win the cell, but all its points are withheld.
  LASpoint& p = pts.at(5.25, 5.25, 1, 0);
  p.withheld_flag = 1;
  EXPECT_FALSE(o.add_point(p));
  pts.at(5.25, 5.25, 2, 20);
  p.withheld_flag = 0;
  EXPECT_TRUE(o.add_point(p));
  EXPECT_EQ(o.excluded_points(), 1);
  EXPECT_EQ(o.flightline_count(), 1u);
  o.fill_holes();
  o.decide();
  o.start_input();
  LASpoint& q = pts.at(5.25, 5.25, 1, 0);
  q.withheld_flag = 1;
  q.marked_deleted = 1;
  EXPECT_EQ(o.judge_and_mark(q), OverageDecision::IGNORED);
  EXPECT_EQ(q.marked_deleted, 0);
  q.withheld_flag = 0;
  EXPECT_EQ(o.judge_and_mark(q), OverageDecision::REMOVED);
  EXPECT_EQ(o.marked_points(), 1);
}

TEST(OverageDecision, PointsOutsideTheDecisionWarnAndStayUnmarked) {
  OverageDecision o(settings(), nullptr);
  first_pass(o, {{5.25, 5.25, 1, 0}, {5.25, 5.25, 2, 3}});
  Points pts;
  EXPECT_EQ(o.judge_and_mark(pts.at(5.25, 5.25, 2, 0)), OverageDecision::MARKED);
  testing::internal::CaptureStderr();
  EXPECT_EQ(o.judge_and_mark(pts.at(500.25, 5.25, 2, 0)), OverageDecision::KEPT);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "WARNING: points 2 not found in flightline raster.\n");
}

TEST(OverageDecision, NoFlightlineAtAllDecidesNothing) {
  OwnedArgs args({"-ignore_class", "0"});
  LASignore ignore;
  ASSERT_TRUE(ignore.parse(args.argc(), args.argv()));
  for (bool entire : {false, true}) {
    OverageDecision o(settings(1.0f, entire), &ignore);
    Points pts;
    EXPECT_FALSE(o.add_point(pts.at(1.0, 1.0, 1, 0)));
    EXPECT_EQ(o.flightline_count(), 0u);
    EXPECT_EQ(o.grid_columns(), 0);
    EXPECT_EQ(o.fill_holes(), 0u);
    o.decide();
    ASSERT_NE(o.decision_raster(), nullptr);
    EXPECT_FALSE(o.decision_raster()->has_tiles());
    EXPECT_EQ(o.judge_and_mark(pts.at(1.0, 1.0, 1, 0)), OverageDecision::IGNORED);
  }
}

TEST(OverageDecision, CallerGivenFlightlineNumbers) {
  OverageDecision o(settings(), nullptr);
  Points pts;
  // All points say 0; the caller knows better (recovered from GPS time).
  o.add_point(pts.at(5.25, 5.25, 0, 9), 1);
  o.add_point(pts.at(5.25, 5.25, 0, 2), 2);
  EXPECT_EQ(o.flightline_count(), 2u);
  o.fill_holes();
  o.decide();
  o.start_input();
  EXPECT_EQ(o.judge_and_mark(pts.at(5.25, 5.25, 0, 9), 1), OverageDecision::MARKED);
  EXPECT_EQ(o.judge_and_mark(pts.at(5.25, 5.25, 0, 2), 2), OverageDecision::KEPT);
  // The stored ID is not changed.
  EXPECT_EQ(pts.p.point_source_ID, 0);
}

TEST(OverageDecision, FilesAsFlightlines) {
  OwnedArgs args({"-ignore_class", "7"});
  LASignore ignore;
  ASSERT_TRUE(ignore.parse(args.argc(), args.argv()));
  OverageDecision::Settings s = settings();
  s.files_are_flightlines = true;
  OverageDecision o(s, &ignore);
  Points pts;
  // File 1: a 3 x 3 block missing its centre (a hole to fill) plus cell (20, 20).
  o.begin_file();
  for (I32 c = 0; c < 3; c++) {
    for (I32 r = 0; r < 3; r++) {
      if (c == 1 && r == 1) continue;
      // Whole coordinates keep the point in one cell.
      o.add_point(pts.at(10.0 + c, 10.0 + r, 4, 6));
    }
  }
  o.add_point(pts.at(20.0, 20.0, 4, 6));
  o.end_file();
  EXPECT_EQ(o.filled_cells(), 1u);
  // File 2: the same cells, equal at (20,20), better at (10,10); its last
  // point is excluded but still names the flightline.
  o.begin_file();
  o.add_point(pts.at(20.0, 20.0, 8, -6));
  o.add_point(pts.at(10.0, 10.0, 8, 1));
  LASpoint& last = pts.at(30.0, 30.0, 9, 0);
  last.classification = 7;
  EXPECT_FALSE(o.add_point(last));
  last.classification = 0;
  o.end_file();
  EXPECT_EQ(o.excluded_points(), 1);
  ASSERT_EQ(o.flightline_count(), 2u);
  EXPECT_EQ(o.flightline_id(0), 4);
  EXPECT_EQ(o.flightline_id(1), 9);
  I32 c0, r0, c1, r1;
  ASSERT_TRUE(o.grid_bounds(&c0, &r0, &c1, &r1));
  EXPECT_EQ(c0, 10);
  EXPECT_EQ(c1, 20);
  o.decide();
  o.start_input();
  EXPECT_EQ(judge(o, {20.0, 20.0, 4, 0}), OverageDecision::KEPT);
  EXPECT_EQ(judge(o, {20.0, 20.0, 9, 0}), OverageDecision::MARKED);
  EXPECT_EQ(judge(o, {10.0, 10.0, 9, 0}), OverageDecision::KEPT);
  EXPECT_EQ(judge(o, {11.0, 11.0, 4, 0}), OverageDecision::KEPT);  // the filled hole
}

}  // namespace

// A raster that must spill but cannot create its spill file: the first
// failure is reported once, with the directory and the system's reason, and
// the decision says it cannot be used; later points do not repeat it.
TEST(OverageDecision, ARasterThatCannotSpillStopsAtTheFirstFailure) {
  InTempDir dir;
  struct Case {
    const char* base;
    const char* reason;
  } cases[] = {
      {"no_such_directory/t", "No such file or directory"},
      // A plain file where a directory is needed.
      {"plain_file/t", "Not a directory"},
  };
  {
    FILE* f = fopen("plain_file", "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    OverageDecision::Settings s = settings();
    LASraster probe;
    probe.set_statistic("lowest_abs scan_angle");
    Points pts;
    probe.add_point(pts.at(0.5, 0.5, 1, 0), 1);
    s.raster_memory_budget = probe.get_tile_bytes();  // one tile in memory
    s.temporary_base = c.base;
    OverageDecision o(s, nullptr);
    testing::internal::CaptureStderr();
    // Points far apart: every one needs a tile of its own.
    for (int k = 0; k < 50; k++) o.add_point(pts.at(250.0 * k + 0.5, 0.5, 1, 3));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(o.raster_failed());
    const std::string directory = std::string(c.base).substr(0, std::string(c.base).find('/'));
    // One line: the tile it cost, the directory and the reason; nothing for
    // the points after it.
    EXPECT_EQ(err.rfind("ERROR: cannot get tile (", 0), 0u) << err;
    EXPECT_NE(err.find("): cannot create temporary file '"), std::string::npos) << err;
    EXPECT_NE(err.find("in directory '" + directory + "': " + c.reason + "\n"), std::string::npos)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  // Enough memory: nothing spills and nothing fails.
  OverageDecision o(settings(), nullptr);
  Points pts;
  for (int k = 0; k < 50; k++) o.add_point(pts.at(250.0 * k + 0.5, 0.5, 1, 3));
  o.fill_holes();
  o.decide();
  EXPECT_FALSE(o.raster_failed());
}
