// trevalon_convert run as a user would: records survey a round trip through
// the compressed format unchanged, and a filter gives what the tool gives
// with the same filter where it marks nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_data.hpp"
#include "tests/tool/run_tool.hpp"
#include "tools/survey_generator.hpp"

namespace {

namespace fs = std::filesystem;

using Records = std::vector<std::vector<U8>>;

RunResult run_convert(const std::vector<std::string>& args, const std::string& dir,
                      std::string* out = nullptr) {
  return run_program(TREVALON_CONVERT_BINARY, args, dir, "", out);
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Records records_of(const std::string& path, U8* type = nullptr) {
  U8 t = 0;
  U16 length = 0;
  Records r;
  EXPECT_TRUE(read_las_records(path, t, length, r)) << path;
  if (type) *type = t;
  return r;
}

class TrevalonConvert : public ToolRunTest {
 protected:
  void SetUp() override {
    SurveySpec spec;
    spec.points = 8000;
    spec.line_length = 150.0;
    spec.swath = 60.0;
    for (const U8 type : {U8(1), U8(3), U8(6), U8(8)}) {
      spec.point_type = type;
      ASSERT_TRUE(write_survey(spec, inputs.file("t" + std::to_string(type) + ".las")));
    }
    // One flightline: the tool finds nothing to mark.
    spec.point_type = 1;
    spec.flightlines = 1;
    ASSERT_TRUE(write_survey(spec, inputs.file("one.las")));
  }
};

TEST_F(TrevalonConvert, LasToVzkToLasKeepsEveryRecord) {
  for (const char* name : {"t1", "t3", "t6", "t8"}) {
    const std::string dir = run_dir(name, {std::string(name) + ".las"});
    RunResult r = run_convert({"-i", std::string(name) + ".las", "-o", "packed.vzk"}, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    r = run_convert({"-i", "packed.vzk", "-olas", "-o", "back.las"}, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_LT(fs::file_size(dir + "/packed.vzk"), fs::file_size(dir + "/back.las")) << name;
    U8 in_type = 0, out_type = 0;
    const Records in = records_of(dir + "/" + name + ".las", &in_type);
    const Records out = records_of(dir + "/back.las", &out_type);
    EXPECT_EQ(in_type, out_type) << name;
    ASSERT_EQ(in.size(), out.size()) << name;
    EXPECT_TRUE(in == out) << name;
  }
}

// An input cut short is converted as far as it goes, and the run fails with
// the one line that says how many points of how many, copies or not.
TEST_F(TrevalonConvert, AnInputCutShortFailsTheRun) {
  for (const char* cores : {"1", "2"}) {
    const std::string dir = run_dir(std::string("short") + cores, {"t1.las", "one.las"});
    U8 type = 0;
    const Records whole = records_of(dir + "/one.las", &type);
    ASSERT_EQ(type, 1);
    // A thousand records and part of the one before them are gone.
    fs::resize_file(dir + "/one.las", fs::file_size(dir + "/one.las") - 28 * 1000 - 5);
    const RunResult r =
        run_convert({"-i", "t1.las", "one.las", "-odix", "_c", "-cores", cores}, dir);
    EXPECT_EQ(r.code, 1) << cores << ": " << r.err;
    const std::string line = "ERROR: 'one.las' holds only " + std::to_string(whole.size() - 1001) +
                             " of the " + std::to_string(whole.size()) + " points it claims";
    EXPECT_NE(r.err.find(line), std::string::npos) << cores << ": " << r.err;
    const Records out = records_of(dir + "/one_c.las");
    ASSERT_EQ(out.size(), whole.size() - 1001) << cores;
    EXPECT_TRUE(std::equal(out.begin(), out.end(), whole.begin())) << cores;
    EXPECT_TRUE(records_of(dir + "/t1_c.las") == records_of(dir + "/t1.las")) << cores;
  }
}

// Point types 0-5 hold classes below 32: a transform that gives one point a
// higher class must not leave it to the points read after it, where a later
// operation of the chain would no longer see their own class 0.
TEST_F(TrevalonConvert, AClassTheRecordCannotHoldStaysWithItsPoint) {
  const std::string dir = run_dir("high_class", {"t1.las"});
  RunResult r = run_convert(
      {"-i", "t1.las", "-change_classification_from_to", "2", "0", "-o", "zero.las"}, dir);
  ASSERT_EQ(r.code, 0) << r.err;
  const Records in = records_of(dir + "/zero.las");
  // The middle height of the survey parts the points.
  std::vector<I32> heights;
  for (const auto& record : in) {
    I32 z;
    memcpy(&z, record.data() + 8, 4);
    heights.push_back(z);
  }
  std::vector<I32> sorted = heights;
  std::sort(sorted.begin(), sorted.end());
  const I32 middle = sorted[sorted.size() / 2];
  r = run_convert({"-i", "zero.las", "-classify_z_above_as", std::to_string(middle * 0.01 + 0.005),
                   "40", "-change_classification_from_to", "0", "7", "-o", "out.las"},
                  dir);
  ASSERT_EQ(r.code, 0) << r.err;
  const Records out = records_of(dir + "/out.las");
  ASSERT_EQ(out.size(), in.size());
  size_t above = 0;
  for (size_t k = 0; k < in.size(); k++) {
    const U8 was = in[k][15] & 31, now = out[k][15] & 31;
    if (heights[k] > middle) {
      above++;
      EXPECT_EQ(now, 0) << k << ": class 40 does not fit the record";
    } else {
      EXPECT_EQ(now, was == 0 ? 7 : was) << k;
    }
  }
  EXPECT_GT(above, 0u);
  EXPECT_LT(above, in.size());
}

TEST_F(TrevalonConvert, AFilterGivesWhatTheToolGivesWithNothingMarked) {
  const std::string dir = run_dir("filter", {"one.las"});
  const std::vector<std::vector<std::string>> options = {
      {"-keep_class", "2"},
      {"-drop_scan_angle_above", "10", "-keep_first"},
      {"-translate_xyz", "1", "2", "3", "-set_classification", "9"},
      {"-keep_xy", "500120", "4000000", "500200", "4000200"},
      // A system without a target replaces the input's in the header.
      {"-epsg", "32633"},
  };
  for (size_t k = 0; k < options.size(); k++) {
    const std::string a = "a" + std::to_string(k) + ".las", b = "b" + std::to_string(k) + ".las";
    std::vector<std::string> convert = {"-i", "one.las", "-o", a};
    std::vector<std::string> tool = {"-i", "one.las", "-o", b};
    convert.insert(convert.end(), options[k].begin(), options[k].end());
    tool.insert(tool.end(), options[k].begin(), options[k].end());
    RunResult r = run_convert(convert, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    r = run_tool(tool, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    const Records converted = records_of(dir + "/" + a);
    EXPECT_FALSE(converted.empty()) << k;
    // Filters drop points; the transform and the system keep them all.
    EXPECT_LT(converted.size(), records_of(dir + "/one.las").size() + (k == 2 || k == 4 ? 1 : 0))
        << k;
    // The same file, header included.
    EXPECT_EQ(file_bytes(dir + "/" + a), file_bytes(dir + "/" + b)) << k;
  }
}

TEST_F(TrevalonConvert, OutputOptionsNameAndPlaceAsTheToolDoes) {
  const std::string dir = run_dir("outputs", {"t1.las", "t3.las", "t6.las"});
  fs::create_directory(dir + "/one");
  fs::create_directory(dir + "/two");
  RunResult r = run_convert({"-i", "t*.las", "-odir", "one", "-odix", "_c", "-ovzk"}, dir);
  ASSERT_EQ(r.code, 0) << r.err;
  r = run_convert({"-i", "t*.las", "-odir", "two", "-odix", "_c", "-ovzk", "-cores", "2"}, dir);
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* name : {"t1_c.vzk", "t3_c.vzk", "t6_c.vzk"}) {
    ASSERT_TRUE(fs::exists(dir + "/one/" + name)) << name;
    // Copies write the same bytes as one process.
    EXPECT_EQ(file_bytes(dir + "/one/" + name), file_bytes(dir + "/two/" + name)) << name;
  }
  // Merged inputs make one output of all their records.
  fs::copy_file(inputs.file("one.las"), dir + "/one.las");
  r = run_convert({"-i", "t1.las", "one.las", "-merged", "-o", "m.las"}, dir);
  ASSERT_EQ(r.code, 0) << r.err;
  Records both = records_of(dir + "/t1.las");
  const Records second = records_of(dir + "/one.las");
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_TRUE(records_of(dir + "/m.las") == both);
  // Standard output holds the records.
  std::string out;
  r = run_convert({"-i", "t1.las", "-stdout", "-olas"}, dir, &out);
  ASSERT_EQ(r.code, 0) << r.err;
  { std::ofstream(dir + "/piped.las", std::ios::binary) << out; }
  EXPECT_TRUE(records_of(dir + "/piped.las") == records_of(dir + "/t1.las"));
}

// Outputs are named by the plan the tool uses: the same names, the same
// refusals before any point is read, with or without copies.
TEST_F(TrevalonConvert, NamesAndRefusesOutputsAsTheToolDoes) {
  const struct {
    std::vector<std::string> args;
    const char* error;  // nullptr: both run and write `made`
    const char* made = nullptr;
  } cases[] = {
      {{"-i", "t1.las", "sub/t1.las", "-odir", "out"},
       "ERROR: the output 'out/t1.las' of 'sub/t1.las' would replace the output 'out/t1.las' of "
       "'t1.las'\n"},
      {{"-i", "t1.las", "sub/t1.las", "-odir", "out", "-cores", "2"},
       "ERROR: the output 'out/t1.las' of 'sub/t1.las' would replace the output 'out/t1.las' of "
       "'t1.las'\n"},
      {{"-i", "t1.las", "t3.las", "-o", "t3.las"},
       "ERROR: the output 't3.las' of 't1.las' would replace the input 't3.las'\n"},
      {{"-i", "t1.las", "t3.las", "-odir", "out", "-ocut", "1"},
       "ERROR: the output 'out/t.las' of 't3.las' would replace the output 'out/t.las' of "
       "'t1.las'\n"},
      {{"-i", "t1.las", "t3.las", "-odir", "out", "-ocut", "1", "-cores", "2"},
       "ERROR: the output 'out/t.las' of 't3.las' would replace the output 'out/t.las' of "
       "'t1.las'\n"},
      {{"-i", "t1.las", "-o", "t1.las"}, "ERROR: input and output file name are identical\n"},
      // A name equal to its input's is numbered instead.
      {{"-i", "t1.las"}, nullptr, "t1_1.las"},
      {{"-i", "t1.las", "t3.las", "-odix", "_x", "-odir", "out", "-cores", "2"},
       nullptr,
       "out/t3_x.las"},
  };
  int run = 0;
  for (const auto& c : cases) {
    std::vector<RunResult> results;
    std::vector<std::string> dirs;
    for (const bool tool : {false, true}) {
      const std::string dir = run_dir("plan" + std::to_string(run++), {"t1.las", "t3.las"});
      fs::create_directory(dir + "/sub");
      fs::create_directory(dir + "/out");
      fs::copy_file(inputs.file("t6.las"), dir + "/sub/t1.las");
      results.push_back(tool ? run_tool(c.args, dir) : run_convert(c.args, dir));
      dirs.push_back(dir);
    }
    for (size_t k = 0; k < 2; k++) {
      const char* program = k ? "trevalon" : "trevalon_convert";
      const RunResult& r = results[k];
      if (c.error) {
        EXPECT_EQ(r.code, 1) << program << ": " << c.error;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << program << ": " << r.err;
        // Refused before anything was written.
        EXPECT_TRUE(fs::is_empty(dirs[k] + "/out")) << program << ": " << c.error;
      } else {
        EXPECT_EQ(r.code, 0) << program << ": " << r.err;
        EXPECT_TRUE(fs::exists(dirs[k] + "/" + c.made)) << program << ": " << c.made;
      }
    }
  }
}

// What the tool writes without a point file: its layers files, read back
// with -itrl, give the tool's marked points; a system given without a
// target is stamped into the header as the tool stamps it.
TEST_F(TrevalonConvert, LayersAndGivenSystemAsTheToolHasThem) {
  const std::string dir = run_dir("layers", {"t1.las", "t6.las"});
  for (const char* name : {"t1", "t6"}) {
    const std::string las = std::string(name) + ".las";
    RunResult r = run_tool({"-i", las, "-otrl", "-quiet"}, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    r = run_tool({"-i", las, "-o", std::string(name) + "_marked.las", "-quiet"}, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    r = run_convert({"-i", las, "-itrl", "-o", std::string(name) + "_baked.las"}, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    // Said as the tool says it.
    EXPECT_NE(r.err.find("WARNING: do not expect TRL files to work across different versions\n"),
              std::string::npos)
        << r.err;
    const Records marked = records_of(dir + "/" + name + "_marked.las");
    EXPECT_TRUE(records_of(dir + "/" + name + "_baked.las") == marked) << name;
    // Some points were marked, so the layers did something.
    EXPECT_FALSE(records_of(dir + "/" + las) == marked) << name;
  }
  // Without a layers file the input is read as it is, as by the tool.
  RunResult r =
      run_convert({"-i", "t1.las", "-itrl", "-itrldir", "nowhere", "-o", "plain.las"}, dir);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("WARNING: could not open TRL file ... skipping\n"), std::string::npos)
      << r.err;
  EXPECT_TRUE(records_of(dir + "/plain.las") == records_of(dir + "/t1.las"));
  r = run_convert({"-stdin", "-itrl", "-o", "x.las"}, dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("ERROR: cannot use '-itrl' for piped input\n"), std::string::npos) << r.err;
}

// What filters and transforms change, recorded with -otrl and read back
// with -itrl, is what a point file of the same conversion holds; layers
// recorded over layers applied join them in their file.
TEST_F(TrevalonConvert, LayersFilesRecordTheFiltersAndTransforms) {
  const std::string dir = run_dir("otrl", {"t1.las", "t6.las"});
  fs::create_directory(dir + "/one");
  fs::create_directory(dir + "/two");
  const std::vector<std::string> change = {"-keep_first", "-set_classification", "9"};
  for (const char* cores : {"1", "2"}) {
    std::vector<std::string> args = {
        "-i",     "t1.las", "t6.las",   "-quiet",
        "-cores", cores,    "-otrldir", cores[0] == '1' ? "one" : "two"};
    args.insert(args.end(), change.begin(), change.end());
    const RunResult r = run_convert(args, dir);
    ASSERT_EQ(r.code, 0) << r.err;
  }
  for (const char* name : {"t1", "t6"}) {
    const std::string trl = std::string(name) + ".trl";
    // Copies write what one process writes.
    EXPECT_EQ(file_bytes(dir + "/one/" + trl), file_bytes(dir + "/two/" + trl)) << name;
    std::vector<std::string> direct = {"-i",           std::string(name) + ".las",
                                       "-o",           std::string(name) + "_direct.las",
                                       "-translate_z", "5"};
    direct.insert(direct.end(), change.begin(), change.end());
    RunResult r = run_convert(direct, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    // A second layer on top of the first.
    r = run_convert({"-i", std::string(name) + ".las", "-itrl", "-itrldir", "one", "-otrl",
                     "-translate_z", "5", "-quiet"},
                    dir);
    ASSERT_EQ(r.code, 0) << r.err;
    r = run_convert({"-i", std::string(name) + ".las", "-itrl", "-itrldir", "one", "-o",
                     std::string(name) + "_layered.las", "-quiet"},
                    dir);
    ASSERT_EQ(r.code, 0) << r.err;
    const Records layered = records_of(dir + "/" + name + "_layered.las");
    EXPECT_LT(layered.size(), records_of(dir + "/" + name + ".las").size()) << name;
    EXPECT_TRUE(layered == records_of(dir + "/" + name + "_direct.las")) << name;
  }
  const struct {
    std::vector<std::string> args;
    const char* error;
  } refused[] = {
      {{"-i", "t1.las", "-otrl"},
       "ERROR: '-otrl' records what filters and transforms change. none was given\n"},
      {{"-i", "t1.las", "-otrl", "-keep_first", "-epsg", "32633", "-target_epsg", "4326"},
       "ERROR: a layers file cannot move points. '-otrl' and a target projection cannot be "
       "combined.\n"},
      {{"-i", "t1.las", "-otrl", "-keep_first", "-inside", "0", "0", "1", "1"},
       "ERROR: inside queries and '-otrl' cannot currently be combined.\n"},
      {{"-stdin", "-otrl", "-keep_first"}, "ERROR: cannot use '-otrl' for piped input\n"},
      // One input's layers would be applied to the points of all.
      {{"-i", "t1.las", "t6.las", "-merged", "-itrl", "-o", "m.las"},
       "ERROR: '-merged' and layers files cannot currently be combined.\n"},
  };
  for (const auto& c : refused) {
    const RunResult r = run_convert(c.args, dir);
    EXPECT_EQ(r.code, 1) << c.error;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir + "/t1.trl"));
}

TEST_F(TrevalonConvert, ErrorsAndHelp) {
  const std::string dir = run_dir("errors", {"t1.las"});
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{}, "ERROR: no input specified\n"},
      {{"-i", "t1.las", "-o", "t1.las"}, "ERROR: input and output file name are identical\n"},
      {{"-i", "t1.las", "-step", "2"}, "ERROR: cannot understand argument '-step'\n"},
      {{"-i", "t1.las", "-ignore_class", "7"},
       "ERROR: this tool does not process '-ignore_xxxx' options\n"},
      {{"-i", "t1.las", "-cores"}, "ERROR: '-cores' needs 1 argument"},
      {{"-i", "missing.las", "-o", "x.las"}, "ERROR: "},
      {{"-i", "t1.las", "-o", "nowhere/x.las"},
       "ERROR: cannot write to output directory 'nowhere': No such file or directory\n"},
      {{"-i", "notes.las", "-o", "x.las"},
       "ERROR: cannot read 'notes.las' as LAS: reading header."},
  };
  {
    std::ofstream notes(dir + "/notes.las");
    notes << "no\n";
  }
  for (const auto& c : cases) {
    RunResult r = run_convert(c.args, dir);
    EXPECT_EQ(r.code, 1) << c.error;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    // One line says what failed.
    EXPECT_EQ(r.err.find("ERROR: ", r.err.find("ERROR: ") + 1), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir + "/x.las"));
  std::string out;
  RunResult r = run_convert({"-h"}, dir, &out);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(out.find("trevalon_convert -i in.las -o out.vzk"), std::string::npos) << out;
  EXPECT_NE(out.find("-odix"), std::string::npos) << out;
}

}  // namespace
