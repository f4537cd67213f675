// Flightlines recovered from GPS time through the built tool: times that
// belong to no interval, far-off times, and more lines than the point
// source IDs can number.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "las/core/platform.hpp"
#include "tests/support/las_builder.hpp"
#include "tests/support/test_data.hpp"
#include "tests/tool/run_tool.hpp"

namespace {

// Point type 1 record: X, Y, Z at 0, 4, 8, classification at 15, scan
// angle at 16, point source at 18, GPS time at 20.
struct Pt {
  F64 x, y, gps;
  I8 angle;
};

void put_point(U8* record, const Pt& p) {
  memset(record, 0, 28);
  const I32 x = I32(std::lround(p.x * 100)), y = I32(std::lround(p.y * 100)), z = 1000;
  memcpy(record, &x, 4);
  memcpy(record + 4, &y, 4);
  memcpy(record + 8, &z, 4);
  record[14] = 0x09;  // return 1 of 1
  record[15] = 1;     // unclassified
  record[16] = U8(p.angle);
  memcpy(record + 20, &p.gps, 8);
}

bool write_points(const std::string& path, const std::vector<Pt>& points) {
  LasBuildSpec spec;
  spec.point_type = 1;
  spec.num_points = I64(points.size());
  spec.fill = [&](I64 k, U8* record) { put_point(record, points[size_t(k)]); };
  return write_las_file(path, spec);
}

// Two strips over the same 10 x 10 square, far apart in time: the second,
// seen at a steeper angle, is the overage wherever both cover a cell.
std::vector<Pt> two_strips() {
  std::vector<Pt> points;
  for (int k = 0; k < 200; k++) {
    points.push_back({(k % 10) + 0.25, ((k / 10) % 10) + 0.25, 0.1 * k, 2});
  }
  for (int k = 0; k < 200; k++) {
    points.push_back({(k % 10) + 0.75, ((k / 10) % 10) + 0.75, 500.0 + 0.1 * k, 15});
  }
  return points;
}

std::vector<std::vector<U8>> records_of(const std::string& path) {
  U8 type = 0;
  U16 length = 0;
  std::vector<std::vector<U8>> records;
  read_las_records(path, type, length, records);
  return records;
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

}  // namespace

TEST(TrevalonRecovery, PointsWithoutFiniteTimesAreLeftOutAndFarTimesKept) {
  TempDir dir;
  const std::vector<Pt> clean = two_strips();
  ASSERT_TRUE(write_points(dir.file("clean.las"), clean));
  RunResult r =
      run_tool({"-i", "clean.las", "-o", "clean_out.las", "-recover_flightlines"}, dir.path());
  ASSERT_EQ(r.code, 0) << r.err;
  const auto clean_out = records_of(dir.file("clean_out.las"));
  ASSERT_EQ(clean_out.size(), clean.size());
  int marked = 0;
  for (const auto& rec : clean_out) marked += rec[15] == 12 ? 1 : 0;
  ASSERT_GT(marked, 0) << "the fixture must have overage";

  // The same points with others among them. Timeless ones at the best
  // angle would win cells if they took part; far-off ones form lines of
  // their own.
  const F64 nan = std::nan("");
  struct Case {
    const char* name;
    std::vector<Pt> extra;
    const char* warning;  // nullptr: none
    const char* lines;
  } cases[] = {
      {"nan_inf",
       {{1.5, 1.5, nan, 0}, {2.5, 2.5, INFINITY, 0}, {3.5, 3.5, -INFINITY, 0}},
       "WARNING: 3 points of 'mixed.las' have no finite GPS time",
       "recovered 2 flight lines"},
      {"far", {{1.5, 1.5, 1e300, 0}, {2.5, 2.5, -1e300, 0}}, nullptr, "recovered 4 flight lines"},
  };
  for (const Case& c : cases) {
    std::vector<Pt> mixed = clean;
    // Among the first strip's points, not at the end.
    mixed.insert(mixed.begin() + 50, c.extra.begin(), c.extra.end());
    ASSERT_TRUE(write_points(dir.file("mixed.las"), mixed));
    r = run_tool({"-i", "mixed.las", "-o", "mixed_out.las", "-recover_flightlines", "-v"},
                 dir.path());
    EXPECT_EQ(r.code, 0) << c.name << "\n" << r.err;
    EXPECT_EQ(count(r.err, "ERROR"), 0) << c.name << "\n" << r.err;
    EXPECT_EQ(r.err.find("usage"), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_EQ(count(r.err, c.lines), 1) << c.name << "\n" << r.err;
    if (c.warning) {
      EXPECT_EQ(count(r.err, c.warning), 1) << c.name << "\n" << r.err;
    } else {
      EXPECT_EQ(r.err.find("finite"), std::string::npos) << c.name << "\n" << r.err;
    }
    const auto out = records_of(dir.file("mixed_out.las"));
    ASSERT_EQ(out.size(), mixed.size()) << c.name;
    if (c.warning) {
      // Left out of the decision: the others are marked as without them,
      // and they pass unmarked.
      for (size_t k = 0; k < out.size(); k++) {
        const bool extra = k >= 50 && k < 50 + c.extra.size();
        const size_t at = k < 50 ? k : k - (extra ? 0 : c.extra.size());
        if (extra) {
          EXPECT_EQ(out[k][15], 1) << c.name << " point " << k;
        } else {
          EXPECT_EQ(out[k][15], clean_out[at][15]) << c.name << " point " << k;
        }
      }
    }
  }
}

TEST(TrevalonRecovery, MoreLinesThanIdsHoldStopTheRun) {
  TempDir dir;
  // Every point 40 s after the one before: a line of its own each.
  for (int lines : {65536, 70000}) {
    std::vector<Pt> points;
    for (int k = 0; k < lines; k++) points.push_back({F64(k % 100), F64(k / 100), 40.0 * k, 5});
    ASSERT_TRUE(write_points(dir.file("many.las"), points));
    const RunResult r =
        run_tool({"-i", "many.las", "-o", "many_out.las", "-recover_flightlines"}, dir.path());
    EXPECT_EQ(r.code, 1) << lines << "\n" << r.err;
    EXPECT_EQ(count(r.err, "ERROR"), 1) << lines << "\n" << r.err;
    EXPECT_NE(r.err.find("recovered " + std::to_string(lines) + " flight lines in 'many.las'"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(platform::file_exists(dir.file("many_out.las").c_str())) << lines;
  }
}
