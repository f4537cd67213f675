#include "tool/trevalon_driver.hpp"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "las/codec/chunk_pipeline.hpp"
#include "las/codec/lasitem_point14.hpp"
#include "las/core/error_hold.hpp"
#include "las/core/lasheader.hpp"
#include "las/core/messages.hpp"
#include "las/core/platform.hpp"
#include "las/filter/lasfilter.hpp"
#include "las/io/lasreader.hpp"
#include "las/io/lasreader_factory.hpp"
#include "las/io/lasreader_las.hpp"
#include "las/io/laswriter.hpp"
#include "las/io/laswriter_factory.hpp"
#include "las/layers/amendor.hpp"
#include "las/layers/lasapply.hpp"
#include "las/layers/laswriter_deleted.hpp"
#include "las/layers/trl_file.hpp"
#include "las/transform/lastransform.hpp"
#include "proj/projection_converter.hpp"
#include "tool/flightline_recovery.hpp"
#include "tool/lasreader_reprojected.hpp"
#include "tool/overage_decision.hpp"
#include "tool/overlap_image.hpp"
#include "tool/point_program.hpp"
#include "tool/progress.hpp"
#include "tool/run_report.hpp"
#include "tool/stage_swath.hpp"
#include "tool/trevalon_batch.hpp"
#include "tool/trevalon_options.hpp"
#include "tool/trevalon_run.hpp"

namespace {

// Buffer of the TRL file streams.
constexpr U32 kLayersBuffer = 65536;

// Said once per run, however many inputs state no system.
constexpr const char* kAssumedUnits =
    "an input states no coordinate system (neither geo keys nor WKT). taking its units to be "
    "meters. say otherwise with '-feet' or '-epsg <code>'\n";

}  // namespace

TrevalonRun* TrevalonRun::active_ = nullptr;

void TrevalonRun::on_message(MessageKind kind, const char* text) {
  if (!active_) return;
  active_->progress_.interrupt();
  active_->report_.note(kind, text);
}

void TrevalonRun::note_shortfall(const LASreader& reader, const std::string& name) {
  if (!reader.truncated()) return;
  const std::string input =
      reader.shortfall_input().empty() ? or_piped(name.c_str()) : reader.shortfall_input();
  for (Shortfall& known : shortfalls_) {
    if (known.input != input) continue;
    // Every pass reads the same points: the last one tells.
    known.read = reader.shortfall_read();
    known.claimed = reader.shortfall_claimed();
    return;
  }
  shortfalls_.push_back({input, reader.shortfall_read(), reader.shortfall_claimed()});
}

int TrevalonRun::tell_shortfalls(int code) {
  for (const Shortfall& s : shortfalls_) print_shortfall(s.input.c_str(), s.read, s.claimed);
  return shortfalls_.empty() ? code : 1;
}

int TrevalonRun::end(int code) {
  if (options_.wait || prompted_) {
    print_message("<press ENTER>\n");
    getc(stdin);
  }
  return code;
}

bool TrevalonRun::prompt_for_files() {
  print_message("%s is better run in the command line\n", argv_[0]);
  char buffer[256];
  auto ask = [&buffer](const char* prompt, std::string& out) {
    print_message("%s", prompt);
    if (!fgets(buffer, sizeof(buffer), stdin)) return false;
    size_t n = strlen(buffer);
    // Only the line end goes; a name may end in any other character.
    if (n > 0 && buffer[n - 1] == '\n') buffer[--n] = '\0';
    if (n > 0 && buffer[n - 1] == '\r') buffer[--n] = '\0';
    out.assign(buffer, n);
    return true;
  };
  std::string input, output;
  if (!ask("enter input file: ", input) || input.empty()) return false;
  readers_.add_file_name(input.c_str());
  if (ask("enter output file: ", output) && !output.empty()) writers_.set_file_name(output.c_str());
  return true;
}

int TrevalonRun::startup() {
  arguments_.assign(argv_, argv_ + argc_);
  if (argc_ == 1) {
    prompted_ = true;
    if (!prompt_for_files()) {
      print_error("no input specified\n");
      return end(1);
    }
  } else {
    preprocess_arguments(argc_, argv_, options_);
    arguments_.assign(argv_, argv_ + argc_);
    if (asks_for_help(argc_, argv_)) {
      // Read or paged on standard output: the tool's own options first, then
      // the long lists of the input, filter, transform and output options.
      set_messages_to_stdout(true);
      print_version();
      print_usage();
      print_tool_help();
      print_message("\ninput, filter, transform, ignore, output and projection options:\n");
      readers_.parse(argc_, argv_, true);
      writers_.parse(argc_, argv_);
      projection_.parse(argc_, argv_);
      fflush(stdout);
      set_messages_to_stdout(false);
      return 0;
    }
    if (!projection_.parse(argc_, argv_)) return 1;
    if (!readers_.parse(argc_, argv_, true)) return 1;
    if (!writers_.parse(argc_, argv_)) return 1;
    switch (parse_tool_options(argc_, argv_, options_)) {
      case ToolParse::EXIT_OK:
        return 0;
      case ToolParse::EXIT_ERROR:
        return 1;
      case ToolParse::RUN:
        break;
    }
    set_codec_threads(options_.codec_threads);
    readers_.set_verbose(options_.verbose);
    if (!layers_options_allowed(options_.apply_layers, options_.write_layers, options_.quiet,
                                readers_, projection_)) {
      return 1;
    }
  }
  if (readers_.get_file_count() == 0 && !readers_.is_piped()) {
    print_error("no input specified\n");
    return end(1);
  }
  const char* first = readers_.get_file_count() ? readers_.get_file_name(0) : nullptr;
  const char* output = writers_.get_file_name();
  if (first && output && (strcmp(first, output) == 0 || platform::same_file(first, output))) {
    print_error("input and output file name are identical\n");
    print_usage();
    return end(1);
  }
  // Opening an output must never truncate an input still to be read.
  writers_.set_protected_files(readers_.get_file_names());
  for (const std::string& input : readers_.get_file_names()) {
    for (const std::string* report : {&options_.report_file, &options_.stage_part}) {
      if (!report->empty() &&
          (*report == input || platform::same_file(report->c_str(), input.c_str()))) {
        print_error("the report '%s' would replace an input\n", report->c_str());
        options_.report_file.clear();
        options_.stage_part.clear();
        return end(1);
      }
    }
  }
  if (!make_plan()) {
    // A report that would have replaced another file of the run is not written either.
    const std::string clash = platform::file_key(plan_.clash());
    for (std::string* report : {&options_.report_file, &options_.stage_part}) {
      if (!report->empty() && platform::file_key(*report) == clash) report->clear();
    }
    return end(1);
  }
  const bool faf = readers_.get_files_are_flightlines() != 0 || readers_.get_apply_file_source_ID();
  report_.start(arguments_, overage_settings(options_.step, false),
                readers_.is_merged() ? "merged" : (faf ? "files_are_flightlines" : "per_input"));
  const std::string& layers_directory =
      options_.apply_layers ? options_.layers_input_directory : options_.layers_output_directory;
  if (!output_directory_takes_files(writers_, options_.write_layers, layers_directory, first)) {
    return end(1);
  }
  // A report that cannot be written would fail the run at its end.
  for (std::string* report : {&options_.report_file, &options_.stage_part}) {
    if (!report->empty() && !directory_takes_files(*report, false, "report")) {
      options_.report_file.clear();
      options_.stage_part.clear();
      return end(1);
    }
  }

  projection_given_ = projection_.has_projection(true);
  output_header_.take_given_system(projection_);
  return kContinue;
}

bool TrevalonRun::make_plan() {
  using Stage = TrevalonOptions::Stage;
  OutputPlan::Settings settings;
  const bool faf = readers_.get_files_are_flightlines() != 0 || readers_.get_apply_file_source_ID();
  settings.mode = readers_.is_merged() ? OutputPlan::Mode::MERGED
                  : faf                ? OutputPlan::Mode::FILES_ARE_FLIGHTLINES
                                       : OutputPlan::Mode::PER_INPUT;
  settings.layers = options_.write_layers;
  settings.layers_directory =
      options_.apply_layers ? options_.layers_input_directory : options_.layers_output_directory;
  settings.image = options_.image;
  settings.swath = options_.swath_separation;
  if (!options_.report_file.empty())
    settings.others.emplace_back(options_.report_file, "the report");
  if (!options_.stage_part.empty()) {
    settings.others.emplace_back(options_.stage_part, "the report part");
  }
  // The merge of a report writes the run's report itself.
  if (options_.stage == Stage::FIRST_PASS || options_.stage == Stage::DECIDE) {
    settings.others.emplace_back(options_.stage_file, "the stage file");
  }
  if (options_.stage == Stage::DECIDE || options_.stage == Stage::REPORT) {
    const char* what = options_.stage == Stage::DECIDE ? "the raster" : "the report part";
    for (const std::string& part : options_.stage_inputs) settings.read.emplace_back(part, what);
  }
  if (options_.stage == Stage::SECOND_PASS) {
    settings.read.emplace_back(options_.stage_file, "the decision");
  }
  for (const std::string& sums : options_.stage_swath) {
    settings.read.emplace_back(sums, "the swath stage file");
  }
  if (options_.stage == Stage::FIRST_PASS && options_.swath_separation) {
    settings.others.emplace_back(swath_stage_file(options_.stage_file), "the swath stage file");
  }
  // A copy of a batch has one input; a task names the input it works on.
  if (!options_.planned_output.empty()) {
    const bool indexed = options_.stage == Stage::INPUT || options_.stage == Stage::SECOND_PASS;
    settings.given[indexed ? options_.stage_index : 0] = options_.planned_output;
  }
  // The run planned already said what it renamed.
  settings.tell = options_.stage == Stage::NONE || options_.stage == Stage::PLAN;
  std::vector<std::string> inputs = readers_.get_file_names();
  if (readers_.is_piped()) inputs.emplace_back();
  return plan_.make(inputs, writers_, settings);
}

bool TrevalonRun::input_in_feet(const LASheader& header, const char* name) {
  // Reprojected points are in the target's units.
  if (reprojecting()) return projection_.horizontal_unit_code(false) != 9001;
  if (!projection_given_) {
    crs_from_ = projection_.set_source_from_header(header, name);
  }
  return projection_.horizontal_unit_code(true) != 9001;
}

bool TrevalonRun::peek_header(const char* name, LASreaderLAS& peek) {
  // Only LAS and VZK files carry geo keys in their header.
  if (!name || !(strstr(name, ".las") || strstr(name, ".LAS") || strstr(name, ".vzk") ||
                 strstr(name, ".VZK"))) {
    return false;
  }
  // Opened whole, not peeked: the system is in the records after the
  // header, which a peek leaves unread. A file that fails here is told of
  // by the reader that reads its points, once.
  ErrorHold hold;
  if (peek.open(name, 512, false)) return true;
  hold.drop();
  return false;
}

void TrevalonRun::warm_up_batch() {
  // The copies inherit what is looked up here: the first input's system,
  // which the tiles of a survey share.
  if (projection_given_ || reprojecting()) return;
  LASreaderLAS peek;
  if (peek_header(readers_.get_file_name(0), peek)) {
    input_in_feet(peek.header, readers_.get_file_name(0));
  }
}

void TrevalonRun::warn_merged_units(const LASheader& merged, F32 step) {
  if (options_.feet || projection_given_) return;
  for (size_t i = 1; i < readers_.get_file_count(); i++) {
    const char* name = readers_.get_file_name(i);
    LASreaderLAS peek;
    if (!peek_header(name, peek) || input_in_feet(peek.header, name) == units_in_feet_) continue;
    print_warning(
        "units of '%s' differ from those of the first input. using the first input's "
        "step %g\n",
        name, double(step));
  }
  input_in_feet(merged, readers_.get_file_name(0));  // the merged input's units again
}

F32 TrevalonRun::step_for(const LASheader& header, const char* name, bool tell) {
  // Decided anew for every input: an earlier input in feet must not change
  // the cells of a later one in metres.
  units_in_feet_ = input_in_feet(header, name) || options_.feet;
  // Said of a header read whole: a peeked one has no records to go by.
  if (tell && !projection_given_ && !reprojecting() && !options_.feet && !told_assumed_units_ &&
      crs_from_ == ProjectionConverter::CrsFrom::none) {
    told_assumed_units_ = true;
    print_warning("%s", kAssumedUnits);
  }
  const bool degrees = projection_.horizontal_unit_code(!reprojecting()) == 9000;
  // Geo keys can claim degrees for points that cannot be longitudes and
  // latitudes; cells of a metre there would make a grid of trillions.
  const bool in_range = header.min_x >= -360.0 && header.max_x <= 360.0 && header.min_y >= -90.0 &&
                        header.max_y <= 90.0;
  if (degrees && !options_.feet && !in_range) {
    const F32 step = units_in_feet_ ? options_.step * 3.0f : options_.step;
    if (tell) {
      print_warning(
          "the geo keys say degrees but the points are not longitudes and latitudes. "
          "using step %g\n",
          double(step));
    }
    return step;
  }
  if (degrees && !options_.feet && options_.step_in_degrees) return options_.step;
  if (degrees && !options_.feet) {
    // Cells of `-step` metres, in degrees of latitude at the data's centre.
    const F64 latitude = std::max(-89.0, std::min(89.0, (header.min_y + header.max_y) / 2.0));
    const F32 step = F32(options_.step / metres_per_degree_of_latitude(latitude));
    if (tell) {
      // Equal in degrees is not equal on the ground: east-west a degree
      // shrinks with the cosine of the latitude.
      print_warning(
          "the points are in degrees. using step %g degrees for %g meters north-south at "
          "latitude %g\n",
          double(step), double(options_.step), latitude);
      print_message(
          "         east-west the cells are %.3g meters wide there, narrower away from the "
          "equator\n",
          double(step) * metres_per_degree_of_longitude(latitude));
    }
    return step;
  }
  return units_in_feet_ ? options_.step * 3.0f : options_.step;
}

std::unique_ptr<LASreader> TrevalonRun::reproject(std::unique_ptr<LASreader> reader,
                                                  const char* name) {
  return reproject_input(std::move(reader), projection_, projection_given_, name);
}

U32 TrevalonRun::first_pass_layers() const {
  // Layers of a TRL file may replace any field, and a reprojection may
  // need z: both get every layer.
  if (options_.apply_layers || reprojecting()) return layer_select::ALL;
  // x, y and the return numbers come with every point.
  U32 layers = LAS_FIELD_SCAN_ANGLE | LAS_FIELD_POINT_SOURCE;
  if (readers_.get_ignore()) layers |= LAS_FIELD_CLASSIFICATION | LAS_FIELD_FLAGS;
  if (options_.recover_flightlines) layers |= LAS_FIELD_GPS_TIME;
  if (options_.swath_separation) {
    layers |= LAS_FIELD_Z | LAS_FIELD_INTENSITY | LAS_FIELD_CLASSIFICATION | LAS_FIELD_FLAGS;
  }
  if (const LASfilter* filter = readers_.get_filter()) layers |= filter->field_mask();
  if (const LAStransform* transform = readers_.get_transform()) {
    layers |= transform->field_mask();
  }
  return layers;
}

std::unique_ptr<LASreader> TrevalonRun::open_for_first_pass(bool keep_records) {
  readers_.set_layer_selection(first_pass_layers());
  // The temporary files of the run go where the rasters spill, in the
  // working directory; the records never take the name of an output.
  RecordCache::Settings cache;
  for (size_t i = 0; i < plan_.size(); i++) cache.avoid.push_back(plan_.output(i));
  // Layers are applied by a reader opened anew for every pass: nothing
  // would read the kept records.
  readers_.set_record_cache(keep_records && !options_.apply_layers ? &cache : nullptr);
  std::unique_ptr<LASreader> reader = open_input();
  // Any later open, the second pass's among them, decodes everything.
  readers_.set_layer_selection(layer_select::ALL);
  readers_.set_record_cache(nullptr);
  return reader;
}

std::unique_ptr<LASreader> TrevalonRun::open_input() {
  // The reader's own line says why, naming the input.
  ErrorHold hold;
  std::unique_ptr<LASreader> reader = readers_.open();
  if (!reader) {
    hold.otherwise("could not open lasreader for '%s'\n", or_piped(readers_.get_file_name()));
  }
  return reader;
}

OverageDecision::Settings TrevalonRun::overage_settings(F32 step,
                                                        bool files_are_flightlines) const {
  OverageDecision::Settings s;
  s.step = step;
  s.files_are_flightlines = files_are_flightlines;
  s.entire_overlap = options_.entire_overlap;
  s.marking = options_.marking();
  s.classification = options_.classify_as;
  s.raster_memory_budget = std::max<I64>(1, I64(F64(options_.raster_memory) * 1048576.0));
  return s;
}

std::unique_ptr<LASwriter> TrevalonRun::open_amendor(LASheader& header, const char* input_name,
                                                     const LASreader& reader) {
  auto amendor = std::make_unique<Amendor>(&header);
  // Each layer carries the ignore rules it was made under.
  std::vector<F64> parameters;
  const OverageDecision::Marking marking = options_.marking();
  if (marking == OverageDecision::CLASSIFY) {
    parameters = {1.0, F64(options_.classify_as), 1.0};
  }
  if (const LASignore* ignore = readers_.get_ignore()) ignore->encode(parameters);
  const U32 n = U32(parameters.size());
  const F64* list = parameters.empty() ? nullptr : parameters.data();
  const char* text = options_.command_line.c_str();
  const char* name = or_piped(input_name);
  // The field each marking replaces; removal deletes the points instead.
  const char* field = nullptr;
  switch (marking) {
    case OverageDecision::REMOVE:
      break;
    case OverageDecision::FLAG_WITHHELD:
      field = "withheld_flag";
      break;
    case OverageDecision::FLAG_OVERLAP:
      field = "overlap_flag";
      break;
    case OverageDecision::CLASSIFY:
      field = "classification";
      break;
  }
  const bool added = field ? amendor->replace_field(field, 0x30, text, n, list)
                           : amendor->delete_points(0x30, text, n, list);
  if (!added) {
    if (field) {
      print_error("adding layer replace %s for '%s'\n", field, name);
    } else {
      print_error("adding layer delete point for '%s'\n", name);
    }
  }
  if (!added) return nullptr;
  // A layer recorded over points read without their layers must not join
  // those layers: reading would apply it after them, to other points.
  const char* directory = options_.apply_layers ? options_.layers_input_directory.c_str()
                                                : options_.layers_output_directory.c_str();
  const std::string trl_name = trl::file_name(input_name ? input_name : "", directory);
  output_name_ = trl_name;
  if (options_.apply_layers && !reader.has_layers() && platform::file_exists(trl_name.c_str())) {
    print_error("layers of '%s' could not be applied. not adding to '%s'.\n", name,
                trl_name.c_str());
    print_error("opening amendor file for '%s'\n", name);
    return nullptr;
  }
  // Appending to the layers just applied keeps them in one file.
  amendor->set_directory(options_.apply_layers ? options_.layers_input_directory.c_str()
                                               : options_.layers_output_directory.c_str());
  amendor->set_protected_files(readers_.get_file_names());
  if (!amendor->open(input_name ? input_name : "", &reader, options_.apply_layers, false,
                     kLayersBuffer)) {
    print_error("opening amendor file for '%s'\n", name);
    return nullptr;
  }
  return amendor;
}

std::unique_ptr<LASwriter> TrevalonRun::open_output(LASheader& header, const char* input_name,
                                                    const LASreader& reader) {
  if (options_.write_layers) return open_amendor(header, input_name, reader);
  const std::string none;
  const std::string& planned = output_index_ < plan_.size() ? plan_.output(output_index_) : none;
  if (planned.empty()) {
    // Standard output or the null output.
    writers_.set_file_name(nullptr);
  } else {
    writers_.set_planned_name(planned);
  }
  output_name_ = writers_.get_file_name() ? writers_.get_file_name() : "";
  std::unique_ptr<LASwriter> writer = writers_.open(&header);
  if (!writer) {
    print_error("could not open laswriter\n");
    return nullptr;
  }
  if (options_.remove_overage) {
    auto deleted = std::make_unique<LASwriterDeleted>();
    deleted->set_writer(std::move(writer));
    return deleted;
  }
  return writer;
}

bool TrevalonRun::finish_output(std::unique_ptr<LASwriter> writer, const LASheader& header,
                                bool ok) {
  if (!writer) return false;
  if (auto* amendor = dynamic_cast<Amendor*>(writer.get())) {
    if (!ok) {
      amendor->discard();
      return false;
    }
    return amendor->close() >= 0;
  }
  if (!ok) {
    // A failed output never takes the place of an older file.
    writer->discard();
    return false;
  }
  // Filters, queries and removal change counts, returns and bounds: the
  // header follows what was written.
  // A device or pipe takes no patched header, as standard output.
  const bool in_place = writers_.writes_in_place();
  if (!writers_.get_use_stdout() && !in_place) {
    writer->update_header(&header, !OutputHeader::keeps_header_box(header, writer->points_written));
  } else if (!counts_known_in_advance()) {
    if (!warned_estimates_) {
      if (in_place) {
        print_warning("the header counts of '%s' are estimates\n", writers_.get_file_name());
      } else {
        print_warning("the header counts of the output on stdout are estimates\n");
      }
      warned_estimates_ = true;
    }
    // Said once above; the writer would repeat it for every output.
    LASwriter* inner = writer.get();
    if (auto* deleted = dynamic_cast<LASwriterDeleted*>(inner)) inner = deleted->get_writer();
    inner->point_count = inner->points_written;
    writer->point_count = writer->points_written;
  }
  return writer->close() >= 0;
}

bool TrevalonRun::counts_known_in_advance() const {
  return !options_.remove_overage && !readers_.get_filter() && !readers_.get_transform() &&
         !readers_.is_inside();
}

bool TrevalonRun::flag_as_overlap_skips_type(U8 point_data_format) const {
  if (!options_.flag_as_overlap || options_.remove_overage || options_.flag_as_withheld)
    return false;
  return (point_data_format & 0x7F) < 6;
}

bool TrevalonRun::flag_as_overlap_skips(const LASreader& reader, const char* name) const {
  if (!flag_as_overlap_skips_type(reader.header.point_data_format)) return false;
  const U8 type = reader.header.point_data_format & 0x7F;
  print_warning(
      "option '-flag_as_overlap' makes no sense for point type %d. use only for point types 6 or "
      "higher.\n",
      int(type));
  print_message("         skipping '%s' ... \n", or_piped(name));
  return true;
}

bool TrevalonRun::recover_flightlines(LASreader& reader, const char* name,
                                      FlightlineRecovery& recovery, bool* recovered) {
  *recovered = false;
  if (!reader.point.has_gps_time) {
    print_warning("cannot recover flightlines for points of data format %d in '%s'\n",
                  int(reader.header.point_data_format & 0x7F), or_piped(name));
    return true;
  }
  const LASignore* ignore = readers_.get_ignore();
  F64 last = 0.0;
  I64 timeless = 0;
  progress_.begin("recovery pass", or_piped(name), reader.point_count);
  while (reader.read_point()) {
    progress_.tick();
    if (ignore && ignore->ignore(reader.point)) continue;
    // A NaN or infinite time belongs to no interval: such points stay out
    // of the lines and of the decision rather than stopping the run.
    if (!recovery.add(reader.point.gps_time)) {
      timeless++;
      continue;
    }
    last = reader.point.gps_time;
  }
  progress_.end();
  note_shortfall(reader, or_piped(name));
  if (reader.failed()) return false;
  if (timeless > 0) {
    print_warning("%" PRId64
                  " points of '%s' have no finite GPS time. they are left out of the flightline "
                  "recovery and the decision and are written unmarked\n",
                  timeless, or_piped(name));
  }
  const U32 lines = recovery.finish(or_piped(name), last, options_.verbose);
  if (lines > FlightlineRecovery::kMaxLines) {
    // Numbers past 65535 would wrap around into the IDs of earlier lines.
    print_error("recovered %u flight lines in '%s' but at most %u fit the point source IDs\n",
                lines, or_piped(name), FlightlineRecovery::kMaxLines);
    return false;
  }
  *recovered = true;
  return true;
}

std::unique_ptr<LASreader> TrevalonRun::apply_layers(std::unique_ptr<LASreader> reader,
                                                     const std::string& name, I32 count,
                                                     bool again) {
  auto apply = std::make_unique<LASapply>();
  apply->set_directory(options_.layers_input_directory.c_str());
  if (!apply->open(name.c_str(), std::move(reader), kLayersBuffer)) {
    print_warning(again ? "could not re-open TRL file ... skipping\n"
                        : "could not open TRL file ... skipping\n");
    return apply->release_reader();
  }
  if (!apply->load(count)) {
    print_warning(again ? "could not re-load layers ... skipping\n"
                        : "could not load layers ... skipping\n");
    // The reader comes back with its header, query, filter, transform and
    // ignore rules, at its first point.
    return apply->release_reader();
  }
  return apply;
}

bool TrevalonRun::reopen_input(std::unique_ptr<LASreader>& reader, const std::string& name,
                               I32 count, bool keep_buffer) {
  if (!reader->has_layers()) {
    if (!readers_.reopen(reader.get(), keep_buffer)) {
      print_error("could not re-open lasreader\n");
      return false;
    }
    return true;
  }
  // Layers decode only forward: the input and its layers start over.
  reader.reset();
  std::unique_ptr<LASreader> fresh;
  if (readers_.is_merged()) {
    readers_.rewind();
    fresh = readers_.open();
  } else {
    // This input again, not the first of the list.
    fresh = readers_.open(name.c_str(), false);
  }
  if (!fresh || (!keep_buffer && readers_.is_buffered() && !readers_.reopen(fresh.get(), false))) {
    print_error("could not re-open modified lasreader\n");
    return false;
  }
  reader = reproject(apply_layers(std::move(fresh), name, count, true), name.c_str());
  return reader != nullptr;
}

TrevalonRun::PassResult TrevalonRun::mark_and_write(LASreader& reader, OverageDecision& overage,
                                                    std::unique_ptr<LASwriter> writer,
                                                    LASheader& header, const std::string& name,
                                                    FlightlineRecovery* recovery, bool judge) {
  overage.start_input(written_line_);
  bool ok = true;
  LASpoint& point = reader.point;
  // Layers are recorded from the point as read and a marked copy of it.
  const bool layered = options_.write_layers;
  LASpoint scratch;
  if (layered && !scratch.init_items(&reader.header, point.items, &reader.header)) {
    print_error("cannot set up the points of '%s'\n", or_piped(name.c_str()));
    finish_output(std::move(writer), header, false);
    return PassResult::FAILED;
  }
  LASpoint& out = layered ? scratch : point;
  progress_.begin("second pass", name, reader.point_count);
  while (reader.read_point()) {
    progress_.tick();
    if (layered) scratch.copy_from(point);
    if (!judge) {
      // Passes unchanged and counts as nothing marked.
    } else if (recovery && !overage.excludes(point)) {
      U32 line;
      if (!recovery->lookup(point.gps_time, &line)) {
        finish_output(std::move(writer), header, false);
        print_usage();
        return PassResult::LOOKUP_FAILED;
      }
      if (line == 0) {
        // No finite GPS time: left out of the decision, passes unchanged.
      } else if (layered) {
        overage.judge_and_mark(point, scratch, U16(line));
      } else {
        overage.judge_and_mark(point, U16(line));
      }
    } else if (layered) {
      overage.judge_and_mark(point, scratch);
    } else {
      overage.judge_and_mark(point);
    }
    if (overage.raster_failed()) {
      finish_output(std::move(writer), header, false);
      return PassResult::TILE_FAILED;
    }
    if (!writer->write_point(&out)) {
      ok = false;
      break;
    }
    writer->update_inventory(&out);
  }
  progress_.end();
  note_shortfall(reader, name);
  if (reader.failed()) {
    print_error("reading points of '%s' failed. output removed.\n", or_piped(name.c_str()));
    ok = false;
  } else if (reader.requantized()) {
    // The output's header holds the quantization of the points before.
    print_error(
        "'%s' changed its quantization while it was written. output removed. give it "
        "with '-populate' or with '-rescale' and '-reoffset'\n",
        or_piped(name.c_str()));
    ok = false;
  }
  if (!finish_output(std::move(writer), header, ok)) ok = false;
  return ok ? PassResult::OK : PassResult::FAILED;
}

TrevalonRun::PassResult TrevalonRun::rasterize(LASreader& reader, OverageDecision& overage,
                                               FlightlineRecovery* recovery) {
  ReportDecision* report = report_.current();
  const std::string name = report && !report->files.empty() ? report->files.back().input : "";
  progress_.begin("first pass", name, reader.point_count);
  I64 read = 0;
  struct Counted {
    ReportDecision* report;
    const I64& read;
    Progress& progress;
    ~Counted() {
      progress.end();
      if (!report) return;
      report->points_read += read;
      if (!report->files.empty()) report->files.back().points_read += read;
    }
  } counted{report, read, progress_};
  SwathSeparation* swath = swath_.get();
  while (reader.read_point()) {
    read++;
    progress_.tick();
    if (overage.raster_failed()) break;
    const LASpoint& point = reader.point;
    if (swath) swath->note_intensity(point);
    if (!recovery) {
      // The swath sums take the points the decision takes.
      if (overage.add_point(point) && swath) swath->add(point, point.point_source_ID);
    } else if (overage.excludes(point)) {
      overage.count_excluded();
    } else {
      U32 line;
      if (!recovery->lookup(point.gps_time, &line)) return PassResult::LOOKUP_FAILED;
      if (line != 0) {
        overage.add_point(point, U16(line));
        if (swath) swath->add(point, U16(line));
      }
    }
  }
  note_shortfall(reader, name);
  if (reader.failed()) return PassResult::FAILED;
  return overage.raster_failed() ? PassResult::TILE_FAILED : PassResult::OK;
}

void TrevalonRun::decide(OverageDecision& overage, double start, double* clock,
                         const OverageDecision::CellVisitor& visit) {
  *clock = platform::elapsed_seconds();
  if (options_.verbose) {
    if (overage.settings().files_are_flightlines && overage.excluded_points()) {
      print_message("ignored a total of %" PRId64 " points. ", overage.excluded_points());
    }
    print_message("took %g sec. computing flightline %s.\n", *clock - start, overage.word());
  }
  overage.decide(visit);
  if (options_.verbose) {
    print_message("took %g sec. outputting ...\n", platform::elapsed_seconds() - *clock);
  }
  *clock = platform::elapsed_seconds();
}

TrevalonRun::PassResult TrevalonRun::write_marked(LASreader& reader, OverageDecision& overage,
                                                  const std::string& name,
                                                  FlightlineRecovery* recovery, bool judge,
                                                  ReportFile* file) {
  LASheader header;
  output_header_.prepare(reader.header, header);
  std::unique_ptr<LASwriter> writer = open_output(header, name.c_str(), reader);
  if (file) {
    file->point_type = header.point_data_format & 0x7F;
    // A layers file is named after its input.
    file->output = output_name_;
  }
  if (!writer) return PassResult::STOPPED;
  const I64 marked_before = overage.marked_points();
  const PassResult result =
      mark_and_write(reader, overage, std::move(writer), header, name, recovery, judge);
  reader.close();
  if (result == PassResult::FAILED || result == PassResult::TILE_FAILED) failed_ = true;
  const int type = header.point_data_format & 0x7F;
  const I64 marked = overage.marked_points() - marked_before;
  if (file) {
    file->points_marked = marked;
    if (result != PassResult::OK) file->output.clear();
  }
  if (result == PassResult::OK && options_.marking() == OverageDecision::CLASSIFY &&
      options_.classify_as >= 32 && type < 6 && marked > 0) {
    print_warning("classification %d does not fit point type %d. the %" PRId64
                  " overage points were left unchanged\n",
                  int(options_.classify_as), type, marked);
  }
  return result;
}

int TrevalonRun::process_input(std::unique_ptr<LASreader> reader, double start) {
  const std::string name = readers_.get_file_name() ? readers_.get_file_name() : "";
  // Standard input comes after the files; merged inputs write one output.
  if (name.empty()) {
    output_index_ = plan_.size() ? plan_.size() - 1 : 0;
  } else {
    output_index_ = readers_.is_merged() ? 0 : readers_.get_file_current() - 1;
  }
  report_.add_decision().files.emplace_back().input = or_piped(name.c_str());
  if (flag_as_overlap_skips(*reader, name.c_str())) {
    skipped_names_.push_back(or_piped(name.c_str()));
    return kContinue;
  }
  if (options_.apply_layers) reader = apply_layers(std::move(reader), name, kAllLayers, false);
  reader = reproject(std::move(reader), name.c_str());
  if (!reader) return 1;

  FlightlineRecovery recovery(options_.recovery_interval);
  bool recovered = false;
  if (options_.recover_flightlines) {
    if (!recover_flightlines(*reader, name.c_str(), recovery, &recovered)) return 1;
    // The count given with -itrl limits the layers from here on.
    if (recovered && !reopen_input(reader, name, options_.layers_to_apply, true)) return 1;
  }
  const F32 step = step_for(reader->header, or_piped(name.c_str()));
  if (readers_.is_merged()) warn_merged_units(reader->header, step);
  ReportDecision& report = *report_.current();
  report_units(report, step);
  if (readers_.is_merged()) {
    for (size_t i = 0; i < readers_.get_file_count(); i++) {
      report.files.back().merged_inputs.push_back(readers_.get_file_name(i));
    }
  }
  if (options_.verbose && readers_.is_merged()) {
    // One input of many files: each is named with its own count.
    print_message("processing %zu merged files with %" PRId64 " points using step %g.\n",
                  readers_.get_file_count(), reader->point_count, double(step));
    for (size_t i = 0; i < readers_.get_file_count(); i++) {
      const char* file = readers_.get_file_name(i);
      LASreaderLAS peek;
      if (peek_header(file, peek)) {
        print_message("  '%s' with %" PRId64 " points\n", file, peek.point_count);
      } else {
        print_message("  '%s'\n", file);
      }
    }
  } else if (options_.verbose) {
    print_message("processing file '%s' with %" PRId64 " points using step %g.\n",
                  or_piped(name.c_str()), reader->point_count, double(step));
  }
  if (refuse_fine_grid(reader->header, step, name.c_str(), false)) {
    failed_ = true;
    return kContinue;
  }
  OverageDecision overage(overage_settings(step, false), readers_.get_ignore());
  const SwathScope swath_scope{swath_};
  if (options_.swath_separation) start_swath(overage, reader->header, step, false);
  const char* word = overage.word();

  switch (rasterize(*reader, overage, recovered ? &recovery : nullptr)) {
    case PassResult::OK:
      break;
    case PassResult::LOOKUP_FAILED:
      print_usage();
      return 1;
    case PassResult::STOPPED:
      return 1;
    case PassResult::TILE_FAILED:
      failed_ = true;
      return kContinue;
    case PassResult::FAILED:
      print_error("reading points of '%s' failed. no output written.\n", or_piped(name.c_str()));
      failed_ = true;
      return kContinue;
  }
  // Left open: the reopen below closes it, after the per-pass state was reset.
  check_grid_scale(overage, report.points_read);

  if (options_.very_verbose) print_message("found %u flightlines\n", overage.flightline_count());
  if (overage.flightline_count() == 1) {
    print_warning("input has only one flightline ID %d. there is no overlap to compute.\n",
                  int(overage.flightline_id(0)));
    if (overage.flightline_id(0) == 0) {
      // ID 0 is what a file without point source IDs holds.
      print_message(
          "         no point source IDs? '-recover_flightlines' numbers flightlines by GPS time;\n"
          "         '-files_are_flightlines' makes every input file one flightline.\n");
    }
  }
  if (options_.very_verbose) {
    print_message("size of %s grid is %" PRId64 " x %" PRId64 ".\n", word, overage.grid_columns(),
                  overage.grid_rows());
  }
  const U32 filled = overage.fill_holes();
  if (options_.very_verbose)
    print_message("filled a total of %u empty %s grid cells.\n", filled, word);
  double clock = 0.0;
  decide_with_image(overage, report, start, &clock);

  if (overage.raster_failed()) {
    failed_ = true;
    return kContinue;
  }
  if (!reopen_input(reader, name, kAllLayers, false)) return 1;
  const PassResult result = write_marked(*reader, overage, name, recovered ? &recovery : nullptr,
                                         true, &report.files.back());
  // Its records kept for the passes go with it.
  reader.reset();
  report.second_pass_seconds = platform::elapsed_seconds() - clock;
  if (result == PassResult::LOOKUP_FAILED || result == PassResult::STOPPED) return 1;
  if (result == PassResult::OK && options_.verbose) {
    const double now = platform::elapsed_seconds();
    print_message("took %g sec. found %" PRId64 " %s points.\n", now - clock,
                  overage.marked_points(), word);
    // A layers file is named after its input.
    const std::string& done = options_.write_layers ? name : output_name_;
    print_message("done with '%s'. total time %g sec.\n",
                  done.empty() ? "piped file" : done.c_str(), now - start);
  }
  // A device or pipe has no name to put an image beside.
  if (result == PassResult::OK) {
    const bool in_place = output_index_ < plan_.size() && plan_.in_place(output_index_);
    finish_decision(overage, report, in_place ? std::string() : output_name_);
  }
  return kContinue;
}

int TrevalonRun::run_per_input(bool one) {
  if (readers_.is_piped()) readers_.set_stored(true);
  for (bool more = readers_.has_next(); more; more = !one && readers_.has_next()) {
    const double start = platform::elapsed_seconds();
    // The reader of one input is reopened for each of its passes.
    std::unique_ptr<LASreader> reader = open_for_first_pass(true);
    if (!reader) {
      // The other inputs are still done, as separate copies or tasks would
      // do them: every mode then leaves the same files, and the run fails.
      failed_ = true;
      if (readers_.is_piped()) return end(1);
      continue;
    }
    const std::string name = readers_.get_file_name() ? readers_.get_file_name() : "";
    int code = kContinue;
    try {
      code = process_input(std::move(reader), start);
    } catch (const std::bad_alloc&) {
      print_error("processing file '%s'. maybe out of memory?\n", or_piped(name.c_str()));
      failed_ = true;
    }
    if (code != kContinue) return end(code);
    writers_.set_file_name(nullptr);
    output_name_.clear();
  }
  return end(failed_ ? 1 : 0);
}

int TrevalonRun::rasterize_files(std::unique_ptr<OverageDecision>& overage,
                                 std::unique_ptr<LASreader>& piped) {
  F32 step = options_.step;
  ReportDecision& report = report_.add_decision();
  swath_box_.clear();
  while (readers_.has_next()) {
    const int code = rasterize_file(overage, piped, report, &step);
    if (code != kContinue) return code;
  }
  if (!overage) {
    // Every input was skipped: nothing gets marked, but every input is
    // still written.
    overage =
        std::make_unique<OverageDecision>(overage_settings(step, true), readers_.get_ignore());
  }
  return kContinue;
}

int TrevalonRun::rasterize_file(std::unique_ptr<OverageDecision>& overage,
                                std::unique_ptr<LASreader>& piped, ReportDecision& report,
                                F32* step) {
  std::unique_ptr<LASreader> reader = open_for_first_pass();
  const char* name = readers_.get_file_name();
  report.files.emplace_back().input = or_piped(name);
  if (!reader) return 1;
  const bool from_stdin = readers_.is_piped() && !readers_.has_next() && name == nullptr;
  skipped_.push_back(flag_as_overlap_skips(*reader, name));
  if (skipped_.back()) {
    skipped_names_.push_back(or_piped(name));
    if (from_stdin) piped = std::move(reader);
    return kContinue;
  }
  if (options_.apply_layers) {
    reader = apply_layers(std::move(reader), name ? name : "", kAllLayers, false);
  }
  reader = reproject(std::move(reader), name);
  if (!reader) return 1;
  if (!overage) {
    *step = step_for(reader->header, or_piped(name));
    report_units(report, *step);
    overage =
        std::make_unique<OverageDecision>(overage_settings(*step, true), readers_.get_ignore());
    if (options_.swath_separation) start_swath(*overage, reader->header, *step, true);
  } else if (!options_.feet && input_in_feet(reader->header, or_piped(name)) != units_in_feet_) {
    // One grid serves all inputs: the first input's units decide.
    print_warning(
        "units of '%s' differ from those of the first input. using the first input's "
        "step %g\n",
        or_piped(name), double(*step));
  }
  if (refuse_fine_grid(reader->header, *step, name, true)) return 1;
  if (options_.verbose) {
    print_message("processing file '%s' with %" PRId64 " points using step %g.\n", or_piped(name),
                  reader->point_count, double(*step));
  }
  overage->begin_file();
  if (swath_) swath_->begin_file();
  const PassResult result = rasterize(*reader, *overage, nullptr);
  if (result == PassResult::TILE_FAILED) return 1;
  if (result != PassResult::OK) {
    print_error("reading points of '%s' failed.\n", or_piped(name));
    return 1;
  }
  overage->end_file();
  if (swath_) swath_->end_file(overage->flightline_id(overage->flightline_count() - 1));
  reader->close();
  if (from_stdin) piped = std::move(reader);
  return kContinue;
}

int TrevalonRun::write_files(OverageDecision& overage, std::unique_ptr<LASreader>& piped,
                             size_t index, bool one) {
  readers_.seek(index);
  for (size_t first = index;; index++) {
    if (one && index > first) break;
    std::unique_ptr<LASreader> reader;
    const char* name = nullptr;
    if (readers_.has_next()) {
      reader = open_input();
      name = readers_.get_file_name();
      if (!reader) return 1;
      if (readers_.is_buffered() && !readers_.reopen(reader.get(), false)) {
        print_error("could not re-open lasreader\n");
        return 1;
      }
    } else if (piped) {
      reader = std::move(piped);
      if (!readers_.reopen(reader.get())) {
        print_error("could not re-open lasreader\n");
        return 1;
      }
    } else {
      break;
    }
    const std::string input_name = name ? name : "";
    if (options_.apply_layers) {
      reader = apply_layers(std::move(reader), input_name, kAllLayers, false);
    }
    // A piped reader kept from the first pass may be reprojected already.
    if (!dynamic_cast<LASreaderReprojected*>(reader.get())) {
      reader = reproject(std::move(reader), name);
    }
    if (!reader) return 1;
    const bool judge = index >= skipped_.size() || !skipped_[index];
    // Inputs the marking skipped have no raster and no place in the table.
    written_line_ = -1;
    if (judge) {
      written_line_ = 0;
      for (size_t k = 0; k < index && k < skipped_.size(); k++) {
        if (!skipped_[k]) written_line_++;
      }
    }
    ReportDecision* report = report_.current();
    ReportFile* file = report && index < report->files.size() ? &report->files[index] : nullptr;
    output_index_ = index;
    const PassResult result = write_marked(*reader, overage, input_name, nullptr, judge, file);
    written_line_ = -1;
    if (result == PassResult::STOPPED || result == PassResult::TILE_FAILED) return 1;
    writers_.set_file_name(nullptr);
    output_name_.clear();
  }
  return kContinue;
}

int TrevalonRun::run_files_as_flightlines() {
  const double start = platform::elapsed_seconds();
  const size_t files = readers_.get_file_count();
  if (files == 1) print_warning("input has only one flightline. there is no overlap to compute.\n");
  std::unique_ptr<OverageDecision> overage;
  const SwathScope swath_scope{swath_};
  // Standard input cannot be opened twice: its points are kept in memory and
  // its reader is reopened for the second pass.
  if (readers_.is_piped()) readers_.set_stored(true);
  std::unique_ptr<LASreader> piped;
  try {
    int code = rasterize_files(overage, piped);
    if (code != kContinue) return end(code);
    check_grid_scale(*overage, report_.current()->points_read);
    if (options_.very_verbose) {
      print_message("filled a total of %u empty %s grid cells.\n", overage->filled_cells(),
                    overage->word());
    }
    double clock = 0.0;
    ReportDecision& report = *report_.current();
    decide_with_image(*overage, report, start, &clock);
    code = write_files(*overage, piped);
    report.second_pass_seconds = platform::elapsed_seconds() - clock;
    if (code != kContinue) return end(code);
    if (options_.verbose) {
      const double now = platform::elapsed_seconds();
      print_message("took %g sec. found %" PRId64 " %s points.\n", now - clock,
                    overage->marked_points(), overage->word());
      print_message("done with %d files. total time %g sec.\n", int(files), now - start);
    }
    // One image for the run, named after the first output.
    std::string first_output;
    for (const ReportFile& f : report.files) {
      if (first_output.empty()) first_output = f.output;
    }
    finish_decision(*overage, report, first_output);
  } catch (const std::bad_alloc&) {
    print_error("processing %u files as flightlines. maybe out of memory?\n", unsigned(files));
    return end(1);
  }
  return end(failed_ ? 1 : 0);
}

int TrevalonRun::run_batched() {
  const size_t files = readers_.get_file_count();
  if (options_.cores < 2 || files < 2 || readers_.is_piped()) return kContinue;
  const std::vector<std::string> inputs = readers_.get_file_names();
  // Outputs that would meet were refused by the plan.
  const char* reason = nullptr;
  // One report covers the whole run; copies would each write their own.
  if (!options_.report_file.empty()) reason = "one report covers the whole run";
  if (reason) {
    if (options_.verbose) print_message("%s: processing one input at a time.\n", reason);
    return kContinue;
  }
  std::vector<std::string> extra;
  if (options_.write_layers) extra = {"-otrl_command_line", options_.command_line};
  // Each copy writes what the plan names for its input, so that the copies
  // together write what one run would; the files a copy may leave half
  // written are known, should it die.
  std::vector<std::vector<std::string>> own(files);
  std::vector<std::vector<std::string>> written(files);
  for (size_t k = 0; k < files; k++) {
    const std::string& output = plan_.output(k);
    if (output.empty()) continue;
    if (!options_.write_layers) own[k] = {"-planned_output", output};
    if (plan_.in_place(k)) continue;
    written[k].push_back(output);
    if (options_.image) {
      written[k].push_back(overlap_image_name(output, "png"));
      written[k].push_back(overlap_image_name(output, "pgw"));
    }
    if (options_.swath_separation) {
      for (const char* kind : {"dz", "count", "ssi"}) {
        written[k].push_back(swath_image_name(output, kind));
      }
    }
  }
  // A buffered copy reads its neighbours from the whole list, as a stage
  // task of one input does, and writes only its own input's points.
  const std::vector<std::vector<std::string>> commands =
      batch_commands(arguments_, inputs, writers_, extra, readers_.is_buffered(), own);
  if (options_.verbose) {
    print_message("processing %u inputs with up to %u at once.\n", unsigned(files),
                  unsigned(std::min<size_t>(options_.cores, files)));
  }
  warm_up_batch();
  // Each copy says its own notes; the one for the whole run is replayed once.
  const std::vector<std::string> once = {"WARNING: " + std::string(kAssumedUnits, 40)};
  return end(
      run_batch(main_runner(trevalon_main), commands, options_.cores, inputs, written, once));
}

int TrevalonRun::run() {
  active_ = this;
  set_message_listener(on_message);
  int code = startup();
  if (code == kContinue) {
    const bool faf =
        readers_.get_files_are_flightlines() != 0 || readers_.get_apply_file_source_ID();
    const bool per_input = !faf || readers_.is_merged();
    if (options_.stage != TrevalonOptions::Stage::NONE) {
      // A stage is one task: it never starts a batch of its own.
    } else if (per_input && !readers_.is_merged()) {
      code = run_batched();
    } else if (options_.cores > 1 && options_.verbose) {
      // One decision over all inputs cannot be split by input; only
      // compressed inputs have codec threads to give the cores to.
      bool compressed = false;
      for (const std::string& input : readers_.get_file_names()) {
        const size_t n = input.size();
        if (n > 4 && strcasecmp(input.c_str() + n - 4, ".vzk") == 0) compressed = true;
      }
      if (compressed) {
        print_message(
            "one decision over all inputs: the %u cores work through the codec threads.\n",
            unsigned(options_.cores));
      } else {
        print_message("one decision over all inputs: -cores %u has no effect here.\n",
                      unsigned(options_.cores));
      }
    }
    if (options_.stage != TrevalonOptions::Stage::NONE) {
      code = run_stage();
    } else if (code == kContinue) {
      code = per_input ? run_per_input() : run_files_as_flightlines();
    }
  }
  if (!skipped_names_.empty()) {
    // Said without -v too: a skipped input was not marked, and in a run by
    // input it has no output at all.
    // -merged reads its inputs as one.
    const size_t inputs = readers_.is_merged()
                              ? skipped_names_.size()
                              : std::max<size_t>(readers_.get_file_count(), skipped_names_.size());
    std::string names;
    for (const std::string& name : skipped_names_)
      names += (names.empty() ? "'" : ", '") + name + "'";
    print_warning(
        "%zu of %zu inputs skipped, not marked (-flag_as_overlap needs point type 6 or higher): "
        "%s\n",
        skipped_names_.size(), inputs, names.c_str());
    const bool faf =
        readers_.get_files_are_flightlines() != 0 || readers_.get_apply_file_source_ID();
    const bool unwritten = !faf || readers_.is_merged();
    if (code == 0 && (skipped_names_.size() >= inputs || unwritten)) code = 1;
  }
  // Written what it could, but a short input is a failed run.
  code = tell_shortfalls(code);
  // Written also when the run failed, with its errors.
  const std::string& report_file = own_report_file();
  if (!report_file.empty() && !report_.write(report_file, code) && code == 0) code = 1;
  set_message_listener(nullptr);
  active_ = nullptr;
  return code;
}

const std::string& TrevalonRun::own_report_file() const {
  using Stage = TrevalonOptions::Stage;
  static const std::string kNone;
  // The plan writes no report and the merge writes the run's; a task's part
  // goes where -stage_part says, else where -report says.
  if (options_.stage == Stage::PLAN || options_.stage == Stage::REPORT) return kNone;
  if (options_.stage != Stage::NONE && !options_.stage_part.empty()) return options_.stage_part;
  return options_.report_file;
}

bool TrevalonRun::refuse_fine_grid(const LASheader& header, F32 step, const char* name, bool faf) {
  if (options_.swath_separation) {
    std::vector<F64> box = {header.min_x, header.min_y, header.max_x, header.max_y};
    if (faf && !swath_box_.empty()) {
      box = {std::min(box[0], swath_box_[0]), std::min(box[1], swath_box_[1]),
             std::max(box[2], swath_box_[2]), std::max(box[3], swath_box_[3])};
    }
    if (faf) swath_box_ = box;
    if (SwathSeparation::refuse_box(box[0], box[1], box[2], box[3],
                                    swath_settings(step, faf).pixel_size)) {
      return true;
    }
  }
  const I64 points = header.number_of_point_records ? I64(header.number_of_point_records)
                                                    : I64(header.extended_number_of_point_records);
  const OverageDecision::Settings settings = overage_settings(step, false);
  F64 fitting = 0.0;
  if (!OverageDecision::too_fine(settings, header.max_x - header.min_x, header.max_y - header.min_y,
                                 points, &fitting)) {
    return false;
  }
  print_error("step %g is too fine for the %" PRId64
              " points of '%s': their grid would need about %.0f MB, many times the %" PRId64
              " MB a decision may use. a step of %g would fit\n",
              double(step), points, or_piped(name),
              OverageDecision::estimated_bytes(settings, header.max_x - header.min_x,
                                               header.max_y - header.min_y, points, F64(step)) /
                  1048576.0,
              settings.raster_memory_budget / 1048576, fitting);
  return true;
}

void TrevalonRun::check_grid_scale(const OverageDecision& overage, I64 points) {
  // Judged by what the first pass saw: an area query or a filter reads a
  // part of the file, and a header's box may be wrong.
  if (warned_scale_ || points <= 0) return;
  const F64 columns = F64(overage.grid_columns()), rows = F64(overage.grid_rows());
  const F64 cells = columns * rows;
  if (!(cells > 0.0)) return;
  const double step = double(overage.settings().step);
  if (cells > 64.0 * F64(points)) {
    print_warning("step %g gives %.0f grid cells (%.0f x %.0f) for the %" PRId64
                  " points read. a larger '-step' suits these points better\n",
                  step, cells, columns, rows, points);
    warned_scale_ = true;
  } else if (cells * 64.0 < F64(points)) {
    print_warning("step %g gives only %.0f grid cells (%.0f x %.0f) for the %" PRId64
                  " points read. a smaller '-step' suits these points better\n",
                  step, cells, columns, rows, points);
    warned_scale_ = true;
  }
}

void TrevalonRun::report_units(ReportDecision& report, F32 step) {
  report.step = step;
  if (options_.feet) {
    report.units = "feet";
    report.units_from = "command_line";
    return;
  }
  // Reprojected points are in the target's units.
  switch (projection_.horizontal_unit_code(!reprojecting())) {
    case 9000:
      report.units = "degree";
      break;
    case 9002:
      report.units = "foot";
      break;
    case 9003:
      report.units = "us_survey_foot";
      break;
    default:
      report.units = "metre";
      break;
  }
  if (projection_given_ || reprojecting()) {
    report.units_from = "command_line";
  } else if (crs_from_ == ProjectionConverter::CrsFrom::geo_keys) {
    report.units_from = "geo_keys";
  } else if (crs_from_ == ProjectionConverter::CrsFrom::wkt) {
    report.units_from = "wkt";
  } else {
    report.units_from = "default";
  }
}

void TrevalonRun::decide_with_image(OverageDecision& overage, ReportDecision& report, double start,
                                    double* clock) {
  report.have_grid =
      overage.grid_bounds(&report.min_column, &report.min_row, &report.max_column, &report.max_row);
  image_ready_ = options_.image && report.have_grid &&
                 image_.begin(report.min_column, report.min_row, report.max_column, report.max_row,
                              F64(overage.settings().step), overage.settings().entire_overlap);
  const double before = platform::elapsed_seconds();
  report.first_pass_seconds = before - start;
  OverageDecision::CellVisitor visit;
  if (image_ready_) {
    visit = [this](I32 column, I32 row, U32 best, U32 covering) {
      image_.cell(column, row, best, covering);
    };
  }
  decide(overage, start, clock, visit);
  report.decision_seconds = *clock - before;
}

void TrevalonRun::finish_decision(OverageDecision& overage, ReportDecision& report,
                                  const std::string& image_base) {
  report.flightlines.clear();
  for (U32 k = 0; k < overage.flightline_count(); k++) {
    report.flightlines.push_back(overage.flightline_stats(k));
  }
  report.points_excluded = overage.excluded_points();
  report.points_marked = overage.marked_points();
  if (image_ready_) {
    if (image_base.empty()) {
      print_warning("the overlap image is named after its output file. no image written\n");
    } else {
      const std::string png = overlap_image_name(image_base, "png");
      if (image_.write(png, overlap_image_name(image_base, "pgw"))) {
        report.image = png;
        if (options_.verbose) print_message("overlap image written to '%s'.\n", png.c_str());
      } else {
        failed_ = true;
      }
    }
    image_ready_ = false;
    image_ = OverlapImage();
  }
  if (swath_) finish_swath(report, image_base);
  if (options_.verbose) RunReport::print_summary(report);
}

SwathSeparation::Settings TrevalonRun::swath_settings(F32 step, bool files_are_flightlines) const {
  SwathSeparation::Settings s;
  s.pixel_size = options_.ssi_step > 0.0 ? options_.ssi_step : F64(step);
  s.files_are_flightlines = files_are_flightlines;
  // Heights in their own unit: the figures in metres are converted.
  F64 metres = 1.0;
  s.unit = "metre";
  const int code = options_.feet ? 9002 : projection_.vertical_unit_code(!reprojecting());
  if (code == 9002) {
    s.unit = "foot";
    metres = 0.3048;
  } else if (code == 9003) {
    s.unit = "us_survey_foot";
    metres = 1200.0 / 3937.0;
  }
  s.quality_level = options_.ql;
  s.threshold = (options_.ql == 0 ? 0.04 : 0.08) / metres;
  static const F64 kLimits[3] = {0.04, 0.06, 0.08};
  s.rmsdz_limit = kLimits[options_.ql >= 0 && options_.ql <= 2 ? options_.ql : 2] / metres;
  return s;
}

GeoReference TrevalonRun::swath_reference(const LASheader& header) {
  GeoReference where;
  auto take = [&where](U16 id, U16 location, U16 count, U16 offset) {
    where.keys.push_back(GeoReference::Key{id, location, count, offset});
  };
  if (projection_given_ && !reprojecting()) {
    // The system the outputs are stamped with.
    if (!output_header_.geo_keys().empty()) {
      for (const LASvlrKeyEntry& k : output_header_.geo_keys()) {
        take(k.key_id, k.tiff_tag_location, k.count, k.value_offset);
      }
      where.doubles = output_header_.geo_doubles();
      return where;
    }
  } else if (!reprojecting() && header.geo_key_count > 0 && header.geo_key_entries) {
    // The input's own keys, as it states them.
    for (U32 k = 0; k < header.geo_key_count; k++) {
      const LASvlrKeyEntry& e = header.geo_key_entries[k];
      take(e.key_id, e.tiff_tag_location, e.count, e.value_offset);
    }
    if (header.geo_double_params) {
      where.doubles.assign(header.geo_double_params,
                           header.geo_double_params + header.geo_double_params_count);
    }
    if (header.geo_ascii_params) {
      where.ascii.assign(header.geo_ascii_params, size_t(header.geo_ascii_params_size));
    }
    return where;
  }
  // A WKT of the input or the target's system: keys where an EPSG code is known.
  const bool source = !reprojecting();
  const ProjectionDescription& p = projection_.projection(source);
  if (p.kind == ProjectionDescription::NONE) return where;
  if ((p.kind == ProjectionDescription::WKT || p.kind == ProjectionDescription::STATE_PLANE) &&
      p.epsg_code <= 0) {
    return where;
  }
  std::vector<GeoKeyEntry> keys;
  if (projection_.get_geo_keys(source, keys, where.doubles)) {
    for (const GeoKeyEntry& k : keys) take(k.key_id, k.tiff_tag_location, k.count, k.value_offset);
  }
  return where;
}

void TrevalonRun::start_swath(OverageDecision& overage, const LASheader& header, F32 step,
                              bool faf) {
  swath_ = std::make_unique<SwathSeparation>(swath_settings(step, faf), overage.raster_budget());
  swath_where_ = swath_reference(header);
}

void TrevalonRun::finish_swath(ReportDecision& report, const std::string& image_base) {
  const SwathSeparation::Settings& s = swath_->settings();
  report.have_swath = true;
  report.swath = SwathSummary();
  report.swath.unit = s.unit;
  report.swath.pixel_size = s.pixel_size;
  report.swath.threshold = s.threshold;
  report.swath.quality_level = s.quality_level;
  report.swath.rmsdz_limit = s.rmsdz_limit;
  if (image_base.empty()) {
    print_warning("the swath separation images are named after their output file. none written\n");
  } else if (!swath_->write(swath_image_name(image_base, "dz"),
                            swath_image_name(image_base, "count"),
                            swath_image_name(image_base, "ssi"), swath_where_, &report.swath)) {
    failed_ = true;
  } else if (options_.verbose && !report.swath.dz_image.empty()) {
    print_message("swath separation images written to '%s' and beside it.\n",
                  report.swath.dz_image.c_str());
  }
  swath_.reset();
}

int trevalon_main(int argc, char* argv[]) {
  platform::elapsed_seconds();  // starts the clock
  // Stopped runs leave neither partial outputs nor raster tile files.
  platform::install_interrupt_cleanup();
  TrevalonRun run(argc, argv);
  return run.run();
}
