// The area query value: which points lie inside, which box a header states
// for it and which file boxes it rules out, edges included.
#include "las/index/area_query.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(AreaQuery, ContainsLowerEdgesButNotUpperEdgesOrTheRim) {
  // The arguments are minimum x, minimum y, maximum x and maximum y, so (2,3) is the lower-left
  // corner and 5 is the right edge.
  const AreaQuery rect = AreaQuery::rectangle(2, 3, 5, 6);
  // The tile starts at (2,2) with side 3, so its upper edges are at 5.
  const AreaQuery tile = AreaQuery::tile(2, 2, 3);
  // Centre (5,5) and radius 2 put the rim at x = 7 and y = 3.
  const AreaQuery circle = AreaQuery::circle(5, 5, 2);
  // A tile summed in double precision would end at 0.30000000447; in single
  // precision it ends at 0.30000001192.
  const AreaQuery fine = AreaQuery::tile(0.1f, 0.0f, 0.2f);
  // The single-precision sum is widened only after adding. Any x at or above this value is
  // outside, while 0.300000008 lies just below it.
  const F64 fine_edge = F64(0.1f + 0.2f);
  struct Case {
    const char* what;
    const AreaQuery& area;
    F64 x, y;
    bool inside;
  };
  const std::vector<Case> cases = {
      {"rectangle lower-left corner", rect, 2, 3, true},
      {"rectangle just inside the upper corner", rect, std::nextafter(5.0, 0.0),
       std::nextafter(6.0, 0.0), true},
      {"rectangle max x edge", rect, 5, 4, false},
      {"rectangle max y edge", rect, 3, 6, false},
      {"rectangle left of min x", rect, std::nextafter(2.0, 0.0), 4, false},
      {"rectangle below min y", rect, 3, std::nextafter(3.0, 0.0), false},
      {"tile lower-left corner", tile, 2, 2, true},
      {"tile just inside its upper corner", tile, 4.999, 4.999, true},
      {"tile upper x edge", tile, 5, 3, false},
      {"tile upper y edge", tile, 3, 5, false},
      {"tile below its lower y edge", tile, 3, 1.999, false},
      {"tile edge in single precision, inside", fine, 0.300000008, 0.1, true},
      {"tile edge in single precision, on it", fine, fine_edge, 0.1, false},
      {"circle centre", circle, 5, 5, true},
      {"circle rim on the x axis", circle, 7, 5, false},
      {"circle rim on the y axis", circle, 5, 3, false},
      {"circle just inside the rim", circle, std::nextafter(7.0, 0.0), 5, true},
      {"circle corner of its bounding square", circle, 6.5, 6.5, false},
      {"circle near the diagonal rim", circle, 6.4, 6.4, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.area.contains(c.x, c.y), c.inside) << c.what;
  }
  // Without an area every point is read.
  EXPECT_TRUE(AreaQuery().contains(-1e300, 1e300));
  EXPECT_FALSE(AreaQuery().active());
}

TEST(AreaQuery, BoundingBoxEndsATileOneStepShortOfItsEdges) {
  struct Case {
    const char* what;
    AreaQuery area;
    F64 step;
    AreaBox box;
  };
  const std::vector<Case> cases = {
      {"rectangle as given", AreaQuery::rectangle(-1, -2, 3, 4), 0.5, {-1, -2, 3, 4}},
      {"circle's bounding square", AreaQuery::circle(10, 20, 3), 0.5, {7, 17, 13, 23}},
      {"tile a step short", AreaQuery::tile(2, 4, 3), 0.25, {2, 4, 4.75, 6.75}},
      {"tile without a step", AreaQuery::tile(2, 4, 3), 0, {2, 4, 5, 7}},
      // In double precision: 0.1f + 0.2f summed in single precision would
      // give another upper bound.
      {"tile summed in double precision",
       AreaQuery::tile(0.1f, 0.1f, 0.2f),
       0,
       {F64(0.1f), F64(0.1f), F64(0.1f) + F64(0.2f), F64(0.1f) + F64(0.2f)}},
  };
  for (const Case& c : cases) {
    // The same step is passed for x and y.
    const AreaBox b = c.area.bounding_box(c.step, c.step);
    // Exact equality is used, because every expected bound is an exact sum of the given values.
    EXPECT_EQ(b.min_x, c.box.min_x) << c.what;
    EXPECT_EQ(b.min_y, c.box.min_y) << c.what;
    EXPECT_EQ(b.max_x, c.box.max_x) << c.what;
    EXPECT_EQ(b.max_y, c.box.max_y) << c.what;
  }
}

// The cases below compare how edges are treated. A box starting on a rectangle's maximum is not
// missed. A box starting on a tile's upper edge, or on the circle's right side at x = 5, is
// missed. A box ending on any lower edge is not missed.
TEST(AreaQuery, MissesOnlyBoxesBeyondItsEdges) {
  const AreaQuery rect = AreaQuery::rectangle(0, 0, 10, 10);
  const AreaQuery tile = AreaQuery::tile(0, 0, 10);
  const AreaQuery circle = AreaQuery::circle(0, 0, 5);
  struct Case {
    const char* what;
    const AreaQuery& area;
    AreaBox box;
    bool missed;
  };
  const std::vector<Case> cases = {
      {"box overlapping a rectangle", rect, {5, 5, 15, 15}, false},
      {"box starting on a rectangle's max x", rect, {10, 0, 20, 10}, false},
      {"box starting beyond a rectangle's max y", rect, {0, 10.5, 10, 20}, true},
      {"box ending on a rectangle's min x", rect, {-10, 0, 0, 10}, false},
      {"box ending before a rectangle's min y", rect, {0, -10, 10, -0.5}, true},
      {"box starting on a tile's upper x edge", tile, {10, 0, 20, 10}, true},
      {"box starting on a tile's upper y edge", tile, {0, 10, 10, 20}, true},
      {"box starting just below a tile's upper edge", tile, {9.99, 0, 20, 10}, false},
      {"box ending on a tile's lower edge", tile, {-10, -10, 0, 0}, false},
      {"box starting on the circle's right", circle, {5, -1, 6, 1}, true},
      {"box ending on the circle's left", circle, {-6, -1, -5, 1}, false},
      {"box beyond the circle's bottom", circle, {-1, -9, 1, -5.5}, true},
      // Judged by the bounding square: a box in its corner is not ruled out.
      {"box in a corner of the circle's square", circle, {4, 4, 6, 6}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.area.misses(c.box), c.missed) << c.what;
  }
  // A default query misses no box, even one far away.
  EXPECT_FALSE(AreaQuery().misses({1e300, 1e300, 1e300, 1e300}));
}

// Boxes that share only an edge or a corner still count as overlapping.
TEST(AreaBox, TouchingBoxesAreNotDisjoint) {
  const AreaBox box{0, 0, 10, 10};
  struct Case {
    AreaBox other;
    bool disjoint;
  };
  const std::vector<Case> cases = {
      {{10, 0, 20, 10}, false},  {{0, 10, 10, 20}, false},  {{-5, -5, 0, 0}, false},
      {{10.5, 0, 20, 10}, true}, {{0, -9, 10, -0.5}, true}, {{-9, 0, -0.1, 10}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(box.disjoint(c.other), c.disjoint)
        << c.other.min_x << " " << c.other.min_y << " " << c.other.max_x << " " << c.other.max_y;
    // Each case is checked in both directions, so disjoint must be symmetric.
    EXPECT_EQ(c.other.disjoint(box), c.disjoint);
  }
}

}  // namespace
