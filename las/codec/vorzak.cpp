/*
 * Holds and checks the compressor configuration of a VZK file, and turns it to and from its VLR
 * payload. setup() takes an item list and a requested compressor and adjusts the compressor to
 * what the first item allows. It must run before assign_version() and assign_chunk_size(), which
 * refuse an empty item list. validate() and validate_point_format() check a configuration read
 * back through parse_payload() against the header. Most failures record their message in error_
 * through fail(), each call overwriting the last, and return false.
 */
#include "las/codec/vorzak.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "las/core/bytestream_out.hpp"
#include "las/core/messages.hpp"

// Formats the message, then appends the codec version; snprintf cuts the combined text to the
// 320-byte buffer. It always returns false, so callers can write return fail(...).
bool Vorzak::fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string message = format_text(256, format, args);
  va_end(args);
  char text[320];
  snprintf(text, sizeof(text), "%s (Vorzak v%d.%dr%d)", message.c_str(), int(VERSION_MAJOR),
           int(VERSION_MINOR), int(VERSION_REVISION));
  error_ = text;
  return false;
}

// An empty result means accepted. The items are compared first, so a mismatched list is reported
// even when the compressor or coder is also unknown. A nonzero coder is refused only when
// compressing, and raw configurations ignore it.
std::string Vorzak::refusal(U32 num_items, const LASitem* list) const {
  if (num_items != items.size() || !std::equal(items.begin(), items.end(), list)) {
    return "items differ from those of the compressor";
  }
  char text[64];
  if (compressor > LAYERED_CHUNKED) {
    snprintf(text, sizeof(text), "compressor %d not supported", int(compressor));
    return text;
  }
  if (compressor != NONE && coder != 0) {
    snprintf(text, sizeof(text), "coder %d not supported", int(coder));
    return text;
  }
  return std::string();
}

// Builds the text around the build constant.
std::string Vorzak::description() {
  char text[64];
  snprintf(text, sizeof(text), "by vorzak of Quintrel (%d)", int(BUILD_DATE));
  return text;
}

// Checks run in this order: compressor range, item count, pointer, then each item, so the error
// reported is the first one hit. POINT14 records take only the layered compressor, and any other
// compressing request fails with the error text cleared. Other first items that ask for layering
// fall back to POINTWISE_CHUNKED: a POINT10 list requested with 3 is stored with 2. On failure
// nothing but error_ changes.
bool Vorzak::setup(U16 n, const LASitem* list, U16 requested_compressor) {
  if (requested_compressor > LAYERED_CHUNKED) {
    return fail("compressor %d not supported", int(requested_compressor));
  }
  if (n == 0) return fail("number of items cannot be zero");
  if (list == nullptr) return fail("items pointer cannot be NULL");
  for (U16 i = 0; i < n; i++) {
    if (!validate_item(list[i])) return false;
  }
  if (requested_compressor != NONE) {
    if (list[0].type == LASitem::POINT14) {
      if (requested_compressor != LAYERED_CHUNKED) {
        error_.clear();  // the writer reports this case itself
        return false;
      }
    } else if (requested_compressor == LAYERED_CHUNKED) {
      requested_compressor = POINTWISE_CHUNKED;
    }
  }
  // Every compressor except POINTWISE, NONE included, gets the default of 50000 when chunk_size is
  // zero; a nonzero size set earlier is kept.
  if (requested_compressor != POINTWISE && chunk_size == 0) chunk_size = DEFAULT_CHUNK_SIZE;
  compressor = requested_compressor;
  items.assign(list, list + n);
  return true;
}

// Checks a configuration as it was read, such as one from parse_payload(). A record length of 0
// skips the length comparison.
bool Vorzak::validate(U16 point_data_record_length) {
  if (compressor > LAYERED_CHUNKED) return fail("compressor %d not supported", int(compressor));
  if (coder != 0) return fail("coder %d not supported", int(coder));
  if (items.empty()) return fail("number of items cannot be zero");
  U32 sum = 0;
  for (const LASitem& item : items) {
    if (!validate_item(item)) return false;
    sum += item.size;
  }
  // A chunked stream decodes only the codecs of its own generation.
  for (const LASitem& item : items) {
    // Layered streams need versions 3 or 4 and the pointwise ones 1 or 2; with NONE, any version
    // that validate_item() allowed passes.
    if (compressor == LAYERED_CHUNKED && item.version != 3 && item.version != 4) {
      return fail("compressor %d cannot decode %s of version %d", int(compressor),
                  LASitem::type_name(item.type), int(item.version));
    }
    if ((compressor == POINTWISE || compressor == POINTWISE_CHUNKED) && item.version != 1 &&
        item.version != 2) {
      return fail("compressor %d cannot decode %s of version %d", int(compressor),
                  LASitem::type_name(item.type), int(item.version));
    }
  }
  // sum is the byte total of all items, so items of 20 and 8 bytes need a record length of 28.
  if (point_data_record_length != 0 && point_data_record_length != sum) {
    return fail("point has size of %d but items only add up to %d bytes",
                int(point_data_record_length), int(sum));
  }
  return true;
}

// Formats above 10 are unknown. Raw configurations need only validate(); compressed ones must also
// map to a standard point type equal to the header's format.
bool Vorzak::validate_point_format(U8 point_data_format, U16 point_data_record_length) {
  if (!validate(point_data_record_length)) return false;
  if (point_data_format > 10) return fail("point data format %d unknown", int(point_data_format));
  if (compressor == NONE) return true;
  // 127 stays when standard_point_type() fails, and it equals no format up to 10.
  U8 type = 127;
  U16 length = 0;
  if (!standard_point_type(&type, &length) || type != point_data_format) {
    return fail("point data format %d does not match the compressed items", int(point_data_format));
  }
  return true;
}

namespace {

// The coding versions each item type comes in (bit v for version v), and how
// a file with another version is told.
struct ItemVersions {
  LASitem::Type type;
  U32 accepted;
  const char* refusal;
};

// validate_item() tests accepted bit by bit. POINT14's 0b11101 takes versions 0, 2, 3 and 4, so
// for version 1 it computes (0b11101 >> 1) & 1 = 0 and refuses it.
constexpr ItemVersions kItemVersions[] = {
    {LASitem::BYTE, 0b111, "version > 2"},
    {LASitem::POINT10, 0b111, "version > 2"},
    {LASitem::GPSTIME11, 0b111, "version > 2"},
    {LASitem::RGB12, 0b111, "version > 2"},
    {LASitem::WAVEPACKET13, 0b11, "version > 1"},
    {LASitem::POINT14, 0b11101, "version != 0 and != 2 and != 3 and != 4"},
    {LASitem::RGB14, 0b11101, "version != 0 and != 2 and != 3 and != 4"},
    {LASitem::RGBNIR14, 0b11101, "version != 0 and != 2 and != 3 and != 4"},
    {LASitem::WAVEPACKET14, 0b11001, "version != 0 and != 3 and != 4"},
    {LASitem::BYTE14, 0b11101, "version != 0 and != 2 and != 3 and != 4"},
};

}  // namespace

// Only the first table entry of the item's type is used. A type missing from the table is reported
// with its type, size and version.
bool Vorzak::validate_item(const LASitem& item) {
  const int size = item.size;
  const int version = item.version;
  for (const ItemVersions& known : kItemVersions) {
    if (known.type != item.type) continue;
    const char* name = LASitem::type_name(item.type);
    // Fixed size 0: the byte items, of any size from one byte on.
    const int fixed = LASitem::fixed_size(item.type);
    if (fixed == 0 && size < 1) return fail("%s has size < 1", name);
    if (fixed != 0 && size != fixed) return fail("%s has size != %d", name, fixed);
    // version >= 32 is refused first, because shifting the 32-bit mask that far is undefined.
    if (version >= 32 || !((known.accepted >> version) & 1)) {
      return fail("%s has %s", name, known.refusal);
    }
    return true;
  }
  return fail("item unknown (%d,%d,%d)", int(item.type), size, version);
}

bool Vorzak::standard_point_type(U8* point_type, U16* record_length) {
  return standard_point_type(num_items(), items.data(), point_type, record_length);
}

// Byte items match at any size of one or more; every other type matches only at its fixed size.
static bool matches(const LASitem& item, U32 type) {
  if (U32(item.type) != type) return false;
  if (type == LASitem::BYTE || type == LASitem::BYTE14) return item.size >= 1;
  return item.size == LASitem::fixed_size(type);
}

// Matches the list against the standard layouts: a POINT10 or POINT14 base, then optional items in
// a fixed order, then at most one trailing byte item. next_is() advances i only on a match, so i
// == n at the end means every item was used. For example POINT10, GPSTIME11, RGB12, BYTE gives
// type 3, with i reaching 4. record_length is set even when the list is then refused.
bool Vorzak::standard_point_type(U16 n, const LASitem* list, U8* point_type, U16* record_length) {
  *point_type = 127;
  if (list == nullptr) return fail("LASitem array is zero");
  U32 length = 0;
  for (U16 i = 0; i < n; i++) length += list[i].size;
  *record_length = U16(length);
  if (n == 0) return fail("less than one LASitem entries");
  // A base, three optional items and one byte item make at most five.
  if (n > 5) return fail("more than five LASitem entries");

  U16 i = 1;
  auto next_is = [&](U32 type) {
    if (i < n && matches(list[i], type)) {
      i++;
      return true;
    }
    return false;
  };
  // BYTE14 may trail only a POINT14 base.
  auto next_is_byte = [&](bool allow_byte14) {
    return next_is(LASitem::BYTE) || (allow_byte14 && next_is(LASitem::BYTE14));
  };
  int type = -1;
  if (matches(list[0], LASitem::POINT10)) {
    if (next_is(LASitem::GPSTIME11)) {
      if (next_is(LASitem::RGB12)) {
        type = next_is(LASitem::WAVEPACKET13) ? 5 : 3;
      } else if (next_is(LASitem::WAVEPACKET13)) {
        type = 4;
      } else {
        type = 1;
      }
    } else if (next_is(LASitem::RGB12)) {
      type = 2;
    } else {
      type = 0;
    }
    next_is_byte(false);
  } else if (matches(list[0], LASitem::POINT14)) {
    if (next_is(LASitem::RGB14)) {
      type = 7;
    } else if (next_is(LASitem::RGBNIR14)) {
      // Either wavepacket item after RGBNIR14 makes type 10.
      type = (next_is(LASitem::WAVEPACKET13) || next_is(LASitem::WAVEPACKET14)) ? 10 : 8;
    } else if (next_is(LASitem::WAVEPACKET13) || next_is(LASitem::WAVEPACKET14)) {
      type = 9;
    } else {
      type = 6;
    }
    next_is_byte(true);
  } else {
    // The second fail() overwrites the first, so error_ keeps only the specification message.
    fail("first LASitem is neither POINT10 nor POINT14");
    return fail("LASitem array does not match LAS specification 1.4");
  }
  if (i != n) return fail("LASitem array does not match LAS specification 1.4");
  *point_type = U8(type);
  return true;
}

// Only BYTE, POINT10, GPSTIME11 and RGB12 take the requested version; WAVEPACKET13 is always set
// to 1 and the 1.4 types to 3. A raw configuration must ask for 0 and a compressed one for 1 or 2.
// When an unlisted type fails, the items before it have already been changed.
bool Vorzak::assign_version(U16 requested) {
  if (items.empty()) return fail("call setup() before requesting version");
  if (compressor != NONE) {
    if (requested == 0) return fail("with compression version is at least 1");
    if (requested > 2) return fail("version larger than 2 not supported");
  } else if (requested != 0) {
    return fail("without compression version is always 0");
  }
  for (LASitem& item : items) {
    switch (item.type) {
      case LASitem::BYTE:
      case LASitem::POINT10:
      case LASitem::GPSTIME11:
      case LASitem::RGB12:
        item.version = requested;
        break;
      case LASitem::WAVEPACKET13:
        item.version = 1;
        break;
      case LASitem::POINT14:
      case LASitem::RGB14:
      case LASitem::RGBNIR14:
      case LASitem::WAVEPACKET14:
      case LASitem::BYTE14:
        item.version = 3;
        break;
      default:
        return fail("item type not supported");
    }
  }
  return true;
}

// A POINTWISE stream has no chunks, so the size is refused there, and no error text is set.
bool Vorzak::assign_chunk_size(U32 size) {
  if (items.empty()) return fail("call setup() before setting chunk size");
  if (compressor == POINTWISE) return false;
  chunk_size = size;
  return true;
}

bool Vorzak::items_for_point_type(std::vector<LASitem>& list, U8 point_type,
                                  U16 point_data_record_length) {
  if (!build_item_list(point_type, point_data_record_length, list)) {
    return fail("point type %d unknown", int(point_type));
  }
  return true;
}

// Little-endian helpers; the put functions need out to hold offset plus the field's width.
static void put16(std::vector<U8>& out, U32 offset, U16 v) {
  out[offset] = U8(v);
  out[offset + 1] = U8(v >> 8);
}
static void put32(std::vector<U8>& out, U32 offset, U32 v) {
  for (int b = 0; b < 4; b++) out[offset + b] = U8(v >> (8 * b));
}
static void put64(std::vector<U8>& out, U32 offset, U64 v) {
  for (int b = 0; b < 8; b++) out[offset + b] = U8(v >> (8 * b));
}
static U16 get16(const U8* p) {
  return U16(p[0] | (p[1] << 8));
}
static U32 get32(const U8* p) {
  return U32(p[0]) | (U32(p[1]) << 8) | (U32(p[2]) << 16) | (U32(p[3]) << 24);
}
static U64 get64(const U8* p) {
  return U64(get32(p)) | (U64(get32(p + 4)) << 32);
}

// The layout is compressor, coder, two version bytes, revision, options, chunk size, the two
// 64-bit EVLR fields, then the item count at 32, followed by type, size and version for each item.
// Three items give 34 + 18 = 52 bytes.
std::vector<U8> Vorzak::payload() const {
  // Sized by the items themselves: payload_size() is the 16-bit record length.
  std::vector<U8> out(34 + 6 * items.size());
  put16(out, 0, compressor);
  put16(out, 2, coder);
  out[4] = version_major;
  out[5] = version_minor;
  put16(out, 6, version_revision);
  put32(out, 8, options);
  put32(out, 12, chunk_size);
  // The default of -1 is stored as an all-ones 64-bit value.
  put64(out, 16, U64(number_of_special_evlrs));
  put64(out, 24, U64(offset_to_special_evlrs));
  put16(out, 32, num_items());
  for (size_t i = 0; i < items.size(); i++) {
    put16(out, U32(34 + 6 * i), U16(items[i].type));
    put16(out, U32(36 + 6 * i), items[i].size);
    put16(out, U32(38 + 6 * i), items[i].version);
  }
  return out;
}

// The size must equal exactly 34 + 6·n, with n read at offset 32. Fields are assigned only after
// every item type is known, so a refused payload leaves the configuration unchanged apart from
// error_.
bool Vorzak::parse_payload(const U8* data, U32 size) {
  if (data == nullptr || size < 34) {
    // A null pointer is reported as 0 bytes, whatever size says.
    return fail("compressor record has %u bytes instead of at least 34", data ? size : 0);
  }
  const U16 n = get16(data + 32);
  if (size != 34 + 6 * U32(n)) {
    return fail("compressor record has %u bytes but %d items need %u", size, int(n),
                34 + 6 * U32(n));
  }
  std::vector<LASitem> list(n);
  for (U16 i = 0; i < n; i++) {
    const U8* p = data + 34 + 6 * i;
    const U16 type = get16(p);
    if (!LASitem::known_type(type)) {
      return fail("item unknown (%d,%d,%d)", int(type), int(get16(p + 2)), int(get16(p + 4)));
    }
    list[i] = LASitem(LASitem::Type(type), get16(p + 2), get16(p + 4));
  }
  compressor = get16(data);
  coder = get16(data + 2);
  version_major = data[4];
  version_minor = data[5];
  version_revision = get16(data + 6);
  options = get32(data + 8);
  chunk_size = get32(data + 12);
  number_of_special_evlrs = I64(get64(data + 16));
  offset_to_special_evlrs = I64(get64(data + 24));
  items = std::move(list);
  return true;
}

namespace {
// The payload's fixed fields in stored order, with the names a refused write
// gives them; then three 16-bit fields per item.
struct PayloadField {
  const char* name;
  U32 offset;
  U32 size;
};
// Offsets and widths must match those of payload(); write_payload() writes these slices in this
// order.
constexpr PayloadField kPayloadFields[] = {
    {"compressor", 0, 2},
    {"coder", 2, 2},
    {"version_major", 4, 1},
    {"version_minor", 5, 1},
    {"version_revision", 6, 2},
    {"options", 8, 4},
    {"chunk_size", 12, 4},
    {"number_of_special_evlrs", 16, 8},
    {"offset_to_special_evlrs", 24, 8},
    {"num_items", 32, 2},
};
constexpr const char* kItemFields[3] = {"type", "size", "version"};

// Reads a little-endian value of up to 8 bytes, used only for the error message.
U64 get_le(const U8* p, U32 size) {
  U64 v = 0;
  for (U32 b = 0; b < size; b++) v |= U64(p[b]) << (8 * b);
  return v;
}
}  // namespace

// Field by field, so that a refused write names the field it stopped at.
bool Vorzak::write_payload(ByteStreamOut& stream) const {
  // The payload is built once and written in slices, so the stream gets exactly the bytes of
  // payload(). A failing field prints its name and value, as in writing chunk_size 50000, and the
  // fields before it are already on the stream.
  const std::vector<U8> bytes = payload();
  for (const PayloadField& f : kPayloadFields) {
    if (!stream.write_bytes(bytes.data() + f.offset, f.size)) {
      print_error("writing %s %d\n", f.name, int(I64(get_le(bytes.data() + f.offset, f.size))));
      return false;
    }
  }
  for (size_t i = 0; i < items.size(); i++) {
    for (U32 k = 0; k < 3; k++) {
      // Field k of item i sits at 34 + 6i + 2k; the version of item 1 is at 44.
      const U8* field = bytes.data() + 34 + 6 * i + 2 * k;
      if (!stream.write_bytes(field, 2)) {
        print_error("writing %s %d of item %d\n", kItemFields[k], int(get16(field)), int(i));
        return false;
      }
    }
  }
  return true;
}
