// What users see of a run, through the built binary: the report's counts
// against the marks in the files written, the image against the report's
// grid, progress on a terminal and never in a pipe, the checks made before
// any work, the help's examples, and an installed copy that runs.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "las/io/lasreader_las.hpp"
#include "tests/support/las_builder.hpp"
#include "tests/support/test_data.hpp"
#include "tests/tool/decision_model.hpp"
#include "tests/tool/png_decode.hpp"
#include "tests/tool/run_tool.hpp"
#include "tools/survey_generator.hpp"

namespace {

using nlohmann::json;

// The four ways a run can mark overage. Each one chooses how marks_by_line tells a marked point
// from an unmarked one. REMOVED compares counts per ID, and the others compare the input and
// output point by point.
enum class Mark { CLASS12, WITHHELD, OVERLAP, REMOVED };

// Marks per point source ID, from an input and the output written from it.
std::map<U16, I64> marks_by_line(const std::string& input, const std::string& output, Mark mark) {
  // Keyed by the input point's source ID. In the pairwise path, an ID whose points were never
  // marked still gets an entry, holding zero.
  std::map<U16, I64> marks;
  LASreaderLAS in, out;
  EXPECT_TRUE(in.open(input.c_str())) << input;
  EXPECT_TRUE(out.open(output.c_str())) << output;
  // Removed points leave the output shorter, so records cannot be paired. Instead, input counts
  // are added per ID and output counts subtracted, which leaves the number dropped. For example,
  // ID 2 with 500 points in and 420 out ends at 80.
  if (mark == Mark::REMOVED) {
    // Removed points are the ones missing from the output.
    while (in.read_point()) marks[in.point.point_source_ID]++;
    while (out.read_point()) marks[out.point.point_source_ID]--;
    return marks;
  }
  // Pairs the nth input point with the nth output point. This holds only if the run keeps every
  // point, in the same order, as the non-removing markings are expected to do.
  while (in.read_point()) {
    EXPECT_TRUE(out.read_point()) << output << " ends early";
    const LASpoint& a = in.point;
    const LASpoint& b = out.point;
    bool marked = false;
    switch (mark) {
      case Mark::CLASS12:
        // Only points that became class 12 count, so points already in class 12 in the input are
        // not credited to the run.
        marked = b.effective_class() == 12 && a.effective_class() != 12;
        break;
      case Mark::WITHHELD:
        marked = b.withheld_flag && !a.withheld_flag;
        break;
      case Mark::OVERLAP:
        marked = b.get_overlap_flag() && !a.get_overlap_flag();
        break;
      // Never reached, since REMOVED returned above. It is listed so the switch names every
      // enumerator.
      case Mark::REMOVED:
        break;
    }
    // A mark goes to the input point's ID, whatever ID the output point carries.
    marks[a.point_source_ID] += marked ? 1 : 0;
  }
  return marks;
}

// Counts the points of one effective class in a file. It gives the number of class 5 points the
// ignore rules should leave out.
I64 count_class(const std::string& path, U8 cls) {
  LASreaderLAS reader;
  EXPECT_TRUE(reader.open(path.c_str()));
  I64 n = 0;
  while (reader.read_point()) n += reader.point.effective_class() == cls ? 1 : 0;
  return n;
}

json read_json(const std::string& path) {
  std::ifstream in(path);
  // With exceptions off, a missing or malformed file yields a discarded value instead of throwing.
  // Every caller checks is_discarded() before reading fields.
  return json::parse(in, nullptr, false);
}

// One marking run. When ignores_class_5 is set, the excluded count must equal the input's class 5
// points; otherwise it must be zero.
struct ReportCase {
  const char* label;
  U8 point_type;
  bool split;  // one file per flightline, run with -files_are_flightlines
  std::vector<std::string> options;
  Mark mark;
  bool ignores_class_5 = false;
};

// For every marking, this reconciles the report's counts per file, per flightline and in total
// against marks recomputed from the files themselves.
TEST(TrevalonReport, CountsEqualTheMarksInTheOutputsForEveryMarking) {
  const std::vector<ReportCase> cases = {
      {"class 12", 1, false, {}, Mark::CLASS12},
      {"withheld", 1, false, {"-flag_as_withheld"}, Mark::WITHHELD},
      {"overlap flag", 6, false, {"-flag_as_overlap"}, Mark::OVERLAP},
      {"removed", 1, false, {"-remove_overage"}, Mark::REMOVED},
      {"entire overlap", 6, false, {"-entire_overlap", "-classify_as", "12"}, Mark::CLASS12},
      {"ignore rules", 1, false, {"-ignore_class", "5"}, Mark::CLASS12, true},
      // Recovered numbers follow flight order, as the survey's IDs do.
      {"recovered flightlines",
       1,
       false,
       {"-recover_flightlines", "-ignore_class", "5"},
       Mark::CLASS12,
       true},
      {"files as flightlines", 1, true, {"-flag_as_withheld"}, Mark::WITHHELD},
      {"files removed", 6, true, {"-remove_overage"}, Mark::REMOVED},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh directory per case, so neither outputs nor a report from an earlier case can satisfy
    // a later one.
    TempDir dir;
    SurveySpec spec;
    spec.flightlines = 3;
    spec.points = 30000;
    spec.point_type = c.point_type;
    std::vector<std::string> args;
    if (c.split) {
      // Writes one file per flightline, named from the "line" prefix. "-odix _out" then derives
      // each output name from its input.
      ASSERT_TRUE(write_survey_split(spec, dir.file("line"), "las"));
      args = {"-i", "line_*.las", "-files_are_flightlines", "-odix", "_out"};
    } else {
      ASSERT_TRUE(write_survey(spec, dir.file("s.las")));
      args = {"-i", "s.las", "-o", "out.las"};
    }
    args.insert(args.end(), c.options.begin(), c.options.end());
    // Report and image go after the case's options, so each case asks for both.
    args.insert(args.end(), {"-report", "run.json", "-image"});
    const RunResult run = run_tool(args, dir.path());
    ASSERT_EQ(run.code, 0) << run.err;
    const json report = read_json(dir.file("run.json"));
    ASSERT_FALSE(report.is_discarded());
    EXPECT_EQ(report["exit_status"], 0);
    // A single decision is expected even when the survey is split; the split only shows as three
    // files inside it.
    ASSERT_EQ(report["decisions"].size(), 1u);
    const json& decision = report["decisions"][0];
    ASSERT_EQ(decision["files"].size(), c.split ? 3u : 1u);

    std::map<U16, I64> marks;
    I64 total = 0, read = 0, in_lines = 0;
    for (const json& file : decision["files"]) {
      const std::string input = dir.file(file["input"]);
      const std::string output = dir.file(file["output"]);
      EXPECT_EQ(file["point_type"], int(c.point_type));
      LASreaderLAS peek;
      ASSERT_TRUE(peek.open(input.c_str()));
      // The report's points_read must equal the header count of the input the run named.
      EXPECT_EQ(file["points_read"], peek.point_count);
      read += peek.point_count;
      I64 in_file = 0;
      // Each file's per-line marks feed two totals: that file's total and the run-wide map by ID.
      // A single file holds all three lines, while a split file holds one.
      for (const auto& [line, n] : marks_by_line(input, output, c.mark)) {
        marks[line] += n;
        in_file += n;
      }
      EXPECT_EQ(file["points_marked"], in_file) << input;
      total += in_file;
    }
    // The total must be positive, so the comparisons below cannot pass trivially as zero against
    // zero.
    EXPECT_GT(total, 0);
    EXPECT_EQ(decision["totals"]["points_marked"], total);
    EXPECT_EQ(report["totals"]["points_marked"], total);
    EXPECT_EQ(decision["totals"]["points_read"], read);
    ASSERT_EQ(decision["flightlines"].size(), 3u);
    for (const json& line : decision["flightlines"]) {
      const U16 id = line["id"];
      // operator[] yields zero for a flightline with no marks found, so a line the report credits
      // with marks but the files do not still fails.
      EXPECT_EQ(line["points_marked"], marks[id]) << "flightline " << id;
      in_lines += line["points"].get<I64>();
      // Two sanity rules per line: cells won never exceed cells covered, and the lowest absolute
      // scan angle never exceeds the highest.
      EXPECT_LE(line["cells_won"].get<I64>(), line["cells_covered"].get<I64>());
      EXPECT_LE(line["lowest_abs_scan_angle"].get<int>(),
                line["highest_abs_scan_angle"].get<int>());
    }
    // Points left out by the ignore rules are neither in a flightline nor marked.
    const I64 excluded = decision["totals"]["points_excluded"];
    // Every point read is either inside some flightline or excluded, never both and never neither.
    EXPECT_EQ(in_lines + excluded, read);
    if (c.ignores_class_5) {
      EXPECT_EQ(excluded, count_class(dir.file("s.las"), 5));
    } else {
      EXPECT_EQ(excluded, 0);
    }
    // The image is the report's grid, one pixel per cell.
    ASSERT_TRUE(decision["image"].is_string());
    // The image path in the report is taken relative to the run's directory.
    const DecodedPng png = decode_png(dir.file(decision["image"]));
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(I64(png.width), decision["grid"]["columns"].get<I64>());
    EXPECT_EQ(I64(png.height), decision["grid"]["rows"].get<I64>());
  }
}

// The report fields one run should produce. Step is in the survey's units, and units_from tells
// whether the units came from the GeoTIFF keys or the command line.
struct FieldsCase {
  const char* label;
  bool in_feet;
  bool split;  // one file per flightline
  std::vector<std::string> options;
  const char* run_mode;
  json marking;
  double step;
  const char* units;
  const char* units_from;
};

// What the report says of the run's settings, its grid and each flightline,
// against the command line and a model of the decision over the points read.
TEST(TrevalonReport, SettingsGridAndFlightlinesAreWhatTheRunDid) {
  // The marking block every case that passes no marking option expects.
  const json class12 = {{"mode", "classify_as"}, {"classification", 12}, {"entire_overlap", false}};
  // Cases in feet expect step 3.0, where the metre cases expect 1.0 with no -step given.
  const std::vector<FieldsCase> cases = {
      {"defaults", false, false, {}, "per_input", class12, 1.0, "metre", "geo_keys"},
      {"class 7, step 2",
       false,
       false,
       {"-classify_as", "7", "-step", "2"},
       "per_input",
       {{"mode", "classify_as"}, {"classification", 7}, {"entire_overlap", false}},
       2.0,
       "metre",
       "geo_keys"},
      {"withheld, entire overlap",
       false,
       false,
       {"-flag_as_withheld", "-entire_overlap"},
       "per_input",
       {{"mode", "flag_as_withheld"}, {"entire_overlap", true}},
       1.0,
       "metre",
       "geo_keys"},
      {"feet by geo keys", true, false, {}, "per_input", class12, 3.0, "foot", "geo_keys"},
      {"feet on the command line",
       false,
       false,
       {"-feet"},
       "per_input",
       class12,
       3.0,
       "feet",
       "command_line"},
      {"files as flightlines, removed",
       false,
       true,
       {"-faf", "-remove_overage"},
       "files_are_flightlines",
       {{"mode", "remove_overage"}, {"entire_overlap", false}},
       1.0,
       "metre",
       "geo_keys"},
      {"merged",
       false,
       true,
       {"-merged", "-flag_as_withheld"},
       "merged",
       {{"mode", "flag_as_withheld"}, {"entire_overlap", false}},
       1.0,
       "metre",
       "geo_keys"},
  };
  for (const FieldsCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    SurveySpec spec;
    spec.flightlines = 3;
    spec.points = 12000;
    // A shorter, narrower survey than the count test uses.
    spec.line_length = 150.0;
    spec.swath = 80.0;
    spec.in_feet = c.in_feet;
    std::vector<std::string> inputs;
    if (c.split) {
      ASSERT_TRUE(write_survey_split(spec, dir.file("line"), "las"));
      inputs = {"line_1.las", "line_2.las", "line_3.las"};
    } else {
      ASSERT_TRUE(write_survey(spec, dir.file("s.las")));
      inputs = {"s.las"};
    }
    std::vector<std::string> args = {"-i"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    args.insert(args.end(), c.options.begin(), c.options.end());
    // Split inputs get one output each unless merged. A merged run reads the three files as one
    // input and writes a single output.
    const bool per_file = c.split && std::string(c.run_mode) != "merged";
    args.insert(args.end(), {"-report", "run.json", "-image"});
    if (per_file) {
      args.insert(args.end(), {"-odix", "_out"});
    } else {
      args.insert(args.end(), {"-o", "out.las"});
    }
    const RunResult run = run_tool(args, dir.path());
    ASSERT_EQ(run.code, 0) << run.err;
    const json report = read_json(dir.file("run.json"));
    ASSERT_FALSE(report.is_discarded());

    // The report's command line must be the binary path followed by each argument, joined by
    // single spaces in order.
    std::string line = TREVALON_BINARY;
    for (const std::string& a : args) line += " " + a;
    EXPECT_EQ(report["command_line"], line);
    EXPECT_EQ(report["run_mode"], c.run_mode);
    EXPECT_EQ(report["marking"], c.marking);
    EXPECT_EQ(report["warnings"], json::array());
    EXPECT_EQ(report["errors"], json::array());
    EXPECT_EQ(report["messages_not_listed"], 0);
    ASSERT_EQ(report["decisions"].size(), 1u);
    const json& d = report["decisions"][0];
    EXPECT_EQ(d["step"].get<double>(), c.step);
    EXPECT_EQ(d["units"], c.units);
    EXPECT_EQ(d["units_from"], c.units_from);

    // The model over every point read, each file its own flightline when
    // files are flightlines.
    const bool entire = c.marking["entire_overlap"].get<bool>();
    // An independent model of the decision, fed the same points the tool read.
    DecisionModel model(c.step, entire);
    std::map<U16, std::vector<int>> angles;  // |scan angle rank| by flightline
    for (size_t k = 0; k < inputs.size(); k++) {
      LASreaderLAS reader;
      ASSERT_TRUE(reader.open(dir.file(inputs[k]).c_str()));
      const LASheader& h = reader.header;
      while (reader.read_point()) {
        const LASpoint& p = reader.point;
        const U16 id = per_file ? U16(k + 1) : p.point_source_ID;
        // Integer coordinates are turned into real units with the header's scale and offset before
        // the model bins them.
        model.add(id, p.X * h.x_scale_factor + h.x_offset, p.Y * h.y_scale_factor + h.y_offset,
                  p.scan_angle_rank);
        angles[id].push_back(std::abs(int(p.scan_angle_rank)));
      }
    }
    // Must run after every add and before bounds, ids, best or covering are asked.
    model.fill_and_decide();

    I64 c0 = 0, r0 = 0, c1 = 0, r1 = 0;
    // The bounds are cell indices. Cell c spans c·step to (c+1)·step, so the maxima use c1+1. For
    // example, with step 2, c0 = −3 and c1 = 4 give 8 columns, min_x −6 and max_x 10.
    ASSERT_TRUE(model.bounds(&c0, &r0, &c1, &r1));
    const json& g = d["grid"];
    EXPECT_EQ(g["min_column"], c0);
    EXPECT_EQ(g["min_row"], r0);
    EXPECT_EQ(g["max_column"], c1);
    EXPECT_EQ(g["max_row"], r1);
    EXPECT_EQ(g["columns"], c1 - c0 + 1);
    EXPECT_EQ(g["rows"], r1 - r0 + 1);
    EXPECT_EQ(g["min_x"].get<double>(), double(c0) * c.step);
    EXPECT_EQ(g["min_y"].get<double>(), double(r0) * c.step);
    EXPECT_EQ(g["max_x"].get<double>(), double(c1 + 1) * c.step);
    EXPECT_EQ(g["max_y"].get<double>(), double(r1 + 1) * c.step);

    // The report must list flightlines in the same order as model.ids().
    const std::vector<U16> ids = model.ids();
    ASSERT_EQ(d["flightlines"].size(), ids.size());
    std::map<U16, const json*> line_of;
    for (size_t k = 0; k < ids.size(); k++) {
      const json& l = d["flightlines"][k];
      SCOPED_TRACE(ids[k]);
      EXPECT_EQ(l["id"], ids[k]);
      const std::vector<int>& a = angles[ids[k]];
      EXPECT_EQ(l["points"], I64(a.size()));
      EXPECT_EQ(l["lowest_abs_scan_angle"], *std::min_element(a.begin(), a.end()));
      EXPECT_EQ(l["highest_abs_scan_angle"], *std::max_element(a.begin(), a.end()));
      EXPECT_EQ(l["cells_covered"], model.cells_covered(ids[k]));
      EXPECT_EQ(l["cells_won"], model.cells_won(ids[k]));
      EXPECT_GT(l["cells_won"].get<I64>(), 0);
      // A colour is reported only when the run is not marking entire overlap.
      EXPECT_EQ(l.contains("colour"), !entire);
      line_of[ids[k]] = &l;
    }
    // Entire-overlap runs carry no colours, so the picture check is skipped for them.
    if (entire) continue;
    // The colours are the picture's: full where a flightline alone covers a
    // cell, lighter where others cover it too; no two flightlines alike.
    std::set<std::string> colours;
    for (const auto& [id, l] : line_of) {
      colours.insert((*l)["colour"].get<std::string>());
      colours.insert((*l)["colour_shared"].get<std::string>());
    }
    // Each line has a full and a shared colour, and all of them must differ, which gives twice as
    // many colours as lines.
    EXPECT_EQ(colours.size(), 2 * ids.size());
    const DecodedPng png = decode_png(dir.file(d["image"]));
    ASSERT_TRUE(png.ok);
    ASSERT_EQ(I64(png.width), c1 - c0 + 1);
    ASSERT_EQ(I64(png.height), r1 - r0 + 1);
    I64 seen[2] = {0, 0};
    for (I64 r = r0; r <= r1; r++) {
      for (I64 col = c0; col <= c1; col++) {
        // A negative best means no flightline covers the cell, so it has no pixel colour to check.
        const int best = model.best({col, r});
        if (best < 0) continue;
        const bool shared = model.covering({col, r}) > 1;
        // Image rows run top-down while grid rows grow upward, so row r sits at image row r1 − r,
        // with four RGBA bytes per pixel. For example, with r0 = 0 and r1 = 9, grid row 9 is image
        // row 0.
        const U8* px = &png.rgba[4 * size_t((r1 - r) * (c1 - c0 + 1) + (col - c0))];
        char hex[8];
        // "#rrggbb" is seven characters plus the terminator, which fills the eight-byte buffer
        // exactly.
        snprintf(hex, sizeof(hex), "#%02x%02x%02x", px[0], px[1], px[2]);
        const json& l = *line_of.at(U16(best));
        ASSERT_EQ(hex, l[shared ? "colour_shared" : "colour"].get<std::string>())
            << "cell " << col << " " << r;
        // The bool indexes the array. Both counts must end positive, so both colours of some line
        // are actually exercised.
        seen[shared]++;
      }
    }
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
  }
}

// A run that warns more often than the report lists: the first warnings
// as printed, and the count of the others.
TEST(TrevalonReport, ListsTheFirstThousandMessagesAndCountsTheRest) {
  TempDir dir;
  std::string text = "1 2 3\n";
  // Seven hundred lines whose x field is not a number, between two valid lines. The checks below
  // need this input to print more than a thousand warnings.
  for (int i = 0; i < 700; i++) text += "x" + std::to_string(i) + " y z\n";
  text += "4 5 6\n";
  {
    // The scope closes the stream, so the text is flushed before the tool reads it.
    std::ofstream out(dir.file("in.txt"));
    out << text;
  }
  const RunResult run = run_tool(
      {"-i", "in.txt", "-iparse", "xyz", "-o", "out.las", "-report", "run.json"}, dir.path());
  const json report = read_json(dir.file("run.json"));
  ASSERT_FALSE(report.is_discarded()) << run.err;
  // The report's exit status must match the real one, whatever the parse problems make it.
  EXPECT_EQ(report["exit_status"], run.code);
  std::vector<std::string> printed;
  std::istringstream lines(run.err);
  bool continued = false;
  for (std::string line; std::getline(lines, line);) {
    // The indented lines after a warning are listed with it, one line each.
    if (line.rfind("         ", 0) == 0) {
      ASSERT_FALSE(printed.empty());
      printed.back() += "\n" + line.substr(line.find_first_not_of(' '));
      continued = true;
      continue;
    }
    // Every other line must be a warning. substr(9) strips the prefix, so entries compare as the
    // report stores them.
    ASSERT_EQ(line.rfind("WARNING: ", 0), 0u) << line;
    printed.push_back(line.substr(9));
  }
  EXPECT_TRUE(continued) << "a warning of more than one line";
  ASSERT_GT(printed.size(), 1000u);
  // The first thousand are listed exactly as printed and in order; the rest only add to
  // messages_not_listed. For example, 1050 printed leaves 50.
  ASSERT_EQ(report["warnings"].size(), 1000u);
  for (size_t k = 0; k < 1000; k++) {
    ASSERT_EQ(report["warnings"][k], printed[k]) << "warning " << k;
  }
  EXPECT_EQ(report["errors"], json::array());
  EXPECT_EQ(report["messages_not_listed"], I64(printed.size()) - 1000);
}

TEST(TrevalonReport, WrittenWithTheErrorWhenTheRunFails) {
  TempDir dir;
  SurveySpec spec;
  spec.flightlines = 2;
  spec.points = 20000;
  ASSERT_TRUE(write_survey(spec, dir.file("s.las")));
  // Cut the points short: the first pass cannot read them all.
  std::filesystem::resize_file(dir.file("s.las"),
                               std::filesystem::file_size(dir.file("s.las")) / 2);
  // What the run ends with and the message the report must hold.
  struct Failure {
    std::vector<std::string> args;
    int code;
    const char* list;  // "errors" or "warnings"
    std::string text;
  };
  const std::vector<Failure> failures = {
      {{"-i", "missing.las", "-o", "out.las", "-report", "run.json"},
       1,
       "errors",
       "cannot find file 'missing.las'"},
      // A short file is read as far as it goes, and the run that lost
      // points fails.
      {{"-i", "s.las", "-o", "out.las", "-report", "run.json"}, 1, "errors", "'s.las' holds only "},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.args[1]);
    // Removed before each run, so a report left by the previous case cannot pass.
    std::filesystem::remove(dir.file("run.json"));
    const RunResult run = run_tool(f.args, dir.path());
    EXPECT_EQ(run.code, f.code) << run.err;
    const json report = read_json(dir.file("run.json"));
    ASSERT_FALSE(report.is_discarded()) << run.err;
    EXPECT_EQ(report["exit_status"], f.code);
    const json& list = report[f.list];
    ASSERT_FALSE(list.empty()) << run.err;
    const std::string first = list[0];
    // Only the start is fixed: the text after "holds only " depends on how many points survived
    // the cut.
    EXPECT_EQ(first.find(f.text), 0u) << first;
    // Each entry is a line the user saw, without its prefix.
    const char* prefix = f.code ? "ERROR: " : "WARNING: ";
    EXPECT_NE(run.err.find(prefix + first + "\n"), std::string::npos) << run.err;
  }
}

// Runs the tool on a pseudo-terminal and returns what it printed there.
std::string run_on_terminal(const std::vector<std::string>& args, const std::string& dir,
                            int* code) {
  std::vector<std::string> words = {TREVALON_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The strings in words outlive argv, and &w[0] gives the writable char* execv takes. The list is
  // null-terminated.
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  int master = -1;
  // forkpty gives the child a pseudo-terminal as its standard streams, so the tool sees a terminal
  // rather than a pipe.
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    // In the child, a failed chdir or execv ends with _exit(127) at once, so no test code runs on
    // in the forked process.
    if (chdir(dir.c_str()) != 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::string seen;
  // If forking failed, nothing was printed and *code keeps the caller's value.
  if (pid < 0) return seen;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof(buffer));
    if (n > 0) {
      seen.append(buffer, size_t(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has closed the terminal
    }
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return seen;
}

TEST(TrevalonProgress, OnATerminalOnlyAndClearedAfterEachPass) {
  TempDir dir;
  SurveySpec spec;
  spec.flightlines = 3;
  spec.points = 400000;
  ASSERT_TRUE(write_survey(spec, dir.file("s.las")));
  const std::vector<std::string> args = {"-i", "s.las", "-o", "out.las"};

  int code = -1;
  const std::string terminal = run_on_terminal(args, dir.path(), &code);
  EXPECT_EQ(code, 0) << terminal;
  // Each pass's progress starts with a carriage return, rewriting the same terminal line.
  for (const char* pass : {"\rfirst pass 's.las'", "\rsecond pass 's.las'"}) {
    EXPECT_NE(terminal.find(pass), std::string::npos) << terminal;
  }
  EXPECT_NE(terminal.find("points/s"), std::string::npos) << terminal;
  // The last thing on the terminal is a cleared line: nothing is left over.
  const size_t last = terminal.rfind("\r\033[K");
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(terminal.find("points/s", last), std::string::npos);

  const RunResult piped = run_tool(args, dir.path());
  EXPECT_EQ(piped.code, 0);
  // run_tool pipes the streams. With no terminal the same run prints nothing at all on standard
  // error.
  EXPECT_EQ(piped.err, "");
}

struct MessageCase {
  const char* label;
  std::vector<std::string> args;
  std::string input;  // on standard input
  int code;
  std::vector<std::string> expected;
  std::vector<std::string> absent;
};

TEST(TrevalonMessages, ChecksBeforeWorkSummaryAndNames) {
  TempDir dir;
  SurveySpec spec;
  spec.flightlines = 3;
  spec.points = 30000;
  ASSERT_TRUE(write_survey(spec, dir.file("s.las")));
  std::ifstream in(dir.file("s.las"), std::ios::binary);
  std::stringstream bytes;
  // The survey's bytes, kept to feed the standard-input case.
  bytes << in.rdbuf();
  {
    std::ofstream text(dir.file("notes.las"));
    // A text file with a .las name, for the header-reading failures.
    text << "not a point file\n";
  }
  // The absent texts pin down the form of each message. Under -v, a missing "processing file"
  // shows that the check failed before any file was processed.
  const std::vector<MessageCase> cases = {
      {"options of swath separation without it",
       {"-i", "s.las", "-o", "out.las", "-ssi_step", "2", "-ql", "1"},
       "",
       0,
       {"WARNING: no '-swath_separation' given. '-ssi_step' has no effect.\n",
        "WARNING: no '-swath_separation' given. '-ql' has no effect.\n"},
       {}},
      {"an input that is no LAS file",
       {"-i", "notes.las", "-o", "out.las"},
       "",
       1,
       {"ERROR: cannot read 'notes.las' as LAS: reading header."},
       {"could not open", "cannot open", "ERROR: reading"}},
      {"a flightline file that is no LAS file",
       {"-i", "s.las", "notes.las", "-faf", "-odix", "_m"},
       "",
       1,
       {"ERROR: cannot read 'notes.las' as LAS: reading header."},
       {"could not open", "cannot open", "ERROR: reading"}},
      {"output directory missing",
       {"-i", "s.las", "-o", "nowhere/out.las", "-v"},
       "",
       1,
       {"ERROR: cannot write to output directory 'nowhere': No such file or directory\n"},
       {"processing file"}},
      {"step far too small",
       {"-i", "s.las", "-o", "out.las", "-step", "0.25"},
       "",
       0,
       {"WARNING: step 0.25 gives ", "a larger '-step' suits these points better\n"},
       {}},
      {"step far too large",
       {"-i", "s.las", "-o", "out.las", "-step", "400"},
       "",
       0,
       {"WARNING: step 400 gives only ", "a smaller '-step' suits these points better\n"},
       {}},
      {"summary under -v",
       {"-i", "s.las", "-o", "out.las", "-v"},
       "",
       0,
       {"summary: 3 flightlines found\n", "  flightline        points        marked\n"},
       {"WARNING"}},
      {"no summary without -v", {"-i", "s.las", "-o", "out.las"}, "", 0, {}, {"summary"}},
      {"report directory missing",
       {"-i", "s.las", "-o", "out.las", "-report", "nowhere/run.json", "-v"},
       "",
       1,
       {"ERROR: cannot write to report directory 'nowhere': No such file or directory\n"},
       {"processing file"}},
      {"report over an input",
       {"-i", "s.las", "-o", "out.las", "-report", "./s.las", "-v"},
       "",
       1,
       {"ERROR: the report './s.las' would replace an input\n"},
       {"processing file"}},
      {"standard input is stdin",
       {"-stdin", "-o", "out.las", "-v"},
       bytes.str(),
       0,
       {"processing file 'stdin' with 30000 points"},
       {"''"}},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult run = run_tool(c.args, dir.path(), c.input);
    EXPECT_EQ(run.code, c.code) << run.err;
    for (const std::string& text : c.expected) {
      EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
    }
    for (const std::string& text : c.absent) {
      EXPECT_EQ(run.err.find(text), std::string::npos) << run.err;
    }
  }
  // The refused report left the input whole.
  LASreaderLAS reader;
  ASSERT_TRUE(reader.open(dir.file("s.las").c_str()));
  // The report aimed at an input was refused, and the input still holds all its points.
  EXPECT_EQ(reader.point_count, 30000);
}

// The grid warning speaks of the points the first pass read and the grid
// they span: an area query reads a part of the file, and a header's box can
// be far off its points.
TEST(TrevalonMessages, GridWarningJudgesThePointsRead) {
  TempDir dir;
  SurveySpec spec;
  spec.flightlines = 3;
  spec.points = 30000;
  ASSERT_TRUE(write_survey(spec, dir.file("s.las")));
  LASreaderLAS survey;
  ASSERT_TRUE(survey.open(dir.file("s.las").c_str()));
  // The query window's lower corner, 100 and 50 units inside the header's minimum corner.
  const double x0 = survey.header.min_x + 100, y0 = survey.header.min_y + 50;
  survey.close();
  std::vector<U8> bytes = read_bytes_file(dir.file("s.las"));
  // Overwrites the header's max_x and max_y with 1e7 as raw double bits at their offsets. The box
  // then dwarfs the points it claims to bound.
  for (LASfield field : {LASfield::max_x, LASfield::max_y}) {
    const double far = 1e7;
    U64 bits;
    memcpy(&bits, &far, sizeof(bits));
    put_u64(bytes, size_t(las_offset::at(field)), bits);
  }
  ASSERT_TRUE(write_bytes_file(dir.file("broken.las"), bytes));
  auto text = [](double v) { return std::to_string(v); };

  // Cells a quarter unit wide over a query of 100 x 100: far too many.
  const RunResult query = run_tool({"-i", "s.las", "-o", "q.las", "-step", "0.25", "-inside",
                                    text(x0), text(y0), text(x0 + 100), text(y0 + 100)},
                                   dir.path());
  ASSERT_EQ(query.code, 0) << query.err;
  std::smatch m;
  const std::regex warning(
      "WARNING: step 0.25 gives ([0-9]+) grid cells \\(([0-9]+) x ([0-9]+)\\) for the ([0-9]+) "
      "points read\\. a larger '-step' suits these points better\n");
  ASSERT_TRUE(std::regex_search(query.err, m, warning)) << query.err;
  LASreaderLAS written;
  ASSERT_TRUE(written.open(dir.file("q.las").c_str()));
  // The count in the warning is the points written, which the query read. That is fewer than a
  // quarter of the file, not the header's 30000.
  EXPECT_EQ(std::stoll(m[4]), written.point_count);
  EXPECT_LT(written.point_count, 30000 / 4);
  for (int k : {2, 3}) {
    // 100 / 0.25 gives 400 cells each way. The range allows for points that stop short of the
    // window's edges.
    EXPECT_GE(std::stoll(m[k]), 380) << m[0];
    EXPECT_LE(std::stoll(m[k]), 403) << m[0];
  }
  // The cell count must equal columns times rows.
  EXPECT_EQ(std::stoll(m[1]), std::stoll(m[2]) * std::stoll(m[3]));

  // A header box of ten million units is no reason to warn: the points
  // span a few hundred, which suits the default step.
  const std::vector<std::vector<std::string>> quiet = {
      {"-i", "broken.las", "-o", "b.las"},
      {"-i", "broken.las", "s.las", "-faf", "-odix", "_f"},
      {"-i", "broken.las", "s.las", "-merged", "-o", "m.las"},
  };
  for (const auto& args : quiet) {
    const RunResult run = run_tool(args, dir.path());
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err.find("grid cells"), std::string::npos) << args[2] << "\n" << run.err;
  }
}

// Merged inputs are one input of many files: -v names each with its count.
TEST(TrevalonMessages, MergedRunNamesEveryFileWithItsCount) {
  TempDir dir;
  SurveySpec spec;
  spec.flightlines = 3;
  spec.points = 9000;
  ASSERT_TRUE(write_survey_split(spec, dir.file("line"), "las"));
  const RunResult run = run_tool(
      {"-i", "line_1.las", "line_2.las", "line_3.las", "-merged", "-o", "m.las", "-v"}, dir.path());
  ASSERT_EQ(run.code, 0) << run.err;
  // The whole block must appear contiguously, with the total first and then each file with its
  // 3000 points, in the order given.
  EXPECT_NE(run.err.find("processing 3 merged files with 9000 points using step 1.\n"
                         "  'line_1.las' with 3000 points\n"
                         "  'line_2.las' with 3000 points\n"
                         "  'line_3.las' with 3000 points\n"),
            std::string::npos)
      << run.err;
  // A merged run names its files in the block above, not with the single-file line.
  EXPECT_EQ(run.err.find("processing file"), std::string::npos) << run.err;
}

// The example lines of -h run as printed.
TEST(TrevalonHelp, ListsTheToolsOptionsAndItsMergedExampleRuns) {
  TempDir dir;
  std::string text;
  // The help text is captured through the last argument.
  const RunResult help = run_program(TREVALON_BINARY, {"-h"}, dir.path(), "", &text);
  EXPECT_EQ(help.code, 0);
  // Searches start at this heading, so options mentioned elsewhere in the help cannot satisfy
  // them.
  const size_t own = text.find("trevalon's own options:\n");
  ASSERT_NE(own, std::string::npos) << text;
  // "-v " has a trailing space, so longer options that begin with -v cannot match it.
  for (const char* option : {"-step", "-entire_overlap", "-recover_flightlines", "-otrl", "-itrl",
                             "-buffered", "-v ", "-report", "-image", "-files_are_flightlines"}) {
    EXPECT_NE(text.find(std::string("  ") + option, own), std::string::npos) << option;
  }
  EXPECT_EQ(text.find(" - merged"), std::string::npos);

  SurveySpec spec;
  spec.flightlines = 2;
  spec.points = 20000;
  ASSERT_TRUE(write_survey_split(spec, dir.file("tile"), "las"));
  // The merged example from the help. The split files are renamed to the names it uses, then run
  // exactly as printed.
  const std::string prefix = "trevalon -i tile1.las tile2.las -merged -o merged.las\n";
  ASSERT_NE(text.find(prefix, own), std::string::npos);
  std::filesystem::rename(dir.file("tile_1.las"), dir.file("tile1.las"));
  std::filesystem::rename(dir.file("tile_2.las"), dir.file("tile2.las"));
  const RunResult merged =
      run_tool({"-i", "tile1.las", "tile2.las", "-merged", "-o", "merged.las"}, dir.path());
  EXPECT_EQ(merged.code, 0) << merged.err;
  LASreaderLAS reader;
  ASSERT_TRUE(reader.open(dir.file("merged.las").c_str()));
  // The merged output holds every point of both tiles.
  EXPECT_EQ(reader.point_count, 20000);
}

#if defined(TREVALON_CMAKE) && defined(TREVALON_BUILD_DIR)
TEST(TrevalonInstall, InstalledIntoAPrefixRuns) {
  TempDir dir;
  // Installs the build tree under the temporary directory as its prefix.
  const RunResult install = run_program(
      TREVALON_CMAKE, {"--install", TREVALON_BUILD_DIR, "--prefix", dir.path()}, dir.path());
  ASSERT_EQ(install.code, 0) << install.err;
  // Both programs must land under bin.
  for (const char* program : {"trevalon", "trevalon_index"}) {
    EXPECT_TRUE(std::filesystem::exists(dir.file(std::string("bin/") + program))) << program;
  }
  SurveySpec spec;
  spec.flightlines = 2;
  spec.points = 10000;
  ASSERT_TRUE(write_survey(spec, dir.file("s.las")));
  const RunResult version = run_program(dir.file("bin/trevalon"), {"-version"}, dir.path());
  EXPECT_EQ(version.code, 0);
  // The version line goes to standard error and must match exactly.
  EXPECT_EQ(version.err, "trevalon (Quintrel) version 200304\n");
  // The installed copy must process a survey from its prefix and write its output.
  const RunResult run =
      run_program(dir.file("bin/trevalon"), {"-i", "s.las", "-o", "out.las"}, dir.path());
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(std::filesystem::exists(dir.file("out.las")));
}
#endif

}  // namespace
