// Points as text lines whose fields a parse string chooses, also in the PTS
// and PTX scanner layouts.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "las/core/platform.hpp"
#include "las/io/laswriter.hpp"

class LASwriterTXT : public LASwriter {
 public:
  LASwriterTXT() = default;
  ~LASwriterTXT() override;

  // Set before open.
  void set_pts(bool on) { pts = on; }
  void set_ptx(bool on) { ptx = on; }
  // Colours are written as value * scale with two decimals unless it is 1.
  void set_scale_rgb(F32 scale) { scale_rgb = scale; }

  // parse_string and separator may be null for the defaults ("space" and
  // the fields the point format has). The file is written under a
  // temporary name and gets its name at close.
  bool open(const char* file_name, const LASheader* header, const char* parse_string = nullptr,
            const char* separator = nullptr);
  // Writes to a stream that stays the caller's.
  bool open(FILE* file, const LASheader* header, const char* parse_string = nullptr,
            const char* separator = nullptr);

  // Reads the integer field that a column letter names.
  using IntegerField = I64 (*)(const LASpoint&);

  bool write_point(const LASpoint* point) override;
  bool chunk() override { return false; }
  bool update_header(const LASheader*, bool = false, bool = false) override { return true; }
  I64 close(bool update_npoints = true) override;
  void discard() override;

 private:
  bool start(const LASheader* header, const char* parse_string, const char* separator);
  bool write_layout_header();
  bool flush();
  void append_coordinate(F64 value, F64 scale);
  void append_fixed(F64 value, int precision, bool trim);
  void append_general(F64 value, int precision);
  void append_int(I64 value);
  // The six values of a wave packet, separated.
  void append_wave_packet(const U8* wave_packet);
  // Attribute `index` of the point, or nothing when it does not fit.
  void append_attribute(I32 index, const LASpoint& point);

  std::unique_ptr<platform::OutputFile> output;
  FILE* file = nullptr;
  const LASheader* header = nullptr;
  std::string parse;
  // Per letter of the parse string, its integer field or nullptr.
  std::vector<IntegerField> integer_columns;
  char separator = ' ';
  std::string separator_name;
  bool pts = false;
  bool ptx = false;
  F32 scale_rgb = 1.0f;
  bool warned_attribute = false;
  bool failed = false;
  std::string buffer;
  I64 bytes_written = 0;
};
