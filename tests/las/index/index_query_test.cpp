// Area queries through an index give exactly the points of the same query
// without one, in file order; damaged indexes are read around.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "las/core/bytestream_out.hpp"
#include "las/core/platform.hpp"
#include "las/index/seekmap.hpp"
#include "las/io/lasindexer.hpp"
#include "las/io/lasreader_factory.hpp"
#include "las/io/lasreader_las.hpp"
#include "las/io/lasreader_merged.hpp"
#include "las/io/laswriter_las.hpp"
#include "tests/support/las_builder.hpp"
#include "tests/support/test_data.hpp"
#include "tools/survey_generator.hpp"

namespace {

// a, b, c and d depend on the kind. A rectangle uses all four as minimum x, minimum y, maximum x
// and maximum y. A tile uses x, y and side length, and a circle uses centre x, centre y and
// radius. Both leave d at 0.
struct Query {
  enum Kind { RECTANGLE, TILE, CIRCLE } kind;
  F64 a, b, c, d;
};

// A point's position in its file plus its raw integer coordinates. Equality needs all four to
// match.
struct Got {
  I64 index;
  I32 X, Y, Z;
  bool operator==(const Got& o) const {
    return index == o.index && X == o.X && Y == o.Y && Z == o.Z;
  }
};

void set_query(LASreader& reader, const Query& q) {
  if (q.kind == Query::RECTANGLE) reader.inside_rectangle(q.a, q.b, q.c, q.d);
  // Tile values are narrowed to F32. Both readers of a comparison get the same narrowed values.
  if (q.kind == Query::TILE) reader.inside_tile(F32(q.a), F32(q.b), F32(q.c));
  if (q.kind == Query::CIRCLE) reader.inside_circle(q.a, q.b, q.c);
}

// points_read - 1 is the zero-based file position of the point just read. With with_file_index
// false, every index is 0 and only the coordinates are compared.
std::vector<Got> collect(LASreader& reader, bool with_file_index = true) {
  std::vector<Got> got;
  while (reader.read_point()) {
    got.push_back(Got{with_file_index ? reader.points_read - 1 : 0, reader.point.X, reader.point.Y,
                      reader.point.Z});
  }
  return got;
}

// Queries spread over a box: small and large rectangles, tiles and circles,
// some on the box's edges and some beyond it.
std::vector<Query> queries_over(F64 x0, F64 y0, F64 x1, F64 y1) {
  // There are six anchors given as fractions of the box. Each gets a rectangle 7% of the width by
  // 11% of the height, a tile whose side is 10% of the longer extent, and a circle with a radius
  // of 6% of it. For example, in a 1000 × 500 box, anchor (0.5, 0.5) gives the rectangle 500..570
  // × 250..305.
  const F64 w = x1 - x0, h = y1 - y0;
  std::vector<Query> q;
  const F64 f[][2] = {{0.1, 0.1}, {0.5, 0.5}, {0.33, 0.71}, {0.0, 0.0}, {0.9, 0.05}, {0.97, 0.97}};
  for (const auto& p : f) {
    const F64 x = x0 + p[0] * w, y = y0 + p[1] * h;
    q.push_back({Query::RECTANGLE, x, y, x + 0.07 * w, y + 0.11 * h});
    q.push_back({Query::TILE, x, y, 0.1 * std::max(w, h), 0});
    q.push_back({Query::CIRCLE, x, y, 0.06 * std::max(w, h), 0});
  }
  // The extra queries are the lower-left quarter, the whole box grown by 1, a tile starting at the
  // upper corner, and a circle centred one width to the left with radius w/2 that stays clear of
  // the box. That makes 22 queries in all.
  q.push_back({Query::RECTANGLE, x0, y0, x0 + w / 2, y0 + h / 2});
  q.push_back({Query::RECTANGLE, x0 - 1, y0 - 1, x1 + 1, y1 + 1});
  q.push_back({Query::TILE, x1, y1, 10, 0});
  q.push_back({Query::CIRCLE, x0 - w, y0, w / 2, 0});
  return q;
}

// Runs each query on the file with and without its index; returns how many
// of the queries read fewer points than the file has through the index.
int expect_same_points(const std::string& file, const std::vector<Query>& queries,
                       const std::string& label) {
  int narrowed = 0;
  for (const Query& q : queries) {
    // Fresh readers for every query, so no query or read position carries over between queries.
    LASreaderLAS plain, indexed;
    EXPECT_TRUE(plain.open(file.c_str()));
    EXPECT_TRUE(indexed.open(file.c_str()));
    // Clearing the index means the plain reader tests every point, which gives the reference
    // result.
    plain.set_index(nullptr);
    indexed.load_index(file.c_str());
    EXPECT_NE(indexed.get_index(), nullptr) << label;
    // Without an index every later comparison would be meaningless, so the function stops at the
    // first failure and returns 0.
    if (!indexed.get_index()) return 0;
    set_query(plain, q);
    set_query(indexed, q);
    const std::vector<Got> expected = collect(plain);
    const std::vector<Got> got = collect(indexed);
    // Vector equality also checks order and file positions, not just the set of points.
    EXPECT_TRUE(got == expected) << label << " query " << int(q.kind) << " " << q.a << " " << q.b
                                 << " " << q.c << " " << q.d << ": " << got.size() << " vs "
                                 << expected.size();
    // A query counts as narrowed when the index's getTotal() is below the file's point count.
    if (I64(indexed.get_index()->getTotal()) < indexed.point_count) narrowed++;
  }
  return narrowed;
}

// Same as expect_same_points, except that the indexed reader must find its index by itself on
// open; load_index is never called.
int expect_same_points_stored(const std::string& vzk, const std::vector<Query>& queries,
                              const std::string& label) {
  int narrowed = 0;
  for (const Query& q : queries) {
    LASreaderLAS plain, indexed;
    EXPECT_TRUE(plain.open(vzk.c_str()));
    EXPECT_TRUE(indexed.open(vzk.c_str()));
    EXPECT_NE(indexed.get_index(), nullptr) << label << ": index stored in the file not found";
    if (!indexed.get_index()) return 0;
    plain.set_index(nullptr);
    set_query(plain, q);
    set_query(indexed, q);
    const std::vector<Got> expected = collect(plain);
    const std::vector<Got> got = collect(indexed);
    EXPECT_TRUE(got == expected) << label << " query " << int(q.kind) << " " << q.a << " " << q.b;
    if (I64(indexed.get_index()->getTotal()) < indexed.point_count) narrowed++;
  }
  return narrowed;
}

bool copy_file(const std::string& from, const std::string& to, bool compress) {
  LASreaderLAS reader;
  if (!reader.open(from.c_str())) return false;
  LASwriterLAS writer;
  // Compressor 3 is used for formats 6 and up, 2 below that, and 0 when not compressing.
  const U32 compressor = compress ? (reader.header.point_data_format >= 6 ? 3 : 2) : 0;
  if (!writer.open(to.c_str(), &reader.header, compressor)) return false;
  while (reader.read_point()) {
    if (!writer.write_point(&reader.point)) return false;
  }
  writer.close();
  // A copy also fails if the reader failed part way through, even if every write succeeded.
  return !reader.failed();
}

bool index_file(const std::string& file, const LASindexBuilder::Settings& settings, bool append) {
  Seekmap index;
  if (!build_index(file.c_str(), settings, &index)) return false;
  // Either appends the built index to the file itself or writes it as a separate index file.
  return append ? append_index(file.c_str(), index) : write_index_file(file.c_str(), index);
}

std::vector<Query> queries_for(const std::string& file) {
  LASreaderLAS reader;
  // An unreadable file gives no queries, so the comparisons that follow run nothing.
  if (!reader.open(file.c_str())) return {};
  const LASheader& h = reader.header;
  return queries_over(h.min_x, h.min_y, h.max_x, h.max_y);
}

}  // namespace

TEST(IndexQueryTest, SurveysGiveTheSamePointsWithTheirIndex) {
  TempDir dir;
  struct Case {
    const char* name;
    U8 point_type;
    bool append;
    LASindexBuilder::Settings settings;
  };
  // Two non-default builds: one limited to 300 points per cell with gap 0, and one with cells of
  // size 7.3.
  LASindexBuilder::Settings fine;
  fine.cell_points = 300;
  fine.gap = 0;
  LASindexBuilder::Settings sized;
  sized.cell_size = 7.3;
  const Case cases[] = {
      {"survey.las", 1, false, {}},  {"fine.las", 3, false, fine}, {"sized.vzk", 1, false, sized},
      {"stored.vzk", 6, true, fine}, {"stored7.vzk", 7, true, {}},
  };
  for (const Case& c : cases) {
    SurveySpec spec;
    spec.points = 120000;
    spec.point_type = c.point_type;
    const std::string file = dir.file(c.name);
    ASSERT_TRUE(write_survey(spec, file)) << c.name;
    ASSERT_TRUE(index_file(file, c.settings, c.append)) << c.name;
    const std::vector<Query> queries = queries_for(file);
    const int narrowed = c.append ? expect_same_points_stored(file, queries, c.name)
                                  : expect_same_points(file, queries, c.name);
    // More than half the queries must be narrowed. With 22 queries that means at least 12.
    EXPECT_GT(narrowed, int(queries.size()) / 2) << c.name << ": the index hardly narrows reading";
    // The && short-circuits, so remove runs only when an index file exists.
    platform::file_exists(Seekmap::indexNameFor(file.c_str()).c_str()) &&
        remove(Seekmap::indexNameFor(file.c_str()).c_str());
  }
}

TEST(IndexQueryTest, SharedFilesGiveTheSamePointsWithTheirIndex) {
  SKIP_WITHOUT_SHARED_DATA(shared);
  TempDir dir;
  int files = 0;
  for (const std::string& source : platform::glob_files(shared + "/*.las")) {
    const std::string base = source.substr(source.rfind('/') + 1);
    // Drops the four-character ".las" to get the stem.
    const std::string stem = base.substr(0, base.size() - 4);
    LASreaderLAS probe;
    // Anything a sample prints while being probed is captured and thrown away. Files that fail to
    // open or have no points are skipped.
    testing::internal::CaptureStderr();
    const bool readable = probe.open(source.c_str()) && probe.point_count > 0;
    testing::internal::GetCapturedStderr();
    if (!readable) continue;
    // Each sample is tested twice. The .las copy gets a separate index file, and the compressed
    // .vzk copy has its index appended, because append is set from compress.
    for (const bool compress : {false, true}) {
      const std::string file = dir.file(stem + (compress ? ".vzk" : ".las"));
      testing::internal::CaptureStderr();
      const bool copied = copy_file(source, file, compress);
      testing::internal::GetCapturedStderr();
      if (!copied) continue;
      ASSERT_TRUE(index_file(file, {}, compress)) << file;
      const std::vector<Query> queries = queries_for(file);
      // For shared files only point equality is checked; narrowing is not required.
      if (compress) {
        expect_same_points_stored(file, queries, file);
      } else {
        expect_same_points(file, queries, file);
      }
      files++;
    }
  }
  EXPECT_GT(files, 0) << "no shared file was indexed";
}

TEST(IndexQueryTest, FactoryFindsTheIndexByTheCaseOfTheName) {
  TempDir dir;
  SurveySpec spec;
  spec.points = 40000;
  // The index name must follow the case of each file name. "tile.vzk" uses a lower-case ".skx",
  // while "TILE.VZK" and "Upper.LAS" use ".SKX".
  for (const char* name : {"tile.vzk", "TILE.VZK", "Upper.LAS"}) {
    const std::string file = dir.file(name);
    ASSERT_TRUE(write_survey(spec, file));
    Seekmap index;
    ASSERT_TRUE(build_index(file.c_str(), {}, &index));
    // Written under the expected name by hand, so that the lookup is what is tested.
    const std::string stem = file.substr(0, file.size() - 3);
    const bool upper = std::string(name) != "tile.vzk";
    ByteStreamOutArrayLE bytes;
    ASSERT_TRUE(index.write(&bytes));
    ASSERT_TRUE(write_bytes_file(stem + (upper ? "SKX" : "skx"),
                                 std::vector<U8>(bytes.data(), bytes.data() + bytes.size())));
    LASreaderFactory factory;
    factory.add_file_name(file.c_str());
    // The tile is 50 units wide and starts 20 units inside the index's lower-left corner.
    factory.set_inside_tile(F32(index.quadtree().min_x + 20), F32(index.quadtree().min_y + 20), 50);
    std::unique_ptr<LASreader> reader = factory.open();
    ASSERT_NE(reader, nullptr);
    EXPECT_NE(reader->get_index(), nullptr) << name;
  }
}

TEST(IndexQueryTest, DamagedIndexIsReadAround) {
  TempDir dir;
  SurveySpec spec;
  spec.points = 30000;
  const std::string file = dir.file("survey.las");
  ASSERT_TRUE(write_survey(spec, file));
  Seekmap index;
  ASSERT_TRUE(build_index(file.c_str(), {}, &index));
  ByteStreamOutArrayLE out;
  ASSERT_TRUE(index.write(&out));
  const std::vector<U8> good(out.data(), out.data() + out.size());
  struct Case {
    const char* name;
    std::vector<U8> bytes;
    const char* message;
  };
  // Each damaged copy starts from the good bytes, so every case has exactly one defect.
  std::vector<U8> beyond = good;
  // The last interval ends past the points (before the 52 bytes that tell the file).
  put_u32(beyond, good.size() - 4 - 52, 30000);
  std::vector<U8> signature = good;
  signature[0] = 'X';
  const Case cases[] = {
      {"truncated", std::vector<U8>(good.begin(), good.begin() + 70), "ERROR (Seekmap)"},
      {"wrong signature", signature, "ERROR (Seekmap): wrong signature"},
      {"interval beyond the points", beyond, "beyond the 30000 points"},
  };
  LASreaderLAS plain;
  ASSERT_TRUE(plain.open(file.c_str()));
  // The reference points come from a reader with no index, using the same rectangle as the
  // factory.
  plain.inside_rectangle(index.quadtree().min_x + 100, index.quadtree().min_y + 50,
                         index.quadtree().min_x + 300, index.quadtree().min_y + 250);
  const std::vector<Got> expected = collect(plain);
  ASSERT_FALSE(expected.empty());
  for (const Case& c : cases) {
    // Each case overwrites the index file before the factory opens the LAS file.
    ASSERT_TRUE(write_bytes_file(Seekmap::indexNameFor(file.c_str()), c.bytes));
    LASreaderFactory factory;
    factory.add_file_name(file.c_str());
    factory.set_inside_rectangle(index.quadtree().min_x + 100, index.quadtree().min_y + 50,
                                 index.quadtree().min_x + 300, index.quadtree().min_y + 250);
    testing::internal::CaptureStderr();
    std::unique_ptr<LASreader> reader = factory.open();
    const std::string printed = testing::internal::GetCapturedStderr();
    ASSERT_NE(reader, nullptr) << c.name;
    EXPECT_NE(printed.find(c.message), std::string::npos) << c.name << ": " << printed;
    // A damaged index is dropped completely, yet the query must still return the reference points.
    EXPECT_EQ(reader->get_index(), nullptr) << c.name;
    EXPECT_TRUE(collect(*reader) == expected) << c.name;
  }
}

TEST(IndexQueryTest, MergedFilesEachReadThroughTheirOwnIndex) {
  TempDir dir;
  // Three tiles side by side; the third lies far outside the query and has
  // a damaged index that would complain if its file were opened.
  std::vector<std::string> files;
  for (int k = 0; k < 3; k++) {
    LasBuildSpec spec;
    spec.num_points = 5000;
    // The tiles start at x = 0, 1000 and 100000.
    const F64 x0 = k == 2 ? 100000.0 : 1000.0 * k;
    spec.fill = [x0](I64 i, U8* record) {
      // Row i % 100 and column i / 100 are spaced 10 apart and stored at 100 per unit. That covers
      // x from x0 to x0 + 990 and y from 0 to 490.
      const I32 X = I32((x0 + F64(i % 100) * 10.0) * 100);
      const I32 Y = I32(F64(i / 100) * 10.0 * 100);
      memcpy(record, &X, 4);
      memcpy(record + 4, &Y, 4);
      const I32 Z = I32(i);
      memcpy(record + 8, &Z, 4);
    };
    const std::string file = dir.file("m" + std::to_string(k) + ".las");
    ASSERT_TRUE(write_las_file(file, spec));
    LASindexBuilder::Settings settings;
    settings.cell_points = 200;
    if (k < 2) {
      ASSERT_TRUE(index_file(file, settings, false));
    } else {
      // Five bytes are not a valid index.
      ASSERT_TRUE(write_bytes_file(Seekmap::indexNameFor(file.c_str()), {'S', 'K', 'X', 'F', 0}));
    }
    files.push_back(file);
  }
  auto run = [&](bool with_index) {
    if (!with_index) {
      // Only the first two indexes are removed. The third file's damaged index stays in place for
      // both runs.
      for (int k = 0; k < 2; k++) remove(Seekmap::indexNameFor(files[size_t(k)].c_str()).c_str());
    }
    LASreaderMerged merged;
    for (const std::string& f : files) merged.add_file_name(f.c_str());
    EXPECT_TRUE(merged.open());
    // The rectangle x 800..1300 covers the end of the first tile and the start of the second, and
    // stays far from the third.
    merged.inside_rectangle(800, 100, 1300, 300);
    testing::internal::CaptureStderr();
    // Positions restart in each file, so only coordinates and order are compared.
    std::vector<Got> got = collect(merged, false);
    const std::string printed = testing::internal::GetCapturedStderr();
    // No "Seekmap" text means the damaged third index was never loaded.
    EXPECT_EQ(printed.find("Seekmap"), std::string::npos) << "a file outside the area was opened";
    return got;
  };
  // The indexed run must come first, because run(false) deletes the good indexes.
  const std::vector<Got> indexed = run(true);
  const std::vector<Got> plain = run(false);
  EXPECT_FALSE(plain.empty());
  EXPECT_TRUE(indexed == plain) << indexed.size() << " vs " << plain.size();
}
