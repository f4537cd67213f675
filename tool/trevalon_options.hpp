// The tool's own command-line options, parsed after the projection, input
// and output parsers have taken theirs.
#pragma once

#include <string>
#include <vector>

#include "las/core/types.hpp"
#include "tool/overage_decision.hpp"

struct TrevalonOptions {
  bool verbose = false;
  bool very_verbose = false;
  bool quiet = false;
  bool wait = false;
  bool feet = false;
  F32 step = 1.0f;
  // Megabytes of raster tiles one decision keeps in memory; beyond, they
  // spill to temporary files.
  F32 raster_memory = 512.0f;
  bool step_in_degrees = false;  // -step stays in degrees for degree points
  bool flag_as_withheld = false;
  bool flag_as_overlap = false;
  bool remove_overage = false;
  I32 classify_as = 12;
  bool entire_overlap = false;
  bool recover_flightlines = false;
  F32 recovery_interval = 10.0f;
  U32 codec_threads = 0;  // 0: the cores available
  bool apply_layers = false;
  I32 layers_to_apply = 2147483647;
  std::string layers_input_directory;
  bool write_layers = false;
  std::string layers_output_directory;
  // Inputs of a per-input run processed at once (-cores).
  U32 cores = 1;
  std::string report_file;  // -report: the run report's JSON file
  bool image = false;       // -image: an overlap image beside each output
  // -swath_separation: height-difference GeoTIFFs beside each output, in
  // pixels of `ssi_step` (0: the decision's step), classed by the quality
  // level `ql`.
  bool swath_separation = false;
  F64 ssi_step = 0.0;
  I32 ql = 2;
  bool ql_given = false;
  std::string command_line;  // kept for the layers written, at most 4096 bytes

  // One stage of a run spread over many machines; NONE: the whole run here.
  enum class Stage { NONE, PLAN, INPUT, FIRST_PASS, DECIDE, SECOND_PASS, REPORT };
  Stage stage = Stage::NONE;
  std::string stage_option;  // as typed, for the messages
  U32 stage_index = 0;       // K of -stage_input, -stage_first_pass, -stage_second_pass
  std::string stage_file;    // the raster, decision or report written or read
  std::string stage_part;    // with -report: where this task's part of it goes
  std::vector<std::string> stage_inputs;  // -stage_decide and -stage_report: the parts
  // -stage_swath: the swath sums of the first passes (the second pass of
  // the run's first output makes the images from them).
  std::vector<std::string> stage_swath;
  // The output of the one input a batch copy or a task writes, as planned by
  // the run that started it.
  std::string planned_output;

  // The marking that applies when several were given.
  OverageDecision::Marking marking() const {
    if (remove_overage) return OverageDecision::REMOVE;
    if (flag_as_withheld) return OverageDecision::FLAG_WITHHELD;
    if (flag_as_overlap) return OverageDecision::FLAG_OVERLAP;
    return OverageDecision::CLASSIFY;
  }
};

// What option parsing asks the driver to do next.
enum class ToolParse { RUN, EXIT_OK, EXIT_ERROR };

// Before the other parsers: replaces a leading en dash (0x96) by '-', notes
// -feet, and assembles the command line text when layers are written.
void preprocess_arguments(int argc, char* argv[], TrevalonOptions& options);

// The command line of the whole run that a stage is part of: `args`
// without the stage option and its values (and without -report and its
// file when asked).
std::vector<std::string> without_stage_options(const std::vector<std::string>& args,
                                               bool without_report = false);

// Parses what the other parsers left. Prints its own messages.
ToolParse parse_tool_options(int argc, char* argv[], TrevalonOptions& options);

void print_version();
void print_usage();
// Whether the command line holds -h or -help.
bool asks_for_help(int argc, char* argv[]);
// After the usage under -h: the tool's own options, grouped, and examples.
void print_tool_help();

// The texts the output header carries.
extern const char* const kSystemIdentifier;
extern const char* const kGeneratingSoftware;
