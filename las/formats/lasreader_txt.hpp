// Points from text lines whose columns a parse string names (also the PTS
// and PTX scanner layouts), with a LAS header made for them.
#pragma once

#include <string>
#include <vector>

#include "las/formats/side_format.hpp"
#include "las/formats/text_lines.hpp"
#include "las/io/lasreader.hpp"
#include "las/io/side_format_hooks.hpp"

class LASreaderTXT : public LASreader {
 public:
  // An extra attribute the text carries.
  using Attribute = LAStextAttribute;

  LASreaderTXT() = default;
  ~LASreaderTXT() override;

  void set_settings(const LAStextSettings& all) { settings = all; }
  void set_pts(bool on) { settings.pts = on; }
  void set_ptx(bool on) { settings.ptx = on; }
  void set_translate_intensity(F32 v) { settings.intensity.translate = v; }
  void set_scale_intensity(F32 v) { settings.intensity.scale = v; }
  void set_translate_scan_angle(F32 v) { settings.scan_angle.translate = v; }
  void set_scale_scan_angle(F32 v) { settings.scan_angle.scale = v; }
  // Entries of 0 keep the chosen scale of that axis; nullptr chooses all.
  void set_scale_factor(const F64* scale) { requested.set_scale_factor(scale); }
  // nullptr chooses the offsets from the points.
  void set_offset(const F64* offset) { requested.set_offset(offset); }
  void set_quantization(const LASquantizationRequest& request) { requested = request; }
  void add_attribute(const Attribute& attribute) { settings.attributes.push_back(attribute); }

  // requested_point_type 0 follows the parse string. Populate reads the
  // file twice (not possible for a stream).
  bool open(const char* file_name, U8 requested_point_type, const char* parse_string,
            U32 skip_lines = 0, bool populate = false);
  // Reads an open stream (standard input) once.
  bool open(FILE* stream, const char* file_name, U8 requested_point_type, const char* parse_string,
            U32 skip_lines = 0);
  // Starts over on the same settings with a file of that name.
  bool reopen(const char* file_name);

  I32 get_format() const override { return 6; }
  bool seek(I64 index) override;
  ByteStreamIn* get_stream() const override { return nullptr; }
  void close(bool close_stream = true) override;

 protected:
  bool fetch_point() override;

 private:
  // One column of the parse string.
  struct Column {
    char letter;
    I32 attribute;  // for extra attributes
  };
  using Target = side_format::AttributeTarget;

  bool open_common(const char* file_name, U8 requested_point_type, const char* parse_string,
                   U32 skip_lines, bool populate);
  bool compile(const char* parse_string, std::vector<Column>& out) const;
  bool read_layout_header(bool report_only);
  // A record of the PTS or PTX layout of `size` bytes: the intensity
  // correction and the parse string, the rest zero.
  std::vector<U8> layout_record(size_t size) const;
  // The count a layout header states, unless populating counts itself.
  void expect(I64 count);
  bool skip_and_read_layout(bool report_only);
  bool populate_pass();
  bool parse_line(const std::vector<Column>& columns, char* line);
  bool store_integer(char letter, I32 value);
  bool parse_first_point();
  bool quantize_point();
  // A point that does not fit the quantization: for a file, the reader
  // reopens with the quantization of a counting pass and goes on after the
  // points already delivered; false after one error line.
  bool requantize_from_all_points();
  void account_point();
  // The parsed point widens the box and counts by its return number.
  void grow_box_and_returns();
  void finish_header();
  bool store_attribute(const Target& target, I32 index, F64 value);
  void note_range(I32 index, F64 value);

  TextLines lines;
  std::string file_name_;
  std::string parse;
  std::vector<Column> columns;
  LAStextSettings settings;
  LASquantizationRequest requested;
  std::vector<Target> targets;
  U32 skip = 0;
  bool populated = false;
  bool stream_input = false;
  U32 skipped_ahead = 0;  // lines of `skip` already passed while probing a stream
  U8 point_type = 0;
  bool extended = false;

  F64 xyz[3] = {0, 0, 0};
  bool have_parsed_point = false;  // the point parsed while opening
  I64 expected = 0;                // count from a PTS or PTX header, or populate
  bool count_known = false;
  F64 bb_min[3] = {0, 0, 0};
  F64 bb_max[3] = {0, 0, 0};
  I64 by_return[16] = {};
  // Range of each attribute's stored values, for its descriptor.
  std::vector<F64> attribute_min;
  std::vector<F64> attribute_max;
  std::vector<U8> attribute_seen;
};
