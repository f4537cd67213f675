#include "tool/run_report.hpp"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "las/core/platform.hpp"
#include "tool/overlap_image.hpp"

using nlohmann::ordered_json;

namespace {

std::string trimmed(const char* text) {
  std::string s = text;
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

ordered_json flightline_json(const OverageDecision::FlightlineStats& line, U32 index,
                             bool entire_overlap) {
  ordered_json j;
  j["id"] = line.id;
  j["points"] = line.points;
  j["cells_covered"] = line.cells_covered;
  j["cells_won"] = line.cells_won;
  j["points_marked"] = line.marked;
  if (line.points > 0) {
    j["lowest_abs_scan_angle"] = line.lowest_abs_angle;
    j["highest_abs_scan_angle"] = line.highest_abs_angle;
  } else {
    j["lowest_abs_scan_angle"] = nullptr;
    j["highest_abs_scan_angle"] = nullptr;
  }
  if (!entire_overlap) {
    j["colour"] = OverlapImage::hex(OverlapImage::flightline_colour(index, false));
    j["colour_shared"] = OverlapImage::hex(OverlapImage::flightline_colour(index, true));
  }
  return j;
}

}  // namespace

const char* marking_name(OverageDecision::Marking marking) {
  switch (marking) {
    case OverageDecision::REMOVE:
      return "remove_overage";
    case OverageDecision::FLAG_WITHHELD:
      return "flag_as_withheld";
    case OverageDecision::FLAG_OVERLAP:
      return "flag_as_overlap";
    case OverageDecision::CLASSIFY:
      break;
  }
  return "classify_as";
}

void RunReport::start(std::vector<std::string> arguments, const OverageDecision::Settings& settings,
                      const char* run_mode) {
  arguments_ = std::move(arguments);
  settings_ = settings;
  run_mode_ = run_mode;
}

ReportDecision& RunReport::add_decision() {
  decisions_.emplace_back();
  return decisions_.back();
}

void RunReport::note(MessageKind kind, const char* text) {
  if (kind == MessageKind::MESSAGE) return;
  if (kind == MessageKind::ERROR) {
    ReportDecision* d = current();
    if (d && d->error.empty()) d->error = trimmed(text);
  }
  if (warnings_.size() + errors_.size() >= kMaxListed) {
    not_listed_++;
    return;
  }
  (kind == MessageKind::WARNING ? warnings_ : errors_).push_back(trimmed(text));
}

bool RunReport::write(const std::string& file, int exit_status) const {
  ordered_json doc;
  doc["tool"] = "trevalon";
  doc["version"] = 200304;
  std::string line;
  for (const std::string& a : arguments_) {
    if (!line.empty()) line += ' ';
    line += a;
  }
  doc["command_line"] = line;
  doc["run_mode"] = run_mode_;
  ordered_json marking;
  marking["mode"] = marking_name(settings_.marking);
  if (settings_.marking == OverageDecision::CLASSIFY) {
    marking["classification"] = settings_.classification;
  }
  marking["entire_overlap"] = settings_.entire_overlap;
  doc["marking"] = marking;

  ordered_json decisions = ordered_json::array();
  I64 read = 0, excluded = 0, marked = 0;
  for (const ReportDecision& d : decisions_) {
    ordered_json j;
    ordered_json files = ordered_json::array();
    for (const ReportFile& f : d.files) {
      ordered_json fj;
      fj["input"] = f.input;
      if (!f.merged_inputs.empty()) fj["merged_inputs"] = f.merged_inputs;
      fj["output"] = f.output.empty() ? ordered_json(nullptr) : ordered_json(f.output);
      fj["point_type"] = f.point_type;
      fj["points_read"] = f.points_read;
      fj["points_marked"] = f.points_marked;
      files.push_back(fj);
    }
    j["files"] = files;
    j["step"] = d.step;
    j["units"] = d.units;
    j["units_from"] = d.units_from;
    if (d.have_grid) {
      ordered_json g;
      g["min_column"] = d.min_column;
      g["min_row"] = d.min_row;
      g["max_column"] = d.max_column;
      g["max_row"] = d.max_row;
      g["columns"] = I64(d.max_column) - I64(d.min_column) + 1;
      g["rows"] = I64(d.max_row) - I64(d.min_row) + 1;
      g["min_x"] = F64(d.min_column) * d.step;
      g["min_y"] = F64(d.min_row) * d.step;
      g["max_x"] = (F64(d.max_column) + 1.0) * d.step;
      g["max_y"] = (F64(d.max_row) + 1.0) * d.step;
      j["grid"] = g;
    } else {
      j["grid"] = nullptr;
    }
    ordered_json lines = ordered_json::array();
    for (size_t k = 0; k < d.flightlines.size(); k++) {
      lines.push_back(flightline_json(d.flightlines[k], U32(k), settings_.entire_overlap));
    }
    j["flightlines"] = lines;
    ordered_json totals;
    totals["flightlines"] = d.flightlines.size();
    totals["points_read"] = d.points_read;
    totals["points_excluded"] = d.points_excluded;
    totals["points_marked"] = d.points_marked;
    j["totals"] = totals;
    ordered_json seconds;
    seconds["first_pass"] = d.first_pass_seconds;
    seconds["decision"] = d.decision_seconds;
    seconds["second_pass"] = d.second_pass_seconds;
    j["seconds"] = seconds;
    j["image"] = d.image.empty() ? ordered_json(nullptr) : ordered_json(d.image);
    j["error"] = d.error.empty() ? ordered_json(nullptr) : ordered_json(d.error);
    decisions.push_back(j);
    read += d.points_read;
    excluded += d.points_excluded;
    marked += d.points_marked;
  }
  doc["decisions"] = decisions;
  ordered_json totals;
  totals["points_read"] = read;
  totals["points_excluded"] = excluded;
  totals["points_marked"] = marked;
  doc["totals"] = totals;
  doc["warnings"] = warnings_;
  doc["errors"] = errors_;
  doc["messages_not_listed"] = not_listed_;
  doc["exit_status"] = exit_status;

  const std::string text = doc.dump(2) + "\n";
  platform::OutputFile out;
  FILE* f = out.create(file, "w");
  if (!f) {
    print_error("cannot create report '%s': %s\n", file.c_str(), platform::error_text(errno));
    return false;
  }
  if (fwrite(text.data(), 1, text.size(), f) != text.size()) {
    print_error("writing report '%s' failed: %s\n", file.c_str(), platform::error_text(errno));
    return false;
  }
  return out.commit();
}

void RunReport::print_summary(const ReportDecision& d) {
  print_message("summary: %u flightlines found\n", unsigned(d.flightlines.size()));
  if (d.flightlines.empty()) return;
  print_message("  flightline        points        marked\n");
  for (const OverageDecision::FlightlineStats& line : d.flightlines) {
    print_message("  %10u %13" PRId64 " %13" PRId64 "\n", unsigned(line.id), line.points,
                  line.marked);
  }
}
