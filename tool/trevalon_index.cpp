// trevalon_index: writes the spatial index of each input, "name.skx" beside
// it, or with -append into a compressed input itself.
#include <cstdio>
#include <memory>

#include "las/core/argcursor.hpp"
#include "las/core/messages.hpp"
#include "las/core/option_scan.hpp"
#include "las/formats/side_format_registry.hpp"
#include "las/index/seekmap.hpp"
#include "las/io/lasindexer.hpp"
#include "las/io/lasreader_factory.hpp"

namespace {

// Rows of the option table that usage() prints. main reads the options by hand, so each row's text
// must be kept in step with the checks there.
const OptionHelp kIndexHelp[] = {
    {"-i tiles/*.las", "index these files (LAS or VZK); also -lof list.txt"},
    {"-cell_size 10", "side of the finest cells (default: about -cell_points points a cell)"},
    {"-cell_points 4000", "points a finest cell should hold without -cell_size"},
    {"-gap 100", "runs of points this many points apart are read as one"},
    {"-append", "store the index inside a compressed (.vzk) input, not beside it"},
    {"-h", "print this help and end"},
};

void usage() {
  print_message("usage: trevalon_index -i lidar.las [more inputs, wildcards or -lof list.txt]\n");
  print_message("writes the spatial index of each input, name.skx beside it; area queries\n");
  print_message("(-inside, -inside_tile, -inside_circle) then read only the points they need.\n");
  print_option_help(help_table(kIndexHelp));
  print_message("examples:\n");
  print_message("trevalon_index -i tiles/*.las\n");
  print_message("trevalon_index -i tiles/*.vzk -append\n");
}

}  // namespace

// Arguments go through two passes over the same argv. First main consumes its own options through
// args, then LASreaderFactory parses the inputs. Any argument that args still does not report as
// blank is then refused as unknown.
int main(int argc, char* argv[]) {
  register_side_formats();
  LASindexBuilder::Settings settings;
  bool append = false;
  ArgCursor args(argc, argv);
  for (int i = 1; i < argc; i++) {
    if (args.blank(i)) continue;
    if (args.is(i, "-h") || args.is(i, "-help")) {
      // Asked for: read or paged on standard output.
      set_messages_to_stdout(true);
      usage();
      fflush(stdout);
      set_messages_to_stdout(false);
      return 0;
    } else if (args.is(i, "-append")) {
      append = true;
      args.consume(i);
    } else if (args.is(i, "-cell_size")) {
      // !(cell_size > 0) also refuses NaN, which a plain cell_size <= 0 test would let through. On
      // success, consume(i, 1) marks the option and its value, and i++ steps over the value.
      if (!args.scan(i + 1, "%lf", &settings.cell_size) || !(settings.cell_size > 0)) {
        print_error("'%s' needs 1 argument: size\n", argv[i]);
        return 1;
      }
      args.consume(i, 1);
      i++;
    } else if (args.is(i, "-cell_points")) {
      if (!args.scan(i + 1, "%u", &settings.cell_points) || settings.cell_points == 0) {
        print_error("'%s' needs 1 argument: points\n", argv[i]);
        return 1;
      }
      args.consume(i, 1);
      i++;
    } else if (args.is(i, "-gap")) {
      // Unlike -cell_size and -cell_points, -gap accepts 0.
      if (!args.scan(i + 1, "%u", &settings.gap)) {
        print_error("'%s' needs 1 argument: points\n", argv[i]);
        return 1;
      }
      args.consume(i, 1);
      i++;
    }
  }
  LASreaderFactory inputs;
  if (!inputs.parse(argc, argv)) return 1;
  // This runs after both passes, so it only sees words that neither main nor the reader factory
  // took. The help follows the error.
  for (int i = 1; i < argc; i++) {
    if (!args.blank(i)) {
      print_error("cannot understand argument '%s'\n", argv[i]);
      usage();
      return 1;
    }
  }
  if (inputs.get_file_count() == 0) {
    print_error("no input specified\n");
    usage();
    return 1;
  }
  int failures = 0;
  // Each input is handled on its own. A failed build or write is reported and counted, and the
  // loop goes on with the next input. The exit code is 1 if any input failed.
  for (size_t k = 0; k < inputs.get_file_count(); k++) {
    const char* name = inputs.get_file_name(k);
    Seekmap index;
    // && keeps the write from running when build_index fails. With -append the index is stored in
    // the input by append_index; otherwise write_index_file writes it beside the input.
    const bool done = build_index(name, settings, &index) &&
                      (append ? append_index(name, index) : write_index_file(name, index));
    if (!done) {
      print_error("no index written for '%s'\n", name);
      failures++;
    }
  }
  return failures ? 1 : 0;
}
