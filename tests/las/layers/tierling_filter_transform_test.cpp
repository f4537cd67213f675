// The filter and transform layers.
#include "las/layers/tierling_filter_transform.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/las/layers/layer_record_fixture.hpp"

namespace {

using namespace layer_record;

TEST(TierlingFilter, MarksThePointsTheStoredFilterDrops) {
  LASheader h;
  set_format(h, 0);
  // The filter text is only stored; the four written points contribute no per-point data.
  TierlingFilter layer("-drop_class 2 5");
  const std::vector<U8> bytes = write_layer(layer, h, 4, [](int, LASpoint&, LASpoint&) {});
  Loaded back(bytes, 0);
  ASSERT_TRUE(back.start());
  // The text comes back unchanged from the record.
  EXPECT_EQ(dynamic_cast<TierlingFilter*>(back.layer.get())->get_text(), "-drop_class 2 5");
  // Each point gets class i, so -drop_class 2 5 should mark exactly points 2 and 5 deleted.
  EXPECT_TRUE(back.apply_all(
      10, [](int i, LASpoint& p) { p.classification = U8(i); },
      [](int i, LASpoint& p) { EXPECT_EQ(p.marked_deleted, (i == 2 || i == 5) ? 1 : 0) << i; }));
}

TEST(TierlingTransform, AppliesTheStoredTransformAndItsOwnFilter) {
  struct Case {
    const char* text;
    std::function<I32(int)> z;  // Z after the transform of a point with Z 100
  };
  // A translation of 5 moves the integer Z by 500 under the header's scale, so 100 becomes 600.
  const Case cases[] = {
      {"-translate_z 5 ", [](int) { return 600; }},
      {"-keep_class 2 -filtered_transform -translate_z 5 ",
       [](int i) { return i == 2 ? 600 : 100; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LASheader h;
    set_format(h, 0);
    TierlingTransform layer(c.text);
    const std::vector<U8> bytes = write_layer(layer, h, 4, [](int, LASpoint&, LASpoint&) {});
    Loaded back(bytes, 0);
    ASSERT_TRUE(back.start());
    EXPECT_TRUE(back.apply_all(
        5,
        [](int i, LASpoint& p) {
          p.Z = 100;
          p.classification = U8(i);
        },
        [&](int i, LASpoint& p) { EXPECT_EQ(p.Z, c.z(i)) << i; }));
    // done_reading must also succeed after the points have been applied.
    EXPECT_TRUE(back.layer->done_reading());
  }
}

TEST(TierlingFilterTransform, TextThatIsNotAllOptionsFailsToStart) {
  LASheader h;
  set_format(h, 0);
  // -translate_z is not a filter option, so writing succeeds but start_reading must refuse the
  // text.
  TierlingFilter filter("-drop_class 2 -translate_z 5");
  Loaded back_filter(write_layer(filter, h, 1, [](int, LASpoint&, LASpoint&) {}), 0);
  ASSERT_NE(back_filter.layer, nullptr);
  EXPECT_FALSE(back_filter.start());
  // The trailing word bogus is not an option, so this text fails in the same way.
  TierlingTransform transform("-translate_z 5 bogus");
  Loaded back_transform(write_layer(transform, h, 1, [](int, LASpoint&, LASpoint&) {}), 0);
  ASSERT_NE(back_transform.layer, nullptr);
  EXPECT_FALSE(back_transform.start());
}

}  // namespace
