// The indexer as a user runs it, and the tool's area queries over the
// indexes it writes: the same output as without an index, also when the
// index is damaged.
#include <gtest/gtest.h>

#include <cstdio>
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

std::vector<U8> index_bytes(const std::string& file) {
  Seekmap index;
  ByteStreamOutArrayLE out;
  if (!build_index(file.c_str(), {}, &index) || !index.write(&out)) return {};
  return std::vector<U8>(out.data(), out.data() + out.size());
}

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
  for (const char* name : {"a.las", "b.las", "c.vzk", "D.LAS"}) {
    spec.seed++;
    ASSERT_TRUE(write_survey(spec, dir.file(name)));
  }
  std::ofstream(dir.file("list.txt")) << "c.vzk\n";
  RunResult r = run_program(TREVALON_INDEX_BINARY, {"-i", "*.las", "-lof", "list.txt"}, dir.path());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = run_program(TREVALON_INDEX_BINARY, {"-i", "D.LAS"}, dir.path());
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* name : {"a", "b", "c"}) {
    const std::string skx = dir.file(std::string(name) + ".skx");
    const std::string point_file = dir.file(std::string(name) + (name[0] == 'c' ? ".vzk" : ".las"));
    EXPECT_EQ(read_bytes_file(skx), index_bytes(point_file)) << name;
  }
  EXPECT_TRUE(platform::file_exists(dir.file("D.SKX").c_str()));

  // Stored inside the compressed file, replaced when written again.
  r = run_program(TREVALON_INDEX_BINARY, {"-i", "c.vzk", "-append"}, dir.path());
  ASSERT_EQ(r.code, 0) << r.err;
  const size_t size = read_bytes_file(dir.file("c.vzk")).size();
  r = run_program(TREVALON_INDEX_BINARY, {"-i", "c.vzk", "-append", "-cell_points", "500"},
                  dir.path());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_GT(read_bytes_file(dir.file("c.vzk")).size(), size) << "finer cells, larger index";
  r = run_program(TREVALON_INDEX_BINARY, {"-i", "c.vzk", "-append"}, dir.path());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(read_bytes_file(dir.file("c.vzk")).size(), size);
  remove(dir.file("c.skx").c_str());
  LASreaderLAS reader;
  ASSERT_TRUE(reader.open(dir.file("c.vzk").c_str()));
  EXPECT_NE(reader.get_index(), nullptr);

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

TEST(TrevalonIndex, ToolQueriesGiveTheSameOutputWithAnyIndex) {
  TempDir dir;
  SurveySpec spec;
  spec.points = 60000;
  ASSERT_TRUE(write_survey(spec, dir.file("s.las")));
  LASreaderLAS probe;
  ASSERT_TRUE(probe.open(dir.file("s.las").c_str()));
  const LASheader& h = probe.header;
  const std::string x = std::to_string(h.min_x + (h.max_x - h.min_x) * 0.3);
  const std::string y = std::to_string(h.min_y + (h.max_y - h.min_y) * 0.2);
  const std::vector<std::string> query = {"-inside_tile", x, y, "150"};
  auto run = [&](const std::string& out) {
    std::vector<std::string> args = {"-i", "s.las", "-o", out};
    args.insert(args.end(), query.begin(), query.end());
    return run_tool(args, dir.path());
  };
  RunResult r = run("plain.las");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string plain_err = r.err;
  const std::vector<std::vector<U8>> plain = records(dir.file("plain.las"));
  ASSERT_FALSE(plain.empty());

  r = run_program(TREVALON_INDEX_BINARY, {"-i", "s.las", "-cell_points", "300"}, dir.path());
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<U8> good = read_bytes_file(dir.file("s.skx"));
  std::vector<U8> beyond = good;
  put_u32(beyond, good.size() - 4, 60000);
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

#endif
