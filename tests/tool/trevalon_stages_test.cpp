// A run spread over many tasks: every stage is the whole command line plus
// one stage option. The staged run must write every output byte for byte as
// the run on one machine does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_data.hpp"
#include "tests/tool/run_tool.hpp"
#include "tool/stage_raster.hpp"
#include "tools/survey_generator.hpp"

namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode into a string. A path that cannot be opened gives an empty
// string, which is why later checks such as the one in the grouping test reject empty bytes.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Splits on runs of whitespace with no quoting, so "-odix _m -image" becomes the three words
// "-odix", "_m" and "-image", each pushed as its own argument.
std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// Every file below a directory (relative names) but the runner's captures
// and the stage files named *.trs, *.ssw / part*.json.
std::map<std::string, std::string> outputs_of(const std::string& dir) {
  // Keyed by relative path, so two directories compare name by name whatever order the iterator
  // walks them in. The run directory also holds the copied inputs, so they are compared too, and
  // an input a run altered would show as differing.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), dir).string();
    // The runner's capture files differ between runs and are not outputs.
    if (name == "stderr.txt" || name == "stdin.txt" || name == "stdout.txt") continue;
    const auto extension = entry.path().extension();
    // The extension of "r0.trs.ssw" is ".ssw", so swath sums are skipped along with ".trs"
    // rasters. The prefix test only sees names starting with "part" at the top level, because a
    // file under "sub/" has a relative name starting "sub/".
    if (extension == ".trs" || extension == ".ssw" || name.rfind("part", 0) == 0) continue;
    files[name] = file_bytes(entry.path().string());
  }
  return files;
}

// Builds the synthetic surveys the tests use. Each test names them by file name in run_dir, and
// run_dir places those inputs in the directory it returns, where later steps copy them from.
class TrevalonStages : public ToolRunTest {
 protected:
  void SetUp() override {
    SurveySpec spec;
    spec.points = 8000;
    spec.line_length = 120.0;
    spec.swath = 60.0;
    // Tiles of per-input mode: LAS and VZK, legacy and LAS 1.4 points.
    const char* tiles[] = {"a.las", "b.las", "c.vzk"};
    for (int k = 0; k < 3; k++) {
      // A distinct seed per tile gives three different point sets, so an output written for the
      // wrong input would not match byte for byte.
      spec.seed = U32(k + 1);
      // Only k == 1, b.las, gets point type 6; a.las and c.vzk keep type 1.
      spec.point_type = k == 1 ? 6 : 1;
      ASSERT_TRUE(write_survey(spec, inputs.file(tiles[k])));
    }
    // Files as flightlines: one file per flightline, in both formats.
    spec.seed = 7;
    spec.point_type = 1;
    spec.flightlines = 5;
    spec.points = 10000;
    // With flightlines set to 5, the tests afterwards find these as line_1.las to line_5.las, one
    // file per flightline.
    ASSERT_TRUE(write_survey_split(spec, inputs.file("line"), "las"));
    // The same survey in VZK with point type 6 gives zline_1.vzk to zline_5.vzk, the LAS 1.4 set
    // used by the -flag_as_overlap cases.
    spec.point_type = 6;
    ASSERT_TRUE(write_survey_split(spec, inputs.file("zline"), "vzk"));
    // In feet by their geo keys: the grid's step is tripled.
    spec.point_type = 1;
    spec.flightlines = 3;
    spec.in_feet = true;
    ASSERT_TRUE(write_survey_split(spec, inputs.file("fline"), "las"));
  }
};

// For each option set, -stage_plan must print a JSON plan on stdout with the mode, inputs, output
// names, buffering, report and image flags. The second loop then checks that a real run writes
// every output the plan names.
TEST_F(TrevalonStages, PlanNamesInputsAndOutputsAsTheRunDoes) {
  const std::string dir = run_dir("plan", {"a.las", "b.las", "c.vzk"});
  fs::create_directory(dir + "/sub");
  struct Case {
    std::string options;
    std::string mode;
    std::vector<std::string> outputs;
    bool buffered;
    const char* report;
    bool image;
  } cases[] = {
      {"-o out.las", "per_input", {"out.las", "b_1.las", "c_1.las"}, false, nullptr, false},
      {"-o out.vzk -buffered 10 -image",
       "per_input",
       {"out.vzk", "b_1.vzk", "c_1.vzk"},
       true,
       nullptr,
       true},
      {"-odir sub -olas -report run.json",
       "per_input",
       {"sub/a.las", "sub/b.las", "sub/c.las"},
       false,
       "run.json",
       false},
      {"-faf -odix _m",
       "files_are_flightlines",
       {"a_m.las", "b_m.las", "c_m.las"},
       false,
       nullptr,
       false},
      {"-otrl", "per_input", {"a.trl", "b.trl", "c.trl"}, false, nullptr, false},
      {"-merged -o m.las", "merged", {"m.las", "", ""}, false, nullptr, false},
      {"-stdout", "per_input", {"", "", ""}, false, nullptr, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-i", "a.las", "b.las", "c.vzk"};
    for (const std::string& w : split_words(c.options)) args.push_back(w);
    // The stage option goes after the whole command line, matching how every staged task in this
    // file is built.
    args.push_back("-stage_plan");
    std::string out;
    // run_program captures stdout into out, which is parsed as the plan. run_tool, used elsewhere,
    // does not capture it.
    const RunResult r = run_program(TREVALON_BINARY, args, dir, "", &out);
    ASSERT_EQ(r.code, 0) << c.options << "\n" << r.err;
    const nlohmann::json plan = nlohmann::json::parse(out);
    EXPECT_EQ(plan["version"], 1);
    EXPECT_EQ(plan["mode"], c.mode) << c.options;
    EXPECT_EQ(plan["inputs"], (std::vector<std::string>{"a.las", "b.las", "c.vzk"}));
    EXPECT_EQ(plan["outputs"], c.outputs) << c.options;
    EXPECT_EQ(plan["buffered"], c.buffered) << c.options;
    if (c.report) {
      EXPECT_EQ(plan["report"], c.report);
    } else {
      EXPECT_TRUE(plan["report"].is_null()) << c.options;
    }
    // After every case, including the one with "-report run.json", no report file may exist yet.
    EXPECT_EQ(plan["image"], c.image) << c.options;
    // The plan reads and writes nothing.
    EXPECT_FALSE(fs::exists(dir + "/run.json"));
  }
  // Outputs the plan names are the ones the run writes.
  for (const std::string options : {"-o out.vzk", "-odir sub -olas", "-faf -odix _m"}) {
    // Three option sets that write real files: -o with a VZK name, an output directory with a
    // format switch, and flightline mode with a suffix.
    std::vector<std::string> args = {"-i", "a.las", "b.las", "c.vzk"};
    for (const std::string& w : split_words(options)) args.push_back(w);
    std::string out;
    args.push_back("-stage_plan");
    ASSERT_EQ(run_program(TREVALON_BINARY, args, dir, "", &out).code, 0);
    // Drops "-stage_plan" so the real run has exactly the command line the plan was made from.
    args.pop_back();
    ASSERT_EQ(run_tool(args, dir).code, 0) << options;
    // Kept whole: the loop must not walk a part of a destroyed temporary.
    const nlohmann::json plan = nlohmann::json::parse(out);
    // Every name the plan lists is checked to exist relative to the run directory; empty names
    // never occur for these option sets.
    for (const auto& name : plan["outputs"]) {
      EXPECT_TRUE(fs::exists(dir + "/" + name.get<std::string>())) << options << " " << name;
    }
  }
}

// For each option set, the whole run and three separate -stage_input runs, one per input, must
// leave the same files with the same bytes in their own directories.
TEST_F(TrevalonStages, StageInputWritesWhatTheWholeRunWritesForThatInput) {
  const std::vector<std::string> names = {"a.las", "b.las", "c.vzk"};
  const char* cases[] = {
      "-o out.las",
      "-o out.vzk -buffered 20 -remove_overage",
      "-odir sub -ovzk -flag_as_withheld -image",
      "-odix _m -olas -buffered 15 -entire_overlap",
      "-otrl -classify_as 18",
  };
  int n = 0;
  for (const char* options : cases) {
    const std::string label = std::to_string(n++);
    // Separate directories keep the two runs from seeing each other's outputs; each gets its own
    // copy of the three inputs.
    const std::string whole = run_dir("whole" + label, names);
    const std::string staged = run_dir("staged" + label, names);
    // Needed for "-odir sub"; it is created in both directories so they stay alike for every case.
    fs::create_directory(whole + "/sub");
    fs::create_directory(staged + "/sub");
    std::vector<std::string> args = {"-i", "a.las", "b.las", "c.vzk"};
    for (const std::string& w : split_words(options)) args.push_back(w);
    const RunResult one = run_tool(args, whole);
    ASSERT_EQ(one.code, 0) << options << "\n" << one.err;
    // In reverse: no task may depend on another having run before.
    for (int k = 2; k >= 0; k--) {
      // Each stage gets the whole run's command line unchanged, plus "-stage_input k".
      std::vector<std::string> stage = args;
      stage.push_back("-stage_input");
      stage.push_back(std::to_string(k));
      const RunResult r = run_tool(stage, staged);
      ASSERT_EQ(r.code, 0) << options << " input " << k << "\n" << r.err;
    }
    // Runner captures are filtered out, so only written outputs and the inputs are compared.
    const auto expected = outputs_of(whole);
    const auto got = outputs_of(staged);
    // The inputs themselves are counted, so more than three files means the whole run wrote at
    // least one output; otherwise two empty runs would pass.
    EXPECT_GT(expected.size(), names.size()) << options;
    EXPECT_EQ(got.size(), expected.size()) << options;
    for (const auto& [name, bytes] : expected) {
      auto it = got.find(name);
      // ASSERT stops the comparison loop for this case at the first missing name.
      ASSERT_NE(it, got.end()) << options << ": " << name << " missing";
      EXPECT_TRUE(it->second == bytes) << options << ": " << name << " differs";
    }
  }
}

TEST_F(TrevalonStages, BadStageCommandLinesFailWithOneError) {
  const std::string dir = run_dir("bad", {"a.las", "b.las", "line_1.las", "line_2.las"});
  // Each command line must exit with code 1 and exactly one ERROR line. They cover an index of 2
  // with two inputs, a non-numeric index, a missing index, -stage_input with -faf, a first pass
  // without -faf, -stage_input with -merged or with -stdin, -stage_plan together with another
  // stage, a decide with no rasters named, and a first pass whose raster name is one of the
  // inputs.
  const char* cases[] = {
      "-i a.las b.las -stage_input 2",
      "-i a.las b.las -stage_input x",
      "-i a.las b.las -stage_input",
      "-i a.las b.las -faf -stage_input 0",
      "-i a.las b.las -stage_first_pass 0 r.trs",
      "-i a.las b.las -merged -o m.las -stage_input 0",
      "-stdin -stage_input 0",
      "-i a.las b.las -stage_plan -stage_input 0",
      "-i line_1.las line_2.las -faf -stage_decide out.trs",
      "-i line_1.las line_2.las -faf -stage_first_pass 0 line_2.las",
  };
  for (const char* c : cases) {
    const RunResult r = run_tool(split_words(c), dir);
    EXPECT_EQ(r.code, 1) << c << "\n" << r.err;
    // The loop counts occurrences of "ERROR:" anywhere in stderr, resuming one character past each
    // hit, so a second error reported on the same line still counts.
    size_t errors = 0;
    for (size_t at = r.err.find("ERROR:"); at != std::string::npos;
         at = r.err.find("ERROR:", at + 1))
      errors++;
    EXPECT_EQ(errors, 1u) << c << "\n" << r.err;
  }
  // The -stage_decide case named out.trs; a refused command line must not leave it behind.
  EXPECT_FALSE(fs::exists(dir + "/out.trs"));
}

}  // namespace

namespace {

// Counts occurrences of "ERROR:" rather than newline-separated lines, the same count as the loop
// in the bad command line test.
int error_lines(const std::string& err) {
  int n = 0;
  for (size_t at = err.find("ERROR:"); at != std::string::npos; at = err.find("ERROR:", at + 1))
    n++;
  return n;
}

// Runs one stage; the test fails when it does not succeed.
void stage_ok(const std::vector<std::string>& args, const std::vector<std::string>& stage,
              const std::string& dir) {
  // An ASSERT inside a void helper only returns from the helper, so the calling test keeps going
  // after a failed stage, with the failure already recorded.
  std::vector<std::string> all = args;
  all.insert(all.end(), stage.begin(), stage.end());
  const RunResult r = run_tool(all, dir);
  std::string line;
  for (const std::string& w : stage) line += w + " ";
  ASSERT_EQ(r.code, 0) << line << "\n" << r.err;
}

// The second pass of input k; the first output's draws the swath separation
// images from the sums of every first pass.
std::vector<std::string> second_pass(const std::vector<std::string>& args, size_t k, size_t inputs,
                                     const std::string& part = "") {
  // The part option, when given, goes before the stage words. The decision is always read from
  // d.trs, the name run_staged gives its last decide.
  std::vector<std::string> stage;
  if (!part.empty()) stage = {"-stage_part", part};
  stage.insert(stage.end(), {"-stage_second_pass", std::to_string(k), "d.trs"});
  // Only input 0 draws the swath separation images, and it is handed every first pass's sums. With
  // 3 inputs it appends "-stage_swath r0.trs.ssw r1.trs.ssw r2.trs.ssw", each name being the
  // raster name plus ".ssw".
  if (k == 0 && std::find(args.begin(), args.end(), "-swath_separation") != args.end()) {
    stage.push_back("-stage_swath");
    for (size_t j = 0; j < inputs; j++) stage.push_back("r" + std::to_string(j) + ".trs.ssw");
  }
  return stage;
}

// The first passes, a tree of decides in an order of its own, the second
// passes, each a task of its own, in reverse input order.
void run_staged(const std::vector<std::string>& args, size_t inputs, const std::string& dir) {
  // First passes run in reverse so that no stage can lean on an earlier index having run first;
  // each writes rK.trs.
  for (size_t k = inputs; k-- > 0;) {
    stage_ok(args, {"-stage_first_pass", std::to_string(k), "r" + std::to_string(k) + ".trs"}, dir);
  }
  // Odd inputs first, then the even ones, then the two together.
  std::vector<std::string> odd = {"-stage_decide", "odd.trs"};
  // Rasters are split by index parity. With 5 inputs, odd gets r3.trs and r1.trs, and even gets
  // r4.trs, r2.trs and r0.trs; even.trs is decided first, then odd.trs, then d.trs from both.
  std::vector<std::string> even = {"-stage_decide", "even.trs"};
  for (size_t k = inputs; k-- > 0;)
    (k % 2 ? odd : even).push_back("r" + std::to_string(k) + ".trs");
  stage_ok(args, even, dir);
  std::vector<std::string> final_decide = {"-stage_decide", "d.trs", "even.trs"};
  // The list holds two words before any raster, so a size above 2 means at least one odd input,
  // which any run of two or more inputs has. With a single input the odd decide is skipped and
  // d.trs is made from even.trs alone.
  if (odd.size() > 2) {
    stage_ok(args, odd, dir);
    final_decide.push_back("odd.trs");
  }
  stage_ok(args, final_decide, dir);
  // Each second pass is its own run, in reverse order, so input 0, the one that draws the swath
  // images, comes last.
  for (size_t k = inputs; k-- > 0;) {
    stage_ok(args, second_pass(args, k, inputs), dir);
  }
}

// Same comparison as the per-input test, but without the check that outputs were written; the
// calling test checks that itself.
void expect_same_outputs(const std::string& whole, const std::string& staged,
                         const std::string& label) {
  const auto expected = outputs_of(whole);
  const auto got = outputs_of(staged);
  EXPECT_EQ(got.size(), expected.size()) << label;
  for (const auto& [name, bytes] : expected) {
    auto it = got.find(name);
    ASSERT_NE(it, got.end()) << label << ": " << name << " missing";
    EXPECT_TRUE(it->second == bytes) << label << ": " << name << " differs";
  }
}

}  // namespace

// Each case runs the flightline mode whole, then through run_staged, and compares every written
// file. The input sets vary format, units, skipped files and options.
TEST_F(TrevalonStages, StagedFilesAsFlightlinesWriteTheBytesOfTheWholeRun) {
  const std::vector<std::string> las = {"line_1.las", "line_2.las", "line_3.las", "line_4.las",
                                        "line_5.las"};
  const std::vector<std::string> vzk = {"zline_1.vzk", "zline_2.vzk", "zline_3.vzk", "zline_4.vzk",
                                        "zline_5.vzk"};
  // A legacy file among LAS 1.4 ones: -flag_as_overlap skips it, and the
  // inputs after it move up in the flightline table.
  const std::vector<std::string> mixed = {"zline_1.vzk", "line_2.las", "zline_3.vzk",
                                          "zline_4.vzk"};
  // Skipped first: the grid comes from the second input.
  const std::vector<std::string> skipped_first = {"line_2.las", "zline_1.vzk", "zline_3.vzk"};
  // Feet units come from the geo keys written by the fixture's in_feet flag.
  const std::vector<std::string> feet = {"fline_1.las", "fline_2.las", "fline_3.las"};
  // Metres first, then feet: the first input's units decide the grid.
  const std::vector<std::string> units = {"line_1.las", "fline_2.las", "line_3.las"};
  struct Case {
    const std::vector<std::string>* inputs;
    std::string options;
  } cases[] = {
      {&las, "-odix _m -image"},
      {&skipped_first, "-odix _o -flag_as_overlap -image"},
      {&feet, "-odix _f -image"},
      {&units, "-odix _u"},
      {&las, "-o named.las -remove_overage"},
      {&las, "-entire_overlap -odix _e -image -flag_as_withheld"},
      {&las, "-otrl"},
      {&vzk, "-odix _m -ovzk -classify_as 19 -image"},
      {&vzk, "-entire_overlap -otrl -flag_as_overlap"},
      {&mixed, "-odix _o -flag_as_overlap -image"},
      {&las, "-odix _i -ignore_class 2 -step 2"},
      {&las, "-odix _s -swath_separation"},
      {&skipped_first, "-odix _t -flag_as_overlap -swath_separation -ssi_step 3"},
      {&feet, "-odix _g -swath_separation -ql 0"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string label = std::to_string(n++);
    const std::string whole = run_dir("whole" + label, *c.inputs);
    const std::string staged = run_dir("staged" + label, *c.inputs);
    // Inputs come right after "-i" and "-faf" after them, so options always follow the mode
    // switch.
    std::vector<std::string> args = {"-i"};
    args.insert(args.end(), c.inputs->begin(), c.inputs->end());
    args.push_back("-faf");
    for (const std::string& w : split_words(c.options)) args.push_back(w);
    const RunResult one = run_tool(args, whole);
    ASSERT_EQ(one.code, 0) << c.options << "\n" << one.err;
    // run_staged gets the same argument list, so every task's command line matches the whole run's
    // apart from its stage words.
    run_staged(args, c.inputs->size(), staged);
    // Inputs are counted among the files, so the count must exceed them for the whole run to have
    // written anything.
    EXPECT_GT(outputs_of(whole).size(), c.inputs->size()) << c.options;
    expect_same_outputs(whole, staged, c.options);
  }
}

TEST_F(TrevalonStages, DecisionsAreTheSameBytesInAnyGroupingAndOrder) {
  const std::vector<std::string> names = {"line_1.las", "line_2.las", "line_3.las", "line_4.las",
                                          "line_5.las"};
  for (const std::string options : {"", "-entire_overlap"}) {
    // Each option set uses its own directory, so rasters made with and without -entire_overlap
    // never mix.
    const std::string dir = run_dir(options.empty() ? "tree" : "tree_entire", names);
    std::vector<std::string> args = {"-i"};
    args.insert(args.end(), names.begin(), names.end());
    args.push_back("-faf");
    for (const std::string& w : split_words(options)) args.push_back(w);
    // First passes run once; every grouping reuses copies of the same five rasters.
    for (int k = 0; k < 5; k++) {
      stage_ok(args, {"-stage_first_pass", std::to_string(k), "r" + std::to_string(k) + ".trs"},
               dir);
    }
    // Each grouping: the decides in order, the last one's output compared.
    const std::vector<std::vector<std::vector<std::string>>> groupings = {
        {{"one.trs", "r0.trs", "r1.trs", "r2.trs", "r3.trs", "r4.trs"}},
        {{"a.trs", "r4.trs", "r3.trs", "r2.trs", "r1.trs", "r0.trs"}},
        {{"a.trs", "r0.trs", "r1.trs"},
         {"b.trs", "r2.trs", "r3.trs"},
         {"c.trs", "b.trs", "r4.trs", "a.trs"}},
        {{"a.trs", "r3.trs", "r1.trs"},
         {"b.trs", "a.trs", "r4.trs"},
         {"c.trs", "r2.trs", "b.trs"},
         {"d.trs", "c.trs", "r0.trs"}},
        {{"a.trs", "r2.trs"},
         {"b.trs", "r0.trs", "r4.trs"},
         {"c.trs", "r1.trs", "r3.trs"},
         {"d.trs", "c.trs", "a.trs", "b.trs"}},
    };
    // Reset for each option set, so only groupings with the same settings are compared.
    std::string reference;
    int n = 0;
    for (const auto& grouping : groupings) {
      // Every grouping runs in a fresh subdirectory. Its intermediate names such as a.trs or c.trs
      // cannot collide with another grouping's.
      const std::string sub = dir + "/g" + std::to_string(n++);
      fs::create_directory(sub);
      for (int k = 0; k < 5; k++) {
        fs::copy_file(dir + "/r" + std::to_string(k) + ".trs",
                      sub + "/r" + std::to_string(k) + ".trs");
        // The inputs are copied too, so the command line's relative input names exist in the
        // subdirectory where the decides run.
        fs::copy_file(dir + "/" + names[size_t(k)], sub + "/" + names[size_t(k)]);
      }
      // Each grouping uses every raster exactly once. For example, the fourth nests them as a from
      // r3 and r1, b from a and r4, c from r2 and b, and d from c and r0.
      for (const auto& decide : grouping) {
        std::vector<std::string> stage = {"-stage_decide"};
        stage.insert(stage.end(), decide.begin(), decide.end());
        stage_ok(args, stage, sub);
      }
      // The final decision is the first name of the last decide in the grouping: one.trs, a.trs,
      // c.trs, d.trs and d.trs.
      const std::string bytes = file_bytes(sub + "/" + grouping.back()[0]);
      ASSERT_FALSE(bytes.empty());
      // The non-empty assert above keeps an unreadable first result from becoming an empty
      // reference that a second unreadable one would match.
      if (reference.empty()) reference = bytes;
      EXPECT_TRUE(bytes == reference) << options << " grouping " << n - 1;
    }
  }
}

// Builds valid and damaged stage files, then checks that each bad input to a decide or second pass
// fails with exactly one error, names the cause and writes nothing.
TEST_F(TrevalonStages, DamagedAndMismatchedRastersAreRefused) {
  const std::vector<std::string> names = {"line_1.las", "line_2.las", "line_3.las"};
  const std::string dir = run_dir("damaged", names);
  std::vector<std::string> args = {"-i", "line_1.las", "line_2.las", "line_3.las", "-faf"};
  for (int k = 0; k < 3; k++) {
    stage_ok(args, {"-stage_first_pass", std::to_string(k), "r" + std::to_string(k) + ".trs"}, dir);
  }
  // entire adds -entire_overlap and coarse adds -step 3 after the same inputs, giving rasters made
  // with other settings for input 1.
  std::vector<std::string> entire = args, coarse = args;
  entire.push_back("-entire_overlap");
  coarse.insert(coarse.end(), {"-step", "3"});
  stage_ok(entire, {"-stage_first_pass", "1", "e1.trs"}, dir);
  stage_ok(coarse, {"-stage_first_pass", "1", "s1.trs"}, dir);
  // A raster of input 1 from a run with only two inputs, for the "a run of 2 inputs" case.
  stage_ok({"-i", "line_1.las", "line_2.las", "-faf"}, {"-stage_first_pass", "1", "two.trs"}, dir);
  // d01.trs covers inputs 0 and 1 only; d.trs adds input 2 and so covers the whole three-input
  // run.
  stage_ok(args, {"-stage_decide", "d01.trs", "r0.trs", "r1.trs"}, dir);
  stage_ok(args, {"-stage_decide", "d.trs", "d01.trs", "r2.trs"}, dir);
  // r0.trs is the source of every damaged raster below, and it must exceed 200 bytes so the 20-
  // and 80-byte prefixes and the halved copy are all real truncations.
  const std::string good = file_bytes(dir + "/r0.trs");
  const std::string decision = file_bytes(dir + "/d.trs");
  ASSERT_GT(good.size(), 200u);
  // Writes the bytes as given, in binary, replacing any file of that name in the run directory.
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
  };
  // Each file differs from r0.trs in one way: empty, cut to a prefix, one byte short or long, or
  // one byte changed.
  write("empty.trs", "");
  write("short.trs", good.substr(0, 20));
  write("table.trs", good.substr(0, 80));
  write("half.trs", good.substr(0, good.size() / 2));
  write("cut.trs", good.substr(0, good.size() - 1));
  write("longer.trs", good + "x");
  std::string magic = good;
  magic[0] = 'X';
  write("magic.trs", magic);
  std::string version = good;
  version[8] = 9;
  write("version.trs", version);
  std::string tiles = good;
  tiles[39] = char(0x7F);  // a tile count far beyond the file
  write("tiles.trs", tiles);
  // The same with checksums that fit: the count is still checked.
  ASSERT_TRUE(seal_stage_raster(tiles));
  write("sealed.trs", tiles);
  // A decision short by seven bytes, refused by the second pass.
  write("dcut.trs", decision.substr(0, decision.size() - 7));

  // Each case pairs a stage with text its single error must contain. Most expect the damaged
  // file's name; the others expect wording for other settings, another input count, a raster
  // covered twice, or a decision that misses inputs.
  struct Case {
    std::vector<std::string> stage;
    const char* says;
  } cases[] = {
      {{"-stage_decide", "out.trs", "r1.trs", "empty.trs"}, "empty.trs"},
      {{"-stage_decide", "out.trs", "r1.trs", "short.trs"}, "short.trs"},
      {{"-stage_decide", "out.trs", "r1.trs", "table.trs"}, "table.trs"},
      {{"-stage_decide", "out.trs", "r1.trs", "half.trs"}, "half.trs"},
      {{"-stage_decide", "out.trs", "r1.trs", "cut.trs"}, "cut.trs"},
      {{"-stage_decide", "out.trs", "r1.trs", "longer.trs"}, "longer.trs"},
      {{"-stage_decide", "out.trs", "r1.trs", "magic.trs"}, "magic.trs"},
      {{"-stage_decide", "out.trs", "r1.trs", "version.trs"}, "version.trs"},
      {{"-stage_decide", "out.trs", "r1.trs", "tiles.trs"}, "tiles.trs"},
      {{"-stage_decide", "out.trs", "r1.trs", "sealed.trs"}, "bad tile count"},
      {{"-stage_decide", "out.trs", "r1.trs", "missing.trs"}, "missing.trs"},
      {{"-stage_decide", "out.trs", "r0.trs", "e1.trs"}, "with '-entire_overlap'"},
      {{"-stage_decide", "out.trs", "r0.trs", "two.trs"}, "a run of 2 inputs"},
      {{"-stage_decide", "out.trs", "r0.trs", "s1.trs"}, "'s1.trs' was made with other settings"},
      {{"-stage_decide", "out.trs", "r0.trs", "d01.trs"}, "more than one"},
      {{"-stage_second_pass", "0", "d01.trs"}, "does not cover every input"},
      {{"-stage_second_pass", "0", "dcut.trs"}, "dcut.trs"},
      {{"-stage_second_pass", "0", "missing.trs"}, "missing.trs"},
      {{"-stage_second_pass", "0", "magic.trs"}, "magic.trs"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> all = args;
    all.insert(all.end(), c.stage.begin(), c.stage.end());
    const RunResult r = run_tool(all, dir);
    EXPECT_EQ(r.code, 1) << c.says << "\n" << r.err;
    // Exactly one error line, so a refused file does not also trigger follow-on errors.
    EXPECT_EQ(error_lines(r.err), 1) << c.says << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // line_1_1.las is what a second pass of input 0 writes with these arguments, as the
    // flipped-decision case shows; neither it nor out.trs may appear after a refusal.
    EXPECT_FALSE(fs::exists(dir + "/out.trs")) << c.says;
    EXPECT_FALSE(fs::exists(dir + "/line_1_1.las")) << c.says;
  }
  // A stage file belongs to the settings of its run: other settings or other
  // inputs are refused, naming the option that differs; other spellings of
  // the same settings and where the inputs are found are not.
  struct Run {
    // The words placed between the inputs and the stage words.
    std::vector<std::string> args;  // after the inputs
    std::vector<std::string> stage;
    // An expected message ends with "\n" where the test requires the error line to end right
    // there.
    const char* says;  // nullptr: accepted
  } runs_of[] = {
      {{"-faf", "-step", "2"},
       {"-stage_second_pass", "0", "d.trs"},
       "ERROR: 'd.trs' was made with other settings than this command line has: this command "
       "line has '-step 2', it does not\n"},
      {{"-faf", "-flag_as_withheld"},
       {"-stage_second_pass", "0", "d.trs"},
       "this command line has '-flag_as_withheld', it does not\n"},
      {{"-faf", "-flag_as_withheld"},
       {"-stage_decide", "out.trs", "r0.trs", "r1.trs"},
       "ERROR: 'r0.trs' was made with other settings"},
      {{"-faf", "-ignore_class", "2"},
       {"-stage_decide", "out.trs", "r0.trs", "r1.trs"},
       "this command line has '-ignore_class 2', it does not\n"},
      {{"-faf", "-step", "2"},
       {"-stage_decide", "out.trs", "s1.trs"},
       "ERROR: 's1.trs' was made with other settings than this command line has: it has "
       "'-step 3' where this command line has '-step 2'\n"},
      {{"-step", "3", "-faf"},
       {"-stage_decide", "out.trs", "s1.trs"},
       "the same options in another order, from '-step 3' on\n"},
      {{"-faf"}, {"-stage_decide", "out.trs", "r0.trs", "r1.trs", "r2.trs"}, "other inputs"},
      {{"-faf", "-v", "-cores", "2"},
       {"-stage_decide", "out.trs", "r0.trs", "r1.trs", "r2.trs"},
       nullptr},
      // The same settings spelled otherwise.
      {{"-files_are_flightlines"},
       {"-stage_decide", "out.trs", "r0.trs", "r1.trs", "r2.trs"},
       nullptr},
      {{"-files_are_flightlines", "-step", "3.0"}, {"-stage_decide", "out.trs", "s1.trs"}, nullptr},
  };
  // A byte copy of line_3.las under another name. The run that names it is refused as other inputs
  // even though its points are identical.
  fs::copy_file(dir + "/line_3.las", dir + "/line_9.las");
  for (size_t k = 0; k < sizeof(runs_of) / sizeof(runs_of[0]); k++) {
    const Run& c = runs_of[k];
    // The inputs by absolute names; one run names another file.
    const bool other = c.says && strstr(c.says, "other inputs");
    // Absolute input paths, while every raster was made from relative ones.
    std::vector<std::string> all = {"-i", dir + "/line_1.las", dir + "/line_2.las",
                                    dir + (other ? "/line_9.las" : "/line_3.las")};
    all.insert(all.end(), c.args.begin(), c.args.end());
    all.insert(all.end(), c.stage.begin(), c.stage.end());
    const RunResult r = run_tool(all, dir);
    if (c.says) {
      EXPECT_EQ(r.code, 1) << k << "\n" << r.err;
      EXPECT_EQ(error_lines(r.err), 1) << k << "\n" << r.err;
      EXPECT_NE(r.err.find(c.says), std::string::npos) << k << "\n" << r.err;
    } else {
      EXPECT_EQ(r.code, 0) << k << "\n" << r.err;
    }
    // out.trs exists exactly when the stage is accepted; second-pass cases are all refusals and
    // never write it.
    EXPECT_EQ(fs::exists(dir + "/out.trs"), c.says == nullptr) << k;
    EXPECT_FALSE(fs::exists(dir + "/line_1_1.las")) << k;
    // Removed after each case so the next case's existence check starts from nothing.
    fs::remove(dir + "/out.trs");
  }
  // A flipped bit anywhere in a raster or a decision is refused with one
  // error: damage never passes as another decision.
  struct Damaged {
    // The bytes each damaged copy starts from: r0.trs for a decide, d.trs for a second pass.
    const std::string* bytes;
    std::vector<std::string> stage;
    const char* output;
  } damaged[] = {
      {&good, {"-stage_decide", "out.trs", "flipped.trs", "r1.trs", "r2.trs"}, "out.trs"},
      {&decision, {"-stage_second_pass", "0", "flipped.trs"}, "line_1_1.las"},
  };
  for (const Damaged& d : damaged) {
    const std::string& original = *d.bytes;
    // The stride is 1 plus size/40, giving about 40 positions spread across the file. For 1000
    // bytes the stride is 26, so bytes 0, 26, 52 and so on are damaged.
    for (size_t at = 0; at < original.size(); at += 1 + original.size() / 40) {
      std::string bytes = original;
      // The bit flipped is at % 8. At 26 that is bit 2, an XOR with 4, so the damaged bit moves
      // across the byte from position to position.
      bytes[at] = char(bytes[at] ^ (1 << (at % 8)));
      write("flipped.trs", bytes);
      std::vector<std::string> all = args;
      all.insert(all.end(), d.stage.begin(), d.stage.end());
      const RunResult r = run_tool(all, dir);
      EXPECT_EQ(r.code, 1) << d.stage[0] << " byte " << at << "\n" << r.err;
      EXPECT_EQ(error_lines(r.err), 1) << d.stage[0] << " byte " << at << "\n" << r.err;
      EXPECT_FALSE(fs::exists(dir + "/" + d.output)) << d.stage[0] << " byte " << at;
      // Removes any output that was wrongly written, so a failure at one position does not carry
      // into the checks at the next.
      fs::remove(dir + "/" + d.output);
    }
  }
  // A decision made without -entire_overlap cannot mark with it.
  std::vector<std::string> all = entire;
  // The entire list already holds -entire_overlap, so this second pass reads d.trs, which was
  // decided without it.
  all.insert(all.end(), {"-stage_second_pass", "0", "d.trs"});
  const RunResult r = run_tool(all, dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(error_lines(r.err), 1) << r.err;
}

namespace {

// A report without what may differ between a staged and a one-machine run.
nlohmann::json comparable(nlohmann::json report) {
  // Decision timings are dropped from each entry; the caller's report is untouched because this
  // works on a copy.
  for (auto& d : report["decisions"]) d.erase("seconds");
  // Warnings, errors and the count of messages not listed are dropped from the top level.
  report.erase("warnings");
  report.erase("errors");
  report.erase("messages_not_listed");
  return report;
}

}  // namespace

// Each case runs once with -report and once as tasks that each write a report part. The parts are
// merged with -stage_report and must give the same report, apart from the fields comparable drops,
// and the same outputs.
TEST_F(TrevalonStages, ReportPartsMergeIntoTheReportOfTheWholeRun) {
  const std::vector<std::string> lines = {"line_1.las", "line_2.las", "line_3.las", "line_4.las"};
  const std::vector<std::string> tiles = {"a.las", "b.las", "c.vzk"};
  struct Case {
    const std::vector<std::string>* inputs;
    std::string options;
  } cases[] = {
      {&lines, "-faf -odix _m -image"},
      {&lines, "-faf -odix _s -swath_separation"},
      {&tiles, "-odix _s -swath_separation"},
      {&lines, "-faf -entire_overlap -otrl -ignore_class 2"},
      {&tiles, "-odix _m -buffered 10 -image"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string label = std::to_string(n++);
    const std::string whole = run_dir("rwhole" + label, *c.inputs);
    const std::string staged = run_dir("rstaged" + label, *c.inputs);
    std::vector<std::string> args = {"-i"};
    args.insert(args.end(), c.inputs->begin(), c.inputs->end());
    for (const std::string& w : split_words(c.options)) args.push_back(w);
    // Whole and staged runs both carry "-report run.json", so every task's command line matches
    // the whole run's.
    std::vector<std::string> with_report = args;
    with_report.insert(with_report.end(), {"-report", "run.json"});
    const RunResult one = run_tool(with_report, whole);
    ASSERT_EQ(one.code, 0) << c.options << "\n" << one.err;
    // The merge is itself a stage: it writes run.json from the parts listed after it.
    std::vector<std::string> merge = {"-stage_report", "run.json"};
    // Flightline cases have first passes, a decide and second passes; tile cases have one
    // -stage_input task per input.
    const bool faf = c.options.find("-faf") != std::string::npos;
    const size_t count = c.inputs->size();
    // Every task writes its own part; the parts are named in any order.
    for (size_t k = count; k-- > 0;) {
      // Tasks run from the last input to the first, and their parts are listed in that order.
      const std::string K = std::to_string(k);
      // Tasks keep the run's -report, which layers files record, and write
      // their parts elsewhere.
      std::vector<std::string> task = with_report;
      if (faf) {
        task.insert(task.end(), {"-stage_part", "part1_" + K + ".json", "-stage_first_pass", K,
                                 "r" + K + ".trs"});
        merge.push_back("part1_" + K + ".json");
      } else {
        task.insert(task.end(), {"-stage_part", "part_" + K + ".json", "-stage_input", K});
        merge.push_back("part_" + K + ".json");
      }
      // Each task runs in the staged directory, where the rasters and parts of all tasks end up
      // together.
      const RunResult r = run_tool(task, staged);
      ASSERT_EQ(r.code, 0) << r.err;
    }
    if (faf) {
      std::vector<std::string> decide = {"-stage_decide", "d.trs"};
      // A single decide over all rasters, with no part of its own.
      for (size_t k = 0; k < count; k++) decide.push_back("r" + std::to_string(k) + ".trs");
      stage_ok(with_report, decide, staged);
      for (size_t k = 0; k < count; k++) {
        const std::string K = std::to_string(k);
        stage_ok(with_report, second_pass(with_report, k, count, "part2_" + K + ".json"), staged);
        // Each part2 name goes in at position 2, right after "-stage_report run.json". With four
        // inputs the list becomes part2_3, part2_2, part2_1, part2_0, then part1_3 to part1_0.
        merge.insert(merge.begin() + 2, "part2_" + K + ".json");
      }
    }
    stage_ok(with_report, merge, staged);
    const auto expected = nlohmann::json::parse(file_bytes(whole + "/run.json"));
    const auto got = nlohmann::json::parse(file_bytes(staged + "/run.json"));
    // Some points must be marked, so the comparison is not between two reports of no work.
    EXPECT_GT(expected["totals"]["points_marked"].get<long long>(), 0) << c.options;
    EXPECT_EQ(comparable(got), comparable(expected)) << c.options;
    // Both reports go before the file comparison; they differ in the fields comparable drops.
    fs::remove(whole + "/run.json");
    fs::remove(staged + "/run.json");
    expect_same_outputs(whole, staged, c.options);
  }
  // A part that is not one, or parts of two runs, make no report.
  const std::string dir = runs.file("rstaged0");
  // JSON cut off before its closing brace, so it cannot be parsed as a part.
  std::ofstream(dir + "/bad.json") << "{\"tool\": \"trevalon\"";
  // A valid part is paired with one that is cut off, missing, or from case 2's staged run, a tile
  // run with other inputs.
  const std::vector<std::vector<std::string>> bad = {
      {"-stage_report", "out.json", "part1_0.json", "bad.json"},
      {"-stage_report", "out.json", "part1_0.json", "missing.json"},
      {"-stage_report", "out.json", "part1_0.json", "../rstaged2/part_0.json"},
  };
  for (const auto& stage : bad) {
    std::vector<std::string> all = {"-i", "line_1.las", "-faf"};
    all.insert(all.end(), stage.begin(), stage.end());
    const RunResult r = run_tool(all, dir);
    // stage[3] is the bad part in each case.
    EXPECT_EQ(r.code, 1) << stage[3] << r.err;
    EXPECT_EQ(error_lines(r.err), 1) << r.err;
    EXPECT_FALSE(fs::exists(dir + "/out.json"));
  }
}

// The swath sums of a first pass that are damaged, missing, of another run
// or of other settings make no images: one error line, exit code 1.
TEST_F(TrevalonStages, DamagedSwathSumsMakeNoImages) {
  // Swath sums from first passes with -swath_separation are damaged in several ways and put second
  // of three in the list; each must fail with one error, a named cause and no images.
  const std::vector<std::string> names = {"line_1.las", "line_2.las", "line_3.las"};
  const std::string dir = run_dir("swath_damaged", names);
  // With -odix _s, input 0's images come out as line_1_s_dz.tif, line_1_s_count.tif and
  // line_1_s_ssi.tif.
  const std::vector<std::string> args = {"-i",   "line_1.las",        "line_2.las", "line_3.las",
                                         "-faf", "-swath_separation", "-odix",      "_s"};
  for (int k = 0; k < 3; k++) {
    stage_ok(args, {"-stage_first_pass", std::to_string(k), "r" + std::to_string(k) + ".trs"}, dir);
  }
  std::vector<std::string> other = args;
  other.insert(other.end(), {"-ssi_step", "2"});
  // -ssi_step 2 makes o1.trs.ssw under other settings than the rest.
  stage_ok(other, {"-stage_first_pass", "1", "o1.trs"}, dir);
  stage_ok(args, {"-stage_decide", "d.trs", "r0.trs", "r1.trs", "r2.trs"}, dir);
  // r1.trs.ssw must exceed 5000 bytes so that the 3000 bytes cut from the end leave the header
  // whole and the cut lands in tile data.
  const std::string good = file_bytes(dir + "/r1.trs.ssw");
  ASSERT_GT(good.size(), 5000u);
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
  };
  std::string flipped = good;
  // One bit 100 bytes before the end is changed; its expected message is a checksum mismatch in
  // the tiles.
  flipped[good.size() - 100] ^= 1;
  std::string magic = good;
  magic[0] = 'X';
  write("empty.ssw", "");
  write("short.ssw", good.substr(0, 60));
  write("cut.ssw", good.substr(0, good.size() - 3000));
  write("flipped.ssw", flipped);
  write("magic.ssw", magic);
  write("longer.ssw", good + "x");
  struct Case {
    const char* second;  // in place of r1.trs.ssw
    const char* message;
  } cases[] = {
      {"empty.ssw", "truncated header"}, {"short.ssw", "truncated header"},
      {"cut.ssw", "truncated tile"},     {"flipped.ssw", "checksum mismatch in its tiles"},
      {"magic.ssw", "wrong magic"},      {"longer.ssw", "bytes after the end"},
      {"o1.trs.ssw", "other settings"},  {"r0.trs.ssw", "more than one swath stage file"},
      {"missing.ssw", "cannot open"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> all = args;
    // Only the middle sums file changes; r0.trs.ssw and r2.trs.ssw are always good.
    all.insert(all.end(), {"-stage_second_pass", "0", "d.trs", "-stage_swath", "r0.trs.ssw",
                           c.second, "r2.trs.ssw"});
    const RunResult r = run_tool(all, dir);
    EXPECT_EQ(r.code, 1) << c.second << ": " << r.err;
    EXPECT_EQ(error_lines(r.err), 1) << c.second << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.second << ": " << r.err;
    // None of the three image kinds may be written for any bad case.
    for (const char* kind : {"dz", "count", "ssi"}) {
      EXPECT_FALSE(fs::exists(dir + "/line_1_s_" + kind + ".tif")) << c.second << " " << kind;
    }
  }
  // The good files make them.
  stage_ok(args,
           {"-stage_second_pass", "0", "d.trs", "-stage_swath", "r0.trs.ssw", "r1.trs.ssw",
            "r2.trs.ssw"},
           dir);
  // With every file valid, the same stage succeeds and writes the images.
  EXPECT_TRUE(fs::exists(dir + "/line_1_s_ssi.tif"));
}
