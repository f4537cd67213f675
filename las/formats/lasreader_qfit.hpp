// Airborne laser QFIT records of 40, 48 or 56 bytes, in either byte order.
#pragma once

#include <cstdio>
#include <memory>

#include "las/core/bytestream_in.hpp"
#include "las/formats/lasreader_side.hpp"

class LASreaderQFIT : public LASreaderSide {
 public:
  LASreaderQFIT() = default;
  ~LASreaderQFIT() override { close(true); }

  bool open(const char* file_name);
  I32 get_format() const override { return 4; }
  bool seek(I64 index) override;
  ByteStreamIn* get_stream() const override { return stream.get(); }
  void close(bool close_stream = true) override;

 protected:
  bool fetch_point() override;

 private:
  // Reads and decodes the next record; false at the end of the data, after
  // the message when `report` is set.
  bool read_record(bool report);
  I32 word(int k) const;

  std::unique_ptr<FILE, int (*)(FILE*)> file{nullptr, fclose};
  std::unique_ptr<ByteStreamIn> stream;
  bool big_endian = false;
  U32 record_length = 0;
  I64 data_start = 0;
  U32 count = 0;
  U8 record[56] = {};
  // Where the attributes lie in the extra bytes; -1 when absent.
  I32 azimuth_at = -1, pitch_at = -1, roll_at = -1, pulse_at = -1;
};

using LASreaderQFITrescale = LASreaderRescale<LASreaderQFIT>;
using LASreaderQFITreoffset = LASreaderReoffset<LASreaderQFIT>;
using LASreaderQFITrescalereoffset = LASreaderRescaleReoffset<LASreaderQFIT>;
