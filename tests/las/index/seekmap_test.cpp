/*
 * Tests reading spatial index files built by skx_bytes, and the queries run on them. Each test
 * turns an SkxSpec into bytes and reads them into a Seekmap through an in-memory little-endian
 * stream, with stderr captured. It then runs a rectangle, tile or circle query and checks the
 * merged point runs that query leaves behind. Reading must succeed before any query, and each
 * query replaces the selection of the one before. Damaged and cut-short byte vectors check the
 * failure path and its printed message, and further tests cover quadtree level offsets, index file
 * naming and the rectangle kd-tree's overlap search.
 */
#include "las/index/seekmap.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "las/core/bytestream_in.hpp"
#include "las/index/laskdtree_rectangles.hpp"
#include "tests/las/index/skx_bytes.hpp"

namespace {

// Reads an index from bytes and returns what it printed.
bool read_skx(const std::vector<U8>& bytes, Seekmap& index, std::string* printed = nullptr) {
  // The stream reads straight from the vector's buffer, so the bytes must live until the read
  // ends; an empty vector gives a zero-length stream whose first read fails.
  ByteStreamInArrayLE stream(bytes.data(), I64(bytes.size()));
  // Capturing starts before the read, so every message it prints is collected instead of reaching
  // the console, including the error lines the damage tests look for.
  testing::internal::CaptureStderr();
  const bool ok = index.read(&stream);
  const std::string text = testing::internal::GetCapturedStderr();
  if (printed) *printed = text;
  return ok;
}

// One cell per quadrant of a one-level tree over [0,100]^2, runs far enough
// apart that they never merge.
SkxSpec four_cells() {
  SkxSpec spec;
  // Indices 1 to 4 are the four level-1 cells, since level 0 holds only the root at offset 0. The
  // tests treat them as lower-left, lower-right, upper-left and upper-right, each with ten points
  // in one inclusive run.
  spec.cells = {{1, 10, {{0, 9}}},
                {2, 10, {{10000, 10009}}},
                {3, 10, {{20000, 20009}}},
                {4, 10, {{30000, 30009}}}};
  return spec;
}

std::vector<LASinterval::Interval> merged(Seekmap& index) {
  // Returns the selection left by the last query as runs of point indices.
  return index.intervals().getMerged();
}

void put32(std::vector<U8>& b, size_t at, U32 v) {
  // Overwrites four bytes in host byte order, to plant a damaged field at a known byte offset.
  memcpy(b.data() + at, &v, 4);
}

}  // namespace

// Level l starts at (4^l - 1) / 3, the number of cells in all shallower levels: level 3 starts
// after 1 + 4 + 16 = 21 cells. Level 16 gives 1431655765; level 17 would pass 2^32, so deeper
// levels repeat the level 16 value.
TEST(LasQuadtreeTest, LevelOffsetsFollowThePowersOfFourIn32Bits) {
  LASquadtree tree;
  EXPECT_EQ(tree.levelOffset[0], 0u);
  EXPECT_EQ(tree.levelOffset[1], 1u);
  EXPECT_EQ(tree.levelOffset[2], 5u);
  EXPECT_EQ(tree.levelOffset[3], 21u);
  EXPECT_EQ(tree.levelOffset[15], 357913941u);
  EXPECT_EQ(tree.levelOffset[16], 1431655765u);
  for (int l = 17; l < 24; l++) EXPECT_EQ(tree.levelOffset[l], tree.levelOffset[16]) << l;
}

// The LASQ tag and its version are optional. Without them the same levels and bounding box are
// read, and the query over the lower-right quadrant picks the same run, starting at 10000.
TEST(SeekmapReadTest, IndexWithoutLasqReadsLikeOneWithIt) {
  SkxSpec spec = four_cells();
  Seekmap with, without;
  ASSERT_TRUE(read_skx(skx_bytes(spec), with));
  spec.with_lasq = false;
  ASSERT_TRUE(read_skx(skx_bytes(spec), without));
  EXPECT_EQ(without.quadtree().levels, 1u);
  EXPECT_FLOAT_EQ(without.quadtree().max_y, 100.0f);
  ASSERT_TRUE(with.intersectRectangle(60, 10, 70, 20));
  ASSERT_TRUE(without.intersectRectangle(60, 10, 70, 20));
  EXPECT_EQ(merged(with).size(), 1u);
  EXPECT_EQ(merged(without)[0].start, merged(with)[0].start);
  EXPECT_EQ(merged(without)[0].start, 10000u);
}

TEST(SeekmapReadTest, DamagedIndexesFailWithTheirMessage) {
  const std::vector<U8> good = skx_bytes(four_cells());
  struct Case {
    const char* name;
    std::vector<U8> bytes;
    const char* message;
  };
  // with replaces one 32-bit field and cut keeps only a prefix. Offsets follow skx_bytes with
  // LASQ: LASS at 8, its type at 12, levels at 24, min_x at 36, max_y at 48, LASV at 52, cell
  // count at 60, the first cell's index at 64 and its interval count at 68, and its first interval
  // start at 76.
  auto with = [&](size_t at, U32 v) {
    std::vector<U8> b = good;
    put32(b, at, v);
    return b;
  };
  auto cut = [&](size_t n) { return std::vector<U8>(good.begin(), good.begin() + I64(n)); };
  U32 sig;
  memcpy(&sig, "XKSF", 4);
  // Some messages are matched only as part of the printed text. Cell 5 is out of range because a
  // one-level tree's cells end at 4, just before levelOffset[2] = 5. A start of 50 puts the first
  // interval after its end of 9.
  const Case cases[] = {
      {"empty", {}, "ERROR (Seekmap): reading signature\n"},
      {"signature", with(0, sig), "ERROR (Seekmap): wrong signature XKSF instead of 'SKXF'\n"},
      {"version", cut(6), "ERROR (Seekmap): reading version\n"},
      {"spatial signature", with(8, sig),
       "ERROR (LASquadtree): wrong LASspatial signature XKSF instead of 'LASS'\n"},
      {"spatial type", with(12, 1), "ERROR (LASquadtree): unknown LASspatial type 1\n"},
      {"levels", cut(26), "ERROR (LASquadtree): reading levels\n"},
      {"max_y", cut(50), "ERROR (LASquadtree): reading max_y\n"},
      {"too deep", with(24, 16), "levels"},
      {"nan box", with(36, 0x7fc00000u), "bounding box"},
      {"interval signature", with(52, sig),
       "ERROR (LASinterval): wrong signature XKSF instead of 'LASV'\n"},
      {"cell count", cut(62), "ERROR (LASinterval): reading number of cells\n"},
      {"cells beyond the file", with(60, 0xFFFFFFFFu), "cells do not fit"},
      {"cut in the first cell", cut(66), "cells do not fit"},
      {"negative cell", with(64, 0x80000000u), "negative"},
      {"intervals beyond the file", with(68, 100000000u), "intervals of cell"},

      {"cut in the last interval", cut(good.size() - 2), "intervals of cell"},
      {"end before start", with(76, 50), "lies before its start"},
      {"cell beyond the levels", with(64, 5), "beyond the 1 levels"},
  };
  // A fresh Seekmap per case; each damaged index must fail to read and print a text containing its
  // message.
  for (const Case& c : cases) {
    Seekmap index;
    std::string printed;
    EXPECT_FALSE(read_skx(c.bytes, index, &printed)) << c.name;
    EXPECT_NE(printed.find(c.message), std::string::npos) << c.name << ": " << printed;
  }
}

// Cutting the good index at every length from 0 up to one byte short must fail, so no cut is read
// as a whole index, while the full bytes still read.
TEST(SeekmapReadTest, EveryPrefixOfAnIndexFailsCleanly) {
  const std::vector<U8> good = skx_bytes(four_cells());
  for (size_t n = 0; n < good.size(); n++) {
    Seekmap index;
    EXPECT_FALSE(read_skx(std::vector<U8>(good.begin(), good.begin() + I64(n)), index)) << n;
  }
  Seekmap index;
  EXPECT_TRUE(read_skx(good, index));
}

// The last run ends at point 30009, so the index fits a point count of 30010 but not 30009, and in
// that case it prints a message containing beyond.
TEST(SeekmapReadTest, IntervalsBeyondThePointsDoNotFit) {
  Seekmap index;
  ASSERT_TRUE(read_skx(skx_bytes(four_cells()), index));
  testing::internal::CaptureStderr();
  EXPECT_TRUE(index.fits(30010));
  EXPECT_FALSE(index.fits(30009));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("beyond"), std::string::npos);
}

// The box is [0,100]^2 with its middle at 50. A query's max on 50 stays below the middle and a min
// on 50 lies above it; a min on the box's max edge 100 is inside, while a max on its min edge 0 is
// outside.
TEST(SeekmapQueryTest, QueryBordersFollowTheCellMiddles) {
  Seekmap index;
  ASSERT_TRUE(read_skx(skx_bytes(four_cells()), index));
  struct Case {
    const char* name;
    F64 box[4];
    std::vector<U32> starts;
  };
  const Case cases[] = {
      {"max x on the middle stays in the lower half", {10, 10, 50, 40}, {0}},
      {"max x past the middle enters the upper half", {10, 10, 50.001, 40}, {0, 10000}},
      {"max y on the middle stays in the lower half", {60, 10, 70, 50}, {10000}},
      {"min on the middle enters the upper halves only", {50, 50, 60, 60}, {30000}},
      {"area touching the box from below is outside", {10, -10, 20, 0}, {}},
      {"area starting at the box's max is inside", {100, 100, 120, 120}, {30000}},
      {"area past the box's max is outside", {100.5, 10, 120, 20}, {}},
  };
  for (const Case& c : cases) {
    const bool found = index.intersectRectangle(c.box[0], c.box[1], c.box[2], c.box[3]);
    // A query reports true exactly when it selected at least one run.
    EXPECT_EQ(found, !c.starts.empty()) << c.name;
    std::vector<U32> starts;
    for (const auto& interval : merged(index)) starts.push_back(interval.start);
    EXPECT_EQ(starts, c.starts) << c.name;
  }
}

TEST(SeekmapQueryTest, TileAndCircleSelectTheCellsTheyTouch) {
  Seekmap index;
  ASSERT_TRUE(read_skx(skx_bytes(four_cells()), index));
  // A tile is [ll, ll + size]: its upper edge on the middle stays below it.
  ASSERT_TRUE(index.intersectTile(0, 0, 50));
  EXPECT_EQ(merged(index)[0].end, 9u);
  // The tile [50,60]^2 has its lower corner on the middle, so it selects only the upper-right
  // cell.
  ASSERT_TRUE(index.intersectTile(50, 50, 10));
  EXPECT_EQ(merged(index)[0].start, 30000u);
  struct Case {
    const char* name;
    F64 cx, cy, r;
    bool upper_right;
  };
  // Centre beyond the corner (100, 100) at distance sqrt(200) = 14.142.
  const Case cases[] = {
      {"square reaches the cell, circle does not", 110, 110, 14.1, false},
      {"circle reaches the corner", 110, 110, 14.2, true},
      {"centre beside the right edge, short of it", 110, 80, 10, false},
      {"centre beside the right edge, past it", 110, 80, 10.5, true},
      {"centre inside", 75, 75, 1, true},
  };
  // Only the upper-right run is checked. The centre (110, 80) is 10 from the edge x = 100, so
  // radius 10 only touches that edge and is not counted, while 10.5 crosses it.
  for (const Case& c : cases) {
    const bool found = index.intersectCircle(c.cx, c.cy, c.r);
    bool upper_right = false;
    for (const auto& interval : merged(index)) upper_right |= interval.start == 30000;
    EXPECT_EQ(found && upper_right, c.upper_right) << c.name;
  }
}

// Cells 1 and 2 both lie in the query. Their runs join when the second starts at most 1000 points
// after the first ends, and an overlapping start of 5 joins too. getFull counts the selected
// cells' points, 10 + 11 = 21, whether or not the runs join.
TEST(SeekmapQueryTest, CellRunsMergeUpToAThousandPointsApart) {
  struct Case {
    U32 second_start;
    size_t runs;
  };
  // The first cell's run ends at 9: 1009 is 1000 points after it.
  for (const Case& c : {Case{1009, 1}, Case{1010, 2}, Case{5, 1}}) {
    SkxSpec spec;
    spec.cells = {{1, 10, {{0, 9}}}, {2, 11, {{c.second_start, c.second_start + 10}}}};
    Seekmap index;
    ASSERT_TRUE(read_skx(skx_bytes(spec), index));
    ASSERT_TRUE(index.intersectRectangle(0, 0, 100, 40));
    EXPECT_EQ(merged(index).size(), c.runs) << c.second_start;
    EXPECT_EQ(index.getFull(), 21u);
    EXPECT_EQ(merged(index).front().start, 0u);
    EXPECT_EQ(merged(index).back().end, c.second_start + 10);
  }
}

// Within one cell the runs come out sorted, and the overlapping runs 0 to 10 and 5 to 20 join into
// 0 to 20. The gap of 480 before 500 stays open, although a gap that size joins runs of different
// cells, so three runs remain.
TEST(SeekmapQueryTest, OneCellKeepsItsRunsButNeverRereadsAPoint) {
  SkxSpec spec;
  // Unsorted and overlapping runs, as a damaged index might have them.
  spec.cells = {{1, 30, {{500, 600}, {0, 10}, {5, 20}, {2000, 2010}}}};
  Seekmap index;
  ASSERT_TRUE(read_skx(skx_bytes(spec), index));
  ASSERT_TRUE(index.intersectRectangle(0, 0, 10, 10));
  const auto runs = merged(index);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].start, 0u);
  EXPECT_EQ(runs[0].end, 20u);
  EXPECT_EQ(runs[1].start, 500u);
  EXPECT_EQ(runs[2].start, 2000u);
  EXPECT_FALSE(index.intersectRectangle(60, 60, 70, 70)) << "no cell there";
  // The failed query leaves none of the previous query's runs behind.
  EXPECT_TRUE(merged(index).empty());
}

TEST(SeekmapQueryTest, CoarseCellsEndTheDescent) {
  // Level 2 tree: the lower-left quadrant is split, the others are coarse.
  SkxSpec spec;
  spec.levels = 2;
  LASquadtree tree;
  const U32 fine = tree.levelOffset[2];  // children 0..3 of quadrant 0
  // Cells 5 and 8 are children 0 and 3 of quadrant 0, covering [0,25]^2 and [25,50]^2; cell 3 is
  // the undivided upper-left quadrant.
  spec.cells = {
      {I32(fine + 0), 5, {{0, 4}}}, {I32(fine + 3), 5, {{5000, 5004}}}, {3, 5, {{9000, 9004}}}};
  Seekmap index;
  ASSERT_TRUE(read_skx(skx_bytes(spec), index));
  // The root and quadrant 0 (cell 1) have children in the index and cell 3 has none, so a query
  // over cell 3 stops there and selects its own run.
  EXPECT_TRUE(index.quadtree().isSubdivided(0));
  EXPECT_TRUE(index.quadtree().isSubdivided(1));
  EXPECT_FALSE(index.quadtree().isSubdivided(3));
  ASSERT_TRUE(index.intersectRectangle(30, 60, 40, 70));  // coarse upper-left quadrant
  EXPECT_EQ(merged(index)[0].start, 9000u);
  ASSERT_TRUE(index.intersectRectangle(30, 30, 40, 40));  // fine cell 3 of quadrant 0
  EXPECT_EQ(merged(index)[0].start, 5000u);
  EXPECT_FALSE(index.intersectRectangle(30, 5, 40, 10)) << "fine cell 1 holds no points";
}

// The last extension becomes SKX in capitals only when that extension is all capitals; mixed or
// lower case gives skx, and directories and earlier dots are kept.
TEST(SeekmapNameTest, IndexNameFollowsTheCaseOfThePointFile) {
  const std::pair<const char*, const char*> cases[] = {
      {"tile.vzk", "tile.skx"},   {"TILE.VZK", "TILE.SKX"},     {"dir/TILE.LAS", "dir/TILE.SKX"},
      {"a.LAS.las", "a.LAS.skx"}, {"survey.las", "survey.skx"}, {"Mixed.Las", "Mixed.skx"},
  };
  for (const auto& c : cases) EXPECT_EQ(Seekmap::indexNameFor(c.first), c.second) << c.first;
}

// Checks the kd-tree against a brute-force scan of all 300 boxes, using a fixed seed so every run
// sees the same boxes. The areas include one covering every box and one clear of them all.
TEST(LasKdtreeRectanglesTest, OverlapFindsTheSameFilesAsAFullScan) {
  std::mt19937 random(7);
  std::uniform_real_distribution<F64> at(0, 1000), extent(1, 120);
  struct Box {
    F64 x0, y0, x1, y1;
  };
  std::vector<Box> boxes;
  LASkdtreeRectangles tree;
  tree.init();
  EXPECT_FALSE(tree.wasBuilt());
  for (int k = 0; k < 300; k++) {
    const F64 x = at(random), y = at(random);
    boxes.push_back({x, y, x + extent(random), y + extent(random)});
    tree.add(boxes.back().x0, boxes.back().y0, boxes.back().x1, boxes.back().y1);
  }
  ASSERT_TRUE(tree.build());
  EXPECT_TRUE(tree.wasBuilt());
  std::vector<Box> areas = {{0, 0, 2000, 2000}, {-50, -50, -10, -10}};
  for (int k = 0; k < 100; k++) {
    const F64 x = at(random), y = at(random);
    areas.push_back({x, y, x + extent(random), y + extent(random)});
  }
  // Touching counts as overlapping.
  areas.push_back({boxes[0].x1, boxes[0].y1, boxes[0].x1 + 1, boxes[0].y1 + 1});
  for (const Box& a : areas) {
    std::vector<U32> expected, found;
    for (size_t k = 0; k < boxes.size(); k++) {
      const Box& b = boxes[k];
      // Two boxes overlap unless one lies wholly past the other on some axis, so shared edges
      // count as overlap.
      if (!(b.x0 > a.x1 || b.x1 < a.x0 || b.y0 > a.y1 || b.y1 < a.y0)) expected.push_back(U32(k));
    }
    EXPECT_EQ(tree.overlap(a.x0, a.y0, a.x1, a.y1), !expected.empty());
    U32 index;
    // first() restarts the walk over the last overlap result. next() must yield box indices in
    // ascending order for the comparison with the scan's list to hold.
    tree.first();
    while (tree.next(&index)) found.push_back(index);
    EXPECT_EQ(found, expected) << a.x0 << " " << a.y0;
  }
}
