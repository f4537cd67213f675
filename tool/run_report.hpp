// What a run did, gathered while it runs: written as one JSON document with
// -report, and the flightline summary printed under -v.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "las/core/messages.hpp"
#include "las/core/types.hpp"
#include "tool/overage_decision.hpp"
#include "tool/swath_separation.hpp"

// One file read and written.
struct ReportFile {
  std::string input;                       // "stdin" for standard input
  std::string output;                      // empty when nothing was written
  std::vector<std::string> merged_inputs;  // -merged: the files read as this one input
  int point_type = -1;
  I64 points_read = 0;
  I64 points_marked = 0;
};

// One decision grid: one input in per-input mode, the whole run with files
// as flightlines or merged inputs.
struct ReportDecision {
  std::vector<ReportFile> files;
  F64 step = 0.0;
  std::string units;       // "metre", "foot", "us_survey_foot", "degree", "feet"
  std::string units_from;  // "geo_keys", "wkt", "command_line" or "default"
  bool have_grid = false;
  I32 min_column = 0, min_row = 0, max_column = 0, max_row = 0;
  std::vector<OverageDecision::FlightlineStats> flightlines;
  I64 points_read = 0;
  I64 points_excluded = 0;
  I64 points_marked = 0;
  double first_pass_seconds = 0.0, decision_seconds = 0.0, second_pass_seconds = 0.0;
  std::string image;
  bool have_swath = false;  // -swath_separation
  SwathSummary swath;
  std::string error;  // the first error met while this grid was worked on
};

class RunReport {
 public:
  // `arguments` as typed, before any parser blanked them.
  void start(std::vector<std::string> arguments, const OverageDecision::Settings& settings,
             const char* run_mode);
  ReportDecision& add_decision();
  // The decision being worked on, or null before the first.
  ReportDecision* current() { return decisions_.empty() ? nullptr : &decisions_.back(); }
  // Warnings and errors as they are printed.
  void note(MessageKind kind, const char* text);
  // The JSON document, atomically; false after one error line.
  bool write(const std::string& file, int exit_status) const;
  // A stage of a run spread over many machines: its kind, its input (-1:
  // none) and the command line of the whole run, so that the parts can be
  // merged into the run's report.
  void set_stage(const char* kind, I64 input, const std::string& run_command_line);
  // Merges the parts that the stages of one run wrote into the report
  // `file` of the whole run: per input in input order, with files as
  // flightlines one decision. False after one error line.
  static bool merge(const std::string& file, const std::vector<std::string>& parts);
  // Under -v: a table of the decision's flightlines and how many there are.
  static void print_summary(const ReportDecision& decision);

 private:
  std::vector<std::string> arguments_;
  OverageDecision::Settings settings_;
  std::string run_mode_;
  std::deque<ReportDecision> decisions_;  // references stay valid
  // A run may warn for every point: the lists keep the first ones only.
  static constexpr size_t kMaxListed = 1000;
  std::vector<std::string> warnings_;
  std::vector<std::string> errors_;
  // The message the next indented lines continue (no list: none), and
  // whether it is also the current decision's error.
  std::vector<std::string>* continued_list_ = nullptr;
  size_t continued_index_ = 0;
  bool continued_error_ = false;
  I64 not_listed_ = 0;
  std::string stage_kind_;
  I64 stage_input_ = -1;
  std::string stage_command_line_;
};

// The marking mode's option name: "classify_as", "flag_as_withheld", ...
const char* marking_name(OverageDecision::Marking marking);
