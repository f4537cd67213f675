/*
 * Sets up a point's item layout and keeps its legacy and LAS 1.4 fields in step. A layout is built
 * from a point type or from an item list; both reset the point, then place_items aims one target
 * pointer per item at the member that holds its bytes and sums the record size. copy_from copies
 * only the items the source carries, and the derive functions convert classes, flags, returns and
 * scan angles between the two field sets.
 */
#include "las/core/laspoint.hpp"

#include <cmath>
#include <cstring>

#include "las/core/messages.hpp"

// These offsets make point10() the byte image a POINT10 item reads into and copy_from copies; the
// bit-field bytes at 14 and 15 sit between intensity and the scan angle.
static_assert(offsetof(LASpoint, X) == 0, "POINT10 image must start at X");
static_assert(offsetof(LASpoint, intensity) == 12, "POINT10 image: intensity");
static_assert(offsetof(LASpoint, scan_angle_rank) == 16, "POINT10 image: scan angle");
static_assert(offsetof(LASpoint, point_source_ID) == 18, "POINT10 image: point source");

LASpoint::LASpoint() {
  // Bit-fields take no default member initializers.
  extended_layout = 0;
  clear_values();
}

void LASpoint::clear_values() {
  X = Y = Z = 0;
  intensity = 0;
  // A return of 1 of 1 is the default, so a fresh point is a single return.
  return_number = 1;
  number_of_returns = 1;
  scan_direction_flag = 0;
  edge_of_flight_line = 0;
  classification = 0;
  synthetic_flag = 0;
  keypoint_flag = 0;
  withheld_flag = 0;
  scan_angle_rank = 0;
  user_data = 0;
  point_source_ID = 0;
  extended_scan_angle = 0;
  extended_scanner_channel = 0;
  extended_classification_flags = 0;
  extended_classification = 0;
  extended_return_number = 1;
  extended_number_of_returns = 1;
  marked_deleted = 0;
  gps_time = 0.0;
  memset(rgb, 0, sizeof(rgb));
  memset(wave_packet, 0, sizeof(wave_packet));
  std::fill(extra_bytes.begin(), extra_bytes.end(), U8(0));
}

void LASpoint::reset() {
  extra_bytes.clear();
  item_targets.clear();
  items.clear();
  has_gps_time = has_rgb = has_nir = has_wave_packet = false;
  extra_bytes_count = 0;
  record_size = 0;
  extended_layout = 0;
  scale_offset = nullptr;
  attribute_set = nullptr;
  clear_values();
}

bool LASpoint::init_layout(const LASscaleOffset* so, U8 point_type, U16 size,
                           const LASattributeSet* attributes) {
  reset();
  std::vector<LASitem> list;
  if (!build_item_list(point_type, size, list)) {
    print_error("unknown point type %d with point size %d\n", int(point_type), int(size));
    return false;
  }
  items = std::move(list);
  return place_items(so, attributes);
}

bool LASpoint::init_items(const LASscaleOffset* so, const std::vector<LASitem>& list,
                          const LASattributeSet* attributes) {
  reset();
  for (const LASitem& item : list) {
    // An unknown type fails before the item list is taken, leaving the point reset.
    if (!LASitem::known_type(item.type)) return false;
  }
  items = list;
  return place_items(so, attributes);
}

bool LASpoint::place_items(const LASscaleOffset* so, const LASattributeSet* attributes) {
  scale_offset = so;
  attribute_set = attributes;
  item_targets.assign(items.size(), nullptr);
  record_size = 0;
  // The extra bytes buffer must exist before targets point into it.
  for (const LASitem& item : items) {
    if (item.type == LASitem::BYTE || item.type == LASitem::BYTE14) {
      extra_bytes.assign(item.size, 0);
      extra_bytes_count = item.size;
    }
  }
  for (size_t i = 0; i < items.size(); i++) {
    const LASitem& item = items[i];
    // The record size is the plain sum: a type 3 list of 20, 8 and 6 gives 34.
    record_size += item.size;
    switch (item.type) {
      case LASitem::POINT10:
        item_targets[i] = point10();
        break;
      case LASitem::POINT14:
        // POINT14 also starts at the 20-byte image and implies GPS time; it marks the layout
        // extended.
        item_targets[i] = point10();
        extended_layout = 1;
        has_gps_time = true;
        break;
      case LASitem::GPSTIME11:
        item_targets[i] = reinterpret_cast<U8*>(&gps_time);
        has_gps_time = true;
        break;
      case LASitem::RGB12:
      case LASitem::RGB14:
        item_targets[i] = reinterpret_cast<U8*>(rgb);
        has_rgb = true;
        break;
      case LASitem::RGBNIR14:
        item_targets[i] = reinterpret_cast<U8*>(rgb);
        has_rgb = true;
        has_nir = true;
        break;
      case LASitem::WAVEPACKET13:
      case LASitem::WAVEPACKET14:
        item_targets[i] = wave_packet;
        has_wave_packet = true;
        break;
      case LASitem::BYTE:
      case LASitem::BYTE14:
        item_targets[i] = extra_bytes.data();
        break;
      default:
        return false;
    }
  }
  return true;
}

LASpoint& LASpoint::copy_from(const LASpoint& other) {
  if (&other == this) return *this;
  // The 20-byte image carries coordinates, intensity, the legacy bit-fields, scan angle rank, user
  // data and point source in one copy.
  memcpy(point10(), other.point10(), 20);
  marked_deleted = other.marked_deleted;
  if (other.has_gps_time) gps_time = other.gps_time;
  if (other.has_rgb) {
    rgb[0] = other.rgb[0];
    rgb[1] = other.rgb[1];
    rgb[2] = other.rgb[2];
    if (other.has_nir) rgb[3] = other.rgb[3];
  }
  if (other.has_wave_packet) memcpy(wave_packet, other.wave_packet, 29);
  // Extra bytes are copied up to the shorter buffer; the rest of a longer target keeps its values.
  if (!extra_bytes.empty() && !other.extra_bytes.empty()) {
    memcpy(extra_bytes.data(), other.extra_bytes.data(),
           std::min(extra_bytes.size(), other.extra_bytes.size()));
  }
  // A legacy target leaves its extended fields and scanner channel as they were. An extended
  // target fed by a legacy source derives them from the legacy fields just copied.
  if (other.extended_layout) {
    extended_classification = other.extended_classification;
    extended_classification_flags = other.extended_classification_flags;
    extended_return_number = other.extended_return_number;
    extended_number_of_returns = other.extended_number_of_returns;
    extended_scan_angle = other.extended_scan_angle;
  } else if (!extended_layout) {
    return *this;
  } else {
    derive_extended_from_legacy();
  }
  extended_scanner_channel = other.extended_scanner_channel;
  return *this;
}

void LASpoint::derive_extended_from_legacy() {
  extended_classification = classification;
  // The flags are rebuilt from bits 0-2 only, which clears the overlap bit.
  extended_classification_flags = U8(synthetic_flag | (keypoint_flag << 1) | (withheld_flag << 2));
  extended_return_number = return_number;
  extended_number_of_returns = number_of_returns;
  // Degrees become units of 0.006 degrees: a rank of 15 gives 2500.
  extended_scan_angle = I16(round_half_away(scan_angle_rank / 0.006));
}

void LASpoint::derive_legacy_returns() {
  const U32 r = extended_return_number;
  const U32 n = extended_number_of_returns;
  if (n > 7) {
    // Three bits cannot hold it: the last return stays the last one.
    return_number = (r <= 6) ? r : (r >= n ? 7 : 6);
    number_of_returns = 7;
  } else {
    return_number = r & 7;
    number_of_returns = n;
  }
}

void LASpoint::derive_legacy_scan_angle() {
  // 2500 units give 15 degrees; -30000 units come to -180 degrees and clamp to -128.
  I64 rank = round_half_away(F32(extended_scan_angle) * 0.006f);
  if (rank < -128) rank = -128;
  if (rank > 127) rank = 127;
  scan_angle_rank = I8(rank);
}

void LASpoint::set_scan_angle(F32 angle) {
  if (extended_layout) {
    const F32 units = angle / 0.006f;
    const F32 r = (units >= 0.0f) ? units + 0.5f : units - 0.5f;
    // Out of range (or NaN) saturates rather than wrapping.
    extended_scan_angle = (r != r)           ? 0
                          : (r >= 32767.0f)  ? 32767
                          : (r <= -32768.0f) ? -32768
                                             : I16(r);
    // The extended value is computed first and the rank derived from it, so both fields agree.
    derive_legacy_scan_angle();
  } else {
    // A legacy point stores whole degrees, rounded half away from zero: -2.5 gives -3.
    const F32 r = (angle >= 0.0f) ? angle + 0.5f : angle - 0.5f;
    scan_angle_rank = (r != r) ? 0 : (r >= 127.0f) ? 127 : (r <= -128.0f) ? -128 : I8(r);
  }
}
