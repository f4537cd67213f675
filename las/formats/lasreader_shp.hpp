// Point shapes of shapefiles: points and multipoints, plain, with z or with
// measures.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "las/formats/lasreader_side.hpp"
#include "las/formats/side_quantization.hpp"

class LASreaderSHP : public LASreaderSide {
 public:
  LASreaderSHP() = default;
  ~LASreaderSHP() override { close(true); }

  bool open(const char* file_name);
  I32 get_format() const override { return 7; }
  bool seek(I64) override { return false; }
  ByteStreamIn* get_stream() const override { return nullptr; }
  void close(bool close_stream = true) override;

 protected:
  bool fetch_point() override;

 private:
  // Reads the next record's points into the buffer; false at the end of
  // the file or at a damaged record (after its message).
  bool read_record();

  std::unique_ptr<FILE, int (*)(FILE*)> file{nullptr, fclose};
  I32 shape_type = 0;
  I64 file_size = 0;
  std::vector<U8> content;         // the current record, reused
  std::vector<F64> coordinates;    // x, y, z per point of the record
  size_t next = 0, available = 0;  // points of the record used and held
  I64 delivered = 0;
  SideQuantizer quantizer;
};

using LASreaderSHPrescale = LASreaderRescale<LASreaderSHP>;
using LASreaderSHPreoffset = LASreaderReoffset<LASreaderSHP>;
using LASreaderSHPrescalereoffset = LASreaderRescaleReoffset<LASreaderSHP>;
