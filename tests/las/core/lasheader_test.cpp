/*
 * Exercises the LAS header's record bookkeeping with GoogleTest. Adding, replacing and removing
 * variable-length records keeps offset_to_point_data equal to the 227-byte default header plus 54
 * bytes per record plus each payload, and the size limits follow from a record's 16-bit length.
 * Typed views such as the geo-key directory, double parameters, WKT text and the attribute set
 * point into stored records; they are cleared when those records go and rebuilt on a deep copy.
 * Further tests cover header checks and their stderr messages, saving and restoring counts, moving
 * a header, extra-attribute sizes and values, and the byte layout of one raster record.
 */
#include "las/core/lasheader.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "las/core/bytestream_in.hpp"
#include "las/core/bytestream_out.hpp"

namespace {

// Payload of n bytes filled with one value, used where only the payload size matters.
std::vector<U8> bytes(size_t n, U8 fill = 0) {
  return std::vector<U8>(n, fill);
}

// reset() must drop the records added before it as well as restore the version 1.2 defaults, so
// the offset falls back to the bare header size.
TEST(LASheader, ResetDefaults) {
  LASheader h;
  h.version_minor = 4;
  h.add_vlr("a", 1, bytes(10));
  h.reset();
  EXPECT_EQ(h.version_major, 1);
  EXPECT_EQ(h.version_minor, 2);
  EXPECT_EQ(h.header_size, 227);
  EXPECT_EQ(h.offset_to_point_data, 227u);
  EXPECT_EQ(h.point_data_format, 0);
  EXPECT_EQ(h.point_data_record_length, 20);
  EXPECT_EQ(h.x_scale_factor, 0.01);
  EXPECT_EQ(h.z_scale_factor, 0.01);
  EXPECT_TRUE(h.vlrs.empty());
  EXPECT_EQ(h.number_of_variable_length_records, 0u);
}

// Each record costs a 54-byte record header plus its payload: 227 + 54 + 100 = 381. Replacing the
// payload with 50 bytes gives 227 + 54 + 50 = 331.
TEST(LASheader, AddVlrKeepsOffsetBookkeeping) {
  LASheader h;
  ASSERT_TRUE(h.add_vlr("someone", 7, bytes(100)));
  EXPECT_EQ(h.offset_to_point_data, 381u);
  // A record added without a description receives a default one.
  EXPECT_EQ(h.vlrs[0].get_description(), "by Quintrel of Borgenfeld GmbH");
  // Same user id and record id replace the record.
  ASSERT_TRUE(h.add_vlr("someone", 7, bytes(50)));
  EXPECT_EQ(h.vlrs.size(), 1u);
  EXPECT_EQ(h.offset_to_point_data, 331u);
  EXPECT_EQ(h.vlrs[0].record_length_after_header, 50u);
  // Appending adds a second record of the same ids.
  ASSERT_TRUE(h.add_vlr("someone", 7, bytes(0), "x", true));
  EXPECT_EQ(h.vlrs.size(), 2u);
  EXPECT_EQ(h.number_of_variable_length_records, 2u);
  EXPECT_EQ(h.offset_to_point_data, 331u + 54u);
  EXPECT_TRUE(h.vlrs[1].data.empty());
}

// 65535 is the largest payload a record's 16-bit length can state. One byte more is refused both
// when it would replace the existing record and when it would add a new one, and neither refusal
// touches the offset or the stored record.
TEST(LASheader, AddVlrRefusesOversizedPayloadWithoutChange) {
  LASheader h;
  ASSERT_TRUE(h.add_vlr("someone", 7, bytes(65535)));
  const U32 offset = h.offset_to_point_data;
  EXPECT_FALSE(h.add_vlr("someone", 7, bytes(65536)));
  EXPECT_FALSE(h.add_vlr("other", 8, bytes(65536)));
  EXPECT_EQ(h.offset_to_point_data, offset);
  ASSERT_EQ(h.vlrs.size(), 1u);
  EXPECT_EQ(h.vlrs[0].data.size(), 65535u);
}

// User ids are cut to 16 characters and descriptions to 31, so the 32-byte description field keeps
// a terminating zero at index 31.
TEST(LASheader, UserIdAndDescriptionStayInsideTheirFields) {
  LASheader h;
  ASSERT_TRUE(h.add_vlr("a user id that is far too long", 3, bytes(4),
                        "a description that is longer than thirty-one characters"));
  const LASvlrRecord& r = h.vlrs[0];
  EXPECT_EQ(r.get_user_id(), "a user id that i");
  EXPECT_EQ(r.get_description(), std::string("a description that is longer than").substr(0, 31));
  EXPECT_EQ(r.description[31], 0);
  // Lookup uses the stored (cut) id.
  EXPECT_EQ(h.find_vlr("a user id that is far too long", 3), 0);
  // Because the long id matches the stored cut id, this replaces the record rather than adding a
  // second one.
  ASSERT_TRUE(h.add_vlr("a user id that is far too long", 3, bytes(8)));
  EXPECT_EQ(h.vlrs.size(), 1u);
}

// Three records with payloads 10 + 20 + 30 = 60 bytes add 3 * 54 + 60 to the 227-byte header.
TEST(LASheader, RemoveVlrFillsHoleWithLastRecord) {
  LASheader h;
  h.add_vlr("first", 1, bytes(10));
  h.add_vlr("second", 2, bytes(20));
  h.add_vlr("third", 3, bytes(30));
  EXPECT_EQ(h.offset_to_point_data, 227u + 3 * 54 + 60);
  // Removing index 0 moves the last record into the gap, so the order becomes third, second rather
  // than second, third.
  ASSERT_TRUE(h.remove_vlr(0u));
  ASSERT_EQ(h.vlrs.size(), 2u);
  EXPECT_EQ(h.vlrs[0].get_user_id(), "third");
  EXPECT_EQ(h.vlrs[1].get_user_id(), "second");
  EXPECT_EQ(h.offset_to_point_data, 227u + 2 * 54 + 50);
  // Index 2 no longer exists after one removal, and removal by ids fails for a record already
  // gone.
  EXPECT_FALSE(h.remove_vlr(2u));
  EXPECT_FALSE(h.remove_vlr("first", 1));
  EXPECT_TRUE(h.remove_vlr("second", 2));
  EXPECT_TRUE(h.remove_vlr("third", 3));
  // Once the vector is empty every removal fails, and the offset is back at the bare header.
  EXPECT_FALSE(h.remove_vlr(0u));
  EXPECT_EQ(h.offset_to_point_data, 227u);
  EXPECT_EQ(h.number_of_variable_length_records, 0u);
}

// The geo-key payload is an 8-byte directory header plus 8 bytes per key. 8191 keys would need
// 8192 * 8 = 65536 bytes, one more than a record holds, while 8190 keys fill 8191 * 8 = 65528
// bytes.
TEST(LASheader, GeoKeysLimitsAndViews) {
  LASheader h;
  std::vector<LASvlrKeyEntry> keys(8191, LASvlrKeyEntry{1024, 0, 1, 1});
  EXPECT_FALSE(h.set_geo_keys(8191, keys.data()));
  // The refused call leaves no view behind.
  EXPECT_EQ(h.vlr_geo_keys, nullptr);
  ASSERT_TRUE(h.set_geo_keys(8190, keys.data()));
  ASSERT_NE(h.vlr_geo_keys, nullptr);
  EXPECT_EQ(h.vlr_geo_keys->number_of_keys, 8190);
  EXPECT_EQ(h.geo_key_count, 8190u);
  EXPECT_EQ(h.vlrs[0].data.size(), 8191u * 8);

  const LASvlrKeyEntry two[2] = {{1024, 0, 1, 1}, {3072, 0, 1, 32633}};
  // Setting keys again replaces the one projection record; two keys take (1 + 2) * 8 = 24 bytes.
  ASSERT_TRUE(h.set_geo_keys(2, two));
  EXPECT_EQ(h.vlrs.size(), 1u);
  EXPECT_EQ(h.geo_key_count, 2u);
  EXPECT_EQ(h.geo_key_entries[1].value_offset, 32633);
  EXPECT_EQ(h.offset_to_point_data, 227u + 54 + 24);

  const F64 d[2] = {1.5, 2.5};
  ASSERT_TRUE(h.set_geo_double_params(2, d));
  ASSERT_EQ(h.geo_double_params_count, 2u);
  EXPECT_EQ(h.geo_double_params[1], 2.5);
  std::vector<F64> many(8192);
  // 8192 doubles would take 8192 * 8 = 65536 bytes, again one over the record limit.
  EXPECT_FALSE(h.set_geo_double_params(8192, many.data()));

  // Removing a record clears the views into it.
  ASSERT_TRUE(h.remove_vlr("LASF_Projection", 34735));
  EXPECT_EQ(h.vlr_geo_keys, nullptr);
  EXPECT_EQ(h.geo_key_entries, nullptr);
  EXPECT_EQ(h.geo_key_count, 0u);
  // The double parameters live in a record of their own, so their view survives removal of the key
  // directory.
  ASSERT_NE(h.geo_double_params, nullptr);
  EXPECT_EQ(h.geo_double_params[0], 1.5);
}

// Bytes of a C string including its terminating zero, as the WKT and ASCII records here store it.
std::vector<U8> text(const char* t) {
  return std::vector<U8>(t, t + strlen(t) + 1);
}

// Which record gives the WKT view: ours wins in any order, another user
// id's only when it reads as WKT.
TEST(LASheader, WktViewFromOurRecordOrAnotherUserIdsCopy) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> records;  // user id, text
    const char* expected;                                      // nullptr: no view
  } cases[] = {
      {"ours alone", {{"LASF_Projection", "GEOGCS[\"a\"]"}}, "GEOGCS[\"a\"]"},
      {"another's alone", {{"other", " PROJCS[\"b\"]"}}, " PROJCS[\"b\"]"},
      {"another's first, ours wins",
       {{"other", "PROJCS[\"b\"]"}, {"LASF_Projection", "GEOGCS[\"a\"]"}},
       "GEOGCS[\"a\"]"},
      {"ours first, ours stays",
       {{"LASF_Projection", "GEOGCS[\"a\"]"}, {"other", "PROJCS[\"b\"]"}},
       "GEOGCS[\"a\"]"},
      {"another's that is no WKT", {{"other", "EPSG:4326"}}, nullptr},
      {"another's empty", {{"other", ""}}, nullptr},
  };
  // Each case starts from a fresh header, and the view is checked only after all of its records
  // are in.
  for (const Case& c : cases) {
    LASheader h;
    for (const auto& r : c.records) {
      // Every record uses the WKT record id and is appended, so several records with that id can
      // coexist.
      ASSERT_TRUE(h.add_vlr(r.first, LASheader::kWktRecordId, text(r.second), nullptr, true));
    }
    if (!c.expected) {
      EXPECT_EQ(h.wkt_coordinate_system, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(h.wkt_coordinate_system, nullptr) << c.what;
    EXPECT_STREQ(h.wkt_coordinate_system, c.expected) << c.what;
  }
}

// Builds a 1.4 header with the WKT encoding bit set and every kind of coordinate-system record:
// geo keys, double parameters, ASCII parameters, WKT under two user ids and a math transform, plus
// one unrelated LASF_Spec record.
TEST(LASheader, CrsRecordsAreRemovedWhoeverWroteThemAndWktIsSetWithItsBit) {
  LASheader h;
  h.version_minor = 4;
  h.global_encoding = 1 | LASheader::kGlobalEncodingWkt;
  const LASvlrKeyEntry keys[1] = {{1024, 0, 1, 1}};
  ASSERT_TRUE(h.set_geo_keys(1, keys));
  const F64 d[1] = {1.0};
  ASSERT_TRUE(h.set_geo_double_params(1, d));
  ASSERT_TRUE(h.add_vlr("LASF_Projection", 34737, text("x|")));
  ASSERT_TRUE(h.add_vlr("LASF_Projection", 2112, text("GEOGCS[\"a\"]")));
  ASSERT_TRUE(h.add_vlr("other", 2112, text("GEOGCS[\"b\"]")));
  ASSERT_TRUE(h.add_vlr("LASF_Spec", 0, bytes(16)));
  ASSERT_TRUE(h.add_vlr("LASF_Projection", 2111, text("PARAM_MT[\"c\"]")));
  // Three extended records are pushed straight into evlrs: two WKT-id records under different user
  // ids and one LASF_Spec record that must survive.
  for (const char* id : {"LASF_Projection", "someone", "LASF_Spec"}) {
    LASvlrRecord r;
    r.set_user_id(id);
    r.record_id = strcmp(id, "LASF_Spec") == 0 ? 7 : 2112;
    r.data = text("GEOGCS[\"e\"]");
    r.record_length_after_header = r.data.size();
    h.evlrs.push_back(r);
  }
  // The count is set by hand so the header matches the pushed records, and refresh_views rebuilds
  // the views from them.
  h.number_of_extended_variable_length_records = 3;
  h.refresh_views();

  // The math transform goes with the system it belonged to.
  h.remove_crs_records();
  // Only the LASF_Spec records remain in both lists; the WKT-id records of 'other' and 'someone'
  // are removed as well.
  ASSERT_EQ(h.vlrs.size(), 1u);
  EXPECT_TRUE(h.vlrs[0].is("LASF_Spec", 0)) << h.vlrs[0].get_user_id();
  ASSERT_EQ(h.evlrs.size(), 1u);
  EXPECT_TRUE(h.evlrs[0].is("LASF_Spec", 7));
  EXPECT_EQ(h.number_of_extended_variable_length_records, 1u);
  // The WKT bit is cleared, leaving the value 1.
  EXPECT_EQ(h.global_encoding, 1);
  EXPECT_EQ(h.vlr_geo_keys, nullptr);
  EXPECT_EQ(h.wkt_coordinate_system, nullptr);
  // One 16-byte LASF_Spec record is left: 227 + 54 + 16.
  EXPECT_EQ(h.offset_to_point_data, 227u + 54 + 16);

  // set_wkt adds a LASF_Projection record with the WKT id and sets the encoding bit again.
  ASSERT_TRUE(h.set_wkt("PROJCS[\"f\"]"));
  EXPECT_EQ(h.global_encoding, 1 | LASheader::kGlobalEncodingWkt);
  const I32 at = h.find_vlr("LASF_Projection", 2112);
  ASSERT_GE(at, 0);
  // Stored with its terminating zero.
  EXPECT_EQ(h.vlrs[size_t(at)].data, text("PROJCS[\"f\"]"));
  EXPECT_STREQ(h.wkt_coordinate_system, "PROJCS[\"f\"]");
  // An empty text is refused.
  EXPECT_FALSE(h.set_wkt(""));
}

// The directory header claims 500 keys, but 16 bytes minus the 8-byte header leave room for (16 -
// 8) / 8 = 1 key. The count is capped at that and a warning is printed.
TEST(LASheader, GeoKeyCountLimitedByPayload) {
  LASheader h;
  LASvlrRecord r;
  r.set_user_id("LASF_Projection");
  r.record_id = 34735;
  const U16 directory[8] = {1, 1, 0, 500, 1024, 0, 1, 1};  // claims 500 keys, holds 1
  r.data.assign(reinterpret_cast<const U8*>(directory),
                reinterpret_cast<const U8*>(directory) + 16);
  r.record_length_after_header = 16;
  // The record is pushed directly, so no view exists until interpret_record reads it.
  h.vlrs.push_back(std::move(r));
  testing::internal::CaptureStderr();
  h.interpret_record(h.vlrs[0], false, true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "WARNING: GeoKeyDirectoryTag declares 500 keys but its 16 bytes hold only 1\n");
  EXPECT_EQ(h.geo_key_count, 1u);
}

// Extra attribute of the given type and name with an empty description.
LASextraAttribute attribute(U8 type, const char* name) {
  return LASextraAttribute(type, name, "");
}

// Type 3 takes 2 bytes, so the second attribute starts at byte 2, and type 10 adds 8 for a total
// of 10. A type of size 0 is refused with -1.
TEST(LASheader, AttributesVlr) {
  LASheader h;
  EXPECT_EQ(h.add_attribute(attribute(3, "a")), 0);
  EXPECT_EQ(h.add_attribute(attribute(10, "b")), 1);
  EXPECT_EQ(h.add_attribute(attribute(0, "undocumented, size 0")), -1);
  EXPECT_EQ(h.attribute_starts[1], 2);
  EXPECT_EQ(h.get_attributes_size(), 10);
  // Each attribute is stored as a 192-byte descriptor in the LASF_Spec record with id 4: 2 * 192 =
  // 384 bytes.
  ASSERT_TRUE(h.update_attributes_vlr());
  ASSERT_EQ(h.find_vlr("LASF_Spec", 4), 0);
  EXPECT_EQ(h.vlrs[0].data.size(), 2u * 192);
  EXPECT_EQ(h.offset_to_point_data, 227u + 54 + 384);

  // Too many attributes: refused, the old record stays.
  LASheader big;
  big.add_attribute(attribute(1, "x"));
  ASSERT_TRUE(big.update_attributes_vlr());
  // 341 descriptors take 65472 bytes and 342 take 65664, more than a record's 65535.
  for (int i = 1; i < 342; i++) big.add_attribute(attribute(1, "x"));
  EXPECT_FALSE(big.update_attributes_vlr());
  EXPECT_EQ(big.vlrs[0].data.size(), 192u);
  // Cutting back to 341 attributes makes the update fit again.
  big.truncate_attributes(341);
  EXPECT_TRUE(big.update_attributes_vlr());
  EXPECT_EQ(big.vlrs[0].data.size(), 341u * 192);

  // Without attributes the record goes away.
  h.clear_attributes();
  ASSERT_TRUE(h.update_attributes_vlr());
  EXPECT_EQ(h.find_vlr("LASF_Spec", 4), -1);
  EXPECT_EQ(h.offset_to_point_data, 227u);
}

// Removing the attributes record also empties the header's attribute set, so the two never
// disagree.
TEST(LASheader, RemovingAttributesRecordClearsTheSet) {
  LASheader h;
  h.add_attribute(attribute(9, "f"));
  ASSERT_TRUE(h.update_attributes_vlr());
  ASSERT_EQ(h.number_attributes, 1);
  ASSERT_TRUE(h.remove_vlr("LASF_Spec", 4));
  EXPECT_EQ(h.number_attributes, 0);
  EXPECT_TRUE(h.attributes.empty());
}

// Expected byte size per data type. Type 0 takes its size from options (7 here), and type 31 has
// none.
TEST(LASextraAttribute, SizesAndValues) {
  struct Case {
    U8 type, options;
    I32 size;
  };
  const Case cases[] = {{9, 0, 4}, {10, 0, 8},  {19, 0, 8}, {1, 0, 1},
                        {4, 0, 2}, {30, 0, 24}, {0, 7, 7},  {31, 0, 0}};
  for (const Case& c : cases) {
    LASextraAttribute a;
    a.data_type = c.type;
    a.options = c.options;
    EXPECT_EQ(a.get_size(), c.size) << int(c.type);
  }
  // Raw values are scaled, then offset: -5 * 0.1 + 100 = 99.5.
  LASextraAttribute a(4, "i16", "");
  a.set_scale(0.1);
  a.set_offset(100.0);
  const I16 v = -5;
  U8 raw[2];
  memcpy(raw, &v, 2);
  EXPECT_DOUBLE_EQ(a.get_value(raw), 99.5);
  LASextraAttribute f(9, "f32", "");
  const F32 fv = 2.25f;
  U8 raw4[4];
  memcpy(raw4, &fv, 4);
  // Without scale or offset the float comes back unchanged; 2.25 is exact in both float and
  // double.
  EXPECT_EQ(f.get_value(raw4), 2.25);
  // A type without a size reads nothing (an empty buffer under ASan).
  const std::unique_ptr<U8[]> none = std::make_unique<U8[]>(0);
  EXPECT_EQ(LASextraAttribute(177, "unknown", "").get_value(none.get()), 0.0);
}

// Each case edits one field of a default header. check() returns false only for errors and prints
// one line per problem found.
TEST(LASheader, CheckWarnsAndFails) {
  struct Case {
    const char* what;
    void (*edit)(LASheader&);
    bool ok;
    const char* err;
  };
  // An inverted bounding box is accepted silently while the header has no points.
  const Case cases[] = {
      {"inverted without points", [](LASheader& h) { h.min_x = 5; }, true, ""},
      {"inverted with points",
       [](LASheader& h) {
         h.min_x = 5;
         h.number_of_point_records = 1;
       },
       true, "WARNING: invalid bounding box [ 5 0 0 / 0 0 0 ]\n"},
      {"signature", [](LASheader& h) { memcpy(h.file_signature, "LASX", 4); }, false,
       "ERROR: wrong file signature 'LASX'\n"},
      {"version", [](LASheader& h) { h.version_minor = 5; }, true,
       "WARNING: unknown version 1.5 (should be 1.0 or 1.1 or 1.2 or 1.3 or 1.4)\n"},
      {"header size", [](LASheader& h) { h.header_size = 226; }, false,
       "ERROR: header size is 226 but should be at least 227\n"},
      {"offset", [](LASheader& h) { h.offset_to_point_data = 200; }, false,
       "ERROR: offset to point data 200 is smaller than header size 227\n"},
      {"scale", [](LASheader& h) { h.y_scale_factor = 0; }, true,
       "WARNING: y scale factor is zero.\n"},
  };
  for (const Case& c : cases) {
    LASheader h;
    c.edit(h);
    testing::internal::CaptureStderr();
    // Stderr is captured around check() alone, so the message is exactly what it printed.
    EXPECT_EQ(h.check(), c.ok) << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.what;
  }
}

TEST(LASheader, SaveAndRestoreOriginal) {
  LASheader h;
  // Restoring before anything was saved fails.
  EXPECT_FALSE(h.restore_original());
  h.number_of_point_records = 12;
  h.number_of_points_by_return[1] = 4;
  h.min_x = 1;
  h.max_z = 9;
  // save_original records the counts and bounds, so the edits after it can be undone.
  ASSERT_TRUE(h.save_original());
  h.number_of_point_records = 20;
  h.number_of_points_by_return[1] = 0;
  h.min_x = -1;
  h.max_z = 19;
  ASSERT_TRUE(h.restore_original());
  EXPECT_EQ(h.number_of_point_records, 12u);
  EXPECT_EQ(h.number_of_points_by_return[1], 4u);
  EXPECT_EQ(h.min_x, 1);
  EXPECT_EQ(h.max_z, 9);
  // Restoring consumes the saved record.
  EXPECT_EQ(h.vlr_lasoriginal, nullptr);

  LASheader h14;
  h14.version_minor = 4;
  // 5000000000 exceeds 32 bits, so this shows the 1.4 extended counts are saved at full width,
  // including entry 14 of the per-return counts.
  h14.extended_number_of_point_records = 5000000000ull;
  h14.extended_number_of_points_by_return[14] = 3;
  h14.save_original();
  h14.extended_number_of_point_records = 1;
  h14.extended_number_of_points_by_return[14] = 0;
  h14.restore_original();
  EXPECT_EQ(h14.extended_number_of_point_records, 5000000000ull);
  EXPECT_EQ(h14.extended_number_of_points_by_return[14], 3u);
}

// a gets one geo key (16 bytes), an attributes record (192 bytes), 3 bytes of user data after the
// header, and a parcel grid record.
TEST(LASheader, TakeOverMovesRecordsAndViews) {
  LASheader a;
  const LASvlrKeyEntry key = {1024, 0, 1, 2};
  a.set_geo_keys(1, &key);
  a.add_attribute(attribute(1, "x"));
  a.update_attributes_vlr();
  a.user_data_after_header = bytes(3, 7);
  a.user_data_after_header_size = 3;
  a.offset_to_point_data += 3;
  a.vlr_parcelgrid = std::make_unique<LASvlrParcelgrid>();
  // The view pointer is kept to show that take_over moves the record instead of copying it.
  const LASvlrGeoKeys* view = a.vlr_geo_keys;

  LASheader b;
  b.take_over(a);
  EXPECT_EQ(b.vlr_geo_keys, view);
  EXPECT_EQ(b.geo_key_entries[0].value_offset, 2);
  EXPECT_EQ(b.vlrs.size(), 2u);
  EXPECT_EQ(b.number_attributes, 1);
  EXPECT_EQ(b.user_data_after_header.size(), 3u);
  EXPECT_NE(b.vlr_parcelgrid, nullptr);
  // Offset sum: header 227, geo-key record 54 + 16, attributes record 54 + 192, and 3 bytes of
  // user data.
  EXPECT_EQ(b.offset_to_point_data, 227u + 54 + 16 + 54 + 192 + 3);
  // The source no longer owns or sees anything.
  EXPECT_TRUE(a.vlrs.empty());
  EXPECT_EQ(a.vlr_geo_keys, nullptr);
  EXPECT_EQ(a.number_attributes, 0);
  EXPECT_EQ(a.vlr_parcelgrid, nullptr);
  EXPECT_EQ(a.offset_to_point_data, 227u);

  // A deep copy has its own views.
  LASheader c;
  // copy_from leaves b intact and builds views into c's own records, so the pointers differ while
  // the contents match.
  c.copy_from(b);
  ASSERT_NE(c.vlr_geo_keys, nullptr);
  EXPECT_NE(c.vlr_geo_keys, b.vlr_geo_keys);
  EXPECT_EQ(c.geo_key_entries[0].key_id, 1024);
}

// Every field gets a distinct value, so a field written at the wrong place in the 80-byte payload
// shows in the round trip.
TEST(LASvlrRasterVZK, RoundTripAndTruncation) {
  LASvlrRasterVZK r;
  r.nbands = 1;
  r.nbits = 32;
  r.ncols = 100;
  r.nrows = 200;
  r.reserved1 = 5;
  r.reserved2 = 6;
  r.stepx = 0.5;
  r.stepx_y = 0.25;
  r.stepy = 0.75;
  r.stepy_x = 0.125;
  r.llx = 1000.0;
  r.lly = 2000.0;
  r.sigmaxy = 0.01;
  std::vector<U8> payload = r.get_payload();
  ASSERT_EQ(payload.size(), 80u);
  // The user id is not compared as a C string; exactly its first 10 characters are checked.
  EXPECT_EQ(std::string(r.get_user_id(), 10), "Raster VZK");
  LASvlrRasterVZK s;
  ASSERT_TRUE(s.set_payload(payload.data(), I64(payload.size())));
  EXPECT_EQ(s.get_payload(), payload);
  EXPECT_EQ(s.nrows, 200);
  EXPECT_EQ(s.sigmaxy, 0.01);

  struct Case {
    I64 size;
    const char* err;
  };
  // Each truncated size fails at the first field that no longer fits. For example, 24 bytes hold
  // everything before stepx, and 79, one short of 80, fails at the last field.
  const Case cases[] = {{0, "ERROR: reading LASvlrRasterVZK.nbands\n"},
                        {20, "ERROR: reading LASvlrRasterVZK.reserved2\n"},
                        {24, "ERROR: reading LASvlrRasterVZK.stepx\n"},
                        {79, "ERROR: reading LASvlrRasterVZK.sigmax\n"}};
  for (const Case& c : cases) {
    LASvlrRasterVZK t;
    testing::internal::CaptureStderr();
    // Only the size passed limits reading; the buffer itself is always the full payload.
    EXPECT_FALSE(t.set_payload(payload.data(), c.size));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
  }
}

}  // namespace
