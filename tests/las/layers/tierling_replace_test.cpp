/*
 * Tests the replace and delete layers by writing each one and then reading it back. `fill` turns a
 * `Sample` into a `LASpoint`. `write_layer` runs `set_header`, `start_writing`, one `record` per
 * pair of points and `done_writing` into a little-endian array. `open_layer` and `apply_all`
 * rebuild the layer with `trl::read_tierling` and `start_reading`, then apply it to fresh copies
 * of the points as read. Classes passed to `add_class` mark points a layer leaves as read. Further
 * tests cover the raw dictionary bit coder, the factory's known type, field and compression
 * triples, and corrupt, extended, truncated or random headers and data.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "las/core/bytestream_in.hpp"
#include "las/core/bytestream_out.hpp"
#include "las/layers/tierling_classes.hpp"
#include "las/layers/tierling_classification.hpp"
#include "las/layers/tierling_delete.hpp"
#include "las/layers/tierling_flags.hpp"
#include "las/layers/tierling_las14.hpp"
#include "las/layers/tierling_user_data.hpp"
#include "las/layers/tierling_z.hpp"
#include "las/layers/trl_file.hpp"

namespace {

// One point of a test table: the point as read and, where it differs, as
// written.
struct Sample {
  // The defaults make a single return of class 1 whose legacy and extended classes agree, so a
  // default `Sample` fits the layers whose value lists contain 1.
  U8 r = 1, n = 1;
  U8 cls = 1;
  U8 withheld = 0, synthetic = 0, keypoint = 0, overlap = 0;
  U8 user_data = 0;
  I32 Z = 0;
  I16 angle = 0;
  U8 channel = 0;
  U8 ext_class = 1;
  U8 deleted = 0;
};

// Copies every field a layer here can touch, masking to the width of each legacy or extended
// field: `cls` keeps 5 bits, `r` and `n` keep 3 bits in the legacy fields and 4 in the extended
// ones, and `channel` keeps 2.
void fill(LASpoint& p, const Sample& s) {
  // X and Y follow from Z with unsigned wrap-around, so points with different Z also differ in X
  // and Y. For example, Z = -5 gives X = -15 and Y = 5.
  p.X = I32(U32(s.Z) * 3u);
  p.Y = I32(0u - U32(s.Z));
  p.Z = s.Z;
  p.return_number = s.r & 7;
  p.number_of_returns = s.n & 7;
  p.classification = s.cls & 31;
  p.synthetic_flag = s.synthetic;
  p.keypoint_flag = s.keypoint;
  p.user_data = s.user_data;
  p.marked_deleted = s.deleted;
  // Synthetic goes to bit 0 and keypoint to bit 1 of the LAS 1.4 flags. The withheld and overlap
  // setters run after this assignment, so the bits they may set are not wiped by it.
  p.extended_classification_flags = U8(s.synthetic | (s.keypoint << 1));
  p.set_withheld_flag(s.withheld);
  p.set_overlap_flag(s.overlap);
  p.extended_scan_angle = s.angle;
  p.extended_scanner_channel = s.channel & 3;
  p.extended_classification = s.ext_class;
  p.extended_return_number = s.r & 15;
  p.extended_number_of_returns = s.n & 15;
}

// Holds one header and three points sharing its layout: the point as read, as written, and as
// rebuilt by applying a layer. Minor version 4 selects point format 6 with 30-byte records, and
// anything lower selects format 1 with 28-byte records. The default is minor version 2.
struct Fixture {
  LASheader header;
  LASpoint read, written, applied;
  explicit Fixture(U8 minor = 2) {
    header.version_minor = minor;
    header.point_data_format = minor >= 4 ? 6 : 1;
    header.point_data_record_length = minor >= 4 ? 30 : 28;
    // With a Z scale of 0.01, `get_z` turns the integer Z bounds the layers report into the
    // `min_z` and `max_z` values the tests compare.
    header.z_scale_factor = 0.01;
    const U8 type = header.point_data_format;
    const U16 size = header.point_data_record_length;
    // `EXPECT` rather than `ASSERT`: a failed layout is reported, but the constructor still
    // finishes.
    EXPECT_TRUE(read.init_layout(&header, type, size, nullptr));
    EXPECT_TRUE(written.init_layout(&header, type, size, nullptr));
    EXPECT_TRUE(applied.init_layout(&header, type, size, nullptr));
  }
};

// Writes a layer record: start_writing on the stream itself or buffered,
// one record per pair, done_writing.
std::vector<U8> write_layer(Tierling& layer, Fixture& f, const std::vector<Sample>& reads,
                            const std::vector<Sample>& writes, bool buffered = false) {
  // `reads` and `writes` must have the same length, since `writes` is indexed by the position in
  // `reads`.
  ByteStreamOutArrayLE out;
  // The header must be set before `start_writing`. The Z and delete tests read bounds and counts
  // that writing leaves in `f.header`.
  layer.set_header(&f.header);
  // Passing `nullptr` makes the layer keep its output until `done_writing`, which then writes
  // everything into `out`. The flag and raw tests check that both paths produce records that read
  // back alike.
  EXPECT_TRUE(layer.start_writing(buffered ? nullptr : &out));
  for (size_t i = 0; i < reads.size(); i++) {
    fill(f.read, reads[i]);
    fill(f.written, writes[i]);
    EXPECT_TRUE(layer.record(f.read, f.written)) << "point " << i;
  }
  EXPECT_TRUE(layer.done_writing(&out));
  return std::vector<U8>(out.data(), out.data() + out.size());
}

// Reads the layer back and applies it to the points as read; returns
// whether every point applied.
struct ReadBack {
  // Keeps the input stream next to the layer started on it, so the stream stays alive for as long
  // as the layer is applied.
  std::unique_ptr<Tierling> layer;
  std::unique_ptr<ByteStreamInArrayLE> in;
};
// An empty `layer` means refusal: either `read_tierling` did not recognise the record or its
// header, or `start_reading` failed on the data. The header tests rely on this to detect rejected
// input.
ReadBack open_layer(const std::vector<U8>& bytes, LASheader* header) {
  ReadBack rb;
  rb.in = std::make_unique<ByteStreamInArrayLE>(bytes.data(), I64(bytes.size()));
  rb.layer = trl::read_tierling(rb.in.get(), header);
  if (rb.layer && !rb.layer->start_reading(rb.in.get())) rb.layer.reset();
  return rb;
}

// Applies the layer to a fresh copy of each point as read and hands index and result to `check`.
// The header filled while reading goes into `scratch` and is discarded. A failed `ASSERT` ends
// only this function, not the whole test.
template <typename Check>
void apply_all(const std::vector<U8>& bytes, Fixture& f, const std::vector<Sample>& reads,
               Check check) {
  LASheader scratch;
  ReadBack rb = open_layer(bytes, &scratch);
  ASSERT_TRUE(rb.layer);
  for (size_t i = 0; i < reads.size(); i++) {
    fill(f.applied, reads[i]);
    ASSERT_TRUE(rb.layer->apply(&f.applied)) << "point " << i;
    check(i, f.applied);
  }
}

// Where the specialized header of a record without modifications and
// description begins: after the fixed header and the ignore words.
size_t specialized_at(const Tierling& layer) {
  // Each set bit in the low byte of the flags adds one 4-byte ignore word after the fixed header.
  // Two set bits, for example, put the specialized header 8 bytes further on. Tests that add no
  // ignored class use `kLayerHeaderSize` directly.
  return trl::kLayerHeaderSize + 4 * size_t(__builtin_popcount(layer.get_flags() & 0xFF));
}

// Deterministic for a given seed. Return counts fall in 1..5, return numbers in 1..count, classes
// in 0..7 and Z in -5000..14999. The classes the tests ignore therefore turn up among the points.
std::vector<Sample> varied_returns(size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Sample> v(count);
  for (Sample& s : v) {
    s.n = U8(1 + rng() % 5);
    s.r = U8(1 + rng() % s.n);
    s.cls = U8(rng() % 8);
    s.Z = I32(rng() % 20000) - 5000;
  }
  return v;
}

// ---------------------------------------------------------------- flags

struct FlagCase {
  // `make` builds the layer, `fields` is the field code it must report, `set` stores the flag in a
  // `Sample`, and `legacy` and `extended` read the flag back from both places it lives.
  const char* name;
  std::function<std::unique_ptr<Tierling>()> make;
  U32 fields;
  std::function<void(Sample&, U8)> set;
  std::function<U32(const LASpoint&)> legacy;    // the bit as the legacy field holds it
  std::function<U32(const LASpoint&)> extended;  // the LAS 1.4 copy
};

// Overlap has no separate legacy bit here, so both of its readers use `get_overlap_flag`.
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

// Each flag layer runs on format 6 points, both direct and buffered, with 300 points. Points of
// class 5 must come back with the flag as read, and all others with the flag as written, in the
// legacy and the LAS 1.4 places alike.
TEST(TierlingReplaceFlags, AlternatingFlagsRoundTripAndIgnoredPointsKeepTheirs) {
  for (const FlagCase& c : flag_cases()) {
    for (bool buffered : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (buffered ? " buffered" : " direct"));
      Fixture f(4);
      std::vector<Sample> reads = varied_returns(300, 7);
      std::vector<Sample> writes = reads;
      for (size_t i = 0; i < reads.size(); i++) {
        // Runs of three against alternating bits make about half of the points change, so the
        // layer must actually store values. At i = 4, for example, the read flag is 1 and the
        // written flag is 0.
        c.set(reads[i], U8((i / 3) & 1));  // as read: runs of three
        c.set(writes[i], U8(i & 1));       // as written: alternating
      }
      auto layer = c.make();
      EXPECT_EQ(layer->get_type(), trl::kReplace);
      EXPECT_EQ(layer->get_fields(), c.fields);
      EXPECT_EQ(layer->get_compression(), trl::kCompressionPointwise);
      layer->add_class(5);  // points of class 5 are left alone
      const std::vector<U8> bytes = write_layer(*layer, f, reads, writes, buffered);
      apply_all(bytes, f, reads, [&](size_t i, const LASpoint& p) {
        // For point 4 of a class other than 5, `expect` is 0, the written bit. For a class 5 point
        // it would be 1, the bit as read.
        const U32 expect = reads[i].cls == 5 ? U32((i / 3) & 1) : U32(i & 1);
        EXPECT_EQ(c.legacy(p), expect) << "point " << i;
        EXPECT_EQ(c.extended(p), expect) << "point " << i;
      });
    }
  }
}

// All of synthetic, keypoint and overlap are already set as read, and only withheld is changed as
// written. The other flags must therefore survive the withheld layer's apply.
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
    writes[i].withheld = 1;
  }
  TierlingReplaceWithheldFlagCompressed layer;
  const std::vector<U8> bytes = write_layer(layer, f, reads, writes);
  apply_all(bytes, f, reads, [](size_t, const LASpoint& p) {
    EXPECT_EQ(p.withheld_flag, 1);
    EXPECT_EQ(p.synthetic_flag, 1);
    EXPECT_EQ(p.keypoint_flag, 1);
    EXPECT_TRUE(p.get_overlap_flag());
    // With all four flags set, bits 0 to 3 make 15, so the withheld bit landed in bit 2 without
    // disturbing the others.
    EXPECT_EQ(p.extended_classification_flags, 15);
  });
}

// ---------------------------------------------------------------- classification

TEST(TierlingReplaceClassification, ListOfTwelveWithUnchangedLeavesOthersAsRead) {
  // Every fourth point (i % 4 == 1) is written as class 12 and the rest as read. Because
  // `allow_unchanged` is true, those other points can be stored as unchanged even though their
  // classes are not in the list.
  Fixture f;
  std::vector<Sample> reads = varied_returns(200, 11);
  std::vector<Sample> writes = reads;
  for (size_t i = 0; i < reads.size(); i++) {
    if (i % 4 == 1) writes[i].cls = 12;
  }
  // A list holding only class 12, with unchanged allowed.
  TierlingReplaceClassificationCompressed layer({12}, true);
  const std::vector<U8> bytes = write_layer(layer, f, reads, writes);
  // The header: offset_to_data num+4, the count, the class, allow_unchanged.
  const U8 expect_header[] = {5, 0, 1, 12, 1};
  // The five bytes are offset_to_data as a little-endian 16-bit value (5 = 2 offset bytes + 1
  // count + 1 class + 1 flag), the count 1, class 12 and the allow_unchanged byte 1.
  EXPECT_EQ(memcmp(bytes.data() + trl::kLayerHeaderSize, expect_header, 5), 0);
  apply_all(bytes, f, reads, [&](size_t i, const LASpoint& p) {
    EXPECT_EQ(p.classification, writes[i].cls) << "point " << i;
    if (i % 4 == 1) {
      EXPECT_EQ(p.extended_classification, 12);
    }
  });
}

// A LAS 1.4 class of 32 or more reads as legacy class 0: a layer that
// marks with class 0 must still leave such points unchanged, and a layer
// that cannot say "unchanged" must refuse them rather than reset them.
TEST(TierlingReplaceClassification, WideClassesStayAsReadOrAreRefused) {
  // Format 6 points, each third one of class 3 and the rest of LAS 1.4 class 44, whose legacy
  // class is 0.
  Fixture f(4);
  std::vector<Sample> reads(60), writes;
  for (size_t i = 0; i < reads.size(); i++) {
    reads[i].ext_class = (i % 3 == 0) ? 3 : 44;
    reads[i].cls = reads[i].ext_class < 32 ? reads[i].ext_class : 0;
  }
  writes = reads;
  for (size_t i = 0; i < writes.size(); i++) {
    // Every fifth point is reset to 0 in both fields. Point 0 goes from 3 to 0, point 5 from 44 to
    // 0, and point 1 stays 44 even though its legacy class 0 is in the list.
    if (i % 5 == 0) writes[i].cls = writes[i].ext_class = 0;
  }
  // This layer must record point 1 as unchanged rather than as class 0, or applying it would turn
  // 44 into 0.
  TierlingReplaceClassificationCompressed layer({0}, true);
  const std::vector<U8> bytes = write_layer(layer, f, reads, writes);
  apply_all(bytes, f, reads, [&](size_t i, const LASpoint& p) {
    EXPECT_EQ(p.extended_classification, writes[i].ext_class) << "point " << i;
  });

  TierlingReplaceClassificationRaw raw;
  apply_all(write_layer(raw, f, reads, writes), f, reads, [&](size_t i, const LASpoint& p) {
    EXPECT_EQ(p.extended_classification, writes[i].ext_class) << "raw, point " << i;
  });

  // Without unchanged, a point of class 44 written as read has no symbol. `record` must fail and
  // name the class, not store 0 or 3.
  TierlingReplaceClassificationCompressed strict({0, 3}, false);
  ByteStreamOutArrayLE out;
  strict.set_header(&f.header);
  ASSERT_TRUE(strict.start_writing(&out));
  fill(f.read, reads[1]);
  fill(f.written, reads[1]);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(strict.record(f.read, f.written));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("classification 44 cannot be stored"),
            std::string::npos);
}

// Each case writes 400 points through a different list shape; the comments name the coding each
// shape exercises.
TEST(TierlingReplaceClassification, ListsOfEverySizeRoundTrip) {
  struct Case {
    std::vector<U8> list;
    bool allow_unchanged;
  };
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
    // An empty list stands for all 32 legacy classes, so the written values are drawn from 0..31.
    if (targets.empty()) {
      for (U8 k = 0; k < 32; k++) targets.push_back(k);
    }
    // Class 40 cannot be held by a legacy point, so it is dropped from the values written. The
    // duplicate 3 stays and only doubles its chance of being drawn.
    targets.erase(std::remove_if(targets.begin(), targets.end(), [](U8 t) { return t >= 32; }),
                  targets.end());
    for (Sample& w : writes) {
      // Without unchanged, every point gets a listed class. With unchanged, about a third (`rng()
      // % 3 == 0`) keep their class as read. Because of the short-circuit, the random draws differ
      // between the two modes.
      if (!c.allow_unchanged || rng() % 3) w.cls = targets[rng() % targets.size()];
    }
    TierlingReplaceClassificationCompressed layer(c.list, c.allow_unchanged);
    const std::vector<U8> bytes = write_layer(layer, f, reads, writes);
    apply_all(bytes, f, reads, [&](size_t i, const LASpoint& p) {
      const bool listed = std::find(targets.begin(), targets.end(), writes[i].cls) != targets.end();
      // A point left as read whose class happens to be listed also passes, since its written and
      // read classes are equal.
      EXPECT_EQ(p.classification, listed ? writes[i].cls : reads[i].cls) << "point " << i;
    });
  }
}

// Class 12 alone without unchanged: the point as read has class 1.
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
  EXPECT_TRUE(layer.record(f.read, f.written));
  w.cls = 2;
  fill(f.written, w);
  testing::internal::CaptureStderr();
  // Class 2 is neither listed nor storable as unchanged, so `record` fails and reports it on
  // stderr.
  EXPECT_FALSE(layer.record(f.read, f.written));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR: classification 2 is not in"),
            std::string::npos);
  // An ignored point is not recorded at all, so its class does not matter.
  layer.add_class(1);
  // After class 1 is ignored, the same point (read class 1, written class 2) is accepted.
  // `add_class` takes effect even after `start_writing`.
  EXPECT_TRUE(layer.record(f.read, f.written));
}

// The count of listed classes takes one byte in the specialized header.
TEST(TierlingReplaceClassification, ListLongerThanTheHeaderHoldsIsRefused) {
  Fixture f;
  // 256 entries, duplicates included, are one more than that byte holds, so `start_writing`
  // refuses the layer.
  TierlingReplaceClassificationCompressed layer(std::vector<U8>(256, 3), false);
  ByteStreamOutArrayLE out;
  layer.set_header(&f.header);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(layer.start_writing(&out));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("at most 255"), std::string::npos);
}

// ---------------------------------------------------------------- user data

TEST(TierlingReplaceUserData, RangeIncludesBothEndsAndValuesOutsideFail) {
  struct Case {
    U8 min, max;
  };
  // A range of ten values, the full byte range, and a range of a single value. For 0..255, `max -
  // min + 1` is computed as int and so is 256, not 0.
  for (const Case& c : {Case{10, 20}, Case{0, 255}, Case{42, 42}}) {
    SCOPED_TRACE(testing::Message() << int(c.min) << ".." << int(c.max));
    Fixture f;
    std::vector<Sample> reads = varied_returns(300, 9);
    std::vector<Sample> writes = reads;
    for (size_t i = 0; i < writes.size(); i++) {
      // Both ends of the range come up.
      writes[i].user_data = U8(c.min + (i * 7) % (c.max - c.min + 1));
      if (i == 10) writes[i].user_data = c.max;
      // A value of 1 lies outside 10..20 and 42..42, but only points of the ignored class 2 keep
      // it, and they are not recorded.
      reads[i].user_data = 1;
    }
    TierlingReplaceUserDataCompressed layer(c.min, c.max);
    layer.add_class(2);
    const std::vector<U8> bytes = write_layer(layer, f, reads, writes);
    // offset_to_data is 4 (2 offset bytes + min + max), followed by the range itself, after the
    // ignore word that class 2 adds.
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
  // The values just below and just above 10..20 are each refused with a message naming the range.
  for (U8 bad : {U8(9), U8(21)}) {
    w.user_data = bad;
    fill(f.written, w);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(layer.record(f.read, f.written));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("outside the range 10 to 20"),
              std::string::npos);
  }
}

// ---------------------------------------------------------------- Z

TEST(TierlingReplaceZ, CompressedRoundTripWithExtremesAndHeaderBounds) {
  // Z moves by -8..+8 per point, and three points take the extreme 32-bit values. The header
  // bounds and the values applied must cover all of them.
  Fixture f;
  std::vector<Sample> reads = varied_returns(500, 13);
  std::vector<Sample> writes = reads;
  for (size_t i = 0; i < writes.size(); i++) writes[i].Z = reads[i].Z + I32(i % 17) - 8;
  writes[3].Z = I32_MAX;
  writes[4].Z = I32_MIN;
  writes[5].Z = I32_MAX;
  // An ignored point keeps its Z, and the bounds must still cover it.
  reads[6].cls = 7;
  // This point of the ignored class 7 keeps its Z of 900000 as read. Other points of class 7 from
  // `varied_returns` likewise keep theirs.
  reads[6].Z = 900000;
  TierlingReplaceZCompressed layer;
  layer.add_class(7);
  // A modification mask is set before writing; the round trip must still deliver every Z.
  layer.set_modification_mask(0x400000);
  const std::vector<U8> bytes = write_layer(layer, f, reads, writes);
  // Works out the expected bounds the way the layer must: the Z as read for class 7, the Z as
  // written for the rest. `hi` ends at I32_MAX from points 3 and 5.
  I32 lo = I32_MAX, hi = I32_MIN;
  for (size_t i = 0; i < reads.size(); i++) {
    const I32 z = reads[i].cls == 7 ? reads[i].Z : writes[i].Z;
    lo = std::min(lo, z);
    hi = std::max(hi, z);
  }
  EXPECT_EQ(hi, I32_MAX);
  EXPECT_DOUBLE_EQ(f.header.max_z, f.header.get_z(hi));
  EXPECT_DOUBLE_EQ(f.header.min_z, f.header.get_z(lo));
  LASheader applied_header;
  // The reading side fills its own header from the record, so `applied_header` must carry the same
  // `max_z` as the writing side's.
  ReadBack rb = open_layer(bytes, &applied_header);
  ASSERT_TRUE(rb.layer);
  EXPECT_DOUBLE_EQ(applied_header.max_z, f.header.get_z(hi));
  for (size_t i = 0; i < reads.size(); i++) {
    fill(f.applied, reads[i]);
    ASSERT_TRUE(rb.layer->apply(&f.applied));
    EXPECT_EQ(f.applied.Z, reads[i].cls == 7 ? reads[i].Z : writes[i].Z) << "point " << i;
  }
}

// Both widths write the same 50 points; the header and bound checks follow each width.
TEST(TierlingReplaceZ, RawStoresThirtyTwoBitsOrClampsToSixteen) {
  for (U8 bits : {U8(32), U8(16)}) {
    SCOPED_TRACE(int(bits));
    Fixture f;
    std::vector<Sample> reads = varied_returns(50, 17);
    std::vector<Sample> writes = reads;
    writes[0].Z = 40000;
    writes[1].Z = -40000;
    writes[2].Z = -32768;
    TierlingReplaceZRaw layer(bits);
    const std::vector<U8> bytes = write_layer(layer, f, reads, writes);
    // The specialized header is offset 3, a zero byte, then the bit width: 3 bytes in all, with no
    // ignore words.
    EXPECT_EQ(bytes[trl::kLayerHeaderSize], 3);
    EXPECT_EQ(bytes[trl::kLayerHeaderSize + 2], bits);
    // Every value takes exactly `bits / 8` bytes: 50 points give 200 bytes of data at 32 bits and
    // 100 at 16.
    EXPECT_EQ(bytes.size(), trl::kLayerHeaderSize + 3 + reads.size() * (bits / 8));
    apply_all(bytes, f, reads, [&](size_t i, const LASpoint& p) {
      I32 z = writes[i].Z;
      // At 16 bits, 40000 becomes 32767 and -40000 becomes -32768. -32768 and the Z values from
      // `varied_returns` fit as they are.
      if (bits == 16) z = std::max(-32768, std::min(32767, z));
      EXPECT_EQ(p.Z, z) << "point " << i;
    });
    EXPECT_DOUBLE_EQ(f.header.max_z, f.header.get_z(bits == 32 ? 40000 : 32767));
  }
}

// ---------------------------------------------------------------- LAS 1.4 attributes

TEST(TierlingReplaceExtended, AttributesRoundTripAndIgnoredPointsKeepTheirs) {
  // Format 6 points: every LAS 1.4 attribute is randomised as written, and class 4 is ignored.
  Fixture f(4);
  std::vector<Sample> reads = varied_returns(300, 19);
  std::vector<Sample> writes = reads;
  std::mt19937 rng(23);
  // The extended class as read matches the legacy class, so ignored points are consistent in both
  // fields.
  for (Sample& s : reads) s.ext_class = s.cls;
  for (Sample& w : writes) {
    // Scan angles run from -30000 to 30000, return counts from 1 to 15 with a matching return
    // number, extended classes across the full byte and channels from 0 to 3. Points 0 and 1 then
    // take the 16-bit extremes.
    w.angle = I16(I32(rng() % 60001) - 30000);
    w.n = U8(1 + rng() % 15);
    w.r = U8(1 + rng() % w.n);
    w.ext_class = U8(rng() % 256);
    w.channel = U8(rng() % 4);
    w.overlap = U8(rng() % 2);
  }
  writes[0].angle = -32768;
  writes[1].angle = 32767;
  TierlingReplaceExtendedLAS14AttributesCompressed layer;
  layer.add_class(4);
  const std::vector<U8> bytes = write_layer(layer, f, reads, writes);
  // Its offset_to_data is 0.
  EXPECT_EQ(bytes[specialized_at(layer)], 0);
  EXPECT_EQ(bytes[specialized_at(layer) + 1], 0);
  apply_all(bytes, f, reads, [&](size_t i, const LASpoint& p) {
    // Points of class 4 must keep every attribute as read, so the expected `Sample` is the read
    // one.
    const Sample& e = reads[i].cls == 4 ? reads[i] : writes[i];
    EXPECT_EQ(p.extended_scan_angle, e.angle) << "point " << i;
    EXPECT_EQ(p.extended_return_number, e.r & 15) << "point " << i;
    EXPECT_EQ(p.extended_number_of_returns, e.n & 15) << "point " << i;
    EXPECT_EQ(p.extended_classification, e.ext_class) << "point " << i;
    EXPECT_EQ(p.extended_scanner_channel, e.channel) << "point " << i;
    EXPECT_EQ(U32(p.get_overlap_flag()), e.overlap) << "point " << i;
    // A writer prefers the legacy class, so it must not contradict.
    EXPECT_EQ(p.classification, e.ext_class < 32 ? e.ext_class : 0) << "point " << i;
    // The legacy return fields stay as read: later layers take their
    // context from them as the writing side saw them.
    EXPECT_EQ(p.return_number, reads[i].r) << "point " << i;
  });
}

// ---------------------------------------------------------------- delete

TEST(TierlingDeletePoints, DeletesRecordedPointsAndInventoriesTheRest) {
  // Runs once with format 1 and once with format 6, since the two keep their point counts in
  // different header fields.
  for (U8 minor : {U8(2), U8(4)}) {
    SCOPED_TRACE(int(minor));
    Fixture f(minor);
    std::vector<Sample> reads = varied_returns(90, 29);
    std::vector<Sample> writes = reads;
    // Every third point is marked deleted as written.
    for (size_t i = 0; i < writes.size(); i++) writes[i].deleted = i % 3 == 0;
    // An ignored point is never deleted on reading, whatever its marker.
    reads[3].cls = 6;
    // Point 3 is a multiple of three, so it is marked deleted, but its class 6 is ignored.
    // `last_point_deleted` must stay false for it, and it counts as kept.
    writes[3].cls = 6;
    TierlingDeletePointsCompressed layer;
    layer.add_class(6);
    layer.set_header(&f.header);
    ByteStreamOutArrayLE out;
    ASSERT_TRUE(layer.start_writing(&out));
    I64 kept = 0;
    I32 max_x = I32_MIN;
    for (size_t i = 0; i < reads.size(); i++) {
      fill(f.read, reads[i]);
      fill(f.written, writes[i]);
      ASSERT_TRUE(layer.record(f.read, f.written));
      // The test keeps its own count of surviving points and their largest written X, to compare
      // with the inventory and header bounds.
      const bool deleted = writes[i].deleted && reads[i].cls != 6;
      EXPECT_EQ(layer.last_point_deleted(), deleted) << "point " << i;
      if (!deleted) {
        kept++;
        max_x = std::max(max_x, f.written.X);
      }
    }
    // The inventory already holds the survivors before `done_writing`.
    EXPECT_EQ(layer.get_inventory().number_of_point_records, kept);
    ASSERT_TRUE(layer.done_writing(&out));
    const std::vector<U8> bytes(out.data(), out.data() + out.size());
    // At the specialized header, the low byte of offset_to_data is 2.
    EXPECT_EQ(bytes[specialized_at(layer)], 2);
    // Format 6 has no legacy point count, so the survivors must appear only in the extended count.
    // Format 1 uses the legacy count.
    if (minor >= 4) {
      EXPECT_EQ(f.header.number_of_point_records, 0u);  // point type 6 has no legacy count
      EXPECT_EQ(f.header.extended_number_of_point_records, U64(kept));
    } else {
      EXPECT_EQ(f.header.number_of_point_records, U32(kept));
    }
    // Both by-return tables are summed, so the total must equal the survivors whichever table a
    // format fills.
    U64 by_return = 0;
    for (U32 c : f.header.number_of_points_by_return) by_return += c;
    for (U64 c : f.header.extended_number_of_points_by_return) by_return += c;
    EXPECT_EQ(by_return, U64(kept));
    EXPECT_DOUBLE_EQ(f.header.max_x, f.header.get_x(max_x));
    apply_all(bytes, f, reads, [&](size_t i, const LASpoint& p) {
      EXPECT_EQ(p.marked_deleted, writes[i].deleted && reads[i].cls != 6 ? 1 : 0) << "point " << i;
    });
  }
}

// A delete layer in front of a classification layer: the writing side shows
// a deleted point to no later layer and the reading side drops it before
// them, so both layers stay in step.
TEST(TierlingDeletePoints, LaterLayersSeeOnlyPointsThatRemain) {
  // Points with i % 5 in 0..1 are deleted. Of the rest, those with i % 7 != 0 become class 12 and
  // the others keep their class as unchanged.
  Fixture f;
  std::vector<Sample> reads = varied_returns(120, 31);
  std::vector<Sample> writes = reads;
  for (size_t i = 0; i < writes.size(); i++) {
    writes[i].deleted = (i % 5) < 2;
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
    // A deleted point is not shown to the classification layer, so that layer's record holds only
    // the surviving points, in order.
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
    // Reading mirrors writing: a point the delete layer marks is not passed to the next layer.
    // Applying `b` to it would pull a value meant for the next surviving point.
    if (f.applied.marked_deleted) {
      EXPECT_TRUE(writes[i].deleted) << "point " << i;
      continue;
    }
    ASSERT_TRUE(b.layer->apply(&f.applied));
    EXPECT_EQ(f.applied.classification, writes[i].cls) << "point " << i;
    delivered++;
  }
  // Of 120 points, 48 have i % 5 below 2, so 72 must reach the classification layer.
  EXPECT_EQ(delivered, reads.size() - reads.size() * 2 / 5);
}

// ---------------------------------------------------------------- raw

TEST(RawDictionary, BitLayoutOfIndicesAndNewValues) {
  // Writes 5, 5, 7, 5, 9 at width 8 and checks the exact bit positions. The index width grows with
  // the dictionary, and the index one past the last entry announces a new value.
  ByteStreamOutArrayLE out;
  trl::RawDictionaryWriter w;
  ASSERT_TRUE(w.init(8));
  for (U32 v : {5u, 5u, 7u, 5u, 9u}) ASSERT_TRUE(w.write(&out, v));
  ASSERT_TRUE(out.flushBits());
  // 5 with 8 bits; index 0 with 1 bit; new (index 1) and 7; index 0 with 2
  // bits; new (index 2, still 2 bits with three values) and 9.
  const U32 expect = 5u | (0u << 8) | (1u << 9) | (7u << 10) | (0u << 18) | (2u << 20) | (9u << 22);
  // 30 bits are flushed to a whole 4-byte word.
  ASSERT_EQ(out.size(), 4);
  U32 word;
  // `memcpy` into a `U32` compares the little-endian stream as a host integer, which matches only
  // on a little-endian host.
  memcpy(&word, out.data(), 4);
  EXPECT_EQ(word, expect);
}

// Widths 1, 3, 8 and 12, each with 5000 random values, must decode in order. Width 1 fills its
// two-entry dictionary almost at once.
TEST(RawDictionary, EveryValueOfTheWidthRoundTrips) {
  for (U32 bits : {1u, 3u, 8u, 12u}) {
    SCOPED_TRACE(bits);
    std::mt19937 rng(bits);
    std::vector<U32> values;
    for (int i = 0; i < 5000; i++) values.push_back(rng() % (1u << bits));
    ByteStreamOutArrayLE out;
    trl::RawDictionaryWriter w;
    ASSERT_TRUE(w.init(bits));
    for (U32 v : values) ASSERT_TRUE(w.write(&out, v));
    // `1 << bits` needs one bit more than the width, so `write` rejects it.
    EXPECT_FALSE(w.write(&out, 1u << bits));  // does not fit the width
    ASSERT_TRUE(out.flushBits());
    ByteStreamInArrayLE in(out.data(), out.size());
    trl::RawDictionaryReader r;
    ASSERT_TRUE(r.init(bits));
    for (U32 v : values) ASSERT_EQ(r.read(&in), v);
  }
  trl::RawDictionaryWriter w;
  // The accepted widths are 1 to 16, so 0 and 17 fail `init`.
  EXPECT_FALSE(w.init(0));
  EXPECT_FALSE(w.init(17));
}

// Each word is a hand-built stream: two valid values followed by an index that cannot occur.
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
    // The reader runs over the four bytes of `c.word` as stored in memory, which assumes a
    // little-endian host, as the word layouts do.
    ByteStreamInArrayLE in(reinterpret_cast<const U8*>(&c.word), 4);
    trl::RawDictionaryReader r;
    ASSERT_TRUE(r.init(c.bits));
    EXPECT_EQ(r.read(&in), 0u);
    // Width 1 decodes 0, then a new value 1. Width 2 decodes 0, then a new value 2, read from bits
    // 3-4 after the marker at bit 2.
    EXPECT_EQ(r.read(&in), c.bits == 1 ? 1u : 2u);
    // Width 1: with 0 and 1 stored, the dictionary is full, so index 2 at bits 3-4 is refused.
    // Width 2: with two entries the largest valid index is 2, so 3 at bits 5-6 is refused.
    EXPECT_THROW(r.read(&in), DecodingError);
  }
  const U8 two[2] = {0, 0};
  ByteStreamInArrayLE in(two, 2);
  trl::RawDictionaryReader r;
  ASSERT_TRUE(r.init(8));
  // With only two bytes of input, the first read at width 8 already throws `EndOfData`.
  EXPECT_THROW(r.read(&in), EndOfData);
}

// Raw layers store values without compression. Each case gives the specialized header expected
// after the ignore word and the width the written values fit.
TEST(TierlingReplaceRaw, ClassificationAndUserDataRoundTrip) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<Tierling>()> make;
    std::vector<U8> header;  // the specialized header written
    U32 value_bits;          // values written take this many bits
    bool user_data;
  };
  // For raw user data, the boolean constructor argument shows up as the third header byte and the
  // width as the fourth. The default constructor writes 1 and 8.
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
    for (bool buffered : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (buffered ? " buffered" : ""));
      Fixture f;
      std::vector<Sample> reads = varied_returns(333, 37);
      std::vector<Sample> writes = reads;
      std::mt19937 rng(41);
      for (Sample& w : writes) {
        // Values are drawn below `1 << value_bits`, for example 0..31 for classification and 0..7
        // for the 3-bit user data.
        const U8 v = U8(rng() % (1u << c.value_bits));
        (c.user_data ? w.user_data : w.cls) = v;
      }
      auto layer = c.make();
      EXPECT_EQ(layer->get_compression(), trl::kCompressionNone);
      layer->add_class(3);
      const std::vector<U8> bytes = write_layer(*layer, f, reads, writes, buffered);
      EXPECT_EQ(memcmp(bytes.data() + specialized_at(*layer), c.header.data(), c.header.size()), 0);
      apply_all(bytes, f, reads, [&](size_t i, const LASpoint& p) {
        const Sample& e = reads[i].cls == 3 ? reads[i] : writes[i];
        if (c.user_data) {
          EXPECT_EQ(p.user_data, e.user_data) << "point " << i;
        } else {
          EXPECT_EQ(p.classification, e.cls) << "point " << i;
          // A changed raw classification must set the LAS 1.4 class to the same value. Points of
          // the ignored class 3 keep their extended class as read.
          EXPECT_EQ(p.extended_classification, reads[i].cls == 3 ? reads[i].ext_class : e.cls);
        }
      });
    }
  }
}

// Packed 3 bits takes 0..7, so 8 fails at `record`.
TEST(TierlingReplaceRaw, UserDataThatDoesNotFitTheWidthFails) {
  Fixture f;
  TierlingReplaceUserDataRaw layer(false, 3);
  ByteStreamOutArrayLE out;
  layer.set_header(&f.header);
  ASSERT_TRUE(layer.start_writing(&out));
  Sample w;
  w.user_data = 8;
  fill(f.written, w);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(layer.record(f.read, f.written));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("does not fit the 3 bits"),
            std::string::npos);
  // The constructor accepts a width of 9 with the first argument true, but `start_writing` refuses
  // it. Its stderr is captured only to keep the output quiet.
  TierlingReplaceUserDataRaw wide(true, 9);
  wide.set_header(&f.header);
  ByteStreamOutArrayLE out2;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(wide.start_writing(&out2));
  testing::internal::GetCapturedStderr();
}

// ---------------------------------------------------------------- reading errors

TEST(TierlingFactory, KnowsTheFieldLayerTriples) {
  // Each known triple must build a layer that reports the same type, fields and compression. Each
  // unknown triple must give a null layer from `make_tierling`.
  struct Triple {
    U32 type, fields, compression;
  };
  const Triple known[] = {
      {1, 256, 2},       {1, 256, 1},    {1, 512, 2},    {1, 1024, 2}, {1, 2048, 2},
      {1, 4096, 2},      {1, 0x4000, 2}, {1, 0x4000, 1}, {1, 4, 2},    {1, 4, 1},
      {1, 0x1000000, 2}, {16, 0, 2},     {1, 8, 2},      {2, 4, 2},
  };
  for (const Triple& t : known) {
    auto layer = make_tierling(t.type, t.fields, t.compression);
    ASSERT_TRUE(layer) << t.type << " " << t.fields << " " << t.compression;
    EXPECT_EQ(layer->get_type(), t.type);
    EXPECT_EQ(layer->get_fields(), t.fields);
    EXPECT_EQ(layer->get_compression(), t.compression);
  }
  // The same fields may be known with one compression and unknown with another: 512 is known only
  // with 2, and 0x1000000 only with 2.
  const Triple unknown[] = {
      {1, 512, 1},  // no raw flags
      {1, 8, 1},   {1, 7, 2}, {16, 0, 1}, {16, 4, 2}, {1, 0x1000000, 1}, {1, 256, 3}, {0, 0, 0},
  };
  for (const Triple& t : unknown) {
    EXPECT_FALSE(make_tierling(t.type, t.fields, t.compression))
        << t.type << " " << t.fields << " " << t.compression;
  }
}

// Replaces the specialized header of a written layer record (which has no
// modifications, ignore words or description) and fixes the size.
std::vector<U8> with_specialized(const std::vector<U8>& record, size_t old_size,
                                 const std::vector<U8>& header) {
  // The record must have no ignore words, so its specialized header starts right after the fixed
  // header. The bytes after the first `old_size` specialized bytes are kept as they are.
  std::vector<U8> bytes(record.begin(), record.begin() + trl::kLayerHeaderSize);
  bytes.insert(bytes.end(), header.begin(), header.end());
  bytes.insert(bytes.end(), record.begin() + trl::kLayerHeaderSize + old_size, record.end());
  const U64 size = bytes.size();
  // The first 8 bytes of the fixed header hold the record size. It is rewritten in host byte order
  // so a longer or shorter specialized header still matches the record.
  memcpy(bytes.data(), &size, 8);
  return bytes;
}

// Each case writes a one-point record, swaps in a corrupt specialized header and expects
// `open_layer` to refuse it with the given message.
TEST(TierlingReplaceHeaders, CorruptSpecializedHeadersAreRefused) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<Tierling>()> make;
    size_t size;  // of the specialized header as written
    std::vector<U8> corrupt;
    const char* message;
  };
  // The classification cases show the rules: offset 5 is too small for 3 + 2 classes + 1; a count
  // of 250 needs 254 bytes but the offset allows only 253; an offset of 65535 passes the size
  // check but the list then runs past the data. The other cases cover offsets too small for their
  // fields, min above max and raw widths outside 1..16.
  const Case cases[] = {
      {"classification offset too small",
       [] {
         return std::make_unique<TierlingReplaceClassificationCompressed>(std::vector<U8>{1, 2},
                                                                          true);
       },
       6,
       {5, 0, 2, 1, 2, 1},
       "ERROR: offset_to_data 5 < 3+2+1\n"},
      {"classification count beyond offset",
       [] {
         return std::make_unique<TierlingReplaceClassificationCompressed>(std::vector<U8>{1, 2},
                                                                          true);
       },
       6,
       {253, 0, 250},
       "ERROR: offset_to_data 253 < 3+250+1\n"},
      {"classification list beyond the data",
       [] {
         return std::make_unique<TierlingReplaceClassificationCompressed>(std::vector<U8>{1, 2},
                                                                          true);
       },
       6,
       {255, 255, 250},
       "ERROR: reading classification["},
      {"flag offset too small",
       [] { return std::make_unique<TierlingReplaceWithheldFlagCompressed>(); },
       2,
       {1, 0},
       "ERROR: offset_to_data 1 < 2\n"},
      {"extended offset one",
       [] { return std::make_unique<TierlingReplaceExtendedLAS14AttributesCompressed>(); },
       2,
       {1, 0},
       "ERROR: offset_to_data 1 < 2\n"},
      {"user data min above max",
       [] { return std::make_unique<TierlingReplaceUserDataCompressed>(3, 9); },
       4,
       {4, 0, 9, 3},
       "min_value 9 above max_value 3"},
      {"user data offset too small",
       [] { return std::make_unique<TierlingReplaceUserDataCompressed>(3, 9); },
       4,
       {3, 0, 3, 9},
       "ERROR: layer replace user data compressed specialized has offset_to_data 3 < 4\n"},
      {"user data raw width 0",
       [] { return std::make_unique<TierlingReplaceUserDataRaw>(); },
       4,
       {4, 0, 1, 0},
       "max_value_bits 0"},
      {"user data raw dictionary too wide",
       [] { return std::make_unique<TierlingReplaceUserDataRaw>(); },
       4,
       {4, 0, 1, 17},
       "max_value_bits 17"},
      {"Z raw offset too small",
       [] { return std::make_unique<TierlingReplaceZRaw>(); },
       3,
       {2, 0, 32},
       "ERROR: layer replace Z raw specialized has offset_to_data 2 < 3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    auto layer = c.make();
    // A default point with user data 5 is valid for every layer here: class 1 is in the list {1,
    // 2}, and 5 lies in 3..9 and fits every raw width.
    Sample one;
    one.user_data = 5;
    const std::vector<U8> record = write_layer(*layer, f, {one}, {one});
    const std::vector<U8> bytes = with_specialized(record, c.size, c.corrupt);
    LASheader h;
    testing::internal::CaptureStderr();
    ReadBack rb = open_layer(bytes, &h);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(rb.layer);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

// Readers must skip bytes in the specialized header that go beyond the fields they know, and must
// fail on a header cut short.
TEST(TierlingReplaceHeaders, ExtraSpecializedBytesAreSkippedAndTruncatedHeadersFail) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<Tierling>()> make;
    std::vector<U8> header;  // as written
    std::function<I64(const LASpoint&)> field;
    std::function<I64(const Sample&)> expect;
  };
  const auto cls = [](const LASpoint& p) { return I64(p.classification); };
  const auto cls_s = [](const Sample& s) { return I64(s.cls); };
  const auto ud = [](const LASpoint& p) { return I64(p.user_data); };
  const auto ud_s = [](const Sample& s) { return I64(s.user_data); };
  const auto z = [](const LASpoint& p) { return I64(p.Z); };
  const auto z_s = [](const Sample& s) { return I64(s.Z); };
  const Case cases[] = {
      {"classification",
       [] {
         return std::make_unique<TierlingReplaceClassificationCompressed>(std::vector<U8>{4, 6},
                                                                          false);
       },
       {6, 0, 2, 4, 6, 0},
       cls,
       cls_s},
      {"user data",
       [] { return std::make_unique<TierlingReplaceUserDataCompressed>(0, 9); },
       {4, 0, 0, 9},
       ud,
       ud_s},
      {"user data raw",
       [] { return std::make_unique<TierlingReplaceUserDataRaw>(true, 4); },
       {4, 0, 1, 4},
       ud,
       ud_s},
      {"classification raw",
       [] { return std::make_unique<TierlingReplaceClassificationRaw>(); },
       {3, 0, 8},
       cls,
       cls_s},
      {"Z raw", [] { return std::make_unique<TierlingReplaceZRaw>(); }, {3, 0, 32}, z, z_s},
      {"Z", [] { return std::make_unique<TierlingReplaceZCompressed>(); }, {2, 0}, z, z_s},
      {"extended",
       [] { return std::make_unique<TierlingReplaceExtendedLAS14AttributesCompressed>(); },
       {0, 0},
       [](const LASpoint& p) { return I64(p.extended_scan_angle); },
       [](const Sample& s) { return I64(s.angle); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(4);
    std::vector<Sample> reads = varied_returns(40, 43);
    std::vector<Sample> writes = reads;
    for (size_t i = 0; i < writes.size(); i++) {
      // Classes alternate between 4 and 6 so that the list {4, 6} without unchanged accepts every
      // point. User data 0..9 fits both the range 0..9 and the 4-bit raw width.
      writes[i].cls = (i & 1) ? 4 : 6;
      writes[i].user_data = U8(i % 10);
      writes[i].Z = I32(i * 1000);
      writes[i].angle = I16(i * 10);
    }
    auto layer = c.make();
    const std::vector<U8> record = write_layer(*layer, f, reads, writes);
    ASSERT_EQ(memcmp(record.data() + trl::kLayerHeaderSize, c.header.data(), c.header.size()), 0);
    // Three unknown bytes after the known fields.
    std::vector<U8> longer = c.header;
    // offset_to_data grows by 3. A written offset of 0 is treated as 2, the size of the offset
    // field alone, so the extended layer gets 5 and the classification layer goes from 6 to 9.
    const U16 offset = U16((c.header[0] == 0 ? 2 : c.header[0]) + 3);
    memcpy(longer.data(), &offset, 2);
    longer.insert(longer.end(), {0xAB, 0xCD, 0xEF});
    const std::vector<U8> bytes = with_specialized(record, c.header.size(), longer);
    apply_all(bytes, f, reads, [&](size_t i, const LASpoint& p) {
      EXPECT_EQ(c.field(p), c.expect(writes[i])) << "point " << i;
    });
    // A header cut anywhere fails cleanly.
    for (size_t cut = 1; cut < c.header.size(); cut++) {
      // Keeps only `cut` bytes of the specialized header, for every cut from 1 up to one byte
      // short. The size field still gives the full length, and each cut must yield a null layer.
      std::vector<U8> cut_bytes(record.begin(), record.begin() + trl::kLayerHeaderSize + cut);
      LASheader h;
      testing::internal::CaptureStderr();
      ReadBack rb = open_layer(cut_bytes, &h);
      testing::internal::GetCapturedStderr();
      EXPECT_FALSE(rb.layer) << "cut " << cut;
    }
  }
}

// ---------------------------------------------------------------- data errors

struct DataCase {
  // `only_class` is 0 when the layer accepts more than one class.
  const char* name;
  std::function<std::unique_ptr<Tierling>()> make;
  U8 only_class = 0;  // the one class a list of one can take
};

std::vector<DataCase> data_cases() {
  return {
      {"withheld", [] { return std::make_unique<TierlingReplaceWithheldFlagCompressed>(); }},
      {"classification 3",
       [] {
         return std::make_unique<TierlingReplaceClassificationCompressed>(std::vector<U8>{3, 7},
                                                                          true);
       }},
      {"classification 1",
       [] {
         return std::make_unique<TierlingReplaceClassificationCompressed>(std::vector<U8>{7},
                                                                          false);
       },
       7},
      {"user data", [] { return std::make_unique<TierlingReplaceUserDataCompressed>(10, 20); }},
      {"Z", [] { return std::make_unique<TierlingReplaceZCompressed>(); }},
      {"extended",
       [] { return std::make_unique<TierlingReplaceExtendedLAS14AttributesCompressed>(); }},
      {"delete", [] { return std::make_unique<TierlingDeletePointsCompressed>(); }},
      {"classification raw", [] { return std::make_unique<TierlingReplaceClassificationRaw>(); }},
      {"user data raw", [] { return std::make_unique<TierlingReplaceUserDataRaw>(); }},
      {"user data raw packed",
       [] { return std::make_unique<TierlingReplaceUserDataRaw>(false, 5); }},
      {"Z raw", [] { return std::make_unique<TierlingReplaceZRaw>(); }},
  };
}

// Builds written points that every layer in `data_cases` accepts, with LAS 1.4 classes randomised
// only for the extended layer.
std::vector<Sample> wide_values(size_t count, U8 only_class, bool wide_classes) {
  std::vector<Sample> writes = varied_returns(count, 47);
  std::mt19937 rng(53);
  for (Sample& w : writes) {
    w.withheld = U8(rng() & 1);
    // Classes 3 and 7 fit the list {3, 7}. With a list of one, only that class is written.
    w.cls = only_class ? only_class : ((rng() & 1) ? 7 : 3);
    // 10..20 fits the range 10..20, the default raw width of 8 and the packed width of 5.
    w.user_data = U8(10 + rng() % 11);
    w.Z = I32(rng());
    w.angle = I16(rng());
    // Only the layer of LAS 1.4 attributes takes any extended class; the
    // others get the one a reader delivers with the legacy class.
    w.ext_class = wide_classes ? U8(rng()) : w.cls;
    w.deleted = U8(rng() & 1);
  }
  return writes;
}

TEST(TierlingReplaceData, TruncatedDataFailsCleanly) {
  for (const DataCase& c : data_cases()) {
    SCOPED_TRACE(c.name);
    Fixture f(4);
    // 2000 points on format 6, so the data is long enough for a cut in the middle to fall inside
    // the coded values.
    const std::vector<Sample> writes =
        wide_values(2000, c.only_class, strcmp(c.name, "extended") == 0);
    const std::vector<Sample> reads = varied_returns(writes.size(), 47);
    auto layer = c.make();
    std::vector<U8> bytes = write_layer(*layer, f, reads, writes);
    // Cuts away half of the bytes after the fixed header, rounded down.
    bytes.resize(bytes.size() - (bytes.size() - trl::kLayerHeaderSize) / 2);
    LASheader h;
    testing::internal::CaptureStderr();
    ReadBack rb = open_layer(bytes, &h);
    size_t applied = 0;
    while (rb.layer && applied < reads.size()) {
      fill(f.applied, reads[applied]);
      if (!rb.layer->apply(&f.applied)) break;
      applied++;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // Data too short even to start decoding fails when reading starts.
    if (rb.layer) {
      EXPECT_LT(applied, reads.size());
      EXPECT_NE(err.find("ERROR: end of layer"), std::string::npos) << err;
    } else {
      EXPECT_NE(err.find("ERROR: reading start of layer"), std::string::npos) << err;
    }
  }
}

// Random bytes as layer data: decoding may fail, but every value applied
// must be one the layer can produce.
TEST(TierlingReplaceData, GarbageDataGivesOnlyValidValuesOrFails) {
  for (const DataCase& c : data_cases()) {
    SCOPED_TRACE(c.name);
    for (unsigned seed = 1; seed <= 20; seed++) {
      Fixture f(4);
      auto layer = c.make();
      // A record written with no points supplies valid headers; 600 random bytes then stand in as
      // its data, and the size field is rewritten to cover them.
      std::vector<U8> bytes = write_layer(*layer, f, {}, {});
      std::mt19937 rng(seed);
      for (int i = 0; i < 600; i++) bytes.push_back(U8(rng()));
      const U64 size = bytes.size();
      memcpy(bytes.data(), &size, 8);
      LASheader h;
      ReadBack rb = open_layer(bytes, &h);
      ASSERT_TRUE(rb.layer);
      const std::vector<Sample> reads = varied_returns(500, seed);
      testing::internal::CaptureStderr();
      for (const Sample& s : reads) {
        fill(f.applied, s);
        // The user data as read is placed inside 10..20, so a value the layer leaves untouched
        // still satisfies the range check below.
        f.applied.user_data = 15;
        if (!rb.layer->apply(&f.applied)) break;
        // The list {3, 7} with unchanged may give 3, 7 or the class as read. The list {7} without
        // unchanged can only give 7. The user data must stay in 10..20. Other layers are checked
        // only for applying without a crash.
        if (std::string(c.name) == "classification 3") {
          EXPECT_TRUE(f.applied.classification == 3 || f.applied.classification == 7 ||
                      f.applied.classification == s.cls);
        } else if (std::string(c.name) == "classification 1") {
          EXPECT_EQ(f.applied.classification, 7);
        } else if (std::string(c.name) == "user data") {
          EXPECT_GE(f.applied.user_data, 10);
          EXPECT_LE(f.applied.user_data, 20);
        }
      }
      testing::internal::GetCapturedStderr();
    }
  }
}

}  // namespace
