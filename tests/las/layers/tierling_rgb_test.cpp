// The colour layers.
#include "las/layers/tierling_rgb.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "tests/las/layers/layer_record_fixture.hpp"

namespace {

using namespace layer_record;

// One way to build a colour layer and the bits its channels may use; the test colours are masked
// with it, since a one-byte mode refuses a colour that needs the other byte.
struct RGBCase {
  const char* name;
  std::function<std::unique_ptr<Tierling>()> make;
  U32 mask;  // the bits each channel may use
};

TEST(TierlingAddRGB, RoundTripsGreyAndColouredPointsInEveryMode) {
  const RGBCase cases[] = {
      {"raw", [] { return std::make_unique<TierlingAddRGBRaw>(); }, 0xFFFF},
      {"both bytes", [] { return std::make_unique<TierlingAddRGBCompressed>(); }, 0xFFFF},
      {"lower byte", [] { return std::make_unique<TierlingAddRGBCompressed>(false, true); }, 0xFF},
      {"upper byte", [] { return std::make_unique<TierlingAddRGBCompressed>(false, false); },
       0xFF00},
  };
  for (const RGBCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = 600;
    // A constant seed makes the colours, and so any failing point index, the same on every run.
    std::mt19937 random(11);
    std::vector<std::array<U16, 3>> colours(n);
    for (auto& colour : colours) {
      const U16 grey = U16(random());
      // About a third of the channels take the point's shared grey value and the rest a fresh one,
      // each masked to the mode's bits: with mask 0xFF00 the value 0x12AB becomes 0x1200.
      for (U16& v : colour) v = U16((random() % 3 == 0 ? grey : U16(random())) & c.mask);
      if (random() % 4 == 0) colour[1] = colour[2] = colour[0];  // grey
    }
    LASheader h;
    // The points start as format 1 without colour; writing the layer turns the header into format
    // 3, whose 34-byte record is the 28 bytes of format 1 plus 6 for three 16-bit channels.
    set_format(h, 1);
    std::unique_ptr<Tierling> layer = c.make();
    // The read point only gets its returns, while the written point also gets its colour: 6 bytes,
    // the three U16 channels.
    const std::vector<U8> bytes = write_layer(*layer, h, n, [&](int i, LASpoint& r, LASpoint& w) {
      set_returns(r, i);
      memcpy(w.rgb, colours[size_t(i)].data(), 6);
    });
    // The writer's header now describes points with colour.
    EXPECT_EQ(h.point_data_format, 3);
    EXPECT_EQ(h.point_data_record_length, 34);

    // Reading starts from format 1 as well, so the colour only appears once start() has applied
    // the layer's change of the header.
    Loaded back(bytes, 1);
    ASSERT_FALSE(back.point.has_rgb);
    ASSERT_TRUE(back.start());
    EXPECT_TRUE(back.point.has_rgb);
    EXPECT_EQ(back.point.record_size, 34);
    EXPECT_EQ(back.header.point_data_format, 3);
    // The first callback sets up each point as on writing, the second compares all three channels
    // with what was written, naming the point index on failure.
    EXPECT_TRUE(back.apply_all(
        n, [](int i, LASpoint& p) { set_returns(p, i); },
        [&](int i, LASpoint& p) {
          EXPECT_EQ(p.rgb[0], colours[size_t(i)][0]) << i;
          EXPECT_EQ(p.rgb[1], colours[size_t(i)][1]) << i;
          EXPECT_EQ(p.rgb[2], colours[size_t(i)][2]) << i;
        }));
  }
}

// Class 9 points are left out of the layer; an excluded point reads 0 when the file had no colour
// (format 0) and keeps what the point held when it had some (format 2).
TEST(TierlingAddRGB, ExcludedPointsReadBlackOnlyWhenTheFileHadNoColour) {
  for (bool raw : {true, false}) {
    for (U8 format : {U8(0), U8(2)}) {
      SCOPED_TRACE(testing::Message() << raw << int(format));
      std::unique_ptr<Tierling> layer;
      if (raw) {
        layer = std::make_unique<TierlingAddRGBRaw>();
      } else {
        layer = std::make_unique<TierlingAddRGBCompressed>();
      }
      layer->add_class(9);
      LASheader h;
      set_format(h, format);
      const int n = 20;
      const std::vector<U8> bytes = write_layer(*layer, h, n, [](int i, LASpoint& r, LASpoint& w) {
        r.classification = (i % 2) ? 9 : 1;
        w.rgb[0] = U16(100 + i);
        w.rgb[1] = U16(200 + i);
        w.rgb[2] = U16(300 + i);
      });
      Loaded back(bytes, format);
      ASSERT_TRUE(back.start());
      EXPECT_TRUE(back.apply_all(
          n,
          [](int i, LASpoint& p) {
            p.classification = (i % 2) ? 9 : 1;
            p.rgb[0] = p.rgb[1] = p.rgb[2] = 77;  // left over from the last point
          },
          [&](int i, LASpoint& p) {
            // Point 3 is excluded, so it reads 0 with format 0 and the leftover 77 with format 2;
            // point 4 is included and reads 104.
            const U16 expected = (i % 2) ? (format == 0 ? 0 : 77) : U16(100 + i);
            EXPECT_EQ(p.rgb[0], expected) << i;
          }));
    }
  }
}

TEST(TierlingAddRGBCompressed, OneByteModeRefusesAColourThatNeedsTheOtherByte) {
  LASheader h;
  set_format(h, 2);
  TierlingAddRGBCompressed layer(false, false);
  layer.set_header(&h);
  ByteStreamOutArrayLE out;
  ASSERT_TRUE(layer.start_writing(&out));
  LASpoint r, w;
  ASSERT_TRUE(r.init_layout(&h, 2, 26, nullptr));
  ASSERT_TRUE(w.init_layout(&h, 2, 26, nullptr));
  w.rgb[0] = 0x1200;
  EXPECT_TRUE(layer.record(r, w));
  // In upper-byte mode 0x1200 fits, having a zero low byte, but 0x1201 needs the lower byte too,
  // so record() returns false.
  w.rgb[2] = 0x1201;
  EXPECT_FALSE(layer.record(r, w));
}

}  // namespace
