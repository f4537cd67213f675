// What the readers of non-LAS point files share: the synthesized header's
// fixed texts and date, and the rescale and reoffset requests of the
// factory's variants applied to every point.
#pragma once

#include <cstdio>

#include "las/io/lasreader.hpp"
#include "las/io/lasreader_las.hpp"

class LASreaderSide : public LASreader {
 public:
  // Asked for before open; a zero scale leaves that axis alone.
  void request_rescale(F64 x, F64 y, F64 z);
  void request_reoffset(F64 x, F64 y, F64 z);
  I64 get_overflows() const { return requantizer.overflows; }

 protected:
  // System identifier, "via <reader_name> (200304)" and the creation date of
  // `file_name` (day 1 of 2018 when there is no name or no date).
  void fill_header_texts(const char* reader_name, const char* file_name);
  // Moves the header to the requested quantization; call once the header
  // and its bounding box are complete.
  void apply_requests();
  // Converts the point just read when a request is in effect.
  void requantize() {
    if (requantize_points) requantizer.convert(point);
  }

  LASrequantizer requantizer;

 private:
  bool want_rescale = false;
  bool want_reoffset = false;
  bool requantize_points = false;
};

// Opens `file_name` for binary reading with a stdio buffer of `buffer_size`
// bytes ("WARNING: setvbuf() failed with buffer size %d\n" when refused).
// nullptr after "ERROR: cannot open file '%s'\n".
FILE* side_open_binary(const char* file_name, int buffer_size);

// The rescale, reoffset and rescalereoffset variants of a side reader: the
// same reader, asked for another quantization before it opens.
template <class Reader>
class LASreaderRescale : public Reader {
 public:
  LASreaderRescale(F64 x_scale_factor, F64 y_scale_factor, F64 z_scale_factor) {
    this->request_rescale(x_scale_factor, y_scale_factor, z_scale_factor);
  }
};

template <class Reader>
class LASreaderReoffset : public Reader {
 public:
  LASreaderReoffset(F64 x_offset, F64 y_offset, F64 z_offset) {
    this->request_reoffset(x_offset, y_offset, z_offset);
  }
};

template <class Reader>
class LASreaderRescaleReoffset : public Reader {
 public:
  LASreaderRescaleReoffset(F64 x_scale_factor, F64 y_scale_factor, F64 z_scale_factor, F64 x_offset,
                           F64 y_offset, F64 z_offset) {
    this->request_rescale(x_scale_factor, y_scale_factor, z_scale_factor);
    this->request_reoffset(x_offset, y_offset, z_offset);
  }
};
