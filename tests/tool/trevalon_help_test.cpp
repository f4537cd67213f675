// -h as a user pages it: on standard output, exit 0, the program's own
// options before the long shared lists, and no paths of another system.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_data.hpp"
#include "tests/tool/run_tool.hpp"

namespace {

struct HelpCase {
  const char* binary;
  const char* flag;
  const char* own;     // a line of the program's own options
  const char* shared;  // a line of the shared lists after them; null: none
};

TEST(TrevalonHelp, GoesToStandardOutputOwnOptionsFirst) {
  const std::vector<HelpCase> cases = {
      {TREVALON_BINARY, "-h", "-files_are_flightlines", "-keep_class"},
      {TREVALON_BINARY, "-help", "-remove_overage", "-odix"},
      {TREVALON_INDEX_BINARY, "-h", "-cell_size", nullptr},
      {TREVALON_CONVERT_BINARY, "-h", "trevalon_convert -i in.las -o out.vzk", "-keep_class"},
      {TREVALON_TILE_BINARY, "-h", "trevalon_tile", "-keep_class"},
      {MAKE_SURVEY_BINARY, "-h", "-lines", nullptr},
  };
  for (const HelpCase& c : cases) {
    SCOPED_TRACE(std::string(c.binary) + " " + c.flag);
    TempDir dir;
    std::string out;
    RunResult r = run_program(c.binary, {c.flag}, dir.path(), "", &out);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    const size_t own = out.find(c.own);
    ASSERT_NE(own, std::string::npos) << out;
    if (c.shared) {
      const size_t shared = out.find(c.shared);
      ASSERT_NE(shared, std::string::npos) << out;
      EXPECT_LT(own, shared) << out;
    }
    EXPECT_EQ(out.find("C:\\"), std::string::npos) << out;
    EXPECT_NE(out.find("usage:"), std::string::npos) << out;
    // Every option line has its description in a column beside it.
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("  -", 0) == 0) {
        EXPECT_GE(line.size(), 38u) << line;
      }
    }
  }
}

// After the tool's own options the shared lists follow in the order a
// command line is read: inputs, then what is done to the points, then
// where they go.
TEST(TrevalonHelp, SharedListsFollowInOrder) {
  TempDir dir;
  std::string out;
  ASSERT_EQ(run_program(TREVALON_BINARY, {"-h"}, dir.path(), "", &out).code, 0);
  size_t last = out.find("trevalon's own options:\n");
  ASSERT_NE(last, std::string::npos) << out;
  for (const char* line : {"\n  -i lidar.las ", "\n  -keep_class 1 3 7 ", "\n  -translate_x -2.5 ",
                           "\n  -ignore_class 7 ", "\n  -odix _classified ", "\n  -epsg 2994 "}) {
    const size_t at = out.find(line, last);
    ASSERT_NE(at, std::string::npos) << line << " after " << out.substr(last, 40);
    last = at;
  }
}

// The help says what decides which flightline keeps a cell.
TEST(TrevalonHelp, StepStatesTheDecisionRule) {
  TempDir dir;
  std::string out;
  ASSERT_EQ(run_program(TREVALON_BINARY, {"-h"}, dir.path(), "", &out).code, 0);
  for (const char* words : {"half a step north and east", "five or more of the",
                            "smallest absolute scan angle", "flightline seen first"}) {
    EXPECT_NE(out.find(words), std::string::npos) << words;
  }
}

}  // namespace
