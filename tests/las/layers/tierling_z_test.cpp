// The Z layers.
#include "las/layers/tierling_z.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/las/layers/field_layer_fixture.hpp"

namespace {

using namespace field_layer;

TEST(TierlingReplaceZ, CompressedRoundTripWithExtremesAndHeaderBounds) {
  Fixture f;
  std::vector<Sample> reads = varied_returns(500, 13);
  std::vector<Sample> writes = reads;
  // Written Z differs from the read Z by i % 17 - 8, so by -8 to +8.
  for (size_t i = 0; i < writes.size(); i++) writes[i].Z = reads[i].Z + I32(i % 17) - 8;
  // I32_MAX, I32_MIN and I32_MAX in a row make the steps between neighbouring points span the
  // whole 32-bit range both ways.
  writes[3].Z = I32_MAX;
  writes[4].Z = I32_MIN;
  writes[5].Z = I32_MAX;
  // An ignored point keeps its Z, and the bounds must still cover it.
  reads[6].cls = 7;
  reads[6].Z = 900000;
  TierlingReplaceZCompressed layer;
  layer.add_class(7);
  layer.set_modification_mask(0x400000);
  const std::vector<U8> bytes = write_layer(layer, f, reads, writes);
  // The bounds the header must hold: ignored class-7 points count with their read Z, all others
  // with their written Z; point 6 at 900000 is one of the former.
  I32 lo = I32_MAX, hi = I32_MIN;
  for (size_t i = 0; i < reads.size(); i++) {
    const I32 z = reads[i].cls == 7 ? reads[i].Z : writes[i].Z;
    lo = std::min(lo, z);
    hi = std::max(hi, z);
  }
  EXPECT_EQ(hi, I32_MAX);
  EXPECT_DOUBLE_EQ(f.header.max_z, f.header.get_z(hi));
  EXPECT_DOUBLE_EQ(f.header.min_z, f.header.get_z(lo));
  LASheader applied_header;
  // Opening the layer for reading puts the same max_z into the header it is given.
  ReadBack rb = open_layer(bytes, &applied_header);
  ASSERT_TRUE(rb.layer);
  EXPECT_DOUBLE_EQ(applied_header.max_z, f.header.get_z(hi));
  for (size_t i = 0; i < reads.size(); i++) {
    fill(f.applied, reads[i]);
    ASSERT_TRUE(rb.layer->apply(&f.applied));
    EXPECT_EQ(f.applied.Z, reads[i].cls == 7 ? reads[i].Z : writes[i].Z) << "point " << i;
  }
}

TEST(TierlingReplaceZ, RawStoresThirtyTwoBitsOrClampsToSixteen) {
  for (U8 bits : {U8(32), U8(16)}) {
    SCOPED_TRACE(int(bits));
    Fixture f;
    std::vector<Sample> reads = varied_returns(50, 17);
    std::vector<Sample> writes = reads;
    writes[0].Z = 40000;
    writes[1].Z = -40000;
    writes[2].Z = -32768;
    // With 16 bits, 40000 and -40000 are clamped to 32767 and -32768, while -32768 itself fits.
    TierlingReplaceZRaw layer(bits);
    const std::vector<U8> bytes = write_layer(layer, f, reads, writes);
    EXPECT_EQ(bytes[trl::kLayerHeaderSize], 3);
    EXPECT_EQ(bytes[trl::kLayerHeaderSize + 2], bits);
    // The size is the layer header, 3 bytes, and 50 values of 4 or 2 bytes: 200 or 100 bytes of Z.
    EXPECT_EQ(bytes.size(), trl::kLayerHeaderSize + 3 + reads.size() * (bits / 8));
    apply_all(bytes, f, reads, [&](size_t i, const LASpoint& p) {
      I32 z = writes[i].Z;
      if (bits == 16) z = std::max(-32768, std::min(32767, z));
      EXPECT_EQ(p.Z, z) << "point " << i;
    });
    EXPECT_DOUBLE_EQ(f.header.max_z, f.header.get_z(bits == 32 ? 40000 : 32767));
  }
}

}  // namespace
