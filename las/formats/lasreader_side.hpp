// What the readers of non-LAS point files share: the synthesized header's
// fixed texts and date, and the rescale and reoffset requests of the
// factory's variants applied to every point.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "las/core/bytestream_in.hpp"
#include "las/formats/side_quantization.hpp"
#include "las/io/lasreader.hpp"
#include "las/io/lasreader_las.hpp"

class LASreaderSide : public LASreader {
 public:
  // Asked for before open; a zero scale leaves that axis alone.
  void request_rescale(F64 x, F64 y, F64 z);
  void request_reoffset(F64 x, F64 y, F64 z);
  I64 get_overflows() const { return requantizer.overflows; }
  // Says how many converted coordinates were clamped, as the LAS reader does.
  void report_requantized();

 protected:
  // System identifier, "via <reader_name> (200304)" and the creation date of
  // `file_name` (day 1 of 2018 when there is no name or no date).
  void fill_header_texts(const char* reader_name, const char* file_name);
  // Moves the header to the requested quantization and makes the reader
  // ready for its first point; call once the header and its bounding box
  // are complete.
  void start_reading();
  // Converts the point just read when a request is in effect.
  void requantize() {
    if (requantize_points) requantizer.convert(point);
  }
  // Lays the point out as the header's records are; false (after closing
  // the reader) when the layout is refused.
  bool init_point_layout();
  // Widens the header's box to (x, y, z); the first point sets it.
  void grow_box(F64 x, F64 y, F64 z, bool first);
  // The header's point counts for `count` points, all first returns; the
  // 32-bit legacy count stays 0 when it cannot hold them.
  void set_point_counts(I64 count);

  LASrequantizer requantizer;
  // Quantizes with the file's own quantization, which start_reading fixes.
  SideQuantizer quantizer;

 private:
  bool want_rescale = false;
  bool want_reoffset = false;
  bool requantize_points = false;
};

// Opens `file_name` for binary reading with a stdio buffer of `buffer_size`
// bytes ("WARNING: setvbuf() failed with buffer size %d\n" when refused).
// nullptr after "ERROR: cannot open file '%s'\n".
FILE* side_open_binary(const char* file_name, int buffer_size);

// What the readers of side files read in order share: the file, the
// quantization of their coordinates with its overflow report, and the count
// of points handed out.
class LASreaderSideFile : public LASreaderSide {
 public:
  ~LASreaderSideFile() override { close(true); }
  bool seek(I64) override { return false; }
  ByteStreamIn* get_stream() const override { return nullptr; }
  void close(bool close_stream = true) override {
    quantizer.report();
    report_requantized();
    if (close_stream) file.reset();
  }

 protected:
  // Opens `file_name` (see side_open_binary) and keeps its name for later
  // messages.
  bool open_file(const char* file_name, int buffer_size) {
    name = file_name ? file_name : "";
    file.reset(side_open_binary(file_name, buffer_size));
    return bool(file);
  }

  std::unique_ptr<FILE, int (*)(FILE*)> file{nullptr, fclose};
  std::string name;
  I64 delivered = 0;
};

// What the readers of fixed-size binary records share: the file and its
// stream, the records read so far, and seeking by record index. `Reader`
// supplies `bool read_record(bool report)`, which decodes the next record
// into the point and counts it; called without a virtual hop per point.
template <class Reader>
class LASreaderSideRecords : public LASreaderSide {
 public:
  ~LASreaderSideRecords() override { close(true); }

  bool seek(I64 index) override {
    if (!stream || index < 0 || index > point_count) return false;
    if (!stream->seek(data_start + index * I64(record_size))) return false;
    count = U32(index);
    points_read = index;
    return true;
  }
  ByteStreamIn* get_stream() const override { return stream.get(); }
  void close(bool close_stream = true) override {
    report_requantized();
    if (!close_stream) return;
    stream.reset();
    file.reset();
  }

 protected:
  bool fetch_point() override {
    if (!stream || count >= U32(point_count)) return false;
    if (!static_cast<Reader*>(this)->read_record(true)) {
      set_truncated(points_read, point_count);
      return false;
    }
    requantize();
    points_read++;
    return true;
  }
  // One pass over up to `limit` records from `data_start` for the header's
  // box and counts (`each` sees every point read), then back to the first
  // record, ready to deliver. The count of records really present decides:
  // a file's own count is not trusted. False when a seek fails.
  template <class Each>
  bool survey_records(U32 limit, Each&& each) {
    if (!stream->seek(data_start)) return false;
    count = 0;
    bool first = true;
    while (count < limit && static_cast<Reader*>(this)->read_record(true)) {
      grow_box(point.get_x(), point.get_y(), point.get_z(), first);
      first = false;
      each();
    }
    point_count = count;
    set_point_counts(count);
    if (!stream->seek(data_start)) return false;
    count = 0;
    start_reading();
    return true;
  }
  // Closes what is open and opens `file_name` with a little-endian stream.
  bool open_stream(const char* file_name) {
    close(true);
    clear_status();
    file.reset(side_open_binary(file_name, 524288));
    if (!file) return false;
    stream = std::make_unique<ByteStreamInFileLE>(file.get());
    return true;
  }

  std::unique_ptr<FILE, int (*)(FILE*)> file{nullptr, fclose};
  std::unique_ptr<ByteStreamIn> stream;
  I64 data_start = 0;   // where the first record lies
  U32 record_size = 0;  // bytes of one record
  U32 count = 0;        // records read so far
};
