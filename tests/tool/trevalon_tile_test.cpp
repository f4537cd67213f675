// trevalon_tile run as a user would: every point of all inputs lands in
// exactly one tile, the one whose box holds it, and the tiles together hold
// exactly the inputs' records.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "las/io/lasreader_las.hpp"
#include "tests/support/test_data.hpp"
#include "tests/tool/run_tool.hpp"
#include "tool/tile_run.hpp"
#include "tools/survey_generator.hpp"

namespace {

namespace fs = std::filesystem;

using Records = std::vector<std::vector<U8>>;

// Runs the built tile tool with the given arguments inside dir and returns what the tests read
// from it: the exit code and standard error.
RunResult run_tile(const std::vector<std::string>& args, const std::string& dir) {
  return run_program(TREVALON_TILE_BINARY, args, dir);
}

// One tile read back from disk: the lower-left corner parsed from its file name, a few header
// fields, and the raw point records with their type and length as read_las_records reports them.
struct TileFile {
  std::string name;
  F64 llx = 0, lly = 0;
  U8 type = 0;
  U16 length = 0;
  // What the header states.
  F64 x_scale = 0, y_scale = 0, x_offset = 0, y_offset = 0, min_x = 0, max_x = 0;
  I64 count = 0;
  Records records;
};

// The corner a tile's name states: PREFIX_LLX_LLY.ext
bool corner_of(const std::string& name, const std::string& prefix, F64* llx, F64* lly) {
  // The name must start with the prefix followed by an underscore, or it is not a tile of this
  // run.
  if (name.compare(0, prefix.size() + 1, prefix + "_") != 0) return false;
  // Keeps the text between "PREFIX_" and the last dot; for "tile_12.5_-25.las" with prefix "tile",
  // rest is "12.5_-25".
  const std::string rest = name.substr(prefix.size() + 1, name.rfind('.') - prefix.size() - 1);
  // Splits at the first underscore after position 0, so "12.5_-25" gives x "12.5" and y "-25".
  const size_t cut = rest.find('_', 1);
  if (cut == std::string::npos) return false;
  const std::string x = rest.substr(0, cut), y = rest.substr(cut + 1);
  char* end = nullptr;
  *llx = strtod(x.c_str(), &end);
  // strtod must consume all of x; any trailing character means the name does not state a number.
  if (*end) return false;
  *lly = strtod(y.c_str(), &end);
  return *end == '\0';
}

// Reads every entry of dir as a tile, so the directory must hold only tiles with this prefix; any
// other file fails the name or open expectation.
std::vector<TileFile> tiles_in(const std::string& dir, const std::string& prefix = "tile") {
  std::vector<TileFile> tiles;
  for (const auto& entry : fs::directory_iterator(dir)) {
    TileFile t;
    t.name = entry.path().filename().string();
    EXPECT_TRUE(corner_of(t.name, prefix, &t.llx, &t.lly)) << t.name;
    LASreaderLAS reader;
    EXPECT_TRUE(reader.open(entry.path().c_str())) << t.name;
    // The header values are copied before close() because the reader is closed again before the
    // records are read through a separate call.
    const LASheader& h = reader.header;
    t.x_scale = h.x_scale_factor;
    t.y_scale = h.y_scale_factor;
    t.x_offset = h.x_offset;
    t.y_offset = h.y_offset;
    t.min_x = h.min_x;
    t.max_x = h.max_x;
    // The count the header claims, checked later against the records actually read.
    t.count = I64(h.number_of_point_records);
    reader.close();
    EXPECT_TRUE(read_las_records(entry.path().string(), t.type, t.length, t.records)) << t.name;
    tiles.push_back(std::move(t));
  }
  return tiles;
}

// Reads four bytes at offset as an I32 in host byte order; memcpy avoids assuming the byte buffer
// is aligned for I32. The tests read X at offset 0 and Y at offset 4.
I32 field_at(const std::vector<U8>& record, size_t offset) {
  I32 v;
  memcpy(&v, record.data() + offset, 4);
  return v;
}

// Each test starts from the same 20000-point survey split by write_survey_split under the name
// "line"; the tests take its files to be line_1.las to line_4.las.
class TrevalonTile : public ToolRunTest {
 protected:
  void SetUp() override {
    spec.points = 20000;
    spec.line_length = 200.0;
    spec.swath = 60.0;
    ASSERT_TRUE(write_survey_split(spec, inputs.file("line"), "las"));
  }
  // Concatenates the records of the named input files in order; point type and record length are
  // read but not used.
  Records input_records(const std::vector<std::string>& names) {
    Records all;
    for (const std::string& n : names) {
      U8 type;
      U16 length;
      Records r;
      EXPECT_TRUE(read_las_records(inputs.file(n), type, length, r));
      all.insert(all.end(), r.begin(), r.end());
    }
    return all;
  }
  const std::vector<std::string> lines = {"line_1.las", "line_2.las", "line_3.las", "line_4.las"};
  SurveySpec spec;
};

TEST_F(TrevalonTile, EveryRecordLandsInExactlyTheTileThatHoldsIt) {
  // Sizes whose tiles outnumber the writers open at once, one whose points
  // first go through spill files, and one that is no whole number (names
  // with decimals).
  int run = 0;
  for (const char* size : {"20", "12.5", "1000", "4"}) {
    // Each size gets its own run directory, cut0 to cut3, so tiles of different sizes never mix.
    const std::string dir = run_dir("cut" + std::to_string(run++), lines);
    fs::create_directory(dir + "/tiles");
    RunResult r = run_tile({"-i", "line_*.las", "-tile_size", size, "-odir", "tiles"}, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    // The size is parsed back from its string to check boxes; 12.5 and 4 are exact in binary, so
    // the equality tests below pick the right runs.
    const F64 s = atof(size);
    Records tiled;
    const std::vector<TileFile> tiles = tiles_in(dir + "/tiles");
    // More tiles than are open at once: written in several groups.
    if (s == 12.5) {
      EXPECT_GT(tiles.size(), TileRun::kMaxOpenLasWriters);
    }
    if (s == 4) {
      EXPECT_GT(tiles.size(), TileRun::kDirectGroups * TileRun::kMaxOpenLasWriters);
      // None is left behind.
      for (const auto& entry : fs::directory_iterator(dir + "/tiles")) {
        // After the size-4 run, no file whose path contains "spill" may remain among the tiles.
        EXPECT_EQ(entry.path().string().find("spill"), std::string::npos) << entry.path();
      }
    }
    for (const TileFile& t : tiles) {
      EXPECT_FALSE(t.records.empty()) << t.name;
      EXPECT_EQ(t.type, 1);
      // The expected scale 0.01 and offset 500000 are fixed constants, so every tile must carry
      // exactly that quantization.
      EXPECT_EQ(t.x_scale, 0.01);
      EXPECT_EQ(t.x_offset, 500000.0);
      EXPECT_EQ(t.count, I64(t.records.size())) << t.name;
      F64 min_x = 1e300, max_x = -1e300;
      for (const std::vector<U8>& rec : t.records) {
        // Coordinates are integer times scale plus offset; an X of 1234 at scale 0.01 and offset
        // 500000 gives 500012.34.
        const F64 x = field_at(rec, 0) * t.x_scale + t.x_offset;
        const F64 y = field_at(rec, 4) * t.y_scale + t.y_offset;
        // The box is half-open: the lower edges belong to the tile, the upper ones do not, so a
        // point on a shared edge can pass in only one tile. ASSERT stops the test at the first
        // misplaced point instead of reporting thousands.
        ASSERT_LE(t.llx, x) << t.name;
        ASSERT_LT(x, t.llx + s) << t.name;
        ASSERT_LE(t.lly, y) << t.name;
        ASSERT_LT(y, t.lly + s) << t.name;
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
      }
      // Each tile's header has its own box.
      EXPECT_DOUBLE_EQ(t.min_x, min_x) << t.name;
      EXPECT_DOUBLE_EQ(t.max_x, max_x) << t.name;
      tiled.insert(tiled.end(), t.records.begin(), t.records.end());
    }
    Records all = input_records(lines);
    // Sorting both byte lists makes the comparison ignore order, so equal lists mean every input
    // record appears in the tiles exactly as many times as in the inputs.
    std::sort(all.begin(), all.end());
    std::sort(tiled.begin(), tiled.end());
    EXPECT_EQ(tiled.size(), all.size()) << size;
    EXPECT_TRUE(tiled == all) << size;
  }
}

// An input cut short is cut into tiles as far as it goes, and the run fails
// with the one line that says how many points of how many.
TEST_F(TrevalonTile, AnInputCutShortIsCutAsFarAsItGoesAndFailsTheRun) {
  const std::string dir = run_dir("short", lines);
  U8 type = 0;
  U16 length = 0;
  Records second;
  // The records are read before truncation to learn the claimed count and the record length.
  ASSERT_TRUE(read_las_records(dir + "/line_2.las", type, length, second));
  // Cutting 100 whole records plus 3 bytes leaves the last remaining record partial, so 101
  // records are lost: of 5000 claimed, 4899 stay whole.
  fs::resize_file(dir + "/line_2.las", fs::file_size(dir + "/line_2.las") - 100 * length - 3);
  fs::create_directory(dir + "/tiles");
  const RunResult r = run_tile({"-i", "line_*.las", "-tile_size", "50", "-odir", "tiles"}, dir);
  EXPECT_EQ(r.code, 1) << r.err;
  const std::string line = "ERROR: 'line_2.las' holds only " + std::to_string(second.size() - 101) +
                           " of the " + std::to_string(second.size()) + " points it claims";
  EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
  size_t tiled = 0;
  for (const TileFile& t : tiles_in(dir + "/tiles")) tiled += t.records.size();
  // The tiles must hold all records of the other inputs plus the whole records left in line_2.las.
  EXPECT_EQ(tiled, input_records(lines).size() - 101);
}

TEST_F(TrevalonTile, FilesAreFlightlinesNumberThePointsByFile) {
  // Lines without IDs: only the file tells them apart.
  spec.zero_point_source = true;
  // These files are written with zero_point_source set, and only they are cut below.
  ASSERT_TRUE(write_survey_split(spec, inputs.file("zero"), "las"));
  const std::vector<std::string> zero = {"zero_1.las", "zero_2.las", "zero_3.las", "zero_4.las"};
  const std::string dir = run_dir("faf", zero);
  // With -o t the tiles are named t_..., which is how they are told apart from the inputs in the
  // same directory.
  RunResult r = run_tile({"-i", "zero_*.las", "-faf", "-tile_size", "50", "-o", "t"}, dir);
  ASSERT_EQ(r.code, 0) << r.err;
  std::map<U16, size_t> by_id;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.compare(0, 2, "t_") != 0) continue;
    U8 type;
    U16 length;
    Records recs;
    ASSERT_TRUE(read_las_records(entry.path().string(), type, length, recs));
    for (const auto& rec : recs) {
      U16 id;
      // Bytes 18 and 19 of a point of type 1 hold its point source ID.
      memcpy(&id, rec.data() + 18, 2);
      by_id[id]++;
    }
  }
  std::map<U16, size_t> expected;
  for (size_t k = 0; k < zero.size(); k++) {
    // File k in order is expected to be numbered k+1, with as many points as it holds; comparing
    // whole maps also rejects any other ID.
    expected[U16(k + 1)] = input_records({zero[k]}).size();
  }
  EXPECT_EQ(by_id, expected);
}

TEST_F(TrevalonTile, CompressedTilesFollowTheFirstInputOrTheFormatOption) {
  ASSERT_TRUE(write_survey(spec, inputs.file("all.vzk")));
  const std::string dir = run_dir("vzk", {"all.vzk"});
  // Without -o or a format option, tiles are named tile_... and are expected to take the first
  // input's format.
  RunResult r = run_tile({"-i", "all.vzk", "-tile_size", "25"}, dir);
  ASSERT_EQ(r.code, 0) << r.err;
  // The same cut as plain LAS under the name "plain" gives a twin for each compressed tile.
  r = run_tile({"-i", "all.vzk", "-tile_size", "25", "-olas", "-o", "plain"}, dir);
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  size_t vzk = 0, las = 0;
  for (const std::string& name : names) {
    if (name.compare(0, 5, "tile_") == 0) {
      EXPECT_EQ(name.substr(name.size() - 4), ".vzk") << name;
      vzk++;
      // Decompressed, each tile holds the records of its LAS twin.
      const std::string back = "back" + name.substr(4, name.size() - 8) + ".las";
      RunResult c = run_program(TREVALON_CONVERT_BINARY, {"-i", name, "-o", back}, dir);
      ASSERT_EQ(c.code, 0) << c.err;
      const std::string twin = "plain" + name.substr(4, name.size() - 8) + ".las";
      U8 type;
      U16 length;
      Records recs, twin_recs;
      ASSERT_TRUE(read_las_records(dir + "/" + back, type, length, recs)) << back;
      ASSERT_TRUE(read_las_records(dir + "/" + twin, type, length, twin_recs)) << twin;
      EXPECT_FALSE(recs.empty()) << name;
      EXPECT_TRUE(recs == twin_recs) << name;
    } else if (name.compare(0, 6, "plain_") == 0) {
      las++;
    }
  }
  // More VZK tiles than are open at once.
  EXPECT_GT(vzk, TileRun::kMaxOpenVzkWriters);
  // Both runs must produce the same number of tiles.
  EXPECT_EQ(vzk, las);
}

TEST_F(TrevalonTile, RefusesWhatWouldCutWronglyOrReplaceFiles) {
  SurveySpec other = spec;
  other.point_type = 6;
  ASSERT_TRUE(write_survey(other, inputs.file("type6.las")));
  const std::string dir = run_dir("refuse", {"line_1.las", "line_2.las", "type6.las"});
  // Each case pairs arguments with a fragment that standard error must contain.
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"-i", "line_1.las"},
       "ERROR: '-tile_size' is required: the side of the square tiles, such as '-tile_size "
       "500'\n"},
      {{"-i", "line_1.las", "-tile_size", "10", "-o", "nowhere/block"},
       "ERROR: cannot write to output directory 'out/nowhere': No such file or directory\n"},
      {{"-i", "line_1.las", "-tile_size", "0"}, "greater than 0"},
      {{"-i", "line_1.las", "-tile_size", "-5"}, "greater than 0"},
      {{"-i", "line_1.las", "-tile_size", "abc"}, "ERROR: '-tile_size' needs 1 argument"},
      {{"-i", "line_1.las", "-tile_size", "10", "-stdout"}, "'-stdout' cannot be used"},
      {{"-i", "line_1.las", "-tile_size", "10", "-otxt"}, "use '-olas' or '-ovzk'"},
      {{"-i", "line_1.las", "type6.las", "-tile_size", "10"},
       "ERROR: 'type6.las' has point type 6 (30 bytes) but 'line_1.las' has 1 (28 bytes)"},
      {{"-tile_size", "10"}, "ERROR: no input specified\n"},
      {{"-i", "line_1.las", "-tile_size", "10", "-ignore_class", "7"},
       "ERROR: this tool does not process '-ignore_xxxx' options\n"},
      {{"-i", "line_1.las", "-tile_size", "10", "-step", "2"},
       "ERROR: cannot understand argument '-step'\n"},
  };
  for (const auto& c : cases) {
    const std::string out = dir + "/out";
    // The output directory is emptied before each case so that the emptiness check covers only
    // that case's run.
    fs::remove_all(out);
    fs::create_directory(out);
    std::vector<std::string> args = c.args;
    // Every case gets -odir out, so any tile it wrote would land in the checked directory.
    args.insert(args.end(), {"-odir", "out"});
    RunResult r = run_tile(args, dir);
    EXPECT_EQ(r.code, 1) << c.error;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    // A refused cut writes nothing.
    EXPECT_TRUE(fs::is_empty(out)) << c.error;
  }
  // Differently quantized inputs are refused until given one quantization.
  {
    SurveySpec fine = spec;
    // A different seed gives a survey other than line_1.las before it is rescaled to 0.001.
    fine.seed = 9;
    ASSERT_TRUE(write_survey(fine, dir + "/fine.las"));
    // Rewrite its scale through the converter of this build.
    RunResult r = run_program(
        TREVALON_CONVERT_BINARY,
        {"-i", "fine.las", "-rescale", "0.001", "0.001", "0.001", "-o", "fine3.las"}, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    r = run_tile({"-i", "line_1.las", "fine3.las", "-tile_size", "10", "-o", "q"}, dir);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("ERROR: 'fine3.las' and 'line_1.las' differ in scale factor or offset"),
              std::string::npos)
        << r.err;
    // Given one quantization on the command line, they are cut together.
    r = run_tile({"-i", "line_1.las", "fine3.las", "-rescale", "0.01", "0.01", "0.01", "-tile_size",
                  "10", "-o", "q"},
                 dir);
    EXPECT_EQ(r.code, 0) << r.err;
  }
  // Extra bytes of one length that hold other attributes cannot share tiles.
  {
    // Two points with four columns; the converter builds two files that differ only in the
    // attribute type argument, 6 or 9.
    std::ofstream(dir + "/e.txt") << "10.5 20.5 3 7\n11.5 21.5 4 8\n";
    for (const auto& attribute : {std::make_pair("6", "ea.las"), std::make_pair("9", "eb.las")}) {
      const RunResult r = run_program(TREVALON_CONVERT_BINARY,
                                      {"-i", "e.txt", "-iparse", "xyz0", "-iadd_attribute",
                                       attribute.first, "value", "v", "-o", attribute.second},
                                      dir);
      ASSERT_EQ(r.code, 0) << r.err;
    }
    fs::create_directory(dir + "/e");
    RunResult r = run_tile({"-i", "ea.las", "eb.las", "-tile_size", "10", "-odir", "e"}, dir);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("ERROR: 'eb.las' and 'ea.las' differ in the attributes of their extra "
                         "bytes"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::is_empty(dir + "/e"));
    // The same attributes are cut together.
    r = run_tile({"-i", "ea.las", "ea.las", "-tile_size", "10", "-odir", "e"}, dir);
    EXPECT_EQ(r.code, 0) << r.err;
  }
  // A tile that exists is never replaced, and the run writes no other tile.
  const std::string again = dir + "/again";
  fs::create_directory(again);
  RunResult r = run_tile({"-i", "line_1.las", "-tile_size", "50", "-odir", "again"}, dir);
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> made;
  for (const auto& entry : fs::directory_iterator(again)) made.push_back(entry.path().string());
  // At least two tiles are needed: one is removed and one is overwritten with text.
  ASSERT_GT(made.size(), 1u);
  // Sorting makes the choice of the two files the same on every run.
  std::sort(made.begin(), made.end());
  fs::remove(made[0]);
  std::ofstream(made[1]) << "older";
  r = run_tile({"-i", "line_1.las", "-tile_size", "50", "-odir", "again"}, dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("exists. refusing to overwrite it"), std::string::npos) << r.err;
  // The removed tile not coming back shows the refusal comes before any tile is written.
  EXPECT_FALSE(fs::exists(made[0]));
  std::ifstream older(made[1]);
  std::string text;
  older >> text;
  EXPECT_EQ(text, "older");
  // A tile named as an input is refused as the tool refuses such outputs,
  // before any tile is written.
  fs::copy_file(dir + "/line_1.las", dir + "/tile_0_0.las");
  // With a size of 1e9 the expected tile is tile_0_0.las, which is also the name of the copied
  // input.
  r = run_tile({"-i", "tile_0_0.las", "line_2.las", "-tile_size", "1e9"}, dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("ERROR: the tile 'tile_0_0.las' would replace the input 'tile_0_0.las'\n"),
            std::string::npos)
      << r.err;
  // An unchanged size shows the input copy was not overwritten.
  EXPECT_EQ(fs::file_size(dir + "/tile_0_0.las"), fs::file_size(dir + "/line_1.las"));
}

TEST_F(TrevalonTile, AStoppedCutLeavesNoPartialTile) {
  SurveySpec big = spec;
  // 1.5 million points over 600 m keep the cut running long enough to be stopped while a tile is
  // still being written.
  big.points = 1500000;
  big.line_length = 600.0;
  ASSERT_TRUE(write_survey(big, runs.file("big.las")));
  fs::create_directory(runs.file("out"));
  std::vector<std::string> words = {
      TREVALON_TILE_BINARY, "-i", "big.las", "-tile_size", "30", "-odir", "out"};
  std::vector<char*> argv;
  // execv needs mutable char pointers; words outlives the exec, and the list ends with a null
  // pointer.
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  const pid_t cut = fork();
  if (cut == 0) {
    // The child exits with 99 or 98 if chdir or exec fails, codes distinct from the 143 expected
    // below.
    if (chdir(runs.path().c_str()) != 0) _exit(99);
    execv(argv[0], argv.data());
    _exit(98);
  }
  // Counts files ending in ".tmp" in the output directory, taken as tiles still being written.
  auto temporaries = [&] {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(runs.file("out"))) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) n++;
    }
    return n;
  };
  // Polls every 5 ms, for about two minutes at most, until some tile is being written.
  for (int i = 0; i < 24000 && temporaries() < 1; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(temporaries(), 1);
  kill(cut, SIGTERM);
  int status = 0;
  waitpid(cut, &status, 0);
  // The tool must catch SIGTERM and exit by itself with 128 + 15 = 143; being killed by the signal
  // would fail WIFEXITED.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  EXPECT_EQ(temporaries(), 0);
  // Tiles of groups finished before the stop are whole.
  for (const auto& entry : fs::directory_iterator(runs.file("out"))) {
    U8 type;
    U16 length;
    Records recs;
    EXPECT_TRUE(read_las_records(entry.path().string(), type, length, recs))
        << entry.path().string();
  }
}

TEST_F(TrevalonTile, HelpGoesToStandardOutput) {
  const std::string dir = run_dir("help", {});
  std::string out;
  // Standard output is captured into out; help must exit with 0 and leave standard error empty.
  RunResult r = run_program(TREVALON_TILE_BINARY, {"-h"}, dir, "", &out);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(out.find("\n  -tile_size 500 "), std::string::npos) << out;
  EXPECT_NE(out.find("-keep_class"), std::string::npos) << out;  // the input options too
}

}  // namespace
