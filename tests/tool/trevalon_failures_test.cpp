// The built binary on the fate of its outputs (failed writes, stopped runs)
// and on options whose effect must reach the written records: LAS 1.4
// return and scan angle operations, stateful filters over two passes.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "las/io/lasreader_las.hpp"
#include "tests/support/las_builder.hpp"
#include "tests/support/test_data.hpp"
#include "tests/tool/run_tool.hpp"
#include "tools/survey_generator.hpp"

namespace {

std::vector<std::string> directory_entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

// Names of temporary outputs and raster tile files left in the directory.
std::vector<std::string> leftovers(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& name : directory_entries(dir)) {
    const bool tmp = name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
    if (tmp || name.compare(0, 5, "taemp") == 0) found.push_back(name);
  }
  return found;
}

std::string text_of(const std::string& path) {
  const std::vector<U8> bytes = read_bytes_file(path);
  return std::string(bytes.begin(), bytes.end());
}

// Runs the tool in a forked child whose files may not grow past `limit`
// bytes; writes past it fail with EFBIG instead of killing the process.
RunResult run_tool_with_file_limit(const std::vector<std::string>& args, const std::string& dir,
                                   rlim_t limit) {
  RunResult result;
  const pid_t child = fork();
  if (child == 0) {
    rlimit r;
    getrlimit(RLIMIT_FSIZE, &r);
    r.rlim_cur = limit;
    signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(99);
    _exit(run_tool(args, dir).code & 0xFF);
  }
  int status = 0;
  waitpid(child, &status, 0);
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.err = text_of(dir + "/stderr.txt");
  return result;
}

class TrevalonFailures : public testing::Test {
 protected:
  void SetUp() override {
    SurveySpec spec;
    spec.flightlines = 3;
    spec.points = 60000;
    spec.line_length = 200.0;
    spec.swath = 80.0;
    spec.point_type = 6;
    ASSERT_TRUE(write_survey(spec, dir.file("s6.las")));
  }
  TempDir dir;
};

TEST_F(TrevalonFailures, AFailedWriteIsOneErrorWithTheReasonAndKeepsTheOlderFile) {
  const std::string reason = strerror(EFBIG);
  struct Case {
    std::string output;
    rlim_t limit;  // bytes any file of the run may reach
  } cases[] = {
      {"out.vzk", 40000},    // fails amid the compressed points
      {"out.vzk", 150000},   // fails amid the second chunk
      {"out.las", 100000},   // fails amid the plain points
      {"out.las", 1700000},  // fails in the last blocks
      {"out.bin", 100000},   // the side formats name their file too
      {"out.txt", 100000},  {"out.wrl", 100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output + " " + std::to_string(c.limit));
    ASSERT_TRUE(write_bytes_file(dir.file(c.output), {'o', 'l', 'd'}));
    RunResult r = run_tool_with_file_limit({"-i", "s6.las", "-o", c.output}, dir.path(), c.limit);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "ERROR: writing '" + c.output + "' failed: " + reason + "\n");
    EXPECT_TRUE(text_of(dir.file(c.output)) == "old");
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>());
    remove(dir.file(c.output).c_str());
  }
  // Without a limit the same runs write their files.
  for (const char* output : {"out.vzk", "out.las"}) {
    RunResult r = run_tool({"-i", "s6.las", "-o", output}, dir.path());
    EXPECT_EQ(r.code, 0) << r.err;
    LASreaderLAS reader;
    ASSERT_TRUE(reader.open(dir.file(output).c_str()));
    EXPECT_EQ(reader.point_count, 60000);
  }
}

TEST_F(TrevalonFailures, AnOutputThatCannotTakeItsNameIsAnError) {
  // A directory of the output's name cannot be replaced by a file: refused
  // before the points are read, not when the finished file is renamed.
  ASSERT_EQ(mkdir(dir.file("taken.las").c_str(), 0700), 0);
  RunResult r = run_tool({"-i", "s6.las", "-o", "taken.las"}, dir.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "ERROR: the output 'taken.las' of 's6.las' names a directory\n");
  EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>());
}

TEST_F(TrevalonFailures, APipeAsOutputIsWrittenNotReplaced) {
  const std::string pipe = dir.file("pipe.las");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  size_t received = 0;
  std::thread drain([&] {
    std::ifstream in(pipe, std::ios::binary);
    char buffer[65536];
    while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0) received += size_t(in.gcount());
  });
  RunResult r = run_tool({"-i", "s6.las", "-o", "pipe.las", "-quiet"}, dir.path());
  drain.join();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_GT(received, 60000u * 30u);
  struct stat info;
  ASSERT_EQ(stat(pipe.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>());
}

TEST_F(TrevalonFailures, AStoppedRunRemovesItsTemporaryFilesAndKeepsTheOlderOutput) {
  // Large enough that the second pass is still running when the signal comes.
  SurveySpec spec;
  spec.flightlines = 4;
  spec.points = 1000000;
  spec.line_length = 600.0;
  spec.swath = 120.0;
  ASSERT_TRUE(write_survey(spec, dir.file("big.las")));
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    ASSERT_TRUE(write_bytes_file(dir.file("out.las"), {'o', 'l', 'd'}));
    std::vector<std::string> words = {TREVALON_BINARY, "-i", "big.las", "-o", "out.las"};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      if (chdir(dir.path().c_str()) != 0) _exit(99);
      execv(argv[0], argv.data());
      _exit(98);
    }
    // Wait for the temporary output of the second pass, then stop the run.
    bool seen = false;
    for (int i = 0; i < 24000 && !seen; i++) {
      for (const std::string& name : leftovers(dir.path())) {
        seen = seen || name.compare(0, 8, "out.las.") == 0;
      }
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(seen);
    kill(child, signal_number);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal_number);
    EXPECT_TRUE(text_of(dir.file("out.las")) == "old");
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>());
  }
}

// The second pass over a compressed input reads the records its first pass
// kept in the working directory. A run whose file size limit refuses them
// (the write fails) decodes again: both give the same bytes, and neither
// leaves a file behind.
TEST_F(TrevalonFailures, KeptRecordsGiveTheBytesOfDecodingAgain) {
  SurveySpec spec;
  spec.points = 200000;
  spec.line_length = 300.0;
  spec.swath = 80.0;
  ASSERT_TRUE(write_survey(spec, dir.file("z.vzk")));
  // Above the compressed output, below the 28 bytes of every record kept.
  const rlim_t limit = 3000000;
  const std::vector<std::vector<std::string>> runs = {
      {"-i", "z.vzk", "-o", "OUT.vzk"},
      {"-i", "z.vzk", "-o", "OUT.vzk", "-recover_flightlines", "-flag_as_withheld"},
      {"-i", "z.vzk", "-o", "OUT.vzk", "-keep_every_nth", "3", "-remove_overage"},
      {"-i", "z.vzk", "-o", "OUT.vzk", "-target_epsg", "32610", "-cores", "2"},
  };
  for (const std::vector<std::string>& run : runs) {
    std::vector<std::string> kept = run;
    std::vector<std::string> decoded = run;
    kept[3] = "kept.vzk";
    decoded[3] = "decoded.vzk";
    SCOPED_TRACE(kept.size() > 4 ? kept[4] : "plain");
    const RunResult a = run_tool(kept, dir.path());
    const std::string kept_err = text_of(dir.file("stderr.txt"));
    const RunResult b = run_tool_with_file_limit(decoded, dir.path(), limit);
    EXPECT_EQ(a.code, 0) << a.err;
    EXPECT_EQ(b.code, 0) << b.err;
    EXPECT_EQ(kept_err, b.err);
    const std::vector<U8> bytes = read_bytes_file(dir.file("kept.vzk"));
    EXPECT_GT(bytes.size(), 100000u);
    EXPECT_LT(bytes.size(), limit);
    EXPECT_TRUE(bytes == read_bytes_file(dir.file("decoded.vzk")));
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>());
  }
}

// Kept records go with a run that fails or is stopped.
TEST_F(TrevalonFailures, KeptRecordsGoWithAFailedOrStoppedRun) {
  SurveySpec spec;
  spec.points = 1000000;
  spec.line_length = 600.0;
  spec.swath = 120.0;
  ASSERT_TRUE(write_survey(spec, dir.file("big.vzk")));
  {
    // Cut short: the first pass ends early, the run fails.
    std::vector<U8> bytes = read_bytes_file(dir.file("big.vzk"));
    bytes.resize(bytes.size() * 2 / 3);
    ASSERT_TRUE(write_bytes_file(dir.file("cut.vzk"), bytes));
    const RunResult r = run_tool({"-i", "cut.vzk", "-o", "out.vzk"}, dir.path());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>());
  }
  std::vector<std::string> words = {TREVALON_BINARY, "-i", "big.vzk", "-o", "out.vzk"};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(99);
    execv(argv[0], argv.data());
    _exit(98);
  }
  // Wait for the second pass (its temporary output) with the records kept.
  bool records = false;
  bool output = false;
  for (int i = 0; i < 24000 && !(records && output); i++) {
    for (const std::string& name : leftovers(dir.path())) {
      records = records || name.find(".records") != std::string::npos;
      output = output || name.compare(0, 8, "out.vzk.") == 0;
    }
    if (!(records && output)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(records && output);
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>());
}

// Point type 6 records with these extended returns and scan angles (in
// 0.006 degree units), one flightline so that nothing is marked.
struct Returns14 {
  U8 r, n;
  I16 angle;
};
const Returns14 kReturns14[] = {{0, 0, 0}, {1, 2, 100}, {2, 2, -100}, {3, 9, 5000}, {9, 9, -16000}};

void fill_returns14(I64 index, U8* record) {
  fill_record(6, 30, index, record);
  const Returns14& v = kReturns14[index % 5];
  record[14] = U8(v.r | (v.n << 4));
  memcpy(record + 18, &v.angle, 2);
  record[20] = 1;  // point source 1
  record[21] = 0;
}

TEST_F(TrevalonFailures, ReturnAndScanAngleOperationsChangeTheStoredFieldsOfPointType6) {
  LasBuildSpec spec;
  spec.version_minor = 4;
  spec.point_type = 6;
  spec.num_points = 50;
  spec.fill = fill_returns14;
  ASSERT_TRUE(write_las_file(dir.file("r14.las"), spec));
  struct Case {
    std::vector<std::string> options;
    Returns14 expected[5];
  } cases[] = {
      {{"-set_return_number", "3"},
       {{3, 0, 0}, {3, 2, 100}, {3, 2, -100}, {3, 9, 5000}, {3, 9, -16000}}},
      {{"-set_number_of_returns", "5"},
       {{0, 5, 0}, {1, 5, 100}, {2, 5, -100}, {3, 5, 5000}, {9, 5, -16000}}},
      {{"-change_return_number_from_to", "2", "7"},
       {{0, 0, 0}, {1, 2, 100}, {7, 2, -100}, {3, 9, 5000}, {9, 9, -16000}}},
      {{"-change_number_of_returns_from_to", "2", "6"},
       {{0, 0, 0}, {1, 6, 100}, {2, 6, -100}, {3, 9, 5000}, {9, 9, -16000}}},
      {{"-repair_zero_returns"},
       {{1, 1, 0}, {1, 2, 100}, {2, 2, -100}, {3, 9, 5000}, {9, 9, -16000}}},
      {{"-scale_scan_angle", "2"},
       {{0, 0, 0}, {1, 2, 200}, {2, 2, -200}, {3, 9, 10000}, {9, 9, -32000}}},
      {{"-translate_scan_angle", "3"},
       {{0, 0, 500}, {1, 2, 600}, {2, 2, 400}, {3, 9, 5500}, {9, 9, -15500}}},
      {{"-translate_then_scale_scan_angle", "3", "2"},
       {{0, 0, 1000}, {1, 2, 1200}, {2, 2, 800}, {3, 9, 11000}, {9, 9, -31000}}},
  };
  for (const char* output : {"o14.las", "o14.vzk"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(output) + " " + c.options[0]);
      std::vector<std::string> args = {"-i", "r14.las", "-o", output, "-quiet"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      RunResult r = run_tool(args, dir.path());
      ASSERT_EQ(r.code, 0) << r.err;
      LASreaderLAS reader;
      ASSERT_TRUE(reader.open(dir.file(output).c_str()));
      for (int i = 0; i < 50; i++) {
        ASSERT_TRUE(reader.read_point());
        const LASpoint& p = reader.point;
        const Returns14& e = c.expected[i % 5];
        EXPECT_EQ(int(p.extended_return_number), e.r) << i;
        EXPECT_EQ(int(p.extended_number_of_returns), e.n) << i;
        EXPECT_EQ(p.extended_scan_angle, e.angle) << i;
      }
    }
  }
}

// The records of a file, raw; every nth of them written as a file of its own.
std::vector<std::vector<U8>> raw_records(const std::string& path) {
  U8 type = 0;
  U16 length = 0;
  std::vector<std::vector<U8>> records;
  EXPECT_TRUE(read_las_records(path, type, length, records));
  return records;
}

bool write_every_nth(const std::vector<std::string>& inputs, U32 nth, const std::string& path) {
  std::vector<std::vector<U8>> kept;
  U32 counter = 0;  // runs on across the inputs, as for one merged input
  for (const std::string& input : inputs) {
    for (std::vector<U8>& record : raw_records(input)) {
      if (++counter % nth == 0) kept.push_back(std::move(record));
    }
  }
  LASreaderLAS reader;
  if (!reader.open(inputs[0].c_str())) return false;
  LasBuildSpec spec;
  spec.point_type = reader.header.point_data_format;
  spec.num_points = I64(kept.size());
  spec.scale[0] = reader.header.x_scale_factor;
  spec.scale[1] = reader.header.y_scale_factor;
  spec.scale[2] = reader.header.z_scale_factor;
  spec.offset[0] = reader.header.x_offset;
  spec.offset[1] = reader.header.y_offset;
  spec.offset[2] = reader.header.z_offset;
  spec.fill = [&](I64 index, U8* record) {
    memcpy(record, kept[size_t(index)].data(), kept[size_t(index)].size());
  };
  return write_las_file(path, spec);
}

TEST_F(TrevalonFailures, EveryNthFiltersDecideFromThePointsTheyWrite) {
  // The marks of a thinned run must be those of a run on the thinned file:
  // both passes keep the same points.
  SurveySpec spec;
  spec.flightlines = 3;
  spec.points = 3000;
  spec.line_length = 60.0;
  spec.swath = 30.0;
  spec.point_type = 1;
  ASSERT_TRUE(write_survey(spec, dir.file("a.las")));
  spec.seed = 7;
  ASSERT_TRUE(write_survey(spec, dir.file("b.las")));
  ASSERT_TRUE(write_every_nth({dir.file("a.las")}, 7, dir.file("a7.las")));
  ASSERT_TRUE(write_every_nth({dir.file("a.las"), dir.file("b.las")}, 7, dir.file("ab7.las")));
  struct Case {
    std::vector<std::string> thinned_run, plain_run;
    std::string thinned_output, plain_output;
  } cases[] = {
      {{"-i", "a.las", "-keep_every_nth", "7", "-o", "t.las"},
       {"-i", "a7.las", "-o", "p.las"},
       "t.las",
       "p.las"},
      {{"-i", "a.las", "-keep_every_nth", "7", "-o", "t.las", "-recover_flightlines"},
       {"-i", "a7.las", "-o", "p.las", "-recover_flightlines"},
       "t.las",
       "p.las"},
      // One pass over a merged input counts on from file to file.
      {{"-i", "a.las", "b.las", "-merged", "-keep_every_nth", "7", "-o", "t.las"},
       {"-i", "ab7.las", "-o", "p.las"},
       "t.las",
       "p.las"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.thinned_run[1] + " " + c.thinned_run.back());
    RunResult thinned = run_tool(c.thinned_run, dir.path());
    ASSERT_EQ(thinned.code, 0) << thinned.err;
    RunResult plain = run_tool(c.plain_run, dir.path());
    ASSERT_EQ(plain.code, 0) << plain.err;
    const std::vector<std::vector<U8>> got = raw_records(dir.file(c.thinned_output));
    const std::vector<std::vector<U8>> expected = raw_records(dir.file(c.plain_output));
    ASSERT_EQ(got.size(), expected.size());
    size_t marked = 0;
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i], expected[i]) << i;
      marked += (expected[i][15] & 31) == 12;
    }
    EXPECT_GT(marked, 0u);
  }
}

}  // namespace
