// The intensity and near-infrared layers.
#include "las/layers/tierling_intensity_nir.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/las/layers/layer_record_fixture.hpp"

namespace {

using namespace layer_record;

struct IntensityCase {
  bool both;
  bool lower;
  // The cases are: both bytes coded, both bytes with the lower flag set, only the lower byte (mask
  // 0x00FF), and only the upper byte (mask 0xFF00).
  U32 mask;  // the bits the values may use
};

TEST(TierlingReplaceIntensityCompressed, RoundTripsEveryByteModeAndLeavesExcludedPointsAlone) {
  const IntensityCase cases[] = {
      {true, false, 0xFFFF}, {true, true, 0xFFFF}, {false, true, 0x00FF}, {false, false, 0xFF00}};
  for (const IntensityCase& c : cases) {
    for (bool buffered : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.both << c.lower << buffered);
      const int n = 500;
      std::mt19937 random(7);
      std::vector<U16> values(n);
      // One value in three is random and the rest are 0 to 3. Masking keeps each value inside the
      // bytes the mode codes; under 0xFF00 the small values become 0.
      for (U16& v : values) {
        // Runs of equal values and single-byte changes, as real data has.
        v = U16((random() % 3 == 0 ? random() : (random() % 4)) & c.mask);
      }
      LASheader h;
      set_format(h, 1);
      TierlingReplaceIntensityCompressed layer(c.both, c.lower);
      layer.add_class(7);
      const std::vector<U8> bytes = write_layer(
          layer, h, n,
          [&](int i, LASpoint& r, LASpoint& w) {
            // Every fifth point has class 7, which the layer ignores.
            r.classification = w.classification = (i % 5 == 0) ? 7 : 2;
            set_returns(r, i);
            // Read intensity is 1, so an ignored point that reads back 1 shows the layer left it
            // alone.
            r.intensity = 1;
            w.intensity = values[size_t(i)];
          },
          buffered);
      // The record's leading size must match its length whether the data streamed directly or was
      // buffered.
      ASSERT_EQ(record_size(bytes), bytes.size());

      Loaded back(bytes, 1);
      ASSERT_TRUE(back.start());
      auto* loaded = dynamic_cast<TierlingReplaceIntensityCompressed*>(back.layer.get());
      ASSERT_NE(loaded, nullptr);
      // Both mode flags must be restored from the specialized header.
      EXPECT_EQ(loaded->uses_both_bytes(), c.both);
      EXPECT_EQ(loaded->uses_lower_byte(), c.lower);
      EXPECT_TRUE(back.apply_all(
          n,
          [](int i, LASpoint& p) {
            p.classification = (i % 5 == 0) ? 7 : 2;
            set_returns(p, i);
            p.intensity = 1;
          },
          [&](int i, LASpoint& p) {
            // Excluded points keep the read intensity 1; all others take the written value.
            EXPECT_EQ(p.intensity, i % 5 == 0 ? 1 : values[size_t(i)]) << i;
          }));
    }
  }
}

TEST(TierlingReplaceIntensityCompressed, OneByteModeRefusesAValueThatNeedsTheOtherByte) {
  LASheader h;
  set_format(h, 0);
  TierlingReplaceIntensityCompressed layer(false, true);
  layer.set_header(&h);
  ByteStreamOutArrayLE out;
  ASSERT_TRUE(layer.start_writing(&out));
  LASpoint r, w;
  ASSERT_TRUE(r.init_layout(&h, 0, 20, nullptr));
  ASSERT_TRUE(w.init_layout(&h, 0, 20, nullptr));
  // 255 fits in the lower byte; 256 needs the upper byte, so that record must fail.
  w.intensity = 255;
  EXPECT_TRUE(layer.record(r, w));
  w.intensity = 256;
  EXPECT_FALSE(layer.record(r, w));
}

TEST(TierlingAddNIRCompressed, RoundTripsAndWidensTheLayout) {
  struct Case {
    U8 format;
    U8 widened;
    bool both, lower;
    U32 mask;
  };
  // Formats 6 and 7 become 8. Legacy formats 1 and 3 keep their number, yet the point read back
  // still has NIR and colour. Format 8 already carries NIR.
  const Case cases[] = {{7, 8, true, false, 0xFFFF},
                        {6, 8, false, true, 0xFF},
                        {1, 1, false, false, 0xFF00},
                        {3, 3, true, false, 0xFFFF},
                        {8, 8, true, false, 0xFFFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.format));
    const int n = 300;
    std::mt19937 random(3);
    std::vector<U16> values(n);
    for (U16& v : values) v = U16(random() & c.mask);
    LASheader h;
    set_format(h, c.format);
    TierlingAddNIRCompressed layer(c.both, c.lower);
    layer.add_class(9);
    const std::vector<U8> bytes = write_layer(layer, h, n, [&](int i, LASpoint& r, LASpoint& w) {
      r.classification = (i % 4 == 0) ? 9 : 1;
      w.rgb[3] = values[size_t(i)];
      // The written colour 5 must not reach the file; readers see their own 9 afterwards.
      w.rgb[0] = 5;  // colour is not the layer's business
    });
    EXPECT_EQ(h.point_data_format, c.widened);
    Loaded back(bytes, c.format);
    ASSERT_TRUE(back.start());
    EXPECT_TRUE(back.point.has_nir);
    EXPECT_TRUE(back.point.has_rgb);
    // The extended layout is chosen by the format alone, 6 and above.
    EXPECT_EQ(back.point.extended_layout, c.format >= 6 ? 1 : 0);
    EXPECT_TRUE(back.apply_all(
        n,
        [](int i, LASpoint& p) {
          p.classification = (i % 4 == 0) ? 9 : 1;
          p.rgb[0] = 9;
          p.rgb[3] = 55;  // the file's own value, or one left over from the last point
        },
        [&](int i, LASpoint& p) {
          // An excluded point reads NIR 0 when the file lacked the channel. In format 8 it keeps
          // its own value 55.
          const U16 excluded = c.format == 8 ? 55 : 0;
          EXPECT_EQ(p.rgb[3], i % 4 == 0 ? excluded : values[size_t(i)]) << i;
          EXPECT_EQ(p.rgb[0], 9);
        }));
  }
}

}  // namespace
