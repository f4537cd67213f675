// Every file a run writes is named once, before any point is read: runs
// whose files would meet refuse at once, devices and pipes are written where
// they are, and a run stopped or a copy killed leaves no temporary file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_data.hpp"
#include "tests/tool/run_tool.hpp"
#include "tools/survey_generator.hpp"

namespace {

namespace fs = std::filesystem;

// Returns the whole file as bytes; a file that cannot be opened gives an empty string.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every file under a directory by relative name, with its bytes, but the
// runner's own captures.
std::map<std::string, std::string> tree_of(const std::string& dir) {
  // std::map keeps names sorted, so comparing two trees with == compares both the set of names and
  // every file's bytes.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // Directories are skipped; is_regular_file follows symbolic links, so a link to a file is
    // recorded with its target's bytes.
    if (!entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), dir).string();
    if (name == "stderr.txt" || name == "stdin.txt" || name == "stdout.txt") continue;
    files[name] = file_bytes(entry.path().string());
  }
  return files;
}

// Counts files in this directory only, not below it, whose names end in ".tmp" with something
// before it.
int temporaries_in(const std::string& dir) {
  int n = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) n++;
  }
  return n;
}

int error_lines(const std::string& err) {
  int n = 0;
  // Counts "ERROR: " only at the start of the text or right after a newline, so the phrase inside
  // a line is not counted: "ERROR: a\nsee ERROR: b\n" gives 1.
  for (size_t at = err.find("ERROR: "); at != std::string::npos; at = err.find("ERROR: ", at + 1)) {
    if (at == 0 || err[at - 1] == '\n') n++;
  }
  return n;
}

class TrevalonPlan : public ToolRunTest {
 protected:
  void SetUp() override {
    // Four small inputs, t1.las to t4.las, written into inputs and differing only in seed.
    SurveySpec spec;
    spec.points = 4000;
    spec.line_length = 100.0;
    spec.swath = 50.0;
    for (int k = 1; k <= 4; k++) {
      spec.seed = U32(k);
      ASSERT_TRUE(write_survey(spec, inputs.file("t" + std::to_string(k) + ".las")));
    }
  }

  // Starts the tool in `dir` without waiting; its standard error to a file.
  pid_t start(const std::vector<std::string>& args, const std::string& dir) {
    // argv points into the local words strings; the forked child has its own copy of them, which
    // stays valid until execv replaces the process.
    std::vector<std::string> words = {TREVALON_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    // The error file is opened before chdir, so a relative dir resolves against the test's own
    // directory.
    const std::string err = dir + "/stderr.txt";
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // A setup failure exits with 99 and a failed exec with 98, so both can be told apart from
      // the tool's own exit codes.
      if (fd < 0 || dup2(fd, 2) < 0 || chdir(dir.c_str()) != 0) _exit(99);
      execv(argv[0], argv.data());
      _exit(98);
    }
    return pid;
  }

  // Two inputs large enough to be still written when a signal comes.
  void make_big_inputs(const std::string& dir) {
    SurveySpec spec;
    spec.points = 1000000;
    spec.line_length = 600.0;
    spec.swath = 120.0;
    for (int k = 1; k <= 2; k++) {
      spec.seed = U32(60 + k);
      ASSERT_TRUE(write_survey(spec, dir + "/big" + std::to_string(k) + ".las"));
    }
  }
};

TEST_F(TrevalonPlan, FilesThatWouldMeetAreRefusedBeforeAnyPointIsRead) {
  const std::string dir = run_dir("refused", {"t1.las", "t2.las"});
  // sub/t1.las shares t1's name in another directory, hard.las is a second name for t1.las,
  // sym.las is a symbolic link to t2.las, and t1_d_overlap.png is a directory where an image could
  // go.
  fs::create_directories(dir + "/sub");
  fs::create_directories(dir + "/out");
  fs::copy_file(dir + "/t1.las", dir + "/sub/t1.las");
  fs::create_hard_link(dir + "/t1.las", dir + "/hard.las");
  fs::create_symlink("t2.las", dir + "/sym.las");
  fs::create_directories(dir + "/t1_d_overlap.png");
  // The snapshot is taken once: every refused case must leave the tree exactly as it was, so no
  // case may create, truncate or replace a file.
  const std::map<std::string, std::string> before = tree_of(dir);
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"-o names the second input, in a batch",
       {"-i", "t1.las", "t2.las", "-o", "t2.las", "-cores", "2"},
       "the output 't2.las' of 't1.las' would replace the input 't2.las'"},
      {"-o names the second input",
       {"-i", "t1.las", "t2.las", "-o", "t2.las"},
       "the output 't2.las' of 't1.las' would replace the input 't2.las'"},
      {"-o names what the second input derives",
       {"-i", "t1.las", "t2.las", "-o", "t2_1.las"},
       "the output 't2_1.las' of 't2.las' would replace the output 't2_1.las' of 't1.las'"},
      {"the appendix makes -o what the second derives",
       {"-i", "t1.las", "t2.las", "-faf", "-odix", "_x", "-o", "t2.las"},
       "the output 't2_x.las' of 't2.las' would replace the output 't2_x.las' of 't1.las'"},
      {"one input twice, in a batch",
       {"-i", "t1.las", "t1.las", "-cores", "2"},
       "the output 't1_1.las' of 't1.las' would replace the output 't1_1.las' of 't1.las'"},
      {"one input spelt two ways",
       {"-i", "t1.las", "./t1.las"},
       "the output './t1_1.las' of './t1.las' would replace the output 't1_1.las' of 't1.las'"},
      {"inputs of one name into one directory, in a batch",
       {"-i", "t1.las", "sub/t1.las", "-odir", "out", "-cores", "2"},
       "the output 'out/t1.las' of 'sub/t1.las' would replace the output 'out/t1.las' of "
       "'t1.las'"},
      {"-o through a symbolic link to an input",
       {"-i", "t1.las", "sym.las", "-o", "./t2.las"},
       "the output './t2.las' of 't1.las' would replace the input 'sym.las'"},
      {"-o through a directory and back",
       {"-i", "t1.las", "t2.las", "-merged", "-o", "sub/../t2.las"},
       "the output 'sub/../t2.las' of 't1.las' would replace the input 't2.las'"},
      {"a hard link forced onto itself",
       {"-i", "hard.las", "t2.las", "-odir", ".", "-oforce"},
       "the output './hard.las' of 'hard.las' would replace the input 'hard.las'"},
      {"layers files of inputs of one name",
       {"-i", "t1.las", "sub/t1.las", "-otrl", "-otrldir", "out", "-quiet"},
       "the layers file 'out/t1.trl' of 'sub/t1.las' would replace the layers file 'out/t1.trl' "
       "of 't1.las'"},
      {"the report onto the image",
       {"-i", "t1.las", "-image", "-report", "t1_1_overlap.png"},
       "the report 't1_1_overlap.png' would replace the overlap image 't1_1_overlap.png' of "
       "'t1.las'"},
      {"the report onto an output",
       {"-i", "t1.las", "t2.las", "-report", "t2_1.las"},
       "the report 't2_1.las' would replace the output 't2_1.las' of 't2.las'"},
      {"the report onto the run's image",
       {"-i", "t1.las", "t2.las", "-faf", "-image", "-report", "t1_1_overlap.pgw"},
       "the report 't1_1_overlap.pgw' would replace the world file 't1_1_overlap.pgw' of the "
       "run"},
      {"a task's raster onto an output",
       {"-i", "t1.las", "t2.las", "-faf", "-stage_first_pass", "0", "t2_1.las"},
       "the stage file 't2_1.las' would replace the output 't2_1.las' of 't2.las'"},
      {"a decision onto a raster it combines",
       {"-i", "t1.las", "t2.las", "-faf", "-stage_decide", "r0.trs", "r0.trs", "r1.trs"},
       "the stage file 'r0.trs' would replace the raster 'r0.trs'"},
      {"a second pass's output onto its decision",
       {"-i", "t1.las", "t2.las", "-faf", "-stage_second_pass", "0", "d.trs", "-o", "d.trs"},
       "the output 'd.trs' of 't1.las' would replace the decision 'd.trs'"},
      {"a merged report onto one of its parts",
       {"-i", "t1.las", "-report", "p0.json", "-stage_report", "run.json", "p0.json"},
       "the report 'p0.json' would replace the report part 'p0.json'"},
      {"-o a directory, in a batch",
       {"-i", "t1.las", "-o", "out/", "-cores", "2"},
       "the output 'out/' of 't1.las' names a directory"},
      {"the image onto a directory",
       {"-i", "t1.las", "-odix", "_d", "-image"},
       "the overlap image 't1_d_overlap.png' of 't1.las' names a directory"},
      {"the report onto a directory",
       {"-i", "t1.las", "-report", "sub"},
       "the report 'sub' names a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = run_tool(c.args, dir);
    EXPECT_EQ(r.code, 1) << r.err;
    // Exactly one line may start with ERROR, and it must carry the stated message in full.
    EXPECT_EQ(error_lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(std::string("ERROR: ") + c.message + "\n"), std::string::npos) << r.err;
    // Nothing was read into a pass nor written.
    EXPECT_EQ(r.err.find("processing"), std::string::npos) << r.err;
    EXPECT_TRUE(tree_of(dir) == before);
  }
}

TEST_F(TrevalonPlan, OneProcessAndBatchesWriteTheSameFiles) {
  // The plan numbers names that equal their inputs once for the run; the
  // copies of a batch write what it names.
  const std::vector<std::string> names = {"t1.las", "t2.las", "t3.las", "t4.las"};
  // Each mode is run with one process and then with two cores; the first run's tree is the
  // reference for the second.
  const std::vector<std::string> modes[] = {
      {"-odir", "."},
      {"-odir", ".", "-image", "-ovzk"},
      {"-o", "first", "-odir", "."},
  };
  for (const auto& mode : modes) {
    std::string label;
    // The label joins the mode's words, for example "-odir." for the first mode, and names both
    // the run directory and the trace.
    for (const std::string& m : mode) label += m.empty() ? "_" : m;
    std::map<std::string, std::string> reference;
    for (const char* cores : {"1", "2"}) {
      SCOPED_TRACE(label + " -cores " + cores);
      const std::string dir = run_dir("same" + label + cores, names);
      std::vector<std::string> args = {"-i"};
      args.insert(args.end(), names.begin(), names.end());
      args.insert(args.end(), mode.begin(), mode.end());
      args.insert(args.end(), {"-cores", cores});
      const RunResult r = run_tool(args, dir);
      ASSERT_EQ(r.code, 0) << r.err;
      const std::map<std::string, std::string> files = tree_of(dir);
      // The first run of a mode sets the reference; the second must write identical names and
      // bytes.
      if (reference.empty()) {
        reference = files;
        // Four inputs and four outputs at least: none lost to another.
        EXPECT_GE(files.size(), 8u);
        continue;
      }
      EXPECT_TRUE(files == reference);
    }
  }
  // The numbered names themselves.
  for (const char* name : {"temp.las", "temp_2.las", "temp_3.las", "temp_4.las"}) {
    // This is the directory of the "-odir ." mode run with two cores, named "same" + "-odir." +
    // "2"; it must hold all four of these names.
    EXPECT_TRUE(fs::exists(runs.file("same-odir.2/") + name)) << name;
  }
}

TEST_F(TrevalonPlan, InputsOfOneNameInOtherDirectoriesRunInABatch) {
  const std::string dir = run_dir("dirs", {"t1.las"});
  fs::create_directories(dir + "/sub");
  fs::copy_file(inputs.file("t2.las"), dir + "/sub/t1.las");
  // Inputs that share a base name in different directories must still be processed together.
  const RunResult r = run_tool({"-i", "t1.las", "sub/t1.las", "-cores", "2", "-v"}, dir);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("processing 2 inputs with up to 2 at once."), std::string::npos) << r.err;
  // The same inputs, run without -cores, are the reference: both trees must be identical, and the
  // second input's output must land beside it in sub.
  const std::string alone = run_dir("dirs_alone", {"t1.las"});
  fs::create_directories(alone + "/sub");
  fs::copy_file(inputs.file("t2.las"), alone + "/sub/t1.las");
  ASSERT_EQ(run_tool({"-i", "t1.las", "sub/t1.las"}, alone).code, 0);
  EXPECT_TRUE(tree_of(dir) == tree_of(alone));
  EXPECT_TRUE(fs::exists(dir + "/sub/t1_1.las"));
}

TEST_F(TrevalonPlan, DevicesAndPipesAreWrittenWhereTheyAre) {
  const std::string dir = run_dir("devices", {"t1.las"});
  // A named pipe in the run directory, which the tool must write into rather than replace.
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  // Here /dev/stdout is a regular file, which can be patched and take a
  // chunk table where a pipe cannot; its header counts are still those of
  // a stream. `like`: the output it must equal, standard output or a file.
  const struct {
    const char* target;  // "fifo" is read as it is written
    std::vector<std::string> options;
    const char* like;
  } cases[] = {
      {"/dev/stdout", {}, "-stdout"},
      {"/dev/stdout", {"-ovzk"}, "ref.vzk"},
      {"/dev/stdout", {"-remove_overage"}, "-stdout"},
      {"fifo", {}, "-stdout"},
      {"fifo", {"-ovzk", "-remove_overage"}, "-stdout"},
  };
  for (const auto& c : cases) {
    std::string label = c.target;
    for (const std::string& o : c.options) label += " " + o;
    SCOPED_TRACE(label);
    std::vector<std::string> args = {"-i", "t1.las"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // like repeats the case's arguments, ending in -stdout or in -o to a file, to produce the
    // bytes this case must equal.
    std::vector<std::string> like = args;
    std::string expected;
    if (std::string(c.like) == "-stdout") {
      like.push_back("-stdout");
      // The reference is the captured standard output of the -stdout run.
      ASSERT_EQ(run_program(TREVALON_BINARY, like, dir, "", &expected).code, 0);
    } else {
      like.insert(like.end(), {"-o", c.like});
      ASSERT_EQ(run_tool(like, dir).code, 0);
      // The reference file is removed after reading so it does not stay in the directory as a
      // stray file.
      expected = file_bytes(dir + "/" + c.like);
      fs::remove(dir + "/" + c.like);
    }
    ASSERT_GT(expected.size(), 227u);
    args.insert(args.end(), {"-o", c.target});
    std::string got;
    RunResult r;
    if (std::string(c.target) == "fifo") {
      // The reader opens the pipe alongside the tool. Opening a FIFO blocks until both ends are
      // open, so without this thread the tool's open would wait forever; the reader then reads
      // until the tool closes its end.
      std::thread reader([&] {
        std::ifstream in(dir + "/fifo", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        got = s.str();
      });
      r = run_tool(args, dir);
      reader.join();
    } else {
      // For /dev/stdout, the bytes are taken from the tool's captured standard output.
      r = run_program(TREVALON_BINARY, args, dir, "", &got);
    }
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(got == expected) << got.size() << " bytes, not " << expected.size();
    // The pipe must be written where it is: no fifo.las beside it and no temporary file left.
    EXPECT_FALSE(fs::exists(dir + "/fifo.las"));
    EXPECT_EQ(temporaries_in(dir), 0);
  }
  EXPECT_TRUE(fs::is_fifo(dir + "/fifo"));
  // The null device takes the points and stays the device, with no file
  // beside it.
  const bool stray_before = fs::exists("/dev/null.las");
  const RunResult r = run_tool({"-i", "t1.las", "-o", "/dev/null", "-odix", "_x"}, dir);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  if (!stray_before) {
    EXPECT_FALSE(fs::exists("/dev/null.las"));
  }
  EXPECT_FALSE(fs::exists("/dev/null_x.las"));
}

TEST_F(TrevalonPlan, AStoppedRunRemovesItsOutputWhateverThePathLength) {
  const std::string dir = runs.file("long");
  // Past a kilobyte of path, in directories of 200 characters.
  std::string deep = dir;
  while (deep.size() < 1300) deep += "/" + std::string(200, 'd');
  fs::create_directories(deep);
  make_big_inputs(dir);
  const pid_t pid = start({"-i", "big1.las", "-odir", deep}, dir);
  // Polls every 5 ms, up to 24000 times (about two minutes), until the output's temporary file
  // appears.
  for (int i = 0; i < 24000 && temporaries_in(deep) < 1; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(temporaries_in(deep), 1) << "the output was not begun";
  // SIGTERM must lead to a normal exit with status 128 + SIGTERM, remove the temporary file and
  // leave no final output.
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  EXPECT_EQ(temporaries_in(deep), 0);
  EXPECT_FALSE(fs::exists(deep + "/big1.las"));
}

TEST_F(TrevalonPlan, ABatchRemovesWhatAKilledCopyLeft) {
  const std::string dir = runs.file("killed");
  fs::create_directories(dir);
  make_big_inputs(dir);
  // Two inputs with two cores, so the inputs are handed to copies of the tool.
  const pid_t batch = start({"-i", "big1.las", "big2.las", "-cores", "2"}, dir);
  // The copy writing big1's output is named by its temporary file.
  long copy = -1;
  const std::string prefix = "big1_1.las.";
  for (int i = 0; i < 24000 && copy < 0; i++) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      // atol reads the text after the prefix up to the first non-digit: a name
      // "big1_1.las.4321.tmp" gives 4321, taken as the copy's process id.
      if (name.compare(0, prefix.size(), prefix) == 0) copy = atol(name.c_str() + prefix.size());
    }
    if (copy < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GT(copy, 0) << "the copy did not begin its output";
  // Killed outright, it cannot clean up after itself.
  kill(pid_t(copy), SIGKILL);
  int status = 0;
  // The batch as a whole must exit with 1, leave no temporary file or output for big1, and name
  // signal 9 in its error line.
  waitpid(batch, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(temporaries_in(dir), 0);
  EXPECT_FALSE(fs::exists(dir + "/big1_1.las"));
  const std::string err = file_bytes(dir + "/stderr.txt");
  EXPECT_NE(err.find("ERROR: processing 'big1.las' was stopped by signal 9\n"), std::string::npos)
      << err;
}

}  // namespace
