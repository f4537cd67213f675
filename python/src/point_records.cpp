/*
 * Lays out one packed row per point and copies points into and out of such rows. describe resets
 * the object, then appends fields in row order with add and notes where the optional parts (GPS
 * time, colour, wave packet, extra bytes) start. from_point and to_point copy one point using the
 * fixed offsets of the two enums for the first bytes and the noted offsets for the rest. describe
 * must run before either copy.
 */
#include "point_records.hpp"

#include <algorithm>
#include <cstring>

#include "las/core/lasheader.hpp"
#include "las/core/laspoint.hpp"

namespace {

// Where the fields of the two point layouts lie in a row.
enum Legacy {
  // Both layouts begin after X, Y and Z (4 bytes each) and intensity (2 bytes), so the first
  // one-byte field sits at 14. Each value is the offset where describe places that field, which
  // makes kLegacySize 26.
  kReturn = 14,
  kReturns,
  kDirection,
  kEdge,
  kClass,
  kSynthetic,
  kKeyPoint,
  kWithheld,
  kAngleRank,
  kUserData,
  kSource,
  kLegacySize = kSource + 2
};
enum Extended {
  // kXAngle covers two bytes, so kXSource is 27 and kExtendedSize is 29.
  kXReturn = 14,
  kXReturns,
  kXSynthetic,
  kXKeyPoint,
  kXWithheld,
  kXOverlap,
  kXChannel,
  kXDirection,
  kXEdge,
  kXClass,
  kXUserData,
  kXAngle,
  kXSource = kXAngle + 2,
  kExtendedSize = kXSource + 2
};

// Extra-bytes data types 1 to 30: the base type's kind and size.
const char kBaseKind[10] = {'u', 'i', 'u', 'i', 'u', 'i', 'u', 'i', 'f', 'f'};
// Indexed by (data_type - 1) % 10, with (data_type - 1) / 10 + 1 values: type 15 gives base 4, 'u'
// of 4 bytes, twice, 8 bytes in all.
const int kBaseSize[10] = {1, 1, 2, 2, 4, 4, 8, 8, 4, 8};

}  // namespace

// Each field starts where the row ended, so fields follow in the order added and never overlap.
void PointRows::add(const char* name, char kind, int size, int count, int attribute) {
  fields_.push_back({name, kind, size, count, row_size_, attribute});
  row_size_ += size * count;
}

// Assigning a fresh object clears the fields and offsets of any earlier describe, so a part absent
// now keeps -1 and the copies skip it.
void PointRows::describe(const LASpoint& point, const LASheader& header) {
  *this = PointRows();
  add("X", 'i', 4);
  add("Y", 'i', 4);
  add("Z", 'i', 4);
  add("intensity", 'u', 2);
  extended_ = point.is_extended();
  if (extended_) {
    for (const char* name : {"return_number", "number_of_returns", "synthetic", "key_point",
                             "withheld", "overlap", "scanner_channel", "scan_direction_flag",
                             "edge_of_flight_line", "classification", "user_data"}) {
      add(name, 'u', 1);
    }
    add("scan_angle", 'i', 2);
  } else {
    for (const char* name :
         {"return_number", "number_of_returns", "scan_direction_flag", "edge_of_flight_line",
          "classification", "synthetic", "key_point", "withheld"}) {
      add(name, 'u', 1);
    }
    add("scan_angle_rank", 'i', 1);
    add("user_data", 'u', 1);
  }
  add("point_source_id", 'u', 2);
  if (point.has_gps_time) {
    gps_time_ = row_size_;
    add("gps_time", 'f', 8);
  }
  if (point.has_rgb) {
    rgb_ = row_size_;
    add("red", 'u', 2);
    add("green", 'u', 2);
    add("blue", 'u', 2);
    if (point.has_nir) add("nir", 'u', 2);
    rgb_bytes_ = row_size_ - rgb_;
  }
  if (point.has_wave_packet) {
    // The stored order of the packet's 29 bytes.
    wave_packet_ = row_size_;
    add("wavepacket_index", 'u', 1);
    add("wavepacket_offset", 'u', 8);
    add("wavepacket_size", 'u', 4);
    add("return_point_wave_location", 'f', 4);
    add("x_t", 'f', 4);
    add("y_t", 'f', 4);
    add("z_t", 'f', 4);
  }
  // A negative count counts as none; with none, extra_bytes_ stays -1.
  extra_bytes_count_ = std::max(0, point.extra_bytes_count);
  if (extra_bytes_count_ == 0) return;
  extra_bytes_ = row_size_;
  // The described attributes in order, as far as they fit the record; bytes
  // no descriptor covers stay one field, so that they survive a write.
  auto taken = [this](const std::string& name) {
    return std::any_of(fields_.begin(), fields_.end(),
                       [&name](const RowField& f) { return f.name == name; });
  };
  int covered = 0;
  for (I32 i = 0; i < header.number_attributes; i++) {
    const LASextraAttribute& a = header.attributes[size_t(i)];
    const int start = header.attribute_starts[size_t(i)];
    const int size = header.attribute_sizes[size_t(i)];
    // Attributes are taken only while they follow on from byte 0 without a gap; the first that
    // leaves one, is empty or runs past the record ends the loop. With 10 extra bytes and
    // attributes of 4 bytes at 0 and 8 bytes at 4, the second runs to 12, so 4 bytes are covered
    // and extra_bytes holds the other 6.
    if (start != covered || size <= 0 || start + size > extra_bytes_count_) break;
    std::string name = a.get_name();
    // An empty or used name becomes extra_<i>, then extra_<i>_3, extra_<i>_4 and so on until it is
    // unused.
    for (int n = 2; name.empty() || taken(name); n++) {
      name = "extra_" + std::to_string(i) + (n > 2 ? "_" + std::to_string(n) : "");
    }
    if (a.data_type >= 1 && a.data_type <= 30) {
      const int base = (a.data_type - 1) % 10;
      const int count = (a.data_type - 1) / 10 + 1;
      // A typed field only when the type's size matches the descriptor's; otherwise the attribute
      // becomes that many single bytes, still tied to its index.
      if (kBaseSize[base] * count == size) {
        add(name.c_str(), kBaseKind[base], kBaseSize[base], count, i);
        covered += size;
        continue;
      }
    }
    add(name.c_str(), 'u', 1, size, i);
    covered += size;
  }
  if (covered < extra_bytes_count_) {
    std::string name = "extra_bytes";
    while (taken(name)) name += "_";
    add(name.c_str(), 'u', 1, extra_bytes_count_ - covered);
  }
}

void PointRows::from_point(const LASpoint& p, U8* row) const {
  // These 14 bytes are copied exactly as the point holds them.
  memcpy(row, p.point10(), 14);  // X, Y, Z, intensity
  if (extended_) {
    // What a writer stores: the legacy flags hold bits 0 to 2, a legacy
    // class other than 0 wins.
    row[kXReturn] = p.extended_return_number;
    row[kXReturns] = p.extended_number_of_returns;
    row[kXSynthetic] = p.synthetic_flag;
    row[kXKeyPoint] = p.keypoint_flag;
    row[kXWithheld] = p.withheld_flag;
    // Overlap has no field of its own in the point: it is bit 3 of the classification flags.
    row[kXOverlap] = (p.extended_classification_flags >> 3) & 1;
    row[kXChannel] = p.extended_scanner_channel;
    row[kXDirection] = p.scan_direction_flag;
    row[kXEdge] = p.edge_of_flight_line;
    row[kXClass] = p.classification ? U8(p.classification) : p.extended_classification;
    row[kXUserData] = p.user_data;
    memcpy(row + kXAngle, &p.extended_scan_angle, 2);
    memcpy(row + kXSource, &p.point_source_ID, 2);
  } else {
    row[kReturn] = p.return_number;
    row[kReturns] = p.number_of_returns;
    row[kDirection] = p.scan_direction_flag;
    row[kEdge] = p.edge_of_flight_line;
    row[kClass] = p.classification;
    row[kSynthetic] = p.synthetic_flag;
    row[kKeyPoint] = p.keypoint_flag;
    row[kWithheld] = p.withheld_flag;
    memcpy(row + kAngleRank, &p.scan_angle_rank, 1);
    row[kUserData] = p.user_data;
    memcpy(row + kSource, &p.point_source_ID, 2);
  }
  if (gps_time_ >= 0) memcpy(row + gps_time_, &p.gps_time, 8);
  if (rgb_ >= 0) memcpy(row + rgb_, p.rgb, size_t(rgb_bytes_));
  if (wave_packet_ >= 0) memcpy(row + wave_packet_, p.wave_packet, 29);
  if (extra_bytes_ >= 0)
    memcpy(row + extra_bytes_, p.extra_bytes.data(), size_t(extra_bytes_count_));
}

void PointRows::to_point(const U8* row, LASpoint& p) const {
  memcpy(p.point10(), row, 14);
  if (extended_) {
    // The masks keep each value within its stored bits: 4 for extended returns (0 to 15), 3 for
    // legacy ones (0 to 7), 5 for a legacy class.
    p.extended_return_number = row[kXReturn] & 15;
    p.extended_number_of_returns = row[kXReturns] & 15;
    p.derive_legacy_returns();
    p.synthetic_flag = row[kXSynthetic] & 1;
    p.keypoint_flag = row[kXKeyPoint] & 1;
    p.withheld_flag = row[kXWithheld] & 1;
    // The flags byte is rebuilt from the row's own flag bytes: synthetic in bit 0, key point in
    // bit 1, withheld in bit 2 and overlap in bit 3, so synthetic and overlap set give 9.
    p.extended_classification_flags = U8((row[kXSynthetic] & 1) | (row[kXKeyPoint] & 1) << 1 |
                                         (row[kXWithheld] & 1) << 2 | (row[kXOverlap] & 1) << 3);
    p.extended_scanner_channel = row[kXChannel] & 3;
    p.scan_direction_flag = row[kXDirection] & 1;
    p.edge_of_flight_line = row[kXEdge] & 1;
    p.assign_class(row[kXClass]);
    p.user_data = row[kXUserData];
    memcpy(&p.extended_scan_angle, row + kXAngle, 2);
    // Derived only after the extended angle has been copied in.
    p.derive_legacy_scan_angle();
    memcpy(&p.point_source_ID, row + kXSource, 2);
  } else {
    p.return_number = row[kReturn] & 7;
    p.number_of_returns = row[kReturns] & 7;
    p.scan_direction_flag = row[kDirection] & 1;
    p.edge_of_flight_line = row[kEdge] & 1;
    p.classification = row[kClass] & 31;
    p.synthetic_flag = row[kSynthetic] & 1;
    p.keypoint_flag = row[kKeyPoint] & 1;
    p.withheld_flag = row[kWithheld] & 1;
    memcpy(&p.scan_angle_rank, row + kAngleRank, 1);
    p.user_data = row[kUserData];
    memcpy(&p.point_source_ID, row + kSource, 2);
  }
  // Optional parts are copied only when describe gave them an offset, the same ones from_point
  // uses.
  if (gps_time_ >= 0) memcpy(&p.gps_time, row + gps_time_, 8);
  if (rgb_ >= 0) memcpy(p.rgb, row + rgb_, size_t(rgb_bytes_));
  if (wave_packet_ >= 0) memcpy(p.wave_packet, row + wave_packet_, 29);
  if (extra_bytes_ >= 0)
    memcpy(p.extra_bytes.data(), row + extra_bytes_, size_t(extra_bytes_count_));
}
