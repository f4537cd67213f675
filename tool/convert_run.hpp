// trevalon_convert: reads its inputs with the tool's input, filter,
// transform, projection and layers options and writes them with its output
// options. Points pass unchanged unless an option changes them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tool/output_plan.hpp"
#include "tool/point_program.hpp"

class LASreader;
class LASwriter;

class ConvertRun : public PointProgram {
 public:
  ConvertRun() : PointProgram("trevalon_convert") {}
  int run(int argc, char* argv[]);

 private:
  void print_help() const override;
  // Where the layers files written go ("" beside their inputs).
  std::string layers_file_directory() const;
  // Names every output before any point is read; false after the error.
  bool make_plan();
  // -cores over several inputs: one copy per input; -1 when they run here.
  int run_batched();
  // One input (or the merged inputs) to its output; false when it failed.
  bool convert_next();
  // The writer of one output (a layers file with -otrl); none after the error.
  std::unique_ptr<LASwriter> open_writer(LASheader& header, const std::string& output,
                                         const std::string& name, LASreader* reader);
  bool finish(std::unique_ptr<LASwriter> writer, LASheader& header, bool ok);

  std::vector<std::string> arguments_;
  U32 cores_ = 1;
  bool warned_estimates_ = false;
  // A copy of a batch writes the name the run planned for its input.
  std::string planned_output_;
  OutputPlan plan_;
};

int trevalon_convert_main(int argc, char* argv[]);
