// The built binary, run as a user would: command lines with their exit codes
// and messages, and outputs checked record by record against a model of the
// decision written independently of the library's rasters.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "las/core/platform.hpp"
#include "las/io/lasreader_las.hpp"
#include "tests/support/las_builder.hpp"
#include "tests/support/test_data.hpp"
#include "tests/tool/decision_model.hpp"
#include "tests/tool/run_tool.hpp"
#include "tools/survey_generator.hpp"

namespace {

// The fields of a point that the tests compare, plus the raw bytes of its 20-byte core record;
// only those first 20 bytes of raw are filled, and every comparison reads at most 20 of them.
struct Record {
  I32 X, Y;
  U16 source;
  U8 user_data;
  I8 scan_angle_rank;
  U8 classification;
  U8 extended_classification;
  bool withheld, overlap;
  U8 raw[64];
};

// Reads every point of a file into Records; a file that cannot be opened gives an empty vector
// without failing by itself, while a read that ends in failure fails the calling test, and the
// header is copied only after all points are read.
std::vector<Record> read_records(const std::string& path, LASheader* header_out = nullptr) {
  std::vector<Record> records;
  LASreaderLAS reader;
  if (!reader.open(path.c_str())) return records;
  while (reader.read_point()) {
    const LASpoint& p = reader.point;
    Record r;
    r.X = p.X;
    r.Y = p.Y;
    r.source = p.point_source_ID;
    r.user_data = p.user_data;
    r.scan_angle_rank = p.scan_angle_rank;
    r.classification = p.classification;
    r.extended_classification = p.extended_classification;
    r.withheld = p.withheld_flag;
    r.overlap = p.get_overlap_flag();
    memcpy(r.raw, p.point10(), 20);
    records.push_back(r);
  }
  // A damaged input that the reader notices fails the test here, even when the caller only counts
  // records.
  EXPECT_FALSE(reader.failed());
  // The header is copied only after the loop, so it reflects the reader's state after every point
  // has been read.
  if (header_out) header_out->copy_from(reader.header);
  return records;
}

// Computes which points should be marked: every record is first added to the model with its
// source, scaled coordinates and scan angle, fill_and_decide then runs once over all of them, and
// each record is queried in the same order, so marks[i] belongs to in[i].
std::vector<bool> model_marks(const std::vector<Record>& in, const LASheader& h, double step,
                              bool entire) {
  DecisionModel model(step, entire);
  // Scaled coordinate from stored integer: X = 12345 with scale 0.01 and offset 1000 gives
  // 1123.45.
  auto x = [&h](const Record& r) { return r.X * h.x_scale_factor + h.x_offset; };
  auto y = [&h](const Record& r) { return r.Y * h.y_scale_factor + h.y_offset; };
  // Callers may have overwritten r.source beforehand to give the model flightlines the file does
  // not store.
  for (const Record& r : in) model.add(r.source, x(r), y(r), r.scan_angle_rank);
  model.fill_and_decide();
  std::vector<bool> marks;
  for (const Record& r : in) marks.push_back(model.marked(r.source, x(r), y(r)));
  return marks;
}

class TrevalonRun : public testing::Test {
 protected:
  // Runs before each test, so every test gets fresh copies of both surveys; they differ only in
  // point type and scanner channels.
  void SetUp() override {
    SurveySpec spec;
    spec.flightlines = 3;
    spec.points = 24000;
    spec.line_length = 150.0;
    spec.swath = 80.0;
    spec.point_type = 1;
    ASSERT_TRUE(write_survey(spec, dir.file("s1.las")));
    spec.point_type = 6;
    spec.scanner_channels = 2;
    ASSERT_TRUE(write_survey(spec, dir.file("s6.las")));
  }
  TempDir dir;
};

// Runs each way of marking over a survey and checks every output record against the model: marked
// points classified, flagged, or removed, and all other fields left as they were.
TEST_F(TrevalonRun, EveryModeMatchesTheModel) {
  struct Case {
    std::string input;
    std::vector<std::string> options;
    std::string output;
    bool entire;
    double step;
  } cases[] = {
      {"s1.las", {}, "classified.las", false, 1.0},
      {"s1.las", {"-classify_as", "7", "-step", "2"}, "class7.las", false, 2.0},
      {"s1.las", {"-flag_as_withheld"}, "withheld.las", false, 1.0},
      {"s1.las", {"-remove_overage"}, "removed.las", false, 1.0},
      {"s1.las", {"-entire_overlap"}, "entire.las", true, 1.0},
      {"s6.las", {"-flag_as_overlap"}, "overlap.vzk", false, 1.0},
      {"s6.las", {"-flag_as_withheld", "-step", "0.5"}, "withheld6.las", false, 0.5},
      {"s6.las", {}, "classified6.vzk", false, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> args = {"-i", c.input, "-o", c.output};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult r = run_tool(args, dir.path());
    ASSERT_EQ(r.code, 0) << r.err;
    // A successful run without -v prints nothing at all.
    EXPECT_EQ(r.err, "");
    LASheader in_header, out_header;
    const std::vector<Record> in = read_records(dir.file(c.input), &in_header);
    const std::vector<Record> out = read_records(dir.file(c.output), &out_header);
    const std::vector<bool> marks = model_marks(in, in_header, c.step, c.entire);
    // The mode is read from the first option of each case, so each case puts the option that
    // decides it first.
    const bool removing = c.options.size() && c.options[0] == "-remove_overage";
    const bool withheld = c.options.size() && c.options[0] == "-flag_as_withheld";
    const bool overlap = c.options.size() && c.options[0] == "-flag_as_overlap";
    // Only the -classify_as case changes the class, and it asks for 7; every other classifying
    // case expects 12.
    const int cls = (c.options.size() >= 2 && c.options[0] == "-classify_as") ? 7 : 12;
    size_t k = 0, marked = 0;
    for (size_t i = 0; i < in.size(); i++) {
      marked += marks[i];
      // When removing, marked points must be absent and the kept ones appear in input order with
      // identical core bytes; k walks the output separately from i.
      if (removing) {
        if (marks[i]) continue;
        ASSERT_LT(k, out.size());
        EXPECT_EQ(memcmp(in[i].raw, out[k].raw, 20), 0) << i;
        k++;
        continue;
      }
      const Record& o = out[i];
      EXPECT_EQ(o.X, in[i].X);
      // Withholding only adds: a marked point becomes withheld, and a point already withheld stays
      // so.
      EXPECT_EQ(o.withheld, withheld ? marks[i] || in[i].withheld : in[i].withheld) << i;
      // With -flag_as_overlap the flag equals the mark exactly, so an unmarked point that came in
      // flagged must come out unflagged.
      EXPECT_EQ(o.overlap, overlap ? bool(marks[i]) : in[i].overlap) << i;
      // Only the classifying modes change the class; the flagging modes must leave it as it was.
      if (!withheld && !overlap) {
        const int expected = marks[i] ? cls : in[i].classification;
        ASSERT_EQ(int(o.classification), expected) << i;
      } else {
        EXPECT_EQ(o.classification, in[i].classification);
      }
    }
    // More than 5% of the points must be marked, so a run that marks nothing cannot pass.
    EXPECT_GT(marked, in.size() / 20);  // the survey overlaps, so much is marked
    if (removing) {
      EXPECT_EQ(k, out.size());
      // After removal the header must count the points actually written.
      EXPECT_EQ(out_header.number_of_point_records, out.size());
    } else {
      ASSERT_EQ(out.size(), in.size());
    }
    // The field holds 32 bytes; c_str stops the comparison at the first NUL within them.
    EXPECT_STREQ(std::string(out_header.generating_software, 32).c_str(), "trevalon64 (200304)");
  }
}

// Splits a survey into three files, runs them as flightlines, and checks every output against the
// model fed with the concatenated inputs, each file's points given its file number as source.
TEST_F(TrevalonRun, FilesAsFlightlinesMatchesTheModel) {
  SurveySpec spec;
  spec.flightlines = 3;
  spec.points = 24000;
  spec.line_length = 150.0;
  spec.swath = 80.0;
  ASSERT_TRUE(write_survey_split(spec, dir.file("line"), "las"));
  RunResult r = run_tool({"-i", "line_1.las", "line_2.las", "line_3.las", "-faf", "-odix", "_out"},
                         dir.path());
  ASSERT_EQ(r.code, 0) << r.err;
  // The model sees the three files as flightlines 1, 2, 3 in input order.
  std::vector<Record> all;
  LASheader header;
  for (int line = 1; line <= 3; line++) {
    std::vector<Record> in =
        read_records(dir.file("line_" + std::to_string(line) + ".las"), &header);
    for (Record& rec : in) rec.source = U16(line);
    all.insert(all.end(), in.begin(), in.end());
  }
  const std::vector<bool> marks = model_marks(all, header, 1.0, false);
  // i runs on across the three outputs, matching the order in which all was built.
  size_t i = 0;
  for (int line = 1; line <= 3; line++) {
    std::vector<Record> out = read_records(dir.file("line_" + std::to_string(line) + "_out.las"));
    for (const Record& o : out) {
      ASSERT_LT(i, all.size());
      // Each output must carry its file number as point source ID.
      EXPECT_EQ(o.source, line);
      EXPECT_EQ(int(o.classification), marks[i] ? 12 : int(all[i].classification)) << i;
      i++;
    }
  }
  EXPECT_EQ(i, all.size());
}

TEST_F(TrevalonRun, FilesAsFlightlinesEdges) {
  // Inputs skipped for -flag_as_overlap are still written, even all of them,
  // but a run that marked none of them has not done its job.
  ASSERT_TRUE(write_bytes_file(dir.file("s1_again.las"), read_bytes_file(dir.file("s1.las"))));
  // Point type 1 cannot take the overlap flag, so both inputs are skipped.
  RunResult skipped = run_tool(
      {"-i", "s1.las", "s1_again.las", "-faf", "-flag_as_overlap", "-odix", "_ov", "-quiet"},
      dir.path());
  // Exit 1: every input was written, but none was marked.
  EXPECT_EQ(skipped.code, 1) << skipped.err;
  const std::vector<Record> in = read_records(dir.file("s1.las"));
  for (const char* name : {"s1_ov.las", "s1_again_ov.las"}) {
    const std::vector<Record> out = read_records(dir.file(name));
    ASSERT_EQ(out.size(), in.size()) << name;
    for (size_t i = 0; i < in.size(); i++) {
      // Only the first 15 bytes are compared, the coordinates, intensity and return byte of the
      // core record.
      EXPECT_EQ(memcmp(in[i].raw, out[i].raw, 15), 0) << name << " " << i;
    }
  }

  // Piped input is kept for the second pass instead of being lost.
  std::vector<U8> bytes = read_bytes_file(dir.file("s1.las"));
  // Both options need a second pass over the points; with piped input the first pass must keep the
  // points so that all of them are written.
  for (const char* option : {"-faf", "-apply_file_source_ID"}) {
    RunResult piped = run_tool({"-stdin", option, "-o", "piped.las"}, dir.path(),
                               std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(piped.code, 0) << option << "\n" << piped.err;
    EXPECT_EQ(read_records(dir.file("piped.las")).size(), in.size()) << option;
    // Removed between runs so that the second run cannot pass on the first run's output.
    remove(dir.file("piped.las").c_str());
  }

  // An input that cannot be opened is the one the error names.
  bytes[0] = 'X';
  ASSERT_TRUE(write_bytes_file(dir.file("broken.las"), bytes));
  // The intact first input does not save the run: exit 1, with broken.las named.
  RunResult broken = run_tool({"-i", "s1.las", "broken.las", "-faf", "-odix", "_b"}, dir.path());
  EXPECT_EQ(broken.code, 1);
  EXPECT_NE(broken.err.find("ERROR: cannot read 'broken.las' as LAS: "), std::string::npos)
      << broken.err;
}

// Command lines the tool must answer with a given exit code and the given start of its messages.
TEST_F(TrevalonRun, CommandLines) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err_start;
  } cases[] = {
      {{"-i", "s1.las", "-o", "s1.las"},
       1,
       "ERROR: input and output file name are identical\nusage:\n"},
      {{"-o", "a.las"}, 1, "ERROR: no input specified\n"},
      {{"-i", "s1.las", "-o", "a.las", "-frobnicate"},
       1,
       "ERROR: cannot understand argument '-frobnicate'\n"},
      {{"-i", "s1.las", "-o", "a.las", "-cores"}, 1, "ERROR: '-cores' needs 1 argument: number\n"},
      {{"-version"}, 0, "trevalon (Quintrel) version 200304\n"},
      {{"-i", "s1.las", "-o", "a.las", "-flag_as_overlap"},
       1,
       "WARNING: option '-flag_as_overlap' makes no sense for point type 1. use only for point "
       "types 6 or higher.\n         skipping 's1.las' ... \n"},
  };
  for (const Case& c : cases) {
    RunResult r = run_tool(c.args, dir.path());
    // The last argument tells the cases apart on failure.
    EXPECT_EQ(r.code, c.code) << c.args.back() << "\n" << r.err;
    // Only the start of the messages is compared, so usage text or later lines may follow.
    EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start) << c.args.back();
  }
}

// Inputs -flag_as_overlap cannot mark are named in the closing line, without
// -v; the run fails when any got no output or none was marked.
TEST_F(TrevalonRun, SkippedInputsAreNamedAndFailTheRun) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* closing;  // null: no closing warning
  } cases[] = {
      {{"-i", "s1.las", "-odix", "_a"}, 1, "1 of 1 inputs skipped"},
      {{"-i", "s1.las", "s6.las", "-odix", "_b"}, 1, "1 of 2 inputs skipped"},
      {{"-i", "s1.las", "s6.las", "-faf", "-odix", "_c"}, 0, "1 of 2 inputs skipped"},
      {{"-i", "s1.las", "s1_copy.las", "-faf", "-odix", "_d"}, 1, "2 of 2 inputs skipped"},
      {{"-i", "s6.las", "-odix", "_e"}, 0, nullptr},
  };
  // A second name for the same points: one file twice is refused as a clash.
  ASSERT_TRUE(write_bytes_file(dir.file("s1_copy.las"), read_bytes_file(dir.file("s1.las"))));
  // The report name comes from the case's last argument, for example run_a.json.
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    const std::string report_name = "run" + c.args.back() + ".json";
    args.insert(args.end(), {"-flag_as_overlap", "-report", report_name});
    RunResult r = run_tool(args, dir.path());
    SCOPED_TRACE(report_name);
    EXPECT_EQ(r.code, c.code) << r.err;
    std::ifstream file(dir.file(report_name));
    std::stringstream report;
    report << file.rdbuf();
    // The report file is read also for this case, but only the messages are checked.
    if (!c.closing) {
      EXPECT_EQ(r.err.find("skipped"), std::string::npos) << r.err;
      continue;
    }
    const std::string closing = std::string("WARNING: ") + c.closing;
    // rfind takes the last occurrence, which must be the closing line.
    const size_t at = r.err.rfind(closing);
    ASSERT_NE(at, std::string::npos) << r.err;
    // The last line, naming the input.
    EXPECT_EQ(r.err.find('\n', at), r.err.size() - 1) << r.err;
    // The skipped input is named after the count.
    EXPECT_NE(r.err.find("'s1.las'", at), std::string::npos) << r.err;
    EXPECT_NE(report.str().find(c.closing), std::string::npos) << report.str();
  }
}

// A survey with a single flightline has nothing to overlap: the run warns with exactly one line,
// exits 0 and writes every point's core bytes unchanged.
TEST_F(TrevalonRun, OneFlightlineWarnsAndMarksNothing) {
  SurveySpec spec;
  spec.flightlines = 1;
  spec.points = 3000;
  ASSERT_TRUE(write_survey(spec, dir.file("one.las")));
  RunResult r = run_tool({"-i", "one.las", "-o", "one_out.las"}, dir.path());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err,
            "WARNING: input has only one flightline ID 1. there is no overlap to compute.\n");
  std::vector<Record> in = read_records(dir.file("one.las"));
  std::vector<Record> out = read_records(dir.file("one_out.las"));
  ASSERT_EQ(in.size(), out.size());
  for (size_t i = 0; i < in.size(); i++) EXPECT_EQ(memcmp(in[i].raw, out[i].raw, 20), 0);
}

// Per input, each input's own units decide its step, whatever came before
// it; -feet applies to all. One grid for all inputs (files as flightlines,
// merged): the first input decides, and a differing one is told.
TEST_F(TrevalonRun, EachInputsUnitsDecideItsStep) {
  SurveySpec spec;
  spec.flightlines = 2;
  spec.points = 8000;
  spec.line_length = 100.0;
  spec.swath = 60.0;
  spec.in_feet = true;
  ASSERT_TRUE(write_survey(spec, dir.file("feet.las")));
  spec.in_feet = false;
  spec.seed = 2;
  ASSERT_TRUE(write_survey(spec, dir.file("metre.las")));
  struct Case {
    std::vector<std::string> args;
    // Each fragment must occur somewhere in the messages of a -v run.
    std::vector<std::string> in_err;  // each appears in what the run printed
    // Null: the messages are not compared whole; "" means the run must print nothing.
    const char* warning;              // without -v: all that it printed
  } cases[] = {
      {{"-i", "feet.las", "metre.las", "-odix", "_o", "-v"},
       {"processing file 'feet.las' with 8000 points using step 3.\n",
        "processing file 'metre.las' with 8000 points using step 1.\n"},
       nullptr},
      {{"-i", "metre.las", "-o", "alone.las"}, {}, ""},
      {{"-i", "feet.las", "metre.las", "-odix", "_f", "-feet", "-v"},
       {"processing file 'feet.las' with 8000 points using step 3.\n",
        "processing file 'metre.las' with 8000 points using step 3.\n"},
       nullptr},
      {{"-i", "feet.las", "metre.las", "-faf", "-odix", "_a"},
       {},
       "WARNING: units of 'metre.las' differ from those of the first input. using the first "
       "input's step 3\n"},
      {{"-i", "metre.las", "feet.las", "-faf", "-odix", "_a"},
       {},
       "WARNING: units of 'feet.las' differ from those of the first input. using the first input's "
       "step 1\n"},
      {{"-i", "metre.las", "feet.las", "-faf", "-odix", "_a", "-feet"}, {}, ""},
      {{"-i", "feet.las", "metre.las", "-merged", "-o", "m.las"},
       {},
       "WARNING: units of 'metre.las' differ from those of the first input. using the first "
       "input's step 3\n"},
      {{"-i", "metre.las", "feet.las", "-merged", "-o", "m.las"},
       {},
       "WARNING: units of 'feet.las' differ from those of the first input. using the first input's "
       "step 1\n"},
      {{"-i", "metre.las", "metre.las", "-merged", "-o", "m.las"}, {}, ""},
      {{"-i", "feet.las", "feet.las", "-merged", "-o", "m.las"}, {}, ""},
  };
  for (const Case& c : cases) {
    std::string line;
    // The whole command line is shown in the trace, since several cases share output suffixes.
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const RunResult r = run_tool(c.args, dir.path());
    // Differing units only warn; every case exits 0.
    EXPECT_EQ(r.code, 0) << r.err;
    for (const std::string& text : c.in_err) {
      EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    }
    if (c.warning) {
      EXPECT_EQ(r.err, c.warning);
    }
  }
  // The file in feet is marked as the model marks it with step 3; the
  // metre file marks the same whether or not a file in feet came first.
  LASheader h;
  // feet_o.las comes from the first case, where feet.las was processed with its own step of 3.
  const std::vector<Record> in = read_records(dir.file("feet.las"), &h);
  const std::vector<Record> out = read_records(dir.file("feet_o.las"));
  const std::vector<bool> marks = model_marks(in, h, 3.0, false);
  ASSERT_EQ(in.size(), out.size());
  for (size_t i = 0; i < in.size(); i++) {
    EXPECT_EQ(int(out[i].classification), marks[i] ? 12 : int(in[i].classification)) << i;
  }
  // alone.las is metre.las processed on its own; metre_o.las is the same file processed after
  // feet.las in one run, and their core bytes must agree, so nothing from the earlier input
  // carries over.
  const std::vector<Record> alone = read_records(dir.file("alone.las"));
  const std::vector<Record> after = read_records(dir.file("metre_o.las"));
  ASSERT_EQ(alone.size(), after.size());
  for (size_t i = 0; i < alone.size(); i++) {
    ASSERT_EQ(memcmp(alone[i].raw, after[i].raw, 20), 0) << i;
  }
}

// Without arguments the tool prompts on its messages for the input and output names, reads them
// from standard input, and waits for ENTER at the end.
TEST_F(TrevalonRun, PromptModeReadsNamesAndWaits) {
  // The second answer ends in a carriage return as well, which the name read must not keep; the
  // last empty line answers the ENTER prompt.
  RunResult r = run_tool({}, dir.path(), "s1.las\nprompted.las\r\n\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("is better run in the command line\nenter input file: enter output file: "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("<press ENTER>\n"), std::string::npos);
  // The prompted output holds every point of s1.las, generated with 24000.
  EXPECT_EQ(read_records(dir.file("prompted.las")).size(), 24000u);

  // With nothing to read the tool gets no input name and fails.
  RunResult empty = run_tool({}, dir.path(), "");
  EXPECT_EQ(empty.code, 1);
  EXPECT_NE(empty.err.find("ERROR: no input specified\n"), std::string::npos);
}

TEST_F(TrevalonRun, DamagedInputs) {
  // A file cut inside its points ends early: the points that are there are
  // processed and the output header counts exactly them, but the run that
  // lost points fails.
  std::vector<U8> bytes = read_bytes_file(dir.file("s1.las"));
  // 24000 type-1 records of 28 bytes are about 672 kB, so the half kept still holds roughly 12000
  // points, above the 10000 checked below.
  ASSERT_GT(bytes.size(), 100000u);
  bytes.resize(bytes.size() / 2 + 7);
  ASSERT_TRUE(write_bytes_file(dir.file("cut.las"), bytes));
  RunResult cut = run_tool({"-i", "cut.las", "-o", "cut_out.las"}, dir.path());
  EXPECT_EQ(cut.code, 1) << cut.err;
  EXPECT_NE(cut.err.find("WARNING: end-of-file after "), std::string::npos) << cut.err;
  LASheader h;
  const std::vector<Record> out = read_records(dir.file("cut_out.las"), &h);
  EXPECT_GT(out.size(), 10000u);
  // The output header counts exactly the points written, not the number the damaged input's header
  // claimed.
  EXPECT_EQ(h.number_of_point_records, out.size());

  // Damaged compressed data is an error of the input: exit 1 and no output.
  SurveySpec spec;
  spec.points = 60000;
  ASSERT_TRUE(write_survey(spec, dir.file("v.vzk")));
  std::vector<U8> vzk = read_bytes_file(dir.file("v.vzk"));
  // Flips bits in 200 bytes starting a third of the way into the compressed file.
  for (size_t i = vzk.size() / 3; i < vzk.size() / 3 + 200; i++) vzk[i] ^= 0x5A;
  ASSERT_TRUE(write_bytes_file(dir.file("bad.vzk"), vzk));
  RunResult bad = run_tool({"-i", "bad.vzk", "-o", "bad_out.las"}, dir.path());
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("ERROR: reading points of 'bad.vzk' failed. no output written.\n"),
            std::string::npos)
      << bad.err;
  // The damaged compressed input leaves no output file.
  EXPECT_FALSE(platform::file_exists(dir.file("bad_out.las").c_str()));
}

// A survey whose point source IDs are all 0 marks nothing by itself, with a warning; with
// -recover_flightlines it must find 3 flightlines and mark as the model does with the generator's
// line numbering.
TEST_F(TrevalonRun, RecoveredFlightlinesMatchTheModel) {
  SurveySpec spec;
  spec.flightlines = 3;
  spec.points = 24000;
  spec.line_length = 150.0;
  spec.swath = 80.0;
  spec.zero_point_source = true;
  ASSERT_TRUE(write_survey(spec, dir.file("zero.las")));
  // Without recovery every point is one flightline: nothing to mark.
  RunResult plain = run_tool({"-i", "zero.las", "-o", "plain.las"}, dir.path());
  EXPECT_EQ(plain.code, 0);
  // ID 0 means the IDs were never set: the warning says what to use instead.
  EXPECT_EQ(plain.err,
            "WARNING: input has only one flightline ID 0. there is no overlap to compute.\n"
            "         no point source IDs? '-recover_flightlines' numbers flightlines by GPS "
            "time;\n         '-files_are_flightlines' makes every input file one flightline.\n");

  RunResult r =
      run_tool({"-i", "zero.las", "-o", "recovered.las", "-recover_flightlines", "-v"}, dir.path());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("recovered 3 flight lines\n"), std::string::npos) << r.err;
  LASheader h;
  std::vector<Record> in = read_records(dir.file("zero.las"), &h);
  // The generator's lines are separated by turns, so recovery finds its numbering.
  for (Record& rec : in) rec.source = U16(rec.user_data + 1);
  const std::vector<bool> marks = model_marks(in, h, 1.0, false);
  const std::vector<Record> out = read_records(dir.file("recovered.las"));
  ASSERT_EQ(out.size(), in.size());
  size_t marked = 0;
  for (size_t i = 0; i < in.size(); i++) {
    marked += marks[i];
    // Recovered flightlines steer only the marking; the stored IDs stay 0.
    EXPECT_EQ(out[i].source, 0);  // stored IDs are written unchanged
    ASSERT_EQ(int(out[i].classification), marks[i] ? 12 : int(in[i].classification)) << i;
  }
  // More than 5% marked, so recovery did separate the lines.
  EXPECT_GT(marked, in.size() / 20);
}

TEST_F(TrevalonRun, MoreCommandLines) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {{"-i", "s1.las", "-o", "t.las", "-otrl", "-inside", "0", "0", "1e9", "1e9", "-quiet"},
       1,
       "ERROR: inside queries and '-otrl' cannot currently be combined.\n"},
      {{"-stdin", "-o", "t.las", "-itrl", "-quiet"},
       1,
       "ERROR: cannot use '-itrl' for piped input\n"},
      {{"-i", "s1.las", "-o", "t.las", "\x96version"}, 0, "trevalon (Quintrel) version 200304\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run_tool(c.args, dir.path());
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.err, c.err);
  }

  // The overflow report comes once per reader, not once per pass.
  for (const char* recover : {"-v", "-recover_flightlines"}) {
    RunResult over = run_tool(
        {"-i", "s1.las", "-o", "over.las", "-translate_x", "21474836.47", recover}, dir.path());
    EXPECT_EQ(over.code, 0) << over.err;
    size_t reports = 0;
    for (size_t at = over.err.find("overflows caused by"); at != std::string::npos;
         at = over.err.find("overflows caused by", at + 1)) {
      reports++;
    }
    EXPECT_EQ(reports, 1u) << recover << "\n" << over.err;
  }

  // The last -classify_as wins; removal goes before classification.
  RunResult twice = run_tool(
      {"-i", "s1.las", "-o", "c9.las", "-classify_as", "3", "-classify_as", "9"}, dir.path());
  ASSERT_EQ(twice.code, 0) << twice.err;
  RunResult removing = run_tool(
      {"-i", "s1.las", "-o", "rm.las", "-remove_overage", "-classify_as", "7"}, dir.path());
  ASSERT_EQ(removing.code, 0) << removing.err;
  const std::vector<Record> in = read_records(dir.file("s1.las"));
  const std::vector<Record> c9 = read_records(dir.file("c9.las"));
  const std::vector<Record> rm = read_records(dir.file("rm.las"));
  ASSERT_EQ(c9.size(), in.size());
  size_t nine = 0;
  for (size_t i = 0; i < in.size(); i++) {
    // No point keeps the class of the first -classify_as.
    EXPECT_NE(c9[i].classification, 3);
    nine += c9[i].classification == 9;
  }
  // Removed points and points classified 9 are counted as the same marked set, so their sum with
  // the kept ones is the input count; no kept point took class 7, so removal left nothing to
  // classify.
  EXPECT_EQ(rm.size() + nine, in.size());
  for (const Record& r : rm) EXPECT_NE(r.classification, 7);
}

// What a file holds decides its reader: a LAS or VZK file under any name is
// read as such, and only files without the signature go by their name.
TEST_F(TrevalonRun, SignatureDecidesOverTheFileName) {
  SurveySpec spec;
  spec.flightlines = 3;
  spec.points = 6000;
  ASSERT_TRUE(write_survey(spec, dir.file("v.vzk")));
  ASSERT_TRUE(write_bytes_file(dir.file("v.points"), read_bytes_file(dir.file("v.vzk"))));
  ASSERT_TRUE(write_bytes_file(dir.file("s1.txt"), read_bytes_file(dir.file("s1.las"))));
  ASSERT_TRUE(write_bytes_file(dir.file("s1.bin"), read_bytes_file(dir.file("s1.las"))));
  const std::string text = "1 2 3\n4 5 6\n";
  ASSERT_TRUE(write_bytes_file(dir.file("plain.txt"), std::vector<U8>(text.begin(), text.end())));
  struct Case {
    std::string input, reference;  // reference: the same data under its usual name
  } cases[] = {{"s1.txt", "s1.las"}, {"s1.bin", "s1.las"}, {"v.points", "v.vzk"}};
  for (const Case& c : cases) {
    RunResult renamed = run_tool({"-i", c.input, "-o", "renamed.las"}, dir.path());
    ASSERT_EQ(renamed.code, 0) << c.input << "\n" << renamed.err;
    RunResult usual = run_tool({"-i", c.reference, "-o", "usual.las"}, dir.path());
    ASSERT_EQ(usual.code, 0) << c.reference << "\n" << usual.err;
    EXPECT_EQ(read_bytes_file(dir.file("renamed.las")), read_bytes_file(dir.file("usual.las")))
        << c.input;
  }
  // Without the signature a name of no known kind is read as text.
  RunResult plain = run_tool({"-i", "plain.txt", "-o", "plain.las"}, dir.path());
  EXPECT_EQ(plain.code, 0) << plain.err;
  LASreaderLAS points;
  ASSERT_TRUE(points.open(dir.file("plain.las").c_str()));
  // The two text lines become two points.
  EXPECT_EQ(points.header.number_of_point_records, 2u);
}

// Real files written by other software, and compressed inputs: the step the
// tool reports (tripled for feet or degrees) drives the model.
TEST_F(TrevalonRun, SharedSamplesAndCompressedInputsMatchTheModel) {
  std::vector<std::string> inputs = {"s1.las", "s6.las"};
  // Compressed copies of the generator's surveys as inputs.
  ASSERT_EQ(run_tool({"-i", "s1.las", "-o", "s1_copy.vzk", "-classify_as", "40"}, dir.path()).code,
            0);
  inputs.push_back("s1_copy.vzk");
  const std::string shared = shared_las_dir();
  for (const char* name :
       {"simple.las", "autzen.las", "4_6_crop.las", "simple1_3.las", "test1_4.las",
        "extrabytes.las", "epsg_4326.las", "vegetation_1_3.las", "simple1_4.las"}) {
    // Shared samples are added only when their directory is found.
    if (!shared.empty()) inputs.push_back(shared + "/" + name);
  }
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    for (const bool entire : {false, true}) {
      std::vector<std::string> args = {"-i", input, "-o", "m.vzk", "-v"};
      if (entire) args.push_back("-entire_overlap");
      RunResult r = run_tool(args, dir.path());
      ASSERT_EQ(r.code, 0) << r.err;
      const size_t at = r.err.find("points using step ");
      ASSERT_NE(at, std::string::npos) << r.err;
      // 18 is the length of "points using step ", so atof starts at the number.
      const double step = atof(r.err.c_str() + at + 18);
      // Shared samples come with absolute paths; generator files are looked up in the test
      // directory.
      const std::string in_path = input[0] == '/' ? input : dir.file(input);
      LASheader h;
      const std::vector<Record> in = read_records(in_path, &h);
      const std::vector<Record> out = read_records(dir.file("m.vzk"));
      ASSERT_EQ(out.size(), in.size());
      // The reported step, already tripled for feet or degrees, goes to the model unchanged.
      const std::vector<bool> marks = model_marks(in, h, step, entire);
      for (size_t i = 0; i < in.size(); i++) {
        const int before = in[i].classification;
        ASSERT_EQ(int(out[i].classification), marks[i] ? 12 : before) << i;
      }
    }
  }
  // The skip comes only after the generator inputs have been checked; failures recorded above
  // still fail the test.
  if (shared.empty())
    GTEST_SKIP() << "shared LAS samples not found; generator surveys checked only";
}

}  // namespace

namespace {

// Three LAS 1.4 flightlines of point type 7, small enough for many runs.
SurveySpec small_type7_survey() {
  SurveySpec spec;
  spec.flightlines = 3;
  spec.points = 12000;
  spec.line_length = 120.0;
  spec.swath = 70.0;
  spec.point_type = 7;
  return spec;
}

// Compressed inputs decode only some fields in the first pass; the same
// survey stored plainly is read whole. Every run must give the same bytes,
// which it cannot when a field the run reads was left undecoded.
TEST(TrevalonSelectiveDecoding, CompressedAndPlainInputsGiveTheSameOutput) {
  // Writes each survey twice, plain and compressed, for point types 6, 7 and 8 with point source
  // IDs set and all zero, then requires both forms to give the same output bytes under every case.
  TempDir dir;
  for (U8 type : {6, 7, 8}) {
    for (bool zero : {false, true}) {
      SurveySpec spec;
      spec.flightlines = 3;
      spec.points = 18000;
      spec.line_length = 120.0;
      spec.swath = 80.0;
      spec.point_type = type;
      spec.scanner_channels = 2;
      spec.zero_point_source = zero;
      const std::string stem = (zero ? "z" : "s") + std::to_string(type);
      ASSERT_TRUE(write_survey(spec, dir.file(stem + ".las")));
      ASSERT_TRUE(write_survey(spec, dir.file(stem + ".vzk")));
    }
  }
  struct Case {
    const char* stem;  // "s": point source IDs set, "z": all zero
    std::vector<std::string> options;
  };
  const std::vector<Case> cases = {
      {"s", {}},
      {"s", {"-flag_as_withheld"}},
      {"s", {"-flag_as_overlap"}},
      {"s", {"-remove_overage"}},
      {"s", {"-flag_as_withheld", "-ignore_class", "2"}},
      {"s", {"-classify_as", "9", "-ignore_first"}},
      {"s", {"-remove_overage", "-entire_overlap", "-keep_intensity", "300", "700"}},
      {"s", {"-flag_as_overlap", "-keep_user_data_below", "3"}},
      {"z", {"-recover_flightlines"}},
      {"z", {"-flag_as_withheld", "-recover_flightlines", "-ignore_class", "2"}},
      {"z", {"-flag_as_overlap", "-copy_user_data_into_point_source"}},
  };
  for (U8 type : {6, 7, 8}) {
    for (const Case& c : cases) {
      const std::string stem = c.stem + std::to_string(type);
      std::string shown = stem;
      for (const std::string& o : c.options) shown += " " + o;
      SCOPED_TRACE(shown);
      std::vector<std::vector<U8>> outputs;
      for (const char* ext : {".las", ".vzk"}) {
        // The output name carries the input's extension, so the plain and compressed runs write
        // separate files.
        std::vector<std::string> args = {"-i", stem + ext, "-o", std::string("out") + ext + ".las"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult run = run_tool(args, dir.path());
        ASSERT_EQ(run.code, 0) << run.err;
        outputs.push_back(read_bytes_file(dir.file(std::string("out") + ext + ".las")));
      }
      // An empty output would make two failed runs look equal.
      ASSERT_FALSE(outputs[0].empty());
      EXPECT_TRUE(outputs[0] == outputs[1]);
    }
  }
  // Files as flightlines: every file's first pass is selective.
  const SurveySpec spec = small_type7_survey();
  for (const char* ext : {"las", "vzk"}) {
    // The split files are named las_1.las to las_3.las and vzk_1.vzk to vzk_3.vzk.
    ASSERT_TRUE(write_survey_split(spec, dir.file(ext), ext));
    const std::string e = std::string(".") + ext;
    const RunResult run =
        run_tool({"-i", ext + std::string("_1") + e, ext + std::string("_2") + e,
                  ext + std::string("_3") + e, "-faf", "-ignore_class", "2", "-keep_intensity",
                  "300", "700", "-flag_as_withheld", "-odix", "_m", "-olas"},
                 dir.path());
    ASSERT_EQ(run.code, 0) << run.err;
  }
  for (int line = 1; line <= 3; line++) {
    const std::vector<U8> plain =
        read_bytes_file(dir.file("las_" + std::to_string(line) + "_m.las"));
    ASSERT_FALSE(plain.empty()) << line;
    EXPECT_TRUE(plain == read_bytes_file(dir.file("vzk_" + std::to_string(line) + "_m.las")))
        << line;
  }
}

// Merged, buffered, stored, piped-on and piped inputs: a compressed input
// must give the same bytes as the same survey stored plainly, whether the
// first pass may skip fields (merged, buffered) or must keep or pass on
// every point whole (stored, piped on, standard input).
TEST(TrevalonSelectiveDecoding, WrappedInputsGiveTheSameOutput) {
  // Runs plain and compressed forms of one survey through merged, buffered, stored, piped-on and
  // standard input reading, with the same marking rules, and requires equal output bytes, and
  // equal piped bytes where the run pipes.
  TempDir dir;
  SurveySpec spec = small_type7_survey();
  spec.scanner_channels = 2;
  for (const char* ext : {"las", "vzk"}) {
    ASSERT_TRUE(write_survey_split(spec, dir.file(ext), ext));
    ASSERT_TRUE(write_survey(spec, dir.file(std::string("whole.") + ext)));
  }
  const std::vector<std::string> rules = {"-flag_as_withheld", "-ignore_class", "2",
                                          "-keep_intensity",   "300",           "700"};
  struct Case {
    const char* label;
    std::vector<std::string> inputs;  // "%" stands for the extension
    std::vector<std::string> options;
    std::vector<std::string> results;  // "%" as above
    bool from_stdin;
    bool capture_stdout;
  };
  const std::vector<Case> cases = {
      {"merged",
       {"%_1.%", "%_2.%", "%_3.%"},
       {"-merged", "-o", "out.las"},
       {"out.las"},
       false,
       false},
      {"merged, lines recovered",
       {"%_1.%", "%_2.%", "%_3.%"},
       {"-merged", "-recover_flightlines", "-o", "out.las"},
       {"out.las"},
       false,
       false},
      {"buffered",
       {"%_1.%", "%_2.%", "%_3.%"},
       {"-buffered", "15", "-odix", "_b", "-olas"},
       {"%_1_b.las", "%_2_b.las", "%_3_b.las"},
       false,
       false},
      {"stored", {"whole.%"}, {"-stored", "-o", "out.las"}, {"out.las"}, false, false},
      {"piped on", {"whole.%"}, {"-pipe_on", "-o", "out.las"}, {"out.las"}, false, true},
      {"standard input", {}, {"-stdin", "-o", "out.las"}, {"out.las"}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::vector<std::vector<U8>>> outputs;
    std::vector<std::string> piped;
    for (const std::string ext : {"las", "vzk"}) {
      // Replaces every % in a name with the current extension, e.g. "%_1.%" becomes "vzk_1.vzk".
      const auto named = [&ext](std::string name) {
        for (size_t at = name.find('%'); at != std::string::npos; at = name.find('%')) {
          name.replace(at, 1, ext);
        }
        return name;
      };
      std::vector<std::string> args;
      // The standard input case has no inputs and so no -i.
      if (!c.inputs.empty()) args.push_back("-i");
      for (const std::string& name : c.inputs) args.push_back(named(name));
      args.insert(args.end(), c.options.begin(), c.options.end());
      args.insert(args.end(), rules.begin(), rules.end());
      std::string input;
      // Standard input gets the whole survey's bytes in the current form.
      if (c.from_stdin) {
        const std::vector<U8> bytes = read_bytes_file(dir.file("whole." + ext));
        input.assign(bytes.begin(), bytes.end());
      }
      std::string out;
      // Standard output is captured only for the piped-on case.
      const RunResult run =
          run_program(TREVALON_BINARY, args, dir.path(), input, c.capture_stdout ? &out : nullptr);
      ASSERT_EQ(run.code, 0) << run.err;
      outputs.emplace_back();
      for (const std::string& name : c.results) {
        outputs.back().push_back(read_bytes_file(dir.file(named(name))));
        // Each result is removed after it is read, so the next extension's run cannot leave a
        // stale file in its place.
        std::remove(dir.file(named(name)).c_str());
      }
      piped.push_back(out);
    }
    for (size_t k = 0; k < c.results.size(); k++) {
      // More than 1000 bytes, so empty or header-only outputs cannot pass as equal.
      ASSERT_GT(outputs[0][k].size(), 1000u) << c.results[k];
      EXPECT_TRUE(outputs[0][k] == outputs[1][k]) << c.results[k];
    }
    if (c.capture_stdout) {
      ASSERT_FALSE(piped[0].empty());
      EXPECT_TRUE(piped[0] == piped[1]);
    }
  }
}

}  // namespace
