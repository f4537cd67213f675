/*
 * Gives each item type its fixed byte size and name, and each point type 0-10 its base record
 * size. It also builds a point type's item list: the core item, the items from the table, then one
 * byte item for whatever the record holds beyond the base.
 */
#include "las/core/lasitem.hpp"

#include "las/core/messages.hpp"

U16 LASitem::fixed_size(U32 type) {
  switch (type) {
    case POINT10:
      return 20;
    case GPSTIME11:
      return 8;
    case RGB12:
      return 6;
    case WAVEPACKET13:
      return 29;
    case POINT14:
      return 30;
    case RGB14:
      return 6;
    case RGBNIR14:
      return 8;
    case WAVEPACKET14:
      return 29;
    default:
      return 0;
  }
}

bool LASitem::known_type(U32 type) {
  // Besides BYTE, any value from POINT10 to BYTE14 inclusive counts as known.
  return type == BYTE || (type >= POINT10 && type <= BYTE14);
}

const char* LASitem::type_name(U32 type) {
  switch (type) {
    case BYTE:
      return "BYTE";
    case POINT10:
      return "POINT10";
    case GPSTIME11:
      return "GPSTIME11";
    case RGB12:
      return "RGB12";
    case WAVEPACKET13:
      return "WAVEPACKET13";
    case POINT14:
      return "POINT14";
    case RGB14:
      return "RGB14";
    case RGBNIR14:
      return "RGBNIR14";
    case WAVEPACKET14:
      return "WAVEPACKET14";
    case BYTE14:
      return "BYTE14";
    default:
      return "unknown";
  }
}

U16 base_point_size(U8 point_type) {
  static const U16 sizes[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
  return point_type <= 10 ? sizes[point_type] : 0;
}

namespace {
struct ItemRow {
  LASitem::Type type;
  U16 size;
};
constexpr ItemRow kGpsTime{LASitem::GPSTIME11, 8}, kRgb{LASitem::RGB12, 6},
    kWave{LASitem::WAVEPACKET13, 29}, kRgb14{LASitem::RGB14, 6}, kRgbNir14{LASitem::RGBNIR14, 8},
    kWave14{LASitem::WAVEPACKET14, 29};
// The items that follow the core item, by point type 0 to 10; empty items
// only fill the shorter rows.
constexpr ItemRow kItemsAfterCore[11][3] = {
    {}, {kGpsTime}, {kRgb},      {kGpsTime, kRgb}, {kGpsTime, kWave},   {kGpsTime, kRgb, kWave},
    {}, {kRgb14},   {kRgbNir14}, {kWave14},        {kRgbNir14, kWave14}};
}  // namespace

bool build_item_list(U8 point_type, U16 record_size, std::vector<LASitem>& items) {
  items.clear();
  if (point_type > 10) return false;
  const U16 base = base_point_size(point_type);
  // Type 3 has base 34 (20 core, 8 GPS time, 6 RGB). A record size of 40 gives a trailing 6-byte
  // item, while 30 warns and is built as 34 bytes with none.
  int extra = int(record_size) - int(base);
  if (extra < 0) {
    print_warning(
        "point size %d too small by %d bytes for point type %d. assuming point_size of %d\n",
        int(record_size), -extra, int(point_type), int(base));
    extra = 0;
  }
  // Types 0-5 take the 20-byte core and BYTE; types 6-10 take the 30-byte core and BYTE14.
  const bool legacy = point_type <= 5;
  items.emplace_back(legacy ? LASitem::POINT10 : LASitem::POINT14, legacy ? 20 : 30);
  for (const ItemRow& item : kItemsAfterCore[point_type]) {
    // Rows shorter than three are padded with value-initialized entries of size 0, which this test
    // skips.
    if (item.size > 0) items.emplace_back(item.type, item.size);
  }
  if (extra > 0) items.emplace_back(legacy ? LASitem::BYTE : LASitem::BYTE14, U16(extra));
  return true;
}
