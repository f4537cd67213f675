// Writes binary point files of the 56-byte "CXYZ" header: 16-byte records
// ("ts8") or 20-byte records ("ts16"), with time and colour when the points
// carry them.
#pragma once

#include "las/formats/laswriter_side.hpp"

class LASwriterBIN : public LASwriterSide {
 public:
  LASwriterBIN() = default;
  ~LASwriterBIN() override { close(); }

  bool open(const char* file_name, const LASheader* header, const char* version,
            I32 io_buffer_size = 262144);
  bool open(FILE* file, const LASheader* header, const char* version);
  bool write_point(const LASpoint* point) override;
  I64 close(bool update_npoints = true) override;

 private:
  bool write_header(const LASheader* header, const char* version);

  I32 version = 0;
  I32 units = 1;
  F64 origin[3] = {0, 0, 0};
  bool has_time = false;
  bool has_color = false;
};
