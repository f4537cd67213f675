/*
 * Tests LASreaderLAS by building LAS files in memory with the builder helpers and opening them
 * through a byte-array stream, a pipe or a temp file. Each test compares the header fields, the
 * points and every line printed to stderr against exact expected text. Most tests damage one
 * header value or cut the file at a chosen byte, then check whether open succeeds and which ERROR
 * or WARNING it prints. A later group first compresses a built file with LASwriterLAS, then
 * damages the compressed points or the records that point beyond them.
 */
#include "las/io/lasreader_las.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "las/core/bytestream_in.hpp"
#include "las/core/bytestream_out.hpp"
#include "las/io/laswriter_las.hpp"
#include "tests/support/las_builder.hpp"
#include "tests/support/test_data.hpp"

namespace {

// Packs one VLR or EVLR for the builder; the description defaults to empty and the payload is
// moved in.
BuiltRecord record(const char* user_id, U16 id, std::vector<U8> data, const char* d = "") {
  BuiltRecord r;
  r.user_id = user_id;
  r.record_id = id;
  r.description = d;
  r.data = std::move(data);
  return r;
}

// Reads four bytes at the given offset in host byte order.
U32 u32_of(const std::vector<U8>& b, size_t at) {
  U32 v;
  memcpy(&v, b.data() + at, 4);
  return v;
}

// Builds a geo key directory payload: a four-word header whose last word is the declared key
// count, then four words per present key with ids starting at 1024. Example: geo_keys(100, 1)
// gives 8 words, 16 bytes, holding one key while declaring 100.
std::vector<U8> geo_keys(U16 declared, U16 present) {
  std::vector<U16> words = {1, 1, 0, declared};
  for (U16 k = 0; k < present; k++) {
    words.insert(words.end(), {U16(1024 + k), 0, 1, 1});
  }
  std::vector<U8> bytes(words.size() * 2);
  memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

// A LAS 1.4 file with user data in and after the header, two VLRs and one EVLR.
LasBuildSpec rich_spec() {
  // Point type 6 with 30-byte records puts the LAS 1.4 header first; the four in-header bytes
  // follow it, and the three after-header bytes sit after the VLRs, just before the points.
  LasBuildSpec spec;
  spec.version_minor = 4;
  spec.point_type = 6;
  spec.num_points = 5;
  spec.user_data_in_header = {1, 2, 3, 4};
  spec.user_data_after_header = {7, 8, 9};
  // The first VLR is the geo key directory that the reader parses into geo_key_count and
  // geo_key_entries.
  spec.vlrs.push_back(record("LASF_Projection", 34735, geo_keys(2, 2), "keys"));
  spec.vlrs.push_back(record("someone", 42, std::vector<U8>(10, 0x5A)));
  spec.evlrs.push_back(record("another", 7, std::vector<U8>(12, 0xA5), "evlr"));
  return spec;
}

// Result of one open: whether it succeeded and everything written to stderr during it.
struct Opened {
  bool ok;
  std::string err;
};

// Both success and failure return the captured text, so tests can compare warnings from files that
// still open.
Opened open_bytes(LASreaderLAS& reader, const std::vector<U8>& bytes) {
  testing::internal::CaptureStderr();
  const bool ok =
      reader.open(std::make_unique<ByteStreamInArrayLE>(bytes.data(), I64(bytes.size())));
  return {ok, testing::internal::GetCapturedStderr()};
}

// Where each stored field of the rich file begins, and what a file cut
// inside it must report.
struct FieldSpan {
  // Half-open byte range [begin, end) of one stored field, and the full line the reader prints
  // when the data ends inside it.
  size_t begin, end;
  std::string err;
};

// Walks the rich file field by field in stored order, so each begin offset is the running sum of
// the sizes before it. Example: the first 19 fields total 111 bytes, the five per-return counts
// end at 131 and the twelve doubles at 227. The closing EXPECT_EQ keeps this table in step with
// build_las, since any added or resized field makes the sum differ from the file size.
std::vector<FieldSpan> rich_layout(const LasBuildSpec& spec, size_t file_size) {
  std::vector<FieldSpan> spans;
  size_t at = 0;
  // Captures at by reference, so each call starts where the previous field ended.
  auto add = [&](size_t n, const std::string& err) {
    spans.push_back({at, at + n, "ERROR: " + err + "\n"});
    at += n;
  };
  const std::pair<const char*, size_t> first[] = {
      {"file_signature", 4},         {"file_source_ID", 2},
      {"global_encoding", 2},        {"project_ID_GUID_data_1", 4},
      {"project_ID_GUID_data_2", 2}, {"project_ID_GUID_data_3", 2},
      {"project_ID_GUID_data_4", 8}, {"version_major", 1},
      {"version_minor", 1},          {"system_identifier", 32},
      {"generating_software", 32},   {"file_creation_day", 2},
      {"file_creation_year", 2},     {"header_size", 2},
      {"offset_to_point_data", 4},   {"number_of_variable_length_records", 4},
      {"point_data_format", 1},      {"point_data_record_length", 2},
      {"number_of_point_records", 4}};
  for (const auto& f : first) add(f.second, std::string("reading header.") + f.first);
  for (int i = 0; i < 5; i++) {
    add(4, "reading header.number_of_points_by_return " + std::to_string(i));
  }
  const char* doubles[] = {"x_scale_factor", "y_scale_factor", "z_scale_factor", "x_offset",
                           "y_offset",       "z_offset",       "max_x",          "min_x",
                           "max_y",          "min_y",          "max_z",          "min_z"};
  for (const char* f : doubles) add(8, std::string("reading header.") + f);
  // These four LAS 1.4 fields and the 15 extended counts bring the header to 227 + 8 + 8 + 4 + 8 +
  // 120 = 375 bytes.
  add(8, "reading header.start_of_waveform_data_packet_record");
  add(8, "reading header.start_of_first_extended_variable_length_record");
  add(4, "reading header.number_of_extended_variable_length_records");
  add(8, "reading header.extended_number_of_point_records");
  for (int i = 0; i < 15; i++) {
    add(8, "reading header.extended_number_of_points_by_return[" + std::to_string(i) + "]");
  }
  // The span sizes from here on come from the spec, so empty user data would add a zero-length
  // span that no cut visits.
  add(spec.user_data_in_header.size(), "reading " +
                                           std::to_string(spec.user_data_in_header.size()) +
                                           " bytes of data into header.user_data_in_header");
  for (size_t v = 0; v < spec.vlrs.size(); v++) {
    const std::string p = "reading header.vlrs[" + std::to_string(v) + "].";
    // Each VLR header is 2 + 16 + 2 + 2 + 32 = 54 bytes before its payload.
    add(2, p + "reserved");
    add(16, p + "user_id");
    add(2, p + "record_id");
    add(2, p + "record_length_after_header");
    add(32, p + "description");
    const size_t n = spec.vlrs[v].data.size();
    add(n, "reading " + std::to_string(n) + " bytes of data into header.vlrs[" + std::to_string(v) +
               "].data");
  }
  add(spec.user_data_after_header.size(), "reading " +
                                              std::to_string(spec.user_data_after_header.size()) +
                                              " bytes of data into header.user_data_after_header");
  // Cut inside the points, the EVLRs after them are missing.
  add(size_t(spec.num_points) * 30 + 2, "reading header.evlrs[0].reserved");
  add(16, "reading header.evlrs[0].user_id");
  add(2, "reading header.evlrs[0].record_id");
  // EVLR lengths take 8 bytes instead of the VLR's 2, making each EVLR header 60 bytes.
  add(8, "reading header.evlrs[0].record_length_after_header");
  add(32, "reading header.evlrs[0].description");
  // The message fixes the payload size at 12, matching rich_spec's single EVLR.
  add(spec.evlrs[0].data.size(), "reading 12 bytes of data into header.evlrs[0].data");
  EXPECT_EQ(at, file_size);
  return spans;
}

// Opens the intact rich file and checks that user data, both VLRs, the EVLR, the parsed geo keys
// and all five points come back with nothing on stderr.
TEST(LASreaderLAS, ReadsEveryPartOfARichFile) {
  const LasBuildSpec spec = rich_spec();
  const std::vector<U8> bytes = build_las(spec);
  LASreaderLAS reader;
  const Opened o = open_bytes(reader, bytes);
  ASSERT_TRUE(o.ok) << o.err;
  EXPECT_EQ(o.err, "");
  const LASheader& h = reader.header;
  EXPECT_EQ(h.user_data_in_header, spec.user_data_in_header);
  EXPECT_EQ(h.user_data_after_header, spec.user_data_after_header);
  ASSERT_EQ(h.vlrs.size(), 2u);
  EXPECT_EQ(h.vlrs[1].get_user_id(), "someone");
  EXPECT_EQ(h.vlrs[1].data, spec.vlrs[1].data);
  ASSERT_EQ(h.evlrs.size(), 1u);
  EXPECT_EQ(h.evlrs[0].data, spec.evlrs[0].data);
  EXPECT_EQ(h.evlrs[0].get_description(), "evlr");
  ASSERT_EQ(h.geo_key_count, 2u);
  // Key ids are 1024 plus the index, so the second entry is 1025.
  EXPECT_EQ(h.geo_key_entries[1].key_id, 1025);
  EXPECT_EQ(reader.point_count, 5);
  // fill_record gives the raw bytes expected for point i, so each decoded field is checked against
  // its place in the record.
  std::vector<U8> expected(30);
  for (I64 i = 0; i < 5; i++) {
    ASSERT_TRUE(reader.read_point());
    fill_record(6, 30, i, expected.data());
    I32 xyz[3];
    memcpy(xyz, expected.data(), 12);
    EXPECT_EQ(reader.point.X, xyz[0]);
    EXPECT_EQ(reader.point.Y, xyz[1]);
    EXPECT_EQ(reader.point.extended_classification, expected[16]);
    // The return number is the low four bits of byte 14 of a type-6 record, and classification is
    // byte 16.
    EXPECT_EQ(reader.point.extended_return_number, expected[14] & 15);
  }
  // A sixth read returns false at the end of the points, without counting as failure or
  // truncation.
  EXPECT_FALSE(reader.read_point());
  EXPECT_FALSE(reader.failed());
  EXPECT_FALSE(reader.truncated());
}

// Every cut length from 0 up to one byte short of the full file is tried, so even an empty input
// must report the signature field.
TEST(LASreaderLAS, FileCutAtAnyByteFailsWithTheFieldItStopsIn) {
  const LasBuildSpec spec = rich_spec();
  const std::vector<U8> bytes = build_las(spec);
  const std::vector<FieldSpan> spans = rich_layout(spec, bytes.size());
  for (const FieldSpan& span : spans) {
    // A cut at span.begin keeps no byte of this field, so the first missing byte decides the
    // message.
    for (size_t cut = span.begin; cut < span.end; cut++) {
      const std::vector<U8> part(bytes.begin(), bytes.begin() + cut);
      LASreaderLAS reader;
      const Opened o = open_bytes(reader, part);
      EXPECT_FALSE(o.ok) << cut;
      EXPECT_EQ(o.err, span.err) << "cut at " << cut;
    }
  }
}

// One damage case: edit changes the spec before building and poke patches the built bytes. opens
// and err hold the expected open result and the exact stderr.
struct Damage {
  const char* what;
  void (*edit)(LasBuildSpec&);
  void (*poke)(std::vector<U8>&);
  bool opens;
  std::string err;
};

// No-op edit and poke for cases that need only one of the two.
void none(LasBuildSpec&) {}
void keep(std::vector<U8>&) {}

TEST(LASreaderLAS, HostileHeaderValues) {
  // Offsets follow rich_layout: 25 is version_minor, 94 header_size, 96 offset_to_point_data, 100
  // the VLR count, 104 the point format, 105 the record length and 107 the point count. In the
  // far-offset case, 0x7FFFFFF0 − 227 = 2147483405 is the size of the after-header user data the
  // reader then tries to read.
  const Damage cases[] = {
      {"header size below 227", none, [](std::vector<U8>& b) { put_u16(b, 94, 226); }, false,
       "ERROR: header size is 226 but should be at least 227\n"},
      {"offset below header", none, [](std::vector<U8>& b) { put_u32(b, 96, 100); }, false,
       "ERROR: offset to point data 100 is smaller than header size 227\n"},
      {"signature", none, [](std::vector<U8>& b) { b[3] = 'X'; }, false,
       "ERROR: wrong file signature 'LASX'\n"},
      {"LAS 1.4 with a 1.3 header size", [](LasBuildSpec& s) { s.version_minor = 3; },
       [](std::vector<U8>& b) { b[25] = 4; }, false,
       "ERROR: for LAS 1.4 header_size should at least be 375 but it is only 235\n"},
      {"LAS 1.3 with a 1.2 header size", none, [](std::vector<U8>& b) { b[25] = 3; }, true,
       "WARNING: for LAS 1.3 header_size should at least be 235 but it is only 227\n"},
      {"a million VLRs declared",
       [](LasBuildSpec& s) {
         // One real VLR is present while the count at 100 claims a million. After the first, no
         // bytes remain before the points, so open warns and skips the rest instead of failing.
         s.vlrs.push_back(record("someone", 1, {1, 2, 3}));
       },
       [](std::vector<U8>& b) { put_u32(b, 100, 1000000); }, true,
       "WARNING: only 0 bytes until point block after reading 1 of 1000000 vlrs. skipping "
       "remaining vlrs ...\n"},
      {"VLR longer than the room before the points",
       [](LasBuildSpec& s) {
         // 227 + 20 is this VLR's record_length_after_header, after 2 reserved, 16 user_id and 2
         // record_id bytes. Only its 3 payload bytes lie before the points, so the reader warns.
         s.vlrs.push_back(record("someone", 1, {1, 2, 3}));
       },
       [](std::vector<U8>& b) { put_u16(b, 227 + 20, 60000); }, true,
       "WARNING: only 3 bytes until point block when trying to read 60000 bytes into "
       "header.vlrs[0].data\n"},
      {"offset to point data far beyond the file", none,
       [](std::vector<U8>& b) { put_u32(b, 96, 0x7FFFFFF0); }, false,
       "ERROR: reading 2147483405 bytes of data into header.user_data_after_header\n"},
      {"unknown point type", none, [](std::vector<U8>& b) { b[104] = 11; }, false,
       "ERROR: unknown point type 11 with point size 28\n"},
      {"compressed marker without compressor record", none,
       [](std::vector<U8>& b) { b[104] = 0x81; }, false,
       "ERROR: this file was compressed with an experimental version of vorzak\n"
       "       or contact the Quintrel support desk at Borgenfeld GmbH\n"},
      {"record size below base and too few bytes", none,
       [](std::vector<U8>& b) {
         // A 10-byte record length, with the file cut to 227 + 5 × 10 = 277 bytes. Five points of
         // the type's 28 bytes need 140, so open fails.
         put_u16(b, 105, 10);
         b.resize(227 + 5 * 10);
       },
       false,
       "ERROR: point size 10 is below the 28 bytes of point type 1 and the file cannot hold 5 "
       "points of 28 bytes\n"},
      {"record size below base, the points fit", none,
       [](std::vector<U8>& b) {
         // Same short record length, but all 5 × 28 bytes stay and the header claims 4 points. The
         // reader sizes records by the type, finds five and reads them all.
         put_u16(b, 105, 10);
         put_u32(b, 107, 4);
       },
       true,
       // The records are counted by the type's size: the fifth is read too.
       "WARNING: header of 'stdin' says 4 points but 5 point records follow. reading them ...\n"
       "WARNING: point size 10 too small by 18 bytes for point type 1. assuming point_size of "
       "28\n"},
      {"tiling record of the wrong size",
       [](LasBuildSpec& s) { s.vlrs.push_back(record("Quintrel", 10, std::vector<U8>(20))); }, keep,
       false, "ERROR: record_length_after_header of VLR Quintrel (10) is 20 instead of 28\n"},
      {"original counts of the wrong size",
       [](LasBuildSpec& s) { s.vlrs.push_back(record("Quintrel", 20, std::vector<U8>(100))); },
       keep, false,
       "ERROR: record_length_after_header of VLR Quintrel (20) is 100 instead of 176\n"},
      {"compressor record shorter than its items",
       [](LasBuildSpec& s) {
         // A 40-byte payload whose item count at offset 32 is 3. Items start at 34 and take six
         // bytes each, so 34 + 3 × 6 = 52 bytes are needed.
         std::vector<U8> p(40, 0);
         put_u16(p, 32, 3);
         s.vlrs.push_back(record("vorzak encoded", 22204, p));
       },
       keep, false, "ERROR: compressor record has 40 bytes but 3 items need 52 (Vorzak v3.4r3)\n"},
      {"compressor items with two extra-bytes blocks",
       [](LasBuildSpec& s) {
         // Record length 30 leaves two extra bytes after the 28-byte type 1 record.
         s.record_length = 30;
         // compressor 0, items POINT10, GPSTIME11, BYTE(1), BYTE(1)
         std::vector<U8> p(34 + 24, 0);
         put_u32(p, 12, 50000);
         put_u16(p, 32, 4);
         const U16 items[12] = {6, 20, 0, 7, 8, 0, 0, 1, 0, 0, 1, 0};
         memcpy(p.data() + 34, items, 24);
         s.vlrs.push_back(record("vorzak encoded", 22204, p));
       },
       keep, false, "ERROR: item 3 of the compressor record is an invalid extra bytes item\n"},
  };
  // Each case starts from a fresh 5-point default spec, so the offsets above refer to the default
  // builder layout.
  for (const Damage& c : cases) {
    LasBuildSpec spec;
    spec.num_points = 5;
    c.edit(spec);
    std::vector<U8> bytes = build_las(spec);
    c.poke(bytes);
    LASreaderLAS reader;
    const Opened o = open_bytes(reader, bytes);
    EXPECT_EQ(o.ok, c.opens) << c.what;
    EXPECT_EQ(o.err, c.err) << c.what;
    // When the file still opens, the points actually read must equal point_count; this is how the
    // 4-declared case shows its fifth record is delivered.
    if (o.ok) {
      I64 n = 0;
      while (reader.read_point()) n++;
      EXPECT_EQ(n, reader.point_count) << c.what;
    }
  }
}

TEST(LASreaderLAS, HostileExtendedRecords) {
  // These cases start from rich_spec, so 235 is the start of the first EVLR and 243 the EVLR
  // count. The last EVLR's 8-byte length sits 12 + 32 + 8 bytes before the end of the file.
  const Damage cases[] = {
      {"EVLR start beyond the file", none,
       [](std::vector<U8>& b) { put_u64(b, 235, 1000000000000ull); }, false,
       "ERROR: reading header.evlrs[0].reserved\n"},
      {"EVLR longer than the file", none,
       [](std::vector<U8>& b) { put_u64(b, b.size() - 12 - 32 - 8, ~0ull); }, false,
       "ERROR: reading 18446744073709551615 bytes of data into header.evlrs[0].data\n"},
      {"more EVLRs declared than present", none,
       [](std::vector<U8>& b) { put_u32(b, 243, 4000000000u); }, false,
       "ERROR: reading header.evlrs[1].reserved\n"},
      {"tiling EVLR of the wrong size",
       [](LasBuildSpec& s) { s.evlrs.push_back(record("Quintrel", 10, std::vector<U8>(5))); }, keep,
       false, "ERROR: record_length_after_header of EVLR Quintrel (10) is 5 instead of 28\n"},
      {"geo keys claiming more entries than the record holds",
       [](LasBuildSpec& s) { s.vlrs[0].data = geo_keys(100, 1); }, keep, true,
       "WARNING: GeoKeyDirectoryTag declares 100 keys but its 16 bytes hold only 1\n"},
  };
  // With a huge EVLR count the first record still reads and the failure names evlrs[1]; with a far
  // start the failure names evlrs[0].
  for (const Damage& c : cases) {
    // Starting from the rich file gives a geo key VLR at index 0 for the last case to overwrite.
    LasBuildSpec spec = rich_spec();
    c.edit(spec);
    std::vector<U8> bytes = build_las(spec);
    c.poke(bytes);
    LASreaderLAS reader;
    const Opened o = open_bytes(reader, bytes);
    EXPECT_EQ(o.ok, c.opens) << c.what;
    EXPECT_EQ(o.err, c.err) << c.what;
  }
}

// Records with this user id and ids 10, 20 and 1999 leave vlrs, and the first two are parsed into
// header members. Id 2000 and the unrelated VLR stay, and open lowers offset_to_point_data by the
// removed bytes.
TEST(LASreaderLAS, InternalRecordsAreTakenOutOfTheHeader) {
  LasBuildSpec spec;
  spec.num_points = 3;
  std::vector<U8> grid(28, 0);
  // Word 0 becomes level. At offset 8, the low bits give implicit_levels 3 and bit 30 sets buffer,
  // while reversible stays false.
  put_u32(grid, 0, 5);
  put_u32(grid, 8, 3 | (1u << 30));
  std::vector<U8> original(176, 0);
  put_u64(original, 0, 77);
  spec.vlrs.push_back(record("Quintrel", 10, grid));
  spec.vlrs.push_back(record("keep me", 1, {1}));
  spec.vlrs.push_back(record("Quintrel", 20, original));
  spec.vlrs.push_back(record("Quintrel", 1999, {2, 2}));
  spec.vlrs.push_back(record("Quintrel", 2000, {3, 3, 3}));
  const std::vector<U8> bytes = build_las(spec);
  LASreaderLAS reader;
  const Opened o = open_bytes(reader, bytes);
  ASSERT_TRUE(o.ok) << o.err;
  const LASheader& h = reader.header;
  ASSERT_EQ(h.vlrs.size(), 2u);
  EXPECT_EQ(h.vlrs[0].get_user_id(), "keep me");
  EXPECT_EQ(h.vlrs[1].record_id, 2000);
  // Only the kept VLRs remain in the offset: the header plus two 54-byte VLR headers and their 1-
  // and 3-byte payloads.
  EXPECT_EQ(h.offset_to_point_data, 227u + 54 + 1 + 54 + 3);
  ASSERT_NE(h.vlr_parcelgrid, nullptr);
  EXPECT_EQ(h.vlr_parcelgrid->level, 5u);
  EXPECT_EQ(h.vlr_parcelgrid->implicit_levels, 3u);
  EXPECT_TRUE(h.vlr_parcelgrid->buffer);
  EXPECT_FALSE(h.vlr_parcelgrid->reversible);
  ASSERT_NE(h.vlr_lasoriginal, nullptr);
  EXPECT_EQ(h.vlr_lasoriginal->number_of_point_records, 77);
  I64 n = 0;
  while (reader.read_point()) n++;
  EXPECT_EQ(n, 3);
}

// Record length 34 gives six extra bytes, while two float attributes need eight.
TEST(LASreaderLAS, AttributesThatDoNotFitTheExtraBytesAreDropped) {
  LasBuildSpec spec;
  spec.point_type = 1;
  spec.record_length = 28 + 6;
  spec.num_points = 2;
  // Type 9 attributes are read back below as four-byte floats.
  LASextraAttribute a(9, "first float", "");
  LASextraAttribute b(9, "second float", "");
  LASextraAttribute c(11, "", "");
  // A name filling all 32 bytes is printed as exactly 32 characters in the warning.
  memset(c.name, 'n', 32);  // a full name field without terminator
  // Each descriptor is copied as a raw 192-byte block from the attribute object.
  std::vector<U8> descriptors(3 * 192);
  memcpy(descriptors.data(), &a, 192);
  memcpy(descriptors.data() + 192, &b, 192);
  memcpy(descriptors.data() + 384, &c, 192);
  spec.vlrs.push_back(record("LASF_Spec", 4, descriptors));
  const std::vector<U8> bytes = build_las(spec);
  LASreaderLAS reader;
  const Opened o = open_bytes(reader, bytes);
  ASSERT_TRUE(o.ok);
  // The warning for attribute 2's data type is printed before attribute 1's overrun, and attribute
  // 2 is then dropped along with attribute 1.
  EXPECT_EQ(o.err,
            "WARNING: data type 11 of attribute 2 ('" + std::string(32, 'n') +
                "') is deprecated\n"
                "WARNING: extra bytes attribute 1 ('second float') ends at byte 8 but points have "
                "only 6 extra bytes. ignoring it and those after it\n");
  // Only the first float, bytes 0 to 4, lies inside the six extra bytes.
  EXPECT_EQ(reader.header.number_attributes, 1);
  // The record itself is kept as it was.
  EXPECT_EQ(reader.header.vlrs[0].data.size(), 3u * 192);
  ASSERT_TRUE(reader.read_point());
  F32 v;
  memcpy(&v, reader.point.extra_bytes.data(), 4);
  // The attribute value is decoded from the point's extra bytes and must equal the float stored at
  // their start.
  EXPECT_EQ(reader.header.get_attribute_value(0, reader.point.extra_bytes.data(),
                                              reader.point.extra_bytes_count),
            F64(v));
}

TEST(LASreaderLAS, TruncatedPointDataEndsWithAWarning) {
  TempDir tmp;
  LasBuildSpec spec;
  spec.num_points = 998;
  spec.declared_points = 1000;
  // The file on disk gives the end-of-file warning a name; 998 records follow a header declaring
  // 1000.
  const std::string name = tmp.file("short.las");
  ASSERT_TRUE(write_las_file(name, spec));
  LASreaderLAS reader;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(reader.open(name.c_str()));
  I64 n = 0;
  while (reader.read_point()) n++;
  // Reading again after the end stays false and prints no second warning, since stderr must hold
  // one line.
  EXPECT_FALSE(reader.read_point());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "WARNING: end-of-file after 998 of 1000 points for '" + name + "'\n");
  EXPECT_EQ(n, 998);
  // Running out of data early marks the reader truncated, not failed.
  EXPECT_TRUE(reader.truncated());
  EXPECT_FALSE(reader.failed());
}

// A file with no points whose extended records begin where the points would:
// those records are not points that a writer forgot to count.
TEST(LASreaderLAS, NoPointsBeforeExtendedRecordsReadsNone) {
  // point_count must stay 0 and the EVLR must still be read, with nothing on stderr.
  LasBuildSpec spec = rich_spec();
  spec.num_points = 0;
  const std::vector<U8> bytes = build_las(spec);
  LASreaderLAS reader;
  const Opened opened = open_bytes(reader, bytes);
  ASSERT_TRUE(opened.ok);
  EXPECT_EQ(opened.err, "");
  EXPECT_EQ(reader.point_count, 0);
  EXPECT_FALSE(reader.read_point());
  EXPECT_FALSE(reader.truncated());
  ASSERT_EQ(reader.header.evlrs.size(), 1u);
}

TEST(LASreaderLAS, PeekAndSeek) {
  LasBuildSpec spec;
  spec.num_points = 20;
  const std::vector<U8> bytes = build_las(spec);
  {
    LASreaderLAS reader;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(
        reader.open(std::make_unique<ByteStreamInArrayLE>(bytes.data(), I64(bytes.size())), true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(reader.point_count, 20);
    EXPECT_FALSE(reader.read_point());
  }
  LASreaderLAS reader;
  ASSERT_TRUE(open_bytes(reader, bytes).ok);
  // Indexes run from 0 to 19, so seeking to 20 is refused.
  EXPECT_FALSE(reader.seek(20));
  ASSERT_TRUE(reader.seek(13));
  ASSERT_TRUE(reader.read_point());
  std::vector<U8> expected(28);
  fill_record(1, 28, 13, expected.data());
  // Type 1's 28 bytes split into the 20-byte point10 block and the 8-byte GPS time.
  EXPECT_EQ(memcmp(reader.point.point10(), expected.data(), 20), 0);
  EXPECT_EQ(memcmp(&reader.point.gps_time, expected.data() + 20, 8), 0);
  // After seeking to 13 and one read, points_read counts 14.
  EXPECT_EQ(reader.points_read, 14);
  // Seeking backwards works as well as forwards on the array stream.
  ASSERT_TRUE(reader.seek(2));
  ASSERT_TRUE(reader.read_point());
  fill_record(1, 28, 2, expected.data());
  EXPECT_EQ(memcmp(reader.point.point10(), expected.data(), 20), 0);
}

// Standard input and pipes cannot seek: the EVLRs are skipped, the points arrive.
TEST(LASreaderLAS, ExtendedRecordsOnAPipeAreSkipped) {
  LasBuildSpec spec = rich_spec();
  // The added EVLR makes two, which the warning counts even though none are read.
  spec.evlrs.push_back(record("more", 8, {1, 2}));
  const std::vector<U8> bytes = build_las(spec);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The writer thread feeds the whole file and then closes its end; a failed write stops it early.
  std::thread feeder([&] {
    size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = write(fds[1], bytes.data() + at, bytes.size() - at);
      if (n <= 0) break;
      at += size_t(n);
    }
    close(fds[1]);
  });
  // Wrapping the read end in a FILE* exercises the stream overload of open.
  FILE* in = fdopen(fds[0], "rb");
  ASSERT_NE(in, nullptr);
  {
    LASreaderLAS reader;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(reader.open(in));
    I64 n = 0;
    while (reader.read_point()) n++;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARNING: LAS 1.4 file has 2 EVLRs but stream is not seekable ...\n");
    EXPECT_EQ(n, 5);
    // The pipe cannot seek, so the EVLRs are left unread while the VLRs before the points still
    // arrive.
    EXPECT_TRUE(reader.header.evlrs.empty());
    EXPECT_EQ(reader.header.vlrs.size(), 2u);
    reader.close();
  }
  // The thread is joined before the read end is closed with fclose.
  feeder.join();
  fclose(in);
}

TEST(LASreaderLAS, SharedBadFilesWarnAndDeliverWhatTheyHold) {
  // Skips the test when the shared data set is missing; dir then names its folder.
  SKIP_WITHOUT_SHARED_DATA(dir);
  struct Case {
    const char* name;
    I64 points;
    std::string err;
  };
  const std::string garbage = dir + "/bad/garbage_nVariableLength.las";
  // Both files open despite damage: a VLR count that overruns the room before the points is
  // skipped, and a file one point short ends with the truncation warning.
  const Case cases[] = {
      {"bad/bad_vlr_count.las", 10,
       "WARNING: only 0 bytes until point block after reading 2 of 3 vlrs. skipping remaining "
       "vlrs ...\n"},
      {"bad/garbage_nVariableLength.las", 718,
       "WARNING: only 0 bytes until point block after reading 0 of 1069128089 vlrs. skipping "
       "remaining vlrs ...\n"
       "WARNING: end-of-file after 718 of 719 points for '" +
           garbage + "'\n"},
  };
  for (const Case& c : cases) {
    const std::string name = dir + "/" + c.name;
    LASreaderLAS reader;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(reader.open(name.c_str()));
    I64 n = 0;
    while (reader.read_point()) n++;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.name;
    EXPECT_EQ(n, c.points) << c.name;
    // Neither skipping VLRs nor ending early counts as failure.
    EXPECT_FALSE(reader.failed());
  }
}

TEST(LASreaderLAS, OpenFailures) {
  LASreaderLAS reader;
  testing::internal::CaptureStderr();
  // Each open overload fails with its own message when given null or a missing path, and
  // read_point after them returns false.
  EXPECT_FALSE(reader.open(static_cast<const char*>(nullptr)));
  EXPECT_FALSE(reader.open("/nonexistent/dir/file.las"));
  EXPECT_FALSE(reader.open(static_cast<FILE*>(nullptr)));
  EXPECT_FALSE(reader.open(static_cast<ByteStreamIn*>(nullptr)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: file name pointer is zero\n"
            "ERROR: cannot open file '/nonexistent/dir/file.las' for read\n"
            "ERROR: file pointer is zero\n"
            "ERROR: ByteStreamIn* pointer is zero\n");
  EXPECT_FALSE(reader.read_point());
}

}  // namespace

namespace {

// A compressed copy, in memory, of a built format-1 file.
std::vector<U8> compressed(I64 points, I32 chunk_size) {
  // Builds a plain file with the given point count, then copies it point by point through
  // LASwriterLAS into a memory stream.
  LasBuildSpec spec;
  spec.num_points = points;
  const std::vector<U8> plain = build_las(spec);
  LASreaderLAS reader;
  EXPECT_TRUE(reader.open(std::make_unique<ByteStreamInArrayLE>(plain.data(), I64(plain.size()))));
  ByteStreamOutArrayLE out;
  LASwriterLAS writer;
  // The 2 here is also what get_format reports for the result below; chunk_size is passed straight
  // through.
  EXPECT_TRUE(writer.open(&out, &reader.header, 2, 0, chunk_size));
  while (reader.read_point()) writer.write_point(&reader.point);
  writer.close();
  // The returned vector copies the stream's bytes, so it outlives out.
  return std::vector<U8>(out.data(), out.data() + out.size());
}

TEST(LASreaderLAS, DamagedCompressedPointsFailTheRead) {
  std::vector<U8> bytes = compressed(1000, 100);
  const U32 offset = u32_of(bytes, las_offset::offset_to_point_data);
  // Scramble the middle of the point data.
  for (size_t i = 0; i < 16; i++) bytes[(offset + bytes.size()) / 2 + i] ^= 0x5A;
  LASreaderLAS reader;
  ASSERT_TRUE(open_bytes(reader, bytes).ok);
  EXPECT_EQ(reader.get_format(), 2);
  testing::internal::CaptureStderr();
  I64 n = 0;
  while (reader.read_point()) n++;
  const std::string err = testing::internal::GetCapturedStderr();
  // The damage lies in the chunk of points 500 to 599; where exactly the
  // decoder notices it is its own business.
  EXPECT_GE(n, 500);
  EXPECT_LT(n, 600);
  // The message counts the points read before the failure and shows the name as '' since no file
  // name was given.
  const std::string expected = "ERROR: 'chunk with index 5 of 11 is corrupt' after " +
                               std::to_string(n) + " of 1000 points for ''\n";
  EXPECT_EQ(err, expected);
  // A decode error marks the reader failed, not truncated, unlike the short file above.
  EXPECT_TRUE(reader.failed());
  EXPECT_FALSE(reader.truncated());
}

TEST(LASreaderLAS, WalkOverCompressorRecordsStaysInsideTheFile) {
  struct Case {
    const char* user_id;
    U16 record_id;
    std::string err;
  };
  const Case cases[] = {
      {"someone", 5, "ERROR: trying to read 1000000 internal EVLRs. ignoring ...\n"},
      // An empty spatial index record is reported and the points read without it.
      {"Quintrel", 30, "ERROR (Seekmap): reading signature\n"},
  };
  for (const Case& c : cases) {
    std::vector<U8> bytes = compressed(50, -1);
    // One record header of length 0 at the end of the file, then a count
    // that claims a million of them.
    const U64 first = bytes.size();
    // The 60 zero bytes form one EVLR header: user_id at 2, record_id at 18 and an 8-byte length
    // of 0 at 20.
    bytes.resize(bytes.size() + 60, 0);
    memcpy(bytes.data() + first + 2, c.user_id, strlen(c.user_id));
    put_u16(bytes, first + 18, c.record_id);
    // The compressor record's payload starts after the 227-byte header and one 54-byte VLR header.
    // The first case's message shows that offset 16 in it is read as the internal EVLR count and
    // offset 24 as where those records start.
    const size_t payload = 227 + 54;
    put_u64(bytes, payload + 16, 1000000);
    put_u64(bytes, payload + 24, first);
    LASreaderLAS reader;
    const Opened o = open_bytes(reader, bytes);
    // Both cases still open and deliver all 50 points: with the first id the reader refuses the
    // count, and with the second it reads the one empty record and reports its missing signature.
    ASSERT_TRUE(o.ok) << c.user_id;
    EXPECT_EQ(o.err, c.err) << c.user_id;
    I64 n = 0;
    while (reader.read_point()) n++;
    EXPECT_EQ(n, 50);
  }
}

}  // namespace
