// Raw item codecs: the stored little-endian layout of every item type. All
// but POINT14 are byte images of point fields and move as one block.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "las/codec/lasreaditem.hpp"
#include "las/codec/laswriteitem.hpp"
#include "las/core/bytestream_in.hpp"
#include "las/core/bytestream_out.hpp"
#include "las/core/lasitem.hpp"

class LASreadItemRaw : public LASreadItem {
 public:
  void init(ByteStreamIn* stream) { instream = stream; }

 protected:
  ByteStreamIn* instream = nullptr;
};

class LASwriteItemRaw : public LASwriteItem {
 public:
  void init(ByteStreamOut* stream) { outstream = stream; }

 protected:
  ByteStreamOut* outstream = nullptr;
};

// Reads `N` bytes as they are stored.
template <U32 N>
class LASreadItemRawBlock : public LASreadItemRaw {
 public:
  void read_item(U8* item, U32&) override { instream->read_bytes(item, N); }
};

template <U32 N>
class LASwriteItemRawBlock : public LASwriteItemRaw {
 public:
  bool write_item(const U8* item, U32&) override { return outstream->write_bytes(item, N); }
};

class LASreadItemRaw_POINT10_LE final : public LASreadItemRawBlock<20> {};
class LASreadItemRaw_GPSTIME11_LE final : public LASreadItemRawBlock<8> {};
class LASreadItemRaw_RGB12_LE final : public LASreadItemRawBlock<6> {};
class LASreadItemRaw_RGBNIR14_LE final : public LASreadItemRawBlock<8> {};
class LASreadItemRaw_WAVEPACKET13_LE final : public LASreadItemRawBlock<29> {};

class LASwriteItemRaw_POINT10_LE final : public LASwriteItemRawBlock<20> {};
class LASwriteItemRaw_GPSTIME11_LE final : public LASwriteItemRawBlock<8> {};
class LASwriteItemRaw_RGB12_LE final : public LASwriteItemRawBlock<6> {};
class LASwriteItemRaw_RGBNIR14_LE final : public LASwriteItemRawBlock<8> {};
class LASwriteItemRaw_WAVEPACKET13_LE final : public LASwriteItemRawBlock<29> {};

class LASreadItemRaw_BYTE final : public LASreadItemRaw {
 public:
  explicit LASreadItemRaw_BYTE(U32 number) : number(number) {}
  void read_item(U8* item, U32&) override { instream->read_bytes(item, number); }

 private:
  U32 number;
};

class LASwriteItemRaw_BYTE final : public LASwriteItemRaw {
 public:
  explicit LASwriteItemRaw_BYTE(U32 number) : number(number) {}
  bool write_item(const U8* item, U32&) override { return outstream->write_bytes(item, number); }

 private:
  U32 number;
};

// The item place of POINT14 is the start of a LASpoint: the stored record is
// converted to and from both the legacy and the extended fields.
class LASreadItemRaw_POINT14_LE final : public LASreadItemRaw {
 public:
  void read_item(U8* item, U32& context) override;

 private:
  U8 buffer[30];
};

class LASwriteItemRaw_POINT14_LE final : public LASwriteItemRaw {
 public:
  bool write_item(const U8* item, U32& context) override;

 private:
  U8 buffer[30];
};

// Copies one item's bytes; the common item sizes get copies of fixed length
// that compile to a few moves instead of a library call.
inline void copy_item_bytes(U8* to, const U8* from, U32 n) {
  switch (n) {
    case 20:
      memcpy(to, from, 20);
      break;
    case 8:
      memcpy(to, from, 8);
      break;
    case 6:
      memcpy(to, from, 6);
      break;
    default:
      memcpy(to, from, n);
  }
}

// Where an item's fields lie in a point's memory, counted from the item's
// target: byte images are one span; POINT14 fills the POINT10 image with its
// extended fields behind it, and the GPS time.
struct ItemSpan {
  U32 item;
  U32 offset;
  U32 length;
};
std::vector<ItemSpan> item_spans(U32 num_items, const LASitem* items);
// The bytes of all spans of one record, packed.
U32 spans_length(const std::vector<ItemSpan>& spans);

// Raw codecs move fixed byte counts, so a size that disagrees with the type
// would desynchronise every record.
bool usable_item(const LASitem& item);

// What the record reader and writer both know of a record's items.
struct RecordLayout {
  std::vector<LASitem> items;
  std::vector<U32> sizes;
  std::vector<ItemSpan> spans;
  U32 length = 0;        // bytes of one record in the file
  U32 spans_length = 0;  // bytes of one record's spans in memory
  // Without POINT14 the record is the items' byte images back to back and
  // moves in one call.
  bool plain = false;

  void assign(U32 num_items, const LASitem* list);
  void clear() { assign(0, nullptr); }
};

// The reading or the writing codec of a pair, for factories that serve both
// directions with one switch.
template <class Read, class Write>
using PickReading = Read;
template <class Read, class Write>
using PickWriting = Write;

// The raw codec of an item type, or nullptr for a type without one.
std::unique_ptr<LASreadItemRaw> make_read_item_raw(const LASitem& item);
std::unique_ptr<LASwriteItemRaw> make_write_item_raw(const LASitem& item);
