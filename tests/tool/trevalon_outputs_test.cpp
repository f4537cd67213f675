// The built binary, run as a user would, on what its outputs claim: headers
// that describe the records written, buffer points that stay out of the
// output, class codes that are whole bytes, counts that match the marks and
// steps that follow each input's own units.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "las/core/platform.hpp"
#include "las/io/lasreader_las.hpp"
#include "las/io/laswriter_las.hpp"
#include "tests/support/test_data.hpp"
#include "tests/tool/run_tool.hpp"
#include "tools/survey_generator.hpp"

namespace {

// What a file holds, next to what its header says about it.
struct Contents {
  // Set only once the reader has opened the file; every other field stays zero when the file is
  // missing or cannot be opened, which tests use to check that no output was left behind.
  bool opened = false;
  // What the header says.
  I64 stated_count = 0;
  // Header counts for returns 1 to 5, so index 0 holds return 1.
  I64 stated_by_return[5] = {};
  F64 stated_min_x = 0, stated_max_x = 0, stated_min_y = 0, stated_max_y = 0, x_scale = 0;
  // Records actually read, with counts indexed by the return number itself, so slot r here matches
  // stated_by_return[r - 1]; 16 slots hold any value a 4-bit extended return number can take.
  I64 records = 0;
  I64 by_return[16] = {};
  // Bounds of the coordinates read, seeded from the first record, so they mean something only when
  // records is above zero.
  F64 min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  I64 overlap_flags = 0;
  std::vector<std::vector<U8>> raw;  // first 20 bytes and the class written
};

Contents contents_of(const std::string& path) {
  Contents c;
  if (!platform::file_exists(path.c_str())) return c;
  LASreaderLAS reader;
  if (!reader.open(path.c_str())) return c;
  c.opened = true;
  const LASheader& h = reader.header;
  // The legacy count is used when it is nonzero; a zero there falls back to the extended count, so
  // a file that leaves the legacy field at 0 still reports its real total.
  c.stated_count = h.number_of_point_records ? I64(h.number_of_point_records)
                                             : I64(h.extended_number_of_point_records);
  for (int r = 0; r < 5; r++) {
    c.stated_by_return[r] = h.number_of_points_by_return[r]
                                ? I64(h.number_of_points_by_return[r])
                                : I64(h.extended_number_of_points_by_return[r]);
  }
  c.stated_min_x = h.min_x;
  c.stated_max_x = h.max_x;
  c.stated_min_y = h.min_y;
  c.stated_max_y = h.max_y;
  c.x_scale = h.x_scale_factor;
  // Reads every record once, folding each into the bounds, the per-return counts and a byte copy
  // kept in file order for later comparison.
  while (reader.read_point()) {
    const LASpoint& p = reader.point;
    const F64 x = p.get_x(), y = p.get_y();
    // The first record seeds all four bounds; without this, min_x would start at 0 and a survey
    // lying wholly at positive coordinates would report 0 as its minimum.
    if (c.records == 0) {
      c.min_x = c.max_x = x;
      c.min_y = c.max_y = y;
    }
    c.min_x = std::min(c.min_x, x);
    c.max_x = std::max(c.max_x, x);
    c.min_y = std::min(c.min_y, y);
    c.max_y = std::max(c.max_y, y);
    c.records++;
    // Extended points are counted by their extended return number, others by the legacy field.
    c.by_return[p.is_extended() ? p.extended_return_number : p.return_number]++;
    if (p.get_overlap_flag()) c.overlap_flags++;
    // Twenty bytes of the record followed by its effective class make 21 bytes per record; the
    // tests read the class back at index 20 and compare leading byte ranges of these copies.
    std::vector<U8> r(p.point10(), p.point10() + 20);
    r.push_back(p.effective_class());
    c.raw.push_back(r);
  }
  // A read error is reported as a failure of the calling test, but the contents read so far are
  // still returned.
  EXPECT_FALSE(reader.failed()) << path;
  return c;
}

// Count, counts by return and bounding box of the header against the records.
void expect_header_describes_records(const Contents& c, const std::string& label) {
  // An ASSERT in a void helper returns from this helper only; the caller carries on.
  ASSERT_TRUE(c.opened) << label;
  EXPECT_EQ(c.stated_count, c.records) << label;
  // The header's slot r - 1 is set against the records' slot r; return number 0 and numbers above
  // 5 are counted in by_return but not checked here.
  for (int r = 1; r <= 5; r++) {
    EXPECT_EQ(c.stated_by_return[r - 1], c.by_return[r]) << label << " return " << r;
  }
  // An empty file has bounds still at zero, so only its counts are compared.
  if (c.records == 0) return;
  // Bounds may differ from the coordinates read by half a scale step: with x_scale 0.01 the
  // tolerance is 0.005. The x scale serves for y as well.
  const F64 half = 0.5 * c.x_scale;
  EXPECT_NEAR(c.stated_min_x, c.min_x, half) << label;
  EXPECT_NEAR(c.stated_max_x, c.max_x, half) << label;
  EXPECT_NEAR(c.stated_min_y, c.min_y, half) << label;
  EXPECT_NEAR(c.stated_max_y, c.max_y, half) << label;
}

// Found count reported by -v for one run.
I64 reported_found(const std::string& err) {
  // Returns -1 when -v printed no such phrase; when the text holds several, the first one is used.
  const size_t at = err.find(" sec. found ");
  if (at == std::string::npos) return -1;
  // The phrase is 12 characters long, so parsing starts at the number: for "... 0.42 sec. found
  // 318 points" it begins at "318", and std::stoll stops at the space after it. If no digits
  // follow the phrase, std::stoll throws.
  return std::stoll(err.substr(at + 12));
}

// Writes the points of `in` with min_x <= x < max_x to `out`, header made right.
bool write_tile(const std::string& in, const std::string& out, F64 min_x, F64 max_x) {
  LASreaderLAS reader;
  if (!reader.open(in.c_str())) return false;
  LASwriterLAS writer;
  // The output starts from the input's header; its counts and bounds are rewritten from the
  // inventory below.
  if (!writer.open(out.c_str(), &reader.header, 0)) return false;
  while (reader.read_point()) {
    const F64 x = reader.point.get_x();
    // The range is half-open, so a point exactly on a shared boundary goes only to the upper tile,
    // and tiles built from consecutive ranges never hold the same point twice.
    if (x < min_x || x >= max_x) continue;
    if (!writer.write_point(&reader.point)) return false;
    // Each written point is added to the inventory, so update_header sets the counts and bounds of
    // what was kept rather than the input's.
    writer.update_inventory(&reader.point);
  }
  writer.update_header(&reader.header, true);
  writer.close();
  // Returns false on any open or write failure; otherwise it returns whether the read succeeded.
  return !reader.failed();
}

class TrevalonOutputs : public testing::Test {
 protected:
  void SetUp() override {
    // One survey spec is written twice, differing only in point type: s1.las with a legacy point
    // type and s6.las with a LAS 1.4 point type, so tests can compare the two.
    SurveySpec spec;
    spec.flightlines = 3;
    spec.points = 24000;
    spec.line_length = 150.0;
    spec.swath = 80.0;
    spec.point_type = 1;
    ASSERT_TRUE(write_survey(spec, dir.file("s1.las")));
    spec.point_type = 6;
    ASSERT_TRUE(write_survey(spec, dir.file("s6.las")));
  }
  // Builds -keep_xy box text around the centre of the named file's points, reaching 30 left, 20
  // below, 25 right and 35 above it. For a centre at (500, 300) it gives "470.00 280.00 525.00
  // 335.00".
  std::string keep_xy_of(const std::string& name) {
    const Contents c = contents_of(dir.file(name));
    const F64 mx = (c.min_x + c.max_x) / 2, my = (c.min_y + c.max_y) / 2;
    char box[200];
    snprintf(box, sizeof(box), "%.2f %.2f %.2f %.2f", mx - 30, my - 20, mx + 25, my + 35);
    return box;
  }
  TempDir dir;
};

// Splits on single spaces. An empty string gives no words, so a case with no options adds no
// arguments; a leading space, or two spaces in a row, gives an empty word.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find(' ', at);
    out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

TEST_F(TrevalonOutputs, ClassCodesAreWholeBytes) {
  struct Case {
    std::string code;
  } refused[] = {{"abc"}, {"7x"},  {"300"}, {"-1"},
                 {"256"}, {"1.5"}, {""},    {"99999999999999999999"}};
  // Each refused code must give exit status 1 and exactly one error line naming the code as given,
  // and must leave no a.las behind.
  for (const Case& c : refused) {
    RunResult r = run_tool({"-i", "s1.las", "-o", "a.las", "-classify_as", c.code}, dir.path());
    EXPECT_EQ(r.code, 1) << c.code;
    EXPECT_EQ(r.err, "ERROR: '-classify_as' needs 1 argument: classification code but '" + c.code +
                         "' is not a valid code\n");
    EXPECT_FALSE(contents_of(dir.file("a.las")).opened) << c.code;
  }
  // Accepted codes: LAS 1.4 points take every class; legacy points only
  // classes below 32, and say once when the others were left unchanged.
  struct Run {
    std::string input, code;
    bool fits;
  } runs[] = {{"s6.las", "255", true}, {"s6.las", "100", true}, {"s6.las", "0", true},
              {"s1.las", "31", true},  {"s1.las", "40", false}, {"s1.las", "255", false}};
  for (const Run& c : runs) {
    SCOPED_TRACE(c.input + " " + c.code);
    // With -v the tool prints the found count that reported_found reads.
    RunResult r =
        run_tool({"-i", c.input, "-o", "c.las", "-classify_as", c.code, "-v"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.err;
    const I64 found = reported_found(r.err);
    ASSERT_GT(found, 0) << r.err;
    const Contents in = contents_of(dir.file(c.input));
    const Contents out = contents_of(dir.file("c.las"));
    // Records are compared by index, so the tool must keep the input's count and order.
    ASSERT_EQ(in.records, out.records);
    const int code = std::stoi(c.code);
    I64 changed = 0, carrying = 0;
    // changed counts records that differ anywhere in their 21 bytes; carrying counts those whose
    // class became the requested code and was not that code before.
    for (size_t i = 0; i < in.raw.size(); i++) {
      if (in.raw[i] != out.raw[i]) changed++;
      if (out.raw[i][20] == code && in.raw[i][20] != code) carrying++;
    }
    // The warning names the found count as the number of points left unchanged; it is looked for
    // only when the code does not fit.
    const std::string warning = "WARNING: classification " + c.code +
                                " does not fit point type 1. the " + std::to_string(found) +
                                " overage points were left unchanged\n";
    if (c.fits) {
      // When the code fits, every record that changed did so by taking the new class, so the two
      // counts agree, and at least one record must change.
      EXPECT_EQ(carrying, changed);
      EXPECT_GT(changed, 0);
      EXPECT_EQ(r.err.find("does not fit"), std::string::npos) << r.err;
    } else {
      // When the code does not fit, no record changes and the warning appears exactly once: the
      // first and last occurrences of "does not fit" are the same one.
      EXPECT_EQ(changed, 0);
      EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("does not fit"), r.err.rfind("does not fit")) << r.err;
    }
  }
}

TEST_F(TrevalonOutputs, HeadersDescribeTheWrittenRecordsInEveryMode) {
  // Both boxes are computed from the inputs before any run, so no run's output can shift them.
  const std::string box1 = keep_xy_of("s1.las"), box6 = keep_xy_of("s6.las");
  struct Case {
    std::string input, options;
  } cases[] = {
      {"s1.las", "-keep_xy " + box1},
      {"s1.las", "-keep_xy " + box1 + " -flag_as_withheld"},
      {"s1.las", "-keep_xy " + box1 + " -remove_overage"},
      {"s1.las", "-drop_class 2 -entire_overlap"},
      {"s1.las", "-keep_return 1 -classify_as 7"},
      {"s6.las", "-keep_xy " + box6 + " -flag_as_overlap"},
      {"s6.las", "-keep_xy " + box6},
      {"s6.las", "-inside " + box6},
      {"s6.las", "-keep_return 2 3"},
      {"s1.las", ""},
  };
  for (const Case& c : cases) {
    const std::string label = c.input + " " + c.options;
    std::vector<std::string> args = {"-i", c.input, "-o", "h.las"};
    // Option strings are split on spaces into separate arguments; the box text already holds four
    // space-separated numbers.
    for (const std::string& w : words(c.options)) args.push_back(w);
    // Removed before each run, so a file left by the previous case cannot pass for this case's
    // output.
    remove(dir.file("h.las").c_str());
    RunResult r = run_tool(args, dir.path());
    ASSERT_EQ(r.code, 0) << label << "\n" << r.err;
    EXPECT_EQ(r.err.find("WARNING: written"), std::string::npos) << label << "\n" << r.err;
    const Contents out = contents_of(dir.file("h.las"));
    expect_header_describes_records(out, label);
    // Each mode must keep some points; otherwise the header checks would pass on an empty file.
    EXPECT_GT(out.records, 0) << label;
  }
  // Standard output cannot be patched: a header right in advance, or one
  // warning that its counts are estimates.
  const std::string estimates =
      "WARNING: the header counts of the output on stdout are estimates\n";
  struct Piped {
    std::string options;
    bool warns;
  } piped[] = {{"-i s1.las -stdout", false},
               {"-i s1.las -stdout -keep_xy " + box1, true},
               {"-i s1.las -stdout -remove_overage", true},
               {"-i s1.las s6.las -stdout -olas -drop_class 2", true}};
  for (const Piped& p : piped) {
    // Piped runs pass their whole command through words, inputs included.
    RunResult r = run_tool(words(p.options), dir.path());
    EXPECT_EQ(r.code, 0) << p.options << "\n" << r.err;
    // The whole of standard error is compared: nothing for the plain copy, and exactly the single
    // estimates line for each of the other three runs.
    EXPECT_EQ(r.err, p.warns ? estimates : "") << p.options;
  }
}

TEST_F(TrevalonOutputs, BufferPointsHelpTheDecisionButAreNeverWritten) {
  const Contents all = contents_of(dir.file("s1.las"));
  // Three x ranges of equal width; the outer ones reach one unit past the data, so its extreme
  // points fall inside the half-open ranges of write_tile. With min_x 0 and max_x 150 the tiles
  // are [-1, 50), [50, 100) and [100, 151).
  const F64 third = (all.max_x - all.min_x) / 3;
  for (int k = 0; k < 3; k++) {
    const F64 lo = k == 0 ? all.min_x - 1 : all.min_x + k * third;
    const F64 hi = k == 2 ? all.max_x + 1 : all.min_x + (k + 1) * third;
    ASSERT_TRUE(write_tile(dir.file("s1.las"), dir.file("t" + std::to_string(k) + ".las"), lo, hi));
  }
  struct Case {
    std::string options;
  } cases[] = {
      {"-buffered 10"}, {"-buffered 10 -remove_overage"}, {"-buffered 10 -files_are_flightlines"}};
  for (const Case& c : cases) {
    // All three tiles go into one run, each written beside its input with the _b appendix; -v
    // supplies the found count.
    std::vector<std::string> args = {"-i", "t0.las", "t1.las", "t2.las", "-odix", "_b", "-v"};
    for (const std::string& w : words(c.options)) args.push_back(w);
    RunResult r = run_tool(args, dir.path());
    ASSERT_EQ(r.code, 0) << c.options << "\n" << r.err;
    I64 marked = 0;
    for (int k = 0; k < 3; k++) {
      const std::string t = "t" + std::to_string(k);
      const Contents in = contents_of(dir.file(t + ".las"));
      const Contents out = contents_of(dir.file(t + "_b.las"));
      expect_header_describes_records(out, c.options + " " + t);
      // Without a removal option the output keeps every record in input order, so records are
      // matched by index.
      if (c.options.find("remove") == std::string::npos) {
        EXPECT_EQ(out.records, in.records) << c.options << " " << t;
        for (size_t i = 0; i < in.raw.size() && i < out.raw.size(); i++) {
          // The same points in the same order, classes aside.
          EXPECT_TRUE(std::equal(in.raw[i].begin(), in.raw[i].begin() + 12, out.raw[i].begin()))
              << c.options << " " << t << " record " << i;
          // A record whose byte 15 differs from the input's counts as one marked point.
          if (out.raw[i][15] != in.raw[i][15]) marked++;
        }
      } else {
        // With -remove_overage the marked points are gone, so each removed record counts as one
        // mark.
        EXPECT_LT(out.records, in.records) << c.options << " " << t;
        marked += in.records - out.records;
      }
    }
    // The count reported is the count marked in the outputs.
    if (c.options.find("files_are_flightlines") != std::string::npos) {
      // The reported count is compared with the marks only when the inputs are read as
      // flightlines.
      EXPECT_EQ(reported_found(r.err), marked) << r.err;
    }
    EXPECT_GT(marked, 0) << c.options;
  }
  // Per input, marks at the tile edges come from the neighbours' points: the
  // whole survey in one run marks the same points.
  RunResult whole = run_tool({"-i", "s1.las", "-o", "whole.las"}, dir.path());
  ASSERT_EQ(whole.code, 0) << whole.err;
  RunResult tiles =
      run_tool({"-i", "t0.las", "t1.las", "t2.las", "-odix", "_b", "-buffered", "10"}, dir.path());
  ASSERT_EQ(tiles.code, 0) << tiles.err;
  const Contents w = contents_of(dir.file("whole.las"));
  I64 same = 0, total = 0;
  std::vector<std::vector<U8>> joined;
  for (int k = 0; k < 3; k++) {
    const Contents t = contents_of(dir.file("t" + std::to_string(k) + "_b.las"));
    joined.insert(joined.end(), t.raw.begin(), t.raw.end());
  }
  // Both sides are sorted as byte vectors, so the order in which the tiles were joined does not
  // matter; equal sizes are required before the pairwise count.
  std::sort(joined.begin(), joined.end());
  std::vector<std::vector<U8>> expected = w.raw;
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(joined.size(), expected.size());
  // same grows by one for each equal pair, and every pair must be equal.
  for (size_t i = 0; i < joined.size(); i++, total++) same += joined[i] == expected[i];
  EXPECT_EQ(same, total);
}

TEST_F(TrevalonOutputs, ListedBoxesChooseTheNeighboursThatReachTheBuffer) {
  const Contents all = contents_of(dir.file("s1.las"));
  const F64 third = (all.max_x - all.min_x) / 3;
  // The same three tiles as in the previous test, built afresh in this test's directory.
  for (int k = 0; k < 3; k++) {
    const F64 lo = k == 0 ? all.min_x - 1 : all.min_x + k * third;
    const F64 hi = k == 2 ? all.max_x + 1 : all.min_x + (k + 1) * third;
    ASSERT_TRUE(write_tile(dir.file("s1.las"), dir.file("t" + std::to_string(k) + ".las"), lo, hi));
  }
  // A file listed far away is broken: opening it would fail the run.
  {
    std::ofstream broken(dir.file("far.las"), std::ios::binary);
    broken << "not a point file";
  }
  // Builds one line of a box list: id, record count, min x, min y, max x, max y and file name,
  // with shift added to both x bounds; every call here passes 0.
  auto box_line = [&](int id, const std::string& name, F64 shift) {
    const Contents c = contents_of(dir.file(name));
    char line[256];
    snprintf(line, sizeof(line), "%d,%lld,%.3f,%.3f,%.3f,%.3f,%s\n", id, (long long)c.records,
             c.min_x + shift, c.min_y, c.max_x + shift, c.max_y, name.c_str());
    return std::string(line);
  };
  {
    std::ofstream list(dir.file("near.txt"));
    // The far file first: the neighbours keep their listed order either way.
    list << "9,10," << all.max_x + 1000 << "," << all.min_y << "," << all.max_x + 2000 << ","
         << all.max_y << ",far.las\n";
    list << box_line(0, "t0.las", 0) << box_line(2, "t2.las", 0);
  }
  // The reference run: t1 with both neighbours named on the command line.
  RunResult plain = run_tool(
      {"-i", "t1.las", "-neighbors", "t0.las", "t2.las", "-buffered", "10", "-o", "plain.las"},
      dir.path());
  ASSERT_EQ(plain.code, 0) << plain.err;
  RunResult listed = run_tool(
      {"-i", "t1.las", "-neighbors_lof", "near.txt", "-buffered", "10", "-o", "listed.las"},
      dir.path());
  ASSERT_EQ(listed.code, 0) << listed.err;
  const Contents p = contents_of(dir.file("plain.las"));
  const Contents l = contents_of(dir.file("listed.las"));
  // The listed run must write the same records, byte for byte, as the named run, so exactly t0 and
  // t2 must have been taken from the list.
  EXPECT_EQ(l.records, p.records);
  EXPECT_TRUE(l.raw == p.raw);
  // The buffer's points mattered: without neighbours the marks differ.
  RunResult alone = run_tool({"-i", "t1.las", "-o", "alone.las"}, dir.path());
  ASSERT_EQ(alone.code, 0) << alone.err;
  // Without neighbours at least one record differs, which shows that the buffer points from t0 and
  // t2 affect t1's marks.
  EXPECT_FALSE(contents_of(dir.file("alone.las")).raw == p.raw);
  // Listed tiles as inputs: each finds its neighbours through the boxes and
  // marks as when the names come one by one.
  {
    std::ofstream list(dir.file("tiles.txt"));
    // Each tile is listed with its own box and its index as id.
    for (int k = 0; k < 3; k++) list << box_line(k, "t" + std::to_string(k) + ".las", 0);
  }
  // Whole runs, and runs with an area query over the middle of the survey.
  char inside[4][32];
  // An area query over all of y, and over x from half a tile in from each end: with min_x 0 and
  // max_x 150 it covers x from 25 to 125, cutting into the outer tiles.
  const F64 area[4] = {all.min_x + third / 2, all.min_y, all.max_x - third / 2, all.max_y};
  for (int k = 0; k < 4; k++) snprintf(inside[k], sizeof(inside[k]), "%.3f", area[k]);
  // Two query sets: none, and -inside with the four values written to three decimals.
  const std::vector<std::string> queries[] = {
      {}, {"-inside", inside[0], inside[1], inside[2], inside[3]}};
  for (const std::vector<std::string>& query : queries) {
    std::vector<std::string> named = {"-i",    "t0.las", "t1.las",    "t2.las",
                                      "-odix", "_n",     "-buffered", "10"};
    std::vector<std::string> boxed = {"-lof", "tiles.txt", "-odix", "_x", "-buffered", "10"};
    named.insert(named.end(), query.begin(), query.end());
    boxed.insert(boxed.end(), query.begin(), query.end());
    // The same tiles are run once by name and once through tiles.txt, writing _n and _x outputs
    // side by side.
    RunResult by_name = run_tool(named, dir.path());
    ASSERT_EQ(by_name.code, 0) << by_name.err;
    RunResult by_box = run_tool(boxed, dir.path());
    ASSERT_EQ(by_box.code, 0) << by_box.err;
    for (int k = 0; k < 3; k++) {
      const std::string t = "t" + std::to_string(k);
      const Contents n = contents_of(dir.file(t + "_n.las"));
      // For each tile the named and listed outputs must be byte-identical, with or without the
      // query; query.size() in the message, 0 or 5, tells which run failed.
      EXPECT_TRUE(n.raw == contents_of(dir.file(t + "_x.las")).raw) << t << " " << query.size();
      if (!query.empty()) {
        // With the area query, each tile's output must hold fewer records than the tile itself.
        EXPECT_LT(n.records, contents_of(dir.file(t + ".las")).records) << t;
      }
    }
  }
}

TEST_F(TrevalonOutputs, FilesAsFlightlinesCountOnlyWhatIsMarked) {
  // A smaller survey in point type 6, split into files that the run reads as f_1.las, f_2.las and
  // f_3.las.
  SurveySpec spec;
  spec.flightlines = 3;
  spec.points = 9000;
  spec.line_length = 150.0;
  spec.swath = 80.0;
  spec.point_type = 6;
  ASSERT_TRUE(write_survey_split(spec, dir.file("f"), "las"));
  // s1.las sits between the split files and is the skipped input checked below.
  RunResult r = run_tool({"-i", "f_1.las", "s1.las", "f_2.las", "f_3.las", "-files_are_flightlines",
                          "-flag_as_overlap", "-odix", "_o", "-v"},
                         dir.path());
  ASSERT_EQ(r.code, 0) << r.err;
  I64 flagged = 0;
  for (const char* name : {"f_1", "f_2", "f_3"}) {
    const Contents in = contents_of(dir.file(std::string(name) + ".las"));
    const Contents out = contents_of(dir.file(std::string(name) + "_o.las"));
    ASSERT_EQ(in.records, out.records);
    // Only flags this run set are counted, so flags already in the inputs do not inflate the
    // total.
    flagged += out.overlap_flags - in.overlap_flags;
  }
  EXPECT_GT(flagged, 0);
  // The reported count must equal the flags added to the f files alone, so any mark counted for
  // s1.las would break the equality.
  EXPECT_EQ(reported_found(r.err), flagged) << r.err;
  // The skipped input is written unchanged but for its flightline number.
  const Contents in = contents_of(dir.file("s1.las"));
  const Contents out = contents_of(dir.file("s1_o.las"));
  ASSERT_EQ(in.records, out.records);
  for (size_t i = 0; i < in.raw.size(); i++) {
    // The first 18 of the 21 bytes must match.
    ASSERT_TRUE(std::equal(in.raw[i].begin(), in.raw[i].begin() + 18, out.raw[i].begin())) << i;
  }
}

}  // namespace

// A memory budget smaller than the tiles of the points, run from a working
// directory that no longer exists: the tiles cannot spill. The input stops
// on one line that names the directory and the reason, no output is left,
// and the run fails.
TEST(TrevalonSpill, ARasterThatCannotSpillStopsTheInputOnOneLine) {
  TempDir dir;
  SurveySpec spec;
  spec.flightlines = 1;
  spec.points = 100000;
  ASSERT_TRUE(write_survey(spec, dir.file("in.las")));
  const std::string gone = dir.file("gone");
  const std::string in = dir.file("in.las"), out = dir.file("out.las"), err = dir.file("err.txt");
  // The tool runs in a forked child, so its working directory can be taken away without touching
  // the test process.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Standard error goes to err.txt, which is opened by its full path before the directory
    // change.
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child creates gone, enters it and removes it, leaving its working directory deleted. A
    // setup failure exits with 120 and a failed exec with 121, both distinct from the tool's own
    // status 1 checked below.
    if (fd < 0 || dup2(fd, 2) < 0 || mkdir(gone.c_str(), 0700) != 0 || chdir(gone.c_str()) != 0 ||
        rmdir(gone.c_str()) != 0) {
      _exit(120);
    }
    execl(TREVALON_BINARY, TREVALON_BINARY, "-i", in.c_str(), "-o", out.c_str(), "-raster_memory",
          "0.05", static_cast<char*>(nullptr));
    _exit(121);
  }
  int status = 0;
  // waitpid must return this child, and the child must exit normally, not die from a signal.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream file(err);
  std::stringstream text;
  text << file.rdbuf();
  const std::string message = text.str();
  // The one-flightline warning may come first; one ERROR line follows.
  const size_t at = message.find("ERROR: ");
  ASSERT_NE(at, std::string::npos) << message;
  // Searching again from one past the first match must find no second error.
  EXPECT_EQ(message.find("ERROR: ", at + 1), std::string::npos) << message;
  // The error line must begin with exactly these 24 characters.
  EXPECT_EQ(message.compare(at, 24, "ERROR: cannot get tile ("), 0) << message;
  EXPECT_NE(message.find("cannot create temporary file '"), std::string::npos) << message;
  EXPECT_NE(message.find(": No such file or directory\n"), std::string::npos) << message;
  // The failed run must leave no output file.
  EXPECT_FALSE(platform::file_exists(out.c_str()));
}
