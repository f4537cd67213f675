#include "tool/point_program.hpp"

#include <cstring>

#include "las/core/argcursor.hpp"
#include "las/core/error_hold.hpp"
#include "las/core/lasheader.hpp"
#include "las/core/messages.hpp"
#include "las/io/lasreader.hpp"
#include "las/layers/lasapply.hpp"
#include "tool/lasreader_reprojected.hpp"
#include "tool/trevalon_options.hpp"

namespace {

// Buffer of the layers file stream.
constexpr U32 kLayersBuffer = 65536;
constexpr I32 kAllLayers = 2147483647;

const PointProgram::Row* find_row(const std::vector<PointProgram::Row>& rows, const char* word) {
  for (const PointProgram::Row& row : rows) {
    if (strcmp(row.name, word) == 0) return &row;
  }
  return nullptr;
}

// Takes the options of `rows`; with `all` every argument left must be one.
bool take_rows(int argc, char* argv[], const std::vector<PointProgram::Row>& rows, bool all) {
  ArgCursor args(argc, argv);
  for (int i = 1; i < argc; i++) {
    if (args.blank(i)) continue;
    const PointProgram::Row* row = argv[i][0] == '-' ? find_row(rows, argv[i] + 1) : nullptr;
    if (row == nullptr) {
      if (!all) continue;
      print_error("cannot understand argument '%s'\n", argv[i]);
      return false;
    }
    OptionScan scan(args, i);
    if (!row->parse(scan)) return false;
    i = scan.consume();
  }
  return true;
}

// What trevalon_convert and trevalon_tile share, after their own options.
const OptionHelp kCommonHelp[] = {
    {"-itrl", "read each input with the layers of its layers file (name.trl) applied"},
    {"-itrldir dir", "look for the layers files in this directory"},
    {"-v", "say what is done"},
    {"-quiet", "leave out the note that layers files may change between versions"},
    {"-version", "print the version and end"},
    {"-h", "print this help and end"},
};

}  // namespace

PointProgram::Parse PointProgram::parse(int argc, char* argv[], const std::vector<Row>& early,
                                        const std::vector<Row>& own) {
  bool help = false;
  for (int i = 1; i < argc; i++) {
    // A leading en dash (0x96) is a dash, as for the tool.
    if (static_cast<unsigned char>(argv[i][0]) == 0x96) argv[i][0] = '-';
    if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "-help") == 0) help = true;
  }
  if (help) {
    set_messages_to_stdout(true);
    print_message("%s (Quintrel) version 200304\n", name_);
    // The program's own options first, then the long shared lists.
    print_help();
    print_option_help(help_table(kCommonHelp));
    print_message("\ninput, filter, transform, output and projection options:\n");
    readers.parse(argc, argv, false);
    writers.parse(argc, argv);
    projection.parse(argc, argv);
    fflush(stdout);
    set_messages_to_stdout(false);
    return Parse::EXIT_OK;
  }
  if (!take_rows(argc, argv, early, false)) return Parse::EXIT_ERROR;
  if (!projection.parse(argc, argv)) return Parse::EXIT_ERROR;
  if (!readers.parse(argc, argv, false)) return Parse::EXIT_ERROR;
  if (!writers.parse(argc, argv)) return Parse::EXIT_ERROR;
  bool version = false;
  std::vector<Row> rows = own;
  rows.push_back({"v", [this](OptionScan&) { return verbose = true; }});
  rows.push_back({"verbose", [this](OptionScan&) { return verbose = true; }});
  rows.push_back({"quiet", [this](OptionScan&) { return quiet = true; }});
  rows.push_back({"version", [&version](OptionScan&) { return version = true; }});
  rows.push_back({"itrl", [this](OptionScan&) { return apply_layers = true; }});
  rows.push_back({"itrldir", [this](OptionScan& scan) {
                    if (!scan.need(1, "directory name")) return false;
                    layers_directory = scan.arg(1);
                    return apply_layers = true;
                  }});
  if (!take_rows(argc, argv, rows, true)) return Parse::EXIT_ERROR;
  if (version) {
    print_message("%s (Quintrel) version 200304\n", name_);
    return Parse::EXIT_OK;
  }
  if (!check_layers_options()) return Parse::EXIT_ERROR;
  projection_given = projection.has_projection(true);
  output_header.take_given_system(projection);
  // Opening an output must never truncate an input still to be read.
  writers.set_protected_files(readers.get_file_names());
  return Parse::RUN;
}

bool layers_options_allowed(bool apply, bool write, bool quiet, const LASreaderFactory& readers,
                            const ProjectionConverter& projection) {
  if (!apply && !write) return true;
  if (!quiet) {
    print_warning("do not expect TRL files to work across different versions\n");
    print_message("         of Quintrel because the development of Tierlings is still\n");
    print_message("         not completed. this is just an awesome prototype as proof\n");
    print_message("         of concept. we continue to gather community input ... (-;\n");
  }
  if (apply) {
    if (readers.is_buffered() && readers.get_file_count() > 1) {
      print_error("on-the-fly buffering and '-itrl' cannot currently be combined.\n");
      return false;
    }
    if (readers.is_piped()) {
      print_error("cannot use '-itrl' for piped input\n");
      return false;
    }
  }
  // A layer records changed fields of points that stay where they are.
  if (write && projection.has_projection(false)) {
    print_error(
        "a layers file cannot move points. '-otrl' and a target projection cannot be "
        "combined.\n");
    return false;
  }
  if (write && readers.is_inside()) {
    print_error("inside queries and '-otrl' cannot currently be combined.\n");
    return false;
  }
  // Layers record and replay every point of a named file, before any
  // filter or transform: piped input has no name, and the stored and
  // pipe-on readers filter before the layers could see the points.
  if (write && readers.is_piped()) {
    print_error("cannot use '-otrl' for piped input\n");
    return false;
  }
  if (readers.is_stored() || readers.is_pipe_on()) {
    print_error("'%s' and layers files cannot currently be combined.\n",
                readers.is_stored() ? "-stored" : "-pipe_on");
    return false;
  }
  return true;
}

bool PointProgram::check_layers_options() const {
  if (!layers_options_allowed(apply_layers, write_layers, quiet, readers, projection)) {
    return false;
  }
  // One layers file per input: merged inputs have none of their own.
  if ((apply_layers || write_layers) && readers.is_merged()) {
    print_error("'-merged' and layers files cannot currently be combined.\n");
    return false;
  }
  // Without a layer of its own, a layers file records the filters and
  // transforms, and nothing without them.
  if (write_layers && !readers.get_filter() && !readers.get_transform()) {
    print_error("'-otrl' records what filters and transforms change. none was given\n");
    return false;
  }
  return true;
}

std::unique_ptr<LASreader> PointProgram::open_next(bool told) {
  std::unique_ptr<LASreader> reader;
  {
    // The reader's own line says why, naming the input.
    ErrorHold hold;
    reader = readers.open();
    if (!reader) {
      hold.otherwise("could not open lasreader for '%s'\n", input_name());
      return nullptr;
    }
    // A later pass opens as the first did: what it says was said then.
    if (told) hold.drop();
  }
  // Neighbours' points help a decision; these programs have none to make.
  if (readers.is_buffered() && !readers.reopen(reader.get(), false)) {
    print_error("could not re-open lasreader\n");
    return nullptr;
  }
  if (apply_layers) {
    auto apply = std::make_unique<LASapply>();
    apply->set_directory(layers_directory.c_str());
    const char* name = readers.get_file_name();
    if (!apply->open(name ? name : "", std::move(reader), kLayersBuffer)) {
      print_warning("could not open TRL file ... skipping\n");
      reader = apply->release_reader();
    } else if (!apply->load(kAllLayers)) {
      print_warning("could not load layers ... skipping\n");
      reader = apply->release_reader();
    } else {
      reader = std::move(apply);
    }
  }
  return reproject_input(std::move(reader), projection, projection_given, readers.get_file_name());
}

const char* PointProgram::input_name() const {
  const char* name = readers.get_file_name();
  return (name && name[0]) ? name : "stdin";
}
