// Elevation grids of the "PLANS-PC BINARY .DTM" layout: a 200-byte header
// with the grid's placement and projection, then the samples column by
// column from west to east, each column from south to north.
#pragma once

#include "las/formats/lasreader_grid.hpp"

class LASreaderDTM : public LASreaderGrid {
 public:
  bool open(const char* file_name);

 protected:
  bool next_sample(F64* value) override;
  void place(I64 cell, F64* x, F64* y) const override;

 private:
  bool add_geo_keys(I16 horizontal_units, I16 vertical_units, I16 coordinate_system, I16 zone,
                    I16 horizontal_datum, I16 vertical_datum);

  I16 data_type = 0;
  F64 x0 = 0, y0 = 0, xdim = 1, ydim = 1;
};
