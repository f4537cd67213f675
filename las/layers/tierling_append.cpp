/*
 * On the writing side it stores the points that come after the point file's own count, each as its
 * 20 legacy bytes plus the 8-byte GPS time when the point has one. On the reading side it hands
 * those points back one at a time after the file's points. The data starts with two 64-bit counts:
 * the file's point count, taken from the header, and a total that is first written as 0 and
 * patched in end_writing_data. Every recorded point feeds an inventory, which update_header writes
 * into the header. skip_point keeps the count in step for points that an earlier layer deleted.
 */
#include "las/layers/tierling_append.hpp"

#include <cinttypes>

#include "las/core/messages.hpp"
#include "las/layers/tierling_pointwise.hpp"

namespace {
const char* const kNameAppend = "append points raw";
}  // namespace

TierlingAppendPointsRaw::TierlingAppendPointsRaw() : Tierling(trl::kAppend) {}

TierlingAppendPointsRaw::~TierlingAppendPointsRaw() = default;

bool TierlingAppendPointsRaw::start_writing_data(ByteStreamOut* data) {
  const LASheader* header = get_header();
  if (!header) {
    print_error("layer %s has no header\n", kNameAppend);
    return false;
  }
  // The legacy count is used when it is nonzero, otherwise the extended one; for example, a legacy
  // 0 with an extended 5000000 gives 5000000.
  file_count_ = header->number_of_point_records ? U64(header->number_of_point_records)
                                                : header->extended_number_of_point_records;
  count_ = 0;
  stored_ = 0;
  inventory_ = LASwriterInventory();
  if (!data->put64(file_count_)) {
    print_error("writing layer %s file point count\n", kNameAppend);
    return false;
  }
  // Remembered so that end_writing_data can seek back and overwrite the placeholder total.
  total_position_ = data->tell();
  if (!data->put64(0)) {
    print_error("writing layer %s total point count\n", kNameAppend);
    return false;
  }
  return true;
}

void TierlingAppendPointsRaw::skip_point() {
  // A deleted point still tells where the file's own points end.
  count_++;
}

bool TierlingAppendPointsRaw::record(const LASpoint&, const LASpoint& written) {
  inventory_.add(&written);
  // The first file_count_ points are the file's own and are not stored; with file_count_ 100, the
  // 101st call stores the first appended point.
  if (++count_ <= file_count_) return true;
  stored_++;
  ByteStreamOut* out = data_out();
  if (!out->write_bytes(written.point10(), 20) ||
      (written.has_gps_time && !out->write64LE(reinterpret_cast<const U8*>(&written.gps_time)))) {
    print_error("writing layer %s point %" PRIu64 "\n", kNameAppend, count_);
    return false;
  }
  return true;
}

bool TierlingAppendPointsRaw::end_writing_data() {
  ByteStreamOut* out = data_out();
  const I64 end = out->tell();
  // The file's points seen, capped at file_count_, plus the stored ones: 100 file points and 3
  // appended give 103, while only 90 points seen give 90.
  total_count_ = (count_ < file_count_ ? count_ : file_count_) + stored_;
  if (!out->seek(total_position_) || !out->put64(total_count_) || !out->seek(end)) {
    print_error("updating layer %s total point count\n", kNameAppend);
    return false;
  }
  return true;
}

void TierlingAppendPointsRaw::update_header(LASheader* header) {
  // An empty inventory leaves the header as it is.
  if (inventory_.number_of_point_records > 0) trl::put_inventory(header, inventory_);
}

bool TierlingAppendPointsRaw::start_reading_data(ByteStreamIn* data) {
  try {
    file_count_ = data->get64();
    total_count_ = data->get64();
  } catch (const EndOfData&) {
    print_error("reading layer %s point counts\n", kNameAppend);
    return false;
  }
  count_ = 0;
  // Every stored point takes at least 20 bytes of the layer.
  const U64 stored = total_count_ > file_count_ ? total_count_ - file_count_ : 0;
  const I64 end = I64(get_start_position() + get_size());
  const I64 left = end - data->tell();
  // Each stored point needs at least 20 bytes, so 10 stored points need 200 bytes left in the
  // layer; a layer size of 0 skips the check.
  if (get_size() != 0 && (left < 0 || stored > U64(left) / 20)) {
    print_error("layer %s claims %" PRIu64 " appended points but holds %" PRId64 " bytes\n",
                kNameAppend, stored, left < 0 ? I64(0) : left);
    return false;
  }
  return true;
}

bool TierlingAppendPointsRaw::next_appended_point(LASpoint* point) {
  const U64 stored = total_count_ > file_count_ ? total_count_ - file_count_ : 0;
  if (count_ >= stored || !data_in()) return false;
  point->clear_values();
  try {
    data_in()->read_bytes(point->point10(), 20);
    if (point->has_gps_time) data_in()->read64LE(reinterpret_cast<U8*>(&point->gps_time));
  } catch (const EndOfData&) {
    // Marks every point as delivered, so later calls return false at once instead of reading
    // again.
    count_ = stored;
    print_error(trl::kAddCoderTexts.end_of_data, kNameAppend);
    return false;
  }
  count_++;
  // Only the legacy fields are stored; the extended ones follow from them.
  if (point->extended_layout) point->derive_extended_from_legacy();
  return true;
}
