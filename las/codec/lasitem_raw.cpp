/*
 * Converts the 30-byte stored POINT14 record to and from a LASpoint, filling or reading both the
 * legacy fields and the extended ones. It also builds the raw codec of each item type through one
 * switch shared by both directions. Finally, it works out the record layout: the item sizes, the
 * record length, and the spans each item occupies in a point's memory.
 */
#include "las/codec/lasitem_raw.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "las/core/laspoint.hpp"

// `item` is the start of a LASpoint, and the first 14 stored bytes match its first fields.
void LASreadItemRaw_POINT14_LE::read_item(U8* item, U32&) {
  instream->read_bytes(buffer, 30);
  LASpoint* point = reinterpret_cast<LASpoint*>(item);
  memcpy(item, buffer, 14);  // X, Y, Z, intensity
  // The low nibble holds the return number and the high nibble the number of returns.
  const U32 r = buffer[14] & 15;
  const U32 n = buffer[14] >> 4;
  // Legacy fields hold counts up to 7. With r 9 and n 12 the legacy return number becomes 6; r 12
  // and n 12 becomes 7, the last return; r 4 stays 4.
  if (n > 7) {
    point->number_of_returns = 7;
    point->return_number = (r <= 6) ? r : (r >= n ? 7 : 6);
  } else {
    point->return_number = r & 7;
    point->number_of_returns = n;
  }
  // Flags byte: bits 0-3 are classification flags, bits 4-5 the scanner channel, bit 6 the scan
  // direction and bit 7 the edge of flight line.
  const U8 flags = buffer[15];
  point->scan_direction_flag = (flags >> 6) & 1;
  point->edge_of_flight_line = (flags >> 7) & 1;
  point->synthetic_flag = flags & 1;
  point->keypoint_flag = (flags >> 1) & 1;
  point->withheld_flag = (flags >> 2) & 1;
  const U8 classification = buffer[16];
  // The legacy classification keeps only values below 32 and stores 0 for any other. The extended
  // field below keeps the whole byte.
  point->classification = (classification < 32) ? classification : 0;
  I16 scan_angle;
  memcpy(&scan_angle, buffer + 18, 2);
  // The stored angle counts steps of 0.006 degrees. A value of 15000 gives rank 90, and -30000
  // gives -180, which is clamped to -128.
  I64 rank = round_half_away(F32(scan_angle) * 0.006f);
  if (rank < -128) rank = -128;
  if (rank > 127) rank = 127;
  point->scan_angle_rank = I8(rank);
  point->user_data = buffer[17];
  memcpy(&point->point_source_ID, buffer + 20, 2);
  point->extended_scanner_channel = (flags >> 4) & 3;
  point->extended_classification_flags = flags & 15;
  point->extended_classification = classification;
  point->extended_return_number = r;
  point->extended_number_of_returns = n;
  point->extended_scan_angle = scan_angle;
  memcpy(&point->gps_time, buffer + 22, 8);
}

bool LASwriteItemRaw_POINT14_LE::write_item(const U8* item, U32&) {
  const LASpoint* point = reinterpret_cast<const LASpoint*>(item);
  memcpy(buffer, item, 14);
  buffer[17] = point->user_data;
  memcpy(buffer + 20, &point->point_source_ID, 2);
  memcpy(buffer + 22, &point->gps_time, 8);
  // Bits 0-2 and 6-7 come from the legacy flags in both layouts.
  U8 flags = U8((point->scan_direction_flag << 6) | (point->edge_of_flight_line << 7) |
                point->synthetic_flag | (point->keypoint_flag << 1) | (point->withheld_flag << 2));
  I16 scan_angle;
  if (point->extended_layout) {
    // Only bit 3 of the extended classification flags is added, together with the channel in bits
    // 4-5.
    flags |=
        U8((point->extended_classification_flags & 8) | (point->extended_scanner_channel << 4));
    // A nonzero legacy classification takes precedence over the extended one.
    buffer[16] = point->classification ? point->classification : point->extended_classification;
    buffer[14] = U8(point->extended_return_number | (point->extended_number_of_returns << 4));
    scan_angle = point->extended_scan_angle;
  } else {
    buffer[16] = point->classification;
    buffer[14] = U8(point->return_number | (point->number_of_returns << 4));
    // Inverse of the read scaling: rank 90 is stored as 15000.
    scan_angle = I16(round_half_away(F32(point->scan_angle_rank) / 0.006f));
  }
  buffer[15] = flags;
  memcpy(buffer + 18, &scan_angle, 2);
  return outstream->write_bytes(buffer, 30);
}

namespace {

// One switch for both directions: Pick takes the reading or the writing
// codec of each pair.
template <class Base, template <class, class> class Pick>
std::unique_ptr<Base> make_item_raw(const LASitem& item) {
  // BYTE and BYTE14 share the byte codec sized by the item. The 13 and 14 variants of RGB and of
  // the wave packet share one stored layout.
  switch (item.type) {
    case LASitem::BYTE:
    case LASitem::BYTE14:
      return std::make_unique<Pick<LASreadItemRaw_BYTE, LASwriteItemRaw_BYTE>>(item.size);
    case LASitem::POINT10:
      return std::make_unique<Pick<LASreadItemRaw_POINT10_LE, LASwriteItemRaw_POINT10_LE>>();
    case LASitem::GPSTIME11:
      return std::make_unique<Pick<LASreadItemRaw_GPSTIME11_LE, LASwriteItemRaw_GPSTIME11_LE>>();
    case LASitem::RGB12:
    case LASitem::RGB14:
      return std::make_unique<Pick<LASreadItemRaw_RGB12_LE, LASwriteItemRaw_RGB12_LE>>();
    case LASitem::WAVEPACKET13:
    case LASitem::WAVEPACKET14:
      return std::make_unique<
          Pick<LASreadItemRaw_WAVEPACKET13_LE, LASwriteItemRaw_WAVEPACKET13_LE>>();
    case LASitem::POINT14:
      return std::make_unique<Pick<LASreadItemRaw_POINT14_LE, LASwriteItemRaw_POINT14_LE>>();
    case LASitem::RGBNIR14:
      return std::make_unique<Pick<LASreadItemRaw_RGBNIR14_LE, LASwriteItemRaw_RGBNIR14_LE>>();
  }
  // Any type not listed has no raw codec.
  return nullptr;
}

}  // namespace

std::unique_ptr<LASreadItemRaw> make_read_item_raw(const LASitem& item) {
  return make_item_raw<LASreadItemRaw, PickReading>(item);
}

std::unique_ptr<LASwriteItemRaw> make_write_item_raw(const LASitem& item) {
  return make_item_raw<LASwriteItemRaw, PickWriting>(item);
}

// POINT14 yields two spans: the bytes from the point's start up to marked_deleted, and the 8 bytes
// of gps_time. Every other item is one span of its size.
std::vector<ItemSpan> item_spans(U32 num_items, const LASitem* items) {
  std::vector<ItemSpan> spans;
  for (U32 i = 0; i < num_items; i++) {
    if (items[i].type == LASitem::POINT14) {
      spans.push_back({i, 0, U32(offsetof(LASpoint, marked_deleted))});
      spans.push_back({i, U32(offsetof(LASpoint, gps_time)), 8});
    } else {
      spans.push_back({i, 0, items[i].size});
    }
  }
  return spans;
}

U32 spans_length(const std::vector<ItemSpan>& spans) {
  U32 length = 0;
  for (const ItemSpan& span : spans) length += span.length;
  return length;
}

// BYTE items accept any size of at least one byte; every other known type must have exactly its
// fixed size.
bool usable_item(const LASitem& item) {
  if (!LASitem::known_type(item.type)) return false;
  if (item.type == LASitem::BYTE || item.type == LASitem::BYTE14) return item.size >= 1;
  return item.size == LASitem::fixed_size(item.type);
}

void RecordLayout::assign(U32 num_items, const LASitem* list) {
  items.assign(list, list + num_items);
  sizes.clear();
  length = 0;
  for (const LASitem& item : items) {
    sizes.push_back(item.size);
    length += item.size;
  }
  spans = item_spans(num_items, list);
  // The scope prefix reaches the free function, which the member of the same name hides.
  spans_length = ::spans_length(spans);
  // A record is plain only when none of its items is POINT14.
  plain = std::none_of(items.begin(), items.end(),
                       [](const LASitem& item) { return item.type == LASitem::POINT14; });
}
