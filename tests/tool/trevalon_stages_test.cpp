// A run spread over many tasks: every stage is the whole command line plus
// one stage option. The staged run must write every output byte for byte as
// the run on one machine does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_data.hpp"
#include "tests/tool/run_tool.hpp"
#include "tools/survey_generator.hpp"

namespace {

namespace fs = std::filesystem;

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// Every file below a directory (relative names) but the runner's captures
// and the stage files named *.trs / part*.json.
std::map<std::string, std::string> outputs_of(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), dir).string();
    if (name == "stderr.txt" || name == "stdin.txt" || name == "stdout.txt") continue;
    if (entry.path().extension() == ".trs" || name.rfind("part", 0) == 0) continue;
    files[name] = file_bytes(entry.path().string());
  }
  return files;
}

// The tool with its standard output captured as well.
RunResult run_with_output(const std::vector<std::string>& args, const std::string& dir,
                          std::string* out) {
  RunResult result;
  const std::string out_path = dir + "/stdout.txt";
  const std::string err_path = dir + "/stderr.txt";
  std::vector<std::string> words = {TREVALON_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid;
  int rc = -1;
  char old_cwd[4096];
  if (getcwd(old_cwd, sizeof(old_cwd)) && chdir(dir.c_str()) == 0) {
    rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    if (chdir(old_cwd) != 0) rc = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return result;
  int status = 0;
  waitpid(pid, &status, 0);
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.err = file_bytes(err_path);
  *out = file_bytes(out_path);
  return result;
}

class TrevalonStages : public testing::Test {
 protected:
  void SetUp() override {
    SurveySpec spec;
    spec.points = 8000;
    spec.line_length = 120.0;
    spec.swath = 60.0;
    // Tiles of per-input mode: LAS and VZK, legacy and LAS 1.4 points.
    const char* tiles[] = {"a.las", "b.las", "c.vzk"};
    for (int k = 0; k < 3; k++) {
      spec.seed = U32(k + 1);
      spec.point_type = k == 1 ? 6 : 1;
      ASSERT_TRUE(write_survey(spec, inputs.file(tiles[k])));
    }
    // Files as flightlines: one file per flightline, in both formats.
    spec.seed = 7;
    spec.point_type = 1;
    spec.flightlines = 5;
    spec.points = 10000;
    ASSERT_TRUE(write_survey_split(spec, inputs.file("line"), "las"));
    spec.point_type = 6;
    ASSERT_TRUE(write_survey_split(spec, inputs.file("zline"), "vzk"));
  }

  // A fresh directory holding copies of the named inputs.
  std::string run_dir(const std::string& label, const std::vector<std::string>& names) {
    const std::string dir = runs.file(label);
    fs::create_directory(dir);
    for (const std::string& n : names) fs::copy_file(inputs.file(n), dir + "/" + n);
    return dir;
  }

  TempDir inputs;
  TempDir runs;
};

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
    args.push_back("-stage_plan");
    std::string out;
    const RunResult r = run_with_output(args, dir, &out);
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
    EXPECT_EQ(plan["image"], c.image) << c.options;
    // The plan reads and writes nothing.
    EXPECT_FALSE(fs::exists(dir + "/run.json"));
  }
  // Outputs the plan names are the ones the run writes.
  for (const std::string options : {"-o out.vzk", "-odir sub -olas", "-faf -odix _m"}) {
    std::vector<std::string> args = {"-i", "a.las", "b.las", "c.vzk"};
    for (const std::string& w : split_words(options)) args.push_back(w);
    std::string out;
    args.push_back("-stage_plan");
    ASSERT_EQ(run_with_output(args, dir, &out).code, 0);
    args.pop_back();
    ASSERT_EQ(run_tool(args, dir).code, 0) << options;
    for (const auto& name : nlohmann::json::parse(out)["outputs"]) {
      EXPECT_TRUE(fs::exists(dir + "/" + name.get<std::string>())) << options << " " << name;
    }
  }
}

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
    const std::string whole = run_dir("whole" + label, names);
    const std::string staged = run_dir("staged" + label, names);
    fs::create_directory(whole + "/sub");
    fs::create_directory(staged + "/sub");
    std::vector<std::string> args = {"-i", "a.las", "b.las", "c.vzk"};
    for (const std::string& w : split_words(options)) args.push_back(w);
    const RunResult one = run_tool(args, whole);
    ASSERT_EQ(one.code, 0) << options << "\n" << one.err;
    // In reverse: no task may depend on another having run before.
    for (int k = 2; k >= 0; k--) {
      std::vector<std::string> stage = args;
      stage.push_back("-stage_input");
      stage.push_back(std::to_string(k));
      const RunResult r = run_tool(stage, staged);
      ASSERT_EQ(r.code, 0) << options << " input " << k << "\n" << r.err;
    }
    const auto expected = outputs_of(whole);
    const auto got = outputs_of(staged);
    EXPECT_GT(expected.size(), names.size()) << options;
    EXPECT_EQ(got.size(), expected.size()) << options;
    for (const auto& [name, bytes] : expected) {
      auto it = got.find(name);
      ASSERT_NE(it, got.end()) << options << ": " << name << " missing";
      EXPECT_TRUE(it->second == bytes) << options << ": " << name << " differs";
    }
  }
}

TEST_F(TrevalonStages, BadStageCommandLinesFailWithOneError) {
  const std::string dir = run_dir("bad", {"a.las", "b.las", "line_1.las", "line_2.las"});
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
  };
  for (const char* c : cases) {
    const RunResult r = run_tool(split_words(c), dir);
    EXPECT_EQ(r.code, 1) << c << "\n" << r.err;
    size_t errors = 0;
    for (size_t at = r.err.find("ERROR:"); at != std::string::npos;
         at = r.err.find("ERROR:", at + 1))
      errors++;
    EXPECT_EQ(errors, 1u) << c << "\n" << r.err;
  }
  EXPECT_FALSE(fs::exists(dir + "/out.trs"));
}

}  // namespace
