// Point shapes of shapefiles: points and multipoints, plain, with z or with
// measures.
#pragma once

#include <vector>

#include "las/formats/lasreader_side.hpp"

class LASreaderSHP : public LASreaderSideFile {
 public:
  bool open(const char* file_name);
  I32 get_format() const override { return 7; }

 protected:
  bool fetch_point() override;

 private:
  // Reads the next record's points into the buffer; false at the end of
  // the file or at a damaged record (after its message).
  bool read_record();

  I32 shape_type = 0;
  I64 file_size = 0;
  std::vector<U8> content;         // the current record, reused
  std::vector<F64> coordinates;    // x, y, z per point of the record
  size_t next = 0, available = 0;  // points of the record used and held
};
