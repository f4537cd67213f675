// The raw coders and the raw field layers.
#include "las/layers/tierling_raw.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "las/layers/tierling_classification.hpp"
#include "las/layers/tierling_user_data.hpp"
#include "las/layers/tierling_z.hpp"
#include "tests/las/layers/field_layer_fixture.hpp"

namespace {

using namespace field_layer;

// The coder writes the first value in full because the dictionary is still empty; after that each
// index takes just enough bits to name every stored value plus one extra index meaning "new
// value", so one stored value needs 1 bit and two or three need 2.
TEST(RawDictionary, BitLayoutOfIndicesAndNewValues) {
  ByteStreamOutArrayLE out;
  trl::RawDictionaryWriter w;
  ASSERT_TRUE(w.init(8));
  for (U32 v : {5u, 5u, 7u, 5u, 9u}) ASSERT_TRUE(w.write(&out, v));
  ASSERT_TRUE(out.flush_bits());
  // 5 with 8 bits; index 0 with 1 bit; new (index 1) and 7; index 0 with 2
  // bits; new (index 2, still 2 bits with three values) and 9.
  const U32 expect = 5u | (0u << 8) | (1u << 9) | (7u << 10) | (0u << 18) | (2u << 20) | (9u << 22);
  // The stream above adds up to 8+1+1+8+2+2+8 = 30 bits, which flush_bits pads to four whole
  // bytes.
  ASSERT_EQ(out.size(), 4);
  U32 word;
  memcpy(&word, out.data(), 4);
  EXPECT_EQ(word, expect);
}

TEST(RawDictionary, EveryValueOfTheWidthRoundTrips) {
  // Widths 1 and 3 fill their dictionaries quickly, while 8 and 12 keep adding new values, so both
  // the full and the growing dictionary paths are decoded.
  for (U32 bits : {1u, 3u, 8u, 12u}) {
    SCOPED_TRACE(bits);
    std::mt19937 rng(bits);
    std::vector<U32> values;
    for (int i = 0; i < 5000; i++) values.push_back(rng() % (1u << bits));
    ByteStreamOutArrayLE out;
    trl::RawDictionaryWriter w;
    ASSERT_TRUE(w.init(bits));
    for (U32 v : values) ASSERT_TRUE(w.write(&out, v));
    // 1u << bits is one past the largest value of the width, so write returns false.
    EXPECT_FALSE(w.write(&out, 1u << bits));  // does not fit the width
    ASSERT_TRUE(out.flush_bits());
    ByteStreamInArrayLE in(out.data(), out.size());
    trl::RawDictionaryReader r;
    ASSERT_TRUE(r.init(bits));
    for (U32 v : values) ASSERT_EQ(r.read(&in), v);
  }
  trl::RawDictionaryWriter w;
  // Widths 0 and 17 are both rejected, so init checks the width at both ends.
  EXPECT_FALSE(w.init(0));
  EXPECT_FALSE(w.init(17));
}

TEST(RawDictionary, ImpossibleIndicesAndTheEndOfDataThrow) {
  struct Case {
    U32 bits;
    U32 word;
  };
  const Case cases[] = {
      // Width 1: after 0 and 1 the dictionary is full, so the "new value"
      // index 2 cannot follow.
      {1, 0u | (1u << 1) | (1u << 2) | (2u << 3)},
      // Width 2: after 0 and 2 the index 3 lies beyond the dictionary.
      {2, 0u | (1u << 2) | (2u << 3) | (3u << 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    ByteStreamInArrayLE in(reinterpret_cast<const U8*>(&c.word), 4);
    trl::RawDictionaryReader r;
    ASSERT_TRUE(r.init(c.bits));
    // The first two reads decode valid values, so only the third index is out of range and throws
    // DecodingError.
    EXPECT_EQ(r.read(&in), 0u);
    EXPECT_EQ(r.read(&in), c.bits == 1 ? 1u : 2u);
    EXPECT_THROW(r.read(&in), DecodingError);
  }
  // Two zero bytes are too short for an 8-bit reader, so the very first read throws EndOfData
  // instead of returning a value.
  const U8 two[2] = {0, 0};
  ByteStreamInArrayLE in(two, 2);
  trl::RawDictionaryReader r;
  ASSERT_TRUE(r.init(8));
  EXPECT_THROW(r.read(&in), EndOfData);
}

TEST(TierlingReplaceRaw, ClassificationAndUserDataRoundTrip) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<Tierling>()> make;
    std::vector<U8> header;  // the specialized header written
    U32 value_bits;          // values written take this many bits
    bool user_data;
  };
  // Each case gives the layer, the header bytes expected at specialized_at, and how many bits the
  // random replacement values may use.
  const Case cases[] = {
      {"classification",
       [] { return std::make_unique<TierlingReplaceClassificationRaw>(); },
       {3, 0, 8},
       5,
       false},
      {"user data default",
       [] { return std::make_unique<TierlingReplaceUserDataRaw>(); },
       {4, 0, 1, 8},
       8,
       true},
      {"user data few 4 bits",
       [] { return std::make_unique<TierlingReplaceUserDataRaw>(true, 4); },
       {4, 0, 1, 4},
       4,
       true},
      {"user data packed 3 bits",
       [] { return std::make_unique<TierlingReplaceUserDataRaw>(false, 3); },
       {4, 0, 0, 3},
       3,
       true},
      {"user data bytes",
       [] { return std::make_unique<TierlingReplaceUserDataRaw>(false, 8); },
       {4, 0, 0, 8},
       8,
       true},
  };
  for (const Case& c : cases) {
    // Every case runs with and without buffering, so both write paths must give the same decoded
    // points.
    for (bool buffered : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (buffered ? " buffered" : ""));
      Fixture f;
      std::vector<Sample> reads = varied_returns(333, 37);
      std::vector<Sample> writes = reads;
      std::mt19937 rng(41);
      for (Sample& w : writes) {
        // Values are drawn below 1 << value_bits so that each one fits the width that case's layer
        // encodes.
        const U8 v = U8(rng() % (1u << c.value_bits));
        (c.user_data ? w.user_data : w.cls) = v;
      }
      auto layer = c.make();
      EXPECT_EQ(layer->get_compression(), trl::kCompressionNone);
      // Points whose read classification is 3 keep their read values, so the check below picks
      // reads[i] for them and writes[i] for the rest.
      layer->add_class(3);
      const std::vector<U8> bytes = write_layer(*layer, f, reads, writes, buffered);
      EXPECT_EQ(memcmp(bytes.data() + specialized_at(*layer), c.header.data(), c.header.size()), 0);
      apply_all(bytes, f, reads, [&](size_t i, const LASpoint& p) {
        const Sample& e = reads[i].cls == 3 ? reads[i] : writes[i];
        if (c.user_data) {
          EXPECT_EQ(p.user_data, e.user_data) << "point " << i;
        } else {
          EXPECT_EQ(p.classification, e.cls) << "point " << i;
          // The extended classification follows the new classification on replaced points and
          // stays as read on points of class 3.
          EXPECT_EQ(p.extended_classification, reads[i].cls == 3 ? reads[i].ext_class : e.cls);
        }
      });
    }
  }
}

TEST(TierlingReplaceRaw, UserDataThatDoesNotFitTheWidthFails) {
  Fixture f;
  TierlingReplaceUserDataRaw layer(false, 3);
  ByteStreamOutArrayLE out;
  layer.set_header(&f.header);
  ASSERT_TRUE(layer.start_writing(&out));
  Sample w;
  // The value 8 needs four bits, one more than the layer's width of 3, so record fails and reports
  // this on stderr.
  w.user_data = 8;
  fill(f.written, w);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(layer.record(f.read, f.written));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("does not fit the 3 bits"),
            std::string::npos);
  // A width of 9 with the first argument true is rejected before any point is written, so
  // start_writing itself fails.
  TierlingReplaceUserDataRaw wide(true, 9);
  wide.set_header(&f.header);
  ByteStreamOutArrayLE out2;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(wide.start_writing(&out2));
  // The captured text is read only to end the capture; it is not checked.
  testing::internal::GetCapturedStderr();
}

}  // namespace
