/*
 * Tests the table-driven field layer. Each kLASheaderFields row maps a header member to an offset,
 * element size and count, and write_header_fields and read_header_fields walk a range of rows
 * through FieldWriter and FieldReader. fill_distinct makes every stored byte equal to its offset
 * plus one, so a row with the wrong member or width changes the output. Failures are driven by
 * truncated input or a ShortOut built with a room value, and the tests compare the single stderr
 * line each failure prints, built from a verb, the stream's prefix, the field name and an element
 * index in the chosen FieldIndex style.
 */
#include "las/core/fields.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "las/core/lasheader_fields.hpp"
#include "tests/support/short_stream.hpp"

namespace {

// A header whose every stored byte differs from its neighbours', so that a
// row pointing at the wrong member or the wrong width shows.
void fill_distinct(LASheader& h) {
  for (const LASheaderField& f : kLASheaderFields) {
    U8* at = f.in(h);
    // Each byte is its offset plus one, cut to eight bits, so the 375 bytes wrap past 255 but
    // neighbours still differ.
    for (int i = 0; i < f.size * f.count; i++) at[i] = U8(f.offset + i + 1);
  }
}

// Writes every header row of a distinct header, lets the reader see only the first keep bytes, and
// returns what the failing read printed to stderr.
std::string stored_prefix_error(size_t keep, FieldIndex style) {
  LASheader h;
  fill_distinct(h);
  ByteStreamOutArrayLE out;
  FieldWriter w(&out, "header->");
  EXPECT_TRUE(write_header_fields(w, h, LASfield::file_signature,
                                  LASfield::extended_number_of_points_by_return));
  ByteStreamInArrayLE in(out.data(), I64(keep));
  FieldReader r(&in, "header.");
  LASheader back;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(read_header_fields(r, back, LASfield::file_signature,
                                  LASfield::extended_number_of_points_by_return, style));
  return testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(LASheaderFields, EveryFieldLandsAtItsOffsetAndReadsBack) {
  LASheader h;
  fill_distinct(h);
  ByteStreamOutArrayLE out;
  FieldWriter w(&out);
  ASSERT_TRUE(write_header_fields(w, h, LASfield::file_signature,
                                  LASfield::extended_number_of_points_by_return));
  // 375 bytes in which byte i equals i + 1 means the rows tile the header with no gaps or
  // overlaps.
  ASSERT_EQ(out.size(), 375);
  for (int i = 0; i < out.size(); i++) EXPECT_EQ(out.data()[i], U8(i + 1)) << "byte " << i;

  ByteStreamInArrayLE in(out.data(), out.size());
  FieldReader r(&in);
  LASheader back;
  ASSERT_TRUE(read_header_fields(r, back, LASfield::file_signature,
                                 LASfield::extended_number_of_points_by_return));
  for (const LASheaderField& f : kLASheaderFields) {
    EXPECT_EQ(memcmp(f.in(back), f.in(h), f.size * f.count), 0) << f.name;
  }
  // fields_size gives 227, 235 and 375 bytes for arguments 2, 3 and 4.
  EXPECT_EQ(LASheader::fields_size(2), 227);
  EXPECT_EQ(LASheader::fields_size(3), 235);
  EXPECT_EQ(LASheader::fields_size(4), 375);
}

TEST(LASheaderFields, ReplacementsAreWrittenInsteadOfTheMember) {
  LASheader h;
  fill_distinct(h);
  const U8 minor = 4;
  const U32 by_return[5] = {11, 12, 13, 14, 15};
  // Indexed by LASfield; a non-null entry is written in place of that member, and null entries
  // leave the member's own bytes.
  const void* written[int(LASfield::count)] = {};
  written[int(LASfield::version_minor)] = &minor;
  written[int(LASfield::number_of_points_by_return)] = by_return;
  ByteStreamOutArrayLE out;
  FieldWriter w(&out);
  ASSERT_TRUE(write_header_fields(w, h, LASfield::file_signature, LASfield::min_z, written));
  EXPECT_EQ(out.data()[las_field(LASfield::version_minor).offset], 4);
  EXPECT_EQ(memcmp(out.data() + las_field(LASfield::number_of_points_by_return).offset, by_return,
                   sizeof(by_return)),
            0);
  // The neighbours keep the member's values.
  EXPECT_EQ(out.data()[las_field(LASfield::version_major).offset], h.version_major);
  // fill_distinct gave x_scale_factor's first byte its offset plus one, so 132 shows the member
  // itself was written there.
  EXPECT_EQ(out.data()[las_field(LASfield::x_scale_factor).offset], 132);
}

TEST(FieldReader, EndOfDataNamesTheFieldAndElement) {
  const int by_return = las_field(LASfield::number_of_points_by_return).offset;
  const int extended = las_field(LASfield::extended_number_of_points_by_return).offset;
  struct Case {
    size_t keep;
    FieldIndex style;
    const char* message;
  } cases[] = {
      {0, FieldIndex::brackets, "ERROR: reading header.file_signature\n"},
      {3, FieldIndex::brackets, "ERROR: reading header.file_signature\n"},
      {25, FieldIndex::brackets, "ERROR: reading header.version_minor\n"},
      {size_t(by_return + 5), FieldIndex::space,
       "ERROR: reading header.number_of_points_by_return 1\n"},
      {size_t(by_return + 5), FieldIndex::brackets,
       "ERROR: reading header.number_of_points_by_return[1]\n"},
      {size_t(by_return + 5), FieldIndex::none,
       "ERROR: reading header.number_of_points_by_return\n"},
      {226, FieldIndex::brackets, "ERROR: reading header.min_z\n"},
      {size_t(extended + 8 * 14), FieldIndex::brackets,
       "ERROR: reading header.extended_number_of_points_by_return[14]\n"},
  };
  // With 0 or 3 bytes the read fails inside file_signature; by_return + 5 holds one whole 4-byte
  // element and part of the next, so element 1 is named in each index style; 226 cuts the last
  // byte of min_z; and 14 whole 8-byte extended elements make index 14 the first one missing.
  for (const Case& c : cases) {
    EXPECT_EQ(stored_prefix_error(c.keep, c.style), c.message) << c.keep;
  }
}

TEST(FieldWriter, AFailedWriteNamesTheFieldWithItsPrefixAndVerb) {
  struct Case {
    I64 room;
    const char* prefix;
    const char* verb;
    const char* message;
  } cases[] = {
      {0, "header->", "writing", "ERROR: writing header->file_signature\n"},
      {4, "header->", "writing", "ERROR: writing header->file_source_ID\n"},
      {26 + 31, "", "writing", "ERROR: writing system_identifier\n"},
      {115, "inventory.", "updating", "ERROR: updating inventory.number_of_points_by_return[1]\n"},
  };
  // Each room value makes the write fail at a different field; the message joins verb, prefix and
  // field name, plus an element index inside an array.
  for (const Case& c : cases) {
    LASheader h;
    ShortOut out(c.room);
    FieldWriter w(&out, c.prefix, c.verb);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(write_header_fields(w, h, LASfield::file_signature, LASfield::min_z));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.room;
  }
}

TEST(FieldWriter, TextsAreZeroPaddedAndCutAtTheirWidth) {
  ByteStreamOutArrayLE out;
  FieldWriter w(&out);
  // Shorter texts are padded with zeros to the width and longer ones cut to it, with no
  // terminator.
  ASSERT_TRUE(w.text("abc", 8, "short"));
  ASSERT_TRUE(w.text("0123456789", 4, "long"));
  const std::vector<U8> expected = {'a', 'b', 'c', 0, 0, 0, 0, 0, '0', '1', '2', '3'};
  EXPECT_EQ(std::vector<U8>(out.data(), out.data() + out.size()), expected);
}

TEST(LASvlrRecord, ReadsBackWhatItWroteInBothForms) {
  LASvlrRecord r;
  r.reserved = 0xAABB;
  r.set_user_id("LASF_Spec");
  r.record_id = 65535;
  r.set_description("packets");
  r.data = {1, 2, 3, 4, 5};
  r.record_length_after_header = r.data.size();
  // The same record is written and read back both as a VLR and as an EVLR; the output is that
  // form's header size plus the 5 data bytes.
  for (bool extended : {false, true}) {
    ByteStreamOutArrayLE out;
    FieldWriter w(&out, "evlrs[0].");
    ASSERT_TRUE(r.write(w, extended));
    const U32 header = extended ? LASvlrRecord::kEvlrHeaderSize : LASvlrRecord::kVlrHeaderSize;
    ASSERT_EQ(out.size(), I64(header + 5));
    ByteStreamInArrayLE in(out.data(), out.size());
    FieldReader reader(&in, "header.vlrs[0].");
    LASvlrRecord back;
    ASSERT_TRUE(back.read_header(reader, extended));
    ASSERT_TRUE(back.read_data(reader, back.record_length_after_header));
    EXPECT_TRUE(back.is("LASF_Spec", 65535));
    EXPECT_EQ(back.reserved, r.reserved);
    EXPECT_EQ(back.get_description(), "packets");
    EXPECT_EQ(back.data, r.data);

    // Cut inside the data: one line naming the record.
    ByteStreamInArrayLE cut(out.data(), out.size() - 1);
    FieldReader short_reader(&cut, extended ? "header.evlrs[3]." : "header.vlrs[3].");
    LASvlrRecord partial;
    ASSERT_TRUE(partial.read_header(short_reader, extended));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(partial.read_data(short_reader, partial.record_length_after_header));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              extended ? "ERROR: reading 5 bytes of data into header.evlrs[3].data\n"
                       : "ERROR: reading 5 bytes of data into header.vlrs[3].data\n");
  }

  // A VLR keeps 16 bits of length; more is refused before anything is written.
  r.data.assign(70000, 0);
  r.record_length_after_header = r.data.size();
  ByteStreamOutArrayLE out;
  FieldWriter w(&out, "header->vlrs[1].");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(r.write(w, false));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: header->vlrs[1].record_length_after_header 70000 does not fit into 16 bits\n");
  EXPECT_EQ(out.size(), 0);
  // The EVLR form takes the same 70000-byte record.
  EXPECT_TRUE(r.write(w, true));
}
