// Elevation rasters stored band-interleaved by line, described by a ".hdr"
// file and placed by an optional ".blw" world file.
#pragma once

#include "las/formats/lasreader_grid.hpp"

class LASreaderBIL : public LASreaderGrid {
 public:
  bool open(const char* file_name);

 protected:
  bool next_sample(F64* value) override;
  bool rewind() override;
  void place(I64 cell, F64* x, F64* y) const override;

 private:
  bool read_hdr(const std::string& base);
  bool read_world_file(const std::string& base);

  I32 nbands = 0;
  I32 nbits = 0;
  bool floating = false;
  bool signed_int = false;
  bool big_endian = false;  // byteorder M: samples in Motorola order
  F64 ulx = 0, uly = 0, xdim = 0, ydim = 0;
  bool have_ulx = false, have_uly = false;
  I32 column = 0;       // of the next sample within its row
  I64 other_bands = 0;  // bytes of the other bands after each row
};
