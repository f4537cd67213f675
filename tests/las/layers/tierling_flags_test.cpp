// The flag layers.
#include "las/layers/tierling_flags.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/las/layers/field_layer_fixture.hpp"

namespace {

using namespace field_layer;

struct FlagCase {
  const char* name;
  // Each case supplies a factory, the field bits the layer must report, a setter for the sample,
  // and readers for the legacy and the LAS 1.4 copy of the flag.
  std::function<std::unique_ptr<Tierling>()> make;
  U32 fields;
  std::function<void(Sample&, U8)> set;
  std::function<U32(const LASpoint&)> legacy;    // the bit as the legacy field holds it
  std::function<U32(const LASpoint&)> extended;  // the LAS 1.4 copy
};

std::vector<FlagCase> flag_cases() {
  return {
      {"withheld", [] { return std::make_unique<TierlingReplaceWithheldFlagCompressed>(); },
       trl::kFieldWithheld, [](Sample& s, U8 b) { s.withheld = b; },
       [](const LASpoint& p) { return U32(p.withheld_flag); },
       [](const LASpoint& p) { return U32((p.extended_classification_flags >> 2) & 1); }},
      {"synthetic", [] { return std::make_unique<TierlingReplaceSyntheticFlagCompressed>(); },
       trl::kFieldSynthetic, [](Sample& s, U8 b) { s.synthetic = b; },
       [](const LASpoint& p) { return U32(p.synthetic_flag); },
       [](const LASpoint& p) { return U32(p.extended_classification_flags & 1); }},
      {"keypoint", [] { return std::make_unique<TierlingReplaceKeypointFlagCompressed>(); },
       trl::kFieldKeypoint, [](Sample& s, U8 b) { s.keypoint = b; },
       [](const LASpoint& p) { return U32(p.keypoint_flag); },
       [](const LASpoint& p) { return U32((p.extended_classification_flags >> 1) & 1); }},
      {"overlap", [] { return std::make_unique<TierlingReplaceOverlapFlagCompressed>(); },
       trl::kFieldOverlap, [](Sample& s, U8 b) { s.overlap = b; },
       [](const LASpoint& p) { return U32(p.get_overlap_flag()); },
       [](const LASpoint& p) { return U32(p.get_overlap_flag()); }},
  };
}

TEST(TierlingReplaceFlags, AlternatingFlagsRoundTripAndIgnoredPointsKeepTheirs) {
  for (const FlagCase& c : flag_cases()) {
    for (bool buffered : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (buffered ? " buffered" : " direct"));
      Fixture f(4);
      std::vector<Sample> reads = varied_returns(300, 7);
      std::vector<Sample> writes = reads;
      for (size_t i = 0; i < reads.size(); i++) {
        // Read values change every three points while written values alternate, so a run mixes
        // changed and unchanged points.
        c.set(reads[i], U8((i / 3) & 1));  // as read: runs of three
        c.set(writes[i], U8(i & 1));       // as written: alternating
      }
      auto layer = c.make();
      // The type, field and compression triple must match what the factory expects for each flag
      // layer.
      EXPECT_EQ(layer->get_type(), trl::kReplace);
      EXPECT_EQ(layer->get_fields(), c.fields);
      EXPECT_EQ(layer->get_compression(), trl::kCompressionPointwise);
      layer->add_class(5);  // points of class 5 are left alone
      // Each case runs twice, streaming straight into the record and buffering first.
      const std::vector<U8> bytes = write_layer(*layer, f, reads, writes, buffered);
      apply_all(bytes, f, reads, [&](size_t i, const LASpoint& p) {
        // Class-5 points must keep the read pattern in both copies of the flag; all others take
        // the written pattern.
        const U32 expect = reads[i].cls == 5 ? U32((i / 3) & 1) : U32(i & 1);
        EXPECT_EQ(c.legacy(p), expect) << "point " << i;
        EXPECT_EQ(c.extended(p), expect) << "point " << i;
      });
    }
  }
}

TEST(TierlingReplaceFlags, OnlyTheLayersOwnFlagChanges) {
  Fixture f;
  std::vector<Sample> reads(4), writes(4);
  for (Sample& s : reads) {
    s.synthetic = 1;
    s.keypoint = 1;
    s.overlap = 1;
  }
  for (size_t i = 0; i < writes.size(); i++) {
    writes[i] = reads[i];
    // Only the withheld flag differs between read and written.
    writes[i].withheld = 1;
  }
  TierlingReplaceWithheldFlagCompressed layer;
  const std::vector<U8> bytes = write_layer(layer, f, reads, writes);
  apply_all(bytes, f, reads, [](size_t, const LASpoint& p) {
    EXPECT_EQ(p.withheld_flag, 1);
    EXPECT_EQ(p.synthetic_flag, 1);
    EXPECT_EQ(p.keypoint_flag, 1);
    EXPECT_TRUE(p.get_overlap_flag());
    // 15 sets the four low bits. Writing withheld must keep the three flags that were already set.
    EXPECT_EQ(p.extended_classification_flags, 15);
  });
}

}  // namespace
