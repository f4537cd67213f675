/*
 * Tests a ProjectionConverter that builds source and target coordinate systems from command-line
 * words, GeoTIFF geo keys, WKT records or a LAS header, and asks PROJ about them. Each test makes
 * a fresh converter, feeds it through parse_words or one of the set_projection_from_ calls, then
 * checks what it reports: unit codes, vertical datum codes, the geo keys or WKT it writes back,
 * and the Reprojection it builds. Errors are checked by capturing stderr, where each failure is
 * expected to be exactly one line starting with "ERROR: ". Both source and target sides are
 * covered, picked by a boolean argument that means the source when true.
 */
#include "proj/projection_converter.hpp"

#include <gtest/gtest.h>
#include <proj.h>

#include <string>
#include <vector>

#include "las/core/lasheader.hpp"
#include "las/core/option_text.hpp"

namespace {

// Wraps the words in an OwnedArgs, whose argv holds the words from index 1 on, and runs the
// converter's parser over them. When keep is given it receives that OwnedArgs so the caller can
// see which words the parser blanked.
bool parse_words(ProjectionConverter& pc, const std::vector<std::string>& words,
                 OwnedArgs** keep = nullptr) {
  // Static so that every OwnedArgs, and the argv strings in it, outlives the call and stays
  // readable through keep until the test program ends.
  static std::vector<std::unique_ptr<OwnedArgs>> alive;
  alive.push_back(std::make_unique<OwnedArgs>(words));
  if (keep) *keep = alive.back().get();
  return pc.parse(alive.back()->argc(), alive.back()->argv());
}

TEST(ProjectionConverter, UnitCodes) {
  ProjectionConverter nothing;
  // A converter given nothing reports unit code 9001, the metre code that the
  // UnknownUnitKeyWarnsAndKeepsMetre test also falls back to.
  EXPECT_EQ(nothing.horizontal_unit_code(), 9001);

  struct Case {
    U16 unit_key;
    U16 unit;
    int expected;
  } cases[] = {{3076, 9001, 9001}, {3076, 9002, 9002}, {3076, 9003, 9003}, {2052, 9002, 9002}};
  for (const Case& c : cases) {
    ProjectionConverter pc;
    // Model type 1 (projected) under key 1024, projected code 2994 under 3072, then the row's unit
    // key, so only the unit entry differs from one case to the next.
    GeoKeyEntry keys[] = {{1024, 0, 1, 1}, {3072, 0, 1, 2994}, {c.unit_key, 0, 1, c.unit}};
    ASSERT_TRUE(pc.set_projection_from_geo_keys(3, keys, nullptr, 0, nullptr, 0));
    EXPECT_EQ(pc.horizontal_unit_code(), c.expected) << c.unit;
  }

  ProjectionConverter latlong;
  ASSERT_TRUE(parse_words(latlong, {"-latlong"}));
  // A geographic system reports 9000 (degrees) and still counts as a projection.
  EXPECT_EQ(latlong.horizontal_unit_code(), 9000);
  EXPECT_TRUE(latlong.has_projection());

  ProjectionConverter geographic_keys;
  // Model type 2 with a geographic code under key 2048 gives degrees the same way the -latlong
  // option does.
  GeoKeyEntry g[] = {{1024, 0, 1, 2}, {2048, 0, 1, 4326}};
  ASSERT_TRUE(geographic_keys.set_projection_from_geo_keys(2, g, nullptr, 0, nullptr, 0));
  EXPECT_EQ(geographic_keys.horizontal_unit_code(), 9000);

  // A projected code of our table implies feet when no unit key says otherwise.
  ProjectionConverter implied;
  GeoKeyEntry i[] = {{1024, 0, 1, 1}, {3072, 0, 1, 2994}};
  ASSERT_TRUE(implied.set_projection_from_geo_keys(2, i, nullptr, 0, nullptr, 0));
  EXPECT_EQ(implied.horizontal_unit_code(), 9002);
}

TEST(ProjectionConverter, UnknownUnitKeyWarnsAndKeepsMetre) {
  ProjectionConverter pc;
  // Unit key 3076 here holds 32632, which is a system code and not a unit; the converter warns
  // once and keeps the metre code instead of failing.
  GeoKeyEntry keys[] = {{1024, 0, 1, 1}, {3072, 0, 1, 32632}, {3076, 0, 1, 32632}};
  testing::internal::CaptureStderr();
  ASSERT_TRUE(pc.set_projection_from_geo_keys(3, keys, nullptr, 0, nullptr, 0));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "WARNING: set_ProjLinearUnitsGeoKey: look-up for 32632 not implemented\n");
  EXPECT_EQ(pc.horizontal_unit_code(), 9001);
}

TEST(ProjectionConverter, UtmGeoKeys) {
  ProjectionConverter pc;
  // Zone 32 with band N turns into projected code 32632 and metre units 9001; a fourth key, 4099,
  // is always added for the vertical unit.
  ASSERT_TRUE(parse_words(pc, {"-utm", "32N"}));
  std::vector<GeoKeyEntry> keys;
  std::vector<F64> doubles;
  // The first argument picks the source system, so these are the keys of the system named by -utm.
  ASSERT_TRUE(pc.get_geo_keys(true, keys, doubles));
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_TRUE(doubles.empty());
  EXPECT_EQ(keys[0].key_id, 1024);
  EXPECT_EQ(keys[0].value_offset, 1);
  EXPECT_EQ(keys[1].key_id, 3072);
  EXPECT_EQ(keys[1].value_offset, 32632);
  EXPECT_EQ(keys[2].key_id, 3076);
  EXPECT_EQ(keys[2].value_offset, 9001);
  EXPECT_EQ(keys[3].key_id, 4099);

  ProjectionConverter south;
  // Band K is southern, so zone 33 becomes 32733; -feet makes the unit 9002, and the NAVD88 option
  // adds a fifth key, 4096, holding 5703.
  ASSERT_TRUE(parse_words(south, {"-utm", "33K", "-vertical_navd88", "-feet"}));
  ASSERT_TRUE(south.get_geo_keys(true, keys, doubles));
  ASSERT_EQ(keys.size(), 5u);
  EXPECT_EQ(keys[1].value_offset, 32733);
  EXPECT_EQ(keys[2].value_offset, 9002);
  EXPECT_EQ(keys[4].key_id, 4096);
  EXPECT_EQ(keys[4].value_offset, 5703);

  ProjectionConverter none;
  // Without any system there are no keys to write, and the call reports failure.
  EXPECT_FALSE(none.get_geo_keys(true, keys, doubles));
}

TEST(ProjectionConverter, ConsumesItsOptionsOnly) {
  ProjectionConverter pc;
  OwnedArgs* args = nullptr;
  // The converter takes -epsg, -nad83, -target_utm and -lcc with all seven of its values, and
  // leaves -i and in.las for other parsers.
  ASSERT_TRUE(parse_words(pc,
                          {"-i", "in.las", "-epsg", "2994", "-nad83", "-target_utm", "10T", "-lcc",
                           "609601.22", "0.0", "meter", "33.75", "-79", "34.33", "36.16"},
                          &args));
  char** argv = args->argv();
  EXPECT_STREQ(argv[1], "-i");
  EXPECT_STREQ(argv[2], "in.las");
  // A consumed word is blanked to an empty string rather than removed, so argc stays the same and
  // indexes past the kept words still line up.
  for (int k = 3; k < args->argc(); k++) EXPECT_STREQ(argv[k], "") << k;
  EXPECT_EQ(pc.projection().kind, ProjectionDescription::LCC);
  // projection() without an argument is the source, which the later -lcc replaced after -epsg;
  // projection(false) is the target from -target_utm.
  EXPECT_EQ(pc.projection(false).kind, ProjectionDescription::UTM);

  ProjectionConverter bad;
  testing::internal::CaptureStderr();
  // A value-taking option at the end of the words fails with a message naming what it needs.
  EXPECT_FALSE(parse_words(bad, {"-utm"}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: '-utm' needs 1 argument: zone\n");
}

// Each option's message when its values are missing or wrong, and the words
// it leaves for other parsers: "-target_" options take only target rows.
TEST(ProjectionConverter, OptionMessagesAndLeftovers) {
  const std::string lcc_needs =
      "7 arguments: false_easting false_northing unit lat_origin_1 lat_origin_2 lat_origin "
      "long_meridian\n";
  // words is the input, ok the parser's result, err the exact stderr, and left the words still
  // non-empty after parsing, in order.
  struct Case {
    std::vector<std::string> words;
    bool ok;
    std::string err;
    std::vector<std::string> left;
  } cases[] = {
      {{"-utm", "0"}, false, "ERROR: '-utm' needs 1 argument: zone\n", {}},
      {{"-target_utm", "61"}, false, "ERROR: '-target_utm' needs 1 argument: zone\n", {}},
      {{"-epsg", "70000"}, false, "ERROR: '-epsg' needs 1 argument: code\n", {}},
      {{"-ellipsoid", "-1"}, false, "ERROR: '-ellipsoid' needs 1 argument: ellipsoid\n", {}},
      {{"-vertical_epsg", "x"}, false, "ERROR: '-vertical_epsg' needs 1 argument: code\n", {}},
      {{"-vertical_nowhere"}, false, "ERROR: unknown vertical datum '-vertical_nowhere'\n", {}},
      {{"-target_vertical_nowhere"},
       false,
       "ERROR: unknown vertical datum '-target_vertical_nowhere'\n",
       {}},
      {{"-sp83"}, false, "ERROR: '-sp83' needs 1 argument: zone\n", {}},
      {{"-lcc", "1", "2", "yard", "4", "5", "6", "7"},
       false,
       "ERROR: '-lcc' needs " + lcc_needs,
       {}},
      {{"-target_transverse_mercator", "1"},
       false,
       "ERROR: '-target_transverse_mercator' needs 6 arguments: false_easting false_northing unit "
       "lat_origin long_meridian scale_factor\n",
       {}},
      {{"-target_precision", "0"},
       false,
       "ERROR: '-target_precision' needs 1 argument: precision\n",
       {}},
      {{"-target_ellipsoid", "7", "-precision", "1", "-target_wgs84"},
       true,
       "",
       {"-target_ellipsoid", "7", "-precision", "1", "-target_wgs84"}},
      {{"-wgs84", "-target_feet", "-elevation_meter", "-target_elevation_precision", "0.01", "-x"},
       true,
       "",
       {"-x"}},
      {{"-target_utm", "17S", "-vertical_navd88", "-sp27", "CA_I", "-keep"}, true, "", {"-keep"}},
  };
  // A bad value reports the same "needs" message as a missing one: zones 0 and 61, code 70000,
  // ellipsoid -1, unit "yard" and precision 0 are all refused.
  for (const Case& c : cases) {
    ProjectionConverter pc;
    OwnedArgs* args = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse_words(pc, c.words, &args), c.ok) << c.words[0];
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.words[0];
    // After a failed parse the blanked words are not checked, only the message.
    if (!c.ok) continue;
    std::vector<std::string> left;
    // Index 0 is skipped since it holds no input word; empty strings are the words the converter
    // consumed.
    for (int k = 1; k < args->argc(); k++) {
      // In the successful rows, -target_ellipsoid 7, -precision 1 and -target_wgs84 come back
      // unconsumed, while -wgs84, -target_feet, -elevation_meter and -target_elevation_precision
      // 0.01 are taken.
      if (args->argv()[k][0]) left.push_back(args->argv()[k]);
    }
    EXPECT_EQ(left, c.left) << c.words[0];
  }
}

TEST(ProjectionConverter, GeoKeysPointingOutsideTheirRecordsAreIgnored) {
  ProjectionConverter pc;
  const F64 doubles[1] = {0.5};
  // Key 3092 points at doubles[5] and key 3081 asks for two doubles from index 0, but only one
  // double exists, so both are skipped and no parameter is kept.
  GeoKeyEntry keys[] = {{1024, 0, 1, 1}, {3075, 0, 1, 1}, {3092, 34736, 1, 5}, {3081, 34736, 2, 0}};
  ASSERT_TRUE(pc.set_projection_from_geo_keys(4, keys, nullptr, 0, doubles, 1));
  EXPECT_TRUE(pc.projection().parameters.empty());
}

// A user-defined transverse Mercator in geo keys is read through libgeotiff
// into the system it describes: here the same as UTM zone 11 north.
TEST(ProjectionConverter, UserDefinedGeoKeysBecomeASystem) {
  ProjectionConverter pc;
  // Read by index through the keys that point into tag 34736: 3080 takes doubles[0] = -117, 3081
  // takes 0, 3082 the false easting 500000, 3083 the false northing 0, 3092 the scale 0.9996.
  const F64 doubles[] = {-117.0, 0.0, 500000.0, 0.0, 0.9996};
  // Code 32767 under 3072 and 3074 marks the system as user-defined, so the projection comes from
  // the parameter keys that follow instead of from a code.
  GeoKeyEntry keys[] = {{1024, 0, 1, 1},     {2048, 0, 1, 4326},  {3072, 0, 1, 32767},
                        {3074, 0, 1, 32767}, {3075, 0, 1, 1},     {3076, 0, 1, 9001},
                        {3080, 34736, 1, 0}, {3081, 34736, 1, 1}, {3082, 34736, 1, 2},
                        {3083, 34736, 1, 3}, {3092, 34736, 1, 4}};
  ASSERT_TRUE(pc.set_projection_from_geo_keys(11, keys, nullptr, 0, doubles, 5));
  ASSERT_TRUE(pc.projection().resolved) << pc.projection().definition;
  // The parsed target is added to the system already read from the keys; parsing does not reset
  // the source.
  ASSERT_TRUE(parse_words(pc, {"-target_epsg", "32611"}));
  std::unique_ptr<Reprojection> r = pc.make_reprojection();
  ASSERT_TRUE(r);
  F64 x[] = {500300.0, 420000.0}, y[] = {4000300.0, 3900000.0}, z[] = {10.0, 20.0};
  size_t failed = 0;
  // Since the keys describe the same system as EPSG:32611, x and y come back unchanged to within
  // 1e-4 and z is untouched.
  ASSERT_TRUE(r->convert(x, y, z, 2, &failed));
  EXPECT_NEAR(x[0], 500300.0, 1e-4);
  EXPECT_NEAR(y[0], 4000300.0, 1e-4);
  EXPECT_NEAR(x[1], 420000.0, 1e-4);
  EXPECT_NEAR(y[1], 3900000.0, 1e-4);
  EXPECT_EQ(z[1], 20.0);
}

// What PROJ tells about a system decides its kind, units and geo keys.
TEST(ProjectionConverter, SystemsFromProj) {
  struct Case {
    std::vector<std::string> words;
    bool source;
    int unit_code;
    U16 model;     // GTModelTypeGeoKey written
    U16 code_key;  // 3072 or 2048
    U16 code;
  } cases[] = {
      {{"-target_epsg", "4269"}, false, 9000, 2, 2048, 4269},
      {{"-epsg", "2228"}, true, 9003, 1, 3072, 2228},
      {{"-target_epsg", "2994"}, false, 9002, 1, 3072, 2994},
      {{"-target_sp83", "CO_N"}, false, 9001, 1, 3072, 26953},
      {{"-sp27", "CA_I"}, true, 9003, 1, 3072, 26741},
      {{"-target_longlat", "-nad83"}, false, 9000, 2, 2048, 4269},
  };
  // Each row names one side, so horizontal_unit_code and get_geo_keys are asked about the side the
  // words set.
  for (const Case& c : cases) {
    ProjectionConverter pc;
    ASSERT_TRUE(parse_words(pc, c.words)) << c.words[0];
    // The unit comes from PROJ's description of the code: 2228 and the NAD27 zone CA_I report US
    // survey feet 9003, 2994 feet 9002.
    EXPECT_EQ(pc.horizontal_unit_code(c.source), c.unit_code) << c.words[0];
    std::vector<GeoKeyEntry> keys;
    std::vector<F64> doubles;
    ASSERT_TRUE(pc.get_geo_keys(c.source, keys, doubles)) << c.words[0];
    ASSERT_GE(keys.size(), 2u);
    EXPECT_EQ(keys[0].value_offset, c.model) << c.words[0];
    EXPECT_EQ(keys[1].key_id, c.code_key) << c.words[0];
    // Geographic codes such as 4269 go under key 2048 with model 2; projected ones go under 3072
    // with model 1. The state plane zone names resolve to codes such as 26953 for CO_N.
    EXPECT_EQ(keys[1].value_offset, c.code) << c.words[0];
  }

  struct Bad {
    std::vector<std::string> words;
    std::string err;
  } bad[] = {
      {{"-epsg", "12345"}, "ERROR: PROJ does not know the projection of '-epsg 12345'\n"},
      {{"-target_sp83", "CO_Q"},
       "ERROR: PROJ does not know the projection of '-target_sp83 CO_Q'\n"},
  };
  // A code PROJ cannot resolve, or a zone name not in the table, fails at parse time with the
  // option and its value quoted.
  for (const Bad& b : bad) {
    ProjectionConverter pc;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(parse_words(pc, b.words));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), b.err);
  }
}

// Every named vertical datum is one PROJ knows; codes it does not know, and
// target heights without a target system, are refused with one line.
TEST(ProjectionConverter, VerticalDatums) {
  // Several names share a code: both NAVD88 spellings give 5703 and both 29 datums give 5702.
  struct Named {
    const char* option;
    int code;
  } named[] = {
      {"-vertical_navd88", 5703},  {"-vertical_navd88_geoid18", 5703}, {"-vertical_ngvd29", 5702},
      {"-vertical_navd29", 5702},  {"-vertical_cgvd2013", 6647},       {"-vertical_evrf2007", 5621},
      {"-vertical_cgvd28", 5713},  {"-vertical_dvr90", 5799},          {"-vertical_nn2000", 5941},
      {"-vertical_nn54", 5776},    {"-vertical_dhhn92", 5783},         {"-vertical_dhhn2016", 7837},
      {"-vertical_nzvd2016", 7839}};
  for (const Named& n : named) {
    ProjectionConverter pc;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(parse_words(pc, {n.option}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << n.option;
    EXPECT_EQ(pc.vertical_datum_code(), n.code) << n.option;
    // A named datum gives orthometric heights, while -vertical_wgs84 below switches to ellipsoidal
    // heights.
    EXPECT_FALSE(pc.ellipsoidal_heights()) << n.option;
  }
  ProjectionConverter ellipsoid;
  ASSERT_TRUE(parse_words(ellipsoid, {"-vertical_wgs84"}));
  EXPECT_TRUE(ellipsoid.ellipsoidal_heights());

  // Refused cases: 4326 is not a vertical datum, 99999 is unknown, a target datum needs a target
  // system, and names with unknown suffixes are rejected.
  struct Bad {
    std::vector<std::string> words;
    std::string err;
  } bad[] = {
      {{"-vertical_epsg", "4326"},
       "ERROR: PROJ does not know the vertical datum of '-vertical_epsg 4326'\n"},
      {{"-target_epsg", "32611", "-target_vertical_epsg", "99999"},
       "ERROR: PROJ does not know the vertical datum of '-target_vertical_epsg 99999'\n"},
      {{"-target_vertical_navd88"},
       "ERROR: '-target_vertical_navd88' needs a target projection such as '-target_epsg'\n"},
      {{"-vertical_navd88_foo"}, "ERROR: unknown vertical datum '-vertical_navd88_foo'\n"},
      {{"-vertical_dhhn2016_geoid18"},
       "ERROR: unknown vertical datum '-vertical_dhhn2016_geoid18'\n"},
  };
  for (const Bad& b : bad) {
    ProjectionConverter pc;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(parse_words(pc, b.words)) << b.words[0];
    EXPECT_EQ(testing::internal::GetCapturedStderr(), b.err);
  }
}

// A vertical datum in US survey feet makes the elevations survey feet on
// that side unless a unit is given; the target keeps the source's heights
// when it names none of its own.
TEST(ProjectionConverter, VerticalUnitsAndInheritedDatum) {
  // Code 6360 carries US survey feet, so both sides report 9003 without a unit option.
  ProjectionConverter feet;
  ASSERT_TRUE(parse_words(feet, {"-epsg", "32611", "-vertical_epsg", "6360", "-target_epsg",
                                 "32611", "-target_vertical_epsg", "6360"}));
  EXPECT_EQ(feet.vertical_unit_code(true), 9003);
  EXPECT_EQ(feet.vertical_unit_code(false), 9003);
  // Same datum on both sides, so heights are not shifted.
  EXPECT_FALSE(feet.shifts_heights());
  // The scale is metres per survey foot on one side times survey feet per metre on the other,
  // close to 1 since both sides use the same unit.
  EXPECT_DOUBLE_EQ(feet.vertical_scale(), 0.3048006096012 * 3.28083333333354);

  ProjectionConverter told;
  ASSERT_TRUE(parse_words(told, {"-vertical_epsg", "6360", "-elevation_meter"}));
  // An explicit -elevation_meter wins over the unit the datum implies.
  EXPECT_EQ(told.vertical_unit_code(true), 9001);

  ProjectionConverter inherit;
  // The target names no vertical datum and inherits NAVD88, which is why nothing needs shifting.
  ASSERT_TRUE(parse_words(inherit, {"-utm", "11N", "-vertical_navd88", "-target_utm", "10N"}));
  EXPECT_FALSE(inherit.shifts_heights());
  std::vector<GeoKeyEntry> keys;
  std::vector<F64> doubles;
  // The inherited datum shows in the target's keys as 4096 = 5703, next to the new zone 10 code
  // 32610.
  ASSERT_TRUE(inherit.get_geo_keys(false, keys, doubles));
  ASSERT_EQ(keys.size(), 5u);
  EXPECT_EQ(keys[1].value_offset, 32610);
  EXPECT_EQ(keys[4].key_id, 4096);
  EXPECT_EQ(keys[4].value_offset, 5703);
}

// Heights from geo keys: a later input's keys replace an earlier input's,
// an ellipsoid's code means ellipsoidal heights, and the command line wins.
TEST(ProjectionConverter, VerticalDatumFromGeoKeys) {
  ProjectionConverter pc;
  GeoKeyEntry navd[] = {{1024, 0, 1, 1}, {3072, 0, 1, 32611}, {4096, 0, 1, 5703}};
  GeoKeyEntry bare[] = {{1024, 0, 1, 1}, {3072, 0, 1, 32611}};
  // 5030 is an ellipsoid's code under the vertical key, which the converter reads as ellipsoidal
  // heights rather than a datum code.
  GeoKeyEntry ellipsoid[] = {{1024, 0, 1, 1}, {3072, 0, 1, 32611}, {4096, 0, 1, 5030}};
  ASSERT_TRUE(pc.set_projection_from_geo_keys(3, navd, nullptr, 0, nullptr, 0));
  EXPECT_EQ(pc.vertical_datum_code(), 5703);
  ASSERT_TRUE(pc.set_projection_from_geo_keys(2, bare, nullptr, 0, nullptr, 0));
  // Keys without a vertical entry clear the datum from the earlier call, leaving 0.
  EXPECT_EQ(pc.vertical_datum_code(), 0);
  EXPECT_FALSE(pc.ellipsoidal_heights());
  ASSERT_TRUE(pc.set_projection_from_geo_keys(3, ellipsoid, nullptr, 0, nullptr, 0));
  EXPECT_TRUE(pc.ellipsoidal_heights());

  ProjectionConverter given;
  ASSERT_TRUE(parse_words(given, {"-vertical_epsg", "5773"}));
  // A datum set on the command line is kept over the 5703 in the keys.
  ASSERT_TRUE(given.set_projection_from_geo_keys(3, navd, nullptr, 0, nullptr, 0));
  EXPECT_EQ(given.vertical_datum_code(), 5773);
}

// Converting heights between datums: the result moves as PROJ moves it, and
// PROJ's fallback of unchanged heights where a grid is missing is an error.
TEST(ProjectionConverter, HeightConversions) {
  ProjectionConverter egm;
  ASSERT_TRUE(parse_words(egm, {"-epsg", "32611", "-vertical_wgs84", "-target_epsg", "32611",
                                "-target_vertical_epsg", "5773"}));
  // Ellipsoidal heights to a geoid datum differ, so heights must be shifted.
  ASSERT_TRUE(egm.shifts_heights());
  std::unique_ptr<Reprojection> r = egm.make_reprojection();
  ASSERT_TRUE(r);
  F64 x[] = {500300.0}, y[] = {4000300.0}, z[] = {100.0};
  size_t failed = 0;
  ASSERT_TRUE(r->convert(x, y, z, 1, &failed));
  EXPECT_NEAR(x[0], 500300.0, 1e-6);
  // The geoid lies some 30 metres below the ellipsoid there.
  EXPECT_GT(z[0], 120.0);
  EXPECT_LT(z[0], 140.0);

  // NAVD88 needs a geoid grid the distribution does not install; a geoid
  // model named is the one asked for, even where a newer one replaced it.
  struct Missing {
    const char* option;
    const char* says;
  } missing[] = {
      {"-vertical_navd88",
       "ERROR: PROJ needs the grid 'us_noaa_g2018u0.tif' to convert NAVD88 "
       "height to ellipsoidal heights of WGS 84 / UTM zone 11N, and it is "
       "not installed\n"},
      {"-vertical_navd88_geoid12b", "the grid 'us_noaa_g2012bu0.tif'"},
      {"-vertical_navd88geoid99", "the grid 'us_noaa_g1999u05.tif'"},
      {"-vertical_navd88_geoid12a", "through the geoid 'geoid12a'\n"},
  };
  // Each row has the source heights on a NAVD88 variant and asks for ellipsoidal target heights,
  // which needs a geoid grid that is absent.
  for (const Missing& m : missing) {
    ProjectionConverter navd;
    ASSERT_TRUE(parse_words(
        navd, {"-epsg", "32611", m.option, "-target_epsg", "32611", "-target_vertical_wgs84"}));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(navd.make_reprojection()) << m.option;
    const std::string err = testing::internal::GetCapturedStderr();
    // The message must start with "ERROR: ", contain the grid or geoid text of the row, and end in
    // its only newline.
    EXPECT_EQ(err.find("ERROR: "), 0u) << err;
    EXPECT_NE(err.find(m.says), std::string::npos) << m.option << ": " << err;
    // find returns the first newline; equal to size minus 1 means one line and nothing after it.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  }

  ProjectionConverter unknown;
  // The target asks for a vertical datum but the source has none, so there is nothing to convert
  // from.
  ASSERT_TRUE(parse_words(
      unknown, {"-epsg", "32611", "-target_epsg", "32611", "-target_vertical_epsg", "5773"}));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(unknown.make_reprojection());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: no vertical datum known for the heights of the source. give it with a "
            "'-vertical_' option to convert them as '-target_vertical_epsg 5773' asks\n");
}

}  // namespace

namespace {

// A system as PROJ writes it in the older WKT dialect.
std::string proj_wkt(const char* definition) {
  // Own context so the test does not share PROJ state with the converter; both objects are freed
  // before returning.
  PJ_CONTEXT* ctx = proj_context_create();
  PJ* crs = proj_create(ctx, definition);
  // proj_as_wkt's text belongs to the PJ, so it is copied into a std::string before proj_destroy.
  const char* text = crs ? proj_as_wkt(ctx, crs, PJ_WKT1_GDAL, nullptr) : nullptr;
  // An unknown definition gives an empty string, which callers check before use.
  std::string wkt = text ? text : "";
  if (crs) proj_destroy(crs);
  proj_context_destroy(ctx);
  return wkt;
}

// Record bytes end in a NUL so the record can be read as a C string.
std::vector<U8> record_text(const std::string& text) {
  std::vector<U8> data(text.begin(), text.end());
  data.push_back(0);
  return data;
}

// Which record of a header states the points' system: the WKT for point
// types 6 to 10 or with the WKT bit, the geo keys otherwise, and the other
// kind when the first is missing or unreadable.
TEST(ProjectionConverter, SourceFromHeaderPrefersTheRecordThePointTypeNames) {
  const std::string metres = proj_wkt("EPSG:32611");
  const std::string survey_feet = proj_wkt("EPSG:2228");
  ASSERT_FALSE(metres.empty() || survey_feet.empty());
  using From = ProjectionConverter::CrsFrom;
  struct Case {
    const char* what;
    U8 point_type;
    U16 global_encoding;
    bool feet_keys;        // geo keys of EPSG:2994 in feet
    std::string wkt;       // "LASF_Projection" 2112, none when empty
    const char* wkt_user;  // its user id
    From from;
    int unit_code;
  } cases[] = {
      {"type 1: keys over WKT", 1, 0, true, metres, "LASF_Projection", From::geo_keys, 9002},
      {"type 6: WKT over keys", 6, 0, true, metres, "LASF_Projection", From::wkt, 9001},
      {"type 1 with the bit: WKT", 1, 16, true, metres, "LASF_Projection", From::wkt, 9001},
      {"type 1, WKT only", 1, 0, false, survey_feet, "LASF_Projection", From::wkt, 9003},
      {"type 6, another user id's WKT", 6, 16, false, survey_feet, "other", From::wkt, 9003},
      {"type 6, unreadable WKT: keys", 6, 16, true, "PROJCS[\"x\",GEOGCS[", "LASF_Projection",
       From::geo_keys, 9002},
      {"nothing", 6, 0, false, "", "LASF_Projection", From::none, 9001},
  };
  // Each header gets keys of EPSG:2994 in feet when feet_keys is set, and a WKT record with id
  // 2112 under the row's user id when wkt is not empty.
  for (const Case& c : cases) {
    LASheader h;
    h.point_data_format = c.point_type;
    h.global_encoding = c.global_encoding;
    if (c.feet_keys) {
      const LASvlrKeyEntry keys[] = {{1024, 0, 1, 1}, {3072, 0, 1, 2994}, {3076, 0, 1, 9002}};
      ASSERT_TRUE(h.set_geo_keys(3, keys));
    }
    // Global encoding 16 is the WKT bit named in the comment above; point types 6 and up prefer
    // WKT without it.
    if (!c.wkt.empty()) {
      ASSERT_TRUE(h.add_vlr(c.wkt_user, 2112, record_text(c.wkt)));
    }
    ProjectionConverter pc;
    // An earlier input's system must not linger.
    GeoKeyEntry earlier[] = {{1024, 0, 1, 2}, {2048, 0, 1, 4326}};
    // A geographic system is set first; if it survived, the "nothing" row would report 9000 and
    // has_projection true instead of 9001 and false.
    ASSERT_TRUE(pc.set_projection_from_geo_keys(2, earlier, nullptr, 0, nullptr, 0));
    testing::internal::CaptureStderr();
    EXPECT_EQ(pc.set_source_from_header(h), c.from) << c.what;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(pc.horizontal_unit_code(), c.unit_code) << c.what;
    EXPECT_EQ(pc.has_projection(), c.from != From::none) << c.what;
    // Only the truncated row is both under 20 characters and holds "GEOGCS["; full WKT from PROJ
    // is far longer, so this picks out the one case that must warn.
    const bool unreadable = c.wkt.find("GEOGCS[") != std::string::npos && c.wkt.size() < 20;
    EXPECT_EQ(err.find("PROJ cannot read the WKT") != std::string::npos, unreadable)
        << c.what << ": " << err;
  }
}

// Heights without a stated unit are in that of x and y; a vertical key,
// the vertical system of a WKT or the command line says otherwise.
TEST(ProjectionConverter, VerticalUnitFollowsTheHorizontalOneWhenNoneIsStated) {
  // Metres per US survey foot to about thirteen digits; checked within 1e-12 below.
  constexpr F64 kSurveyFoot = 0.3048006096012;
  struct Case {
    const char* what;
    std::vector<GeoKeyEntry> keys;
    const char* wkt;  // used instead of the keys when set
    std::vector<std::string> options;
    F64 vertical;
    int vertical_datum;
  } cases[] = {
      {"feet keys, no vertical key",
       {{1024, 0, 1, 1}, {3072, 0, 1, 2228}, {3076, 0, 1, 9003}},
       nullptr,
       {},
       kSurveyFoot,
       0},
      {"feet keys, vertical key in metres",
       {{1024, 0, 1, 1}, {3072, 0, 1, 2228}, {3076, 0, 1, 9003}, {4099, 0, 1, 9001}},
       nullptr,
       {},
       1.0,
       0},
      {"feet keys, a vertical system in metres",
       {{1024, 0, 1, 1}, {3072, 0, 1, 2228}, {3076, 0, 1, 9003}, {4096, 0, 1, 5703}},
       nullptr,
       {},
       1.0,
       5703},
      {"feet keys, metres on the command line",
       {{1024, 0, 1, 1}, {3072, 0, 1, 2228}, {3076, 0, 1, 9003}, {4099, 0, 1, 9003}},
       nullptr,
       {"-elevation_meter"},
       1.0,
       0},
      {"WKT in feet alone", {}, "EPSG:2228", {}, kSurveyFoot, 0},
      {"WKT in feet with heights in metres", {}, "EPSG:2228+5703", {}, 1.0, 5703},
      {"WKT in metres with heights in feet", {}, "EPSG:32611+6360", {}, kSurveyFoot, 6360},
      {"WKT in degrees", {}, "EPSG:4326", {}, 1.0, 0},
  };
  // Options are parsed before the keys or WKT are read, so a command-line unit is already known
  // when the system arrives.
  for (const Case& c : cases) {
    ProjectionConverter pc;
    ASSERT_TRUE(parse_words(pc, c.options)) << c.what;
    if (c.wkt) {
      const std::string text = proj_wkt(c.wkt);
      ASSERT_TRUE(pc.set_projection_from_wkt(text.c_str(), text.size())) << c.what;
    } else {
      ASSERT_TRUE(pc.set_projection_from_geo_keys(int(c.keys.size()), c.keys.data(), nullptr, 0,
                                                  nullptr, 0))
          << c.what;
    }
    // vertical_factor is metres per height unit: feet keys with no vertical key give
    // 0.3048006096012, a metre vertical key or datum gives 1.0.
    EXPECT_NEAR(pc.vertical_factor(), c.vertical, 1e-12) << c.what;
    EXPECT_EQ(pc.vertical_datum_code(), c.vertical_datum) << c.what;
  }
}

// Metres per US survey foot to full double precision, 1200/3937.
constexpr F64 kSurveyFootExact = 0.3048006096012192;

// The WKT written for a target names it so that PROJ knows its code, and
// says the units the points are in when they are not the system's own.
TEST(ProjectionConverter, TargetWktNamesTheSystemAndItsUnits) {
  // Each row adds options after a source of EPSG:32611, then checks the WKT written for the
  // target.
  struct Case {
    const char* what;
    std::vector<std::string> options;
    int code;       // PROJ's code of the horizontal part, 0 when none
    F64 xy_unit;    // metres per unit of x and y, 0 for degrees
    bool compound;  // heights stated on their own
    F64 z_unit;     // metres per unit of the heights, when stated
  } cases[] = {
      {"UTM", {"-target_epsg", "26913"}, 26913, 1.0, false, 0.0},
      {"state plane feet", {"-target_epsg", "2228"}, 2228, kSurveyFootExact, true, 1.0},
      {"UTM in feet", {"-target_epsg", "32611", "-target_feet"}, 0, 0.3048, true, 1.0},
      {"UTM with feet heights",
       {"-target_epsg", "32611", "-target_elevation_survey_feet"},
       32611,
       1.0,
       true,
       kSurveyFootExact},
      {"degrees", {"-target_longlat"}, 4326, 0.0, false, 0.0},
      {"with a vertical datum",
       {"-vertical_wgs84", "-target_epsg", "32611", "-target_vertical_epsg", "5703"},
       32611,
       1.0,
       true,
       1.0},
  };
  for (const Case& c : cases) {
    ProjectionConverter pc;
    std::vector<std::string> words = {"-epsg", "32611"};
    words.insert(words.end(), c.options.begin(), c.options.end());
    ASSERT_TRUE(parse_words(pc, words)) << c.what;
    std::string wkt;
    ASSERT_TRUE(pc.get_wkt(false, wkt)) << c.what;
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* crs = proj_create(ctx, wkt.c_str());
    ASSERT_NE(crs, nullptr) << c.what << ": " << wkt;
    // A compound system appears when heights are stated apart from x and y, as with differing
    // units or a vertical datum.
    const bool compound = proj_get_type(crs) == PJ_TYPE_COMPOUND_CRS;
    EXPECT_EQ(compound, c.compound) << c.what << ": " << wkt;
    // Cloned in the single case so that both branches hold their own PJ, freed at the end of the
    // loop.
    PJ* horizontal = compound ? proj_crs_get_sub_crs(ctx, crs, 0) : proj_clone(ctx, crs);
    const char* id = proj_get_id_code(horizontal, 0);
    // proj_get_id_code gives null when the system has no code, as for UTM relabelled in feet, and
    // that counts as 0.
    EXPECT_EQ(id ? atoi(id) : 0, c.code) << c.what << ": " << wkt;
    const auto unit_of = [ctx](PJ* system) {
      PJ* cs = proj_crs_get_coordinate_system(ctx, system);
      double factor = 0.0;
      proj_cs_get_axis_info(ctx, cs, 0, nullptr, nullptr, nullptr, &factor, nullptr, nullptr,
                            nullptr);
      const bool angular = proj_cs_get_type(ctx, cs) == PJ_CS_TYPE_ELLIPSOIDAL;
      proj_destroy(cs);
      // An ellipsoidal coordinate system means degrees, reported as 0 so the rows need no angular
      // factor; otherwise the first axis's metres per unit.
      return angular ? 0.0 : factor;
    };
    EXPECT_NEAR(unit_of(horizontal), c.xy_unit, 1e-12) << c.what << ": " << wkt;
    if (compound) {
      PJ* vertical = proj_crs_get_sub_crs(ctx, crs, 1);
      EXPECT_NEAR(unit_of(vertical), c.z_unit, 1e-12) << c.what << ": " << wkt;
      proj_destroy(vertical);
    }
    proj_destroy(horizontal);
    proj_destroy(crs);
    proj_context_destroy(ctx);
  }
}

}  // namespace
