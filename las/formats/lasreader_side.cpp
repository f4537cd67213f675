#include "las/formats/lasreader_side.hpp"

#include <sys/stat.h>

#include <cstring>
#include <ctime>

#include "las/core/messages.hpp"

namespace {
const char kSystemIdentifier[] = "trevalon side-format readers   ";
static_assert(sizeof(kSystemIdentifier) == 32, "the identifier fills 31 characters");
const int kVersion = 200304;
}  // namespace

void side_creation_date(int year, int month, int day, U16* day_of_year, U16* out_year) {
  static const int kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  if (month < 1 || month > 12) month = 1;
  int d = kBefore[month - 1] + day;
  if (year % 4 == 0 && month > 2) d++;
  *day_of_year = U16(d);
  *out_year = U16(year);
}

void LASreaderSide::request_rescale(F64 x, F64 y, F64 z) {
  requantizer.requested_scale[0] = x;
  requantizer.requested_scale[1] = y;
  requantizer.requested_scale[2] = z;
  want_rescale = true;
}

void LASreaderSide::request_reoffset(F64 x, F64 y, F64 z) {
  requantizer.requested_offset[0] = x;
  requantizer.requested_offset[1] = y;
  requantizer.requested_offset[2] = z;
  want_reoffset = true;
}

void LASreaderSide::fill_header_texts(const char* reader_name, const char* file_name) {
  memcpy(header.system_identifier, kSystemIdentifier, sizeof(kSystemIdentifier));
  snprintf(header.generating_software, sizeof(header.generating_software), "via %s (%d)",
           reader_name, kVersion);
  int year = 2018, month = 1, day = 1;
  struct stat info;
  if (file_name && stat(file_name, &info) == 0) {
    // Files carry no birth time everywhere; the last change of the data is
    // the closest date every system keeps.
    const time_t when = info.st_mtime;
    struct tm parts;
    if (gmtime_r(&when, &parts)) {
      year = parts.tm_year + 1900;
      month = parts.tm_mon + 1;
      day = parts.tm_mday;
    }
  }
  side_creation_date(year, month, day, &header.file_creation_day, &header.file_creation_year);
}

void LASreaderSide::apply_requests() {
  requantize_points = false;
  if (!want_rescale && !want_reoffset) return;
  requantizer.apply(header, want_rescale, want_reoffset, false, true);
  requantize_points = requantizer.active();
}

FILE* side_open_binary(const char* file_name, int buffer_size) {
  if (file_name == nullptr) {
    print_error("file name pointer is zero\n");
    return nullptr;
  }
  FILE* file = fopen(file_name, "rb");
  if (file == nullptr) {
    print_error("cannot open file '%s'\n", file_name);
    return nullptr;
  }
  if (setvbuf(file, nullptr, _IOFBF, size_t(buffer_size)) != 0) {
    print_warning("setvbuf() failed with buffer size %d\n", buffer_size);
  }
  return file;
}
