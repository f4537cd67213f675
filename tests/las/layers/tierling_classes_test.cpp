// Every layer class: made from its codes, its specialized header read
// whatever it declares, its data cut short or corrupt.
#include "las/layers/tierling_classes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "las/layers/tierling_append.hpp"
#include "las/layers/tierling_classification.hpp"
#include "las/layers/tierling_delete.hpp"
#include "las/layers/tierling_diff.hpp"
#include "las/layers/tierling_filter_transform.hpp"
#include "las/layers/tierling_flags.hpp"
#include "las/layers/tierling_intensity_nir.hpp"
#include "las/layers/tierling_las14.hpp"
#include "las/layers/tierling_rgb.hpp"
#include "las/layers/tierling_user_data.hpp"
#include "las/layers/tierling_vlr.hpp"
#include "las/layers/tierling_z.hpp"
#include "tests/las/layers/field_layer_fixture.hpp"
#include "tests/las/layers/layer_record_fixture.hpp"

namespace {

using namespace field_layer;
using namespace layer_record;

// One layer class as the header tests use it: a factory for a fresh instance, and the size of the
// specialized header it writes, which is also the offset_to_data it writes.
struct HeaderCase {
  const char* name;
  std::function<std::unique_ptr<Tierling>()> make;
  U32 known;  // bytes of the specialized header the class reads
  bool wide;  // offset_to_data is 32-bit
};

// Text and record sizes follow their content: 4 plus the 13 characters of the filter option, 4
// plus the 14 of the transform option, and 24 plus the VLR's 5 data bytes.
std::vector<HeaderCase> header_cases() {
  return {
      {"intensity",
       [] { return std::make_unique<TierlingReplaceIntensityCompressed>(false, true); }, 4, false},
      {"RGB raw", [] { return std::make_unique<TierlingAddRGBRaw>(); }, 3, false},
      {"RGB compressed", [] { return std::make_unique<TierlingAddRGBCompressed>(false, true); }, 5,
       false},
      {"NIR", [] { return std::make_unique<TierlingAddNIRCompressed>(); }, 4, false},
      {"diff XY", [] { return std::make_unique<TierlingDiffXYCompressed>(); }, 2, false},
      {"diff Z", [] { return std::make_unique<TierlingDiffZCompressed>(); }, 2, false},
      {"diff XYZ", [] { return std::make_unique<TierlingDiffXYZCompressed>(); }, 2, false},
      {"header", [] { return std::make_unique<TierlingChangeHeader>(); }, 2, false},
      {"append", [] { return std::make_unique<TierlingAppendPointsRaw>(); }, 2, false},
      {"filter", [] { return std::make_unique<TierlingFilter>("-drop_class 3"); }, 4 + 13, false},
      {"transform", [] { return std::make_unique<TierlingTransform>("-translate_x 1"); }, 4 + 14,
       false},
      {"add VLR", [] { return std::make_unique<TierlingAddVLR>("id", 1, std::vector<U8>(5, 1)); },
       24 + 5, true},
  };
}

// Values the specialized header and data of every class accept.
void fill_any(int i, LASpoint& r, LASpoint& w) {
  // Read and written points share returns and coordinates; the written point then moves X by i % 3
  // and Z by -(i % 5), so the diff layers have something to code. For example, at i = 7, X goes
  // from 7 to 8 and Z from 21 to 19.
  set_returns(r, i);
  w.X = r.X = i;
  w.Y = r.Y = 2 * i;
  w.Z = r.Z = 3 * i;
  w.X += i % 3;
  w.Z -= i % 5;
  w.intensity = U16(i % 200);
  w.rgb[0] = U16(i % 256);
  w.rgb[1] = U16((7 * i) % 256);
  w.rgb[2] = U16(i % 256);
  // U16 keeps i * 300 modulo 65536, so this value wraps once i passes 218.
  w.rgb[3] = U16(i * 300);
}

TEST(TierlingFactory, MakesTheClassesThatWroteTheLayersAndNothingForUnknownTriples) {
  for (const HeaderCase& c : header_cases()) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Tierling> layer = c.make();
    // The triple that an instance reports must lead the factory back to the same dynamic class.
    std::unique_ptr<Tierling> made =
        make_tierling(layer->get_type(), layer->get_fields(), layer->get_compression());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(typeid(*made), typeid(*layer));
  }
  // Raw intensity, raw differences and raw NIR do not exist.
  EXPECT_EQ(make_tierling(trl::kReplace, trl::kFieldIntensity, trl::kCompressionNone), nullptr);
  EXPECT_EQ(make_tierling(trl::kDiff, trl::kFieldZ, trl::kCompressionNone), nullptr);
  EXPECT_EQ(make_tierling(trl::kAdd, trl::kFieldNIR, trl::kCompressionNone), nullptr);
  // Types paired with fields or compressions they do not take give nothing either.
  EXPECT_EQ(make_tierling(trl::kFilter, trl::kFieldXY, trl::kCompressionNone), nullptr);
  EXPECT_EQ(make_tierling(trl::kAppend, trl::kFieldAll, trl::kCompressionPointwise), nullptr);
}

TEST(TierlingOtherSpecializedHeader, ExtraDeclaredBytesAreSkippedAndShortOffsetsRefused) {
  const int n = 50;
  for (const HeaderCase& c : header_cases()) {
    SCOPED_TRACE(c.name);
    LASheader h;
    set_format(h, 3);
    h.number_of_point_records = U32(n);
    std::unique_ptr<Tierling> layer = c.make();
    const std::vector<U8> bytes = write_layer(*layer, h, n, fill_any);
    U32 offset = 0;
    memcpy(&offset, &bytes[kSpecialized], c.wide ? 4 : 2);
    // The written offset equals the known size, so the junk added below is the only part the class
    // does not know.
    ASSERT_EQ(offset, c.known);

    // Reading each point back after skipping junk gives what a plain read gives.
    std::vector<std::array<I32, 8>> plain, skipped;
    // The same points are read from the record as written and from one with 7 junk bytes declared
    // after the known fields. Each run collects X, Y, Z, intensity, three RGB slots and the
    // deleted flag.
    for (const auto& [record, out] :
         {std::make_pair(bytes, &plain),
          std::make_pair(with_longer_specialized(bytes, c.known, 7, c.wide), &skipped)}) {
      Loaded back(record, 3);
      ASSERT_TRUE(back.start());
      ASSERT_TRUE(back.apply_all(
          n, [](int i, LASpoint& p) { set_returns(p, i); },
          [&](int, LASpoint& p) {
            out->push_back(
                {p.X, p.Y, p.Z, p.intensity, p.rgb[0], p.rgb[1], p.rgb[3], p.marked_deleted});
          }));
    }
    // Equal results show that the reader moves to the data by offset_to_data, not by what it
    // parsed.
    EXPECT_EQ(plain, skipped);

    // One byte short of what the class needs (for texts and records: the
    // length they declare) is refused when the layer is loaded.
    Loaded short_offset(with_offset_to_data(bytes, c.known - 1, c.wide), 3);
    EXPECT_EQ(short_offset.layer, nullptr);
    // An offset of 1 is below every known size in the list, the smallest of which is 2.
    Loaded tiny_offset(with_offset_to_data(bytes, 1, c.wide), 3);
    EXPECT_EQ(tiny_offset.layer, nullptr);

    // A record that ends inside the specialized header.
    Loaded cut(std::vector<U8>(bytes.begin(), bytes.begin() + kSpecialized + c.known - 1), 3);
    EXPECT_EQ(cut.layer, nullptr);
  }
}

TEST(TierlingOtherData, TruncatedDataFailsCleanly) {
  // The file counts half the points, so the append layer carries 1000 appended points while the
  // other layers code all 2000.
  const int n = 2000;
  const char* const with_data[] = {"intensity", "RGB raw", "RGB compressed", "NIR",
                                   "diff XY",   "diff Z",  "diff XYZ",       "append"};
  for (const HeaderCase& c : header_cases()) {
    // Only classes that carry per-point data are cut; the header, filter, transform and VLR cases
    // are skipped.
    if (std::find_if(std::begin(with_data), std::end(with_data), [&](const char* name) {
          return strcmp(name, c.name) == 0;
        }) == std::end(with_data)) {
      continue;
    }
    SCOPED_TRACE(c.name);
    LASheader h;
    set_format(h, 3);
    h.number_of_point_records = U32(n / 2);
    std::unique_ptr<Tierling> layer = c.make();
    const std::vector<U8> bytes = write_layer(*layer, h, n, [](int i, LASpoint& r, LASpoint& w) {
      fill_any(i, r, w);
      // Values that do not repeat, so that every point needs data.
      w.X += i * i;
      w.Z += i * 7919;
      w.rgb[0] = U16((i * 131) % 256);
      w.rgb[3] = U16(i * 7919);
      w.intensity = U16((i * 37) % 256);
    });
    const size_t data_start = kSpecialized + c.known;
    const bool appends = c.make()->get_type() == trl::kAppend;
    // Three cuts: right at the start of the data, one byte into it, and halfway through everything
    // after the specialized header's start.
    for (size_t keep : {data_start, data_start + 1, data_start + (bytes.size() - data_start) / 2}) {
      SCOPED_TRACE(keep);
      Loaded back(std::vector<U8>(bytes.begin(), bytes.begin() + std::ptrdiff_t(keep)), 3);
      ASSERT_NE(back.layer, nullptr);
      if (!back.start()) continue;  // not even the start of the data
      if (appends) {
        int delivered = 0;
        while (back.layer->next_appended_point(&back.point)) delivered++;
        // A truncated append layer must stop early instead of making up the missing points.
        EXPECT_LT(delivered, n / 2);
      } else {
        // Every other layer must fail on some point before all 2000 are applied.
        EXPECT_FALSE(back.apply_all(
            n, [](int i, LASpoint& p) { set_returns(p, i); }, [](int, LASpoint&) {}));
      }
    }
  }
}

// Coding that never started must not run over a stream that is not there.
TEST(TierlingOtherData, CodedLayersUsedBeforeTheyStartFailWithAnError) {
  for (const HeaderCase& c : header_cases()) {
    std::unique_ptr<Tierling> layer = c.make();
    // Only classes that report pointwise compression are checked.
    if (layer->get_compression() != trl::kCompressionPointwise) continue;
    SCOPED_TRACE(c.name);
    LASheader h;
    set_format(h, 3);
    layer->set_header(&h);
    LASpoint p;
    ASSERT_TRUE(p.init_layout(&h, h.point_data_format, h.point_data_record_length, nullptr));
    // record is called before start_writing, so there is nothing to encode into, and it must
    // return false.
    EXPECT_FALSE(layer->record(p, p));
    // stderr is captured so the test can check that apply names its misuse.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(layer->apply(&p));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("applied before it started reading"), std::string::npos) << err;
  }
}

TEST(TierlingFactory, KnowsTheFieldLayerTriples) {
  struct Triple {
    U32 type, fields, compression;
  };
  // Each triple is type, fields and compression. The factory must accept it, and the instance must
  // report the same three values back.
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
  // Each of these must give nothing; several differ from an accepted triple only in compression,
  // as {1, 8, 1} does from {1, 8, 2}.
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
  // Keeps the fixed layer header, puts the new specialized header in place of the old_size bytes,
  // keeps the data after them, and rewrites the 64-bit size at the front. For example, swapping a
  // 6-byte header for 3 bytes makes the record, and its size field, 3 bytes smaller.
  std::vector<U8> bytes(record.begin(), record.begin() + trl::kLayerHeaderSize);
  bytes.insert(bytes.end(), header.begin(), header.end());
  bytes.insert(bytes.end(), record.begin() + trl::kLayerHeaderSize + old_size, record.end());
  const U64 size = bytes.size();
  memcpy(bytes.data(), &size, 8);
  return bytes;
}

TEST(TierlingReplaceHeaders, CorruptSpecializedHeadersAreRefused) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<Tierling>()> make;
    size_t size;  // of the specialized header as written
    std::vector<U8> corrupt;
    const char* message;
  };
  // Each corrupt header starts with a little-endian 16-bit offset_to_data. The classification ones
  // then hold a count and that many classes, and the offset must be at least 3 + count + 1: 6 for
  // count 2, 254 for count 250. Bytes 255, 255 give offset 65535, which passes that check, so the
  // failure comes from running out of bytes while reading the list.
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
    // The default Fixture writes format 1. The single point has user data 5, inside the 3 to 9
    // range the user data layer is made with, so recording succeeds.
    Fixture f;
    auto layer = c.make();
    Sample one;
    one.user_data = 5;
    const std::vector<U8> record = write_layer(*layer, f, {one}, {one});
    const std::vector<U8> bytes = with_specialized(record, c.size, c.corrupt);
    LASheader h;
    testing::internal::CaptureStderr();
    // Loading must refuse the swapped header, leave no layer, and print the expected error.
    ReadBack rb = open_layer(bytes, &h);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(rb.layer);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

TEST(TierlingReplaceHeaders, ExtraSpecializedBytesAreSkippedAndTruncatedHeadersFail) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<Tierling>()> make;
    std::vector<U8> header;  // as written
    std::function<I64(const LASpoint&)> field;
    std::function<I64(const Sample&)> expect;
  };
  // Each pair reads one field from a point and the same field from a written sample, so one list
  // of cases can check different fields.
  const auto cls = [](const LASpoint& p) { return I64(p.classification); };
  const auto cls_s = [](const Sample& s) { return I64(s.cls); };
  const auto ud = [](const LASpoint& p) { return I64(p.user_data); };
  const auto ud_s = [](const Sample& s) { return I64(s.user_data); };
  const auto z = [](const LASpoint& p) { return I64(p.Z); };
  const auto z_s = [](const Sample& s) { return I64(s.Z); };
  // Headers as written start with the 16-bit offset_to_data; the extended layer writes it as 0.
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
    // Format 6, so the extended scan angle the LAS 1.4 attributes layer replaces exists.
    Fixture f(4);
    std::vector<Sample> reads = varied_returns(40, 43);
    std::vector<Sample> writes = reads;
    for (size_t i = 0; i < writes.size(); i++) {
      // Written values stay within what each layer is made for: classes 4 and 6, and user data 0
      // to 9.
      writes[i].cls = (i & 1) ? 4 : 6;
      writes[i].user_data = U8(i % 10);
      writes[i].Z = I32(i * 1000);
      writes[i].angle = I16(i * 10);
    }
    auto layer = c.make();
    const std::vector<U8> record = write_layer(*layer, f, reads, writes);
    // The written specialized header must match byte for byte before it is lengthened.
    ASSERT_EQ(memcmp(record.data() + trl::kLayerHeaderSize, c.header.data(), c.header.size()), 0);
    // Three unknown bytes after the known fields.
    std::vector<U8> longer = c.header;
    // The test takes an offset of 0 as the 2 header bytes, then adds the 3 unknown bytes:
    // classification goes from 6 to 9, and extended from 0 to 5.
    const U16 offset = U16((c.header[0] == 0 ? 2 : c.header[0]) + 3);
    memcpy(longer.data(), &offset, 2);
    longer.insert(longer.end(), {0xAB, 0xCD, 0xEF});
    const std::vector<U8> bytes = with_specialized(record, c.header.size(), longer);
    // Every applied point must still carry the written value despite the unknown bytes.
    apply_all(bytes, f, reads, [&](size_t i, const LASpoint& p) {
      EXPECT_EQ(c.field(p), c.expect(writes[i])) << "point " << i;
    });
    // A header cut anywhere fails cleanly.
    for (size_t cut = 1; cut < c.header.size(); cut++) {
      // Keeps the fixed header and only the first cut bytes of the specialized header, with no
      // data after them.
      std::vector<U8> cut_bytes(record.begin(), record.begin() + trl::kLayerHeaderSize + cut);
      LASheader h;
      testing::internal::CaptureStderr();
      ReadBack rb = open_layer(cut_bytes, &h);
      // The error output is discarded; only the refusal is checked.
      testing::internal::GetCapturedStderr();
      EXPECT_FALSE(rb.layer) << "cut " << cut;
    }
  }
}

// A layer class whose coded data is then truncated or replaced by random bytes.
struct DataCase {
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

// Seed 47 gives the same returns as reads made with that seed, so only the fields set below
// differ. Classes fall in {3, 7} or in the single class, and user data in 10 to 20, matching what
// the layers are made with.
std::vector<Sample> wide_values(size_t count, U8 only_class, bool wide_classes) {
  std::vector<Sample> writes = varied_returns(count, 47);
  std::mt19937 rng(53);
  for (Sample& w : writes) {
    w.withheld = U8(rng() & 1);
    w.cls = only_class ? only_class : ((rng() & 1) ? 7 : 3);
    w.user_data = U8(10 + rng() % 11);
    w.Z = I32(rng());
    w.angle = I16(rng());
    // Only the layer of LAS 1.4 attributes takes any extended class; the
    // others get the one a reader delivers with the legacy class.
    w.ext_class = wide_classes ? U8(rng()) : w.cls;
    // A random deleted flag gives the delete layer both cases to code.
    w.deleted = U8(rng() & 1);
  }
  return writes;
}

TEST(TierlingReplaceData, TruncatedDataFailsCleanly) {
  for (const DataCase& c : data_cases()) {
    SCOPED_TRACE(c.name);
    Fixture f(4);
    const std::vector<Sample> writes =
        wide_values(2000, c.only_class, strcmp(c.name, "extended") == 0);
    const std::vector<Sample> reads = varied_returns(writes.size(), 47);
    auto layer = c.make();
    std::vector<U8> bytes = write_layer(*layer, f, reads, writes);
    // Drops half of what follows the fixed layer header, cutting into the coded data. For example,
    // if 1,000 bytes follow the fixed header, 500 are removed.
    bytes.resize(bytes.size() - (bytes.size() - trl::kLayerHeaderSize) / 2);
    LASheader h;
    testing::internal::CaptureStderr();
    ReadBack rb = open_layer(bytes, &h);
    size_t applied = 0;
    // Points are applied until one fails or all 2000 are done.
    while (rb.layer && applied < reads.size()) {
      fill(f.applied, reads[applied]);
      if (!rb.layer->apply(&f.applied)) break;
      applied++;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // Data too short even to start decoding fails when reading starts.
    if (rb.layer) {
      // A layer that loaded must fail before the last point and report that the layer ran out.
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
    // Twenty seeds give twenty different random streams for each class.
    for (unsigned seed = 1; seed <= 20; seed++) {
      Fixture f(4);
      auto layer = c.make();
      // With no points, the record holds only its headers; the 600 random bytes become its whole
      // data once the size field is patched.
      std::vector<U8> bytes = write_layer(*layer, f, {}, {});
      std::mt19937 rng(seed);
      for (int i = 0; i < 600; i++) bytes.push_back(U8(rng()));
      const U64 size = bytes.size();
      memcpy(bytes.data(), &size, 8);
      LASheader h;
      ReadBack rb = open_layer(bytes, &h);
      // The headers are untouched, so loading must succeed; only decoding meets the random bytes.
      ASSERT_TRUE(rb.layer);
      const std::vector<Sample> reads = varied_returns(500, seed);
      testing::internal::CaptureStderr();
      for (const Sample& s : reads) {
        fill(f.applied, s);
        // User data 15 lies inside 10 to 20, so a point left unchanged also passes the user data
        // check.
        f.applied.user_data = 15;
        if (!rb.layer->apply(&f.applied)) break;
        // The {3, 7} case also accepts the class the point was read with, while the case made with
        // {7} must always give 7.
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
      // Decoding errors printed along the way are discarded.
      testing::internal::GetCapturedStderr();
    }
  }
}

}  // namespace
