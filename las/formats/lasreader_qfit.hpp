// Airborne laser QFIT records of 40, 48 or 56 bytes, in either byte order.
#pragma once

#include "las/formats/lasreader_side.hpp"

class LASreaderQFIT : public LASreaderSideRecords<LASreaderQFIT> {
 public:
  bool open(const char* file_name);
  I32 get_format() const override { return 4; }

 private:
  friend class LASreaderSideRecords<LASreaderQFIT>;
  // Reads and decodes the next record; false at the end of the data, after
  // the message when `report` is set.
  bool read_record(bool report);
  I32 word(int k) const;

  bool big_endian = false;
  U8 record[56] = {};
  // Where the attributes lie in the extra bytes; -1 when absent.
  I32 azimuth_at = -1, pitch_at = -1, roll_at = -1, pulse_at = -1;
};
