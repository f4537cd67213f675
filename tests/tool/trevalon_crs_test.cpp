// Coordinate systems as LAS 1.4 states them, through the built binary:
// which record is read, what an output states, and every conversion
// compared with PROJ's own from the file's own definition.
#include <gtest/gtest.h>
#include <proj.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "las/io/lasreader_las.hpp"
#include "tests/support/test_data.hpp"
#include "tests/tool/reproject_support.hpp"
#include "tests/tool/run_tool.hpp"

namespace {

// The EPSG code PROJ identifies for the horizontal part of a WKT, 0 for none.
int epsg_code_of_wkt(const std::string& wkt) {
  PJ_CONTEXT* ctx = proj_context_create();
  PJ* crs = proj_create(ctx, wkt.c_str());
  int code = 0;
  if (crs && proj_get_type(crs) == PJ_TYPE_COMPOUND_CRS) {
    PJ* horizontal = proj_crs_get_sub_crs(ctx, crs, 0);
    proj_destroy(crs);
    crs = horizontal;
  }
  if (crs) {
    int* confidence = nullptr;
    PJ_OBJ_LIST* found = proj_identify(ctx, crs, "EPSG", nullptr, &confidence);
    for (int k = 0; found && k < proj_list_get_count(found) && code == 0; k++) {
      if (confidence[k] < 100) continue;
      PJ* candidate = proj_list_get(ctx, found, k);
      const char* id = proj_get_id_code(candidate, 0);
      if (id) code = atoi(id);
      proj_destroy(candidate);
    }
    proj_int_list_destroy(confidence);
    proj_list_destroy(found);
    proj_destroy(crs);
  }
  proj_context_destroy(ctx);
  return code;
}

// The EPSG code of the vertical part of a compound WKT, 0 when it has none
// or none is stated.
int vertical_code_of_wkt(const std::string& wkt) {
  PJ_CONTEXT* ctx = proj_context_create();
  PJ* crs = proj_create(ctx, wkt.c_str());
  int code = 0;
  if (crs && proj_get_type(crs) == PJ_TYPE_COMPOUND_CRS) {
    PJ* vertical = proj_crs_get_sub_crs(ctx, crs, 1);
    const char* id = vertical ? proj_get_id_code(vertical, 0) : nullptr;
    if (id) code = atoi(id);
    if (vertical) proj_destroy(vertical);
  }
  if (crs) proj_destroy(crs);
  proj_context_destroy(ctx);
  return code;
}

// Every record of a header that states a coordinate system, as "user id
// record id" with "E " before those that are EVLRs, in file order.
std::vector<std::string> crs_records(const LASheader& h) {
  std::vector<std::string> found;
  const auto add = [&found](const LASvlrRecord& r, const char* prefix) {
    const bool keys = r.has_user_id("LASF_Projection") &&
                      (r.record_id == 2111 || (r.record_id >= 34735 && r.record_id <= 34737));
    if (keys || r.record_id == 2112) {
      found.push_back(prefix + r.get_user_id() + " " + std::to_string(r.record_id));
    }
  };
  for (const LASvlrRecord& r : h.vlrs) add(r, "");
  for (const LASvlrRecord& r : h.evlrs) add(r, "E ");
  return found;
}

// The WKT record text of our user id (without its terminating zero), or "".
std::string wkt_record(const LASheader& h) {
  for (const LASvlrRecord& r : h.vlrs) {
    if (r.is("LASF_Projection", 2112)) {
      const char* text = reinterpret_cast<const char*>(r.data.data());
      return std::string(text, strnlen(text, r.data.size()));
    }
  }
  return std::string();
}

// Each point of `out` is where PROJ puts the same point of `in` from
// `from` to `to`, within a centimetre, and its height the input's times
// `z_factor`. Returns the number of points off, telling the first few.
size_t points_off(const Points& in, const Points& out, const char* from, const char* to,
                  F64 z_factor, const char* what) {
  ProjPair pair(from, to);
  if (!pair.ok()) {
    ADD_FAILURE() << what << ": PROJ has no conversion";
    return in.x.size();
  }
  if (in.x.size() != out.x.size()) {
    ADD_FAILURE() << what << ": " << in.x.size() << " points in, " << out.x.size() << " out";
    return in.x.size();
  }
  size_t off = 0;
  for (size_t i = 0; i < in.x.size(); i++) {
    double x = in.x[i], y = in.y[i];
    pair.convert(x, y);
    const double z = in.z[i] * z_factor;
    if (std::fabs(out.x[i] - x) > 0.01 || std::fabs(out.y[i] - y) > 0.01 ||
        std::fabs(out.z[i] - z) > 0.01) {
      if (off++ < 3) {
        ADD_FAILURE() << what << ": point " << i << " expected " << x << " " << y << " " << z
                      << ", got " << out.x[i] << " " << out.y[i] << " " << out.z[i];
      }
    }
  }
  return off;
}

// Files other software wrote, reprojected: the points as PROJ converts
// them from the file's own system, and the output stating the target alone.
TEST(TrevalonCrs, FilesOfOtherSoftwareReprojectAsProjConvertsTheirOwnSystem) {
  SKIP_WITHOUT_SHARED_DATA(shared);
  struct Case {
    const char* file;
    const char* target;      // EPSG code
    const char* definition;  // of the input for PROJ here; nullptr: its own WKT
    F64 z_factor;            // metres per unit of its heights
    bool wkt_out;            // the output states its system as WKT (point types 6-10)
  } cases[] = {
      // WKT only, in US survey feet (heights too, as x and y).
      {"test1_4.las", "26913", nullptr, kSurveyFoot, true},
      // The same with the WKT bit and an EVLR, to another datum's UTM.
      {"1_4_w_evlr.las", "32613", nullptr, kSurveyFoot, true},
      // WKT only, in metres.
      {"wontcompress3.las", "32619", nullptr, 1.0, true},
      // Point type 1: its geo keys (feet) win over the WKT beside them.
      {"autzen.las", "32610", "EPSG:2994", 0.3048, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string input = shared + "/" + c.file;
    const RunResult run =
        run_tool({"-i", input, "-o", "out.las", "-target_epsg", c.target}, dir.path());
    ASSERT_EQ(run.code, 0) << c.file << ": " << run.err;
    EXPECT_EQ(run.err.find("ERROR"), std::string::npos) << c.file << ": " << run.err;

    Points in, out;
    ASSERT_TRUE(read_points(input, in)) << c.file;
    ASSERT_TRUE(read_points(dir.file("out.las"), out)) << c.file;
    const std::string own = wkt_record(in.header);
    const std::string from = c.definition ? std::string(c.definition) : own;
    ASSERT_FALSE(from.empty()) << c.file;
    const std::string to = std::string("EPSG:") + c.target;
    EXPECT_EQ(points_off(in, out, from.c_str(), to.c_str(), c.z_factor, c.file), 0u);

    // One record of the target's system, and nothing of the source's.
    const LASheader& h = out.header;
    if (c.wkt_out) {
      EXPECT_EQ(crs_records(h), std::vector<std::string>{"LASF_Projection 2112"}) << c.file;
      EXPECT_TRUE(h.global_encoding & 16) << c.file;
      const std::string wkt = wkt_record(h);
      EXPECT_EQ(epsg_code_of_wkt(wkt), atoi(c.target)) << c.file << ": " << wkt;
    } else {
      EXPECT_EQ(crs_records(h), std::vector<std::string>{"LASF_Projection 34735"}) << c.file;
      EXPECT_FALSE(h.global_encoding & 16) << c.file;
      EXPECT_EQ(geo_key(h, 3072), atoi(c.target)) << c.file;
      EXPECT_EQ(geo_key(h, 4099), 9001) << c.file;
    }
  }
}

// Without a change of system an output keeps every record of the input's
// as it was; a system given on the command line replaces them all.
TEST(TrevalonCrs, RecordsPassThroughUnlessTheSystemIsGiven) {
  SKIP_WITHOUT_SHARED_DATA(shared);
  TempDir dir;
  const std::string input = shared + "/test1_4.las";
  Points in;
  ASSERT_TRUE(read_points(input, in));

  const RunResult kept = run_tool({"-i", input, "-o", "kept.las"}, dir.path());
  ASSERT_EQ(kept.code, 0) << kept.err;
  Points out;
  ASSERT_TRUE(read_points(dir.file("kept.las"), out));
  EXPECT_EQ(crs_records(out.header), crs_records(in.header));
  EXPECT_EQ(wkt_record(out.header), wkt_record(in.header));
  EXPECT_EQ(out.header.global_encoding & 16, in.header.global_encoding & 16);

  const RunResult given = run_tool({"-i", input, "-o", "given.las", "-epsg", "2903"}, dir.path());
  ASSERT_EQ(given.code, 0) << given.err;
  Points declared;
  ASSERT_TRUE(read_points(dir.file("given.las"), declared));
  EXPECT_EQ(crs_records(declared.header), std::vector<std::string>{"LASF_Projection 2112"});
  EXPECT_TRUE(declared.header.global_encoding & 16);
  EXPECT_EQ(epsg_code_of_wkt(wkt_record(declared.header)), 2903);
  EXPECT_EQ(declared.X, in.X);
}

// The step follows the units of whichever record wins: the WKT for point
// types 6 to 10, the geo keys for the others. Feet of either kind triple it.
TEST(TrevalonCrs, StepFollowsTheUnitsOfTheWinningRecord) {
  TempDir dir;
  const std::vector<LASvlrKeyEntry> feet_keys = {
      {1024, 0, 1, 1}, {3072, 0, 1, 2228}, {3076, 0, 1, 9003}};
  const std::string feet_wkt = wkt_of("EPSG:2228");
  const std::string metre_wkt = wkt_of("EPSG:32611");
  const std::string foot_wkt = wkt_of("EPSG:2994");  // international feet
  ASSERT_FALSE(feet_wkt.empty() || metre_wkt.empty() || foot_wkt.empty());
  struct Case {
    const char* what;
    const char* system;  // the points are written in
    U8 point_type;
    std::vector<LASvlrKeyEntry> keys;
    std::string wkt;
    const char* step;        // in the verbose line
    const char* units_from;  // in the report
  } cases[] = {
      {"geo keys in US feet", "EPSG:2228", 1, feet_keys, "", "3", "geo_keys"},
      {"WKT only, US feet", "EPSG:2228", 6, {}, feet_wkt, "3", "wkt"},
      {"WKT only, feet", "EPSG:2994", 6, {}, foot_wkt, "3", "wkt"},
      {"WKT only, metres", "EPSG:32611", 6, {}, metre_wkt, "1", "wkt"},
      {"type 6: the WKT wins over keys", "EPSG:32611", 6, feet_keys, metre_wkt, "1", "wkt"},
      {"type 1: the keys win over WKT", "EPSG:2228", 1, feet_keys, metre_wkt, "3", "geo_keys"},
      {"WKT after blank lines", "EPSG:2228", 6, {}, "\n  " + feet_wkt, "3", "wkt"},
  };
  for (const Case& c : cases) {
    ConvertedSurvey survey;
    survey.system = c.system;
    survey.keys = c.keys;
    survey.wkt = c.wkt;
    survey.point_type = c.point_type;
    survey.points = 8000;
    ASSERT_TRUE(write_converted_survey(dir.file("in.las"), survey)) << c.what;
    const RunResult run =
        run_tool({"-i", "in.las", "-o", "out.las", "-v", "-report", "run.json"}, dir.path());
    ASSERT_EQ(run.code, 0) << c.what << ": " << run.err;
    const std::string line = std::string("with 8000 points using step ") + c.step + ".";
    EXPECT_NE(run.err.find(line), std::string::npos) << c.what << ": " << run.err;
    EXPECT_EQ(run.err.find("WARNING"), std::string::npos) << c.what << ": " << run.err;
    std::ifstream report(dir.file("run.json"));
    const std::string json((std::istreambuf_iterator<char>(report)),
                           std::istreambuf_iterator<char>());
    EXPECT_NE(json.find(std::string("\"units_from\": \"") + c.units_from + "\""), std::string::npos)
        << c.what << ": " << json;
  }
}

// User-defined geo keys keep their datum (NAD83(HARN)) and every parameter:
// the points land where PROJ puts them from the same system's WKT, as do
// those of the same system given by its code.
TEST(TrevalonCrs, UserDefinedHarnKeysConvertAsProjConvertsTheSystemsWkt) {
  TempDir dir;
  // New Mexico Central in US survey feet: transverse Mercator, origin 31 N
  // 106.25 W, scale 0.9999, false easting 1640416.667 feet.
  const std::vector<F64> doubles = {-106.25, 31.0, 1640416.667, 0.0, 0.9999};
  const std::vector<LASvlrKeyEntry> projection = {
      {3072, 0, 1, 32767}, {3074, 0, 1, 32767}, {3075, 0, 1, 1},     {3076, 0, 1, 9003},
      {3080, 34736, 1, 0}, {3081, 34736, 1, 1}, {3082, 34736, 1, 2}, {3083, 34736, 1, 3},
      {3092, 34736, 1, 4}, {4099, 0, 1, 9003}};
  struct Case {
    const char* what;
    std::vector<LASvlrKeyEntry> geographic;
    bool user_projection;
  } cases[] = {
      {"datum by code",
       {{2048, 0, 1, 32767},
        {2050, 0, 1, 6152},
        {2051, 0, 1, 8901},
        {2054, 0, 1, 9102},
        {2056, 0, 1, 7019}},
       true},
      {"geographic system by code", {{2048, 0, 1, 4152}}, true},
      {"projected system by code", {}, false},
  };
  const std::string own = wkt_of("EPSG:2903");
  ASSERT_FALSE(own.empty());
  for (const Case& c : cases) {
    std::vector<LASvlrKeyEntry> keys = {{1024, 0, 1, 1}, {1025, 0, 1, 1}};
    keys.insert(keys.end(), c.geographic.begin(), c.geographic.end());
    if (c.user_projection) {
      keys.insert(keys.end(), projection.begin(), projection.end());
    } else {
      keys.insert(keys.end(), {{3072, 0, 1, 2903}, {3076, 0, 1, 9003}, {4099, 0, 1, 9003}});
    }
    // Keys are kept sorted by id, as the format asks.
    std::sort(keys.begin(), keys.end(),
              [](const LASvlrKeyEntry& a, const LASvlrKeyEntry& b) { return a.key_id < b.key_id; });
    // The survey in New Mexico: its coordinates taken as UTM zone 13.
    ConvertedSurvey survey;
    survey.home = "EPSG:26913";
    survey.system = "EPSG:2903";
    survey.keys = keys;
    if (c.user_projection) survey.doubles = doubles;
    survey.z_factor = kSurveyFoot;
    survey.points = 4000;
    ASSERT_TRUE(write_converted_survey(dir.file("in.las"), survey)) << c.what;
    const RunResult run =
        run_tool({"-i", "in.las", "-o", "out.las", "-target_epsg", "26913"}, dir.path());
    ASSERT_EQ(run.code, 0) << c.what << ": " << run.err;
    Points in, out;
    ASSERT_TRUE(read_points(dir.file("in.las"), in));
    ASSERT_TRUE(read_points(dir.file("out.las"), out));
    EXPECT_EQ(points_off(in, out, own.c_str(), "EPSG:26913", kSurveyFoot, c.what), 0u);
  }
}

// Heights in feet are converted to the metres the output's keys state,
// whether a key says feet or only the horizontal unit does (which is said
// once); the command line's unit for them wins over the file's.
TEST(TrevalonCrs, HeightsAreInTheUnitTheOutputStates) {
  TempDir dir;
  const std::vector<LASvlrKeyEntry> base = {
      {1024, 0, 1, 1}, {3072, 0, 1, 2228}, {3076, 0, 1, 9003}};
  std::vector<LASvlrKeyEntry> with_key = base;
  with_key.push_back({4099, 0, 1, 9003});
  struct Case {
    const char* what;
    std::vector<LASvlrKeyEntry> keys;
    std::vector<std::string> options;
    F64 z_factor;  // metres per unit of the stored heights
    bool told;     // the assumed unit is said
  } cases[] = {
      {"feet by their key", with_key, {}, kSurveyFoot, false},
      {"feet by the horizontal unit", base, {}, kSurveyFoot, true},
      {"metres by the command line", base, {"-elevation_meter"}, 1.0, false},
      {"the command line over the key", with_key, {"-elevation_meter"}, 1.0, false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(
        write_converted_survey(dir.file("in.las"), "EPSG:2228", c.keys, 0.01, c.z_factor, 3000))
        << c.what;
    std::vector<std::string> args = {"-i", "in.las", "-o", "out.las", "-target_epsg", "32611"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult run = run_tool(args, dir.path());
    ASSERT_EQ(run.code, 0) << c.what << ": " << run.err;
    Points in, out;
    ASSERT_TRUE(read_points(dir.file("in.las"), in));
    ASSERT_TRUE(read_points(dir.file("out.las"), out));
    EXPECT_EQ(points_off(in, out, "EPSG:2228", "EPSG:32611", c.z_factor, c.what), 0u);
    EXPECT_EQ(geo_key(out.header, 4099), 9001) << c.what;
    const std::string told =
        "WARNING: no unit stated for the heights: taking them to be in US survey feet like x and "
        "y\n";
    const size_t at = run.err.find(told);
    EXPECT_EQ(at != std::string::npos, c.told) << c.what << ": " << run.err;
    if (at != std::string::npos) {
      EXPECT_EQ(run.err.find(told, at + 1), std::string::npos) << c.what << ": said twice";
    }
  }
}

// Geo keys that state their datum's shift to WGS 84 (GeogTOWGS84GeoKey),
// on an ellipsoid of their own or on a datum given by its code: the
// points land where PROJ puts them from the same system's WKT.
TEST(TrevalonCrs, DatumShiftsOfGeoKeysAreKept) {
  TempDir dir;
  // Gauss-Krueger zone 3 on the Bessel ellipsoid.
  const std::vector<F64> projection = {0.0, 9.0, 1.0, 3500000.0, 0.0};
  const std::vector<LASvlrKeyEntry> tm = {
      {1024, 0, 1, 1},     {2054, 0, 1, 9102},  {3072, 0, 1, 32767}, {3074, 0, 1, 32767},
      {3075, 0, 1, 1},     {3076, 0, 1, 9001},  {3080, 34736, 1, 1}, {3081, 34736, 1, 0},
      {3082, 34736, 1, 3}, {3083, 34736, 1, 4}, {3092, 34736, 1, 2}};
  const std::string tm_wkt =
      "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],"
      "PARAMETER[\"central_meridian\",9],PARAMETER[\"scale_factor\",1],PARAMETER[\"false_"
      "easting\",3500000],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1]]";
  const std::string spheroid = "SPHEROID[\"Bessel 1841\",6377397.155,299.1528128]";
  const std::string geographic_end =
      "],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],";
  struct Case {
    const char* what;
    std::vector<LASvlrKeyEntry> datum;  // keys beside those of the projection
    std::vector<F64> more;              // their doubles, after the projection's
    std::string wkt;                    // the same system
    F64 z_factor = 1.0;                 // metres per unit of the stored heights
  } cases[] = {
      {"own ellipsoid, seven parameters",
       {{2048, 0, 1, 32767},
        {2050, 0, 1, 32767},
        {2056, 0, 1, 32767},
        {2057, 34736, 1, 5},
        {2059, 34736, 1, 6},
        {2062, 34736, 7, 7}},
       {6377397.155, 299.1528128, 598.1, 73.7, 418.2, 0.202, 0.045, -2.455, 6.7},
       "PROJCS[\"a\",GEOGCS[\"a\",DATUM[\"a\"," + spheroid +
           ",TOWGS84[598.1,73.7,418.2,0.202,0.045,-2.455,6.7]" + geographic_end + tm_wkt},
      {"own ellipsoid, three parameters",
       {{2048, 0, 1, 32767},
        {2050, 0, 1, 32767},
        {2056, 0, 1, 32767},
        {2057, 34736, 1, 5},
        {2059, 34736, 1, 6},
        {2062, 34736, 3, 7}},
       {6377397.155, 299.1528128, 598.1, 73.7, 418.2},
       "PROJCS[\"b\",GEOGCS[\"b\",DATUM[\"b\"," + spheroid + ",TOWGS84[598.1,73.7,418.2,0,0,0,0]" +
           geographic_end + tm_wkt},
      {"datum by code",
       {{2048, 0, 1, 32767}, {2050, 0, 1, 6314}, {2056, 0, 1, 7004}, {2062, 34736, 7, 5}},
       {598.1, 73.7, 418.2, 0.202, 0.045, -2.455, 6.7},
       "PROJCS[\"c\",GEOGCS[\"c\",DATUM[\"Deutsches_Hauptdreiecksnetz\"," + spheroid +
           ",TOWGS84[598.1,73.7,418.2,0.202,0.045,-2.455,6.7],AUTHORITY[\"EPSG\",\"6314\"]" +
           geographic_end + tm_wkt},
      // Heights of ten kilometres: a horizontal conversion must not take
      // them for heights above the ellipsoid in the shift, for some points
      // and not for others.
      {"datum by code, points high up",
       {{2048, 0, 1, 32767}, {2050, 0, 1, 6314}, {2056, 0, 1, 7004}, {2062, 34736, 7, 5}},
       {598.1, 73.7, 418.2, 0.202, 0.045, -2.455, 6.7},
       "PROJCS[\"c\",GEOGCS[\"c\",DATUM[\"Deutsches_Hauptdreiecksnetz\"," + spheroid +
           ",TOWGS84[598.1,73.7,418.2,0.202,0.045,-2.455,6.7],AUTHORITY[\"EPSG\",\"6314\"]" +
           geographic_end + tm_wkt,
       0.01},
  };
  for (const Case& c : cases) {
    std::vector<LASvlrKeyEntry> keys = tm;
    keys.insert(keys.end(), c.datum.begin(), c.datum.end());
    std::sort(keys.begin(), keys.end(),
              [](const LASvlrKeyEntry& a, const LASvlrKeyEntry& b) { return a.key_id < b.key_id; });
    ConvertedSurvey survey;
    survey.home = "EPSG:32632";
    survey.system = c.wkt.c_str();
    survey.keys = keys;
    survey.doubles = projection;
    survey.doubles.insert(survey.doubles.end(), c.more.begin(), c.more.end());
    survey.z_factor = c.z_factor;
    survey.points = 3000;
    ASSERT_TRUE(write_converted_survey(dir.file("in.las"), survey)) << c.what;
    const RunResult run =
        run_tool({"-i", "in.las", "-o", "out.las", "-target_epsg", "32632"}, dir.path());
    ASSERT_EQ(run.code, 0) << c.what << ": " << run.err;
    Points in, out;
    ASSERT_TRUE(read_points(dir.file("in.las"), in));
    ASSERT_TRUE(read_points(dir.file("out.las"), out));
    EXPECT_EQ(points_off(in, out, c.wkt.c_str(), "EPSG:32632", 1.0, c.what), 0u);
  }
}

// A reprojected output keeps no record tied to the input's system: its
// math transform, another writer's copy of its WKT, its tile's bounds, its
// box before buffering and a raster's grid. Without a reprojection they
// all pass through.
TEST(TrevalonCrs, NoRecordOfTheSourceSystemSurvivesAReprojection) {
  TempDir dir;
  const std::string wkt = wkt_of("EPSG:26911");
  ASSERT_FALSE(wkt.empty());
  ConvertedSurvey survey;
  survey.system = "EPSG:26911";
  survey.wkt = wkt;
  survey.point_type = 6;
  survey.more = [&wkt](LASheader& h) {
    const auto text = [](const std::string& t) {
      std::vector<U8> bytes(t.begin(), t.end());
      bytes.push_back(0);
      return bytes;
    };
    h.add_vlr("LASF_Projection", 2111, text("PARAM_MT[\"Affine\",PARAMETER[\"num_row\",3]]"));
    h.add_vlr("another", 2112, text(wkt));
    h.add_vlr("Raster VZK", 7113, std::vector<U8>(80, 0));
    h.vlr_parcelgrid = std::make_unique<LASvlrParcelgrid>();
    h.vlr_parcelgrid->max_x = h.vlr_parcelgrid->max_y = 1000.0f;
    h.vlr_lasoriginal = std::make_unique<LASvlrLasoriginal>();
    h.vlr_lasoriginal->max_x = h.vlr_lasoriginal->max_y = 1000.0;
  };
  ASSERT_TRUE(write_converted_survey(dir.file("in.las"), survey));
  Points in;
  ASSERT_TRUE(read_points(dir.file("in.las"), in));
  ASSERT_EQ(crs_records(in.header).size(), 3u);
  ASSERT_TRUE(in.header.vlr_parcelgrid && in.header.vlr_lasoriginal);

  const RunResult kept = run_tool({"-i", "in.las", "-o", "kept.las"}, dir.path());
  ASSERT_EQ(kept.code, 0) << kept.err;
  Points plain;
  ASSERT_TRUE(read_points(dir.file("kept.las"), plain));
  EXPECT_EQ(crs_records(plain.header), crs_records(in.header));
  EXPECT_TRUE(plain.header.vlr_parcelgrid && plain.header.vlr_lasoriginal);
  EXPECT_GE(plain.header.find_vlr("Raster VZK", 7113), 0);

  const RunResult moved =
      run_tool({"-i", "in.las", "-o", "moved.las", "-target_epsg", "32611"}, dir.path());
  ASSERT_EQ(moved.code, 0) << moved.err;
  Points out;
  ASSERT_TRUE(read_points(dir.file("moved.las"), out));
  EXPECT_EQ(crs_records(out.header), std::vector<std::string>{"LASF_Projection 2112"});
  EXPECT_EQ(epsg_code_of_wkt(wkt_record(out.header)), 32611);
  EXPECT_FALSE(out.header.vlr_parcelgrid);
  EXPECT_FALSE(out.header.vlr_lasoriginal);
  EXPECT_LT(out.header.find_vlr("Raster VZK", 7113), 0);
}

// The vertical system an output states has the unit its heights are in:
// heights of NAVD88 in feet converted to metres are stated as NAVD88 in
// metres, and the other way round. A vertical code PROJ does not know as a
// vertical system (5103 is NAVD88's datum, which some writers put there) is
// not passed on, and does not stop the conversion.
TEST(TrevalonCrs, VerticalSystemsAreStatedInTheUnitOfTheHeights) {
  TempDir dir;
  const std::vector<LASvlrKeyEntry> feet = {
      {1024, 0, 1, 1}, {3072, 0, 1, 2228}, {3076, 0, 1, 9003}};
  const auto with = [&feet](std::vector<LASvlrKeyEntry> more) {
    more.insert(more.begin(), feet.begin(), feet.end());
    return more;
  };
  const std::string compound = wkt_of("EPSG:2228+6360");
  ASSERT_FALSE(compound.empty());
  struct Case {
    const char* what;
    U8 point_type;
    std::vector<LASvlrKeyEntry> keys;
    std::string wkt;
    std::vector<std::string> options;
    F64 z_in;    // metres per unit of the input's heights
    F64 z_out;   // and of the output's
    int stated;  // the output's vertical code, 0 for none
    int unit;    // its VerticalUnitsGeoKey (point type 1)
  } cases[] = {
      {"keys: NAVD88 in feet to metres",
       1,
       with({{4096, 0, 1, 6360}}),
       "",
       {},
       kSurveyFoot,
       1.0,
       5703,
       9001},
      {"WKT: NAVD88 in feet to metres", 6, {}, compound, {}, kSurveyFoot, 1.0, 5703, 0},
      {"keys: NAVD88 in metres to feet",
       1,
       with({{4096, 0, 1, 5703}, {4099, 0, 1, 9001}}),
       "",
       {"-target_elevation_survey_feet"},
       1.0,
       kSurveyFoot,
       6360,
       9003},
      {"keys: a datum's code, type 1",
       1,
       with({{4096, 0, 1, 5103}, {4099, 0, 1, 9003}}),
       "",
       {},
       kSurveyFoot,
       1.0,
       0,
       9001},
      {"keys: a datum's code, type 6",
       6,
       with({{4096, 0, 1, 5103}, {4099, 0, 1, 9003}}),
       "",
       {},
       kSurveyFoot,
       1.0,
       0,
       0},
  };
  for (const Case& c : cases) {
    ConvertedSurvey survey;
    survey.system = "EPSG:2228";
    survey.keys = c.keys;
    survey.wkt = c.wkt;
    survey.point_type = c.point_type;
    survey.z_factor = c.z_in;
    survey.points = 2000;
    ASSERT_TRUE(write_converted_survey(dir.file("in.las"), survey)) << c.what;
    std::vector<std::string> args = {"-i", "in.las", "-o", "out.las", "-target_epsg", "26911"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult run = run_tool(args, dir.path());
    ASSERT_EQ(run.code, 0) << c.what << ": " << run.err;
    Points in, out;
    ASSERT_TRUE(read_points(dir.file("in.las"), in));
    ASSERT_TRUE(read_points(dir.file("out.las"), out));
    EXPECT_EQ(points_off(in, out, "EPSG:2228", "EPSG:26911", c.z_in / c.z_out, c.what), 0u);
    if (c.point_type >= 6) {
      const std::string wkt = wkt_record(out.header);
      EXPECT_EQ(vertical_code_of_wkt(wkt), c.stated) << c.what << ": " << wkt;
      EXPECT_EQ(epsg_code_of_wkt(wkt), 26911) << c.what << ": " << wkt;
    } else {
      EXPECT_EQ(geo_key(out.header, 4096), c.stated ? c.stated : -1) << c.what;
      EXPECT_EQ(geo_key(out.header, 4099), c.unit) << c.what;
    }
  }
}

// Points with no system anywhere: metres are assumed, and said once per
// run, with how to say otherwise; not when the user said it.
TEST(TrevalonCrs, AssumedMetresAreSaidOncePerRun) {
  TempDir dir;
  ASSERT_TRUE(write_converted_survey(dir.file("a.las"), "EPSG:32611", {}, 0.01, 1.0, 2000));
  ASSERT_TRUE(write_converted_survey(dir.file("b.las"), "EPSG:32611", {}, 0.01, 1.0, 2000));
  const std::string said =
      "WARNING: an input states no coordinate system (neither geo keys nor WKT). taking its units "
      "to be meters. say otherwise with '-feet' or '-epsg <code>'\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int times;
  } cases[] = {
      {"two inputs", {"-i", "a.las", "-i", "b.las", "-odix", "_m"}, 1},
      {"feet given", {"-i", "a.las", "-odix", "_f", "-feet"}, 0},
      {"system given", {"-i", "a.las", "-odix", "_e", "-epsg", "32611"}, 0},
  };
  for (const Case& c : cases) {
    const RunResult run = run_tool(c.args, dir.path());
    ASSERT_EQ(run.code, 0) << c.what << ": " << run.err;
    int times = 0;
    for (size_t at = run.err.find(said); at != std::string::npos; at = run.err.find(said, at + 1))
      times++;
    EXPECT_EQ(times, c.times) << c.what << ": " << run.err;
  }
}

}  // namespace
