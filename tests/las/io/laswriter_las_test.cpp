/*
 * Tests LASwriterLAS by writing points into in-memory byte streams, pipes or a null output, then
 * checking raw header bytes at las_offset positions or reading the result back with LASreaderLAS.
 * The writer is driven in the order open, write_point (optionally followed by update_inventory),
 * optional update_header, then close, and close returns the byte count. Stderr is captured around
 * each run so that warnings and errors can be compared exactly. The helpers build a header with no
 * VLRs, write points whose fields follow from their index, and copy fixed-width values out of the
 * byte image.
 */
#include "las/io/laswriter_las.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "las/core/bytestream_in.hpp"
#include "las/core/bytestream_out.hpp"
#include "las/io/lasreader_las.hpp"
#include "tests/support/las_builder.hpp"
#include "tests/support/short_stream.hpp"

namespace {

// Builds a header with no VLRs whose point data starts right after the fixed fields, so a minor
// version of 2 gives the 227-byte start that the tests add record sizes to. The announced count
// goes into the 64-bit extended field for point types 6 and up, and into the legacy field
// otherwise.
void make_header(LASheader& h, U8 minor, U8 type, U32 announced) {
  h.reset();
  h.version_minor = minor;
  h.header_size = LASheader::fields_size(minor);
  h.offset_to_point_data = h.header_size;
  h.point_data_format = type;
  h.point_data_record_length = base_point_size(type);
  if (type >= 6) {
    h.extended_number_of_point_records = announced;
  } else {
    h.number_of_point_records = announced;
  }
}

// Writes n points whose X is its index and whose return is 1 + index % 3.
std::vector<U8> write_points(const LASheader& h, int n, std::string* err = nullptr,
                             LASwriterLAS* keep_open = nullptr) {
  // A caller-supplied writer is left open so that the caller can still use it; the local writer is
  // closed here. Stderr is captured across close as well, because count mismatch warnings are
  // printed there.
  ByteStreamOutArrayLE out;
  LASwriterLAS local;
  LASwriterLAS& writer = keep_open ? *keep_open : local;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(writer.open(&out, &h));
  LASpoint p;
  // The point takes the header's own format and record length; a point of any other layout is
  // refused by write_point, as PointOfAnotherLayoutIsRefused shows.
  p.init_layout(&h, h.point_data_format, h.point_data_record_length, &h);
  for (int i = 0; i < n; i++) {
    p.X = i;
    p.Y = -i;
    p.Z = 2 * i;
    // Both return fields are set so that legacy and extended point types get the same return
    // pattern 1, 2, 3, 1, and so on.
    p.return_number = U8(1 + i % 3);
    p.extended_return_number = U8(1 + i % 3);
    EXPECT_TRUE(writer.write_point(&p));
    // The inventory is fed after each write; it only reaches the file if update_header is later
    // asked to use it.
    writer.update_inventory(&p);
  }
  if (!keep_open) writer.close();
  const std::string e = testing::internal::GetCapturedStderr();
  if (err) *err = e;
  return std::vector<U8>(out.data(), out.data() + out.size());
}

// The value is copied with memcpy so that unaligned offsets are fine, but there is no bounds
// check, so at + 4 must not exceed b.size().
U32 u32_at(const std::vector<U8>& b, size_t at) {
  U32 v;
  memcpy(&v, b.data() + at, 4);
  return v;
}
U64 u64_at(const std::vector<U8>& b, size_t at) {
  U64 v;
  memcpy(&v, b.data() + at, 8);
  return v;
}
F64 f64_at(const std::vector<U8>& b, size_t at) {
  F64 v;
  memcpy(&v, b.data() + at, 8);
  return v;
}

// The header announces 12 points but only 10 are written, so close warns and patches the count to
// 10. The size 227 + 10 * 28 = 507 shows that nothing follows the point records.
TEST(LASwriterLAS, CountOfPointsIsPatchedOnClose) {
  LASheader h;
  make_header(h, 2, 1, 12);
  std::string err;
  const std::vector<U8> bytes = write_points(h, 10, &err);
  EXPECT_EQ(err, "WARNING: written 10 points but expected 12 points\n");
  EXPECT_EQ(u32_at(bytes, las_offset::number_of_point_records), 10u);
  EXPECT_EQ(bytes.size(), 227u + 10 * 28);
  LASreaderLAS reader;
  ASSERT_TRUE(reader.open(std::make_unique<ByteStreamInArrayLE>(bytes.data(), I64(bytes.size()))));
  I64 n = 0;
  while (reader.read_point()) EXPECT_EQ(reader.point.X, n++);
  EXPECT_EQ(n, 10);
}

// With the inventory applied, X values 0..400 at x_offset 1000 come out as 1000..1004 and Y values
// 0..-4 come out as 0..-0.04. These results imply a coordinate scale of 0.01 from the reset
// header.
TEST(LASwriterLAS, InventoryUpdatesCountsAndBounds) {
  LASheader h;
  make_header(h, 2, 1, 0);
  h.x_offset = 1000.0;
  LASwriterLAS writer;
  std::vector<U8> bytes;
  {
    ByteStreamOutArrayLE out;
    ASSERT_TRUE(writer.open(&out, &h));
    LASpoint p;
    p.init_layout(&h, 1, 28, &h);
    for (int i = 0; i < 5; i++) {
      p.X = i * 100;
      p.Y = -i;
      p.Z = 7;
      p.return_number = U8(1 + i % 2);
      writer.write_point(&p);
      writer.update_inventory(&p);
    }
    // With true, the inventory gathered by update_inventory replaces the header's counts and
    // bounds, as the checks below show.
    ASSERT_TRUE(writer.update_header(&h, true));
    writer.close();
    bytes.assign(out.data(), out.data() + out.size());
  }
  EXPECT_EQ(u32_at(bytes, las_offset::number_of_point_records), 5u);
  // Returns alternate 1, 2, 1, 2, 1, which gives three first returns and two second returns.
  EXPECT_EQ(u32_at(bytes, las_offset::number_of_points_by_return), 3u);
  EXPECT_EQ(u32_at(bytes, las_offset::number_of_points_by_return + 4), 2u);
  // Bounds follow max_x in the order max_x, min_x, max_y, min_y, max_z, each as an 8-byte double.
  EXPECT_EQ(f64_at(bytes, las_offset::max_x), 1000.0 + 4.0);
  EXPECT_EQ(f64_at(bytes, las_offset::max_x + 8), 1000.0);
  EXPECT_EQ(f64_at(bytes, las_offset::max_x + 16), 0.0);
  EXPECT_NEAR(f64_at(bytes, las_offset::max_x + 24), -0.04, 1e-12);
  EXPECT_EQ(f64_at(bytes, las_offset::max_x + 32), 0.07);
}

// With no points in the inventory, the stale min_x and max_x values of 1 and 2 are not kept and
// the 500 offset is not added: all six bounds become 0.
TEST(LASwriterLAS, InventoryWithoutPointsWritesAZeroBox) {
  LASheader h;
  make_header(h, 2, 0, 0);
  h.x_offset = 500.0;
  h.min_x = 1;
  h.max_x = 2;
  ByteStreamOutArrayLE out;
  LASwriterLAS writer;
  ASSERT_TRUE(writer.open(&out, &h));
  ASSERT_TRUE(writer.update_header(&h, true));
  writer.close();
  const std::vector<U8> bytes(out.data(), out.data() + out.size());
  for (int i = 0; i < 6; i++) EXPECT_EQ(f64_at(bytes, las_offset::max_x + 8 * i), 0.0) << i;
}

// For point type 6, the legacy count and the five legacy by-return counts after it must all be 0,
// and only the 64-bit extended fields carry the counts.
TEST(LASwriterLAS, NewPointTypesKeepLegacyCountsAtZero) {
  LASheader h;
  make_header(h, 4, 6, 0);
  h.number_of_points_by_return[0] = 9;  // stale legacy values must not survive
  LASwriterLAS writer;
  ByteStreamOutArrayLE out;
  ASSERT_TRUE(writer.open(&out, &h));
  LASpoint p;
  p.init_layout(&h, 6, 30, &h);
  for (int i = 0; i < 4; i++) {
    p.extended_return_number = U8(1 + i);
    writer.write_point(&p);
    writer.update_inventory(&p);
  }
  ASSERT_TRUE(writer.update_header(&h, true));
  writer.close();
  const std::vector<U8> bytes(out.data(), out.data() + out.size());
  for (int i = 0; i < 6; i++)
    EXPECT_EQ(u32_at(bytes, las_offset::number_of_point_records + 4 * i), 0u);
  EXPECT_EQ(u64_at(bytes, las_offset::extended_number_of_point_records), 4u);
  // Each of returns 1 to 4 was written once, and each extended by-return count is 8 bytes wide.
  for (int r = 0; r < 4; r++) {
    EXPECT_EQ(u64_at(bytes, las_offset::extended_number_of_point_records + 8 + 8 * r), 1u);
  }
}

// What a pipe delivers, written through a FILE the writer cannot seek in.
std::vector<U8> write_through_pipe(const std::function<void(FILE*)>& write) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::vector<U8> got;
  // The drain thread reads while the writer writes, so a full pipe buffer never blocks the writer.
  // It stops when read returns 0 after fclose closes the write end.
  std::thread drain([&] {
    U8 block[4096];
    ssize_t n;
    while ((n = read(fds[0], block, sizeof(block))) > 0) got.insert(got.end(), block, block + n);
  });
  FILE* f = fdopen(fds[1], "wb");
  write(f);
  fclose(f);
  // The thread must be joined before got is returned, because it appends to got by reference.
  drain.join();
  close(fds[0]);
  return got;
}

// One EVLR of 4 bytes.
void add_tail_evlr(LASheader& h) {
  LASvlrRecord e;
  e.set_user_id("tail");
  e.record_id = 9;
  e.data = {1, 2, 3, 4};
  // The declared length must match the 4 data bytes, and the EVLR count is set to match the single
  // record that was pushed.
  e.record_length_after_header = 4;
  h.evlrs.push_back(e);
  h.number_of_extended_variable_length_records = 1;
}

// The announced count of 3 matches the points written, so the pipe output needs no patch and must
// equal the seekable output byte for byte. Only update_header fails, with a warning.
TEST(LASwriterLAS, PipeOutputKeepsPositionsRight) {
  LASheader h;
  make_header(h, 4, 6, 3);
  h.add_vlr("someone", 3, std::vector<U8>(5, 1));
  add_tail_evlr(h);
  const std::vector<U8> seekable = write_points(h, 3);
  std::string err;
  const std::vector<U8> piped = write_through_pipe([&](FILE* f) {
    LASwriterLAS writer;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(writer.open(f, &h));
    LASpoint p;
    p.init_layout(&h, 6, 30, &h);
    for (int i = 0; i < 3; i++) {
      p.X = i;
      p.Y = -i;
      p.Z = 2 * i;
      p.extended_return_number = U8(1 + i % 3);
      writer.write_point(&p);
    }
    EXPECT_FALSE(writer.update_header(&h, false));
    EXPECT_EQ(writer.close(), I64(seekable.size()));
    err = testing::internal::GetCapturedStderr();
  });
  EXPECT_EQ(err, "WARNING: stream not seekable. cannot update header.\n");
  EXPECT_TRUE(piped == seekable);
  // The EVLR starts after 375 header bytes, one VLR of 54 + 5 bytes, and 3 records of 30 bytes,
  // which gives 524.
  EXPECT_EQ(u64_at(piped, las_offset::start_of_first_evlr), 375u + 54 + 5 + 3 * 30);
}

// Compressed points through a pipe end where no header can say in advance:
// EVLRs after them could never be found and would hide the chunk table, so
// they are left out with a warning and the file stays readable.
TEST(LASwriterLAS, CompressedPipeOutputLeavesOutEVLRs) {
  LASheader h;
  make_header(h, 4, 6, 3);
  add_tail_evlr(h);
  // A stale start offset is set here to show that the written header does not copy it: the check
  // below expects 0.
  h.start_of_first_extended_variable_length_record = 12345;
  std::string err;
  const std::vector<U8> piped = write_through_pipe([&](FILE* f) {
    LASwriterLAS writer;
    testing::internal::CaptureStderr();
    // The third argument 3 is the value that write_vzk uses for point types 6 and up;
    // HeaderFieldsItRewrites shows that 2 is refused for type 6.
    ASSERT_TRUE(writer.open(f, &h, 3));
    LASpoint p;
    p.init_layout(&h, 6, 30, &h);
    for (int i = 0; i < 3; i++) {
      p.X = 1000 * i;
      p.extended_return_number = 1;
      writer.write_point(&p);
    }
    writer.close();
    err = testing::internal::GetCapturedStderr();
  });
  EXPECT_EQ(err, "WARNING: stream not seekable. cannot write 1 EVLRs after compressed points.\n");
  EXPECT_EQ(u64_at(piped, las_offset::start_of_first_evlr), 0u);
  ByteStreamInArrayLE in(piped.data(), I64(piped.size()));
  LASreaderLAS reader;
  ASSERT_TRUE(reader.open(&in));
  EXPECT_TRUE(reader.header.evlrs.empty());
  for (int i = 0; i < 3; i++) {
    ASSERT_TRUE(reader.read_point()) << i;
    EXPECT_EQ(reader.point.X, 1000 * i);
  }
  EXPECT_FALSE(reader.read_point());
}

// Unlike the case above, the announced 12 differs from the 10 points written, and a pipe cannot go
// back to fix it. Both warnings appear, and the size is 227 + 10 * 20 = 427.
TEST(LASwriterLAS, PipeOutputCannotPatchTheCount) {
  LASheader h;
  make_header(h, 2, 0, 12);
  std::string err;
  const std::vector<U8> piped = write_through_pipe([&](FILE* f) {
    LASwriterLAS writer;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(writer.open(f, &h));
    LASpoint p;
    p.init_layout(&h, 0, 20, &h);
    for (int i = 0; i < 10; i++) writer.write_point(&p);
    writer.close();
    err = testing::internal::GetCapturedStderr();
  });
  EXPECT_EQ(err,
            "WARNING: written 10 points but expected 12 points\n"
            "WARNING: stream not seekable. cannot update header from 12 to 10 points.\n");
  EXPECT_EQ(piped.size(), 227u + 200);
}

// A tiling record plus save_original makes the writer add two VLRs of its own: the tiling record
// (54 + 28 = 82 bytes) first, then a 230-byte original-count record.
TEST(LASwriterLAS, WriterRecordsForTilingAndOriginalCounts) {
  struct Case {
    bool buffer, reversible;
    const char* description;
  };
  const Case cases[] = {{true, true, "tile with buffer , reversible"},
                        {false, false, "tile without buffer "}};
  for (const Case& c : cases) {
    LASheader h;
    make_header(h, 2, 0, 2);
    h.vlr_parcelgrid = std::make_unique<LASvlrParcelgrid>();
    h.vlr_parcelgrid->level = 3;
    h.vlr_parcelgrid->implicit_levels = 7;
    h.vlr_parcelgrid->buffer = c.buffer;
    h.vlr_parcelgrid->reversible = c.reversible;
    h.vlr_parcelgrid->max_y = 2.5f;
    h.number_of_point_records = 2;
    h.save_original();
    const std::vector<U8> bytes = write_points(h, 2);
    EXPECT_EQ(u32_at(bytes, las_offset::offset_to_point_data), 227u + 82 + 230);
    EXPECT_EQ(u32_at(bytes, las_offset::number_of_vlrs), 2u);
    // The description starts 22 bytes into the first VLR header, after reserved, user_id,
    // record_id and the length field, and its text depends on buffer and reversible.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 227 + 22)), c.description);
    LASreaderLAS reader;
    ASSERT_TRUE(
        reader.open(std::make_unique<ByteStreamInArrayLE>(bytes.data(), I64(bytes.size()))));
    // The reader takes both records out of vlrs into typed members and reports the offset as
    // though they were absent.
    EXPECT_TRUE(reader.header.vlrs.empty());
    EXPECT_EQ(reader.header.offset_to_point_data, 227u);
    ASSERT_NE(reader.header.vlr_parcelgrid, nullptr);
    EXPECT_EQ(reader.header.vlr_parcelgrid->implicit_levels, 7u);
    EXPECT_EQ(reader.header.vlr_parcelgrid->buffer, c.buffer);
    EXPECT_EQ(reader.header.vlr_parcelgrid->reversible, c.reversible);
    EXPECT_EQ(reader.header.vlr_parcelgrid->max_y, 2.5f);
    ASSERT_NE(reader.header.vlr_lasoriginal, nullptr);
    EXPECT_EQ(reader.header.vlr_lasoriginal->number_of_point_records, 2);
    I64 n = 0;
    while (reader.read_point()) n++;
    EXPECT_EQ(n, 2);
  }
}

TEST(LASwriterLAS, HeaderFieldsItRewrites) {
  struct Case {
    const char* what;
    void (*edit)(LASheader&);
    bool ok;
    std::string err;
  };
  const Case cases[] = {
      {"version major", [](LASheader& h) { h.version_major = 2; }, true,
       "WARNING: unknown version 2.2 (should be 1.0 or 1.1 or 1.2 or 1.3 or 1.4)\n"
       "WARNING: header->version_major is 2. writing 1 instead.\n"},
      {"version minor",
       [](LASheader& h) {
         h.version_minor = 5;
         // A 375-byte header is given so that the size checks pass and only the unknown minor
         // version is rewritten.
         h.header_size = 375;
         h.offset_to_point_data = 375;
       },
       true,
       "WARNING: unknown version 1.5 (should be 1.0 or 1.1 or 1.2 or 1.3 or 1.4)\n"
       "WARNING: header->version_minor is 5. writing 4 instead.\n"},
      {"waveform start",
       [](LASheader& h) {
         h.version_minor = 3;
         // A 1.3 header of 235 bytes has room for the waveform field, so its nonzero value is
         // rewritten and a warning is printed.
         h.header_size = 235;
         h.offset_to_point_data = 235;
         h.start_of_waveform_data_packet_record = 99;
       },
       true, "WARNING: header->start_of_waveform_data_packet_record is 99. writing 0 instead.\n"},
      {"LAS 1.3 header without room for the waveform field",
       [](LASheader& h) { h.version_minor = 3; }, true, ""},
      {"LAS 1.4 header of 1.2 size", [](LASheader& h) { h.version_minor = 4; }, false,
       "ERROR: for LAS 1.4 header_size should at least be 375 but it is only 227\n"},
      {"offset not matching the records", [](LASheader& h) { h.offset_to_point_data = 300; }, false,
       "ERROR: wrote 227 bytes before the point data but offset_to_point_data is 300\n"},
      {"header size not matching its user data",
       [](LASheader& h) {
         // A header size of 230 with no user data in the header cannot be explained by the 227
         // field bytes, so open refuses it.
         h.header_size = 230;
         h.offset_to_point_data = 230;
       },
       false,
       "ERROR: header_size 230 does not hold the 227 bytes of LAS 1.2 fields and 0 bytes of "
       "header->user_data_in_header\n"},
      {"user data size without the bytes",
       [](LASheader& h) {
         // A nonzero user_data_after_header_size with no bytes behind it is refused even though
         // the offset was moved to match.
         h.user_data_after_header_size = 4;
         h.offset_to_point_data += 4;
       },
       false, "ERROR: there should be 4 bytes of data in header->user_data_after_header\n"},
      {"record length below the base size", [](LASheader& h) { h.point_data_record_length = 10; },
       true,
       "WARNING: point size 10 too small by 18 bytes for point type 1. assuming point_size of "
       "28\n"},
      {"compressing a new point type without the layered compressor", nullptr, false,
       "ERROR: point type 6 requires using \"native LAS 1.4 extension\" of Vorzak\n"},
  };
  for (const Case& c : cases) {
    LASheader h;
    make_header(h, 2, 1, 0);
    ByteStreamOutArrayLE out;
    LASwriterLAS writer;
    testing::internal::CaptureStderr();
    bool ok;
    if (c.edit) {
      c.edit(h);
      ok = writer.open(&out, &h);
    } else {
      // The case without an edit function checks point type 6 with compressor selector 2, which is
      // refused.
      make_header(h, 4, 6, 0);
      ok = writer.open(&out, &h, 2);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.what;
    EXPECT_EQ(ok, c.ok) << c.what;
    if (!ok) continue;
    writer.close();
    const std::vector<U8> bytes(out.data(), out.data() + out.size());
    // Bytes 24 and 25 are the version major and minor fields of the LAS public header.
    EXPECT_EQ(bytes[24], 1) << c.what;
    EXPECT_LE(bytes[25], 4) << c.what;
    EXPECT_EQ(bytes[las_offset::point_data_record_length], 28) << c.what;
    LASreaderLAS reader;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(reader.open(std::make_unique<ByteStreamInArrayLE>(bytes.data(), I64(bytes.size()))))
        << c.what;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(reader.header.start_of_waveform_data_packet_record, 0u) << c.what;
  }
}

// Point type 3 carries three items against the records' two, and a type-1 point of 32 bytes adds
// an extra-bytes item. Both are refused and not counted; only the matching 28-byte point counts.
TEST(LASwriterLAS, PointOfAnotherLayoutIsRefused) {
  LASheader h;
  make_header(h, 2, 1, 0);
  ByteStreamOutArrayLE out;
  LASwriterLAS writer;
  ASSERT_TRUE(writer.open(&out, &h));
  LASpoint p;
  p.init_layout(&h, 3, 34, &h);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(writer.write_point(&p));
  LASpoint q;
  q.init_layout(&h, 1, 32, &h);  // extra bytes the records do not have
  EXPECT_FALSE(writer.write_point(&q));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: point with 3 items cannot be written as records of 2 items\n"
            "ERROR: point with 3 items cannot be written as records of 2 items\n");
  LASpoint r;
  r.init_layout(&h, 1, 28, &h);
  EXPECT_TRUE(writer.write_point(&r));
  EXPECT_EQ(writer.points_written, 1);
  writer.close();
}

// open_nil writes nothing, yet close must report the same size as the real file: 227 + 54 + 33 + 7
// * 34.
TEST(LASwriterLAS, NilOutputMeasuresTheFile) {
  LASheader h;
  make_header(h, 2, 3, 7);
  h.add_vlr("someone", 1, std::vector<U8>(33));
  const std::vector<U8> bytes = write_points(h, 7);
  LASwriterLAS writer;
  ASSERT_TRUE(writer.open_nil(&h));
  LASpoint p;
  p.init_layout(&h, 3, 34, &h);
  for (int i = 0; i < 7; i++) writer.write_point(&p);
  EXPECT_EQ(writer.close(), I64(bytes.size()));
}

// The record length is 28 + 4, so that the extra attribute of 4 bytes fits in each record.
TEST(LASwriterLAS, ExtraBytesDescriptorsAreRewritten) {
  LASheader h;
  make_header(h, 2, 1, 1);
  h.point_data_record_length = 28 + 4;
  h.add_vlr("first", 1, std::vector<U8>(3));
  h.add_attribute(LASextraAttribute(9, "height", "before"));
  h.update_attributes_vlr();
  LASwriterLAS writer;
  ByteStreamOutArrayLE out;
  ASSERT_TRUE(writer.open(&out, &h));
  LASpoint p;
  p.init_layout(&h, 1, 32, &h);
  writer.write_point(&p);
  // Statistics learned while writing go into the descriptor afterwards.
  h.attributes[0].set_scale(0.5);
  // The third argument true rewrites the attribute descriptor VLR in place, so a scale set after
  // writing is found by the reader. false leaves the inventory out.
  ASSERT_TRUE(writer.update_header(&h, false, true));
  writer.close();
  const std::vector<U8> bytes(out.data(), out.data() + out.size());
  LASreaderLAS reader;
  ASSERT_TRUE(reader.open(std::make_unique<ByteStreamInArrayLE>(bytes.data(), I64(bytes.size()))));
  ASSERT_EQ(reader.header.number_attributes, 1);
  EXPECT_TRUE(reader.header.attributes[0].has_scale());
  EXPECT_EQ(reader.header.attributes[0].scale[0], 0.5);
}

// Each failed open prints exactly one error. Afterwards the writer has nothing open, so
// write_point fails and close returns 0.
TEST(LASwriterLAS, OpenFailures) {
  LASheader h;
  LASwriterLAS writer;
  ByteStreamOutArrayLE out;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(writer.open(static_cast<const char*>(nullptr), &h));
  EXPECT_FALSE(writer.open("/nonexistent/dir/out.las", &h));
  EXPECT_FALSE(writer.open(static_cast<FILE*>(nullptr), &h));
  EXPECT_FALSE(writer.open(static_cast<ByteStreamOut*>(nullptr), &h));
  EXPECT_FALSE(writer.open(&out, nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: file name pointer is zero\n"
            "ERROR: cannot open file '/nonexistent/dir/out.las' for write\n"
            "ERROR: file pointer is zero\n"
            "ERROR: ByteStreamOut pointer is zero\n"
            "ERROR: LASheader pointer is zero\n");
  LASpoint p;
  EXPECT_FALSE(writer.write_point(&p));
  EXPECT_EQ(writer.close(), 0);
}

}  // namespace

// A write that fails names what it was writing, wherever the disk fills:
// the public header, a VLR, the compressor record or the tiling record.
TEST(LASwriterLAS, AFailedWriteNamesTheField) {
  LASheader h;
  make_header(h, 2, 1, 0);
  h.add_vlr("owner", 7, std::vector<U8>(10, 1));
  h.vlr_parcelgrid = std::make_unique<LASvlrParcelgrid>();
  // The layout is the 227-byte header, then the VLR (54 + 10 bytes), then the compressor record of
  // two items (54 + 46 bytes), then the tiling record (54 + 28 bytes). Each room value below is an
  // offset in that layout: 115 is number_of_points_by_return[1], 219 is min_z, 281 is the VLR
  // data, 291 is the compressor record, and 391 and 445 are the tiling header and body.
  h.vlr_parcelgrid->level = 5;
  // 227 header bytes, the VLR (54 + 10), the compressor record of two items
  // (54 + 46), the tiling record (54 + 28).
  struct Case {
    I64 room;
    const char* message;
  } cases[] = {
      {0, "ERROR: writing header->file_signature\n"},
      {115, "ERROR: writing header->number_of_points_by_return[1]\n"},
      {219, "ERROR: writing header->min_z\n"},
      {227, "ERROR: writing header->vlrs[0].reserved\n"},
      {247, "ERROR: writing header->vlrs[0].record_length_after_header\n"},
      {281, "ERROR: writing 10 bytes of data from header->vlrs[0].data\n"},
      {291, "ERROR: writing reserved 43707\n"},
      {293, "ERROR: writing user_id vorzak encoded\n"},
      {313, "ERROR: writing description by vorzak of Quintrel (200304)\n"},
      {391, "ERROR: writing header->vlr_parcelgrid\n"},
      {445, "ERROR: writing header->vlr_parcelgrid->level 5\n"},
  };
  for (const Case& c : cases) {
    ShortOut out(c.room);
    LASwriterLAS writer;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(writer.open(&out, &h, 2));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.room;
  }
  ByteStreamOutArrayLE whole;
  LASwriterLAS writer;
  ASSERT_TRUE(writer.open(&whole, &h, 2));
  const std::vector<U8> bytes(whole.data(), whole.data() + whole.size());
  // With unlimited room, the points start at 227 + 64 + 100 + 82 = 473.
  EXPECT_EQ(u32_at(bytes, las_offset::offset_to_point_data), 473u);
}
