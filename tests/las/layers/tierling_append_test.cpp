// The layer that appends points.
#include "las/layers/tierling_append.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/las/layers/layer_record_fixture.hpp"

namespace {

using namespace layer_record;

// Format 1 is written straight into the stream and format 6 is buffered, so both ways of filling
// in the total count are exercised.
TEST(TierlingAppendPointsRaw, DeliversThePointsBeyondTheFilesOwnCount) {
  for (const auto& [format, buffered] :
       {std::make_pair(U8(1), false), std::make_pair(U8(6), true)}) {
    SCOPED_TRACE(int(format));
    LASheader h;
    set_format(h, format);
    // With every scale at 0.5, the bounds checked below are half the integer values: X reaches 50
    // at point 5, giving max_x 25.0, and Z starts at 100 at point 0, giving min_z 50.0.
    h.x_scale_factor = h.y_scale_factor = h.z_scale_factor = 0.5;
    // The file counts 3 points, so of the 6 written, points 3 to 5 are the ones the reader later
    // gets as appended points.
    h.number_of_point_records = 3;
    h.extended_number_of_point_records = 3;
    TierlingAppendPointsRaw layer;
    layer.set_modification_mask(0x1000 | 0x100000 | 0x400000);
    auto fill = [](int i, LASpoint& p) {
      p.X = 10 * i;
      p.Y = -i;
      p.Z = 100 + i;
      p.intensity = U16(i);
      p.return_number = 1;
      p.number_of_returns = 2;
      p.classification = U8(i + 1);
      p.scan_angle_rank = I8(-3 * i);
      p.point_source_ID = U16(500 + i);
      p.gps_time = 0.25 * i;
    };
    // Buffered, the total count is patched in memory rather than in the file.
    const std::vector<U8> bytes = write_layer(
        layer, h, 6,
        [&](int i, LASpoint& r, LASpoint& w) {
          fill(i, r);
          fill(i, w);
        },
        buffered);
    // Modifications, offset_to_data, the two counts, then the 3 appended
    // points of 20 legacy bytes and the GPS time each.
    EXPECT_EQ(bytes.size(), 44u + (4 + 16 + 16) + 2 + 16 + 3 * 28);
    // The writer's header counts every point written through the layer.
    EXPECT_EQ(h.number_of_point_records, format == 1 ? 6u : 0u);
    EXPECT_EQ(h.max_x, 25.0);
    EXPECT_EQ(h.min_z, 50.0);

    Loaded back(bytes, format);
    ASSERT_TRUE(back.start());
    auto* append = dynamic_cast<TierlingAppendPointsRaw*>(back.layer.get());
    ASSERT_NE(append, nullptr);
    EXPECT_EQ(append->get_file_count(), 3u);
    EXPECT_EQ(append->get_total_count(), 6u);
    // The reading header takes its bounds over all six points: the largest Z is 105, times 0.5.
    EXPECT_EQ(back.header.max_z, 52.5);
    for (int i = 3; i < 6; i++) {
      // X is set to a value no point has, so the check below shows that the appended point
      // overwrote it.
      back.point.X = 12345;
      ASSERT_TRUE(back.layer->next_appended_point(&back.point));
      EXPECT_EQ(back.point.X, 10 * i);
      EXPECT_EQ(back.point.Z, 100 + i);
      EXPECT_EQ(back.point.intensity, i);
      EXPECT_EQ(back.point.classification, i + 1);
      EXPECT_EQ(back.point.point_source_ID, 500 + i);
      EXPECT_EQ(back.point.gps_time, 0.25 * i);
      if (format == 6) {
        EXPECT_EQ(back.point.extended_classification, i + 1);
        EXPECT_EQ(back.point.extended_number_of_returns, 2);
      }
    }
    // After the three appended points, the layer reports that there are no more.
    EXPECT_FALSE(back.layer->next_appended_point(&back.point));
  }
}

TEST(TierlingAppendPointsRaw, RefusesCountsTheLayerCannotHold) {
  LASheader h;
  set_format(h, 0);
  h.number_of_point_records = 1;
  TierlingAppendPointsRaw layer;
  std::vector<U8> bytes = write_layer(layer, h, 3, [](int i, LASpoint&, LASpoint& w) { w.X = i; });
  // Total count (after the file's count) claims a billion points.
  const U64 total = 1000000000;
  // The total count sits after the 2-byte offset_to_data and the 8-byte file count.
  memcpy(&bytes[kSpecialized + 2 + 8], &total, 8);
  Loaded back(bytes, 0);
  ASSERT_NE(back.layer, nullptr);
  // The specialized header still parses, so the layer loads; the impossible count is refused only
  // when reading starts.
  EXPECT_FALSE(back.start());
}

}  // namespace
