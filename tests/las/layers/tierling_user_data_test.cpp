// The user data layers.
#include "las/layers/tierling_user_data.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/las/layers/field_layer_fixture.hpp"

namespace {

using namespace field_layer;

TEST(TierlingReplaceUserData, RangeIncludesBothEndsAndValuesOutsideFail) {
  struct Case {
    U8 min, max;
  };
  for (const Case& c : {Case{10, 20}, Case{0, 255}, Case{42, 42}}) {
    SCOPED_TRACE(testing::Message() << int(c.min) << ".." << int(c.max));
    Fixture f;
    std::vector<Sample> reads = varied_returns(300, 9);
    std::vector<Sample> writes = reads;
    for (size_t i = 0; i < writes.size(); i++) {
      // Both ends of the range come up.
      writes[i].user_data = U8(c.min + (i * 7) % (c.max - c.min + 1));
      // The step of 7 alone can miss the top: with 10..20 point 10 would get 10 + 70 % 11 = 14, so
      // it is set to the maximum.
      if (i == 10) writes[i].user_data = c.max;
      // Every read value is 1, so a class-2 point, which the layer leaves out, must read back 1
      // while the others read the written value.
      reads[i].user_data = 1;
    }
    TierlingReplaceUserDataCompressed layer(c.min, c.max);
    layer.add_class(2);
    const std::vector<U8> bytes = write_layer(layer, f, reads, writes);
    // The specialized header is checked byte for byte: 4 and 0, then the range's minimum and
    // maximum.
    const U8 expect_header[] = {4, 0, c.min, c.max};
    EXPECT_EQ(memcmp(bytes.data() + specialized_at(layer), expect_header, 4), 0);
    apply_all(bytes, f, reads, [&](size_t i, const LASpoint& p) {
      EXPECT_EQ(p.user_data, reads[i].cls == 2 ? 1 : writes[i].user_data) << "point " << i;
    });
  }
  Fixture f;
  TierlingReplaceUserDataCompressed layer(10, 20);
  ByteStreamOutArrayLE out;
  layer.set_header(&f.header);
  ASSERT_TRUE(layer.start_writing(&out));
  Sample w;
  // 9 and 21 lie one step outside 10..20 on either side; each is refused with a message naming the
  // range.
  for (U8 bad : {U8(9), U8(21)}) {
    w.user_data = bad;
    fill(f.written, w);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(layer.record(f.read, f.written));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("outside the range 10 to 20"),
              std::string::npos);
  }
}

}  // namespace
