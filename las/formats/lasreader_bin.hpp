// Binary point files of the 56-byte "CXYZ" header, in their two record
// layouts (16 and 20 bytes) with optional time and colour.
#pragma once

#include "las/formats/lasreader_side.hpp"

class LASreaderBIN : public LASreaderSideRecords<LASreaderBIN> {
 public:
  bool open(const char* file_name);
  I32 get_format() const override { return 3; }

 private:
  friend class LASreaderSideRecords<LASreaderBIN>;
  // Reads record `count` into `point` (before requantizing); false at the
  // end of the data, after the matching message when `report` is set.
  bool read_record(bool report);

  I32 version = 0;
  bool has_time = false;
  bool has_color = false;
  U32 announced = 0;  // the count of the file's header
};
