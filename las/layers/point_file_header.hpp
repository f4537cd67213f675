// The header a layers file describes: its point file's own, as it is on
// disk. A run may hand out another one (with files as flightlines the file
// source ID is the flightline number), and layers written in such a run
// must still apply in any other.
#pragma once

#include "las/core/lasheader.hpp"
#include "las/io/lasreader_las.hpp"

namespace trl {
class PointFileHeader {
 public:
  // Reads the header of `file_name`; `as_read` (the header of the reader
  // over that file) stands in when the name is no LAS file on disk.
  PointFileHeader(const char* file_name, const LASheader& as_read);
  PointFileHeader(const PointFileHeader&) = delete;
  PointFileHeader& operator=(const PointFileHeader&) = delete;

  const LASheader& get() const { return on_disk_ ? peek_.header : as_read_; }

 private:
  LASreaderLAS peek_;
  const LASheader& as_read_;
  bool on_disk_ = false;
};
}  // namespace trl
