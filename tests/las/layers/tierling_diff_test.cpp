// The coordinate difference layers.
#include "las/layers/tierling_diff.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "tests/las/layers/layer_record_fixture.hpp"

namespace {

using namespace layer_record;

TEST(TierlingDiffCompressed, MovesTheCodedAxesOnlyIncludingWrappingDifferences) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<Tierling>()> make;
    bool xy, z;
  };
  const Case cases[] = {
      {"XY", [] { return std::make_unique<TierlingDiffXYCompressed>(); }, true, false},
      {"Z", [] { return std::make_unique<TierlingDiffZCompressed>(); }, false, true},
      {"XYZ", [] { return std::make_unique<TierlingDiffXYZCompressed>(); }, true, true},
  };
  const int n = 400;
  std::mt19937 random(5);
  std::vector<std::array<I32, 6>> xyz(n);  // as read, then as written
  for (auto& p : xyz) {
    for (int k = 0; k < 3; k++) p[size_t(k)] = I32(random());
    for (int k = 0; k < 3; k++) {
      const U32 pick = random() % 4;
      // Small shifts, repeated shifts, and moves that wrap around 32 bits.
      const I32 d = pick == 0 ? I32(random() % 50) - 25 : pick == 1 ? 1000 : I32(random());
      // The sum is taken as U32 so that a large d wraps modulo 2^32 instead of overflowing a
      // signed int.
      p[size_t(3 + k)] = I32(U32(p[size_t(k)]) + U32(d));
    }
  }
  // Point 0 holds the coordinate extremes. Its class is 3 (0 % 7 == 0), so the layer leaves it at
  // its read values.
  xyz[0] = {I32_MAX, I32_MIN, 0, I32_MIN, I32_MAX, -1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LASheader h;
    set_format(h, 0);
    std::unique_ptr<Tierling> layer = c.make();
    // Class 3 on every seventh point makes those points ignored.
    layer->add_class(3);
    auto set_read = [&](int i, LASpoint& p) {
      p.X = xyz[size_t(i)][0];
      p.Y = xyz[size_t(i)][1];
      p.Z = xyz[size_t(i)][2];
      p.classification = (i % 7 == 0) ? 3 : 1;
      // Returns change every three points, so the layer's context varies along the stream.
      set_returns(p, i / 3);
    };
    const std::vector<U8> bytes = write_layer(*layer, h, n, [&](int i, LASpoint& r, LASpoint& w) {
      set_read(i, r);
      // The written point starts as a copy of the read one, so only the coordinates differ.
      set_read(i, w);
      w.X = xyz[size_t(i)][3];
      w.Y = xyz[size_t(i)][4];
      w.Z = xyz[size_t(i)][5];
    });
    Loaded back(bytes, 0);
    ASSERT_TRUE(back.start());
    EXPECT_TRUE(back.apply_all(n, set_read, [&](int i, LASpoint& p) {
      const bool moved = i % 7 != 0;
      const auto& e = xyz[size_t(i)];
      // Axes the layer does not code stay as read even when the written value moved.
      EXPECT_EQ(p.X, moved && c.xy ? e[3] : e[0]) << i;
      EXPECT_EQ(p.Y, moved && c.xy ? e[4] : e[1]) << i;
      EXPECT_EQ(p.Z, moved && c.z ? e[5] : e[2]) << i;
    }));
  }
}

}  // namespace
