// The stages of a run spread over many machines. Each stage is the whole
// command line plus one stage option, and does one part of what the run
// does on one machine, with the same steps, so that the outputs are the same
// bytes: per-input mode needs no stages (one input per task); files as
// flightlines go first pass per input, combine the rasters, second pass per
// input.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <nlohmann/json.hpp>

#include "las/core/checksum.hpp"
#include "las/core/lasheader.hpp"
#include "las/core/platform.hpp"
#include "las/io/lasreader.hpp"
#include "las/layers/trl_file.hpp"
#include "raster/lasraster.hpp"
#include "tool/stage_raster.hpp"
#include "tool/stage_swath.hpp"
#include "tool/trevalon_run.hpp"

using nlohmann::ordered_json;

namespace {

using Stage = TrevalonOptions::Stage;

}  // namespace

bool TrevalonRun::stage_print(StagePrint* print) {
  // The inputs are hashed apart from the words that name them: by base name
  // and size, which other machines see alike whatever their paths.
  std::vector<std::string> words = without_stage_options(arguments_, true);
  if (!words.empty()) words.erase(words.begin());
  print->options = stage_settings(words);
  print->settings = stage_settings_hash(print->options);
  U64 inputs = kHashStart;
  for (size_t k = 0; k < readers_.get_file_count(); k++) {
    const std::string name = readers_.get_file_name(k);
    I64 size = 0, modified = 0;
    if (!platform::file_size_and_time(name.c_str(), &size, &modified)) {
      print_error("cannot look at input '%s': %s\n", name.c_str(), platform::error_text(errno));
      return false;
    }
    const size_t slash = name.find_last_of('/');
    inputs = hash64_text(inputs, slash == std::string::npos ? name : name.substr(slash + 1));
    inputs = hash64_text(inputs, std::to_string(size));
  }
  print->inputs = inputs;
  return true;
}

int TrevalonRun::run_stage() {
  const Stage stage = options_.stage;
  const bool indexed_stage =
      stage == Stage::INPUT || stage == Stage::FIRST_PASS || stage == Stage::SECOND_PASS;
  // A report part tells the merge which task wrote it.
  static const char* const kKinds[] = {"",       "plan",        "input", "first_pass",
                                       "decide", "second_pass", "report"};
  std::string whole;
  for (const std::string& a : without_stage_options(arguments_, true)) {
    whole += whole.empty() ? a : " " + a;
  }
  report_.set_stage(kKinds[int(stage)], indexed_stage ? I64(options_.stage_index) : -1, whole);
  if (readers_.is_piped()) {
    print_error("'%s' cannot be used with piped input\n", options_.stage_option.c_str());
    return 1;
  }
  const bool faf = readers_.get_files_are_flightlines() != 0 || readers_.get_apply_file_source_ID();
  if (readers_.is_merged() && stage != Stage::PLAN) {
    print_error("'%s' cannot be used with '-merged'\n", options_.stage_option.c_str());
    return 1;
  }
  if (indexed_stage && options_.stage_index >= readers_.get_file_count()) {
    print_error("'%s' names input %u but the run has %u inputs\n", options_.stage_option.c_str(),
                options_.stage_index, unsigned(readers_.get_file_count()));
    return 1;
  }
  const bool writes =
      stage == Stage::FIRST_PASS || stage == Stage::DECIDE || stage == Stage::REPORT;
  for (const std::string& input : readers_.get_file_names()) {
    const std::string& file = options_.stage_file;
    if (writes && (file == input || platform::same_file(file.c_str(), input.c_str()))) {
      print_error("'%s' would replace an input\n", file.c_str());
      return 1;
    }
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
  return index < plan_.size() ? plan_.output(index) : std::string();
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
    outputs.push_back(planned_output(k));
  }
  plan["inputs"] = inputs;
  plan["outputs"] = outputs;
  plan["buffered"] = readers_.is_buffered();
  plan["report"] = report.empty() ? ordered_json(nullptr) : ordered_json(report);
  plan["image"] = options_.image;
  plan["swath_separation"] = options_.swath_separation;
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

bool TrevalonRun::stage_grid_from_earlier(size_t index, std::unique_ptr<OverageDecision>& overage,
                                          ReportDecision& report, F32* step) {
  // As the whole run: the first input the marking does not skip decides the
  // grid. When that is input `index` itself, its own pass decides, with
  // its messages.
  for (size_t e = 0; e < readers_.get_file_count(); e++) {
    readers_.seek(e);
    std::unique_ptr<LASreader> reader = open_for_first_pass();
    const char* name = readers_.get_file_name();
    if (!reader) return false;
    if (flag_as_overlap_skips_type(reader->header.point_data_format)) continue;
    if (e == index) break;
    reader = reproject(std::move(reader), name);
    if (!reader) return false;
    *step = step_for(reader->header, name, false);
    report_units(report, *step);
    overage =
        std::make_unique<OverageDecision>(overage_settings(*step, true), readers_.get_ignore());
    if (options_.swath_separation) start_swath(*overage, reader->header, *step, true);
    break;
  }
  readers_.seek(index);
  return true;
}

int TrevalonRun::stage_first_pass() {
  const size_t k = options_.stage_index;
  if (k == 0 && readers_.get_file_count() == 1) {
    print_warning("input has only one flightline. there is no overlap to compute.\n");
  }
  std::unique_ptr<OverageDecision> overage;
  const SwathScope swath_scope{swath_};
  std::unique_ptr<LASreader> piped;
  ReportDecision& report = report_.add_decision();
  F32 step = options_.step;
  const double start = platform::elapsed_seconds();
  try {
    if (!stage_grid_from_earlier(k, overage, report, &step)) return 1;
    const int code = rasterize_file(overage, piped, report, &step);
    report.first_pass_seconds = platform::elapsed_seconds() - start;
    if (code != kContinue) return code;
    StageGrid grid;
    if (!stage_print(&grid.print)) return 1;
    grid.step = step;
    grid.entire_overlap = options_.entire_overlap;
    grid.input_count = U32(readers_.get_file_count());
    grid.units = report.units;
    grid.units_from = report.units_from;
    StageLine line;
    line.order = U32(k);
    line.skipped = skipped_.back();
    line.points_read = report.files.back().points_read;
    LASraster* raster = nullptr;
    if (!line.skipped) {
      line.stats = overage->flightline_stats(0);
      line.points_excluded = overage->excluded_points();
      line.filled_cells = overage->filled_cells();
      raster = overage->flightline_raster(0);
      // The first input's task judges the grid, as the first pass of a
      // whole run would (once, not in every task).
      if (k == 0) check_grid_scale(*overage, line.points_read);
    }
    if (!write_stage_raster(options_.stage_file, grid, line, raster)) return 1;
    if (options_.swath_separation &&
        !write_stage_swath(swath_stage_file(options_.stage_file), grid.print, U32(k),
                           grid.input_count, swath_.get(), swath_where_)) {
      return 1;
    }
  } catch (const std::bad_alloc&) {
    print_error("first pass of '%s'. maybe out of memory?\n", readers_.get_file_name(k));
    return 1;
  }
  return 0;
}

int TrevalonRun::stage_decide() {
  StagePrint print;
  if (!stage_print(&print)) return 1;
  try {
    // The task's part of the report holds the time it took, which the
    // merged report adds up over the tree of decides.
    const double start = platform::elapsed_seconds();
    const bool ok =
        combine_stage_rasters(options_.stage_file, options_.stage_inputs,
                              U32(readers_.get_file_count()), options_.entire_overlap, print);
    report_.add_decision().decision_seconds = platform::elapsed_seconds() - start;
    return ok ? 0 : 1;
  } catch (const std::bad_alloc&) {
    print_error("combining into '%s'. maybe out of memory?\n", options_.stage_file.c_str());
    return 1;
  }
}

int TrevalonRun::stage_second_pass() {
  const size_t k = options_.stage_index;
  const size_t files = readers_.get_file_count();
  StageRasterReader decision;
  if (!decision.open(options_.stage_file)) return 1;
  const StageGrid& grid = decision.grid();
  const std::vector<StageLine>& lines = decision.lines();
  if (grid.input_count != files || lines.size() != files) {
    print_error("'%s' does not cover every input of the run\n", options_.stage_file.c_str());
    return 1;
  }
  if (grid.entire_overlap != options_.entire_overlap) {
    print_error("'%s' was decided %s '-entire_overlap'\n", options_.stage_file.c_str(),
                grid.entire_overlap ? "with" : "without");
    return 1;
  }
  StagePrint print;
  if (!stage_print(&print) || !stage_print_matches(options_.stage_file, grid.print, print)) {
    return 1;
  }
  try {
    auto overage =
        std::make_unique<OverageDecision>(overage_settings(grid.step, true), readers_.get_ignore());
    ReportDecision& report = report_.add_decision();
    report.step = grid.step;
    report.units = grid.units;
    report.units_from = grid.units_from;
    // Inputs the marking skips have no place in the flightline table.
    constexpr U32 kNoLine = 0xFFFFFFFFu;
    std::vector<U32> table(files, kNoLine);
    std::vector<U16> ids(files, 0);
    I64 excluded = 0, filled = 0;
    U32 count = 0;
    skipped_.clear();
    for (const StageLine& l : lines) {
      skipped_.push_back(l.skipped);
      ReportFile& file = report.files.emplace_back();
      file.input = readers_.get_file_name(l.order);
      file.points_read = l.points_read;
      report.points_read += l.points_read;
      excluded += l.points_excluded;
      filled += l.filled_cells;
      if (l.skipped) continue;
      table[l.order] = count++;
      ids[l.order] = l.stats.id;
      overage->load_flightline(l.stats);
    }
    I32 c0 = 0, r0 = 0, c1 = 0, r1 = 0;
    const bool have = stage_bounds(lines, &c0, &r0, &c1, &r1);
    overage->load_grid(have, c0, r0, c1, r1, U32(std::min<I64>(filled, I64(U32_MAX))), excluded);
    report.have_grid = have;
    report.min_column = c0;
    report.min_row = r0;
    report.max_column = c1;
    report.max_row = r1;
    // One image for the run, named after its first output: written by the
    // task that writes that output.
    std::string first_output;
    for (size_t e = 0; e < files && first_output.empty(); e++) first_output = planned_output(e);
    image_ready_ = options_.image && have && !first_output.empty() &&
                   planned_output(k) == first_output &&
                   image_.begin(c0, r0, c1, r1, F64(grid.step), grid.entire_overlap);
    // The points of input K fall only into the cells of its own first
    // pass: the task keeps just those, unless it draws the whole image.
    const StageLine& own = lines[k];
    const bool window = !image_ready_;
    StageTile tile;
    while (decision.next_tile(tile)) {
      for (U32 cell = 0; cell < StageTile::kCells; cell++) {
        const StageCell& c = tile.cells[cell];
        I32 column, row;
        if (c.covering == 0 || !stage_cell_position(tile, cell, &column, &row)) continue;
        if (window && !(own.has_bounds && column >= own.min_column && column <= own.max_column &&
                        row >= own.min_row && row <= own.max_row)) {
          continue;
        }
        if (!overage->load_cell(column, row, ids[c.best], c.covering)) return 1;
        if (image_ready_) image_.cell(column, row, table[c.best], c.covering);
      }
    }
    if (decision.failed()) return 1;
    // The run's named output belongs to its first input.
    if (k > 0) writers_.set_file_name(nullptr);
    std::unique_ptr<LASreader> piped;
    const double start = platform::elapsed_seconds();
    const int code = write_files(*overage, piped, k, true);
    report.second_pass_seconds = platform::elapsed_seconds() - start;
    if (code != kContinue) return code;
    // The images of the run are drawn by the task that writes its first
    // output, from the sums of every first pass.
    if (options_.swath_separation && !first_output.empty() && planned_output(k) == first_output) {
      if (options_.stage_swath.empty()) {
        print_error(
            "'%s' writes the first output: its swath separation images need "
            "'-stage_swath' with the files of every first pass\n",
            options_.stage_option.c_str());
        return 1;
      }
      report.have_swath = true;
      report.swath = SwathSummary();
      if (!make_swath_images_from_stages(options_.stage_swath, print, U32(files),
                                         swath_image_name(first_output, "dz"),
                                         swath_image_name(first_output, "count"),
                                         swath_image_name(first_output, "ssi"), &report.swath)) {
        failed_ = true;
      }
    }
    finish_decision(*overage, report, first_output);
  } catch (const std::bad_alloc&) {
    print_error("second pass of '%s'. maybe out of memory?\n", readers_.get_file_name(k));
    return 1;
  }
  return failed_ ? 1 : 0;
}

int TrevalonRun::stage_report() {
  try {
    return RunReport::merge(options_.stage_file, options_.stage_inputs) ? 0 : 1;
  } catch (const std::bad_alloc&) {
    print_error("merging the report '%s'. maybe out of memory?\n", options_.stage_file.c_str());
    return 1;
  }
}
