// The layers that change only the header.
#include "las/layers/tierling_vlr.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/las/layers/layer_record_fixture.hpp"

namespace {

using namespace layer_record;

TEST(TierlingChangeHeader, CarriesOnlyHeaderModifications) {
  LASheader h;
  set_format(h, 1);
  h.file_source_ID = 4711;
  h.x_offset = 1000.0;
  TierlingChangeHeader layer;
  // The mask selects which header values the layer carries; the two set above are the ones checked
  // after reading.
  layer.set_modification_mask(0x1 | 0x20000);
  const std::vector<U8> bytes = write_layer(layer, h, 3, [](int, LASpoint&, LASpoint&) {});
  Loaded back(bytes, 1);
  ASSERT_TRUE(back.start());
  EXPECT_EQ(back.header.file_source_ID, 4711);
  EXPECT_EQ(back.header.x_offset, 1000.0);
  // Nothing but the 2-byte specialized header after the modifications.
  EXPECT_EQ(bytes.size(), 44u + 2 + 8 + 2);
  // Points pass through unchanged: X set to 5 before apply is still 5 after it.
  EXPECT_TRUE(back.apply_all(
      3, [](int, LASpoint& p) { p.X = 5; }, [](int, LASpoint& p) { EXPECT_EQ(p.X, 5); }));
}

TEST(TierlingAddVLR, AddsTheRecordToTheHeaderOnReading) {
  std::vector<U8> payload(300);
  // i * 7 wraps within a byte, so the 300 payload bytes vary.
  for (size_t i = 0; i < payload.size(); i++) payload[i] = U8(i * 7);
  LASheader h;
  set_format(h, 1);
  // The user id is longer than the 16 bytes a record holds, and only its first 16 characters come
  // back.
  TierlingAddVLR layer("a user id longer than sixteen", 42, payload);
  const std::vector<U8> bytes = write_layer(layer, h, 2, [](int, LASpoint&, LASpoint&) {});
  // The writing side leaves the header alone: the record is added once, on reading.
  EXPECT_TRUE(h.vlrs.empty());
  U32 offset;
  memcpy(&offset, &bytes[kSpecialized], 4);
  EXPECT_EQ(offset, 300u + 24);

  Loaded back(bytes, 1);
  const U32 before = back.header.offset_to_point_data;
  ASSERT_TRUE(back.start());
  ASSERT_EQ(back.header.vlrs.size(), 1u);
  const LASvlrRecord& vlr = back.header.vlrs[0];
  EXPECT_EQ(memcmp(vlr.user_id, "a user id longer", 16), 0);
  EXPECT_EQ(vlr.record_id, 42);
  EXPECT_EQ(vlr.data, payload);
  EXPECT_STREQ(vlr.description, "by Quintrel of Borgenfeld GmbH");
  EXPECT_EQ(back.header.number_of_variable_length_records, 1u);
  // Adding the record moves the point data by the 54-byte record header plus the 300-byte payload.
  EXPECT_EQ(back.header.offset_to_point_data, before + 54 + 300);
}

}  // namespace
