// The stages of a run spread over many machines. Each stage is the whole
// command line plus one stage option, and does one part of what the run
// does on one machine, with the same steps, so that the outputs are the same
// bytes: per-input mode needs no stages (one input per task); files as
// flightlines go first pass per input, combine the rasters, second pass per
// input.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "las/core/lasheader.hpp"
#include "las/core/platform.hpp"
#include "las/io/lasreader.hpp"
#include "las/layers/trl_file.hpp"
#include "tool/stage_raster.hpp"
#include "tool/trevalon_run.hpp"

using nlohmann::ordered_json;

namespace {

using Stage = TrevalonOptions::Stage;

}  // namespace

int TrevalonRun::run_stage() {
  const Stage stage = options_.stage;
  first_output_ = writers_.get_file_name() ? writers_.get_file_name() : "";
  if (readers_.is_piped()) {
    print_error("'%s' cannot be used with piped input\n", options_.stage_option.c_str());
    return 1;
  }
  const bool faf = readers_.get_files_are_flightlines() != 0 || readers_.get_apply_file_source_ID();
  if (readers_.is_merged() && stage != Stage::PLAN) {
    print_error("'%s' cannot be used with '-merged'\n", options_.stage_option.c_str());
    return 1;
  }
  const bool indexed =
      stage == Stage::INPUT || stage == Stage::FIRST_PASS || stage == Stage::SECOND_PASS;
  if (indexed && options_.stage_index >= readers_.get_file_count()) {
    print_error("'%s' names input %u but the run has %u inputs\n", options_.stage_option.c_str(),
                options_.stage_index, unsigned(readers_.get_file_count()));
    return 1;
  }
  if (stage == Stage::INPUT && faf) {
    print_error("'%s' needs per-input mode. files as flightlines run in passes\n",
                options_.stage_option.c_str());
    return 1;
  }
  if ((stage == Stage::FIRST_PASS || stage == Stage::SECOND_PASS) && !faf) {
    print_error("'%s' needs '-files_are_flightlines'\n", options_.stage_option.c_str());
    return 1;
  }
  switch (stage) {
    case Stage::PLAN:
      return stage_plan();
    case Stage::INPUT:
      return stage_input();
    case Stage::FIRST_PASS:
      return stage_first_pass();
    case Stage::DECIDE:
      return stage_decide();
    case Stage::SECOND_PASS:
      return stage_second_pass();
    case Stage::REPORT:
      return stage_report();
    case Stage::NONE:
      break;
  }
  return 1;
}

std::string TrevalonRun::planned_output(size_t index) {
  const std::string input = readers_.get_file_name(index);
  if (options_.write_layers) {
    const char* directory = options_.apply_layers ? options_.layers_input_directory.c_str()
                                                  : options_.layers_output_directory.c_str();
    return trl::file_name(input, directory);
  }
  if (writers_.get_use_stdout() || writers_.get_use_nil()) return "";
  // A named output goes to the first input; the others derive theirs.
  if (index == 0 && !first_output_.empty()) return first_output_;
  const std::string kept = writers_.get_file_name() ? writers_.get_file_name() : "";
  writers_.set_file_name(nullptr);
  std::string name;
  if (writers_.make_file_name(input.c_str(), -1) && writers_.get_file_name()) {
    name = writers_.get_file_name();
  }
  writers_.set_file_name(kept.empty() ? nullptr : kept.c_str());
  return name;
}

int TrevalonRun::stage_plan() {
  // The plan reads no points and writes nothing but itself.
  const std::string report = options_.report_file;
  options_.report_file.clear();
  const bool faf = readers_.get_files_are_flightlines() != 0 || readers_.get_apply_file_source_ID();
  ordered_json plan;
  plan["version"] = 1;
  plan["mode"] = readers_.is_merged() ? "merged" : (faf ? "files_are_flightlines" : "per_input");
  ordered_json inputs = ordered_json::array();
  ordered_json outputs = ordered_json::array();
  for (size_t k = 0; k < readers_.get_file_count(); k++) {
    inputs.push_back(readers_.get_file_name(k));
    // Merged inputs make one output, named after the first.
    outputs.push_back(readers_.is_merged() && k > 0 ? std::string() : planned_output(k));
  }
  plan["inputs"] = inputs;
  plan["outputs"] = outputs;
  plan["buffered"] = readers_.is_buffered();
  plan["report"] = report.empty() ? ordered_json(nullptr) : ordered_json(report);
  plan["image"] = options_.image;
  const std::string text = plan.dump() + "\n";
  if (fwrite(text.data(), 1, text.size(), stdout) != text.size() || fflush(stdout) != 0) {
    print_error("cannot write the plan to standard output\n");
    return 1;
  }
  return 0;
}

int TrevalonRun::stage_input() {
  const size_t k = options_.stage_index;
  readers_.seek(k);
  // The run's named output belongs to its first input.
  if (k > 0) writers_.set_file_name(nullptr);
  return run_per_input(true);
}

// Still to come: the passes of files as flightlines and the report merge.
int TrevalonRun::stage_first_pass() {
  print_error("'%s' is not available yet\n", options_.stage_option.c_str());
  return 1;
}
int TrevalonRun::stage_decide() {
  return stage_first_pass();
}
int TrevalonRun::stage_second_pass() {
  return stage_first_pass();
}
int TrevalonRun::stage_report() {
  return stage_first_pass();
}
