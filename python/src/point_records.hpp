// The rows of the module's point arrays: one packed record per point whose
// fields carry the names Python users of LAS files know, and the copies
// between such a row and a LASpoint. Nothing here knows Python.
#pragma once

#include <string>
#include <vector>

#include "las/core/types.hpp"

class LASheader;
class LASpoint;

// One field of a row: `count` values of `size` bytes of a kind ('u', 'i',
// 'f') at `offset`; the index of the extra-bytes attribute it holds, or -1.
struct RowField {
  std::string name;
  char kind;
  int size;
  int count;
  int offset;
  int attribute;
};

class PointRows {
 public:
  // The row of the points a reader delivers: the layout of `point` (as a
  // reader placed its items) and the extra-bytes attributes of `header`.
  void describe(const LASpoint& point, const LASheader& header);

  const std::vector<RowField>& fields() const { return fields_; }
  int row_size() const { return row_size_; }

  // Per point: no allocation, no lookup.
  void from_point(const LASpoint& point, U8* row) const;
  // Every field of the row goes where a reader of the stored record would
  // have put it, so that a writer stores the record the row came from.
  void to_point(const U8* row, LASpoint& point) const;

 private:
  void add(const char* name, char kind, int size, int count = 1, int attribute = -1);

  std::vector<RowField> fields_;
  int row_size_ = 0;
  bool extended_ = false;
  int gps_time_ = -1;  // offsets of the optional parts, -1 when absent
  int rgb_ = -1;
  int rgb_bytes_ = 0;  // 6, or 8 with NIR
  int wave_packet_ = -1;
  int extra_bytes_ = -1;
  int extra_bytes_count_ = 0;
};
