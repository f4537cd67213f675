/*
 * Builds the JSON report of a run and merges the reports of separate stages into one. start
 * records the arguments and settings, add_decision adds an entry the caller fills in, note
 * captures printed warnings and errors with their indented continuation lines, and set_stage marks
 * the report as one part of a staged run. write serialises it all in a fixed key order through a
 * platform::OutputFile committed at the end. merge reads parts back, checks that they come from
 * the same run, sorts them by stage and input, and rebuilds one report with totals and times
 * recomputed.
 */
#include "tool/run_report.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "las/core/platform.hpp"
#include "tool/overlap_image.hpp"

using nlohmann::ordered_json;

namespace {

// Drops trailing newlines and spaces so a printed message is stored as its text alone.
std::string trimmed(const char* text) {
  std::string s = text;
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// An empty name is written as JSON null, not an empty string.
ordered_json name_or_null(const std::string& name) {
  return name.empty() ? ordered_json(nullptr) : ordered_json(name);
}

ordered_json swath_json(const SwathSummary& s) {
  ordered_json j;
  j["unit"] = s.unit;
  j["pixel_size"] = s.pixel_size;
  j["threshold"] = s.threshold;
  j["quality_level"] = s.quality_level;
  ordered_json images;
  images["dz"] = name_or_null(s.dz_image);
  images["count"] = name_or_null(s.count_image);
  images["ssi"] = name_or_null(s.ssi_image);
  j["images"] = images;
  ordered_json pairs = ordered_json::array();
  for (const SwathPair& p : s.pairs) {
    ordered_json pj;
    pj["flightlines"] = {p.a, p.b};
    pj["pixels"] = p.pixels;
    pj["mean_dz"] = p.mean();
    pj["rmsdz"] = p.rmsdz();
    pj["max_abs_dz"] = p.max_abs;
    pairs.push_back(pj);
  }
  j["pairs"] = pairs;
  // rmsdz and meets_limit are null when no pixel was shared, so nothing is reported from zero
  // pixels.
  j["rmsdz"] = s.pixels ? ordered_json(s.rmsdz()) : ordered_json(nullptr);
  j["rmsdz_limit"] = s.rmsdz_limit;
  j["meets_limit"] = s.pixels ? ordered_json(s.rmsdz() <= s.rmsdz_limit) : ordered_json(nullptr);
  j["checked_over"] =
      "every pixel two flightlines share, not only smooth open ground: slopes, buildings and "
      "vegetation raise it";
  return j;
}

ordered_json flightline_json(const OverageDecision::FlightlineStats& line, U32 index,
                             bool entire_overlap) {
  ordered_json j;
  j["id"] = line.id;
  j["points"] = line.points;
  j["cells_covered"] = line.cells_covered;
  j["cells_won"] = line.cells_won;
  j["points_marked"] = line.marked;
  // Scan-angle extremes are written as null for a flightline with no points.
  if (line.points > 0) {
    j["lowest_abs_scan_angle"] = line.lowest_abs_angle;
    j["highest_abs_scan_angle"] = line.highest_abs_angle;
  } else {
    j["lowest_abs_scan_angle"] = nullptr;
    j["highest_abs_scan_angle"] = nullptr;
  }
  // Colours appear only in overage mode. They are looked up by table position through
  // flightline_colour, the function the image uses, so the colours match.
  if (!entire_overlap) {
    j["colour"] = OverlapImage::hex(OverlapImage::flightline_colour(index, false));
    j["colour_shared"] = OverlapImage::hex(OverlapImage::flightline_colour(index, true));
  }
  return j;
}

// Declared here because its definition follows write further down.
bool write_text(const std::string& file, const std::string& text);

}  // namespace

// CLASSIFY leaves the switch and reaches the final return, as any value not listed would.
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

// The reference points into decisions_, so the next add_decision may reallocate the vector and
// leave it dangling. Fill the entry before adding another.
ReportDecision& RunReport::add_decision() {
  decisions_.emplace_back();
  return decisions_.back();
}

void RunReport::note(MessageKind kind, const char* text) {
  // Plain messages only extend the last listed warning or error. An unindented one, or one with
  // nothing listed before it, ends the continuation.
  if (kind == MessageKind::MESSAGE) {
    // Indented lines right after a warning or an error go on with it.
    if (!continued_list_ || (text[0] != ' ' && text[0] != '\t')) {
      continued_list_ = nullptr;
      return;
    }
    std::string& whole = (*continued_list_)[continued_index_];
    std::string line;
    // Splits at newlines, strips each line's leading blanks and appends the non-empty ones, so "
    // see file\n" adds "\nsee file" to the entry.
    for (const char* c = text;; c++) {
      if (*c == '\n' || *c == '\0') {
        const size_t start = line.find_first_not_of(" \t");
        if (start != std::string::npos) whole += "\n" + line.substr(start);
        line.clear();
        if (*c == '\0') break;
      } else {
        line += *c;
      }
    }
    // When the entry being extended is the decision's first error, the decision's error field is
    // kept equal to the whole entry.
    if (continued_error_) current()->error = whole;
    return;
  }
  continued_list_ = nullptr;
  continued_error_ = false;
  ReportDecision* d = current();
  // The decision's first error is recorded even when the lists are full, so the decision still
  // says why it failed.
  const bool first_error = kind == MessageKind::ERROR && d && d->error.empty();
  if (first_error) d->error = trimmed(text);
  // Warnings and errors share one cap of kMaxListed. Beyond it only a count is kept, and
  // continuation lines are dropped because continued_list_ stays null.
  if (warnings_.size() + errors_.size() >= kMaxListed) {
    not_listed_++;
    return;
  }
  std::vector<std::string>& list = kind == MessageKind::WARNING ? warnings_ : errors_;
  list.push_back(trimmed(text));
  continued_list_ = &list;
  continued_index_ = list.size() - 1;
  continued_error_ = first_error;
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
      // Extents come from inclusive cell bounds: min_column -2, max_column 3 and step 0.5 give 6
      // columns, min_x -1 and max_x (3 + 1) * 0.5 = 2.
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
    if (d.have_swath) j["swath_separation"] = swath_json(d.swath);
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

  // The stage block is written only after set_stage with a non-empty kind, and merge requires it
  // in every part.
  if (!stage_kind_.empty()) {
    ordered_json stage;
    stage["kind"] = stage_kind_;
    stage["input"] = stage_input_ < 0 ? ordered_json(nullptr) : ordered_json(stage_input_);
    stage["command_line"] = stage_command_line_;
    doc["stage"] = stage;
  }
  return write_text(file, doc.dump(2) + "\n");
}

// A negative input is written as null.
void RunReport::set_stage(const char* kind, I64 input, const std::string& run_command_line) {
  stage_kind_ = kind;
  stage_input_ = input;
  stage_command_line_ = run_command_line;
}

namespace {

bool write_text(const std::string& file, const std::string& text) {
  platform::OutputFile out;
  FILE* f = out.create(file, "w");
  if (!f) {
    print_error("cannot create report '%s': %s\n", file.c_str(), platform::error_text(errno));
    return false;
  }
  // A short write is an error, and the file is committed only after the whole text is written.
  if (fwrite(text.data(), 1, text.size(), f) != text.size()) {
    print_error("writing report '%s' failed: %s\n", file.c_str(), platform::error_text(errno));
    return false;
  }
  return out.commit();
}

}  // namespace

void RunReport::print_summary(const ReportDecision& d) {
  print_message("summary: %u flightlines found\n", unsigned(d.flightlines.size()));
  if (d.flightlines.empty()) return;
  print_message("  flightline        points        marked\n");
  for (const OverageDecision::FlightlineStats& line : d.flightlines) {
    print_message("  %10u %13" PRId64 " %13" PRId64 "\n", unsigned(line.id), line.points,
                  line.marked);
  }
}

namespace {

struct ReportPart {
  ordered_json doc;
  std::string name;
  std::string kind;
  I64 input = -1;
  int rank = 0;
};

// Sorts parts by stage: first-pass and input parts first, then decide, then second pass, then any
// other kind.
int kind_rank(const std::string& kind) {
  if (kind == "first_pass" || kind == "input") return 0;
  if (kind == "decide") return 1;
  if (kind == "second_pass") return 2;
  return 3;
}

// Only integer JSON numbers count; a floating value or a missing key gives fallback.
I64 integer_or(const ordered_json& j, const char* key, I64 fallback) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<I64>() : fallback;
}

// Any number is accepted; a missing or non-numeric value gives 0.0.
double number_or(const ordered_json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<double>() : 0.0;
}

const ordered_json* object_at(const ordered_json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_object() ? &*it : nullptr;
}

const ordered_json* array_at(const ordered_json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_array() ? &*it : nullptr;
}

// The one decision of a files-as-flightlines part, or null.
ordered_json* decision_of(ReportPart& part) {
  // A part counts only with exactly one decision object; otherwise the caller skips it.
  auto it = part.doc.find("decisions");
  if (it == part.doc.end() || !it->is_array() || it->size() != 1 || !(*it)[0].is_object()) {
    return nullptr;
  }
  return &(*it)[0];
}

bool read_part(const std::string& name, ReportPart& part) {
  std::ifstream in(name);
  if (!in) {
    print_error("cannot open report part '%s'\n", name.c_str());
    return false;
  }
  part.name = name;
  // With exceptions off, bad JSON parses to a discarded value that is not an object, so the file
  // fails the check below instead of throwing.
  part.doc = ordered_json::parse(in, nullptr, false);
  const ordered_json& d = part.doc;
  const ordered_json* stage = d.is_object() ? object_at(d, "stage") : nullptr;
  const bool ok = stage && d.contains("tool") && d["tool"] == "trevalon" &&
                  array_at(d, "decisions") && array_at(d, "warnings") && array_at(d, "errors") &&
                  stage->contains("kind") && (*stage)["kind"].is_string() &&
                  stage->contains("command_line") && (*stage)["command_line"].is_string() &&
                  d.contains("run_mode") && d["run_mode"].is_string();
  if (!ok) {
    print_error("'%s' is not a report part of a stage\n", name.c_str());
    return false;
  }
  part.kind = (*stage)["kind"].get<std::string>();
  part.input = integer_or(*stage, "input", -1);
  part.rank = kind_rank(part.kind);
  return true;
}

}  // namespace

bool RunReport::merge(const std::string& file, const std::vector<std::string>& names) {
  std::vector<ReportPart> parts(names.size());
  for (size_t k = 0; k < names.size(); k++) {
    if (!read_part(names[k], parts[k])) return false;
  }
  const ordered_json& first = parts[0].doc;
  const std::string command_line = first["stage"]["command_line"].get<std::string>();
  const std::string mode = first["run_mode"].get<std::string>();
  for (const ReportPart& p : parts) {
    // Every part must share the first part's stage command line and run mode.
    if (p.doc["stage"]["command_line"] != command_line || p.doc["run_mode"] != mode) {
      print_error("report parts '%s' and '%s' are of different runs\n", names[0].c_str(),
                  p.name.c_str());
      return false;
    }
  }
  // The sort is stable, so parts of equal rank and input keep the order of names.
  std::stable_sort(parts.begin(), parts.end(), [](const ReportPart& a, const ReportPart& b) {
    return a.rank != b.rank ? a.rank < b.rank : a.input < b.input;
  });

  ordered_json doc;
  doc["tool"] = "trevalon";
  doc["version"] = first.contains("version") ? first["version"] : ordered_json(200304);
  // The merged report names the command together with the report option that produced it.
  doc["command_line"] = command_line + " -report " + file;
  doc["run_mode"] = mode;
  doc["marking"] = first.contains("marking") ? first["marking"] : ordered_json(nullptr);
  ordered_json decisions = ordered_json::array();
  if (mode == "files_are_flightlines") {
    // One decision: the inputs' files from their second passes, the marks
    // of every flightline summed over them.
    ordered_json merged;
    double first_pass = 0.0, decision = 0.0, second_pass = 0.0;
    I64 marked = 0;
    bool have = false;
    std::vector<I64> line_marks;
    for (ReportPart& p : parts) {
      ordered_json* d = decision_of(p);
      if (!d) continue;
      const ordered_json* seconds = object_at(*d, "seconds");
      // First-pass and decide parts add only their times, summed across parts.
      if (p.kind == "first_pass") {
        if (seconds) first_pass += number_or(*seconds, "first_pass");
        continue;
      }
      // The decision was made by a tree of tasks: their times added up.
      if (p.kind == "decide") {
        if (seconds) decision += number_or(*seconds, "decision");
        continue;
      }
      if (p.kind != "second_pass") continue;
      if (seconds) second_pass += number_or(*seconds, "second_pass");
      const ordered_json* files = array_at(*d, "files");
      const ordered_json* lines = array_at(*d, "flightlines");
      // A second pass must carry files and flightlines and name an input within its files list.
      if (!files || !lines || p.input < 0 || size_t(p.input) >= files->size()) {
        print_error("'%s' is not a report part of a stage\n", p.name.c_str());
        return false;
      }
      // The first usable second-pass decision becomes the template. Each later part must have the
      // same file and flightline counts.
      if (!have) {
        merged = *d;
        line_marks.assign(lines->size(), 0);
        have = true;
      }
      ordered_json& merged_files = merged["files"];
      if (merged_files.size() != files->size() || lines->size() != line_marks.size()) {
        print_error("report parts '%s' and '%s' are of different runs\n", names[0].c_str(),
                    p.name.c_str());
        return false;
      }
      // Each second pass supplies only its own input's file entry.
      merged_files[size_t(p.input)] = (*files)[size_t(p.input)];
      // Marks per flightline are summed, so a flightline marking 5 points in one part and 7 in
      // another ends with 12.
      for (size_t k = 0; k < lines->size(); k++) {
        if ((*lines)[k].is_object()) line_marks[k] += integer_or((*lines)[k], "points_marked", 0);
      }
      if (const ordered_json* totals = object_at(*d, "totals")) {
        marked += integer_or(*totals, "points_marked", 0);
      }
      // Image and swath entries come from whichever parts carry them, with a later part replacing
      // an earlier one.
      if (d->contains("image") && (*d)["image"].is_string()) merged["image"] = (*d)["image"];
      // The task that drew the swath separation images tells of them.
      if (d->contains("swath_separation") && (*d)["swath_separation"].is_object()) {
        merged["swath_separation"] = (*d)["swath_separation"];
      }
      // The error kept is the first non-null one in sorted order, starting from the template's
      // own.
      if (merged["error"].is_null() && d->contains("error")) merged["error"] = (*d)["error"];
    }
    // Without a usable second-pass part no decision is written.
    if (have) {
      for (size_t k = 0; k < line_marks.size(); k++) {
        if (merged["flightlines"][k].is_object()) {
          merged["flightlines"][k]["points_marked"] = line_marks[k];
        }
      }
      if (merged["totals"].is_object()) merged["totals"]["points_marked"] = marked;
      merged["seconds"]["first_pass"] = first_pass;
      merged["seconds"]["decision"] = decision;
      merged["seconds"]["second_pass"] = second_pass;
      decisions.push_back(merged);
    }
  } else {
    // Other modes concatenate the decisions of input parts in input order.
    for (const ReportPart& p : parts) {
      if (p.kind != "input") continue;
      for (const ordered_json& d : p.doc["decisions"]) decisions.push_back(d);
    }
  }
  doc["decisions"] = decisions;
  // Totals are recomputed from the merged decisions, not taken from the parts.
  I64 read = 0, excluded = 0, marked = 0;
  for (const ordered_json& d : decisions) {
    const ordered_json* totals = d.is_object() ? object_at(d, "totals") : nullptr;
    if (!totals) continue;
    read += integer_or(*totals, "points_read", 0);
    excluded += integer_or(*totals, "points_excluded", 0);
    marked += integer_or(*totals, "points_marked", 0);
  }
  ordered_json totals;
  totals["points_read"] = read;
  totals["points_excluded"] = excluded;
  totals["points_marked"] = marked;
  doc["totals"] = totals;
  ordered_json warnings = ordered_json::array(), errors = ordered_json::array();
  I64 not_listed = 0, exit_status = 0;
  for (const ReportPart& p : parts) {
    for (const ordered_json& w : p.doc["warnings"]) warnings.push_back(w);
    for (const ordered_json& e : p.doc["errors"]) errors.push_back(e);
    not_listed += integer_or(p.doc, "messages_not_listed", 0);
    // The highest exit status wins, and a part without one counts as 1, so statuses 0, 0 and 2
    // give 2.
    exit_status = std::max(exit_status, integer_or(p.doc, "exit_status", 1));
  }
  doc["warnings"] = warnings;
  doc["errors"] = errors;
  doc["messages_not_listed"] = not_listed;
  doc["exit_status"] = exit_status;
  return write_text(file, doc.dump(2) + "\n");
}
