// Passes every point read on to standard output as a LAS file.
#pragma once

#include <cstdio>
#include <memory>

#include "las/io/lasreader_wrapper.hpp"

class LASwriterLAS;

class LASreaderPipeOn : public LASreaderWrapper {
 public:
  // The output is standard output unless another handle is given.
  explicit LASreaderPipeOn(FILE* output = stdout);
  ~LASreaderPipeOn() override;

  bool open(std::unique_ptr<LASreader> inner);
  // For another pass; the points of later passes are not written again.
  void reset_counter() { points_read = 0; }
  bool is_writing() const { return writer != nullptr; }

 protected:
  bool fetch_point() override;

 private:
  FILE* output;
  std::unique_ptr<LASwriterLAS> writer;
};
