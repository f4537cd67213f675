// The text reader on its own: seeking, the records it keeps for PTS and PTX,
// and extra attributes stored as their types demand.
#include "las/formats/lasreader_txt.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/support/test_data.hpp"

namespace {

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

}  // namespace

// A stream can only go forward; a file starts over to go back.
TEST(LASreaderTXT, SeekingBackwards) {
  std::string text = "1001 1 1\n1002 2 2\n1003 3 3\n1004 4 4\n";
  FILE* stream = fmemopen(&text[0], text.size(), "rb");
  ASSERT_NE(stream, nullptr);
  {
    LASreaderTXT reader;
    ASSERT_TRUE(reader.open(stream, nullptr, 0, "xyz"));
    ASSERT_TRUE(reader.seek(2));
    ASSERT_TRUE(reader.read_point());
    EXPECT_EQ(reader.point.get_x(), 1003.0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(reader.seek(1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: cannot seek backwards in text read from a stream\n");
    // Still where it was.
    ASSERT_TRUE(reader.read_point());
    EXPECT_EQ(reader.point.get_x(), 1004.0);
  }
  fclose(stream);

  TempDir dir;
  write_text(dir.file("p.txt"), text);
  LASreaderTXT reader;
  ASSERT_TRUE(reader.open(dir.file("p.txt").c_str(), 0, "xyz"));
  while (reader.read_point()) {
  }
  ASSERT_TRUE(reader.seek(1));
  ASSERT_TRUE(reader.read_point());
  EXPECT_EQ(reader.point.get_x(), 1002.0);
}

// The PTS and PTX records carry the intensity settings, the parse string
// and, for PTX, the grid and its transformation.
TEST(LASreaderTXT, LayoutRecords) {
  TempDir dir;
  write_text(dir.file("a.pts"), "3\n1001 1 1 5\n");
  write_text(dir.file("a.ptx"),
             "4\n5\n1 2 3\n1 0 0\n0 1 0\n0 0 1\n1 0 0 0\n0 1 0 0\n0 0 1 0\n7 8 9 1\n1001 1 1 5\n");
  {
    LASreaderTXT reader;
    reader.set_pts(true);
    reader.set_scale_intensity(2.0f);
    ASSERT_TRUE(reader.open(dir.file("a.pts").c_str(), 0, "xyzi"));
    const I32 at = reader.header.find_vlr("Quintrel", 2000);
    ASSERT_GE(at, 0);
    const std::vector<U8>& d = reader.header.vlrs[size_t(at)].data;
    ASSERT_EQ(d.size(), 32u);
    F32 scale;
    memcpy(&scale, d.data() + 4, 4);
    EXPECT_EQ(scale, 2.0f);
    EXPECT_STREQ(reinterpret_cast<const char*>(d.data() + 16), "xyzi");
    EXPECT_EQ(reader.header.number_of_point_records, 3u);
    ASSERT_TRUE(reader.read_point());
    // The PTS offset is undone first, then the requested scale applies.
    EXPECT_EQ(reader.point.intensity, (5 + 2048) * 2);
  }
  LASreaderTXT reader;
  reader.set_ptx(true);
  ASSERT_TRUE(reader.open(dir.file("a.ptx").c_str(), 0, "xyzi"));
  const I32 at = reader.header.find_vlr("Quintrel", 2001);
  ASSERT_GE(at, 0);
  const std::vector<U8>& d = reader.header.vlrs[size_t(at)].data;
  ASSERT_EQ(d.size(), 272u);
  I64 cols, rows;
  memcpy(&cols, d.data() + 32, 8);
  memcpy(&rows, d.data() + 40, 8);
  EXPECT_EQ(cols, 4);
  EXPECT_EQ(rows, 5);
  F64 translation_z, last;
  memcpy(&translation_z, d.data() + 48 + 2 * 8, 8);
  memcpy(&last, d.data() + 144 + 15 * 8, 8);
  EXPECT_EQ(translation_z, 3.0);
  EXPECT_EQ(last, 1.0);
  EXPECT_EQ(reader.header.number_of_point_records, 20u);
}

// A scanner stream without a parse string gets its layout from its first
// point line, which is read again as the first point: skipped lines stay
// skipped, and the lines before it (too long, unparseable) are warned about
// with their own numbers.
TEST(LASreaderTXT, ScannerStreamLayoutFromItsColumns) {
  std::string text =
      "skipped\n2\n" + std::string(600, '7') + "\n\n1 2 3 100 10 20 30\n4 5 6 -100 40 50 60\n";
  FILE* stream = fmemopen(&text[0], text.size(), "rb");
  ASSERT_NE(stream, nullptr);
  {
    LASreaderTXT reader;
    reader.set_pts(true);
    testing::internal::CaptureStderr();
    const bool opened = reader.open(stream, nullptr, 0, nullptr, 1);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened) << err;
    EXPECT_NE(err.find("line 3 is longer than"), std::string::npos) << err;
    EXPECT_EQ(reader.header.point_data_format, 2);
    EXPECT_EQ(reader.header.number_of_point_records, 2u);
    const I32 at = reader.header.find_vlr("Quintrel", 2000);
    ASSERT_GE(at, 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(reader.header.vlrs[size_t(at)].data.data() + 16),
                 "xyziRGB");
    const U16 intensities[2] = {2148, 1948};
    for (int k = 0; k < 2; k++) {
      ASSERT_TRUE(reader.read_point()) << k;
      EXPECT_EQ(reader.point.get_x(), 1.0 + 3 * k);
      EXPECT_EQ(reader.point.intensity, intensities[k]);
      EXPECT_EQ(reader.point.rgb[0], 10 + 30 * k);
      EXPECT_EQ(reader.point.rgb[2], 30 + 30 * k);
    }
    EXPECT_FALSE(reader.read_point());
  }
  fclose(stream);
}

// Attribute values go through pre-scale, offset and scale, are rounded and
// held within their type.
TEST(LASreaderTXT, Attributes) {
  TempDir dir;
  write_text(dir.file("a.txt"), "1001 1 1 2.5 300 -1.25 7.75\n");
  LASreaderTXT reader;
  LASreaderTXT::Attribute a;
  a.data_type = 4;  // I16 with scale 0.1
  a.name = "height";
  a.scale = 0.1;
  reader.add_attribute(a);
  a = LASreaderTXT::Attribute();
  a.data_type = 1;  // U8
  a.name = "byte";
  reader.add_attribute(a);
  a.data_type = 6;  // I32 with pre-scale 100
  a.name = "pre";
  a.pre_scale = 100.0;
  reader.add_attribute(a);
  a = LASreaderTXT::Attribute();
  a.data_type = 9;  // F32 ignores the scale
  a.name = "float";
  a.scale = 0.5;
  reader.add_attribute(a);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(reader.open(dir.file("a.txt").c_str(), 0, "xyz0123"));
  ASSERT_TRUE(reader.read_point());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "WARNING: attribute 1 of type U8 is 300. clamped to [0 255] range.\n");
  EXPECT_EQ(reader.header.point_data_record_length, 20 + 2 + 1 + 4 + 4);
  const U8* e = reader.point.extra_bytes.data();
  I16 height;
  memcpy(&height, e, 2);
  EXPECT_EQ(height, 25);
  EXPECT_EQ(e[2], 255);
  I32 pre;
  memcpy(&pre, e + 3, 4);
  EXPECT_EQ(pre, -125);
  F32 f;
  memcpy(&f, e + 7, 4);
  EXPECT_EQ(f, 7.75f);
  EXPECT_NEAR(reader.header.get_attribute_value(0, e, 11), 2.5, 1e-9);
  EXPECT_FALSE(reader.read_point());
  // The descriptors state the range of what was stored.
  const LASextraAttribute& byte = reader.header.attributes[1];
  EXPECT_EQ(byte.options & 6, 6);
  I64 lo, hi;
  memcpy(&lo, byte.min[0], 8);
  memcpy(&hi, byte.max[0], 8);
  EXPECT_EQ(lo, 255);
  EXPECT_EQ(hi, 255);
  F64 flo;
  memcpy(&flo, reader.header.attributes[3].min[0], 8);
  EXPECT_EQ(flo, 7.75);
}

// A flag column holds one bit and a colour 16: a larger value sets the flag
// or is clamped, each with its warning; 0 and 1 are quiet.
TEST(LASreaderTXT, FlagAndColourColumnsWarnBeyondTheirBits) {
  TempDir dir;
  write_text(dir.file("f.txt"), "1 2 3 70000 -3 2 1 0 5 4\n");
  LASreaderTXT reader;
  // The first point is parsed while opening.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(reader.open(dir.file("f.txt").c_str(), 0, "xyzRGkgoed"));
  ASSERT_TRUE(reader.read_point());
  const std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_EQ(reader.point.rgb[0], 65535);
  EXPECT_EQ(reader.point.rgb[1], 0);
  EXPECT_TRUE(reader.point.keypoint_flag);
  EXPECT_TRUE(reader.point.synthetic_flag);
  EXPECT_FALSE(reader.point.get_overlap_flag());
  // The extended flags repeat keypoint (2) and synthetic (1).
  EXPECT_EQ(reader.point.extended_classification_flags & 3, 3);
  EXPECT_TRUE(reader.point.edge_of_flight_line);
  EXPECT_TRUE(reader.point.scan_direction_flag);
  EXPECT_EQ(warnings,
            "WARNING: color 70000 is out of range of unsigned short\n"
            "WARNING: color -3 is out of range of unsigned short\n"
            "WARNING: keypoint flag 2 is out of range of single bit\n"
            "WARNING: edge of flight line flag 5 is out of range of boolean flag\n"
            "WARNING: direction of scan flag 4 is out of range of boolean flag\n");
}
