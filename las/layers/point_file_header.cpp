#include "las/layers/point_file_header.hpp"

#include "las/core/platform.hpp"
#include "las/io/lasreader_merged.hpp"

namespace trl {

PointFileHeader::PointFileHeader(const char* file_name, const LASheader& as_read)
    : as_read_(as_read) {
  // Only the header is read; the reader already opened the file, so it is
  // there unless the points come from elsewhere.
  on_disk_ = file_name != nullptr && las_input_kind(file_name) == LASinputKind::LAS &&
             platform::file_exists(file_name) && peek_.open(file_name, 4096, true);
}

}  // namespace trl
