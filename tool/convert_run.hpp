// trevalon_convert: reads its inputs with the tool's input, filter,
// transform and projection options and writes them with its output options.
// Points pass unchanged unless an option changes them.
#pragma once

#include <string>
#include <vector>

#include "tool/point_program.hpp"

class LASwriter;

class ConvertRun : public PointProgram {
 public:
  ConvertRun() : PointProgram("trevalon_convert") {}
  int run(int argc, char* argv[]);

 private:
  void print_help() const override;
  // -cores over several inputs: one copy per input; -1 when they run here.
  int run_batched();
  // One input (or the merged inputs) to its output; false when it failed.
  bool convert_next();
  bool finish(std::unique_ptr<LASwriter> writer, LASheader& header, bool ok);

  std::vector<std::string> arguments_;
  U32 cores_ = 1;
  bool warned_estimates_ = false;
  std::vector<std::string> outputs_;  // written by this run
};

int trevalon_convert_main(int argc, char* argv[]);
