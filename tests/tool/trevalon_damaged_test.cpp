// Damaged inputs through the built binary: what could be read is written,
// and a run that lost points says so in its last error line, its report
// and its exit code; a chunk size the points do not fit is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "las/io/lasreader_las.hpp"
#include "tests/support/las_builder.hpp"
#include "tests/support/test_data.hpp"
#include "tests/tool/run_tool.hpp"
#include "tools/survey_generator.hpp"

namespace {

using nlohmann::json;

constexpr I64 kPoints = 60000;  // more than one chunk of 50000

std::vector<U8> survey_bytes(const TempDir& dir, U8 point_type, const char* extension) {
  SurveySpec spec;
  spec.flightlines = 3;
  spec.points = kPoints;
  spec.line_length = 200.0;
  spec.swath = 80.0;
  spec.point_type = point_type;
  const std::string path = dir.file(std::string("survey.") + extension);
  EXPECT_TRUE(write_survey(spec, path));
  return read_bytes_file(path);
}

// Where the chunk size lies in a compressed file's compressor record.
size_t chunk_size_at(const std::vector<U8>& bytes) {
  const char id[] = "vorzak encoded";
  // The id is searched without its terminating zero (strlen, not sizeof). For example, an id found
  // at byte 375 puts the chunk size word at 375 - 2 + 54 + 12 = 439, where put_u32 later
  // overwrites it.
  const auto found = std::search(bytes.begin(), bytes.end(), id, id + strlen(id));
  EXPECT_NE(found, bytes.end());
  // The user id follows the record's 2 reserved bytes; the data follows
  // its 54-byte header; the chunk size is the data's word at 12.
  return size_t(found - bytes.begin()) - 2 + 54 + 12;
}

// Points of a written file, -1 when there is none.
I64 points_in(const std::string& path) {
  // A missing output and one the reader cannot open both give -1, which is what the cases expect
  // when no output should be written.
  if (!std::filesystem::exists(path)) return -1;
  LASreaderLAS reader;
  if (!reader.open(path.c_str())) return -1;
  I64 n = 0;
  while (reader.read_point()) n++;
  // The reader must stop at a clean end, so a damaged output whose count happens to match still
  // fails.
  EXPECT_FALSE(reader.failed() || reader.truncated()) << path;
  return n;
}

json read_json(const std::string& path) {
  std::ifstream in(path);
  // With the callback null and exceptions off, a missing or unparsable report yields a discarded
  // value rather than a throw; is_object() on it is false, so the check that follows fails instead
  // of crashing.
  return json::parse(in, nullptr, false);
}

}  // namespace

TEST(TrevalonDamaged, ShortInputsAreWrittenAsFarAsTheyGoAndFailTheRun) {
  TempDir source;
  const std::vector<U8> las1 = survey_bytes(source, 1, "las");
  const std::vector<U8> vzk1 = survey_bytes(source, 1, "vzk");
  const std::vector<U8> vzk6 = survey_bytes(source, 6, "vzk");
  const std::vector<U8> las6 = survey_bytes(source, 6, "las");
  // Only the two low bytes of the point data offset are combined, little-endian.
  const size_t data1 =
      las1[las_offset::offset_to_point_data] | (las1[las_offset::offset_to_point_data + 1] << 8);
  // With this record length, a cut at data1 + 20000 * length1 + 11 leaves 20000 whole records plus
  // 11 bytes of the next. The reader then stops after 20000, and 60000 - 20000 = 40000 points are
  // reported missing.
  const U16 length1 = las_base_record_length(1);

  // code is the expected exit status and also the report's exit_status. Each entry of messages
  // must appear somewhere in stderr, and the last entry of a failing case must be the final error
  // line. written is the point count of out.las, or -1 when out.las must not exist.
  struct Case {
    const char* label;
    const char* input;
    std::function<std::vector<U8>()> make;
    int code;
    std::vector<std::string> messages;  // lines stderr must hold
    I64 written;                        // points of the output, -1: none
  };
  const Case cases[] = {
      {"LAS cut in the middle of a record",
       "in.las",
       [&] { return std::vector<U8>(las1.begin(), las1.begin() + data1 + 20000 * length1 + 11); },
       1,
       {"WARNING: end-of-file after 20000 of 60000 points for 'in.las'\n",
        "ERROR: 'in.las' holds only 20000 of the 60000 points it claims. 40000 points are "
        "missing\n"},
       20000},
      {"LAS count 0 over its records: an interrupted writer's file is read whole",
       "in.las",
       [&] {
         std::vector<U8> b = las1;
         // Every record is still present; only the header count says 0, so the tool must count the
         // records itself.
         put_u32(b, las_offset::number_of_point_records, 0);
         return b;
       },
       0,
       {"WARNING: header of 'in.las' says 0 points but 60000 point records follow. reading them "
        "...\n"},
       kPoints},
      {"LAS count 0 and the end of a record cut off: the whole records are read",
       "in.las",
       [&] {
         // Dropping 5 bytes leaves the last record partial, so 59999 whole records follow and only
         // those are read.
         std::vector<U8> b(las1.begin(), las1.end() - 5);
         put_u32(b, las_offset::number_of_point_records, 0);
         return b;
       },
       0,
       {"WARNING: header of 'in.las' says 0 points but 59999 point records follow. reading them "
        "...\n"},
       kPoints - 1},
      {"LAS count short of its records: the records after the count are read too",
       "in.las",
       [&] {
         std::vector<U8> b = las1;
         put_u32(b, las_offset::number_of_point_records, 20000);
         return b;
       },
       0,
       {"WARNING: header of 'in.las' says 20000 points but 60000 point records follow. reading "
        "them ...\n"},
       kPoints},
      {"LAS 1.4 whose legacy count is short of its extended count and its records",
       "in.las",
       [&] {
         std::vector<U8> b = las6;
         // Only the legacy count is lowered; the warning still names 20000 and the 60000 records
         // that follow.
         put_u32(b, las_offset::number_of_point_records, 20000);
         return b;
       },
       0,
       {"WARNING: header of 'in.las' says 20000 points but 60000 point records follow. reading "
        "them ...\n"},
       kPoints},
      {"VZK count 0: compressed records cannot be counted, so they are not read",
       "in.vzk",
       [&] {
         std::vector<U8> b = vzk1;
         // Unlike the plain cases, a zero count on compressed input fails the run, yet an output
         // of 0 points is still written.
         put_u32(b, las_offset::number_of_point_records, 0);
         return b;
       },
       1,
       {"ERROR: not all points of 'in.vzk' could be read\n"},
       0},
      {"VZK type 1, chunk size 1",
       "in.vzk",
       [&] {
         std::vector<U8> b = vzk1;
         // The same compressed survey is damaged in only its chunk size word in this case and the
         // ones below. Type 1 and type 6 give different messages for a chunk size of 1.
         put_u32(b, chunk_size_at(b), 1);
         return b;
       },
       1,
       {"ERROR: 'chunk with index 0 of 3 is corrupt' after 1 of 60000 points for 'in.vzk'\n",
        "ERROR: reading points of 'in.vzk' failed. no output written.\n"},
       -1},
      {"VZK type 1, chunk size 0xFFFFFFFF",
       "in.vzk",
       [&] {
         std::vector<U8> b = vzk1;
         put_u32(b, chunk_size_at(b), 0xFFFFFFFF);
         return b;
       },
       1,
       {"ERROR: 'chunk size 4294967295 is too large for 2 chunks of 60000 points' after 0 of 60000 "
        "points for 'in.vzk'\n",
        "ERROR: reading points of 'in.vzk' failed. no output written.\n"},
       -1},
      {"VZK type 6, chunk size 1",
       "in.vzk",
       [&] {
         std::vector<U8> b = vzk6;
         put_u32(b, chunk_size_at(b), 1);
         return b;
       },
       1,
       {"ERROR: 'chunk with index 0 of 3 is corrupt: it holds 50000 points but the chunk size is "
        "1' after 0 of 60000 points for 'in.vzk'\n",
        "ERROR: reading points of 'in.vzk' failed. no output written.\n"},
       -1},
      {"VZK type 6, chunk size 0xFFFFFFFF",
       "in.vzk",
       [&] {
         std::vector<U8> b = vzk6;
         put_u32(b, chunk_size_at(b), 0xFFFFFFFF);
         return b;
       },
       1,
       {"ERROR: 'chunk size 4294967295 is too large for 2 chunks of 60000 points' after 0 of 60000 "
        "points for 'in.vzk'\n",
        "ERROR: reading points of 'in.vzk' failed. no output written.\n"},
       -1},
      {"VZK type 6, chunk size 60000 for chunks of 50000",
       "in.vzk",
       [&] {
         std::vector<U8> b = vzk6;
         // 60000 is also refused, even though it is below 0xFFFFFFFF, because the message still
         // calls it too large for 2 chunks of 60000 points.
         put_u32(b, chunk_size_at(b), 60000);
         return b;
       },
       1,
       {"ERROR: 'chunk size 60000 is too large for 2 chunks of 60000 points' after 0 of 60000 "
        "points for 'in.vzk'\n",
        "ERROR: reading points of 'in.vzk' failed. no output written.\n"},
       -1},
  };
  for (const Case& c : cases) {
    // The damaged bytes are built once per case so that the input can be compared with them after
    // each run.
    const std::vector<U8> bytes = c.make();
    // Decoded here and decoded ahead on threads alike.
    for (const char* threads : {"1", "2"}) {
      SCOPED_TRACE(std::string(c.label) + ", codec threads " + threads);
      // A fresh directory per run keeps an out.las or run.json from an earlier case or thread
      // count from satisfying the checks.
      TempDir dir;
      ASSERT_TRUE(write_bytes_file(dir.file(c.input), bytes));
      const RunResult r = run_tool(
          {"-i", c.input, "-o", "out.las", "-codec_threads", threads, "-report", "run.json"},
          dir.path());
      EXPECT_EQ(r.code, c.code) << r.err;
      // Messages are matched as substrings anywhere in stderr, so other lines may lie between
      // them.
      for (const std::string& m : c.messages) EXPECT_NE(r.err.find(m), std::string::npos) << r.err;
      EXPECT_EQ(points_in(dir.file("out.las")), c.written);
      // Nothing is left for an input that cannot be trusted to its end.
      EXPECT_EQ(read_bytes_file(dir.file(c.input)), bytes);
      const json report = read_json(dir.file("run.json"));
      ASSERT_TRUE(report.is_object()) << r.err;
      EXPECT_EQ(report["exit_status"], c.code);
      // The error text after "ERROR: " (7 characters) must equal the report's last entry plus a
      // newline; that is why 7 bytes are cut and "\n" is appended.
      if (c.code == 1) {
        // The last error line closes the run and is the report's last error.
        const std::string& last = c.messages.back();
        // Taking everything from the last "ERROR: " to the end of stderr requires that no line at
        // all follows the closing error.
        EXPECT_EQ(r.err.substr(r.err.rfind("ERROR: ")), last) << r.err;
        ASSERT_FALSE(report["errors"].empty());
        EXPECT_EQ(report["errors"].back().get<std::string>() + "\n", last.substr(7));
      } else {
        // A successful run may warn, but no "ERROR" may appear anywhere in stderr.
        EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
      }
    }
  }
}

// LAS 1.4: the records end where the extended records begin.
TEST(TrevalonDamaged, ACountOf0StopsAtTheExtendedRecords) {
  TempDir dir;
  LasBuildSpec spec;
  spec.version_minor = 4;
  spec.point_type = 6;
  spec.num_points = 500;
  // A 3000-byte extended record lies after the 500 points. Reading exactly 500 points shows that
  // its bytes were not taken as further 30-byte type 6 records.
  spec.evlrs.push_back({"someone", 7, "after the points", std::vector<U8>(3000, 0x55)});
  std::vector<U8> bytes = build_las(spec);
  // Only the 64-bit extended count is zeroed.
  put_u64(bytes, las_offset::extended_number_of_point_records, 0);
  ASSERT_TRUE(write_bytes_file(dir.file("in.las"), bytes));
  const RunResult r = run_tool({"-i", "in.las", "-o", "out.las"}, dir.path());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("WARNING: header of 'in.las' says 0 points but 500 point records follow. "
                       "reading them ...\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(points_in(dir.file("out.las")), 500);
}

// A merged run ends as a short input does when one of its files gave fewer
// points than it claims or none at all, and names that file, not the first.
TEST(TrevalonDamaged, AMergedRunNamesTheInputThatFellShort) {
  TempDir dir;
  const std::vector<U8> las1 = survey_bytes(dir, 1, "las");
  const size_t data1 =
      las1[las_offset::offset_to_point_data] | (las1[las_offset::offset_to_point_data + 1] << 8);
  ASSERT_TRUE(write_bytes_file(dir.file("whole.las"), las1));
  ASSERT_TRUE(write_bytes_file(
      dir.file("cut.las"),
      std::vector<U8>(las1.begin(), las1.begin() + data1 + 20000 * las_base_record_length(1))));
  // The first 50 bytes are not even a whole header, so no point of this file can be read.
  ASSERT_TRUE(
      write_bytes_file(dir.file("header.las"), std::vector<U8>(las1.begin(), las1.begin() + 50)));
  std::vector<U8> unscaled = las1;
  // A zero x scale factor makes the file unusable while its size and records stay whole.
  put_u64(unscaled, las_offset::x_scale_factor, 0);
  ASSERT_TRUE(write_bytes_file(dir.file("unscaled.las"), unscaled));
  // A one-line text input, merged with a LAS file, must also be named as the input that fell
  // short.
  ASSERT_TRUE(write_bytes_file(dir.file("points.txt"), {'1', ' ', '2', ' ', '3', '\n'}));
  const struct {
    const char* other;
    const char* line;
  } cases[] = {
      {"cut.las",
       "ERROR: 'cut.las' holds only 20000 of the 60000 points it claims. 40000 points are "
       "missing\n"},
      {"header.las", "ERROR: not all points of 'header.las' could be read\n"},
      {"unscaled.las", "ERROR: not all points of 'unscaled.las' could be read\n"},
      {"points.txt", "ERROR: not all points of 'points.txt' could be read\n"},
  };
  for (const auto& c : cases) {
    // Each damaged file is merged after the whole file and run through all three binaries, so the
    // named file is never the first input.
    for (const char* program : {TREVALON_BINARY, TREVALON_CONVERT_BINARY, TREVALON_TILE_BINARY}) {
      SCOPED_TRACE(std::string(c.other) + " " + program);
      std::vector<std::string> args = {"-i", "whole.las", c.other, "-merged"};
      // The tiling binary needs a tile size and an output directory, and the directory is
      // recreated so that tiles from a previous run cannot remain.
      if (std::string(program) == TREVALON_TILE_BINARY) {
        args.insert(args.end(), {"-tile_size", "1000", "-o", "tile", "-odir", "tiles"});
        std::filesystem::remove_all(dir.file("tiles"));
        std::filesystem::create_directory(dir.file("tiles"));
      } else {
        args.insert(args.end(), {"-o", "out.las"});
      }
      const RunResult r = run_program(program, args, dir.path());
      EXPECT_EQ(r.code, 1) << r.err;
      // The last error line must be the one naming the damaged file, which shows the run closes on
      // that file and not on whole.las.
      const size_t last = r.err.rfind("ERROR: ");
      ASSERT_NE(last, std::string::npos) << r.err;
      EXPECT_EQ(r.err.substr(last), c.line) << r.err;
      // Each failure is told once, not again by a look at the file's units.
      std::set<std::string> seen;
      std::istringstream lines(r.err);
      for (std::string line; std::getline(lines, line);) {
        // rfind with position 0 is a starts-with test; inserting into the set fails when the same
        // error line appears twice.
        if (line.rfind("ERROR: ", 0) == 0) {
          EXPECT_TRUE(seen.insert(line).second) << r.err;
        }
      }
    }
  }
}
