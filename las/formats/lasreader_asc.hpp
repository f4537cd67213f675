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

class LASreaderASCrescale : public LASreaderASC {
 public:
  LASreaderASCrescale(F64 x_scale_factor, F64 y_scale_factor, F64 z_scale_factor) {
    request_rescale(x_scale_factor, y_scale_factor, z_scale_factor);
  }
};

class LASreaderASCreoffset : public LASreaderASC {
 public:
  LASreaderASCreoffset(F64 x_offset, F64 y_offset, F64 z_offset) {
    request_reoffset(x_offset, y_offset, z_offset);
  }
};

class LASreaderASCrescalereoffset : public LASreaderASC {
 public:
  LASreaderASCrescalereoffset(F64 x_scale_factor, F64 y_scale_factor, F64 z_scale_factor,
                              F64 x_offset, F64 y_offset, F64 z_offset) {
    request_rescale(x_scale_factor, y_scale_factor, z_scale_factor);
    request_reoffset(x_offset, y_offset, z_offset);
  }
};
