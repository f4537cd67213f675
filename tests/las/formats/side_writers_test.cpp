// The side-format writers against their layouts, and read back by the
// matching readers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "las/formats/lasreader_bin.hpp"
#include "las/formats/lasreader_qfit.hpp"
#include "las/formats/laswriter_bin.hpp"
#include "las/formats/laswriter_qfit.hpp"
#include "las/formats/scaled_number.hpp"
#include "tests/support/las_builder.hpp"
#include "tests/support/test_data.hpp"

namespace {

// Copies four bytes at the given offset into an I32 in host byte order. memcpy avoids a misaligned
// read from the byte buffer.
I32 get_i32(const std::vector<U8>& b, size_t at) {
  I32 v;
  memcpy(&v, b.data() + at, 4);
  return v;
}

// Sets X and Y to centimetres (0.01) and Z to 0.001, with offsets 300000 and 5000000. The tests
// below derive their expected coordinates from these values.
void init_header(LASheader& h, U8 format, U16 length) {
  h.point_data_format = format;
  h.point_data_record_length = length;
  h.x_scale_factor = h.y_scale_factor = 0.01;
  h.z_scale_factor = 0.001;
  h.x_offset = 300000;
  h.y_offset = 5000000;
  h.z_offset = 0;
}

TEST(SideWriters, WideBinRecordsReadBackWithEveryField) {
  TempDir dir;
  LASheader h;
  init_header(h, 3, 34);
  LASpoint p;
  ASSERT_TRUE(p.init_layout(&h, 3, 34, &h));
  LASwriterBIN writer;
  // Record length 34 with format 3 gives room for time and colour. "ts16" is passed through to the
  // writer unchanged.
  ASSERT_TRUE(writer.open(dir.file("w.bin").c_str(), &h, "ts16"));
  const U8 returns[3][2] = {{1, 1}, {1, 3}, {3, 3}};
  for (int k = 0; k < 3; k++) {
    // For k = 1, X is 993 and Y is -55, so both signs get written.
    p.X = 1000 * k - 7;
    p.Y = -55 * k;
    p.Z = 123456 + k;
    p.intensity = U16(60000 + k);
    p.return_number = returns[k][0];
    p.number_of_returns = returns[k][1];
    p.classification = U8(20 + k);
    p.point_source_ID = U16(1000 + k);
    p.gps_time = 3.0 + 0.0002 * k;
    // Red is 256 × (200 + k), so its high byte is 200 + k. The byte check at r + 24 expects 201
    // for k = 1.
    p.rgb[0] = U16(256 * (200 + k)), p.rgb[1] = 512, p.rgb[2] = 65535;
    ASSERT_TRUE(writer.write_point(&p));
  }
  // The header said no points: close puts the written count in place.
  EXPECT_EQ(writer.close(), 56 + 3 * 28);
  const std::vector<U8> b = read_bytes_file(dir.file("w.bin"));
  ASSERT_EQ(b.size(), 56u + 3u * 28u);
  EXPECT_EQ(get_i32(b, 4), 20020715);
  // The point count at offset 16 is 3, even though the header the writer got had no count.
  EXPECT_EQ(get_i32(b, 16), 3);
  EXPECT_EQ(get_i32(b, 20), 1000);
  // Second record: X, Y, Z, class, echo, flag, mark, line, intensity, time, colour.
  const size_t r = 56 + 28;
  // X = 993 at 0.01 is 9.93 units. The bin record holds it ten times larger, as 9930.
  EXPECT_EQ(get_i32(b, r), 10 * 993);  // cm to mm
  // Z already has scale 0.001, so 123457 is stored unchanged.
  EXPECT_EQ(get_i32(b, r + 8), 123457);
  EXPECT_EQ(b[r + 12], 21);
  // The byte at offset 13 depends on the returns: {1,3} gives 1, {3,3} gives 3 and a single return
  // {1,1} gives 0.
  EXPECT_EQ(b[r + 13], 1);            // first of three
  EXPECT_EQ(b[56 + 2 * 28 + 13], 3);  // last of three
  EXPECT_EQ(b[56 + 13], 0);           // single
  // The 16-bit fields are put together little-endian by hand: point source at +16 and intensity at
  // +18.
  EXPECT_EQ(b[r + 16] | (b[r + 17] << 8), 1001);
  EXPECT_EQ(b[r + 18] | (b[r + 19] << 8), 60001);
  EXPECT_EQ(get_i32(b, r + 20), 15001);
  EXPECT_EQ(b[r + 24], 201);

  LASreaderBIN reader;
  ASSERT_TRUE(reader.open(dir.file("w.bin").c_str()));
  EXPECT_EQ(reader.header.point_data_format, 3);
  EXPECT_EQ(reader.point_count, 3);
  for (int k = 0; k < 3; k++) {
    ASSERT_TRUE(reader.read_point());
    const LASpoint& q = reader.point;
    // The reader applies the header's scale and offset again. For k = 1: 300000 + 0.01 × 993 =
    // 300009.93.
    EXPECT_NEAR(q.get_x(), 300000 + 0.01 * (1000 * k - 7), 1e-6);
    EXPECT_NEAR(q.get_z(), 0.001 * (123456 + k), 1e-9);
    EXPECT_EQ(q.intensity, 60000 + k);
    EXPECT_EQ(q.point_source_ID, 1000 + k);
    EXPECT_EQ(q.classification, 20 + k);
    EXPECT_NEAR(q.gps_time, 3.0 + 0.0002 * k, 1e-9);
    EXPECT_EQ(q.rgb[0], 256 * (200 + k));
    EXPECT_EQ(q.rgb[1], 512);
    // Blue was written as 65535 but comes back as 65280 (255 × 256), so only the high byte of a
    // colour survives.
    EXPECT_EQ(q.rgb[2], 65280);
  }
  EXPECT_FALSE(reader.read_point());
}

TEST(SideWriters, QfitRecordLengthFollowsTheAttributes) {
  TempDir dir;
  struct Case {
    I32 asked;
    bool pulse;
    I32 length;
  };
  // Each case pairs a requested length and a pulse attribute with the expected record length.
  // Requesting 0 gives 40, or 48 with the pulse attribute. Requesting 56 gives 56, and requesting
  // 44 gives 48.
  const Case cases[] = {{0, false, 40}, {0, true, 48}, {56, false, 56}, {44, false, 48}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    LASheader h;
    init_header(h, 1, 28);
    // A scale of 1e-6 with zero offsets makes the file integers equal X and Y, which the checks at
    // r + 4 and r + 8 rely on.
    h.x_scale_factor = h.y_scale_factor = 0.000001;
    h.x_offset = h.y_offset = 0;
    if (c.pulse) {
      ASSERT_GE(h.add_attribute(LASextraAttribute(1, "pulse width", "")), 0);
      // The one-byte attribute grows the record from 28 to 29 bytes.
      h.point_data_record_length = 29;
    }
    LASpoint p;
    ASSERT_TRUE(p.init_layout(&h, 1, h.point_data_record_length, &h));
    p.X = 10000000;
    p.Y = -20000000;
    p.Z = 5;
    p.scan_angle_rank = -12;
    if (c.pulse) p.extra_bytes[0] = 77;
    LASwriterQFIT writer;
    ASSERT_TRUE(writer.open(dir.file("q.qi").c_str(), &h, c.asked));
    ASSERT_TRUE(writer.write_point(&p));
    writer.close();
    const std::vector<U8> b = read_bytes_file(dir.file("q.qi"));
    // The file holds three records of the chosen length. The first stores the length at offset 0,
    // the second stores twice the length at offset length + 4, and the third holds the point.
    ASSERT_EQ(b.size(), size_t(3 * c.length));
    EXPECT_EQ(get_i32(b, 0), c.length);
    EXPECT_EQ(get_i32(b, size_t(c.length) + 4), 2 * c.length);
    const size_t r = size_t(2 * c.length);
    // Y comes before X in the record.
    EXPECT_EQ(get_i32(b, r + 4), -20000000);
    EXPECT_EQ(get_i32(b, r + 8), 10000000);
    EXPECT_EQ(get_i32(b, r + 12), 5);  // millimetres at 0.001
    // Scan angle rank -12 is written multiplied by 1000.
    EXPECT_EQ(get_i32(b, r + 24), -12000);
    // The word at r + 40 exists only in records of 48 bytes or more. It holds the pulse byte, or 0
    // when there is no attribute.
    if (c.length >= 48) {
      EXPECT_EQ(get_i32(b, r + 40), c.pulse ? 77 : 0);
    }

    LASreaderQFIT reader;
    ASSERT_TRUE(reader.open(dir.file("q.qi").c_str()));
    ASSERT_TRUE(reader.read_point());
    EXPECT_EQ(reader.point.X, 10000000);
    EXPECT_EQ(reader.point.Y, -20000000);
    EXPECT_EQ(reader.point.Z, 5);
  }
}

TEST(SideWriters, ReadersRequantizeOnRequest) {
  TempDir dir;
  LASheader h;
  init_header(h, 0, 20);
  LASpoint p;
  ASSERT_TRUE(p.init_layout(&h, 0, 20, &h));
  LASwriterBIN writer;
  ASSERT_TRUE(writer.open(dir.file("r.bin").c_str(), &h, "ts8"));
  // 12346 at scale 0.01 plus offset 300000 is 300123.46.
  p.X = 12346;  // 300123.46
  p.Y = 0;
  p.Z = 1500;
  ASSERT_TRUE(writer.write_point(&p));
  writer.close();
  LASreaderBIN reader;
  // Both requests are made before open. The header read after open already shows the new scale and
  // offset.
  reader.request_rescale(0.1, 0.1, 0.1);
  reader.request_reoffset(300000, 5000000, 0);
  ASSERT_TRUE(reader.open(dir.file("r.bin").c_str()));
  EXPECT_DOUBLE_EQ(reader.header.x_scale_factor, 0.1);
  EXPECT_DOUBLE_EQ(reader.header.x_offset, 300000.0);
  ASSERT_TRUE(reader.read_point());
  // 123.46 / 0.1 = 1234.6, which rounds to 1235. Z is 1500 × 0.001 = 1.5 units, which is 15 at a
  // scale of 0.1.
  EXPECT_EQ(reader.point.X, 1235);  // 123.46 to 123.5
  EXPECT_EQ(reader.point.Z, 15);
}

TEST(SideWriters, ScaledNumbersUseTheScalesDecimals) {
  struct Case {
    F64 value, scale;
    const char* text;
  };
  // Each case fixes the exact text for one value and scale. For example, 2.675 is stored in binary
  // as slightly less than 2.675, so it prints as 2.67, and -0.001 keeps its sign as "-0.00".
  const Case cases[] = {
      {12.3, 0.01, "12.30"},
      {12.25, 0.25, "12.25"},
      {-0.5, 0.1, "-0.5"},
      {7.0, 0.25, "7"},
      {1.123456789, 1e-9, "1.123456789"},
      {2.5, 0.000001, "2.500000"},
      // Rounding follows the exact binary value, as printf does.
      {0.125, 0.01, "0.12"},
      {2.675, 0.01, "2.67"},
      {-0.001, 0.01, "-0.00"},
      {1e20, 0.25, "100000000000000000000"},
  };
  for (const Case& c : cases) {
    // The caller owns the buffer, and the returned view points into it.
    char out[kScaledNumberSize];
    const std::string_view text = format_scaled(out, c.value, c.scale);
    EXPECT_EQ(text, c.text) << c.value << " at " << c.scale;
    // The view must be followed by a NUL, so its data can also be used as a C string.
    EXPECT_EQ(text.data()[text.size()], '\0') << c.value << " at " << c.scale;
  }
}

}  // namespace
