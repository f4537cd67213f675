// LAS -> text -> LAS keeps every field the parse string carries, on real
// files and on generated surveys.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "las/core/platform.hpp"
#include "las/formats/lasreader_txt.hpp"
#include "las/formats/laswriter_txt.hpp"
#include "las/io/lasreader_las.hpp"
#include "tests/support/test_data.hpp"
#include "tools/survey_generator.hpp"

namespace {

// The fields a parse string carries, as integers, for comparison.
std::vector<I64> fields(const LASpoint& p, const std::string& parse) {
  // Returns one integer per parse character, in parse order. Characters without a case add
  // nothing.
  std::vector<I64> out;
  // Points in the extended layout take return number, number of returns and classification from
  // their extended fields.
  const bool ext = p.extended_layout != 0;
  for (char c : parse) {
    switch (c) {
      case 'x':
        out.push_back(p.X);
        break;
      case 'y':
        out.push_back(p.Y);
        break;
      case 'z':
        out.push_back(p.Z);
        break;
      case 't': {
        // The text keeps six decimals: compare those digits.
        char text[64];
        // For example, gps_time 3.0002 prints as "3.000200" and becomes 3000200 once the dot is
        // removed. Any difference past the sixth decimal is ignored.
        snprintf(text, sizeof(text), "%.6f", p.gps_time);
        std::string digits;
        for (const char* q = text; *q; q++) {
          if (*q != '.') digits += *q;
        }
        out.push_back(std::stoll(digits));
        break;
      }
      case 'i':
        out.push_back(p.intensity);
        break;
      case 'r':
        out.push_back(ext ? p.extended_return_number : p.return_number);
        break;
      case 'n':
        out.push_back(ext ? p.extended_number_of_returns : p.number_of_returns);
        break;
      case 'c':
        out.push_back(ext ? p.extended_classification : p.classification);
        break;
      case 'u':
        out.push_back(p.user_data);
        break;
      case 'p':
        out.push_back(p.point_source_ID);
        break;
      case 'e':
        out.push_back(p.edge_of_flight_line);
        break;
      case 'd':
        out.push_back(p.scan_direction_flag);
        break;
      case 'h':
        out.push_back(p.withheld_flag);
        break;
      case 'k':
        out.push_back(p.keypoint_flag);
        break;
      case 'g':
        out.push_back(p.synthetic_flag);
        break;
      case 'o':
        out.push_back(p.get_overlap_flag());
        break;
      case 'l':
        out.push_back(p.extended_scanner_channel);
        break;
      case 'a':
        out.push_back(p.scan_angle_rank);
        break;
      case 'R':
        out.push_back(p.rgb[0]);
        break;
      case 'G':
        out.push_back(p.rgb[1]);
        break;
      case 'B':
        out.push_back(p.rgb[2]);
        break;
    }
  }
  return out;
}

// The parse string that carries everything a point type has.
std::string parse_for(U8 type) {
  // Every type carries these fields. Time is added for types 1 and 3 and from 6 up. RGB is added
  // for 2, 3, 5, 7, 8 and 10. Overlap and scanner channel are added from 6 up. Type 3 gives
  // "xyzircunpedhkgatRGB".
  std::string parse = "xyzircunpedhkga";
  if (type == 1 || type == 3 || type >= 6) parse += "t";
  if (type == 2 || type == 3 || type == 5 || type == 7 || type == 8 || type == 10) parse += "RGB";
  if (type >= 6) parse += "ol";
  return parse;
}

// Writes the file as text and reads it back with the file's own
// quantization; every point must come back with the same fields.
void round_trip(const std::string& las, const std::string& text_path) {
  LASreaderLAS in;
  ASSERT_TRUE(in.open(las.c_str())) << las;
  const U8 type = in.header.point_data_format;
  const std::string parse = parse_for(type);
  LASwriterTXT out;
  ASSERT_TRUE(out.open(text_path.c_str(), &in.header, parse.c_str(), "comma"));
  std::vector<std::vector<I64>> expected;
  while (in.read_point()) {
    ASSERT_TRUE(out.write_point(&in.point));
    // The expected values come from the input point as written, so the read-back must reproduce
    // them field by field.
    expected.push_back(fields(in.point, parse));
  }
  // A negative result from close fails the test before anything is read back.
  ASSERT_GE(out.close(), 0);
  // With no points there is nothing to compare, and the reader is never opened.
  if (expected.empty()) return;

  LASreaderTXT back;
  const F64 scale[3] = {in.header.x_scale_factor, in.header.y_scale_factor,
                        in.header.z_scale_factor};
  const F64 offset[3] = {in.header.x_offset, in.header.y_offset, in.header.z_offset};
  // The text reader gets the source's scales and offsets, so the X, Y and Z integers it rebuilds
  // can equal the originals exactly.
  back.set_scale_factor(scale);
  back.set_offset(offset);
  // Text carries no wave packets: their types come back without them.
  static const U8 without_waves[11] = {0, 1, 2, 3, 1, 3, 6, 7, 8, 6, 8};
  ASSERT_TRUE(back.open(text_path.c_str(), without_waves[type], parse.c_str()));
  size_t k = 0;
  while (back.read_point()) {
    // Reading back more points than were written fails here, before expected is indexed.
    ASSERT_LT(k, expected.size());
    std::vector<I64> got = fields(back.point, parse);
    ASSERT_EQ(got, expected[k]) << las << " point " << k;
    k++;
  }
  // Reading back fewer points than were written fails here.
  EXPECT_EQ(k, expected.size());
}

}  // namespace

TEST(TextRoundTrip, GeneratedSurveys) {
  TempDir dir;
  for (U8 type : {0, 1, 2, 3, 6, 7, 8}) {
    SCOPED_TRACE(int(type));
    SurveySpec spec;
    spec.points = 5000;
    spec.point_type = type;
    // Extended types get three scanner channels, so the 'l' field takes more than one value.
    spec.scanner_channels = type >= 6 ? 3 : 1;
    const std::string las = dir.file("s" + std::to_string(type) + ".las");
    ASSERT_TRUE(write_survey(spec, las));
    round_trip(las, dir.file("s" + std::to_string(type) + ".txt"));
  }
}

TEST(TextRoundTrip, SharedRealFiles) {
  SKIP_WITHOUT_SHARED_DATA(shared);
  TempDir dir;
  int tried = 0;
  for (const std::string& las : platform::glob_files(shared + "/*.las")) {
    LASreaderLAS probe;
    // Damaged samples are other tests' business.
    if (!probe.open(las.c_str())) continue;
    probe.close();
    SCOPED_TRACE(las);
    round_trip(las, dir.file("out.txt"));
    tried++;
  }
  // At least one shared file must actually have been round-tripped.
  EXPECT_GT(tried, 0);
}
