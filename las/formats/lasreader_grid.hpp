// What the readers of elevation grids share: a pass over every sample for
// the count of valid ones and their z range, the synthesized header, and
// then one point per valid sample in storage order.
#pragma once

#include "las/formats/lasreader_side.hpp"

class LASreaderGrid : public LASreaderSideFile {
 public:
  I32 get_format() const override { return 10; }

 protected:
  // The next sample in storage order; false at the end of the data.
  virtual bool next_sample(F64* value) = 0;
  // Back to the first sample at `data_start`; false after its message.
  virtual bool rewind();
  // Where the sample with storage index `cell` lies.
  virtual void place(I64 cell, F64* x, F64* y) const = 0;

  // Counts the valid samples, fills the header (box from `min_xy` to
  // `max_xy`, the quantization, the raster record when asked) and rewinds.
  // `empty_warning` is printed when no sample is valid. Closes the reader
  // when it fails.
  bool finish_open(const char* reader_name, const char* file_name, const F64 min_xy[2],
                   const F64 max_xy[2], bool raster_record, const char* empty_warning,
                   F64 cell_width, F64 cell_height, F64 ll_x, F64 ll_y);
  bool fetch_point() override;

  long data_start = 0;  // where the first sample lies
  I32 ncols = 0;
  I32 nrows = 0;
  F64 nodata = -9999.0;

 private:
  I64 cell = 0;  // next sample's storage index
};
