// The built binary on grids it cannot hold: points whose cell index does not
// fit 32 bits are refused once per input, in one line, with no output and
// exit status 1, whether a huge scale or a tiny step puts them there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/las_builder.hpp"
#include "tests/support/test_data.hpp"
#include "tests/tool/run_tool.hpp"

namespace {

using nlohmann::json;

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
  }
  return lines;
}

// Two flightlines crossing, 60 points; `far` (>= 0) is the one point placed
// at X = 2^31 - 1.
void write_crossing(const std::string& path, F64 scale, int far) {
  LasBuildSpec spec;
  spec.point_type = 1;
  spec.num_points = 60;
  spec.scale[0] = spec.scale[1] = spec.scale[2] = scale;
  spec.fill = [far](I64 i, U8* record) {
    const I32 x = far == int(i) ? 2147483647 : I32(5000 + (i % 30) * 10);
    const I32 y = I32(5000 + (i % 30) * (i < 30 ? 10 : -10));
    const I32 z = 100;
    memcpy(record, &x, 4);
    memcpy(record + 4, &y, 4);
    memcpy(record + 8, &z, 4);
    record[14] = 0x09;  // return 1 of 1
    record[16] = U8(I8(i % 7 - 3));
    const U16 id = i < 30 ? 1 : 2;
    memcpy(record + 18, &id, 2);
  };
  ASSERT_TRUE(write_las_file(path, spec));
}

TEST(TrevalonGridLimits, PointsOffTheCellGridRefuseTheirInputInOneLine) {
  const struct {
    const char* label;
    F64 scale;
    int far;
    std::vector<std::string> options;
  } cases[] = {
      // 5000 * 1e6: every point lies beyond 2^31 cells of 1.
      {"huge scale", 1e6, -1, {}},
      // 50 / 1e-9: the step puts every point beyond.
      {"tiny step", 0.01, -1, {"-step", "1e-9"}},
      // Only one point, in the middle of the file, lies beyond.
      {"one far point", 0.01, 31, {"-step", "0.001"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    write_crossing(dir.file("in.las"), c.scale, c.far);
    std::vector<std::string> args = {"-i", "in.las", "-o", "out.las", "-report", "run.json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = run_tool(args, dir.path());
    EXPECT_EQ(r.code, 1) << r.err;
    const std::vector<std::string> errors = lines_starting(r.err, "ERROR: ");
    ASSERT_EQ(errors.size(), 1u) << r.err;
    EXPECT_NE(errors[0].find("off the grid of step"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("coordinates from"), std::string::npos) << errors[0];
    EXPECT_TRUE(lines_starting(r.err, "WARNING: points").empty()) << r.err;
    EXPECT_NE(access(dir.file("out.las").c_str(), F_OK), 0);
    std::ifstream report_file(dir.file("run.json"));
    const json report = json::parse(report_file, nullptr, false);
    ASSERT_FALSE(report.is_discarded());
    EXPECT_EQ(report["exit_status"], 1);
    ASSERT_EQ(report["errors"].size(), 1u);
  }
}

TEST(TrevalonGridLimits, AnInputOffTheGridDoesNotStopTheOthers) {
  TempDir dir;
  write_crossing(dir.file("far.las"), 1e6, -1);
  write_crossing(dir.file("near.las"), 0.01, -1);
  const RunResult r = run_tool({"-i", "far.las", "near.las", "-odix", "_m"}, dir.path());
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(lines_starting(r.err, "ERROR: ").size(), 1u) << r.err;
  EXPECT_NE(access(dir.file("far_m.las").c_str(), F_OK), 0);
  EXPECT_EQ(access(dir.file("near_m.las").c_str(), F_OK), 0);
}

}  // namespace
