// Reprojection through the built binary, checked against PROJ's own
// conversion of the input coordinates, computed here point by point.
#include <gtest/gtest.h>
#include <proj.h>
#include <proj_experimental.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "las/core/platform.hpp"
#include "las/io/lasreader_las.hpp"
#include "las/io/laswriter_las.hpp"
#include "tests/support/test_data.hpp"
#include "tests/tool/reproject_support.hpp"
#include "tests/tool/run_tool.hpp"
#include "tools/survey_generator.hpp"

namespace {

// Writes a state-plane survey whose coordinates and elevations are in survey feet, reprojects it
// through the tool to a UTM system, then converts every input point here with PROJ and requires
// the stored integers to match exactly. It also checks the rewritten geo keys, the scales and the
// header box, and that the share of marked points equals that of a twin survey generated directly
// in the target system.
TEST(TrevalonReproject, StatePlaneFeetToUtmMatchesProjPointByPoint) {
  TempDir dir;
  // California zone 4 in US survey feet, elevations in feet too.
  const std::vector<LASvlrKeyEntry> keys = {
      {1024, 0, 1, 1}, {3072, 0, 1, 2228}, {3076, 0, 1, 9003}, {4099, 0, 1, 9003}};
  // The fifth argument is the metres per stored elevation unit, as the height cases below name it,
  // so passing kSurveyFoot writes the elevations in survey feet.
  ASSERT_TRUE(
      write_converted_survey(dir.file("sp.las"), "EPSG:2228", keys, 0.01, kSurveyFoot, 40000));
  const RunResult run =
      run_tool({"-i", "sp.las", "-o", "utm.las", "-target_epsg", "32611"}, dir.path());
  ASSERT_EQ(run.code, 0) << run.err;
  // A zero exit is not enough: any ERROR text in the messages also fails the test.
  EXPECT_EQ(run.err.find("ERROR"), std::string::npos) << run.err;

  Points in, out;
  ASSERT_TRUE(read_points(dir.file("sp.las"), in));
  ASSERT_TRUE(read_points(dir.file("utm.las"), out));
  // Reprojection keeps every point in its order, so input and output are matched by index below.
  ASSERT_EQ(in.x.size(), out.x.size());
  const LASheader& h = out.header;
  // The model type key stays, the projected system key takes the target code, and both unit keys
  // read 9001 where the input carried 9003.
  EXPECT_EQ(geo_key(h, 1024), 1);
  EXPECT_EQ(geo_key(h, 3072), 32611);
  EXPECT_EQ(geo_key(h, 3076), 9001);
  EXPECT_EQ(geo_key(h, 4099), 9001);
  // The scale factors come through unchanged at 0.01, although the units went from feet to metres.
  EXPECT_DOUBLE_EQ(h.x_scale_factor, 0.01);
  EXPECT_DOUBLE_EQ(h.z_scale_factor, 0.01);

  // PROJ's own conversion between the two systems is the reference the tool's output is held to.
  ProjPair pair("EPSG:2228", "EPSG:32611");
  ASSERT_TRUE(pair.ok());
  size_t wrong = 0;
  F64 min_x = 1e300, max_x = -1e300;
  for (size_t i = 0; i < in.x.size(); i++) {
    double x = in.x[i], y = in.y[i];
    // Only x and y go through PROJ; the height is handled on the next line.
    pair.convert(x, y);
    // The expected elevation is the stored foot value times kSurveyFoot, so the tool must turn
    // feet into metres; get_X, get_Y and get_Z quantise with the output header's scale and offset,
    // so the comparison is on the integers actually stored.
    const I64 X = h.get_X(x), Y = h.get_Y(y), Z = h.get_Z(in.z[i] * kSurveyFoot);
    if (X != out.X[i] || Y != out.Y[i] || Z != out.Z[i]) {
      // Only the first three mismatches are printed, while wrong keeps counting all of them for
      // the check after the loop.
      if (wrong++ < 3) {
        ADD_FAILURE() << "point " << i << ": expected " << X << " " << Y << " " << Z << ", got "
                      << out.X[i] << " " << out.Y[i] << " " << out.Z[i];
      }
    }
    // The box is taken from the scaled coordinates read back from the output, not from the
    // expected values.
    min_x = std::min(min_x, out.x[i]);
    max_x = std::max(max_x, out.x[i]);
  }
  EXPECT_EQ(wrong, 0u);
  // The box is that of the points written.
  EXPECT_DOUBLE_EQ(h.min_x, min_x);
  EXPECT_DOUBLE_EQ(h.max_x, max_x);
  // The marking happened on the target's grid of metres: the same share as
  // the survey's twin in that system, not the share of 3-foot cells.
  const std::vector<LASvlrKeyEntry> utm_keys = {{1024, 0, 1, 1}, {3072, 0, 1, 32611}};
  // Same generator, point count and scale, but already in the target system with metre heights, so
  // its own run shows what share the marking takes on a grid of metres.
  ASSERT_TRUE(
      write_converted_survey(dir.file("twin.las"), "EPSG:32611", utm_keys, 0.01, 1.0, 40000));
  // No target system: the twin is processed in place, with its default step.
  const RunResult twin_run = run_tool({"-i", "twin.las", "-o", "twin_out.las"}, dir.path());
  ASSERT_EQ(twin_run.code, 0) << twin_run.err;
  Points twin_in, twin_out;
  ASSERT_TRUE(read_points(dir.file("twin.las"), twin_in));
  ASSERT_TRUE(read_points(dir.file("twin_out.las"), twin_out));
  const double twin = marked_share(twin_in, twin_out);
  // The twin must mark more than 1% of its points, so two shares near zero cannot pass as a match.
  ASSERT_GT(twin, 0.01);
  // The reprojected run must mark within 0.003 of the twin's share.
  EXPECT_NEAR(marked_share(in, out), twin, 0.003);
}

// A unit code the geo keys give that we cannot look up is told with the
// file it comes from.
TEST(TrevalonReproject, UnknownUnitCodeNamesItsFile) {
  // The linear units key carries 32632, a code the warning says the look-up does not handle;
  // fine.las has no geo keys and serves as the second input.
  TempDir dir;
  const std::vector<LASvlrKeyEntry> keys = {
      {1024, 0, 1, 1}, {3072, 0, 1, 32611}, {3076, 0, 1, 32632}};
  ASSERT_TRUE(write_converted_survey(dir.file("odd.las"), "EPSG:32611", keys, 0.01, 1.0, 2000));
  ASSERT_TRUE(write_converted_survey(dir.file("fine.las"), "EPSG:32611", {}, 0.01, 1.0, 2000));
  // The whole warning line is expected, ending with the quoted file name and a newline.
  const char* const warning =
      "WARNING: set_ProjLinearUnitsGeoKey: look-up for 32632 not implemented in the geo keys of "
      "'odd.las'\n";
  // One command shape per way of reading: a single input, files as flightlines, and merged inputs,
  // with odd.las at different positions.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-i", "odd.las", "-o", "out.las"},
        std::vector<std::string>{"-i", "fine.las", "odd.las", "-faf", "-odix", "_f"},
        std::vector<std::string>{"-i", "odd.las", "fine.las", "-merged", "-o", "m.las"}}) {
    const RunResult run = run_tool(args, dir.path());
    // An unknown unit code only warns; the run still exits 0.
    EXPECT_EQ(run.code, 0) << run.err;
    // args[2] names the input in the second position, to tell the three runs apart on failure.
    EXPECT_NE(run.err.find(warning), std::string::npos) << args[2] << "\n" << run.err;
    // The message must never end straight after "not implemented", so every form of it carries the
    // file name.
    EXPECT_EQ(run.err.find("not implemented\n"), std::string::npos) << run.err;
  }
}

// Geo keys that claim degrees for projected coordinates: a step of a
// millionth of a degree would ask for trillions of cells, so the points keep
// a step in their own units, and the run says why.
TEST(TrevalonReproject, DegreeKeysOverPointsThatCannotBeDegreesKeepTheirOwnStep) {
  TempDir dir;
  // The keys claim a geographic model and system 4326 while the written coordinates are those of a
  // UTM survey.
  const std::vector<LASvlrKeyEntry> geo_keys = {{1024, 0, 1, 2}, {2048, 0, 1, 4326}};
  ASSERT_TRUE(
      write_converted_survey(dir.file("fake.las"), "EPSG:32611", geo_keys, 0.01, 1.0, 2000));
  // -v makes the run print its processing lines, where step messages appear.
  const RunResult run = run_tool({"-i", "fake.las", "-o", "fake_out.las", "-v"}, dir.path());
  ASSERT_EQ(run.code, 0) << run.err;
  // Only the prefix is checked; the number that follows the step text is not.
  EXPECT_NE(run.err.find("WARNING: the geo keys say degrees but the points are not longitudes and "
                         "latitudes. using step "),
            std::string::npos)
      << run.err;
  // No message may describe the step as a number of degrees for these points.
  EXPECT_EQ(run.err.find("degrees for"), std::string::npos) << run.err;
}

// Generates the same survey twice, in UTM metres and in longitude and latitude, and requires the
// degree run to choose a step that spans about a metre and to mark about the same share as the
// metre run.
TEST(TrevalonReproject, DegreesSurveyUsesCellsOfMetres) {
  TempDir dir;
  const std::vector<LASvlrKeyEntry> utm_keys = {{1024, 0, 1, 1}, {3072, 0, 1, 32611}};
  const std::vector<LASvlrKeyEntry> geo_keys = {{1024, 0, 1, 2}, {2048, 0, 1, 4326}};
  ASSERT_TRUE(
      write_converted_survey(dir.file("utm.las"), "EPSG:32611", utm_keys, 0.01, 1.0, 60000));
  // A scale of 1e-7 degree keeps stored coordinates fine enough for the sub-metre cells.
  ASSERT_TRUE(write_converted_survey(dir.file("deg.las"), "EPSG:4326", geo_keys, 1e-7, 1.0, 60000));
  const RunResult projected = run_tool({"-i", "utm.las", "-o", "utm_out.las"}, dir.path());
  ASSERT_EQ(projected.code, 0) << projected.err;
  const RunResult degrees = run_tool({"-i", "deg.las", "-o", "deg_out.las"}, dir.path());
  ASSERT_EQ(degrees.code, 0) << degrees.err;

  // One warning tells the step in degrees; it spans about one metre.
  const size_t at = degrees.err.find("using step ");
  ASSERT_NE(at, std::string::npos) << degrees.err;
  // The first and last WARNING coincide, so at most one warning is printed.
  EXPECT_EQ(degrees.err.find("WARNING"), degrees.err.rfind("WARNING")) << degrees.err;
  // atof reads the number that follows the step text and stops at the first character it cannot
  // parse.
  const double step = atof(degrees.err.c_str() + at + strlen("using step "));
  ASSERT_GT(step, 0.0);
  ProjPair pair("EPSG:4326", "EPSG:32611");
  // Two points one step apart in latitude at the survey's place, converted to UTM, must lie 1
  // metre apart within a centimetre.
  double x0 = -117.0, y0 = 36.15, x1 = -117.0, y1 = 36.15 + step;
  pair.convert(x0, y0);
  pair.convert(x1, y1);
  EXPECT_NEAR(std::hypot(x1 - x0, y1 - y0), 1.0, 0.01);
  // Its continuation tells how wide the cells are east-west, which is less.
  const size_t wide = degrees.err.find("east-west the cells are ");
  ASSERT_NE(wide, std::string::npos) << degrees.err;
  const double east_west = atof(degrees.err.c_str() + wide + strlen("east-west the cells are "));
  // The same step in longitude: at 36.15 degrees a degree of longitude is about cos(36.15°) ≈ 0.81
  // of a degree of latitude, so the cells come out near 0.81 metre east-west, below the 0.85
  // checked.
  double x2 = -117.0 + step, y2 = 36.15, x3 = -117.0, y3 = 36.15;
  pair.convert(x2, y2);
  pair.convert(x3, y3);
  EXPECT_NEAR(east_west, std::hypot(x2 - x3, y2 - y3), 0.01);
  EXPECT_LT(east_west, 0.85);
  EXPECT_NE(degrees.err.find("narrower away from the equator"), std::string::npos);

  Points utm_in, utm_out, deg_in, deg_out;
  ASSERT_TRUE(read_points(dir.file("utm.las"), utm_in));
  ASSERT_TRUE(read_points(dir.file("utm_out.las"), utm_out));
  ASSERT_TRUE(read_points(dir.file("deg.las"), deg_in));
  ASSERT_TRUE(read_points(dir.file("deg_out.las"), deg_out));
  const double twin = marked_share(utm_in, utm_out);
  const double share = marked_share(deg_in, deg_out);
  // The metre run must mark more than 5%, so the comparison is not between two near-zero shares.
  ASSERT_GT(twin, 0.05);
  // The degree run's share must fall within 0.03 of the metre run's.
  EXPECT_NEAR(share, twin, 0.03) << "degrees " << share << ", metres " << twin;

  // Asked for, the step stays in degrees: about a metre here, and the same
  // share marked, without the warning.
  const RunResult given = run_tool(
      {"-i", "deg.las", "-o", "given_out.las", "-step_in_degrees", "-step", "0.00001", "-v"},
      dir.path());
  ASSERT_EQ(given.code, 0) << given.err;
  EXPECT_EQ(given.err.find("WARNING"), std::string::npos) << given.err;
  // The verbose line prints the step as given, in degrees, and no warning accompanies it.
  EXPECT_NE(given.err.find("points using step 1e-05."), std::string::npos) << given.err;
  Points given_out;
  ASSERT_TRUE(read_points(dir.file("given_out.las"), given_out));
  EXPECT_NEAR(marked_share(deg_in, given_out), twin, 0.03);

  // A later input without geo keys is in metres again.
  ASSERT_TRUE(write_converted_survey(dir.file("bare.las"), "EPSG:32611", {}, 0.01, 1.0, 2000));
  // Two separate -i inputs are processed one after the other; the degree step chosen for the first
  // must not carry over to bare.las, which goes back to step 1.
  const RunResult both =
      run_tool({"-i", "deg.las", "-i", "bare.las", "-odix", "_m", "-v"}, dir.path());
  ASSERT_EQ(both.code, 0) << both.err;
  EXPECT_NE(both.err.find("processing file 'bare.las' with 2000 points using step 1."),
            std::string::npos)
      << both.err;
}

// Heights from one vertical datum to another, with the geoid grid the
// distribution installs: every point as PROJ converts it on its own.
TEST(TrevalonReproject, HeightsChangeDatumAsProjChangesThem) {
  TempDir dir;
  // One height conversion per case, each checked point by point against PROJ.
  struct Case {
    const char* what;
    std::vector<LASvlrKeyEntry> keys;
    F64 z_factor;  // metres per stored elevation unit
    std::vector<std::string> options;
    // Passed to ProjHeights as they stand, to build the reference conversion.
    const char* from;  // for PROJ here
    const char* to;
    // geo_key gives -1 for a key that is absent, which is what this -1 expects.
    int vertical_key;  // VerticalCSTypeGeoKey written, -1 for none
  } cases[] = {
      {"ellipsoidal to geoid heights, zone 11 to 10",
       {{1024, 0, 1, 1}, {3072, 0, 1, 32611}},
       1.0,
       {"-vertical_wgs84", "-target_epsg", "32610", "-target_vertical_epsg", "5773"},
       "3D:EPSG:32611",
       "EPSG:32610+5773",
       5773},
      {"geoid heights in survey feet from the keys to ellipsoidal metres",
       {{1024, 0, 1, 1}, {3072, 0, 1, 32611}, {4096, 0, 1, 5773}, {4099, 0, 1, 9003}},
       kSurveyFoot,
       {"-target_epsg", "32611", "-target_vertical_wgs84"},
       "EPSG:32611+5773",
       "3D:EPSG:32611",
       -1},
      {"ellipsoidal to geoid heights in degrees",
       {{1024, 0, 1, 1}, {3072, 0, 1, 32611}},
       1.0,
       {"-vertical_wgs84", "-target_longlat", "-target_vertical_epsg", "5773"},
       "3D:EPSG:32611",
       "EPSG:4326+5773",
       5773},
      // Heights above the ellipsoid follow the datum; here some 20 metres.
      {"ellipsoidal heights across a datum change",
       {{1024, 0, 1, 1}, {3072, 0, 1, 32611}},
       1.0,
       {"-vertical_wgs84", "-target_epsg", "26711"},
       "3D:EPSG:32611",
       "3D:EPSG:26711",
       -1},
  };
  for (const Case& c : cases) {
    // The same file names are rewritten for every case, so each case reads only its own input and
    // output.
    ASSERT_TRUE(write_converted_survey(dir.file("in.las"), "EPSG:32611", c.keys, 0.01, c.z_factor,
                                       20000, 0.0001))
        << c.what;
    std::vector<std::string> args = {"-i", "in.las", "-o", "out.las"};
    // The case's options follow the input and output names.
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult run = run_tool(args, dir.path());
    ASSERT_EQ(run.code, 0) << c.what << ": " << run.err;
    EXPECT_EQ(run.err.find("ERROR"), std::string::npos) << run.err;

    Points in, out;
    ASSERT_TRUE(read_points(dir.file("in.las"), in));
    ASSERT_TRUE(read_points(dir.file("out.las"), out));
    ASSERT_EQ(in.x.size(), out.x.size());
    const LASheader& h = out.header;
    EXPECT_EQ(geo_key(h, 4096), c.vertical_key) << c.what;
    // The output's vertical units key always reads 9001, also in the case whose input keys said
    // 9003.
    EXPECT_EQ(geo_key(h, 4099), 9001) << c.what;
    ProjHeights proj(c.from, c.to);
    ASSERT_TRUE(proj.ok()) << c.what;
    size_t wrong = 0;
    F64 least_shift = 1e300;
    for (size_t i = 0; i < in.x.size(); i++) {
      // The stored height is first turned into metres with the case's factor, so PROJ and the tool
      // both start from metres.
      double x = in.x[i], y = in.y[i], z = in.z[i] * c.z_factor;
      proj.convert(x, y, z);
      // least_shift is the smallest height change over all points; requiring it above 10 metres
      // shows that every point moved, not only some.
      least_shift = std::min(least_shift, std::fabs(z - in.z[i] * c.z_factor));
      const I64 X = h.get_X(x), Y = h.get_Y(y), Z = h.get_Z(z);
      // The failure is printed only for the first three mismatches; wrong counts every one.
      if ((X != out.X[i] || Y != out.Y[i] || Z != out.Z[i]) && wrong++ < 3) {
        ADD_FAILURE() << c.what << ": point " << i << ": expected " << X << " " << Y << " " << Z
                      << ", got " << out.X[i] << " " << out.Y[i] << " " << out.Z[i];
      }
    }
    EXPECT_EQ(wrong, 0u) << c.what;
    // The geoid is some 30 metres off the ellipsoid here: heights moved.
    EXPECT_GT(least_shift, 10.0) << c.what;
  }
}

// Runs the tool in ways it must refuse and requires exit 1, exactly one error line naming the
// cause, and no output or layer file left behind.
TEST(TrevalonReproject, RefusedRunsSayOneError) {
  TempDir dir;
  SurveySpec spec;
  spec.points = 2000;
  ASSERT_TRUE(write_survey(spec, dir.file("keys.las")));
  // The same points without any geo keys.
  {
    LASreaderLAS reader;
    ASSERT_TRUE(reader.open(dir.file("keys.las").c_str()));
    LASheader header;
    header.copy_from(reader.header);
    // The header copy drops the geo key record, so bare.las has no source system to reproject
    // from.
    header.remove_vlr("LASF_Projection", 34735);
    LASwriterLAS writer;
    ASSERT_TRUE(writer.open(dir.file("bare.las").c_str(), &header));
    while (reader.read_point()) ASSERT_TRUE(writer.write_point(&reader.point));
    writer.close();
  }
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* names;  // text the error line must hold
  } cases[] = {
      {"unknown code",
       {"-i", "keys.las", "-o", "o.las", "-epsg", "12345", "-target_utm", "11N"},
       "-epsg 12345"},
      {"unknown target",
       {"-i", "keys.las", "-o", "o.las", "-target_epsg", "12345"},
       "-target_epsg 12345"},
      {"no source", {"-i", "bare.las", "-o", "o.las", "-target_epsg", "4326"}, "bare.las"},
      {"layers", {"-i", "keys.las", "-otrl", "-quiet", "-target_epsg", "4326"}, "-otrl"},
      {"unknown zone", {"-i", "keys.las", "-o", "o.las", "-target_sp83", "XX_N"}, "XX_N"},
      // PROJ itself would leave the heights as they are without the grid.
      {"missing geoid grid",
       {"-i", "keys.las", "-o", "o.las", "-vertical_navd88", "-target_epsg", "32611",
        "-target_vertical_wgs84"},
       "NAVD88 height to ellipsoidal heights of WGS 84 / UTM zone 11N, and it is not installed"},
      {"heights of unknown datum",
       {"-i", "keys.las", "-o", "o.las", "-target_epsg", "32611", "-target_vertical_epsg", "5773"},
       "'-target_vertical_epsg 5773'"},
      {"heights without a target system",
       {"-i", "keys.las", "-o", "o.las", "-target_vertical_wgs84"},
       "-target_vertical_wgs84"},
  };
  // Every refused run must leave no o.las and no keys.trl, the layers file that -otrl would write
  // for keys.las.
  for (const Case& c : cases) {
    const RunResult run = run_tool(c.args, dir.path());
    EXPECT_EQ(run.code, 1) << c.what;
    EXPECT_EQ(error_lines(run.err), 1) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find(c.names), std::string::npos) << c.what << ": " << run.err;
    EXPECT_FALSE(platform::file_exists(dir.file("o.las").c_str())) << c.what;
    EXPECT_FALSE(platform::file_exists(dir.file("keys.trl").c_str())) << c.what;
  }
}

// Builds by hand a longitude and latitude file in which one point lies beyond the pole, and
// requires the reprojection to fail naming that point and to write no output.
TEST(TrevalonReproject, PointOutsideTheProjectionIsAnError) {
  TempDir dir;
  // Longitude and latitude with one point beyond the pole.
  const std::vector<LASvlrKeyEntry> keys = {{1024, 0, 1, 2}, {2048, 0, 1, 4326}};
  LASheader header;
  SurveySpec spec;
  make_survey_header(spec, header);
  // With a scale of 1e-7 and these offsets, latitude 95 is stored as (95 − 36) / 1e-7 = 590000000,
  // still inside the range of a 32-bit integer.
  header.x_scale_factor = header.y_scale_factor = 1e-7;
  header.x_offset = -117.0;
  header.y_offset = 36.0;
  header.remove_vlr("LASF_Projection", 34735);
  ASSERT_TRUE(header.set_geo_keys(I32(keys.size()), keys.data()));
  LASpoint p;
  ASSERT_TRUE(
      p.init_layout(&header, header.point_data_format, header.point_data_record_length, nullptr));
  LASwriterLAS writer;
  ASSERT_TRUE(writer.open(dir.file("pole.las").c_str(), &header));
  // The third entry, at index 2, is the point that cannot be projected.
  const double lat[] = {36.1, 36.2, 95.0, 36.3};
  for (int i = 0; i < 4; i++) {
    ASSERT_TRUE(p.set_x(-117.0 + 0.001 * i));
    ASSERT_TRUE(p.set_y(lat[i]));
    // Point source IDs alternate 1 and 2, so the file holds two flightlines.
    p.point_source_ID = U16(1 + i % 2);
    ASSERT_TRUE(writer.write_point(&p));
    // The inventory gathers counts and extent from every point, which update_header then writes
    // into the file's header.
    writer.update_inventory(&p);
  }
  ASSERT_TRUE(writer.update_header(&header, true));
  writer.close();
  const RunResult run =
      run_tool({"-i", "pole.las", "-o", "o.las", "-target_epsg", "32611"}, dir.path());
  EXPECT_EQ(run.code, 1) << run.err;
  // Points are counted from 0, so the one at latitude 95 is point 2.
  EXPECT_NE(run.err.find("cannot reproject point 2"), std::string::npos) << run.err;
  EXPECT_FALSE(platform::file_exists(dir.file("o.las").c_str()));
}

}  // namespace
