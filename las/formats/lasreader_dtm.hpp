// Elevation grids of the "PLANS-PC BINARY .DTM" layout: a 200-byte header
// with the grid's placement and projection, then the samples column by
// column from west to east, each column from south to north.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "las/formats/lasreader_grid.hpp"

class LASreaderDTM : public LASreaderGrid {
 public:
  LASreaderDTM() = default;
  ~LASreaderDTM() override { close(true); }

  bool open(const char* file_name);
  ByteStreamIn* get_stream() const override { return nullptr; }

 protected:
  bool next_sample(F64* value) override;
  bool rewind() override;
  void place(I64 cell, F64* x, F64* y) const override;
  void close_source() override { file.reset(); }

 private:
  bool add_geo_keys(I16 horizontal_units, I16 vertical_units, I16 coordinate_system, I16 zone,
                    I16 horizontal_datum, I16 vertical_datum);

  std::unique_ptr<FILE, int (*)(FILE*)> file{nullptr, fclose};
  std::string name;
  I16 data_type = 0;
  F64 x0 = 0, y0 = 0, xdim = 1, ydim = 1;
};

class LASreaderDTMrescale : public LASreaderDTM {
 public:
  LASreaderDTMrescale(F64 x_scale_factor, F64 y_scale_factor, F64 z_scale_factor) {
    request_rescale(x_scale_factor, y_scale_factor, z_scale_factor);
  }
};

class LASreaderDTMreoffset : public LASreaderDTM {
 public:
  LASreaderDTMreoffset(F64 x_offset, F64 y_offset, F64 z_offset) {
    request_reoffset(x_offset, y_offset, z_offset);
  }
};

class LASreaderDTMrescalereoffset : public LASreaderDTM {
 public:
  LASreaderDTMrescalereoffset(F64 x_scale_factor, F64 y_scale_factor, F64 z_scale_factor,
                              F64 x_offset, F64 y_offset, F64 z_offset) {
    request_rescale(x_scale_factor, y_scale_factor, z_scale_factor);
    request_reoffset(x_offset, y_offset, z_offset);
  }
};
