// Reader for LAS 1.0 to 1.4 and VZK files, and variants that change the
// quantization on the fly.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "las/io/lasreader.hpp"
#include "las/io/record_cache.hpp"

class LASrecordReader;

class LASreaderLAS : public LASreader {
 public:
  LASreaderLAS();
  ~LASreaderLAS() override;

  bool open(const char* file_name, I32 io_buffer_size = 262144, bool peek_only = false,
            U32 layer_selection = 0xFFFFFFFF);
  // Standard input is accepted; the handle stays the caller's.
  bool open(FILE* file, bool peek_only = false, U32 layer_selection = 0xFFFFFFFF);
  // Reads from a stream the caller keeps owning.
  virtual bool open(ByteStreamIn* stream, bool peek_only = false, U32 layer_selection = 0xFFFFFFFF);
  // Reads from a stream that the reader deletes on close.
  bool open(std::unique_ptr<ByteStreamIn> stream, bool peek_only = false,
            U32 layer_selection = 0xFFFFFFFF);

  I32 get_format() const override;
  bool seek(I64 index) override;
  ByteStreamIn* get_stream() const override { return stream; }
  void close(bool close_stream = true) override;
  const std::string& get_file_name() const { return file_name; }
  // Keeps the records of a whole pass over a compressed file of point type
  // 0 to 5, opened by name, in a temporary file, so that the next open
  // of the same file reads them back instead of decoding them again. The
  // file goes with the reader or when another file is opened.
  void keep_records(RecordCache::Settings settings);
  // Whether this pass reads records kept from the one before.
  bool reads_kept_records() const { return kept_stream != nullptr; }

 protected:
  bool fetch_point() override;

 private:
  // Out of the per-point path: a record that could not be read, and the
  // check after the last one.
  bool read_failed();
  bool end_of_points();
  bool read_header(bool peek_only);
  bool read_vlrs();
  bool read_evlrs();
  bool read_waveform_record();
  bool read_user_data_after_header(I64 vlr_bytes);
  bool setup_point(U32 layer_selection);
  // A header count of 0 with point records after it: warns, and takes the
  // count of the records present when they can be counted.
  void count_unannounced_records();
  void find_special_evlrs();
  void drop_unfitting_attributes();
  // After setup_point: serves this pass from kept records, or starts
  // keeping them.
  void use_record_cache();
  // Records kept of a pass that will not be read to its end are given up.
  void drop_partial_records();
  I64 stream_size();

  FILE* file = nullptr;  // only when opened by name
  std::string file_name;
  ByteStreamIn* stream = nullptr;
  std::unique_ptr<ByteStreamIn> owned_stream;
  std::unique_ptr<LASrecordReader> reader;
  bool checked_end = false;
  bool stopped = false;  // the point data ended early; later reads stay quiet
  // Declared before the stream over its file, so that the stream goes first.
  std::unique_ptr<RecordCache> cache;
  std::unique_ptr<ByteStreamIn> kept_stream;
  bool keeping = false;  // this pass writes its records to the cache
};

// Shared conversion of coordinates to another quantization, with overflow
// accounting. Axes 0, 1, 2 are x, y, z.
class LASrequantizer {
 public:
  // Per axis: the values asked for (a zero scale means none), the values in
  // effect for the open file, and which of them apply.
  F64 requested_scale[3] = {0, 0, 0};
  F64 requested_offset[3] = {0, 0, 0};
  F64 new_scale[3] = {0, 0, 0};
  F64 new_offset[3] = {0, 0, 0};
  bool rescale_axis[3] = {false, false, false};
  bool reoffset_axis[3] = {false, false, false};
  F64 orig_scale[3] = {0, 0, 0};
  F64 orig_offset[3] = {0, 0, 0};
  I64 overflows = 0;

  // Decides the axes from the header's file values, writes the new ones into
  // it and warns about bounds that would overflow.
  void apply(LASheader& header, bool want_rescale, bool want_reoffset, bool auto_reoffset,
             bool check_for_overflow);
  void convert(LASpoint& point);
  bool active() const;
  // "... did not fit into 32 bits when <what> and were clamped" for the
  // points converted since the last report.
  void report_overflows(const char* what);
  void request_scale(F64 x, F64 y, F64 z) {
    requested_scale[0] = x, requested_scale[1] = y, requested_scale[2] = z;
  }
  void request_offset(F64 x, F64 y, F64 z) {
    requested_offset[0] = x, requested_offset[1] = y, requested_offset[2] = z;
  }

 private:
  // Converts a stored integer; false when it leaves the 32-bit range.
  bool convert_axis(int axis, I64 value, I64* result) const;
};

// Whether [min, max] stored with `offset` and `scale` stays within 32 bits.
bool quantization_fits(F64 min, F64 max, F64 offset, F64 scale);

// What refit_axis changed.
struct AxisRefit {
  bool rescaled = false;
  bool reoffset = false;
};

// Makes the quantization of axis `axis` (0 x, 1 y, 2 z) of `header` hold
// [min, max] when it does not: tenfold coarser scale factors around the
// rounded middle as offset, each change warned about. False, with nothing
// changed, when no finite scale factor holds the range.
bool refit_axis(LASheader& header, int axis, F64 min, F64 max, AxisRefit* refit);

// The variants that change the quantization: the file's reader with the
// requantizer applied to the header after open and to every point.
class LASreaderLASrequantized : public LASreaderLAS {
 public:
  using LASreaderLAS::open;
  bool open(ByteStreamIn* stream, bool peek_only = false,
            U32 layer_selection = 0xFFFFFFFF) override;
  void close(bool close_stream = true) override;
  I64 get_overflows() const { return requantizer.overflows; }

 protected:
  // `what` names the change in the overflow report.
  LASreaderLASrequantized(bool rescale, bool reoffset, bool auto_reoffset, bool check_for_overflow,
                          const char* what)
      : rescale(rescale),
        reoffset(reoffset),
        auto_reoffset(auto_reoffset),
        check_for_overflow(check_for_overflow),
        what(what) {}
  bool fetch_point() override;
  LASrequantizer requantizer;

 private:
  bool rescale;
  bool reoffset;
  bool auto_reoffset;
  bool check_for_overflow;
  const char* what;
};

class LASreaderLASrescale : public LASreaderLASrequantized {
 public:
  LASreaderLASrescale(F64 x_scale_factor, F64 y_scale_factor, F64 z_scale_factor,
                      bool check_for_overflow = true);
};

class LASreaderLASreoffset : public LASreaderLASrequantized {
 public:
  LASreaderLASreoffset(F64 x_offset, F64 y_offset, F64 z_offset);
  // Offsets chosen from the file's bounding box.
  LASreaderLASreoffset();
};

class LASreaderLASrescalereoffset : public LASreaderLASrequantized {
 public:
  LASreaderLASrescalereoffset(F64 x_scale_factor, F64 y_scale_factor, F64 z_scale_factor,
                              F64 x_offset, F64 y_offset, F64 z_offset);
  // New scale factors, offsets chosen from the file's bounding box.
  LASreaderLASrescalereoffset(F64 x_scale_factor, F64 y_scale_factor, F64 z_scale_factor);
};
