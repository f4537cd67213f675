// A tile read with the points of its neighbours that lie within the buffer.
#include "las/io/lasreader_buffered.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "las/io/lasreader_factory.hpp"
#include "tests/las/io/input_files.hpp"

namespace {

// The point fields these tests compare. Doubles are compared exactly, because the tests expect
// buffer points to carry the very coordinates read from their own files.
struct Full {
  F64 x, y, z;
  U16 intensity, source;
  U8 classification, return_number;
  F64 gps_time;
  U16 red;
  bool operator==(const Full& o) const {
    return x == o.x && y == o.y && z == o.z && intensity == o.intensity && source == o.source &&
           classification == o.classification && return_number == o.return_number &&
           gps_time == o.gps_time && red == o.red;
  }
};

// Drains a reader into Full records. Classification and return number come from the extended
// fields when the point uses the extended layout, so point types 6 and 8 compare the same way as 1
// and 3. Only the first RGB channel is kept.
std::vector<Full> read_full(LASreader* reader) {
  std::vector<Full> out;
  while (reader->read_point()) {
    const LASpoint& p = reader->point;
    out.push_back({p.get_x(), p.get_y(), p.get_z(), p.intensity, p.point_source_ID,
                   U8(p.extended_layout ? p.extended_classification : p.classification),
                   U8(p.extended_layout ? p.extended_return_number : p.return_number), p.gps_time,
                   p.rgb[0]});
  }
  return out;
}

// EXPECT rather than ASSERT: a failed open still returns, with no points, and the later size or
// element checks report it.
std::vector<Full> read_file(const std::string& name) {
  LASreaderLAS reader;
  EXPECT_TRUE(reader.open(name.c_str()));
  return read_full(&reader);
}

// A tile at x 0..9 and neighbours at x 10..19 and 100..109.
struct Tiles {
  // Owns the temporary directory, so the three files live as long as the Tiles value does.
  TempDir dir;
  std::string tile, east, far;
  explicit Tiles(U8 type = 1) {
    PointFile f;
    f.point_type = type;
    // Point types above 5 get minor version 4, the others 2.
    f.version_minor = type > 5 ? 4 : 2;
    tile = write_point_file(dir, "tile.las", f);
    f.x0 = 10;
    east = write_point_file(dir, "east.las", f);
    f.x0 = 100;
    far = write_point_file(dir, "far.las", f);
  }
};

class BufferedPointTypes : public testing::TestWithParam<int> {};

// With a 2.5 buffer the tile's reach runs from x 9 to 11.5, so east contributes x 10 and 11 and
// far contributes nothing: 10 + 2 = 12 points and max_x 11.
TEST_P(BufferedPointTypes, AddsAndRemovesBufferPoints) {
  Tiles t(static_cast<U8>(GetParam()));
  LASreaderBuffered reader;
  reader.set_buffer_size(2.5f);
  reader.set_verbose(true);
  ASSERT_TRUE(reader.set_file_name(t.tile.c_str()));
  ASSERT_TRUE(reader.add_neighbor_file_name(t.east.c_str()));
  ASSERT_TRUE(reader.add_neighbor_file_name(t.far.c_str()));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(reader.open());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "LASreaderBuffered: adding 2 buffer points.\n");
  EXPECT_EQ(reader.point_count, 12);
  EXPECT_EQ(reader.header.max_x, 11.0);
  // The buffered header must carry a vlr_lasoriginal record; the next test shows it holding the
  // tile's own count of 10.
  ASSERT_NE(reader.header.vlr_lasoriginal, nullptr);

  std::vector<Full> expected = read_file(t.tile);
  const std::vector<Full> east = read_file(t.east);
  // Buffer points follow all the tile points, in the neighbour's own order.
  expected.push_back(east[0]);
  expected.push_back(east[1]);
  std::vector<Full> got = read_full(&reader);
  ASSERT_EQ(got.size(), 12u);
  for (size_t k = 0; k < got.size(); k++) EXPECT_TRUE(got[k] == expected[k]) << "point " << k;

  // Another pass keeps the buffer; removing it leaves the tile alone.
  ASSERT_TRUE(reader.reopen());
  EXPECT_EQ(read_full(&reader).size(), 12u);
  ASSERT_TRUE(reader.remove_buffer());
  EXPECT_EQ(reader.point_count, 10);
  EXPECT_EQ(reader.header.max_x, 9.0);
  // Types 6 and 8 are counted in the extended field, types 1 and 3 in the legacy one.
  const U64 count = GetParam() > 5 ? reader.header.extended_number_of_point_records
                                   : reader.header.number_of_point_records;
  EXPECT_EQ(count, 10u);
  ASSERT_TRUE(reader.reopen());
  EXPECT_EQ(read_full(&reader).size(), 10u);
}

INSTANTIATE_TEST_SUITE_P(LASreaderBuffered, BufferedPointTypes, testing::Values(1, 3, 6, 8));

// A 0.5 buffer reaches only to x 9.5 and the far file starts at 100, so nothing is added.
// vlr_lasoriginal is still created, with the tile's 10 points, and remove_buffer succeeds with
// nothing to remove.
TEST(LASreaderBuffered, NothingWithinTheBuffer) {
  Tiles t;
  LASreaderBuffered reader;
  reader.set_buffer_size(0.5f);
  reader.set_verbose(true);
  ASSERT_TRUE(reader.set_file_name(t.tile.c_str()));
  ASSERT_TRUE(reader.add_neighbor_file_name(t.far.c_str()));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(reader.open());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "LASreaderBuffered: adding 0 buffer points.\n");
  ASSERT_NE(reader.header.vlr_lasoriginal, nullptr);
  EXPECT_EQ(reader.header.vlr_lasoriginal->number_of_point_records, 10);
  EXPECT_TRUE(reader.remove_buffer());
  EXPECT_EQ(reader.header.number_of_point_records, 10u);
  EXPECT_EQ(read_full(&reader).size(), 10u);
}

// A 5.0 buffer reaches x 14, so east gives x 10 to 13, four points. The query for a 4-wide tile
// from x 8 then keeps x 8 to just below 12, from the tile and from its buffer alike.
TEST(LASreaderBuffered, AreaQueryTestsTileAndBufferPoints) {
  Tiles t;
  LASreaderBuffered reader;
  reader.set_buffer_size(5.0f);
  reader.set_verbose(true);
  ASSERT_TRUE(reader.set_file_name(t.tile.c_str()));
  ASSERT_TRUE(reader.add_neighbor_file_name(t.east.c_str()));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(reader.open());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "LASreaderBuffered: adding 4 buffer points.\n");
  ASSERT_TRUE(reader.inside_tile(8, 0, 4));
  // A thousandth of the 0.01 step short of the tile's upper edge.
  EXPECT_NEAR(reader.header.max_x, 12 - 0.001 * 0.01, 1e-12);
  std::vector<F64> xs;
  for (const Full& p : read_full(&reader)) xs.push_back(p.x);
  // Tile points 8 and 9 and buffer points 10 and 11; buffer points 12 and 13
  // lie beyond the tile.
  EXPECT_EQ(xs, (std::vector<F64>{8, 9, 10, 11}));
  ASSERT_TRUE(reader.inside_none());
  // With the query removed, max_x is again the buffered extent: the last east point, at 13.
  EXPECT_EQ(reader.header.max_x, 13.0);
}

// Buffering with verbose off must print nothing at all.
TEST(LASreaderBuffered, SaysNothingOfTheBufferUnlessVerbose) {
  Tiles t;
  LASreaderBuffered reader;
  reader.set_buffer_size(2.5f);
  ASSERT_TRUE(reader.set_file_name(t.tile.c_str()));
  ASSERT_TRUE(reader.add_neighbor_file_name(t.east.c_str()));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(reader.open());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// nullptr is refused as a file name, the missing neighbour is refused, and open then has no input.
// Each failure prints exactly one line, in this order.
TEST(LASreaderBuffered, Failures) {
  Tiles t;
  LASreaderBuffered reader;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(reader.set_file_name(nullptr));
  EXPECT_FALSE(reader.add_neighbor_file_name(t.dir.file("none.las").c_str()));
  EXPECT_FALSE(reader.open());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: file name pointer is NULL\nERROR: file '" + t.dir.file("none.las") +
                "' cannot be opened\nERROR: no input name\n");
}

// The warning shows the reader moving x_offset to 5 so that the enlarged box fits; the coordinates
// must still come out as whole numbers, within 1e-9.
TEST(LASreaderBuffered, BufferBeyondTheTilesQuantization) {
  TempDir dir;
  PointFile f;
  // The tile's own offset leaves no room beyond x = 11.47.
  f.offset[0] = -21474825;
  const std::string tile = write_point_file(dir, "tile.las", f);
  f.x0 = 10;
  f.offset[0] = 0;
  const std::string east = write_point_file(dir, "east.las", f);
  LASreaderBuffered reader;
  reader.set_buffer_size(2.5f);
  reader.set_verbose(true);
  ASSERT_TRUE(reader.set_file_name(tile.c_str()));
  ASSERT_TRUE(reader.add_neighbor_file_name(east.c_str()));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(reader.open());
  const std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_EQ(messages,
            "WARNING: i changed x_offset from -2.14748e+07 to 5 to accommodate enlarged bounding "
            "box\nLASreaderBuffered: adding 2 buffer points.\n");
  std::vector<Full> got = read_full(&reader);
  ASSERT_EQ(got.size(), 12u);
  // Tile points keep x 0 to 9 after the offset change.
  for (size_t k = 0; k < 10; k++) EXPECT_NEAR(got[k].x, F64(k), 1e-9);
  EXPECT_NEAR(got[10].x, 10.0, 1e-9);
  EXPECT_NEAR(got[11].x, 11.0, 1e-9);
}

TEST(LASreaderBuffered, ThroughTheFactory) {
  Tiles t;
  const std::string list = t.dir.file("boxes.txt");
  {
    std::ofstream out(list);
    // Each list line gives ID, point count, min x, min y, max x, max y and the name. The boxes let
    // the factory choose neighbours from the list alone.
    out << "0,10,0,0,9,2," << t.tile << "\n1,10,10,0,19,2," << t.east << "\n2,10,100,0,109,2,"
        << t.far << "\n";
  }
  LASreaderFactory factory;
  OwnedArgs args({"-lof", list, "-buffered", "2.5"});
  ASSERT_TRUE(factory.parse(args.argc(), args.argv()));
  ASSERT_TRUE(factory.is_buffered());
  factory.set_verbose(true);
  // The far file's box is beyond every buffer, so it is never opened.
  std::remove(t.far.c_str());
  testing::internal::CaptureStderr();
  // The first input is the tile, buffered by east's points at x 10 and 11.
  std::unique_ptr<LASreader> first = factory.open();
  ASSERT_NE(first, nullptr);
  std::vector<Full> points = read_full(first.get());
  ASSERT_EQ(points.size(), 12u);
  EXPECT_EQ(points[11].x, 11.0);
  // The second input is east. The tile's x 8 and 9 lie within 2.5 of x 10 and follow east's own
  // ten points, so points[10] is 8.
  std::unique_ptr<LASreader> second = factory.open();
  ASSERT_NE(second, nullptr);
  points = read_full(second.get());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "LASreaderBuffered: adding 2 buffer points.\nLASreaderBuffered: adding 2 buffer "
            "points.\n");
  ASSERT_EQ(points.size(), 12u);
  EXPECT_EQ(points[10].x, 8.0);
  // Reopened for writing, the buffer goes.
  ASSERT_TRUE(factory.reopen(second.get(), false));
  EXPECT_EQ(second->point_count, 10);
  EXPECT_EQ(read_full(second.get()).size(), 10u);
}

}  // namespace
