// Elevation grids in the ASCII grid layout: a few "key value" header lines,
// then nrows rows of ncols values from north to south.
#pragma once

#include "las/formats/lasreader_grid.hpp"

class LASreaderASC : public LASreaderGrid {
 public:
  bool open(const char* file_name, bool comma_not_point = false);
  I32 get_format() const override { return 9; }

 protected:
  bool next_sample(F64* value) override;
  void place(I64 cell, F64* x, F64* y) const override;

 private:
  bool comma = false;
  F64 xllcenter = 0, yllcenter = 0, cellsize = 1;
};
