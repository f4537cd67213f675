// The LAS 1.4 attributes layer.
#include "las/layers/tierling_las14.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/las/layers/field_layer_fixture.hpp"

namespace {

using namespace field_layer;

TEST(TierlingReplaceExtended, AttributesRoundTripAndIgnoredPointsKeepTheirs) {
  Fixture f(4);
  std::vector<Sample> reads = varied_returns(300, 19);
  std::vector<Sample> writes = reads;
  std::mt19937 rng(23);
  for (Sample& s : reads) s.ext_class = s.cls;
  for (Sample& w : writes) {
    w.angle = I16(I32(rng() % 60001) - 30000);
    w.n = U8(1 + rng() % 15);
    w.r = U8(1 + rng() % w.n);
    w.ext_class = U8(rng() % 256);
    w.channel = U8(rng() % 4);
    w.overlap = U8(rng() % 2);
  }
  writes[0].angle = -32768;
  writes[1].angle = 32767;
  TierlingReplaceExtendedLAS14AttributesCompressed layer;
  layer.add_class(4);
  const std::vector<U8> bytes = write_layer(layer, f, reads, writes);
  // Its offset_to_data is 0.
  EXPECT_EQ(bytes[specialized_at(layer)], 0);
  EXPECT_EQ(bytes[specialized_at(layer) + 1], 0);
  apply_all(bytes, f, reads, [&](size_t i, const LASpoint& p) {
    const Sample& e = reads[i].cls == 4 ? reads[i] : writes[i];
    EXPECT_EQ(p.extended_scan_angle, e.angle) << "point " << i;
    EXPECT_EQ(p.extended_return_number, e.r & 15) << "point " << i;
    EXPECT_EQ(p.extended_number_of_returns, e.n & 15) << "point " << i;
    EXPECT_EQ(p.extended_classification, e.ext_class) << "point " << i;
    EXPECT_EQ(p.extended_scanner_channel, e.channel) << "point " << i;
    EXPECT_EQ(U32(p.get_overlap_flag()), e.overlap) << "point " << i;
    // A writer prefers the legacy class, so it must not contradict.
    EXPECT_EQ(p.classification, e.ext_class < 32 ? e.ext_class : 0) << "point " << i;
    // The legacy return fields stay as read: later layers take their
    // context from them as the writing side saw them.
    EXPECT_EQ(p.return_number, reads[i].r) << "point " << i;
  });
}

}  // namespace
