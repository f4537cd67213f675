// Writes airborne laser QFIT files: little-endian records of 40, 48 or 56
// bytes after a header of two such records.
#pragma once

#include "las/formats/laswriter_side.hpp"

class LASwriterQFIT : public LASwriterSide {
 public:
  LASwriterQFIT() = default;
  ~LASwriterQFIT() override { close(); }

  // A record length of 0 picks 48 for points with a "pulse width" and 40 otherwise.
  bool open(const char* file_name, const LASheader* header, I32 record_length,
            I32 io_buffer_size = 65536);
  bool open(FILE* file, const LASheader* header, I32 record_length);
  bool write_point(const LASpoint* point) override;
  I64 close(bool update_npoints = true) override;

 private:
  bool check_and_choose(const LASheader* header, I32 record_length);
  bool write_header();

  I32 length = 40;
  // The stored integers are the words themselves when the header keeps
  // micro-degrees and millimetres.
  bool raw_coordinates = false;
  // Extra-bytes positions of the named attributes; -1 when absent.
  I32 azimuth_at = -1, pitch_at = -1, roll_at = -1, pulse_at = -1;
};
