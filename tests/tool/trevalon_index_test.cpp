// The indexer as a user runs it, and the tool's area queries over the
// indexes it writes: the same output as without an index, also when the
// index is damaged.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "las/core/bytestream_out.hpp"
#include "las/core/platform.hpp"
#include "las/index/seekmap.hpp"
#include "las/io/lasindexer.hpp"
#include "las/io/lasreader_las.hpp"
#include "tests/support/las_builder.hpp"
#include "tests/support/test_data.hpp"
#include "tests/tool/run_tool.hpp"
#include "tools/survey_generator.hpp"

#ifdef TREVALON_INDEX_BINARY

namespace {

// Builds the expected .skx contents in-process: a Seekmap of the file with default settings ({}),
// written little-endian into memory. If building or writing fails, the result is an empty vector.
std::vector<U8> index_bytes(const std::string& file) {
  Seekmap index;
  ByteStreamOutArrayLE out;
  if (!build_index(file.c_str(), {}, &index) || !index.write(&out)) return {};
  return std::vector<U8>(out.data(), out.data() + out.size());
}

// Returns each point record of a LAS file as raw bytes. The point type and record length read
// alongside are dropped, and the read's success is not checked here, so callers compare the
// vectors or test them for emptiness.
std::vector<std::vector<U8>> records(const std::string& file) {
  U8 type;
  U16 length;
  std::vector<std::vector<U8>> r;
  read_las_records(file, type, length, r);
  return r;
}

}  // namespace

TEST(TrevalonIndex, WritesTheIndexOfEachInput) {
  TempDir dir;
  SurveySpec spec;
  spec.points = 30000;
  // Each file gets the next seed, so no two inputs hold the same points and a mix-up between their
  // indexes would show.
  for (const char* name : {"a.las", "b.las", "c.vzk", "D.LAS"}) {
    spec.seed++;
    ASSERT_TRUE(write_survey(spec, dir.file(name)));
  }
  // list.txt names only c.vzk, so -lof adds the compressed file while *.las picks the uncompressed
  // ones; D.LAS is indexed by a second run of its own.
  std::ofstream(dir.file("list.txt")) << "c.vzk\n";
  RunResult r = run_program(TREVALON_INDEX_BINARY, {"-i", "*.las", "-lof", "list.txt"}, dir.path());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = run_program(TREVALON_INDEX_BINARY, {"-i", "D.LAS"}, dir.path());
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* name : {"a", "b", "c"}) {
    const std::string skx = dir.file(std::string(name) + ".skx");
    // Only c was written compressed, so only its point file ends in .vzk.
    const std::string point_file = dir.file(std::string(name) + (name[0] == 'c' ? ".vzk" : ".las"));
    EXPECT_EQ(read_bytes_file(skx), index_bytes(point_file)) << name;
  }
  // The index of an input with an uppercase extension is expected under the uppercase name D.SKX,
  // and only its existence is checked.
  EXPECT_TRUE(platform::file_exists(dir.file("D.SKX").c_str()));

  // Stored inside the compressed file, replaced when written again.
  r = run_program(TREVALON_INDEX_BINARY, {"-i", "c.vzk", "-append"}, dir.path());
  ASSERT_EQ(r.code, 0) << r.err;
  // The size of c.vzk with the default index inside is the baseline for the next two appends.
  const size_t size = read_bytes_file(dir.file("c.vzk")).size();
  r = run_program(TREVALON_INDEX_BINARY, {"-i", "c.vzk", "-append", "-cell_points", "500"},
                  dir.path());
  ASSERT_EQ(r.code, 0) << r.err;
  // With at most 500 points per cell there are more cells, so the stored index and the file grow.
  EXPECT_GT(read_bytes_file(dir.file("c.vzk")).size(), size) << "finer cells, larger index";
  r = run_program(TREVALON_INDEX_BINARY, {"-i", "c.vzk", "-append"}, dir.path());
  ASSERT_EQ(r.code, 0) << r.err;
  // Appending again with default settings must give back the baseline size, which shows that the
  // stored index is replaced rather than added a second time.
  EXPECT_EQ(read_bytes_file(dir.file("c.vzk")).size(), size);
  // With the separate c.skx gone, the reader can only find an index inside c.vzk itself.
  remove(dir.file("c.skx").c_str());
  LASreaderLAS reader;
  ASSERT_TRUE(reader.open(dir.file("c.vzk").c_str()));
  EXPECT_NE(reader.get_index(), nullptr);

  // Each argument set must exit nonzero, and its message is matched as a substring of stderr; the
  // last argument labels the case.
  struct Failure {
    std::vector<std::string> args;
    const char* message;
  };
  const Failure failures[] = {
      {{"-i", "a.las", "-append"}, "is not compressed"},
      {{"-i", "missing.las"}, "ERROR"},
      {{"-i", "a.las", "-cell_size"}, "'-cell_size' needs 1 argument"},
      {{"-i", "a.las", "-bogus"}, "cannot understand argument '-bogus'"},
  };
  for (const Failure& f : failures) {
    r = run_program(TREVALON_INDEX_BINARY, f.args, dir.path());
    EXPECT_NE(r.code, 0) << f.args.back();
    EXPECT_NE(r.err.find(f.message), std::string::npos) << f.args.back() << ": " << r.err;
  }
}

// Runs the same area query without an index, with a good index, with a truncated one and with one
// whose last interval is past the points. Every run must exit 0 and write the same records; only
// the stderr differs.
TEST(TrevalonIndex, ToolQueriesGiveTheSameOutputWithAnyIndex) {
  TempDir dir;
  SurveySpec spec;
  spec.points = 60000;
  ASSERT_TRUE(write_survey(spec, dir.file("s.las")));
  LASreaderLAS probe;
  ASSERT_TRUE(probe.open(dir.file("s.las").c_str()));
  const LASheader& h = probe.header;
  // The query point lies 30% across the header's x range and 20% up its y range, so it falls
  // inside the data.
  const std::string x = std::to_string(h.min_x + (h.max_x - h.min_x) * 0.3);
  const std::string y = std::to_string(h.min_y + (h.max_y - h.min_y) * 0.2);
  const std::vector<std::string> query = {"-inside_tile", x, y, "150"};
  auto run = [&](const std::string& out) {
    std::vector<std::string> args = {"-i", "s.las", "-o", out};
    args.insert(args.end(), query.begin(), query.end());
    return run_tool(args, dir.path());
  };
  // Run before any s.skx exists: its records and stderr are the reference for every indexed run.
  RunResult r = run("plain.las");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string plain_err = r.err;
  const std::vector<std::vector<U8>> plain = records(dir.file("plain.las"));
  ASSERT_FALSE(plain.empty());

  // At most 300 points per cell gives many cells, so the query touches only part of the index.
  r = run_program(TREVALON_INDEX_BINARY, {"-i", "s.las", "-cell_points", "300"}, dir.path());
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<U8> good = read_bytes_file(dir.file("s.skx"));
  // The copy gets the U32 at 52 + 4 bytes from its end set to 60000, the number of points in
  // s.las; the expected warning names that count.
  std::vector<U8> beyond = good;
  // The last interval's end, before the 52 bytes that tell the file.
  put_u32(beyond, good.size() - 4 - 52, 60000);
  // An empty message means stderr must equal the unindexed run's stderr exactly; otherwise the
  // message must appear in it.
  struct Case {
    const char* name;
    std::vector<U8> bytes;
    const char* message;
  };
  const Case cases[] = {
      {"good", good, ""},
      {"cut", std::vector<U8>(good.begin(), good.begin() + I64(good.size() / 2)),
       "ERROR (Seekmap)"},
      {"beyond the points", beyond, "beyond the 60000 points"},
  };
  // Each case overwrites s.skx before the query, and the output must equal the unindexed records
  // whether the index was used or set aside with a warning.
  for (const Case& c : cases) {
    ASSERT_TRUE(write_bytes_file(dir.file("s.skx"), c.bytes));
    r = run("indexed.las");
    EXPECT_EQ(r.code, 0) << c.name << ": " << r.err;
    if (*c.message) {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    } else {
      EXPECT_EQ(r.err, plain_err) << c.name;
    }
    EXPECT_TRUE(records(dir.file("indexed.las")) == plain) << c.name;
  }
}

// Checks that the index is used only when it fits its point file. The point file is swapped for a
// reordered copy, a copy with a wider box, or a file with fewer points, and its time is set
// against the index. Each query must still write the same records as a read of the whole file, and
// the library's load_index must take or drop the index as the tool does.
TEST(TrevalonIndex, AnIndexOfAnotherVersionOfItsFileIsNotUsed) {
  namespace fs = std::filesystem;
  TempDir dir;
  SurveySpec spec;
  spec.points = 20000;
  ASSERT_TRUE(write_survey(spec, dir.file("s.las")));
  const std::vector<U8> original = read_bytes_file(dir.file("s.las"));
  // The same header and size, the records in reverse order.
  std::vector<U8> reversed = original;
  U32 offset;
  U16 length;
  memcpy(&offset, original.data() + las_offset::offset_to_point_data, 4);
  memcpy(&length, original.data() + las_offset::point_data_record_length, 2);
  // The record count comes from the file size: for example, 20000 records of length L after the
  // offset give (offset + 20000·L − offset) / L = 20000.
  const size_t count = (original.size() - offset) / length;
  // Record k takes record count−1−k, so the header, size and point set are unchanged and only the
  // order differs.
  for (size_t k = 0; k < count; k++) {
    memcpy(reversed.data() + offset + k * length,
           original.data() + offset + (count - 1 - k) * length, length);
  }
  // Another box in the header, all else alike.
  std::vector<U8> widened = original;
  F64 max_x;
  memcpy(&max_x, original.data() + las_offset::max_x, 8);
  // Only max_x grows, by 1.0, so the point count and records stay as they were.
  max_x += 1.0;
  memcpy(widened.data() + las_offset::max_x, &max_x, 8);
  // The same spec with 15000 points gives a whole valid file whose count differs from the index's
  // 20000.
  SurveySpec fewer = spec;
  fewer.points = 15000;
  ASSERT_TRUE(write_survey(fewer, dir.file("fewer.las")));
  const std::vector<U8> other_count = read_bytes_file(dir.file("fewer.las"));

  LASreaderLAS probe;
  ASSERT_TRUE(probe.open(dir.file("s.las").c_str()));
  const LASheader& h = probe.header;
  const std::string x = std::to_string(h.min_x + (h.max_x - h.min_x) * 0.3);
  const std::string y = std::to_string(h.min_y + (h.max_y - h.min_y) * 0.2);
  // The probe is closed before the cases overwrite s.las.
  probe.close();
  RunResult r =
      run_program(TREVALON_INDEX_BINARY, {"-i", "s.las", "-cell_points", "300"}, dir.path());
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<U8> index = read_bytes_file(dir.file("s.skx"));
  // As older versions wrote it: version 0 and nothing after the intervals.
  std::vector<U8> old_index(index.begin(), index.end() - 52);
  put_u32(old_index, 4, 0);

  // A negative file_newer_by makes the index newer than the file; 0 gives both the same time,
  // which is still expected to be accepted.
  struct Case {
    const char* name;
    const std::vector<U8>* points;
    const std::vector<U8>* skx;
    int file_newer_by;    // seconds the point file is newer than its index
    // In the two reordered cases, a current index is expected to be refused for its contents,
    // while an old index is expected to be caught only by time. That is why that case makes the
    // file newer.
    const char* warning;  // nullptr: the index is used
  } cases[] = {
      {"good", &original, &index, -10, nullptr},
      {"old index", &original, &old_index, -10, nullptr},
      {"same time", &original, &index, 0, nullptr},
      {"reordered", &reversed, &index, -10, "it was made for other contents"},
      {"reordered, old index", &reversed, &old_index, 10, "newer than its index"},
      {"reordered, newer", &reversed, &index, 10, "newer than its index"},
      {"other count", &other_count, &index, -10, "another point count"},
      {"other box", &widened, &index, -10, "another bounding box"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(write_bytes_file(dir.file("s.las"), *c.points));
    ASSERT_TRUE(write_bytes_file(dir.file("s.skx"), *c.skx));
    // Both files were just written, so their times are close; the file's time is set against the
    // index's to give each case its intended order.
    fs::last_write_time(dir.file("s.las"), fs::last_write_time(dir.file("s.skx")) +
                                               std::chrono::seconds(c.file_newer_by));
    const std::vector<std::string> query = {"-inside_tile", x, y, "150"};
    std::vector<std::string> args = {"-i", "s.las", "-o", "indexed.las"};
    args.insert(args.end(), query.begin(), query.end());
    r = run_tool(args, dir.path());
    EXPECT_EQ(r.code, 0) << c.name << ": " << r.err;
    if (c.warning) {
      EXPECT_NE(r.err.find(c.warning), std::string::npos) << c.name << ": " << r.err;
    } else {
      // A used index must leave no mention of a spatial index on stderr.
      EXPECT_EQ(r.err.find("spatial index"), std::string::npos) << c.name << ": " << r.err;
    }
    // The file read whole gives the points the query must find.
    const std::vector<U8> skx = *c.skx;
    // args[3] is the output name, and with s.skx removed the same query reads the whole file.
    ASSERT_EQ(remove(dir.file("s.skx").c_str()), 0);
    args[3] = "plain.las";
    r = run_tool(args, dir.path());
    ASSERT_EQ(r.code, 0) << c.name << ": " << r.err;
    EXPECT_FALSE(records(dir.file("plain.las")).empty()) << c.name;
    // Whatever the index decision, the indexed query must match the whole-file read.
    EXPECT_TRUE(records(dir.file("indexed.las")) == records(dir.file("plain.las"))) << c.name;
    // Read as the library reads it: the index is taken or left.
    ASSERT_TRUE(write_bytes_file(dir.file("s.skx"), skx));
    fs::last_write_time(dir.file("s.las"), fs::last_write_time(dir.file("s.skx")) +
                                               std::chrono::seconds(c.file_newer_by));
    LASreaderLAS reader;
    ASSERT_TRUE(reader.open(dir.file("s.las").c_str()));
    // Warnings from load_index are captured and dropped to keep the test output quiet.
    testing::internal::CaptureStderr();
    reader.load_index(dir.file("s.las").c_str());
    testing::internal::GetCapturedStderr();
    // The library is expected to keep the index exactly in the cases where the tool gave no
    // warning.
    EXPECT_EQ(reader.get_index() != nullptr, c.warning == nullptr) << c.name;
  }
}

#endif
