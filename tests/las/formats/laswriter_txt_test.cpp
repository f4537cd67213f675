// The text writer's numbers must be exactly what the C library prints for
// the same notation, whatever path formats them.
#include "las/formats/laswriter_txt.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "las/core/lasheader.hpp"
#include "las/core/platform.hpp"
#include "tests/support/test_data.hpp"

namespace {

// Reads the file in binary, so line endings are compared byte for byte with what snprintf
// produced.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// Each case writes 3000 points with the fields "xt" (x, then GPS time) and builds the same text
// with snprintf, so any formatting path in the writer must give exactly the C library's digits.
TEST(LASwriterTXT, NumbersMatchTheCLibrary) {
  struct Case {
    F64 scale;
    F64 offset;
    // Trimmed case, as an example: with scale 0.25, X = 3 gives 0.75, printed "0.750000000000000"
    // and cut to "0.75"; X = 4 gives 1.0, which loses its zeros and then its point, leaving "1".
    const char* format;  // of x; nullptr: "%.15f" with trailing zeros removed
  };
  const Case cases[] = {
      {0.01, 0.0, "%.2f"},       {0.001, 500000.0, "%.3f"}, {0.1, -7.0, "%.1f"},
      {1e-7, 0.0, "%.7f"},       {1e-9, 0.0, "%.9f"},       {0.25, 0.0, nullptr},
      {0.0125, 1000.0, nullptr},
  };
  TempDir dir;
  Rand15 rand(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    LASheader header;
    header.point_data_format = 1;
    header.point_data_record_length = 28;
    header.x_scale_factor = c.scale;
    header.x_offset = c.offset;
    LASpoint point;
    ASSERT_TRUE(point.init_layout(&header, 1, 28, &header));
    const std::string path = dir.file("out.txt");
    LASwriterTXT writer;
    ASSERT_TRUE(writer.open(path.c_str(), &header, "xt"));
    std::string expected;
    char line[512];
    for (int i = 0; i < 3000; i++) {
      // Small, large, negative and half-way values.
      const I32 spread = (i % 3 == 0) ? 100 : (i % 3 == 1 ? 1000000 : 2000000000);
      // Two random draws are combined for a wide value, reduced modulo spread and shifted down by
      // half, so X lies in [-spread/2, spread/2). For the largest spread that is ±1000000000,
      // which fits an I32.
      point.X = I32((I64(rand.next()) * 65536 + rand.next()) % spread) - spread / 2;
      // The sign alternates with i, so negative times are checked as well.
      point.gps_time = (i % 2 ? -1.0 : 1.0) * (F64(rand.next()) * 37.0 + F64(i) * 0.0000005);
      char x[400];
      if (c.format) {
        snprintf(x, sizeof(x), c.format, point.get_x());
      } else {
        snprintf(x, sizeof(x), "%.15f", point.get_x());
        size_t n = strlen(x);
        while (n && x[n - 1] == '0') n--;
        if (n && x[n - 1] == '.') n--;
        x[n] = '\0';
      }
      // The expected line has the same field order as "xt": x, a space, then the time with six
      // decimals.
      snprintf(line, sizeof(line), "%s %.6f\n", x, point.gps_time);
      expected += line;
      ASSERT_TRUE(writer.write_point(&point));
    }
    ASSERT_GT(writer.close(), 0);
    const std::string got = read_text(path);
    // The first differing line says more than the whole text.
    std::istringstream a(got), b(expected);
    std::string la, lb;
    while (std::getline(b, lb)) {
      ASSERT_TRUE(std::getline(a, la));
      ASSERT_EQ(la, lb);
    }
    // The writer must not emit more lines than were expected.
    EXPECT_FALSE(std::getline(a, la));
  }
}

// Half-way values, signed zeros and values that round across a power of ten.
TEST(LASwriterTXT, RoundingEdges) {
  LASheader header;
  header.x_scale_factor = 0.001;
  LASpoint point;
  ASSERT_TRUE(point.init_layout(&header, 1, 28, &header));
  TempDir dir;
  // The times sit on the sixth decimal's half-way points, include two negatives that round to
  // zero, round up to a whole 1 or go beyond fifteen significant digits. Each must still match
  // "%.6f", sign included.
  const F64 times[] = {0.0000005, 0.0000015, -0.0000004, -0.0, 0.9999995, 2.5e-7, 1e14 + 0.5};
  const std::string path = dir.file("t.txt");
  LASwriterTXT writer;
  ASSERT_TRUE(writer.open(path.c_str(), &header, "t"));
  std::string expected;
  for (F64 t : times) {
    point.gps_time = t;
    ASSERT_TRUE(writer.write_point(&point));
    char line[64];
    snprintf(line, sizeof(line), "%.6f\n", t);
    expected += line;
  }
  ASSERT_GT(writer.close(), 0);
  EXPECT_EQ(read_text(path), expected);
}

// Whole-number attributes print as integers, real or scaled ones as reals;
// a wave packet prints its six values.
TEST(LASwriterTXT, AttributesAndWavePacketsKeepTheirTypes) {
  LASheader header;
  header.point_data_format = 4;
  LASextraAttribute scaled(6, "scaled", "I32 times 0.01");
  scaled.set_scale(0.01);
  const LASextraAttribute attributes[] = {
      LASextraAttribute(1, "u8", ""),  LASextraAttribute(4, "i16", ""),  scaled,
      LASextraAttribute(9, "f32", ""), LASextraAttribute(10, "f64", ""),
  };
  for (const LASextraAttribute& a : attributes) ASSERT_GE(header.add_attribute(a), 0);
  ASSERT_TRUE(header.update_attributes_vlr());
  // The record is 57 bytes for format 4 plus the bytes the added attributes take.
  header.point_data_record_length = U16(57 + header.get_attributes_size());
  LASpoint point;
  ASSERT_TRUE(point.init_layout(&header, 4, header.point_data_record_length, &header));
  U8* extra = point.extra_bytes.data();
  const U8 u8 = 200;
  const I16 i16 = -5;
  const I32 i32 = 1234;
  const F32 f32 = 1.5f;
  const F64 f64 = 0.125;
  // Each value is copied at the start offset the header computed for its attribute, in the order
  // the attributes were added.
  memcpy(extra + header.attribute_starts[0], &u8, 1);
  memcpy(extra + header.attribute_starts[1], &i16, 2);
  memcpy(extra + header.attribute_starts[2], &i32, 4);
  memcpy(extra + header.attribute_starts[3], &f32, 4);
  memcpy(extra + header.attribute_starts[4], &f64, 8);
  const U64 offset = 1000;
  const U32 size = 64;
  const F32 location = 2.5f, dx = 0.25f, dy = -0.5f, dz = 1.0f;
  // Wave packet bytes: one descriptor index byte, an 8-byte offset, a 4-byte size, then four F32
  // values.
  point.wave_packet[0] = 3;
  memcpy(point.wave_packet + 1, &offset, 8);
  memcpy(point.wave_packet + 9, &size, 4);
  memcpy(point.wave_packet + 13, &location, 4);
  memcpy(point.wave_packet + 17, &dx, 4);
  memcpy(point.wave_packet + 21, &dy, 4);
  memcpy(point.wave_packet + 25, &dz, 4);

  TempDir dir;
  const std::string path = dir.file("a.txt");
  LASwriterTXT writer;
  ASSERT_TRUE(writer.open(path.c_str(), &header, "01234wW"));
  ASSERT_TRUE(writer.write_point(&point));
  ASSERT_GT(writer.close(), 0);
  // The scaled I32 prints as 1234 × 0.01 = 12.34, while U8 and I16 stay integers and F32 and F64
  // print as reals.
  EXPECT_EQ(read_text(path), "200 -5 12.34 1.5 0.125 3 3 1000 64 2.5 0.25 -0.5 1\n");
}
