// Binary point files of the 56-byte "CXYZ" header, in their two record
// layouts (16 and 20 bytes) with optional time and colour.
#pragma once

#include <cstdio>
#include <memory>

#include "las/core/bytestream_in.hpp"
#include "las/formats/lasreader_side.hpp"

class LASreaderBIN : public LASreaderSide {
 public:
  LASreaderBIN() = default;
  ~LASreaderBIN() override { close(true); }

  bool open(const char* file_name);
  I32 get_format() const override { return 3; }
  bool seek(I64 index) override;
  ByteStreamIn* get_stream() const override { return stream.get(); }
  void close(bool close_stream = true) override;

 protected:
  bool fetch_point() override;

 private:
  // Reads record `count` into `point` (before requantizing); false at the
  // end of the data, after the matching message when `report` is set.
  bool read_record(bool report);

  std::unique_ptr<FILE, int (*)(FILE*)> file{nullptr, fclose};
  std::unique_ptr<ByteStreamIn> stream;
  I32 version = 0;
  bool has_time = false;
  bool has_color = false;
  U32 record_size = 0;
  U32 announced = 0;  // the count of the file's header
  U32 count = 0;      // records read so far
};

using LASreaderBINrescale = LASreaderRescale<LASreaderBIN>;
using LASreaderBINreoffset = LASreaderReoffset<LASreaderBIN>;
using LASreaderBINrescalereoffset = LASreaderRescaleReoffset<LASreaderBIN>;
