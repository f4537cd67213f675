#include "tool/convert_run.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "las/core/lasheader.hpp"
#include "las/core/messages.hpp"
#include "las/core/platform.hpp"
#include "las/io/lasreader.hpp"
#include "las/io/laswriter.hpp"
#include "tool/trevalon_batch.hpp"

void ConvertRun::print_help() const {
  print_message("usage:\n");
  print_message("trevalon_convert -i in.las -o out.vzk\n");
  print_message("trevalon_convert -i lines/*.vzk -olas -odir las -cores 2\n");
  print_message("trevalon_convert -i in.las -keep_class 2 -o ground.las\n");
  print_message("trevalon_convert -i in.las -target_epsg 25832 -o moved.las\n");
  print_message("trevalon_convert -i lines/*.las -merged -o all.vzk\n");
  print_message("  -cores N : several inputs are converted N at a time\n");
  print_message("  -v -quiet -version -h\n");
}

bool ConvertRun::finish(std::unique_ptr<LASwriter> writer, LASheader& header, bool ok) {
  if (!ok) {
    // A failed output never takes the place of an older file.
    writer->discard();
    return false;
  }
  if (!writers.get_use_stdout()) {
    // Filters, queries and transforms change counts and bounds.
    writer->update_header(&header, true);
  } else if (readers.get_filter() || readers.get_transform() || readers.is_inside()) {
    // Standard output cannot be patched.
    if (!warned_estimates_) {
      print_warning("the header counts of the output on stdout are estimates\n");
      warned_estimates_ = true;
    }
    writer->point_count = writer->points_written;
  }
  return writer->close() >= 0;
}

bool ConvertRun::convert_next() {
  const double start = platform::elapsed_seconds();
  std::unique_ptr<LASreader> reader = open_next();
  if (!reader) return false;
  const std::string name = readers.get_file_name() ? readers.get_file_name() : "";
  LASheader header;
  header.copy_from(reader->header);
  stamp_header(header);
  if (!writers.active()) writers.make_file_name(name.c_str(), -1);
  const std::string output = writers.get_file_name() ? writers.get_file_name() : "";
  // Two inputs of one run named alike must not write one file in turn.
  for (const std::string& earlier : outputs_) {
    if (!output.empty() &&
        (earlier == output || platform::same_file(earlier.c_str(), output.c_str()))) {
      print_error("output '%s' was already written for another input. not converting '%s'\n",
                  output.c_str(), input_name());
      return false;
    }
  }
  if (!output.empty()) outputs_.push_back(output);
  std::unique_ptr<LASwriter> writer = writers.open(&header);
  if (!writer) {
    print_error("could not open laswriter\n");
    return false;
  }
  if (verbose) {
    print_message("converting '%s' with %" PRId64 " points.\n", input_name(), reader->point_count);
  }
  bool ok = true;
  while (reader->read_point()) {
    if (!writer->write_point(&reader->point)) {
      ok = false;
      break;
    }
    writer->update_inventory(&reader->point);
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
  reader->close();
  ok = finish(std::move(writer), header, ok) && ok;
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
  const std::vector<std::string> inputs = readers.get_file_names();
  if (const char* reason = batch_refusal(inputs)) {
    if (verbose) print_message("%s: processing one input at a time.\n", reason);
    return -1;
  }
  if (verbose) {
    print_message("processing %u inputs with up to %u at once.\n", unsigned(files),
                  unsigned(std::min<size_t>(cores_, files)));
  }
  const std::vector<std::vector<std::string>> commands =
      batch_commands(arguments_, inputs, writers, {}, false);
  return run_batch(main_runner(trevalon_convert_main), commands, cores_, inputs);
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
  const int batched = run_batched();
  if (batched >= 0) return batched;
  bool failed = false;
  while (readers.has_next()) {
    if (!convert_next()) failed = true;
    if (!writers.get_use_stdout() && !writers.get_use_nil()) writers.set_file_name(nullptr);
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
