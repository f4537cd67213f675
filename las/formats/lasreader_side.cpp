/*
 * Holds the parts that the readers of non-LAS point files share. Rescale and reoffset requests are
 * remembered until start_reading applies them to the header. fill_header_texts writes the header's
 * fixed identifier, its software text and the file's date. grow_box and set_point_counts keep the
 * box and the counts, and side_open_binary opens buffered binary input. A reader fills its header
 * first and calls start_reading last; after that, requantize converts each point while a request
 * is in effect.
 */
#include "las/formats/lasreader_side.hpp"

#include <algorithm>
#include <cstring>

#include "las/core/messages.hpp"
#include "las/core/platform.hpp"
#include "las/io/file_opening.hpp"

namespace {
const char kSystemIdentifier[] = "trevalon side-format readers   ";
// fill_header_texts copies all 32 bytes, terminator included, into the header's identifier.
static_assert(sizeof(kSystemIdentifier) == 32, "the identifier fills 31 characters");
const int kVersion = 200304;
}  // namespace

void LASreaderSide::request_rescale(F64 x, F64 y, F64 z) {
  requantizer.request_scale(x, y, z);
  want_rescale = true;
}

void LASreaderSide::request_reoffset(F64 x, F64 y, F64 z) {
  requantizer.request_offset(x, y, z);
  want_reoffset = true;
}

void LASreaderSide::report_requantized() {
  // The overflow report is named after the requests that were actually made.
  const char* what = want_rescale && want_reoffset ? "rescaling and reoffsetting"
                     : want_rescale                ? "rescaling"
                                                   : "reoffsetting";
  requantizer.report_overflows(what);
}

void LASreaderSide::fill_header_texts(const char* reader_name, const char* file_name) {
  memcpy(header.system_identifier, kSystemIdentifier, sizeof(kSystemIdentifier));
  // snprintf truncates a long reader name to the field's size and always terminates it.
  snprintf(header.generating_software, sizeof(header.generating_software), "via %s (%d)",
           reader_name, kVersion);
  // Files carry no birth time everywhere; the last change of the data is
  // the closest date every system keeps.
  int day = 1, year = 2018;
  // With no name or no date from the platform, the fixed fallback day and year are restored, since
  // file_date may have changed them.
  if (file_name == nullptr || !platform::file_date(file_name, &day, &year)) {
    day = 1;
    year = 2018;
  }
  header.file_creation_day = U16(day);
  header.file_creation_year = U16(year);
}

void LASreaderSide::start_reading() {
  points_read = 0;
  requantize_points = false;
  // The quantizer takes the file's own quantization before the requantizer changes the header, so
  // points are stored in the file's terms and converted afterwards.
  quantizer.set_quantization(header);
  if (want_rescale || want_reoffset) {
    requantizer.apply(header, want_rescale, want_reoffset, false, true);
    // Points are converted only when the requantizer reports itself active after applying the
    // requests.
    requantize_points = requantizer.active();
  }
  select_read_operations();
}

void LASreaderSide::grow_box(F64 x, F64 y, F64 z, bool first) {
  if (first) {
    header.min_x = header.max_x = x;
    header.min_y = header.max_y = y;
    header.min_z = header.max_z = z;
    return;
  }
  header.min_x = std::min(header.min_x, x), header.max_x = std::max(header.max_x, x);
  header.min_y = std::min(header.min_y, y), header.max_y = std::max(header.max_y, y);
  header.min_z = std::min(header.min_z, z), header.max_z = std::max(header.max_z, z);
}

void LASreaderSide::set_point_counts(I64 count) {
  // With 2^32 points or more, the legacy counts stay 0 and only the extended ones hold the count.
  header.number_of_point_records = count < (I64(1) << 32) ? U32(count) : 0;
  header.number_of_points_by_return[0] = header.number_of_point_records;
  header.extended_number_of_point_records = U64(count);
  header.extended_number_of_points_by_return[0] = U64(count);
}

bool LASreaderSide::init_point_layout() {
  if (point.init_layout(&header, header.point_data_format, header.point_data_record_length,
                        &header)) {
    return true;
  }
  close(true);
  return false;
}

FILE* side_open_binary(const char* file_name, int buffer_size) {
  // argument_given reports a missing name itself.
  if (!argument_given(file_name, "file name")) return nullptr;
  FILE* file = fopen(file_name, "rb");
  if (file == nullptr) {
    print_error("cannot open file '%s'\n", file_name);
    return nullptr;
  }
  buffer_file(file, buffer_size);
  return file;
}
