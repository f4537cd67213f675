#include "tool/convert_run.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "las/core/lasheader.hpp"
#include "las/core/messages.hpp"
#include "las/core/platform.hpp"
#include "las/io/lasreader.hpp"
#include "las/io/laswriter.hpp"
#include "las/layers/amendor.hpp"
#include "tool/trevalon_batch.hpp"

namespace {

// Buffer of the layers file stream.
constexpr U32 kLayersBuffer = 65536;

const OptionHelp kConvertHelp[] = {
    {"-otrl", "record what the filters and transforms change in name.trl beside each"},
    {"", "input instead of writing a point file"},
    {"-otrldir dir", "write the layers files into this directory"},
    {"-cores 2", "convert this many inputs at once, each into its own output"},
};

}  // namespace

std::string ConvertRun::layers_file_directory() const {
  // Layers written over layers applied go into the file applied.
  return apply_layers ? layers_directory : layers_output_directory;
}

void ConvertRun::print_help() const {
  print_message("usage:\n");
  print_message("trevalon_convert -i in.las -o out.vzk\n");
  print_message("trevalon_convert -i lines/*.vzk -olas -odir las -cores 2\n");
  print_message("trevalon_convert -i in.las -keep_class 2 -o ground.las\n");
  print_message("trevalon_convert -i in.las -target_epsg 25832 -o moved.las\n");
  print_message("trevalon_convert -i lines/*.las -merged -o all.vzk\n");
  print_message("trevalon_convert -i tile.las -itrl -o tile_marked.las\n");
  print_message("trevalon_convert -i tile.las -set_classification 2 -otrl\n");
  print_message("points pass unchanged but for the filters, transforms and projection given.\n");
  print_message("trevalon_convert's own options:\n");
  print_option_help(help_table(kConvertHelp));
}

bool ConvertRun::make_plan() {
  OutputPlan::Settings settings;
  settings.mode = readers.is_merged() ? OutputPlan::Mode::MERGED : OutputPlan::Mode::PER_INPUT;
  settings.layers = write_layers;
  settings.layers_directory = layers_file_directory();
  // A copy of a batch has one input.
  if (!planned_output_.empty()) settings.given[0] = planned_output_;
  // The run that started the copy said what it renamed.
  settings.tell = planned_output_.empty();
  std::vector<std::string> inputs = readers.get_file_names();
  if (readers.is_piped()) inputs.emplace_back();
  return plan_.make(inputs, writers, settings);
}

bool ConvertRun::finish(std::unique_ptr<LASwriter> writer, LASheader& header, bool ok) {
  if (!ok) {
    // A failed output never takes the place of an older file.
    writer->discard();
    return false;
  }
  // A layers file counts what it recorded itself.
  if (write_layers) return writer->close() >= 0;
  // A device or pipe takes no patched header, as standard output.
  const bool in_place = writers.writes_in_place();
  if (!writers.get_use_stdout() && !in_place) {
    // Filters, queries and transforms change counts and bounds.
    writer->update_header(&header, !OutputHeader::keeps_header_box(header, writer->points_written));
  } else if (readers.get_filter() || readers.get_transform() || readers.is_inside()) {
    if (!warned_estimates_) {
      if (in_place) {
        print_warning("the header counts of '%s' are estimates\n", writers.get_file_name());
      } else {
        print_warning("the header counts of the output on stdout are estimates\n");
      }
      warned_estimates_ = true;
    }
    writer->point_count = writer->points_written;
  }
  return writer->close() >= 0;
}

std::unique_ptr<LASwriter> ConvertRun::open_writer(LASheader& header, const std::string& output,
                                                   const std::string& name, LASreader* reader) {
  if (write_layers) {
    auto amendor = std::make_unique<Amendor>(&header);
    // Appending to the layers just applied keeps them in one file.
    amendor->set_directory(layers_file_directory().c_str());
    amendor->set_protected_files(readers.get_file_names());
    if (!amendor->open(name.c_str(), reader, apply_layers, false, kLayersBuffer)) {
      print_error("opening amendor file for '%s'\n", input_name());
      return nullptr;
    }
    return amendor;
  }
  if (output.empty()) {
    // Standard output or the null output.
    writers.set_file_name(nullptr);
  } else {
    writers.set_planned_name(output);
  }
  std::unique_ptr<LASwriter> writer = writers.open(&header);
  if (!writer) print_error("could not open laswriter\n");
  return writer;
}

bool ConvertRun::convert_next() {
  const double start = platform::elapsed_seconds();
  std::unique_ptr<LASreader> reader = open_next();
  if (!reader) return false;
  const std::string name = readers.get_file_name() ? readers.get_file_name() : "";
  // Standard input comes after the files; merged inputs write one output.
  size_t index = 0;
  if (name.empty()) {
    index = plan_.size() ? plan_.size() - 1 : 0;
  } else if (!readers.is_merged()) {
    index = readers.get_file_current() - 1;
  }
  const std::string& output = index < plan_.size() ? plan_.output(index) : std::string();
  LASheader header;
  std::unique_ptr<LASwriter> writer;
  bool ok = true;
  for (bool again = false;; again = true) {
    output_header.prepare(reader->header, header);
    writer = open_writer(header, output, name, reader.get());
    if (!writer) return false;
    if (verbose) {
      print_message("converting '%s' with %" PRId64 " points.\n", input_name(),
                    reader->point_count);
    }
    ok = true;
    while (reader->read_point()) {
      if (!writer->write_point(&reader->point)) {
        ok = false;
        break;
      }
      writer->update_inventory(&reader->point);
    }
    // A file whose later points did not fit the quantization of its first
    // is read on with one chosen from all points: written once more under
    // that one, it loses none. Bytes sent to a stream or device cannot be
    // taken back.
    const bool rewrite = ok && !again && reader->requantized() && !reader->failed() &&
                         !write_layers && !output.empty() && !writers.writes_in_place() &&
                         !readers.is_piped();
    if (!rewrite) break;
    writer->discard();
    if (!readers.reopen(reader.get())) return false;
  }
  if (reader->failed()) {
    print_error("reading points of '%s' failed. output removed.\n", input_name());
    ok = false;
  } else if (reader->requantized()) {
    // The output's header holds the quantization of the points before.
    print_error(
        "'%s' changed its quantization while it was written. output removed. give it "
        "with '-populate' or with '-rescale' and '-reoffset'\n",
        input_name());
    ok = false;
  }
  const I64 written = writer->points_written;
  const bool cut_short = reader->truncated();
  const I64 read = reader->shortfall_read(), claimed = reader->shortfall_claimed();
  const std::string short_input =
      reader->shortfall_input().empty() ? input_name() : reader->shortfall_input();
  reader->close();
  ok = finish(std::move(writer), header, ok) && ok;
  if (cut_short) {
    // What could be read is written, as the marking run does; the run fails.
    print_shortfall(short_input.c_str(), read, claimed);
    return false;
  }
  if (ok && verbose) {
    print_message("done with '%s' (%" PRId64 " points). total time %g sec.\n",
                  output.empty() ? "stdout" : output.c_str(), written,
                  platform::elapsed_seconds() - start);
  }
  return ok;
}

int ConvertRun::run_batched() {
  const size_t files = readers.get_file_count();
  if (cores_ < 2 || files < 2 || readers.is_piped() || readers.is_merged() ||
      writers.get_use_stdout()) {
    return -1;
  }
  // Outputs that would meet were refused by the plan. Each copy writes
  // what the plan names for its input, so that the copies together write
  // what one run would; the files a copy may leave half written are known,
  // should it die.
  const std::vector<std::string> inputs = readers.get_file_names();
  std::vector<std::vector<std::string>> own(files);
  std::vector<std::vector<std::string>> written(files);
  for (size_t k = 0; k < files; k++) {
    const std::string& output = plan_.output(k);
    if (output.empty()) continue;
    // A layers file is named after its input.
    if (!write_layers) own[k] = {"-planned_output", output};
    if (!plan_.in_place(k)) written[k].push_back(output);
  }
  if (verbose) {
    print_message("processing %u inputs with up to %u at once.\n", unsigned(files),
                  unsigned(std::min<size_t>(cores_, files)));
  }
  const std::vector<std::vector<std::string>> commands =
      batch_commands(arguments_, inputs, writers, {}, false, own);
  return run_batch(main_runner(trevalon_convert_main), commands, cores_, inputs, written);
}

int ConvertRun::run(int argc, char* argv[]) {
  arguments_.assign(argv, argv + argc);
  const std::vector<Row> own = {
      {"cores",
       [this](OptionScan& scan) {
         if (!scan.need(1, "number") || !scan.value(1, "%u", &cores_, "number")) return false;
         if (cores_ < 1) return scan.fail(" but %u is no valid number of cores\n", cores_);
         return true;
       }},
      {"otrl", [this](OptionScan&) { return write_layers = true; }},
      {"otrldir",
       [this](OptionScan& scan) {
         if (!scan.need(1, "directory name")) return false;
         layers_output_directory = scan.arg(1);
         return write_layers = true;
       }},
      {"planned_output",
       [this](OptionScan& scan) {
         if (!scan.need(1, "file name")) return false;
         planned_output_ = scan.arg(1);
         return true;
       }},
  };
  switch (parse(argc, argv, {}, own)) {
    case Parse::EXIT_OK:
      return 0;
    case Parse::EXIT_ERROR:
      return 1;
    case Parse::RUN:
      break;
  }
  if (readers.get_file_count() == 0 && !readers.is_piped()) {
    print_error("no input specified\n");
    return 1;
  }
  const char* first = readers.get_file_count() ? readers.get_file_name(0) : nullptr;
  const char* output = writers.get_file_name();
  if (first && output && (strcmp(first, output) == 0 || platform::same_file(first, output))) {
    print_error("input and output file name are identical\n");
    return 1;
  }
  if (!make_plan()) return 1;
  if (!output_directory_takes_files(writers, write_layers, layers_file_directory(), first)) {
    return 1;
  }
  const int batched = run_batched();
  if (batched >= 0) return batched;
  bool failed = false;
  while (readers.has_next()) {
    if (!convert_next()) failed = true;
  }
  return failed ? 1 : 0;
}

int trevalon_convert_main(int argc, char* argv[]) {
  platform::elapsed_seconds();
  // Stopped runs leave no partial outputs.
  platform::install_interrupt_cleanup();
  ConvertRun run;
  return run.run(argc, argv);
}
