// What the programs beside the tool share with it: the projection, input and
// output parsers run in the tool's order, their usage and the program's own
// options under -h on standard output, the common flags, and every input
// opened with its filter, transform and reprojection.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "las/core/option_scan.hpp"
#include "las/io/lasreader_factory.hpp"
#include "las/io/laswriter_factory.hpp"
#include "proj/projection_converter.hpp"
#include "tool/output_header.hpp"

class LASreader;
class LASheader;

// Whether layers files can be applied (-itrl) or written (-otrl) with these
// inputs and options; prints the layers warning unless `quiet`. False after
// the error.
bool layers_options_allowed(bool apply, bool write, bool quiet, const LASreaderFactory& readers,
                            const ProjectionConverter& projection);

class PointProgram {
 public:
  // One option of the program: takes its values from the scan; false after
  // printing an error.
  struct Row {
    const char* name;  // without the leading dash
    std::function<bool(OptionScan&)> parse;
  };
  enum class Parse { RUN, EXIT_OK, EXIT_ERROR };

  explicit PointProgram(const char* name) : name_(name) {}
  virtual ~PointProgram() = default;

  // `early` rows are taken before the other parsers see the arguments (an
  // option whose name an output option also has, as -o); `own` rows after
  // them. -v, -verbose, -quiet, -version and -h are everyone's.
  Parse parse(int argc, char* argv[], const std::vector<Row>& early, const std::vector<Row>& own);

  // The next input of the list, with the layers of its layers file under
  // -itrl, reprojected when asked, without the points of buffered
  // neighbours; nothing after printing an error. `told`: an earlier pass
  // opened it and said what its opening says, so a successful one is quiet.
  std::unique_ptr<LASreader> open_next(bool told = false);
  // The name of the input last opened, "stdin" for piped input.
  const char* input_name() const;

  // What every output header carries (the tool's identity, a system given
  // with -epsg and no target).
  OutputHeader output_header;

  ProjectionConverter projection;
  LASreaderFactory readers;
  LASwriterFactory writers;
  bool projection_given = false;
  bool verbose = false;
  bool quiet = false;
  // -itrl: each input is read with the layers of its layers file (in
  // `layers_directory` when given), all of them at every opening.
  bool apply_layers = false;
  std::string layers_directory;
  // -otrl (set by a program that writes layers files): what the filters and
  // transforms change is recorded in each input's layers file (in
  // `layers_output_directory` when given) instead of a point file.
  bool write_layers = false;
  std::string layers_output_directory;

 protected:
  // Under -h, after the usage of the parsers.
  virtual void print_help() const = 0;

 private:
  // -itrl or -otrl with inputs or options they cannot work with, and the
  // layers warning; false after the error.
  bool check_layers_options() const;

  const char* name_;
};
