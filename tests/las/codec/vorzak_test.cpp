/*
 * Exercises the Vorzak descriptor in both directions. setup() turns an item list into fields and a
 * payload, payload() and write_payload() serialize it, and parse_payload() rebuilds a descriptor
 * from bytes. The tests also pin the rules for item sizes and versions, point formats, compressor
 * and coder values, versions and chunk sizes, along with the exact error_text() each refusal
 * leaves. setup() must run before assign_version() and assign_chunk_size(), and several tests copy
 * one configured descriptor and change a single field so that only one rule can fail.
 */
#include "las/codec/vorzak.hpp"

#include <gtest/gtest.h>

#include "las/core/bytestream_out.hpp"

namespace {

// Every non-empty message checked below ends with this text, so each expectation is written as its
// specific part plus kSuffix.
const std::string kSuffix = " (Vorzak v3.4r3)";

TEST(Vorzak, DefaultPayloadBytes) {
  Vorzak v;
  // The LASitem arguments are type, size and version, as the messages in ValidateItemMessages
  // show; the last setup() argument picks the compression mode, and 0 means none.
  const LASitem point(LASitem::POINT10, 20, 2);
  ASSERT_TRUE(v.setup(1, &point, 2));
  const std::vector<U8> expected = {0x02, 0x00, 0x00, 0x00, 0x03, 0x04, 0x03, 0x00, 0x00, 0x00,
                                    0x00, 0x00, 0x50, 0xC3, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0x01, 0x00, 0x06, 0x00, 0x14, 0x00, 0x02, 0x00};
  // The payload is a 34-byte fixed part plus six bytes per item, so one item gives 34 + 6 = 40.
  EXPECT_EQ(v.payload_size(), 40);
  EXPECT_EQ(v.payload(), expected);
  ByteStreamOutArrayLE out;
  ASSERT_TRUE(v.write_payload(out));
  EXPECT_EQ(std::vector<U8>(out.data(), out.data() + out.size()), expected);
  EXPECT_EQ(Vorzak::description(), "by vorzak of Quintrel (200304)");

  Vorzak parsed;
  // Parsing exactly those bytes must reproduce them and restore the fields they carry, here a
  // chunk size of 50000 and -1 special EVLRs.
  ASSERT_TRUE(parsed.parse_payload(expected.data(), U32(expected.size())));
  EXPECT_EQ(parsed.payload(), expected);
  EXPECT_EQ(parsed.chunk_size, 50000u);
  EXPECT_EQ(parsed.number_of_special_evlrs, -1);
}

TEST(Vorzak, PayloadMustHoldExactlyItsItems) {
  Vorzak v;
  std::vector<LASitem> items;
  ASSERT_TRUE(v.items_for_point_type(items, 3, 36));
  ASSERT_TRUE(v.setup(items, 2));
  ASSERT_TRUE(v.assign_version(2));
  std::vector<U8> payload = v.payload();
  // Point type 3 with 36-byte records yields four items, so the payload is 34 + 6 * 4 = 58 bytes.
  ASSERT_EQ(payload.size(), 34u + 6 * 4);
  Vorzak parsed;
  // parse_payload() accepts only the exact length: one byte short, one byte extra and a 20-byte
  // prefix shorter than the fixed part are all refused.
  EXPECT_FALSE(parsed.parse_payload(payload.data(), U32(payload.size() - 1)));
  payload.push_back(0);
  EXPECT_FALSE(parsed.parse_payload(payload.data(), U32(payload.size())));
  payload.pop_back();
  EXPECT_FALSE(parsed.parse_payload(payload.data(), 20));
  ASSERT_TRUE(parsed.parse_payload(payload.data(), U32(payload.size())));
  EXPECT_TRUE(parsed.validate_point_format(3, 36)) << parsed.error_text();
  EXPECT_EQ(parsed.items, v.items);

  // an unknown item type
  payload[34 + 6 * 3] = 5;
  // Offset 34 + 6 * 3 = 52 starts the fourth item's record, and the message reports that item as
  // (5,2,2): the new type 5, then size 2 and version 2 of the extra-bytes item.
  EXPECT_FALSE(parsed.parse_payload(payload.data(), U32(payload.size())));
  EXPECT_EQ(parsed.error_text(), "item unknown (5,2,2)" + kSuffix);
}

TEST(Vorzak, PointFormatAndCompressorMustAgreeWithTheItems) {
  Vorzak v;
  std::vector<LASitem> items;
  ASSERT_TRUE(v.items_for_point_type(items, 1, 28));
  ASSERT_TRUE(v.setup(items, 2));
  ASSERT_TRUE(v.assign_version(2));
  // Type 1 with 28 bytes matches the items; types 3 and 11 are refused, and so is a 30-byte
  // record, whose message names both sums.
  EXPECT_TRUE(v.validate_point_format(1, 28));
  EXPECT_FALSE(v.validate_point_format(3, 28));
  EXPECT_FALSE(v.validate_point_format(11, 28));
  EXPECT_FALSE(v.validate_point_format(1, 30));
  EXPECT_EQ(v.error_text(), "point has size of 30 but items only add up to 28 bytes" + kSuffix);

  Vorzak layered = v;
  layered.compressor = 3;
  // Each copy changes one field of v: compressor 3 or an item at version 0 is refused with these
  // POINT10 items, while compressor 0 accepts them.
  EXPECT_FALSE(layered.validate(28));
  Vorzak raw_items = v;
  raw_items.items[1].version = 0;
  EXPECT_FALSE(raw_items.validate(28));
  Vorzak uncompressed = v;
  uncompressed.compressor = 0;
  EXPECT_TRUE(uncompressed.validate(28));

  Vorzak coder = v;
  coder.coder = 1;
  // With a record length of 0 the sum is not checked, so these failures come from the coder and
  // compressor checks alone.
  EXPECT_FALSE(coder.validate(0));
  EXPECT_EQ(coder.error_text(), "coder 1 not supported" + kSuffix);
  Vorzak compressor = v;
  compressor.compressor = 4;
  EXPECT_FALSE(compressor.validate(0));
  EXPECT_EQ(compressor.error_text(), "compressor 4 not supported" + kSuffix);
}

TEST(Vorzak, ItemListsAndStandardPointTypes) {
  Vorzak v;
  std::vector<LASitem> items;
  ASSERT_TRUE(v.items_for_point_type(items, 1, 32));
  ASSERT_EQ(items.size(), 3u);
  // 32 - 28 = 4 extra bytes become a trailing BYTE item of size 4, and standard_point_type maps
  // the list back to type 1 and length 32.
  EXPECT_EQ(items[2], LASitem(LASitem::BYTE, 4, 0));
  U8 type = 0;
  U16 length = 0;
  EXPECT_TRUE(v.standard_point_type(U16(items.size()), items.data(), &type, &length));
  EXPECT_EQ(type, 1);
  EXPECT_EQ(length, 32);

  for (U8 t = 0; t <= 10; t++) {
    // Odd types get three extra bytes and even types none, and each list must map back to its own
    // type.
    ASSERT_TRUE(v.items_for_point_type(items, t, U16(base_point_size(t) + (t % 2) * 3)));
    EXPECT_TRUE(v.standard_point_type(U16(items.size()), items.data(), &type, &length));
    EXPECT_EQ(type, t);
  }

  // Each list breaks the standard layout: RGB12 before GPSTIME11, a BYTE item of no bytes, two
  // BYTE items, and GPSTIME11 after POINT14; the type output is still written, as 127.
  const std::vector<LASitem> bad[] = {
      {LASitem(LASitem::POINT10, 20), LASitem(LASitem::RGB12, 6), LASitem(LASitem::GPSTIME11, 8)},
      {LASitem(LASitem::POINT10, 20), LASitem(LASitem::BYTE, 0)},
      {LASitem(LASitem::POINT10, 20), LASitem(LASitem::BYTE, 2), LASitem(LASitem::BYTE, 2)},
      {LASitem(LASitem::POINT14, 30), LASitem(LASitem::GPSTIME11, 8)},
  };
  for (const auto& list : bad) {
    EXPECT_FALSE(v.standard_point_type(U16(list.size()), list.data(), &type, &length));
    EXPECT_EQ(type, 127);
    EXPECT_EQ(v.error_text(), "LASitem array does not match LAS specification 1.4" + kSuffix);
  }
  const LASitem rgb(LASitem::RGB12, 6);
  EXPECT_FALSE(v.standard_point_type(1, &rgb, &type, &length));
  EXPECT_EQ(v.error_text(), "LASitem array does not match LAS specification 1.4" + kSuffix);
  const std::vector<LASitem> six(6, LASitem(LASitem::POINT10, 20));
  EXPECT_FALSE(v.standard_point_type(6, six.data(), &type, &length));
  // Six identical items get the count message rather than the layout one, so the count is checked
  // first.
  EXPECT_EQ(v.error_text(), "more than five LASitem entries" + kSuffix);

  // a BYTE item of no bytes is refused before any codec is made
  Vorzak w;
  const std::vector<LASitem> empty_byte = {LASitem(LASitem::POINT10, 20),
                                           LASitem(LASitem::BYTE, 0)};
  EXPECT_FALSE(w.setup(empty_byte, 2));
  EXPECT_EQ(w.error_text(), "BYTE has size < 1" + kSuffix);
}

TEST(Vorzak, SetupVersionsAndChunkSizes) {
  std::vector<LASitem> p14;
  Vorzak v;
  ASSERT_TRUE(v.items_for_point_type(p14, 10, 67));
  EXPECT_FALSE(v.setup(p14, 2));
  EXPECT_EQ(v.error_text(), "");
  // Point type 10 items are refused under mode 2 without any message but accepted under mode 3; a
  // later request for version 2 sets every item to version 3.
  ASSERT_TRUE(v.setup(p14, 3));
  EXPECT_TRUE(v.assign_version(2));
  for (const LASitem& item : v.items) EXPECT_EQ(item.version, 3);
  // A request above 2 is refused, and with compression on so is a request for 0.
  EXPECT_FALSE(v.assign_version(3));
  EXPECT_EQ(v.error_text(), "version larger than 2 not supported" + kSuffix);
  EXPECT_FALSE(v.assign_version(0));
  EXPECT_EQ(v.error_text(), "with compression version is at least 1" + kSuffix);

  std::vector<LASitem> p10;
  Vorzak w;
  ASSERT_TRUE(w.items_for_point_type(p10, 5, 63));
  EXPECT_FALSE(w.assign_version(1));
  EXPECT_EQ(w.error_text(), "call setup() before requesting version" + kSuffix);
  EXPECT_FALSE(w.assign_chunk_size(10));
  EXPECT_EQ(w.error_text(), "call setup() before setting chunk size" + kSuffix);
  ASSERT_TRUE(w.setup(p10, 3));
  EXPECT_EQ(w.compressor, 2);
  ASSERT_TRUE(w.assign_version(1));
  EXPECT_EQ(w.items[0].version, 1);
  EXPECT_EQ(w.items[3].version, 1);  // WAVEPACKET13 only has version 1
  EXPECT_TRUE(w.assign_chunk_size(0));
  EXPECT_EQ(w.chunk_size, 0u);

  Vorzak pointwise;
  ASSERT_TRUE(pointwise.setup(p10, 1));
  // Mode 1 refuses a chunk size of 100 and keeps the default 50000.
  EXPECT_FALSE(pointwise.assign_chunk_size(100));
  EXPECT_EQ(pointwise.chunk_size, 50000u);

  Vorzak none;
  ASSERT_TRUE(none.setup(p10, 0));
  EXPECT_FALSE(none.assign_version(2));
  EXPECT_EQ(none.error_text(), "without compression version is always 0" + kSuffix);
  EXPECT_TRUE(none.assign_version(0));
}

TEST(Vorzak, ValidateItemMessages) {
  struct Case {
    LASitem item;
    const char* text;
  };
  // Each row pairs an item that breaks one rule of its type with the exact message; the allowed
  // versions differ by type.
  const Case cases[] = {
      {LASitem(LASitem::POINT10, 21, 2), "POINT10 has size != 20"},
      {LASitem(LASitem::POINT10, 20, 3), "POINT10 has version > 2"},
      {LASitem(LASitem::WAVEPACKET13, 29, 2), "WAVEPACKET13 has version > 1"},
      {LASitem(LASitem::POINT14, 30, 1), "POINT14 has version != 0 and != 2 and != 3 and != 4"},
      {LASitem(LASitem::WAVEPACKET14, 29, 2), "WAVEPACKET14 has version != 0 and != 3 and != 4"},
      {LASitem(LASitem::BYTE14, 0, 3), "BYTE14 has size < 1"},
      {LASitem(LASitem::RGBNIR14, 6, 3), "RGBNIR14 has size != 8"},
  };
  Vorzak v;
  for (const Case& c : cases) {
    EXPECT_FALSE(v.validate_item(c.item));
    EXPECT_EQ(v.error_text(), c.text + kSuffix);
  }
  EXPECT_TRUE(v.validate_item(LASitem(LASitem::BYTE, 1, 2)));
  // without a record length the sum is not checked
  Vorzak w;
  const LASitem point(LASitem::POINT10, 20, 2);
  ASSERT_TRUE(w.setup(1, &point, 2));
  EXPECT_TRUE(w.validate(0));
}

}  // namespace
