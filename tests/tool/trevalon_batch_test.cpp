// Batches with -cores: every input in a copy of the tool of its own. The
// outputs must be the bytes a run one input at a time writes, and the
// messages must read as if the inputs had been run one after the other.
#include "tool/trevalon_batch.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "las/io/laswriter_factory.hpp"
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

// Every file of a directory but the runner's own stdin and stderr captures.
std::map<std::string, std::string> files_of(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name == "stderr.txt" || name == "stdin.txt") continue;
    files[name] = file_bytes(entry.path().string());
  }
  return files;
}

// Times differ from run to run; everything else must not.
std::string without_times(const std::string& text) {
  static const std::regex kSeconds("[0-9.e+-]+ sec");
  return std::regex_replace(text, kSeconds, "T sec");
}

class TrevalonBatch : public ToolRunTest {
 protected:
  void SetUp() override {
    SurveySpec spec;
    spec.points = 6000;
    spec.line_length = 120.0;
    spec.swath = 60.0;
    for (int k = 1; k <= 3; k++) {
      spec.seed = U32(k);
      spec.point_type = k == 2 ? 6 : 1;
      ASSERT_TRUE(write_survey(spec, inputs.file("s" + std::to_string(k) + ".las")));
    }
    spec.flightlines = 1;
    ASSERT_TRUE(write_survey(spec, inputs.file("one.las")));
    std::ofstream(inputs.file("bad.las")) << "not a point file";
  }
};

TEST(BatchArguments, EachCopyGetsOneInputAndTheSameOptions) {
  const std::vector<std::string> args = {
      "trevalon", "-i",    "a.las",    "b.las",  "-v",     "-cores",
      "4",        "-lof",  "list.txt", "-wait",  "-o",     "x.vzk",
      "-gui",     "-step", "2",        "-quiet", "-cpu64", "-otrl_command_line",
      "t"};
  EXPECT_EQ(batch_arguments(args, "b.las", true, {}),
            (std::vector<std::string>{"trevalon", "-v", "-o", "x.vzk", "-step", "2", "-quiet", "-i",
                                      "b.las"}));
  EXPECT_EQ(
      batch_arguments(args, "b.las", false, {"-ovzk"}),
      (std::vector<std::string>{"trevalon", "-v", "-step", "2", "-ovzk", "-quiet", "-i", "b.las"}));
  // Names are taken literally, whatever they look like.
  EXPECT_EQ(batch_arguments({"t", "-i", "*.las"}, "-a[1].las", true, {}).back(), "./-a\\[1].las");
  EXPECT_EQ(batch_arguments({"t", "-i", "*.las"}, "dir/a.las", true, {}).back(), "dir/a.las");
  // An -i at the very end has no names to drop.
  EXPECT_EQ(batch_arguments({"t", "-v", "-i"}, "a.las", true, {}),
            (std::vector<std::string>{"t", "-v", "-quiet", "-i", "a.las"}));
}

TEST(BatchArguments, BufferedCopiesGetTheWholeListAndPickTheirInput) {
  LASwriterFactory writers;
  writers.set_file_name("x.vzk");
  const std::vector<std::string> args = {"t", "-i", "a.las", "b.las",  "-buffered",
                                         "5", "-o", "x.vzk", "-cores", "2"};
  const auto commands = batch_commands(args, {"a.las", "b.las"}, writers, {}, true);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0],
            (std::vector<std::string>{"t", "-buffered", "5", "-o", "x.vzk", "-stage_input", "0",
                                      "-quiet", "-i", "a.las", "b.las"}));
  // The named output is the first input's; the others keep its format.
  EXPECT_EQ(commands[1], (std::vector<std::string>{"t", "-buffered", "5", "-ovzk", "-stage_input",
                                                   "1", "-quiet", "-i", "a.las", "b.las"}));
  EXPECT_EQ(batch_commands(args, {"a.las", "b.las"}, writers, {}, false)[1].back(), "b.las");
}

TEST_F(TrevalonBatch, OutputsAndMessagesDoNotDependOnTheCores) {
  const std::vector<std::string> names = {"s1.las", "s2.las", "one.las", "s3.las"};
  const std::vector<std::string> modes[] = {
      {"-v"},
      {"-o", "first.vzk", "-remove_overage"},
      {"-odir", "out", "-odix", "_m", "-flag_as_withheld", "-vv"},
      {"-otrl", "-entire_overlap"},
      // Names equal to their inputs are numbered in input order.
      {"-odir", ".", "-image", "-v"},
  };
  int mode_number = 0;
  for (const std::vector<std::string>& mode : modes) {
    mode_number++;
    std::map<std::string, std::string> reference;
    std::string reference_err;
    for (const char* cores : {"1", "2", "4"}) {
      const std::string label = "m" + std::to_string(mode_number) + "c" + cores;
      const std::string dir = run_dir(label, names);
      fs::create_directory(dir + "/out");
      std::vector<std::string> args = {"-i"};
      args.insert(args.end(), names.begin(), names.end());
      args.insert(args.end(), mode.begin(), mode.end());
      args.insert(args.end(), {"-cores", cores});
      RunResult r = run_tool(args, dir);
      ASSERT_EQ(r.code, 0) << label << "\n" << r.err;
      std::string err = without_times(r.err);
      // The batch says once how it runs; the rest is the inputs' own.
      const std::string note =
          std::string("processing 4 inputs with up to ") + cores + " at once.\n";
      if (std::string(cores) != "1" && mode_number != 2 && mode_number != 4) {
        // After what the plan said of the names, before any input's messages.
        const size_t at = err.find(note);
        ASSERT_NE(at, std::string::npos) << label;
        EXPECT_EQ(err.find("processing file"), err.find("processing file", at)) << label;
        err.erase(at, note.size());
      }
      std::map<std::string, std::string> files = files_of(dir);
      for (const auto& sub : files_of(dir + "/out")) files["out/" + sub.first] = sub.second;
      if (std::string(cores) == "1") {
        reference = files;
        reference_err = err;
        EXPECT_GT(files.size(), names.size()) << label << ": nothing written";
        continue;
      }
      EXPECT_EQ(err, reference_err) << label;
      ASSERT_EQ(files.size(), reference.size()) << label;
      for (const auto& f : reference) {
        // Layers record the command line, which names its count of cores.
        std::string bytes = files[f.first];
        const std::string given = std::string("-cores ") + cores;
        const size_t at = bytes.find(given);
        if (at != std::string::npos) bytes.replace(at, given.size(), "-cores 1");
        EXPECT_TRUE(bytes == f.second) << label << ": " << f.first << " differs";
      }
    }
  }
}

TEST_F(TrevalonBatch, AFailingInputEndsTheRunWithOneAfterTheOthersInEveryMode) {
  const std::vector<std::string> names = {"s1.las", "bad.las", "one.las", "s3.las"};
  // What each input prints and writes when it runs alone.
  std::string expected_err;
  std::map<std::string, std::string> expected_files;
  for (const std::string& n : names) {
    const std::string dir = run_dir("alone_" + n, {n});
    RunResult r = run_tool({"-i", n, "-v"}, dir);
    EXPECT_EQ(r.code, (n == "bad.las") ? 1 : 0) << n << "\n" << r.err;
    expected_err += without_times(r.err);
    for (const auto& f : files_of(dir)) {
      if (f.first != n) expected_files[f.first] = f.second;
    }
  }
  // One process goes on past the input it cannot read, as the copies do.
  for (const char* cores : {"1", "2", "4"}) {
    const std::string dir = run_dir(std::string("batch") + cores, names);
    std::vector<std::string> args = {"-i"};
    args.insert(args.end(), names.begin(), names.end());
    args.insert(args.end(), {"-v", "-cores", cores});
    RunResult r = run_tool(args, dir);
    EXPECT_EQ(r.code, 1) << cores;
    const std::string note =
        std::string(cores) == "1"
            ? std::string()
            : std::string("processing 4 inputs with up to ") + cores + " at once.\n";
    EXPECT_EQ(without_times(r.err), note + expected_err) << cores;
    for (const auto& f : expected_files) {
      EXPECT_TRUE(file_bytes(dir + "/" + f.first) == f.second) << cores << ": " << f.first;
    }
  }
}

TEST_F(TrevalonBatch, RunsThatCannotBeSplitByInputSaySo) {
  const std::string dir = run_dir("whole", {"s1.las", "s3.las"});
  fs::create_directory(dir + "/sub");
  fs::create_directory(dir + "/out");
  fs::copy_file(inputs.file("s1.las"), dir + "/sub/s1.las");
  for (const char* name : {"s1", "s3"}) {
    const std::string las = std::string(name) + ".las", vzk = std::string(name) + ".vzk";
    ASSERT_EQ(run_program(TREVALON_CONVERT_BINARY, {"-i", las, "-o", vzk}, dir).code, 0) << name;
  }
  // Compressed inputs give the cores to their codec threads; LAS has no codec.
  const char* const kNoEffect = "has no effect";
  const char* const kCodec = "codec threads";
  const struct {
    std::vector<std::string> args;
    const char* line;
    const char* absent;
  } cases[] = {
      {{"-i", "s1.las", "s3.las", "-faf", "-v", "-cores", "2"},
       "one decision over all inputs: -cores 2 has no effect here.\n",
       kCodec},
      {{"-i", "s1.las", "s3.las", "-merged", "-o", "m.las", "-v", "-cores", "3"},
       "one decision over all inputs: -cores 3 has no effect here.\n",
       kCodec},
      {{"-i", "s1.vzk", "s3.vzk", "-faf", "-odix", "_f", "-v", "-cores", "2"},
       "one decision over all inputs: the 2 cores work through the codec threads.\n",
       kNoEffect},
      {{"-i", "s1.vzk", "s3.vzk", "-merged", "-o", "m.vzk", "-v", "-cores", "3"},
       "one decision over all inputs: the 3 cores work through the codec threads.\n",
       kNoEffect},
      {{"-i", "s1.las", "s3.vzk", "-faf", "-odix", "_g", "-v", "-cores", "2"},
       "one decision over all inputs: the 2 cores work through the codec threads.\n",
       kNoEffect},
  };
  for (const auto& c : cases) {
    RunResult r = run_tool(c.args, dir);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(c.absent), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("inputs with up to"), std::string::npos) << r.err;
  }
}

TEST_F(TrevalonBatch, BufferedTilesGiveTheSameBytesInCopiesAsOneAtATime) {
  // A survey cut into tiles, each decided with its neighbours' points.
  SurveySpec spec;
  spec.points = 24000;
  spec.line_length = 200.0;
  spec.swath = 60.0;
  ASSERT_TRUE(write_survey(spec, runs.file("survey.las")));
  const std::string dir = runs.path();
  fs::create_directory(dir + "/tiles");
  RunResult r = run_program(TREVALON_TILE_BINARY,
                            {"-i", "survey.las", "-tile_size", "70", "-odir", "tiles"}, dir);
  ASSERT_EQ(r.code, 0) << r.err;
  size_t tiles = 0;
  for (const auto& entry : fs::directory_iterator(dir + "/tiles")) tiles += entry.is_regular_file();
  ASSERT_GE(tiles, 4u);
  std::map<std::string, std::string> outputs[2];
  std::string messages[2];
  for (int k = 0; k < 2; k++) {
    const std::string out = "out" + std::to_string(k + 1);
    fs::create_directory(dir + "/" + out);
    r = run_tool({"-i", "tiles/*.las", "-buffered", "10", "-odir", out, "-v", "-cores",
                  std::to_string(k + 1)},
                 dir);
    ASSERT_EQ(r.code, 0) << r.err;
    outputs[k] = files_of(dir + "/" + out);
    messages[k] = without_times(r.err);
  }
  EXPECT_EQ(outputs[0].size(), tiles);
  EXPECT_TRUE(outputs[0] == outputs[1]);
  // The copies say what one run says, in the same order.
  const std::string batch_line =
      "processing " + std::to_string(tiles) + " inputs with up to 2 at once.\n";
  ASSERT_EQ(messages[1].compare(0, batch_line.size(), batch_line), 0) << messages[1];
  EXPECT_EQ(std::regex_replace(messages[0], std::regex("out1/"), "out/"),
            std::regex_replace(messages[1].substr(batch_line.size()), std::regex("out2/"), "out/"));
  // The buffer helps the decision: without it the tile edges decide alone
  // and some tile comes out otherwise.
  fs::create_directory(dir + "/alone");
  r = run_tool({"-i", "tiles/*.las", "-odir", "alone", "-cores", "2"}, dir);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(files_of(dir + "/alone") == outputs[0]);
}

TEST_F(TrevalonBatch, AStoppedBatchStopsItsCopiesAndLeavesNoFiles) {
  // Large enough that both copies are still writing when the signal comes.
  SurveySpec spec;
  spec.points = 1000000;
  spec.line_length = 600.0;
  spec.swath = 120.0;
  for (int k = 1; k <= 2; k++) {
    spec.seed = U32(40 + k);
    ASSERT_TRUE(write_survey(spec, runs.file("big" + std::to_string(k) + ".las")));
  }
  std::vector<std::string> words = {TREVALON_BINARY, "-i", "big1.las", "big2.las", "-cores", "2"};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  const pid_t batch = fork();
  if (batch == 0) {
    if (chdir(runs.path().c_str()) != 0) _exit(99);
    execv(argv[0], argv.data());
    _exit(98);
  }
  auto temporaries = [&] {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(runs.path())) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) n++;
    }
    return n;
  };
  // A copy has begun its output: stop the batch. On a busy machine one copy
  // may finish before the other starts writing, so one is enough.
  for (int i = 0; i < 24000 && temporaries() < 1; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(temporaries(), 1);
  kill(batch, SIGTERM);
  int status = 0;
  waitpid(batch, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  // The copies end as a stopped run does: their temporary outputs go and no
  // output appears, also a while later.
  for (int i = 0; i < 2000 && temporaries() > 0; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(temporaries(), 0);
  // The output being written when the signal came never appears; one that
  // was complete before it may stay.
  const int outputs =
      int(fs::exists(runs.file("big1_1.las"))) + int(fs::exists(runs.file("big2_1.las")));
  EXPECT_LT(outputs, 2);
}

}  // namespace

// Inputs that state no coordinate system get the note that metres are
// assumed once per run, however many copies process them: the messages
// are those of a run one input at a time.
TEST_F(TrevalonBatch, AssumedUnitsAreSaidOncePerRun) {
  std::ofstream(inputs.file("plain.txt")) << "10 20 1\n11 21 2\n12 22 3\n";
  const std::string made = run_dir("made", {"plain.txt"});
  ASSERT_EQ(run_tool({"-i", "plain.txt", "-o", "plain.las"}, made).code, 0);
  for (const char* name : {"p1.las", "p2.las", "p3.las"}) {
    fs::copy_file(made + "/plain.las", inputs.file(name));
  }
  const std::string note = "WARNING: an input states no coordinate system";
  const std::vector<std::string> lists[] = {
      {"p1.las", "p2.las", "p3.las"},
      {"s1.las", "p1.las", "s3.las", "p2.las"},  // the first states one
  };
  for (const std::vector<std::string>& names : lists) {
    std::string reference_err;
    for (const char* cores : {"1", "2"}) {
      const std::string label = names[0] + "_c" + cores;
      SCOPED_TRACE(label);
      const std::string dir = run_dir(label, names);
      std::vector<std::string> args = {"-i"};
      args.insert(args.end(), names.begin(), names.end());
      args.insert(args.end(), {"-odix", "_m", "-cores", cores});
      const RunResult r = run_tool(args, dir);
      EXPECT_EQ(r.code, 0) << r.err;
      const size_t first = r.err.find(note);
      ASSERT_NE(first, std::string::npos) << r.err;
      EXPECT_EQ(r.err.find(note, first + 1), std::string::npos) << r.err;
      if (reference_err.empty()) reference_err = without_times(r.err);
      EXPECT_EQ(without_times(r.err), reference_err);
      for (const std::string& n : names) {
        EXPECT_TRUE(fs::exists(dir + "/" + n.substr(0, n.size() - 4) + "_m.las")) << n;
      }
    }
  }
  // Stated systems give no note.
  const std::string dir = run_dir("stated", {"s1.las", "s3.las"});
  const RunResult r = run_tool({"-i", "s1.las", "s3.las", "-odix", "_m", "-cores", "2"}, dir);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find(note), std::string::npos) << r.err;
}
