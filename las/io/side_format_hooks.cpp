/*
 * Forwards the factories' requests for side-format readers and writers to hooks set at run time,
 * and answers with error messages when a hook is missing. One function-local static
 * LASsideFormatHooks holds them; set_side_format_hooks copies a whole set over it, and each
 * forwarding function checks only its own pointer.
 */
#include "las/io/side_format_hooks.hpp"

#include "las/core/messages.hpp"
#include "las/io/lasreader.hpp"
#include "las/io/lasreader_merged.hpp"
#include "las/io/laswriter.hpp"
#include "las/io/laswriter_factory.hpp"

namespace {

// Created on first use with every hook nullptr, so calls before registration take the fallback
// answers.
LASsideFormatHooks& hooks() {
  static LASsideFormatHooks registered;
  return registered;
}

}  // namespace

// A null scale clears use_rescale and zeroes all three factors; otherwise it copies exactly three
// values, x, y and z.
void LASquantizationRequest::set_scale_factor(const F64* scale) {
  use_rescale = scale != nullptr;
  for (int a = 0; a < 3; a++) scale_factor[a] = scale ? scale[a] : 0.0;
}

void LASquantizationRequest::set_offset(const F64* values) {
  use_reoffset = values != nullptr;
  for (int a = 0; a < 3; a++) offset[a] = values ? values[a] : 0.0;
}

void set_side_format_hooks(const LASsideFormatHooks& set) {
  hooks() = set;
}

std::unique_ptr<LASreader> open_side_reader(LASinputKind kind, const char* name,
                                            const LASsideInput& input) {
  if (hooks().open_reader) return hooks().open_reader(kind, name, input);
  print_error("reading %s files is not supported\n", las_input_kind_name(kind));
  print_error("cannot open %s with file name '%s'\n", las_input_reader_name(kind),
              name ? name : "stdin");
  return nullptr;
}

LASinputKind side_reader_kind(const LASreader* reader) {
  // With no hook, every reader counts as LAS.
  return hooks().reader_kind ? hooks().reader_kind(reader) : LASinputKind::LAS;
}

bool reopen_side_reader(LASreader* reader, const char* name, const LASsideInput& input) {
  // An unset hook gives false without any message.
  return hooks().reopen_reader && hooks().reopen_reader(reader, name, input);
}

std::unique_ptr<LASwriter> open_side_writer(I32 format, const char* name, const LASheader* header,
                                            const LASsideOutput& output, const char* writer_name) {
  if (hooks().open_writer) return hooks().open_writer(format, name, header, output, writer_name);
  print_error("writing %s files is not supported\n", LASwriterFactory::extension_of(format));
  // A null name means standard output, as in the hook's contract.
  if (name) {
    print_error("cannot open %s with file name '%s'\n", writer_name, name);
  } else {
    print_error("cannot open %s to stdout\n", writer_name);
  }
  return nullptr;
}
