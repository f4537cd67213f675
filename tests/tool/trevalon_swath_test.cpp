// The swath separation images and statistics, through the built binary, on
// a hand-made survey of three flightlines with known height offsets: the
// GeoTIFFs decoded with libtiff (pixels, geotransform, no-data tag, geo
// keys), the report's pairs against differences worked out by hand.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/las_builder.hpp"
#include "tests/support/test_data.hpp"
#include "tests/tool/reproject_support.hpp"
#include "tests/tool/run_tool.hpp"

namespace {

using nlohmann::json;

// One point of the survey, in pixels of 1 unit: x = column + 0.5.
struct SurveyPoint {
  int column, row;
  U16 line;
  double z;
  U16 intensity;
  U8 return_number, number_of_returns;
  U8 classification;
  bool withheld;
};

// Columns 10 to 13 of row 21 are shared by two or three flightlines; row 20
// holds one point of one flightline and points the images must leave out
// (not last returns, withheld, noise), one of them beyond the used columns.
// Intensities 100 to 300 are used; the highest of all, 500, is a point
// left out, so that grey runs over what the input holds.
const std::vector<SurveyPoint> kSurvey = {
    {10, 21, 1, 100.00, 100, 1, 1, 2, false},
    {10, 21, 1, 100.02, 300, 1, 1, 2, false},
    {10, 21, 2, 100.04, 200, 2, 2, 2, false},
    {10, 21, 3, 999.00, 500, 1, 2, 2, false},  // first of two
    {11, 21, 1, 100.00, 200, 1, 1, 2, false},
    {11, 21, 2, 100.06, 200, 1, 1, 2, false},
    {12, 21, 1, 100.00, 200, 1, 1, 2, false},
    {12, 21, 2, 100.10, 200, 1, 1, 2, false},
    {13, 21, 1, 100.00, 300, 1, 1, 2, false},
    {13, 21, 2, 100.30, 300, 1, 1, 2, false},
    {13, 21, 3, 100.20, 300, 1, 1, 2, false},
    {10, 20, 1, 100.00, 100, 1, 1, 2, false},
    {11, 20, 2, 200.00, 200, 2, 3, 2, false},  // not the last
    {11, 20, 3, 300.00, 200, 1, 1, 2, true},   // withheld
    {11, 20, 1, 400.00, 200, 1, 1, 7, false},  // noise
    {11, 20, 2, 400.00, 200, 1, 1, 18, false},
    {15, 20, 1, 400.00, 200, 1, 1, 7, false},
};

// The LAS geo keys of UTM zone 33 north (EPSG 32633), in metres.
BuiltRecord utm_keys() {
  const U16 words[] = {1, 1, 0, 3, 1024, 0, 1, 1, 3072, 0, 1, 32633, 3076, 0, 1, 9001};
  BuiltRecord r;
  r.user_id = "LASF_Projection";
  r.record_id = 34735;
  r.data.resize(sizeof(words));
  memcpy(r.data.data(), words, sizeof(words));
  return r;
}

void write_survey(const std::string& path, U8 point_type,
                  const std::vector<SurveyPoint>& survey = kSurvey) {
  LasBuildSpec spec;
  spec.point_type = point_type;
  spec.version_minor = point_type >= 6 ? 4 : 2;
  spec.num_points = I64(survey.size());
  spec.vlrs.push_back(utm_keys());
  spec.fill = [point_type, &survey](I64 index, U8* record) {
    const SurveyPoint& p = survey[size_t(index)];
    const I32 xyz[3] = {I32(p.column * 100 + 50), I32(p.row * 100 + 50),
                        I32(std::lround(p.z * 100.0))};
    memcpy(record, xyz, 12);
    memcpy(record + 12, &p.intensity, 2);
    if (point_type >= 6) {
      record[14] = U8(p.return_number | (p.number_of_returns << 4));
      record[15] = p.withheld ? 4 : 0;
      record[16] = p.classification;
      memcpy(record + 20, &p.line, 2);
    } else {
      record[14] = U8(p.return_number | (p.number_of_returns << 3));
      record[15] = U8(p.classification | (p.withheld ? 0x80 : 0));
      memcpy(record + 18, &p.line, 2);
    }
  };
  ASSERT_TRUE(write_las_file(path, spec));
}

json read_json(const std::string& path) {
  std::ifstream in(path);
  return json::parse(in, nullptr, false);
}

// A decoded GeoTIFF: its samples as bytes row after row, and the tags that
// place it.
struct Decoded {
  bool ok = false;
  U32 width = 0, height = 0;
  U16 samples = 0, bits = 0, format = 0;
  std::vector<U8> pixels;
  std::vector<double> scale, tie;
  std::vector<U16> keys;
  std::string no_data;
  bool has_no_data = false;
  const U8* at(U32 x, U32 y) const {
    return &pixels[(size_t(y) * width + x) * samples * (bits / 8)];
  }
  float f32(U32 x, U32 y) const {
    float v;
    memcpy(&v, at(x, y), 4);
    return v;
  }
  // The value of a geo key stored in the directory itself, -1 when absent.
  int key(U16 id) const {
    for (size_t k = 4; k + 3 < keys.size(); k += 4) {
      if (keys[k] == id && keys[k + 1] == 0) return keys[k + 3];
    }
    return -1;
  }
};

Decoded decode(const std::string& path) {
  Decoded d;
  TIFFSetWarningHandler(nullptr);
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return d;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &d.width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &d.height);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &d.samples);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &d.bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &d.format);
  const tmsize_t line = TIFFScanlineSize(t);
  d.pixels.resize(size_t(line) * d.height);
  d.ok = true;
  for (U32 y = 0; y < d.height; y++) {
    if (TIFFReadScanline(t, &d.pixels[size_t(line) * y], y, 0) != 1) d.ok = false;
  }
  // The georeferencing tags are not the library's own: read as they are stored.
  U32 n = 0;
  double* doubles = nullptr;
  if (TIFFGetField(t, 33550, &n, &doubles)) d.scale.assign(doubles, doubles + n);
  if (TIFFGetField(t, 33922, &n, &doubles)) d.tie.assign(doubles, doubles + n);
  U16* words = nullptr;
  if (TIFFGetField(t, 34735, &n, &words)) d.keys.assign(words, words + n);
  char* text = nullptr;
  if (TIFFGetField(t, 42113, &n, &text)) {
    d.has_no_data = true;
    d.no_data.assign(text, strnlen(text, n));
  }
  TIFFClose(t);
  return d;
}

// A quarter of the class colour over three quarters of the grey.
std::vector<int> blended(int r, int g, int b, int grey) {
  const auto mix = [grey](int c) { return int(std::lround(0.25 * c + 0.75 * grey)); };
  return {mix(r), mix(g), mix(b), 255};
}

std::vector<int> rgba(const Decoded& d, U32 x, U32 y) {
  const U8* p = d.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}

TEST(TrevalonSwath, ImagesAndPairsFollowTheHeightsOfTheFlightlines) {
  // Grey over intensities 100 to 500: 100 is 0, 200 is 64, 300 is 128.
  const int g100 = 0, g200 = 64, g300 = 128;
  const std::vector<int> green = {0, 255, 0}, yellow = {255, 255, 0}, red = {255, 0, 0};
  struct Case {
    const char* what;
    U8 point_type;
    const char* ql;
    // Classes of columns 10 to 13 of row 21 (dz 0.03, 0.06, 0.10, 0.30).
    std::vector<int> classes[4];
    double limit;
  } cases[] = {
      {"point type 1, QL2", 1, "2", {green, green, yellow, red}, 0.08},
      {"point type 6, QL2", 6, "2", {green, green, yellow, red}, 0.08},
      {"point type 1, QL0", 1, "0", {green, yellow, red, red}, 0.04},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_survey(dir.file("in.las"), c.point_type);
    const RunResult run = run_tool(
        {"-i", "in.las", "-o", "out.las", "-swath_separation", "-ql", c.ql, "-report", "run.json"},
        dir.path());
    ASSERT_EQ(run.code, 0) << c.what << ": " << run.err;

    const Decoded dz = decode(dir.file("out_dz.tif"));
    const Decoded count = decode(dir.file("out_count.tif"));
    const Decoded ssi = decode(dir.file("out_ssi.tif"));
    ASSERT_TRUE(dz.ok && count.ok && ssi.ok) << c.what;
    // Columns 10 to 13, rows 21 (north) and 20: the point at column 15 is
    // left out and does not widen the images.
    for (const Decoded* d : {&dz, &count, &ssi}) {
      EXPECT_EQ(d->width, 4u) << c.what;
      EXPECT_EQ(d->height, 2u) << c.what;
      EXPECT_EQ(d->scale, (std::vector<double>{1.0, 1.0, 0.0})) << c.what;
      EXPECT_EQ(d->tie, (std::vector<double>{0.0, 0.0, 0.0, 10.0, 22.0, 0.0})) << c.what;
      EXPECT_EQ(d->key(3072), 32633) << c.what;
      EXPECT_EQ(d->key(1024), 1) << c.what;
      EXPECT_EQ(d->key(1025), 1) << c.what << ": pixels are areas";
    }
    EXPECT_EQ(dz.bits, 32) << c.what;
    EXPECT_EQ(dz.format, SAMPLEFORMAT_IEEEFP) << c.what;
    EXPECT_TRUE(dz.has_no_data) << c.what;
    EXPECT_EQ(dz.no_data, "-999999") << c.what;
    EXPECT_EQ(count.bits, 8) << c.what;
    EXPECT_EQ(ssi.samples, 4) << c.what;

    const double heights[4] = {0.03, 0.06, 0.10, 0.30};
    const int lines[4] = {2, 2, 2, 3};
    const int greys[4] = {g200, g200, g200, g300};
    for (U32 x = 0; x < 4; x++) {
      EXPECT_NEAR(dz.f32(x, 0), heights[x], 1e-5) << c.what << " column " << 10 + x;
      EXPECT_EQ(count.at(x, 0)[0], lines[x]) << c.what << " column " << 10 + x;
      const std::vector<int>& k = c.classes[x];
      EXPECT_EQ(rgba(ssi, x, 0), blended(k[0], k[1], k[2], greys[x]))
          << c.what << " column " << 10 + x;
      // Row 20: one flightline at column 10, nothing used elsewhere.
      EXPECT_EQ(dz.f32(x, 1), -999999.0f) << c.what << " column " << 10 + x;
      EXPECT_EQ(count.at(x, 1)[0], x == 0 ? 1 : 0) << c.what << " column " << 10 + x;
      const std::vector<int> below =
          x == 0 ? std::vector<int>{g100, g100, g100, 255} : std::vector<int>{0, 0, 0, 0};
      EXPECT_EQ(rgba(ssi, x, 1), below) << c.what << " column " << 10 + x;
    }

    const json report = read_json(dir.file("run.json"));
    ASSERT_FALSE(report.is_discarded()) << c.what;
    const json& s = report["decisions"][0]["swath_separation"];
    EXPECT_EQ(s["unit"], "metre") << c.what;
    EXPECT_EQ(s["pixel_size"], 1.0) << c.what;
    EXPECT_DOUBLE_EQ(s["threshold"].get<double>(), c.ql[0] == '0' ? 0.04 : 0.08) << c.what;
    EXPECT_EQ(s["images"]["dz"], "out_dz.tif") << c.what;
    // Mean of a minus mean of b, by hand from the points above.
    struct Pair {
      int a, b, pixels;
      double mean, rms, max_abs;
    } pairs[] = {
        {1, 2, 4, (-0.03 - 0.06 - 0.10 - 0.30) / 4, std::sqrt((0.0009 + 0.0036 + 0.01 + 0.09) / 4),
         0.30},
        {1, 3, 1, -0.20, 0.20, 0.20},
        {2, 3, 1, 0.10, 0.10, 0.10},
    };
    ASSERT_EQ(s["pairs"].size(), 3u) << c.what << ": " << s.dump();
    for (size_t k = 0; k < 3; k++) {
      const json& p = s["pairs"][k];
      EXPECT_EQ(p["flightlines"], json::array({pairs[k].a, pairs[k].b})) << c.what;
      EXPECT_EQ(p["pixels"], pairs[k].pixels) << c.what;
      EXPECT_NEAR(p["mean_dz"].get<double>(), pairs[k].mean, 1e-9) << c.what << " pair " << k;
      EXPECT_NEAR(p["rmsdz"].get<double>(), pairs[k].rms, 1e-9) << c.what << " pair " << k;
      EXPECT_NEAR(p["max_abs_dz"].get<double>(), pairs[k].max_abs, 1e-9) << c.what;
    }
    const double overall = std::sqrt((0.1045 + 0.04 + 0.01) / 6);
    EXPECT_NEAR(s["rmsdz"].get<double>(), overall, 1e-9) << c.what;
    EXPECT_DOUBLE_EQ(s["rmsdz_limit"].get<double>(), c.limit) << c.what;
    EXPECT_EQ(s["meets_limit"], false) << c.what;
  }
}

}  // namespace

namespace {

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const char* const kKinds[] = {"_dz.tif", "_count.tif", "_ssi.tif"};

TEST(TrevalonSwath, CopiesOfABatchWriteTheImagesOneRunWrites) {
  TempDir one, two;
  for (const TempDir* dir : {&one, &two}) {
    write_survey(dir->file("a.las"), 1);
    write_survey(dir->file("b.las"), 6);
  }
  const std::vector<std::string> args = {"-i",    "a.las", "b.las",
                                         "-odix", "_m",    "-swath_separation"};
  std::vector<std::string> batched = args;
  batched.insert(batched.end(), {"-cores", "2"});
  const RunResult a = run_tool(args, one.path());
  const RunResult b = run_tool(batched, two.path());
  ASSERT_EQ(a.code, 0) << a.err;
  ASSERT_EQ(b.code, 0) << b.err;
  for (const char* input : {"a_m", "b_m"}) {
    for (const char* kind : kKinds) {
      const std::string name = std::string(input) + kind;
      const std::string bytes = file_bytes(one.file(name));
      EXPECT_FALSE(bytes.empty()) << name;
      EXPECT_EQ(bytes, file_bytes(two.file(name))) << name;
    }
  }
}

// A difference equal to a class limit in the data's own decimals is not
// below it, though the difference of the heights in binary may fall a hair
// short (100.08 - 100.00 does).
TEST(TrevalonSwath, ADifferenceOfExactlyTheLimitIsNotBelowIt) {
  const std::vector<SurveyPoint> survey = {
      {10, 21, 1, 100.00, 200, 1, 1, 2, false}, {10, 21, 2, 100.07, 200, 1, 1, 2, false},
      {11, 21, 1, 100.00, 200, 1, 1, 2, false}, {11, 21, 2, 100.08, 200, 1, 1, 2, false},
      {12, 21, 1, 100.00, 200, 1, 1, 2, false}, {12, 21, 2, 100.16, 200, 1, 1, 2, false},
  };
  TempDir dir;
  write_survey(dir.file("in.las"), 1, survey);
  const RunResult run =
      run_tool({"-i", "in.las", "-o", "out.las", "-swath_separation"}, dir.path());
  ASSERT_EQ(run.code, 0) << run.err;
  const Decoded ssi = decode(dir.file("out_ssi.tif"));
  ASSERT_TRUE(ssi.ok);
  ASSERT_EQ(ssi.width, 3u);
  // An input of one intensity has no range to scale over: mid grey.
  const int grey = 128;
  EXPECT_EQ(rgba(ssi, 0, 0), blended(0, 255, 0, grey)) << "0.07: green";
  EXPECT_EQ(rgba(ssi, 1, 0), blended(255, 255, 0, grey)) << "0.08: yellow";
  EXPECT_EQ(rgba(ssi, 2, 0), blended(255, 0, 0, grey)) << "0.16: red";
}

// Refused runs say why in one line, exit with 1 and leave no image; those
// refused before any point is written leave no point output either.
TEST(TrevalonSwath, RefusedRunsLeaveNoImage) {
  // 520 IDs in one pixel: more pairs than any survey's flightlines make,
  // one report entry each (every pair of 65,536 IDs took gigabytes).
  std::vector<SurveyPoint> crowded;
  for (U16 id = 1; id <= 520; id++) crowded.push_back({10, 21, id, 100.0, 100, 1, 1, 2, false});
  // The same number of pairs from two pixels of 400 IDs each, neither one
  // past the limit alone.
  std::vector<SurveyPoint> spread;
  for (U16 id = 1; id <= 800; id++) {
    spread.push_back({id <= 400 ? 10 : 11, 21, id, 100.0, 100, 1, 1, 2, false});
  }
  struct Case {
    const char* what;
    std::vector<std::string> extra;
    const char* message;
    const std::vector<SurveyPoint>& survey;
    bool before_points = true;  // refused before any point is written
  } cases[] = {
      {"the report would replace an image",
       {"-i", "in.las", "-o", "out.las", "-report", "out_dz.tif"},
       "would replace",
       kSurvey},
      {"pixels too small for an image",
       {"-i", "in.las", "-o", "out.las", "-ssi_step", "0.00001"},
       "'-ssi_step' of",
       kSurvey},
      {"a pixel size of 0",
       {"-i", "in.las", "-o", "out.las", "-ssi_step", "0"},
       "-ssi_step",
       kSurvey},
      {"a quality level of 3", {"-i", "in.las", "-o", "out.las", "-ql", "3"}, "-ql", kSurvey},
      {"IDs too many to be flightlines",
       {"-i", "in.las", "-o", "out.las"},
       "'-recover_flightlines'",
       crowded,
       false},
      {"their pairs from two pixels",
       {"-i", "in.las", "-o", "out.las"},
       "'-recover_flightlines'",
       spread,
       false},
      {"points to standard output",
       {"-i", "in.las", "-stdout"},
       "standard output has no name",
       kSurvey},
      {"points to a device",
       {"-i", "in.las", "-o", "/dev/null"},
       "'/dev/null' is a device or pipe",
       kSurvey},
      {"points to nowhere", {"-i", "in.las", "-nil"}, "the null output has no name", kSurvey},
      {"flightline files far apart, too large together",
       {"-i", "in.las", "far.las", "-faf", "-odix", "_m", "-ssi_step", "0.01"},
       "'-ssi_step' of",
       kSurvey},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_survey(dir.file("in.las"), 1, c.survey);
    // Alone, each gives images of a few hundred pixels a side at 0.01.
    std::vector<SurveyPoint> far = kSurvey;
    for (SurveyPoint& p : far) p.column += 1000000;
    write_survey(dir.file("far.las"), 1, far);
    std::vector<std::string> args = {"-swath_separation"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    std::string out;
    const RunResult run = run_program(TREVALON_BINARY, args, dir.path(), "", &out);
    EXPECT_EQ(run.code, 1) << c.what << ": " << run.err;
    const size_t error = run.err.find("ERROR: ");
    EXPECT_NE(error, std::string::npos) << c.what;
    EXPECT_EQ(run.err.find("ERROR: ", error + 1), std::string::npos) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
    EXPECT_EQ(out, "") << c.what;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_EQ(name.find(".tif"), std::string::npos) << c.what << ": " << name << " was left";
      if (!c.before_points) continue;
      EXPECT_TRUE(name == "in.las" || name == "far.las" || name.find(".txt") != std::string::npos)
          << c.what << ": " << name << " was written";
    }
  }
}

// The three images appear together or not at all: when the last of them
// cannot be finished (here under a limit of file size one byte short of
// it), the two finished before it are removed again.
TEST(TrevalonSwath, ImagesAppearTogetherOrNotAtAll) {
  // Pixels of 0.01 units: images far larger than the points.
  const std::vector<std::string> args = {
      "-i", "in.las", "-o", "out.las", "-swath_separation", "-ssi_step", "0.01"};
  TempDir whole;
  write_survey(whole.file("in.las"), 1);
  ASSERT_EQ(run_tool(args, whole.path()).code, 0);
  const auto size = [&whole](const char* name) {
    return std::filesystem::file_size(whole.file(name));
  };
  // The colour picture, finished last, is the largest file of the run.
  ASSERT_GT(size("out_ssi.tif"), size("out_dz.tif"));
  ASSERT_GT(size("out_ssi.tif"), size("out.las"));

  TempDir dir;
  write_survey(dir.file("in.las"), 1);
  std::string command =
      "command -v prlimit >/dev/null || exit 77; trap '' XFSZ; exec prlimit --fsize=" +
      std::to_string(size("out_ssi.tif") - 1) + " " + TREVALON_BINARY;
  for (const std::string& a : args) command += " " + a;
  const RunResult run = run_program("/bin/sh", {"-c", command}, dir.path());
  if (run.code == 77) GTEST_SKIP() << "no prlimit here";
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_NE(run.err.find("ERROR: "), std::string::npos) << run.err;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(name.find(".tif"), std::string::npos) << name << " was left: " << run.err;
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name << " was left";
  }
}

}  // namespace

namespace {

// The images carry the input's system, whether it states geo keys or WKT or
// the command line gives one, and T follows the heights' unit.
TEST(TrevalonSwathSystems, TheImagesCarryTheSystemOfTheInput) {
  const std::vector<LASvlrKeyEntry> feet_keys = {
      {1024, 0, 1, 1}, {3072, 0, 1, 2228}, {3076, 0, 1, 9003}};
  struct Case {
    const char* what;
    const char* system;
    U8 point_type;
    std::vector<LASvlrKeyEntry> keys;
    bool wkt;
    std::vector<std::string> extra;
    int code;  // the projected system's key in the images
    const char* unit;
    double pixel_size, threshold;
  } cases[] = {
      {"geo keys in US feet",
       "EPSG:2228",
       1,
       feet_keys,
       false,
       {},
       2228,
       "us_survey_foot",
       3.0,
       0.08 * 3937.0 / 1200.0},
      {"WKT only", "EPSG:32611", 6, {}, true, {}, 32611, "metre", 1.0, 0.08},
      {"given on the command line",
       "EPSG:32611",
       1,
       {},
       false,
       {"-epsg", "32611"},
       32611,
       "metre",
       1.0,
       0.08},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ConvertedSurvey survey;
    survey.system = c.system;
    survey.keys = c.keys;
    if (c.wkt) survey.wkt = wkt_of(c.system);
    survey.point_type = c.point_type;
    survey.points = 8000;
    ASSERT_TRUE(write_converted_survey(dir.file("in.las"), survey)) << c.what;
    std::vector<std::string> args = {"-i",      "in.las",  "-o", "out.las", "-swath_separation",
                                     "-report", "run.json"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult run = run_tool(args, dir.path());
    ASSERT_EQ(run.code, 0) << c.what << ": " << run.err;
    const Decoded ssi = decode(dir.file("out_ssi.tif"));
    ASSERT_TRUE(ssi.ok) << c.what;
    EXPECT_EQ(ssi.key(3072), c.code) << c.what;
    ASSERT_EQ(ssi.scale.size(), 3u) << c.what;
    EXPECT_EQ(ssi.scale[0], c.pixel_size) << c.what;
    const json report = read_json(dir.file("run.json"));
    const json& s = report["decisions"][0]["swath_separation"];
    EXPECT_EQ(s["unit"], c.unit) << c.what;
    EXPECT_NEAR(s["threshold"].get<double>(), c.threshold, 1e-12) << c.what;
    EXPECT_EQ(s["pixel_size"], c.pixel_size) << c.what;
  }
}

}  // namespace
