// The readers and writers of the point formats other than LAS and VZK live
// in las/formats, which builds on this library. The factories here reach
// them only through these hooks, which las/formats fills in
// (register_side_formats() there), so that the dependency points one way.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "las/core/types.hpp"

class LASheader;
class LASreader;
class LASwriter;
enum class LASinputKind;

// An extra attribute of text input; data_type is the extra-bytes type as on
// the command line, 1 (U8) to 10 (F64).
struct LAStextAttribute {
  I32 data_type = 1;
  std::string name;
  std::string description;
  F64 scale = 1.0;
  F64 offset = 0.0;
  F64 pre_scale = 1.0;
  F64 pre_offset = 0.0;
  F64 no_data = 2e307;  // none
};

// A correction of the values of a text column: translated, then scaled.
struct LAStextCorrection {
  F32 translate = 0.0f;
  F32 scale = 1.0f;

  F64 apply(F64 value) const {
    if (translate != 0.0f) value += translate;
    if (scale != 1.0f) value *= scale;
    return value;
  }
};

// How the values of text input are read: the scanner layouts and the
// corrections of intensity and scan angle.
struct LAStextSettings {
  bool pts = false;
  bool ptx = false;
  LAStextCorrection intensity;
  LAStextCorrection scan_angle;
  std::vector<LAStextAttribute> attributes;
};

// Scale factors and offsets asked for on the command line.
struct LASquantizationRequest {
  bool use_rescale = false;
  F64 scale_factor[3] = {0, 0, 0};
  bool use_reoffset = false;
  F64 offset[3] = {0, 0, 0};

  // nullptr turns that request off.
  void set_scale_factor(const F64* scale);
  void set_offset(const F64* values);
  const F64* scale_or_null() const { return use_rescale ? scale_factor : nullptr; }
  const F64* offset_or_null() const { return use_reoffset ? offset : nullptr; }
};

// What the input options tell the readers of the side formats.
struct LASsideInput {
  LASquantizationRequest quantization;
  bool comma_not_point = false;
  LAStextSettings text;
  std::string parse_string;
  bool has_parse_string = false;
  U32 skip_lines = 0;
  bool populate_header = false;

  // The parse string given for text input, or nullptr for the default.
  const char* text_parse_string() const {
    return has_parse_string ? parse_string.c_str() : nullptr;
  }
};

// What the output options tell the writers of the side formats.
struct LASsideOutput {
  bool pts = false;
  bool ptx = false;
  std::string parse_string;
  std::string bin_version = "ts8";  // -obin's version text
  std::string separator;
  F32 scale_rgb = 1.0f;
};

struct LASsideFormatHooks {
  // Makes and opens the reader of `kind` for file `name` (standard input
  // when nullptr); nullptr after its messages.
  std::unique_ptr<LASreader> (*open_reader)(LASinputKind kind, const char* name,
                                            const LASsideInput& input) = nullptr;
  // The kind of a reader open_reader made; LAS for any other reader.
  LASinputKind (*reader_kind)(const LASreader* reader) = nullptr;
  // Opens such a reader again on `name`; false after its message.
  bool (*reopen_reader)(LASreader* reader, const char* name, const LASsideInput& input) = nullptr;
  // Makes and opens the writer of a LASwriterFactory format for file
  // `name` (standard output when nullptr); `writer_name` names it in
  // messages. nullptr after its messages.
  std::unique_ptr<LASwriter> (*open_writer)(I32 format, const char* name, const LASheader* header,
                                            const LASsideOutput& output,
                                            const char* writer_name) = nullptr;
};

void set_side_format_hooks(const LASsideFormatHooks& hooks);

// The hooks, or their "not supported" answers while none are set.
std::unique_ptr<LASreader> open_side_reader(LASinputKind kind, const char* name,
                                            const LASsideInput& input);
LASinputKind side_reader_kind(const LASreader* reader);
bool reopen_side_reader(LASreader* reader, const char* name, const LASsideInput& input);
std::unique_ptr<LASwriter> open_side_writer(I32 format, const char* name, const LASheader* header,
                                            const LASsideOutput& output, const char* writer_name);
