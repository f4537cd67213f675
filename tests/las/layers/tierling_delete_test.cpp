// The delete layer.
#include "las/layers/tierling_delete.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "las/layers/tierling_classification.hpp"
#include "tests/las/layers/field_layer_fixture.hpp"

namespace {

using namespace field_layer;

TEST(TierlingDeletePoints, DeletesRecordedPointsAndInventoriesTheRest) {
  // The layer is run for both minor versions, because done_writing updates different header counts
  // in each.
  for (U8 minor : {U8(2), U8(4)}) {
    SCOPED_TRACE(int(minor));
    Fixture f(minor);
    std::vector<Sample> reads = varied_returns(90, 29);
    std::vector<Sample> writes = reads;
    // Every third point is marked deleted.
    for (size_t i = 0; i < writes.size(); i++) writes[i].deleted = i % 3 == 0;
    // An ignored point is never deleted on reading, whatever its marker.
    reads[3].cls = 6;
    writes[3].cls = 6;
    TierlingDeletePointsCompressed layer;
    // Class 6 is ignored, so point 3 keeps its place even though 3 % 3 == 0 marks it deleted.
    layer.add_class(6);
    layer.set_header(&f.header);
    ByteStreamOutArrayLE out;
    ASSERT_TRUE(layer.start_writing(&out));
    // kept and max_x follow only the surviving points, for the header checks after done_writing.
    I64 kept = 0;
    I32 max_x = I32_MIN;
    for (size_t i = 0; i < reads.size(); i++) {
      fill(f.read, reads[i]);
      fill(f.written, writes[i]);
      ASSERT_TRUE(layer.record(f.read, f.written));
      const bool deleted = writes[i].deleted && reads[i].cls != 6;
      // last_point_deleted reports the outcome of the record call just made; callers use it to
      // decide whether later layers see the point.
      EXPECT_EQ(layer.last_point_deleted(), deleted) << "point " << i;
      if (!deleted) {
        kept++;
        max_x = std::max(max_x, f.written.X);
      }
    }
    // The inventory already counts only kept points before done_writing runs.
    EXPECT_EQ(layer.get_inventory().number_of_point_records, kept);
    ASSERT_TRUE(layer.done_writing(&out));
    const std::vector<U8> bytes(out.data(), out.data() + out.size());
    // The first byte of the specialized header, the low byte of offset_to_data, is 2 for this
    // layer.
    EXPECT_EQ(bytes[specialized_at(layer)], 2);
    if (minor >= 4) {
      EXPECT_EQ(f.header.number_of_point_records, 0u);  // point type 6 has no legacy count
      EXPECT_EQ(f.header.extended_number_of_point_records, U64(kept));
    } else {
      EXPECT_EQ(f.header.number_of_point_records, U32(kept));
    }
    // Both the legacy and the extended per-return arrays are summed, so the check holds whichever
    // set done_writing fills for the version.
    U64 by_return = 0;
    for (U32 c : f.header.number_of_points_by_return) by_return += c;
    for (U64 c : f.header.extended_number_of_points_by_return) by_return += c;
    EXPECT_EQ(by_return, U64(kept));
    // max_x is the largest kept integer X, passed through the header's scale and offset.
    EXPECT_DOUBLE_EQ(f.header.max_x, f.header.get_x(max_x));
    // On reading, the layer marks points deleted rather than removing them, so every point is
    // still delivered.
    apply_all(bytes, f, reads, [&](size_t i, const LASpoint& p) {
      EXPECT_EQ(p.marked_deleted, writes[i].deleted && reads[i].cls != 6 ? 1 : 0) << "point " << i;
    });
  }
}

// A delete layer in front of a classification layer: the writing side shows
// a deleted point to no later layer and the reading side drops it before
// them, so both layers stay in step.
TEST(TierlingDeletePoints, LaterLayersSeeOnlyPointsThatRemain) {
  Fixture f;
  std::vector<Sample> reads = varied_returns(120, 31);
  std::vector<Sample> writes = reads;
  for (size_t i = 0; i < writes.size(); i++) {
    // Two points in every five (i % 5 below 2) are deleted.
    writes[i].deleted = (i % 5) < 2;
    // Every seventh point keeps its read class and the rest become 12.
    writes[i].cls = (i % 7) ? 12 : reads[i].cls;
  }
  TierlingDeletePointsCompressed del;
  TierlingReplaceClassificationCompressed cls({12}, true);
  ByteStreamOutArrayLE out_del, out_cls;
  del.set_header(&f.header);
  cls.set_header(&f.header);
  ASSERT_TRUE(del.start_writing(&out_del));
  ASSERT_TRUE(cls.start_writing(&out_cls));
  for (size_t i = 0; i < reads.size(); i++) {
    fill(f.read, reads[i]);
    fill(f.written, writes[i]);
    ASSERT_TRUE(del.record(f.read, f.written));
    // Deleted points never reach the class layer, so its stream holds entries only for points that
    // remain.
    if (del.last_point_deleted()) continue;
    ASSERT_TRUE(cls.record(f.read, f.written));
  }
  ASSERT_TRUE(del.done_writing(&out_del));
  ASSERT_TRUE(cls.done_writing(&out_cls));
  const std::vector<U8> bytes_del(out_del.data(), out_del.data() + out_del.size());
  const std::vector<U8> bytes_cls(out_cls.data(), out_cls.data() + out_cls.size());
  LASheader h1, h2;
  ReadBack a = open_layer(bytes_del, &h1);
  ReadBack b = open_layer(bytes_cls, &h2);
  ASSERT_TRUE(a.layer && b.layer);
  size_t delivered = 0;
  for (size_t i = 0; i < reads.size(); i++) {
    fill(f.applied, reads[i]);
    ASSERT_TRUE(a.layer->apply(&f.applied));
    // The read loop mirrors the write loop and skips the class layer for marked points. Without
    // this, the class layer would decode a kept point's symbol for a deleted one.
    if (f.applied.marked_deleted) {
      EXPECT_TRUE(writes[i].deleted) << "point " << i;
      continue;
    }
    ASSERT_TRUE(b.layer->apply(&f.applied));
    EXPECT_EQ(f.applied.classification, writes[i].cls) << "point " << i;
    delivered++;
  }
  // Of 120 points, 48 are deleted (2 of every 5), leaving 72 to be delivered.
  EXPECT_EQ(delivered, reads.size() - reads.size() * 2 / 5);
}

}  // namespace
