// The classification layers.
#include "las/layers/tierling_classification.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/las/layers/field_layer_fixture.hpp"

namespace {

using namespace field_layer;

TEST(TierlingReplaceClassification, ListOfTwelveWithUnchangedLeavesOthersAsRead) {
  Fixture f;
  std::vector<Sample> reads = varied_returns(200, 11);
  std::vector<Sample> writes = reads;
  for (size_t i = 0; i < reads.size(); i++) {
    if (i % 4 == 1) writes[i].cls = 12;
  }
  TierlingReplaceClassificationCompressed layer({12}, true);
  const std::vector<U8> bytes = write_layer(layer, f, reads, writes);
  // The header: offset_to_data num+4, the count, the class, allow_unchanged.
  const U8 expect_header[] = {5, 0, 1, 12, 1};
  // The expected bytes start right after the generic layer header. With one listed class, num+4
  // gives 5, stored low byte first as 5, 0. Then come the count 1, the class 12 and the
  // allow_unchanged flag 1.
  EXPECT_EQ(memcmp(bytes.data() + trl::kLayerHeaderSize, expect_header, 5), 0);
  // Points that were not reassigned keep their read class. That class is also their written class,
  // so one comparison against writes covers both kinds of point.
  apply_all(bytes, f, reads, [&](size_t i, const LASpoint& p) {
    EXPECT_EQ(p.classification, writes[i].cls) << "point " << i;
    // Reassigned points must carry 12 in the LAS 1.4 field as well as in the legacy one.
    if (i % 4 == 1) {
      EXPECT_EQ(p.extended_classification, 12);
    }
  });
}

// A LAS 1.4 class of 32 or more reads as legacy class 0: a layer that
// marks with class 0 must still leave such points unchanged, and a layer
// that cannot say "unchanged" must refuse them rather than reset them.
TEST(TierlingReplaceClassification, WideClassesStayAsReadOrAreRefused) {
  // Minor version 4, so the points carry an extended class next to the legacy one.
  Fixture f(4);
  std::vector<Sample> reads(60), writes;
  for (size_t i = 0; i < reads.size(); i++) {
    // Every third point reads class 3 and the rest read 44. The legacy class copies classes below
    // 32 and is 0 otherwise, so a point of class 44 shows legacy 0, the same value the layer uses
    // as its marker class.
    reads[i].ext_class = (i % 3 == 0) ? 3 : 44;
    reads[i].cls = reads[i].ext_class < 32 ? reads[i].ext_class : 0;
  }
  writes = reads;
  for (size_t i = 0; i < writes.size(); i++) {
    // Points 0, 5, 10 and so on are written as class 0. Points such as 1 or 2 keep class 44 and
    // must come back as 44, not as the marker 0.
    if (i % 5 == 0) writes[i].cls = writes[i].ext_class = 0;
  }
  TierlingReplaceClassificationCompressed layer({0}, true);
  const std::vector<U8> bytes = write_layer(layer, f, reads, writes);
  apply_all(bytes, f, reads, [&](size_t i, const LASpoint& p) {
    // Only the extended class tells a real 0 apart from a 44 left as read, so this is the field to
    // check.
    EXPECT_EQ(p.extended_classification, writes[i].ext_class) << "point " << i;
  });

  // The raw layer must reproduce the same extended classes for every point.
  TierlingReplaceClassificationRaw raw;
  apply_all(write_layer(raw, f, reads, writes), f, reads, [&](size_t i, const LASpoint& p) {
    EXPECT_EQ(p.extended_classification, writes[i].ext_class) << "raw, point " << i;
  });

  // Without an unchanged symbol, point 1 is a problem. It reads 44 and is written as 44 (1 % 5 is
  // not 0), which is neither listed class, so it has no code.
  TierlingReplaceClassificationCompressed strict({0, 3}, false);
  ByteStreamOutArrayLE out;
  strict.set_header(&f.header);
  ASSERT_TRUE(strict.start_writing(&out));
  fill(f.read, reads[1]);
  fill(f.written, reads[1]);
  testing::internal::CaptureStderr();
  // Recording fails and the reason goes to stderr; the point is not quietly reset to 0.
  EXPECT_FALSE(strict.record(f.read, f.written));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("classification 44 cannot be stored"),
            std::string::npos);
}

TEST(TierlingReplaceClassification, ListsOfEverySizeRoundTrip) {
  struct Case {
    std::vector<U8> list;
    bool allow_unchanged;
  };
  // The cases span the alphabet sizes the layer must handle, from a single symbol to 33 symbols.
  const Case cases[] = {
      {{}, false},            // the 32 classes 0-31
      {{}, true},             // 33 symbols
      {{2, 6}, false},        // two symbols: bit models
      {{7}, true},            // two symbols with unchanged
      {{7}, false},           // one symbol
      {{3, 9, 40, 3}, true},  // a duplicate and a class no legacy point can carry
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.list.size() << " classes, unchanged " << c.allow_unchanged);
    Fixture f;
    std::vector<Sample> reads = varied_returns(400, 3);
    std::vector<Sample> writes = reads;
    std::mt19937 rng(5);
    std::vector<U8> targets = c.list;
    // An empty list stands for every legacy class, so the targets become 0 to 31.
    if (targets.empty()) {
      for (U8 k = 0; k < 32; k++) targets.push_back(k);
    }
    // Classes of 32 or more cannot sit in a legacy class field, so they are dropped from the
    // targets. The case {3, 9, 40, 3} leaves {3, 9, 3}.
    targets.erase(std::remove_if(targets.begin(), targets.end(), [](U8 t) { return t >= 32; }),
                  targets.end());
    for (Sample& w : writes) {
      // Without unchanged, every point must get a listed class. With it, rng() % 3 leaves about
      // one point in three as read, and such a point must be coded as unchanged unless its read
      // class happens to be listed.
      if (!c.allow_unchanged || rng() % 3) w.cls = targets[rng() % targets.size()];
    }
    TierlingReplaceClassificationCompressed layer(c.list, c.allow_unchanged);
    const std::vector<U8> bytes = write_layer(layer, f, reads, writes);
    apply_all(bytes, f, reads, [&](size_t i, const LASpoint& p) {
      // A point written with a listed class reads back as written. Any other point gets its read
      // class back through the unchanged symbol.
      const bool listed = std::find(targets.begin(), targets.end(), writes[i].cls) != targets.end();
      EXPECT_EQ(p.classification, listed ? writes[i].cls : reads[i].cls) << "point " << i;
    });
  }
}

TEST(TierlingReplaceClassification, ClassOutsideTheListFailsWithoutUnchanged) {
  Fixture f;
  TierlingReplaceClassificationCompressed layer({12}, false);
  ByteStreamOutArrayLE out;
  layer.set_header(&f.header);
  ASSERT_TRUE(layer.start_writing(&out));
  fill(f.read, Sample{});
  Sample w;
  w.cls = 12;
  fill(f.written, w);
  // Class 12 is listed, so recording succeeds.
  EXPECT_TRUE(layer.record(f.read, f.written));
  w.cls = 2;
  fill(f.written, w);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(layer.record(f.read, f.written));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR: classification 2 is not in"),
            std::string::npos);
  // An ignored point is not recorded at all, so its class does not matter.
  layer.add_class(1);
  // After the read class is ignored, the same class-2 write that failed above is accepted.
  EXPECT_TRUE(layer.record(f.read, f.written));
}

TEST(TierlingReplaceClassification, ListLongerThanTheHeaderHoldsIsRefused) {
  Fixture f;
  // The class count is a single header byte, as the expected bytes in the first test show. A list
  // of 256 entries therefore cannot be written, and start_writing refuses it before any point
  // arrives.
  TierlingReplaceClassificationCompressed layer(std::vector<U8>(256, 3), false);
  ByteStreamOutArrayLE out;
  layer.set_header(&f.header);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(layer.start_writing(&out));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("at most 255"), std::string::npos);
}

}  // namespace
