/*
 * Checks the uncompressed item codecs and the record reader and writer built on them. A POINT14
 * record is read into a LASpoint, its legacy and extended fields are compared, and it is written
 * back byte for byte. A legacy point is written in the POINT14 layout. Without a compressor,
 * records lie back to back, so truncation, seeking and configuration checks run on that plain
 * layout.
 */
#include "las/codec/lasitem_raw.hpp"

#include <gtest/gtest.h>

#include "las/core/laspoint.hpp"
#include "tests/las/codec/codec_test_util.hpp"

using namespace codec_test;

namespace {

// A POINT14 record with return r of n, the given flags byte, class and angle.
std::vector<U8> point14Record(U8 r, U8 n, U8 flags, U8 cls, I16 angle) {
  std::vector<U8> rec(30, 0);
  const I32 xyz[3] = {-5, 70000, 123};
  memcpy(rec.data(), xyz, 12);
  rec[12] = 0x34;
  rec[13] = 0x12;
  // The low nibble holds the return number and the high nibble the number of returns, so r=2, n=3
  // gives 0x32.
  rec[14] = U8(r | (n << 4));
  // Bits 0 to 3 are the classification flags (bit 2 is withheld), bits 4 and 5 are the scanner
  // channel, bit 6 is scan direction and bit 7 is edge of flight line, as the assertions below
  // split it.
  rec[15] = flags;
  rec[16] = cls;
  rec[17] = 99;
  memcpy(&rec[18], &angle, 2);
  rec[20] = 0x11;
  rec[21] = 0x22;
  const F64 t = 123456.789;
  memcpy(&rec[22], &t, 8);
  return rec;
}

struct Point14Case {
  U8 r, n, flags, cls;
  I16 angle;
  // legacy_r, legacy_n, legacy_class and rank are what the point's legacy fields must hold after
  // reading.
  int legacy_r, legacy_n, legacy_class, rank;
};

TEST(RawItems, Point14ReadsIntoLegacyAndExtendedFieldsAndWritesBack) {
  // Return 9 of 12 reads as legacy 6 of 7, and 12 of 12 as 7 of 7. Class 40 reads as legacy 0,
  // while 31 stays 31. Angle 2500 gives rank 15, and -30000 and 30000 give -128 and 127.
  const Point14Case cases[] = {
      {9, 12, 0x00, 2, 0, 6, 7, 2, 0},      {12, 12, 0x00, 2, 0, 7, 7, 2, 0},
      {5, 12, 0x00, 2, 0, 5, 7, 2, 0},      {3, 5, 0x00, 2, 0, 3, 5, 2, 0},
      {1, 1, 0x00, 40, 0, 1, 1, 0, 0},      {1, 1, 0x00, 31, -30000, 1, 1, 31, -128},
      {1, 1, 0x00, 1, 2500, 1, 1, 1, 15},   {1, 1, 0x00, 1, 30000, 1, 1, 1, 127},
      {2, 3, 0xFF, 7, -2500, 2, 3, 7, -15}, {0, 0, 0x3A, 0, 83, 0, 0, 0, 0},
  };
  LASscaleOffset so;
  for (const Point14Case& c : cases) {
    LASpoint p;
    // Point type 6 with a 30-byte record; item_targets[0] is the buffer its single item reads
    // into.
    ASSERT_TRUE(p.init_layout(&so, 6, 30, nullptr));
    const std::vector<U8> rec = point14Record(c.r, c.n, c.flags, c.cls, c.angle);
    ByteStreamInArrayLE in(rec.data(), 30);
    LASreadItemRaw_POINT14_LE reader;
    reader.init(&in);
    U32 context = 0;
    reader.read_item(p.item_targets[0], context);
    SCOPED_TRACE(testing::Message() << "r=" << int(c.r) << " n=" << int(c.n));
    EXPECT_EQ(p.X, -5);
    EXPECT_EQ(p.Y, 70000);
    EXPECT_EQ(p.intensity, 0x1234);
    EXPECT_EQ(p.return_number, c.legacy_r);
    EXPECT_EQ(p.number_of_returns, c.legacy_n);
    EXPECT_EQ(p.classification, c.legacy_class);
    EXPECT_EQ(p.scan_angle_rank, c.rank);
    EXPECT_EQ(p.extended_return_number, c.r);
    EXPECT_EQ(p.extended_number_of_returns, c.n);
    EXPECT_EQ(p.extended_classification, c.cls);
    EXPECT_EQ(p.extended_scan_angle, c.angle);
    EXPECT_EQ(p.extended_classification_flags, c.flags & 15);
    EXPECT_EQ(p.extended_scanner_channel, (c.flags >> 4) & 3);
    EXPECT_EQ(p.scan_direction_flag, (c.flags >> 6) & 1);
    EXPECT_EQ(p.edge_of_flight_line, c.flags >> 7);
    EXPECT_EQ(p.withheld_flag, (c.flags >> 2) & 1);
    EXPECT_EQ(p.user_data, 99);
    EXPECT_EQ(p.point_source_ID, 0x2211);
    EXPECT_EQ(p.gps_time, 123456.789);

    // unchanged, the point writes back its 30 bytes
    ByteStreamOutArrayLE out;
    LASwriteItemRaw_POINT14_LE writer;
    writer.init(&out);
    // The legacy fields are left as the reader set them, so the writer must rebuild the original
    // bytes, including returns above 7 and classes above 31.
    ASSERT_TRUE(writer.write_item(p.item_targets[0], context));
    ASSERT_EQ(out.size(), 30);
    EXPECT_EQ(std::vector<U8>(out.data(), out.data() + 30), rec);
  }
}

TEST(RawItems, LegacyPointWrittenAsPoint14) {
  LASscaleOffset so;
  LASpoint p;
  // A type 1 point (28 bytes) is given legacy values only; the POINT14 writer widens them from its
  // POINT10 part.
  ASSERT_TRUE(p.init_layout(&so, 1, 28, nullptr));
  p.return_number = 2;
  p.number_of_returns = 3;
  p.scan_angle_rank = -15;
  p.withheld_flag = 1;
  p.classification = 9;
  ByteStreamOutArrayLE out;
  LASwriteItemRaw_POINT14_LE writer;
  writer.init(&out);
  U32 context = 0;
  ASSERT_TRUE(writer.write_item(p.point10(), context));
  ASSERT_EQ(out.size(), 30);
  const U8* b = out.data();
  // 0x32 is return 2 of 3, 0x04 is the withheld bit, and rank -15 becomes angle -2500, the inverse
  // of 2500 reading as rank 15.
  EXPECT_EQ(b[14], 0x32);
  EXPECT_EQ(b[15], 0x04);
  EXPECT_EQ(b[16], 9);
  I16 angle;
  memcpy(&angle, b + 18, 2);
  EXPECT_EQ(angle, -2500);
}

TEST(RawItems, ByteItemMovesExactlyItsSize) {
  const U8 data[5] = {1, 2, 3, 4, 5};
  ByteStreamInArrayLE in(data, 5);
  // With item size 3 and a 5-byte stream, the reader must consume exactly three bytes and leave
  // target[3] untouched.
  LASreadItemRaw_BYTE reader(3);
  reader.init(&in);
  U8 target[5] = {9, 9, 9, 9, 9};
  U32 context = 0;
  reader.read_item(target, context);
  EXPECT_EQ(in.tell(), 3);
  EXPECT_EQ(target[2], 3);
  EXPECT_EQ(target[3], 9);
}

TEST(RawRecords, UncompressedRecordsAreBackToBackAndReadBack) {
  // Size 41 leaves seven bytes beyond 34, so extra bytes must be carried too.
  for (U16 size : {U16(34), U16(41)}) {
    const std::vector<Record> records = makeRecords(3, size, Pattern::RandomBytes, 200);
    LASscaleOffset so;
    LASpoint p;
    ASSERT_TRUE(p.init_layout(&so, 3, size, nullptr));
    const Encoded enc = encode(p.items, nullptr, records);
    ASSERT_TRUE(enc.ok);
    std::vector<U8> expected;
    for (const Record& r : records) expected.insert(expected.end(), r.begin(), r.end());
    EXPECT_EQ(enc.bytes, expected);

    const Decoded dec = decode(p.items, nullptr, enc.bytes, 200);
    EXPECT_EQ(dec.error, "");
    EXPECT_EQ(dec.records, records);

    // a compressor-0 configuration behaves the same
    Vorzak none = makeConfig(3, size, 0, 0, -1);
    EXPECT_EQ(encode(none.items, &none, records).bytes, expected);
  }
}

TEST(RawRecords, TruncatedRawStreamEndsWithEndOfFile) {
  const std::vector<Record> records = makeRecords(1, 28, Pattern::Realistic, 10);
  LASscaleOffset so;
  LASpoint p;
  ASSERT_TRUE(p.init_layout(&so, 1, 28, nullptr));
  Encoded enc = encode(p.items, nullptr, records);
  // This keeps four full 28-byte records plus five bytes of the fifth: four records decode, then
  // the partial one reports end-of-file.
  enc.bytes.resize(28 * 4 + 5);
  const Decoded dec = decode(p.items, nullptr, enc.bytes, 10);
  EXPECT_EQ(dec.records.size(), 4u);
  EXPECT_EQ(dec.error, "end-of-file");
}

TEST(RawRecords, SeekInRawStream) {
  const std::vector<Record> records = makeRecords(0, 20, Pattern::RandomBytes, 50);
  LASscaleOffset so;
  LASpoint p;
  ASSERT_TRUE(p.init_layout(&so, 0, 20, nullptr));
  const Encoded enc = encode(p.items, nullptr, records);
  // the point block starts after some header bytes
  std::vector<U8> file(100, 0xAB);
  file.insert(file.end(), enc.bytes.begin(), enc.bytes.end());
  ByteStreamInArrayLE in(file.data(), I64(file.size()));
  ASSERT_TRUE(in.seek(100));
  LASrecordReader reader;
  ASSERT_TRUE(reader.configure(1, p.items.data(), nullptr));
  ASSERT_TRUE(reader.attach(&in));
  // seek_record takes the current record index and the target: from 0 to 37, then, after one read,
  // from 38 back to 3.
  ASSERT_TRUE(reader.seek_record(0, 37));
  ASSERT_TRUE(reader.read_record(p.item_targets.data()));
  EXPECT_EQ(snapshot(p), records[37]);
  ASSERT_TRUE(reader.seek_record(38, 3));
  ASSERT_TRUE(reader.read_record(p.item_targets.data()));
  EXPECT_EQ(snapshot(p), records[3]);
}

TEST(RawRecords, ConfigureRejectsUnusableItems) {
  LASrecordWriter writer;
  LASrecordReader reader;
  const std::vector<std::vector<LASitem>> bad = {
      {LASitem(LASitem::POINT10, 20), LASitem(LASitem::BYTE, 0)},
      {LASitem(LASitem::POINT10, 21)},
      {},
  };
  for (const auto& items : bad) {
    EXPECT_FALSE(writer.configure(U32(items.size()), items.data(), nullptr));
    EXPECT_FALSE(reader.configure(U32(items.size()), items.data(), nullptr));
  }
}

}  // namespace
