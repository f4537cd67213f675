// Elevation grids in the ASCII grid layout: a few "key value" header lines,
// then nrows rows of ncols values from north to south.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "las/formats/lasreader_grid.hpp"

class LASreaderASC : public LASreaderGrid {
 public:
  LASreaderASC() = default;
  ~LASreaderASC() override { close(true); }

  bool open(const char* file_name, bool comma_not_point = false);
  I32 get_format() const override { return 9; }
  ByteStreamIn* get_stream() const override { return nullptr; }

 protected:
  bool next_sample(F64* value) override;
  bool rewind() override;
  void place(I64 cell, F64* x, F64* y) const override;
  void close_source() override { file.reset(); }

 private:
  std::unique_ptr<FILE, int (*)(FILE*)> file{nullptr, fclose};
  bool comma = false;
  std::string name;
  long data_start = 0;
  F64 xllcenter = 0, yllcenter = 0, cellsize = 1;
};

using LASreaderASCrescale = LASreaderRescale<LASreaderASC>;
using LASreaderASCreoffset = LASreaderReoffset<LASreaderASC>;
using LASreaderASCrescalereoffset = LASreaderRescaleReoffset<LASreaderASC>;
