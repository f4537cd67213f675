// The built binary reading and writing the binary side formats: records
// built byte by byte, converted to LAS and back, and the written bytes
// checked against their layouts.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "las/core/platform.hpp"
#include "las/io/lasreader_las.hpp"
#include "tests/support/las_builder.hpp"
#include "tests/support/test_data.hpp"
#include "tests/tool/run_tool.hpp"

namespace {

// What a point carries that the side formats can keep.
struct Pt {
  // Coordinates are the stored record integers, not scaled values, so a round trip only matches if
  // the scale and offset come back unchanged too.
  I32 X = 0, Y = 0, Z = 0;
  U16 intensity = 0;
  // Both must be 0 to 7: write_points packs ret into bits 0 to 2 and returns into bits 3 to 5 of
  // record byte 14.
  U8 ret = 1, returns = 1, klass = 0;
  U16 source = 0;
  F64 time = 0;
  // Sixteen-bit channels as LAS stores them; the binary side format keeps only each high byte, as
  // BinRecordBytesFollowTheNarrowLayout checks.
  U16 rgb[3] = {0, 0, 0};
  // Signed degrees, written as one byte at record offset 16; the QFIT test expects 20 here for a
  // scan azimuth word of 200000.
  I8 scan_angle = 0;
};

// Reads every point of a LAS file into Pt values in file order. If the file cannot be opened, the
// result is empty and no failure is recorded, so callers assert on the size. header_out receives a
// copy of the header. extra, when given, receives one vector of extra bytes per point, index for
// index with the points.
std::vector<Pt> read_points(const std::string& path, LASheader* header_out = nullptr,
                            std::vector<std::vector<U8>>* extra = nullptr) {
  std::vector<Pt> points;
  LASreaderLAS reader;
  if (!reader.open(path.c_str())) return points;
  if (header_out) header_out->copy_from(reader.header);
  while (reader.read_point()) {
    const LASpoint& p = reader.point;
    Pt q;
    q.X = p.X, q.Y = p.Y, q.Z = p.Z;
    q.intensity = p.intensity;
    q.ret = p.return_number, q.returns = p.number_of_returns, q.klass = p.classification;
    q.source = p.point_source_ID;
    q.time = p.gps_time;
    q.scan_angle = p.scan_angle_rank;
    for (int k = 0; k < 3; k++) q.rgb[k] = p.rgb[k];
    points.push_back(q);
    // Pushed right after the point, so extra[i] always belongs to points[i].
    if (extra) extra->push_back(p.extra_bytes);
  }
  // A read loop also ends on an error; this check tells that apart from a clean end and names the
  // file in the failure.
  EXPECT_FALSE(reader.failed()) << path;
  return points;
}

// Little-endian whatever the host: 0x01020304 becomes 04 03 02 01. The cast to U32 keeps the shift
// of a negative value well defined.
void put_i32(std::vector<U8>& b, I32 v) {
  for (int k = 0; k < 4; k++) b.push_back(U8(U32(v) >> (8 * k)));
}
// Big-endian twin of put_i32: 0x01020304 becomes 01 02 03 04, as the shapefile header words and
// big-endian QFIT files need.
void put_i32_be(std::vector<U8>& b, I32 v) {
  for (int k = 3; k >= 0; k--) b.push_back(U8(U32(v) >> (8 * k)));
}
// Low byte first; also used, through i16_samples, for signed samples cast to U16.
void put_u16(std::vector<U8>& b, U16 v) {
  b.push_back(U8(v));
  b.push_back(U8(v >> 8));
}
// Copies the eight bytes of the double as the host holds them, unlike the shift-based integer
// writers that fix the byte order.
void put_f64(std::vector<U8>& b, F64 v) {
  U8 bytes[8];
  memcpy(bytes, &v, 8);
  b.insert(b.end(), bytes, bytes + 8);
}
// Reads four bytes at offset at in host order; the caller must keep at + 4 within b.
I32 get_i32(const std::vector<U8>& b, size_t at) {
  I32 v;
  memcpy(&v, b.data() + at, 4);
  return v;
}
// Builds the value low byte first whatever the host; signed fields are recovered by casting the
// result to I16.
U16 get_u16(const std::vector<U8>& b, size_t at) {
  return U16(b[at] | (b[at + 1] << 8));
}
// The same host-order copy as put_f64, so a value written by put_f64 comes back bit for bit.
F64 get_f64(const std::vector<U8>& b, size_t at) {
  F64 v;
  memcpy(&v, b.data() + at, 8);
  return v;
}

// The 56-byte header of a binary point file.
std::vector<U8> bin_header(I32 version, U32 count, I32 units, F64 ox, F64 oy, F64 oz, bool time,
                           bool color) {
  // Field offsets: 0 size, 4 version, 8 a fixed word, 12 the four letters, 16 count, 20 units, 24
  // to 47 the three origin doubles, 48 time flag and 52 colour flag, adding up to 56 bytes.
  std::vector<U8> b;
  put_i32(b, 56);
  // The version picks the record layout: the tests pair 20010712 with 16-byte records and 20020715
  // with 20-byte ones.
  put_i32(b, version);
  put_i32(b, 970401);
  b.insert(b.end(), {'C', 'X', 'Y', 'Z'});
  // The count goes out as a signed word; the largest count used here is one billion, which fits.
  put_i32(b, I32(count));
  put_i32(b, units);
  put_f64(b, ox);
  put_f64(b, oy);
  put_f64(b, oz);
  // Each flag fills a whole 32-bit word holding 0 or 1.
  put_i32(b, time);
  put_i32(b, color);
  return b;
}

// A LAS 1.2 file of `points` in `type`, built byte by byte.
bool write_points(const std::string& path, U8 type, const F64 scale[3], const F64 offset[3],
                  const std::vector<Pt>& points) {
  // write_las_file is handed this spec. fill receives each point's index and a pointer to that
  // record's bytes, which it fills at fixed offsets.
  LasBuildSpec spec;
  spec.point_type = type;
  spec.num_points = I64(points.size());
  for (int k = 0; k < 3; k++) spec.scale[k] = scale[k], spec.offset[k] = offset[k];
  // points is captured by reference; it stays alive because write_las_file is called before this
  // function returns.
  spec.fill = [&](I64 index, U8* r) {
    const Pt& p = points[size_t(index)];
    memcpy(r, &p.X, 4);
    memcpy(r + 4, &p.Y, 4);
    memcpy(r + 8, &p.Z, 4);
    // Offsets follow the LAS 1.2 point record: intensity at 12, return byte at 14, class at 15,
    // scan angle at 16 and point source at 18. fill leaves byte 17 alone.
    memcpy(r + 12, &p.intensity, 2);
    r[14] = U8(p.ret | (p.returns << 3));
    r[15] = p.klass;
    r[16] = U8(p.scan_angle);
    memcpy(r + 18, &p.source, 2);
    // Optional fields follow the 20-byte base: time at 20 for types 1 and 3, then colour, so
    // colour starts at 20 for type 2 and at 28 for type 3.
    size_t at = 20;
    if (type == 1 || type == 3) {
      memcpy(r + at, &p.time, 8);
      at += 8;
    }
    if (type == 2 || type == 3) memcpy(r + at, p.rgb, 6);
  };
  return write_las_file(path, spec);
}

// Each test gets a fresh fixture and so its own TempDir. Tool runs get bare file names with
// dir.path(), while the test itself reads and writes through dir.file, so both sides must name the
// same directory.
class SideFormats : public ::testing::Test {
 protected:
  TempDir dir;
};

// Values each format keeps exactly: echo combinations that exist, intensities
// of 14 bits, times in steps of 0.2 ms and colours in their high bytes.
std::vector<Pt> keepable_points() {
  // Eight points whose fields stay within what every side format here keeps, so a round trip must
  // return them unchanged.
  std::vector<Pt> v;
  // Each pair is (return number, number of returns), with the return never above the count; k % 4
  // cycles through the pairs twice.
  const U8 combos[4][2] = {{1, 1}, {1, 2}, {2, 2}, {2, 3}};
  for (int k = 0; k < 8; k++) {
    Pt p;
    p.X = 100000 + 137 * k;
    p.Y = -200000 - 59 * k;
    p.Z = 3000 + 11 * k;
    // Intensities run 7, 1007, ..., 7007, all below 16384 and so within the 14 bits the narrow
    // binary record keeps.
    p.intensity = U16(1000 * k + 7);
    p.ret = combos[k % 4][0];
    p.returns = combos[k % 4][1];
    p.klass = U8(2 + k);
    p.source = 17;  // one flightline: the tool marks nothing
    // Steps of 0.0002 * 12345 = 2.469 s are a whole number of 0.2 ms ticks, the unit in which
    // binary records store time.
    p.time = 1000.0 + 0.0002 * (12345 * k);
    // Multiples of 256 leave the low byte zero, so keeping only the high byte loses nothing.
    p.rgb[0] = U16(256 * (10 + k));
    p.rgb[1] = U16(256 * (100 + k));
    p.rgb[2] = U16(256 * (200 + k));
    v.push_back(p);
  }
  return v;
}

// For each of the four point types, narrow and wide, converts LAS to binary, checks the binary
// header and size, converts back and compares every field the type carries.
TEST_F(SideFormats, LasToBinToLasKeepsWhatTheRecordsCarry) {
  const F64 scale[3] = {0.01, 0.01, 0.01};
  const F64 offset[3] = {500000, 4000000, 0};
  const std::vector<Pt> in = keepable_points();
  // The default records and the wider ones that "-obin ts16" asks for.
  for (int k = 0; k < 8; k++) {
    // k runs from 0 to 7: types 0, 1, 2 and 3 twice, the second pass asking for the wide records.
    const U8 type = U8(k % 4);
    const bool wide = k >= 4;
    SCOPED_TRACE(testing::Message() << int(type) << (wide ? " ts16" : " ts8"));
    ASSERT_TRUE(write_points(dir.file("in.las"), type, scale, offset, in));
    std::vector<std::string> words = {"-i", "in.las", "-o", "mid.bin"};
    if (wide) words.insert(words.end(), {"-obin", "ts16"});
    RunResult a = run_tool(words, dir.path());
    ASSERT_EQ(a.code, 0) << a.err;
    const std::vector<U8> bin = read_bytes_file(dir.file("mid.bin"));
    const bool time = type == 1 || type == 3, color = type >= 2;
    // Example: type 3 wide takes 20 + 4 + 4 = 28 bytes, so eight points make 56 + 224 = 280 bytes;
    // type 0 narrow takes 16 bytes a point.
    const size_t record = (wide ? 20 : 16) + (time ? 4 : 0) + (color ? 4 : 0);
    ASSERT_EQ(bin.size(), 56 + in.size() * record);
    EXPECT_EQ(get_i32(bin, 4), wide ? 20020715 : 20010712);
    EXPECT_EQ(get_i32(bin, 16), I32(in.size()));
    // Units are the inverse of the 0.01 scale.
    EXPECT_EQ(get_i32(bin, 20), 100);
    // The origin is minus the offset in units: -500000 * 100 = -50000000, and -4000000 * 100 for
    // y. The z offset of 0 gives an origin of 0.
    EXPECT_EQ(get_f64(bin, 24), -50000000.0);
    EXPECT_EQ(get_f64(bin, 32), -400000000.0);
    EXPECT_EQ(get_i32(bin, 48), time ? 1 : 0);
    EXPECT_EQ(get_i32(bin, 52), color ? 1 : 0);

    // The back conversion only has the binary file, so the checks below show that point type,
    // scale and offsets are rebuilt from flags, units and origin.
    RunResult b = run_tool({"-i", "mid.bin", "-o", "out.las"}, dir.path());
    ASSERT_EQ(b.code, 0) << b.err;
    LASheader h;
    const std::vector<Pt> out = read_points(dir.file("out.las"), &h);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_EQ(h.point_data_format, type);
    EXPECT_DOUBLE_EQ(h.x_scale_factor, 0.01);
    EXPECT_DOUBLE_EQ(h.x_offset, 500000.0);
    EXPECT_DOUBLE_EQ(h.y_offset, 4000000.0);
    for (size_t i = 0; i < in.size(); i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(out[i].X, in[i].X);
      EXPECT_EQ(out[i].Y, in[i].Y);
      EXPECT_EQ(out[i].Z, in[i].Z);
      EXPECT_EQ(out[i].intensity, in[i].intensity);
      EXPECT_EQ(out[i].ret, in[i].ret);
      EXPECT_EQ(out[i].returns, in[i].returns);
      EXPECT_EQ(out[i].klass, in[i].klass);
      EXPECT_EQ(out[i].source, in[i].source);
      // Time and colour are compared only where the type has them; elsewhere both sides keep their
      // defaults.
      if (time) {
        // The tolerance covers turning ticks back into seconds.
        EXPECT_NEAR(out[i].time, in[i].time, 1e-9);
      }
      if (color) {
        for (int k = 0; k < 3; k++) EXPECT_EQ(out[i].rgb[k], in[i].rgb[k]);
      }
    }
  }
}

// Writes one type 3 point and checks the 24-byte narrow record field by field, at offsets 56 to
// 79.
TEST_F(SideFormats, BinRecordBytesFollowTheNarrowLayout) {
  const F64 scale[3] = {0.001, 0.001, 0.01};
  const F64 offset[3] = {0, 0, 0};
  Pt p;
  p.X = 1500;  // 1.5 m at 1000 units: 1500
  p.Y = -2500;
  p.Z = 123;             // 1.23 m: 1230 units
  p.intensity = 0x7FFF;  // the top bit of 14 is lost
  p.ret = 3, p.returns = 3;
  p.klass = 9;
  p.source = 0x1234;
  p.time = 0.5;
  p.rgb[0] = 0xABCD, p.rgb[1] = 0x00FF, p.rgb[2] = 0xFF00;
  // Type 3 carries both time and colour, so the record is 16 + 4 + 4 = 24 bytes.
  ASSERT_TRUE(write_points(dir.file("one.las"), 3, scale, offset, {p}));
  RunResult r = run_tool({"-i", "one.las", "-o", "one.bin"}, dir.path());
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<U8> b = read_bytes_file(dir.file("one.bin"));
  ASSERT_EQ(b.size(), 56u + 24u);
  EXPECT_EQ(get_i32(b, 0), 56);
  EXPECT_EQ(get_i32(b, 8), 970401);
  EXPECT_EQ(memcmp(b.data() + 12, "CXYZ", 4), 0);
  EXPECT_EQ(get_i32(b, 20), 1000);  // the finest scale decides
  EXPECT_EQ(b[56], 9);              // class
  EXPECT_EQ(b[57], 0x34);           // low byte of the line
  // The top two bits carry echo code 3 for the third of three returns; the low 14 bits keep 0x7FFF
  // cut to 0x3FFF.
  EXPECT_EQ(get_u16(b, 58), U16((3 << 14) | 0x3FFF));
  EXPECT_EQ(get_i32(b, 60), 1500);
  EXPECT_EQ(get_i32(b, 64), -2500);
  EXPECT_EQ(get_i32(b, 68), 1230);
  EXPECT_EQ(get_i32(b, 72), 2500);  // 0.5 s in 0.2 ms
  // Each colour keeps its high byte: 0xABCD gives 0xAB, 0x00FF gives 0x00 and 0xFF00 gives 0xFF.
  // The fourth colour byte is zero.
  EXPECT_EQ(b[76], 0xAB);
  EXPECT_EQ(b[77], 0x00);
  EXPECT_EQ(b[78], 0xFF);
  EXPECT_EQ(b[79], 0);
}

// Builds binary files by hand in both layouts, with time and colour, and checks how the reader
// maps echo codes, classes, lines, intensities, times and colours into LAS.
TEST_F(SideFormats, BinReaderMapsEchoesAndBothRecordLayouts) {
  struct Echo {
    U32 echo;
    U8 ret, returns;
  };
  // Echo code to the expected (return, number of returns): 0 gives 1 of 1, 1 gives 1 of 2, 2 gives
  // 2 of 3, and 3 gives 2 of 2.
  const Echo echoes[4] = {{0, 1, 1}, {1, 1, 2}, {2, 2, 3}, {3, 2, 2}};
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "20-byte records" : "16-byte records");
    std::vector<U8> b =
        bin_header(wide ? 20020715 : 20010712, 4, 100, 1000.0, -2000.0, 50.0, true, true);
    for (int k = 0; k < 4; k++) {
      const I32 X = 10000 + k, Y = 20000 - k, Z = 300 + k;
      // Wide records hold X, Y, Z, a class byte, an echo byte, two zero bytes, a 16-bit line and a
      // 16-bit intensity: 20 bytes before time and colour.
      if (wide) {
        put_i32(b, X), put_i32(b, Y), put_i32(b, Z);
        b.push_back(U8(0xE0 | (5 + k)));  // only the low 5 bits are the class
        b.push_back(U8(echoes[k].echo));
        b.push_back(0), b.push_back(0);
        put_u16(b, 700);  // one flightline: nothing is marked
        put_u16(b, U16(40000 + k));
      } else {
        // Narrow records hold a class byte, a one-byte line and a 16-bit word with the echo in the
        // top two bits and the intensity in the low 14, then X, Y and Z: 16 bytes.
        b.push_back(U8(0xE0 | (5 + k)));
        b.push_back(70);
        // 9000 + k fits in 14 bits, so the intensity survives beside the echo code.
        put_u16(b, U16((echoes[k].echo << 14) | (9000 + k)));
        put_i32(b, X), put_i32(b, Y), put_i32(b, Z);
      }
      put_i32(b, 5000 * (k + 1));  // k + 1 seconds
      // Three colour bytes, each expected back as the high byte of its channel, and a fourth byte
      // that the checks ignore.
      b.insert(b.end(), {U8(1 + k), U8(2 + k), U8(3 + k), 0xEE});
    }
    ASSERT_TRUE(write_bytes_file(dir.file("t.bin"), b));
    RunResult r = run_tool({"-i", "t.bin", "-o", "t.las"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.err;
    LASheader h;
    const std::vector<Pt> out = read_points(dir.file("t.las"), &h);
    ASSERT_EQ(out.size(), 4u);
    // Time and colour together give point type 3.
    EXPECT_EQ(h.point_data_format, 3);
    EXPECT_DOUBLE_EQ(h.x_scale_factor, 0.01);
    EXPECT_DOUBLE_EQ(h.x_offset, -10.0);
    EXPECT_DOUBLE_EQ(h.y_offset, 20.0);
    EXPECT_DOUBLE_EQ(h.z_offset, -0.5);
    // Echo codes 0 and 1 give first returns and codes 2 and 3 give second returns, so each count
    // is 2.
    EXPECT_EQ(h.number_of_points_by_return[0], 2u);
    EXPECT_EQ(h.number_of_points_by_return[1], 2u);
    for (int k = 0; k < 4; k++) {
      SCOPED_TRACE(k);
      EXPECT_EQ(out[k].ret, echoes[k].ret);
      EXPECT_EQ(out[k].returns, echoes[k].returns);
      EXPECT_EQ(out[k].klass, 5 + k);
      EXPECT_EQ(out[k].X, 10000 + k);
      EXPECT_EQ(out[k].Z, 300 + k);
      // The narrow layout has one byte for the line, hence 70 there and 700 in the wide layout.
      EXPECT_EQ(out[k].source, wide ? 700 : 70);
      // The wide layout keeps a full 16-bit intensity such as 40000, beyond the 14 bits of the
      // narrow one.
      EXPECT_EQ(out[k].intensity, wide ? 40000 + k : 9000 + k);
      EXPECT_NEAR(out[k].time, k + 1.0, 1e-9);
      EXPECT_EQ(out[k].rgb[0], 256 * (1 + k));
      EXPECT_EQ(out[k].rgb[2], 256 * (3 + k));
    }
  }
}

// Damaged headers must fail the run with the given message as a prefix; a count larger than the
// data must still convert what is there.
TEST_F(SideFormats, DamagedBinFilesAreRefusedOrCutToWhatIsThere) {
  const std::vector<U8> good = bin_header(20010712, 3, 100, 0, 0, 0, false, false);
  struct Case {
    const char* name;
    std::vector<U8> bytes;
    int code;
    const char* message;
  };
  std::vector<Case> cases;
  // 30 bytes cannot hold the 56-byte header.
  cases.push_back({"short header", std::vector<U8>(good.begin(), good.begin() + 30), 1,
                   "ERROR: reading BIN header\n"});
  std::vector<U8> size = good;
  size[0] = 57;
  cases.push_back({"size", size, 1, "ERROR: corrupt BIN header. size != 56.\n"});
  std::vector<U8> recog = good;
  recog[12] = 'X';
  cases.push_back({"recog", recog, 1, "ERROR: corrupt BIN header. recog_str != CXYZ.\n"});
  std::vector<U8> units = good;
  memset(units.data() + 20, 0, 4);
  // Only the start of the message is given, so this case matches however the rest of the units
  // message reads.
  cases.push_back({"units", units, 1, "ERROR: corrupt BIN header. units"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_bytes_file(dir.file("bad.bin"), c.bytes));
    RunResult r = run_tool({"-i", "bad.bin", "-o", "bad.las"}, dir.path());
    EXPECT_NE(r.code, 0);
    // Compares the start of stderr, so each message must be the first thing written.
    EXPECT_EQ(r.err.substr(0, strlen(c.message)), c.message) << r.err;
  }
  // Announces a billion records, holds one and a half: one point comes out,
  // and the header says one.
  std::vector<U8> short_file = bin_header(20010712, 1000000000u, 100, 0, 0, 0, false, false);
  // With neither time nor colour, a record is 16 bytes, so 24 bytes are one record and half of a
  // second.
  for (int k = 0; k < 24; k++) short_file.push_back(U8(k));
  ASSERT_TRUE(write_bytes_file(dir.file("short.bin"), short_file));
  RunResult r = run_tool({"-i", "short.bin", "-o", "short.las"}, dir.path());
  // The exit code is not checked here; only the message, the single point and the corrected count
  // are.
  EXPECT_NE(r.err.find("ERROR: reading BIN row after 1 of 1000000000\n"), std::string::npos)
      << r.err;
  LASheader h;
  const std::vector<Pt> out = read_points(dir.file("short.las"), &h);
  EXPECT_EQ(out.size(), 1u);
  // The header count is rewritten to what was read, not the billion announced.
  EXPECT_EQ(h.number_of_point_records, 1u);
}

// A QFIT file of 40, 48 or 56-byte records in either byte order.
std::vector<U8> qfit_file(I32 length, bool big, const std::vector<std::vector<I32>>& records) {
  // Layout: the record length as the first word, zeros up to that length, then the word -9000000
  // and the point start offset 2 * length, zeros up to that offset, then the records. For length
  // 40 the header is 80 bytes and records start at offset 80.
  std::vector<U8> b;
  // Every word, header words included, is written in the chosen order, so the reader has to work
  // out the byte order from the file itself.
  auto put = [&](I32 v) { big ? put_i32_be(b, v) : put_i32(b, v); };
  put(length);
  b.resize(size_t(length), 0);
  put(-9000000);
  put(2 * length);
  b.resize(size_t(2 * length), 0);
  for (const std::vector<I32>& r : records) {
    // Each record has length / 4 words; short vectors are padded with zeros and longer ones are
    // cut.
    for (I32 k = 0; k < length / 4; k++) put(k < I32(r.size()) ? r[size_t(k)] : 0);
  }
  return b;
}

// Converts the same two 56-byte records written little-endian and big-endian and requires
// identical points and extra bytes; the first run's values are also checked against the words that
// made them.
TEST_F(SideFormats, QfitBigEndianEqualsItsLittleEndianTwin) {
  // The words the checks below rely on: 0 is time in milliseconds, 1 and 2 are y and x in
  // millionths of a degree, 3 is height in thousandths, 5 is intensity, and 6 to 8 are copied into
  // the extra bytes.
  const std::vector<std::vector<I32>> records = {
      {1000, 70500000, 190000000, 12345, 0, 321, 200000, -1500, 2500, 0, 0, 0, 0, 0},
      {2500, -60250000, 289500000, -500, 0, 65535 + 65536, 91000, 10, -20, 0, 7, 0, 0, 0},
  };
  std::vector<std::vector<Pt>> got;
  std::vector<std::vector<std::vector<U8>>> extras;
  for (const bool big : {false, true}) {
    ASSERT_TRUE(write_bytes_file(dir.file("q.qi"), qfit_file(56, big, records)));
    RunResult r = run_tool({"-i", "q.qi", "-o", "q.las"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.err;
    LASheader h;
    std::vector<std::vector<U8>> extra;
    got.push_back(read_points(dir.file("q.las"), &h, &extra));
    extras.push_back(extra);
    EXPECT_EQ(h.point_data_format, 1);
    // Type 1 takes 28 bytes; the 12 extra bytes hold words 6, 7 and 8 as three 32-bit values.
    EXPECT_EQ(h.point_data_record_length, 28 + 12);
    EXPECT_DOUBLE_EQ(h.x_scale_factor, 0.000001);
    EXPECT_DOUBLE_EQ(h.z_scale_factor, 0.001);
    // The 56-byte layout gives a scan azimuth attribute but no pulse width; only the 48-byte test
    // finds one.
    EXPECT_GE(h.get_attribute_index("scan azimuth"), 0);
    EXPECT_LT(h.get_attribute_index("pulse width"), 0);
  }
  ASSERT_EQ(got[0].size(), 2u);
  ASSERT_EQ(got[1].size(), 2u);
  const std::vector<Pt>& p = got[0];
  EXPECT_EQ(p[0].X, -170000000);  // 190 degrees east is 170 west
  EXPECT_EQ(p[0].Y, 70500000);
  EXPECT_EQ(p[0].Z, 12345);
  // A word 0 of 1000 becomes 1.0 s.
  EXPECT_NEAR(p[0].time, 1.0, 1e-12);
  EXPECT_EQ(p[0].intensity, 321);
  EXPECT_EQ(p[0].scan_angle, 20);  // 200 - 180 degrees
  EXPECT_EQ(p[1].X, 289500000 - 360000000);
  // Word 5, 65535 + 65536 = 131071, keeps its low 16 bits: 65535.
  EXPECT_EQ(p[1].intensity, 65535);  // low 16 bits
  // Word 6 of 91000 is 91 degrees; less 180 gives -89.
  EXPECT_EQ(p[1].scan_angle, -89);
  // The extra bytes are read in host order by get_i32 and hold words 6, 7 and 8 at offsets 0, 4
  // and 8.
  EXPECT_EQ(get_i32(extras[0][0], 0), 200000);
  EXPECT_EQ(get_i32(extras[0][0], 4), -1500);
  EXPECT_EQ(get_i32(extras[0][0], 8), 2500);
  for (size_t i = 0; i < 2; i++) {
    EXPECT_EQ(got[1][i].X, got[0][i].X);
    EXPECT_EQ(got[1][i].Y, got[0][i].Y);
    EXPECT_EQ(got[1][i].Z, got[0][i].Z);
    EXPECT_EQ(got[1][i].time, got[0][i].time);
    EXPECT_EQ(got[1][i].intensity, got[0][i].intensity);
    EXPECT_EQ(got[1][i].scan_angle, got[0][i].scan_angle);
    EXPECT_EQ(extras[1][i], extras[0][i]);
  }
}

// A 48-byte record of twelve words; word 10 carries 0x1F7, and the pulse width attribute keeps its
// low byte, 0xF7.
TEST_F(SideFormats, QfitOf48BytesCarriesThePulseWidth) {
  const std::vector<std::vector<I32>> records = {
      {5, 1000000, 2000000, 3000, 0, 9, 0, 0, 0, 0, 0x1F7, 0}};
  ASSERT_TRUE(write_bytes_file(dir.file("p.qi"), qfit_file(48, false, records)));
  RunResult r = run_tool({"-i", "p.qi", "-o", "p.las"}, dir.path());
  ASSERT_EQ(r.code, 0) << r.err;
  LASheader h;
  std::vector<std::vector<U8>> extra;
  ASSERT_EQ(read_points(dir.file("p.las"), &h, &extra).size(), 1u);
  const I32 pulse = h.get_attribute_index("pulse width");
  ASSERT_GE(pulse, 0);
  // One byte more than in the 56-byte case, for the pulse width.
  EXPECT_EQ(h.point_data_record_length, 28 + 13);
  EXPECT_EQ(extra[0][size_t(h.attribute_starts[pulse])], 0xF7);
}

// Each broken QFIT header must fail the run with the given message prefix; a file cut inside its
// header block must fail while reading it.
TEST_F(SideFormats, DamagedQfitFilesAreRefused) {
  std::vector<U8> offset_past_end = qfit_file(40, false, {{1, 2, 3}});
  // Offset 44 is the low byte of the start word at 40 + 4, so 80 becomes 255, past the end of a
  // file of 80 + 40 = 120 bytes.
  offset_past_end[44] = 0xFF;  // the start offset, far past the end
  std::vector<U8> length = qfit_file(40, false, {});
  // The first word now claims 44-byte records, a length the expected message refuses.
  length[0] = 44;
  struct Case {
    const char* name;
    std::vector<U8> bytes;
    const char* message;
  };
  const Case cases[] = {
      {"empty", {}, "ERROR: reading QFIT header\n"},
      {"length", length, "ERROR: corrupt QFIT header.\n"},
      {"cut in the header", std::vector<U8>(length.begin(), length.begin() + 20),
       "ERROR: corrupt QFIT header.\n"},
      {"offset", offset_past_end, "ERROR: QFIT point start offset"},
  };
  // Cut to 30 bytes, the file ends inside its first 40-byte block, and the expected message names
  // that 40-byte read.
  std::vector<U8> cut = qfit_file(40, false, {});
  cut.resize(30);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_bytes_file(dir.file("bad.qi"), c.bytes));
    RunResult r = run_tool({"-i", "bad.qi", "-o", "bad.las"}, dir.path());
    EXPECT_NE(r.code, 0);
    EXPECT_EQ(r.err.substr(0, strlen(c.message)), c.message) << r.err;
  }
  ASSERT_TRUE(write_bytes_file(dir.file("cut.qi"), cut));
  RunResult r = run_tool({"-i", "cut.qi", "-o", "cut.las"}, dir.path());
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(r.err.substr(0, 22), "ERROR: reading 40 byte") << r.err;
}

// Writes five type 1 points in degree-sized coordinates to QFIT, checks the header and the first
// record's words, then reads the file back and compares coordinates, intensity and time.
TEST_F(SideFormats, LasToQfitToLasKeepsTheWords) {
  const F64 scale[3] = {0.000001, 0.000001, 0.001};
  const F64 offset[3] = {0, 0, 0};
  std::vector<Pt> in;
  for (int k = 0; k < 5; k++) {
    Pt p;
    p.X = -70500000 + 1000 * k;  // -70.5 degrees and east of it
    p.Y = 41250000 - 777 * k;
    p.Z = -1234 + 100 * k;
    p.intensity = U16(50 * k);
    p.time = 12.345 + k;
    in.push_back(p);
  }
  ASSERT_TRUE(write_points(dir.file("in.las"), 1, scale, offset, in));
  RunResult a = run_tool({"-i", "in.las", "-o", "mid.qi"}, dir.path());
  ASSERT_EQ(a.code, 0) << a.err;
  const std::vector<U8> q = read_bytes_file(dir.file("mid.qi"));
  // 80 header bytes for 40-byte records, plus five records.
  ASSERT_EQ(q.size(), 80u + 5u * 40u);
  EXPECT_EQ(get_i32(q, 0), 40);
  EXPECT_EQ(memcmp(q.data() + 4, "via LASwriterQFIT (version 200304)", 34), 0);
  EXPECT_EQ(get_i32(q, 40), -9000000);
  EXPECT_EQ(get_i32(q, 44), 80);
  // The time of 12.345 s is stored as 12345 in word 0.
  EXPECT_EQ(get_i32(q, 80 + 0), 12345);
  EXPECT_EQ(get_i32(q, 80 + 4), 41250000);
  // The longitude is written as 360 - 70.5 = 289.5 degrees and comes back as -70.5 on reading, as
  // the round trip below requires.
  EXPECT_EQ(get_i32(q, 80 + 8), 360000000 - 70500000);
  // A Z of -1234 at scale 0.001 is -1.234, written as -1234 thousandths.
  EXPECT_EQ(get_i32(q, 80 + 12), -1234);
  EXPECT_EQ(get_i32(q, 80 + 16), 0);

  RunResult b = run_tool({"-i", "mid.qi", "-o", "out.las"}, dir.path());
  ASSERT_EQ(b.code, 0) << b.err;
  const std::vector<Pt> out = read_points(dir.file("out.las"));
  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 0; i < in.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out[i].X, in[i].X);
    EXPECT_EQ(out[i].Y, in[i].Y);
    EXPECT_EQ(out[i].Z, in[i].Z);
    EXPECT_EQ(out[i].intensity, in[i].intensity);
    EXPECT_NEAR(out[i].time, in[i].time, 1e-9);
  }
}

// X = 50000000 at scale 0.01 is 500000, far outside any longitude, so writing QFIT must fail.
TEST_F(SideFormats, QfitOutputRefusesPointsOutsideLongitudeAndLatitude) {
  const F64 scale[3] = {0.01, 0.01, 0.01};
  const F64 offset[3] = {0, 0, 0};
  Pt p;
  p.X = 50000000;  // 500000 m
  ASSERT_TRUE(write_points(dir.file("utm.las"), 0, scale, offset, {p}));
  RunResult r = run_tool({"-i", "utm.las", "-o", "utm.qi"}, dir.path());
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.err.find("ERROR: bounding box (500000 0 / 500000 0) exceeds longitude / latitude\n"),
            std::string::npos)
      << r.err;
  // The failed run must not leave an output file behind.
  EXPECT_FALSE(platform::file_exists(dir.file("utm.qi").c_str()));
}

// VRML output prints coordinates with as many decimals as the scale has, colours as fractions, and
// a fixed material when there are no colours.
TEST_F(SideFormats, VrmlListsThePointsAndTheirColours) {
  const F64 scale[3] = {0.01, 0.01, 0.001};
  const F64 offset[3] = {0, 0, 0};
  Pt p;
  p.X = 1230, p.Y = -5, p.Z = 7;
  p.rgb[0] = 255, p.rgb[1] = 0x8000, p.rgb[2] = 65280;
  ASSERT_TRUE(write_points(dir.file("c.las"), 2, scale, offset, {p}));
  ASSERT_TRUE(write_points(dir.file("g.las"), 0, scale, offset, {p}));
  RunResult a = run_tool({"-i", "c.las", "-o", "c.wrl"}, dir.path());
  ASSERT_EQ(a.code, 0) << a.err;
  RunResult b = run_tool({"-i", "g.las", "-o", "g.wrl"}, dir.path());
  ASSERT_EQ(b.code, 0) << b.err;
  const std::vector<U8> c = read_bytes_file(dir.file("c.wrl"));
  const std::vector<U8> g = read_bytes_file(dir.file("g.wrl"));
  // 1230 at 0.01 prints as 12.30, -5 at 0.01 as -0.05 and 7 at 0.001 as 0.007. In the colour list,
  // 0x8000 prints as 0.50 and 65280 as 1.00.
  EXPECT_EQ(std::string(c.begin(), c.end()),
            "Shape {\n\tgeometry PointSet {\n\t\tcoord Coordinate {\n\t\t\tpoint [\n"
            "12.30 -0.05 0.007\n\t\t\t]\n\t\t}\n\t\tcolor Color {\n\t\t\tcolor [\n"
            "1.00 0.50 1.00\n\t\t\t]\n\t\t}\n\t}\n}\n");
  // Without colours the shape gets a material block and no colour node.
  EXPECT_EQ(std::string(g.begin(), g.end()),
            "Shape {\n\tappearance Appearance {\n\t\tmaterial Material {\n"
            "\t\t\temissiveColor .5 .2 .7\n\t\t}\n\t}\n\tgeometry PointSet {\n"
            "\t\tcoord Coordinate {\n\t\t\tpoint [\n12.30 -0.05 0.007\n\t\t\t]\n\t\t}\n\t}\n}\n");

  // A parse string decides about the colours: without "RGB" none are
  // written, and asking for them where the points have none is warned about.
  RunResult plain = run_tool({"-i", "c.las", "-o", "p.wrl", "-oparse", "xyz"}, dir.path());
  ASSERT_EQ(plain.code, 0) << plain.err;
  // Leaving RGB out of the parse string drops the colours and gives exactly the uncoloured file.
  EXPECT_EQ(read_bytes_file(dir.file("p.wrl")), g);
  RunResult asked = run_tool({"-i", "g.las", "-o", "a.wrl", "-oparse", "xyzRGB"}, dir.path());
  ASSERT_EQ(asked.code, 0) << asked.err;
  EXPECT_NE(asked.err.find("WARNING: points do not have RGB colors\n"), std::string::npos)
      << asked.err;
  // The warning does not stop the run, and the output equals the uncoloured file.
  EXPECT_EQ(read_bytes_file(dir.file("a.wrl")), g);
}

// World coordinates, after scale and offset.
struct XYZ {
  F64 x, y, z;
};

// The coordinates of a LAS file's points, and its header.
std::vector<XYZ> read_xyz(const std::string& path, LASheader* header_out) {
  std::vector<XYZ> points;
  LASreaderLAS reader;
  if (!reader.open(path.c_str())) return points;
  header_out->copy_from(reader.header);
  while (reader.read_point()) {
    // get_x, get_y and get_z apply scale and offset to the stored integers.
    points.push_back({reader.point.get_x(), reader.point.get_y(), reader.point.get_z()});
  }
  return points;
}

bool write_text(const std::string& path, const std::string& text) {
  return write_bytes_file(path, std::vector<U8>(text.begin(), text.end()));
}

// Compares point by point within 1e-6. The size check is an ASSERT inside a helper, so on a
// mismatch it returns only from this function and the calling test goes on.
void expect_points(const std::vector<XYZ>& got, const std::vector<XYZ>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(got[i].x, want[i].x, 1e-6);
    EXPECT_NEAR(got[i].y, want[i].y, 1e-6);
    EXPECT_NEAR(got[i].z, want[i].z, 1e-6);
  }
}

// Converts small ASCII grids and checks points, counts, point type 0 and the raster VLR, then the
// raster record's fields for one grid.
TEST_F(SideFormats, AsciiGridsGiveOnePointPerValidCell) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> options;
    std::vector<XYZ> points;
    const char* warning;  // expected somewhere in the messages, or empty
  };
  // 3 columns and 2 rows of cells of 2 from the lower-left corner (100, 200), with -1 meaning no
  // data. Cell centres are x = 100 + 2 * col + 1 and y = 200 + 2 * (1 - row) + 1, so row 0 lies at
  // y 203.
  const std::string header =
      "ncols 3\nnrows 2\nxllcorner 100\nyllcorner 200\ncellsize 2\nNODATA_value -1\n";
  // The first text row is the northernmost: its 1 and 2 land at y 203, its -1 is skipped, and the
  // second row lands at y 201. With XLLCENTER and YLLCENTER the values are already centres, so 7
  // lands at (10, 25) and 8 at (10, 20) on cells of 5.
  const std::vector<Case> cases = {
      {"rows from north to south",
       header + "1 2 -1\n4 5 6\n",
       {},
       {{101, 203, 1}, {103, 203, 2}, {101, 201, 4}, {103, 201, 5}, {105, 201, 6}},
       ""},
      {"centres given",
       "NCOLS 1\nNROWS 2\nXLLCENTER 10\nYLLCENTER 20\nCELLSIZE 5\n7\n8\n",
       {},
       {{10, 25, 7}, {10, 20, 8}},
       ""},
      {"decimal commas",
       header + "12,5 -1 -1\n-1 -1 0,25\n",
       {"-comma_not_point"},
       {{101, 203, 12.5}, {105, 201, 0.25}},
       ""},
      {"only no data",
       header + "-1 -1 -1\n-1 -1 -1\n",
       {},
       {},
       "WARNING: ASC raster contains only no data values\n"},
      {"short",
       header + "1 2 3\n4\n",
       {},
       {{101, 203, 1}, {103, 203, 2}, {105, 203, 3}, {101, 201, 4}},
       "WARNING: end-of-file after 1 of 2 rows and 1 of 3 cols. read 4 points\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_text(dir.file("g.asc"), c.text));
    std::vector<std::string> args = {"-i", "g.asc", "-o", "g.las"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult r = run_tool(args, dir.path());
    // A short raster is written as far as it goes, but fails the run.
    const bool short_input = strstr(c.warning, "end-of-file") != nullptr;
    // Exit code 1 only for the short grid; every other case must succeed.
    ASSERT_EQ(r.code, short_input ? 1 : 0) << r.err;
    if (short_input) {
      EXPECT_NE(r.err.find("ERROR: not all points of 'g.asc' could be read\n"), std::string::npos)
          << r.err;
    }
    if (*c.warning) {
      EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    }
    LASheader h;
    expect_points(read_xyz(dir.file("g.las"), &h), c.points);
    EXPECT_EQ(h.number_of_point_records, c.points.size());
    EXPECT_EQ(h.point_data_format, 0);
    // An empty grid leaves the z range at 0.
    if (c.points.empty()) {
      EXPECT_EQ(h.min_z, 0.0);
      EXPECT_EQ(h.max_z, 0.0);
    }
    // The raster VLR is present in every case, the empty and short ones included, with 80 bytes of
    // data.
    const I32 raster = h.find_vlr("Raster VZK", 7113);
    ASSERT_GE(raster, 0);
    ASSERT_EQ(h.vlrs[size_t(raster)].data.size(), 80u);
  }
  // The raster record of the first grid: 3 x 2 cells of 2 from (100, 200).
  ASSERT_TRUE(write_text(dir.file("g.asc"), header + "1 2 -1\n4 5 6\n"));
  ASSERT_EQ(run_tool({"-i", "g.asc", "-o", "g.las"}, dir.path()).code, 0);
  LASheader h;
  read_xyz(dir.file("g.las"), &h);
  const std::vector<U8>& v = h.vlrs[size_t(h.find_vlr("Raster VZK", 7113))].data;
  // The words at 0 and 4 must be 1 and 32; 8 and 12 hold the 3 columns and 2 rows, 24 the cell
  // size, and 56 and 64 the lower-left corner.
  EXPECT_EQ(get_i32(v, 0), 1);
  EXPECT_EQ(get_i32(v, 4), 32);
  EXPECT_EQ(get_i32(v, 8), 3);
  EXPECT_EQ(get_i32(v, 12), 2);
  EXPECT_EQ(get_f64(v, 24), 2.0);
  EXPECT_EQ(get_f64(v, 56), 100.0);
  EXPECT_EQ(get_f64(v, 64), 200.0);
  // The header bounds are cell centres: 101 to 105 in x and up to 203 in y, not the cell edges 100
  // to 106.
  EXPECT_DOUBLE_EQ(h.min_x, 101.0);
  EXPECT_DOUBLE_EQ(h.max_x, 105.0);
  EXPECT_DOUBLE_EQ(h.max_y, 203.0);
}

// Grids without values, with absurd sizes or without ncols must fail with the given message
// prefix.
TEST_F(SideFormats, AsciiGridsThatCannotBeAreRefused) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"no data line", "ncols 2\nnrows 2\n", "ERROR: was not able to find header\n"},
      {"hostile ncols", "ncols 2000000000\nnrows 1\ncellsize 1\n1 2 3\n", "ERROR: ncols"},
      {"hostile nrows", "ncols 1\nnrows 2000000000\ncellsize 1\n1\n", "ERROR: ncols"},
      {"no ncols", "nrows 1\ncellsize 1\n1\n", "ERROR: ncols"},
  };
  // The hostile nrows and missing ncols cases expect the same 'ERROR: ncols' prefix as the hostile
  // ncols case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_text(dir.file("bad.asc"), c.text));
    RunResult r = run_tool({"-i", "bad.asc", "-o", "bad.las"}, dir.path());
    EXPECT_NE(r.code, 0);
    EXPECT_EQ(r.err.substr(0, strlen(c.message)), c.message) << r.err;
  }
}

// Writes each sample as its 16-bit two's complement, low byte first: -4 becomes FC FF.
std::vector<U8> i16_samples(const std::vector<I16>& values) {
  std::vector<U8> b;
  for (I16 v : values) put_u16(b, U16(v));
  return b;
}

// Each case writes r.hdr, an optional r.blw world file and r.bil, converts them, and checks the
// points, the count, the listed messages and the raster VLR.
TEST_F(SideFormats, BilRastersReadTheFirstBandOfEachRow) {
  struct Case {
    const char* name;
    std::string hdr;
    std::string blw;  // none when empty
    std::vector<U8> data;
    std::vector<XYZ> points;
    std::vector<const char*> warnings;
  };
  // Four floats in host byte order: 1.5, -9999, 2.25 and 3.0.
  std::vector<U8> floats;
  for (F32 f : {1.5f, -9999.0f, 2.25f, 3.0f}) {
    U8 b[4];
    memcpy(b, &f, 4);
    floats.insert(floats.end(), b, b + 4);
  }
  // Motorola byte order: the most significant byte first.
  std::vector<U8> big_floats;
  // Reverses each group of four bytes, giving the opposite order to floats.
  for (size_t k = 0; k < floats.size(); k += 4) {
    for (int i = 3; i >= 0; i--) big_floats.push_back(floats[k + size_t(i)]);
  }
  // Worked cases: with no world file, the top row lands at y 1.5. In the three-band case each row
  // holds band 1 and then bands 2 and 3, so only 1, 2 and 3, 0 are read, and the 0 is dropped as
  // NODATA; the world file's steps 10 and -5 put 2 at x 1010 and 3 at y 1995. In the float cases
  // the -9999 sample is dropped though no NODATA is named. Big-endian 01 02 reads as 258 and FF FE
  // as -2.
  const std::vector<Case> cases = {
      {"no world file, no origin",
       "ncols 2\nnrows 2\nnbands 1\nnbits 16\npixeltype signedint\n",
       "",
       i16_samples({1, 2, 3, -4}),
       {{0.5, 1.5, 1}, {1.5, 1.5, 2}, {0.5, 0.5, 3}, {1.5, 0.5, -4}},
       {"WARNING: cannot open files 'r.blw' or 'r.BLW'\n",
        "WARNING: ulxcenter was not set. setting to 0.5\n",
        "WARNING: ulycenter was not set. setting to 1.5\n"}},
      {"world file and three bands",
       "# comment\nNCOLS 2\nNROWS 2\nNBANDS 3\nNBITS 16\nLAYOUT BIL\nNODATA 0\n",
       "10\n0\n0\n-5\n1000\n2000\n",
       i16_samples({1, 2, 91, 92, 93, 94, 3, 0, 95, 96, 97, 98}),
       {{1000, 2000, 1}, {1010, 2000, 2}, {1000, 1995, 3}},
       {"WARNING: BIL raster has 3 bands. reading only the first\n"}},
      {"float samples from the header's origin",
       "ncols 2\nnrows 2\nnbands 1\nnbits 32\npixeltype float\nulxmap 7\nulymap 9\nxdim 2\nydim "
       "3\n",
       "",
       floats,
       {{7, 9, 1.5}, {7, 6, 2.25}, {9, 6, 3.0}},
       {}},
      {"big-endian integers",
       "ncols 3\nnrows 1\nnbands 1\nnbits 16\npixeltype signedint\nbyteorder M\nulxmap 0\n"
       "ulymap 0\nxdim 1\nydim 1\n",
       "",
       {0x01, 0x02, 0xFF, 0xFE, 0x00, 0x07},
       {{0, 0, 258}, {1, 0, -2}, {2, 0, 7}},
       {}},
      {"big-endian floats",
       "ncols 2\nnrows 2\nnbands 1\nnbits 32\npixeltype float\nbyteorder M\nulxmap 7\n"
       "ulymap 9\nxdim 2\nydim 3\n",
       "",
       big_floats,
       {{7, 9, 1.5}, {7, 6, 2.25}, {9, 6, 3.0}},
       {}},
      {"short file",
       "ncols 2\nnrows 3\nnbands 1\nnbits 8\n",
       "1\n0\n0\n-1\n0\n2\n",
       {5, 6, 7},
       {{0, 2, 5}, {1, 2, 6}, {0, 1, 7}},
       {"WARNING: end-of-file after 1 of 3 rows and 1 of 2 cols. read 3 points\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed first, so a world file left by an earlier case is not picked up by a case that gives
    // none.
    remove(dir.file("r.blw").c_str());
    ASSERT_TRUE(write_text(dir.file("r.hdr"), c.hdr));
    if (!c.blw.empty()) {
      ASSERT_TRUE(write_text(dir.file("r.blw"), c.blw));
    }
    ASSERT_TRUE(write_bytes_file(dir.file("r.bil"), c.data));
    RunResult r = run_tool({"-i", "r.bil", "-o", "r.las"}, dir.path());
    // A short raster is written as far as it goes, but fails the run.
    bool short_input = false;
    // As with ASCII grids, a short raster fails the run while its points are still written.
    for (const char* w : c.warnings) short_input = short_input || strstr(w, "end-of-file");
    ASSERT_EQ(r.code, short_input ? 1 : 0) << r.err;
    for (const char* w : c.warnings) EXPECT_NE(r.err.find(w), std::string::npos) << w << r.err;
    LASheader h;
    expect_points(read_xyz(dir.file("r.las"), &h), c.points);
    EXPECT_EQ(h.number_of_point_records, c.points.size());
    EXPECT_GE(h.find_vlr("Raster VZK", 7113), 0);
  }
}

// A missing header, a header without nbits, or rows longer than the file must fail the run and
// report the given message somewhere in stderr.
TEST_F(SideFormats, BilRastersWithoutTheirDescriptionAreRefused) {
  struct Case {
    const char* name;
    const char* hdr;  // nullptr: no header file
    std::vector<U8> data;
    const char* message;
  };
  // In the last case a row is 100000 columns * 30000 bands * 4 bytes = 12000000000 bytes, more
  // than 32 bits can count and far more than the two data bytes.
  const Case cases[] = {
      {"no header file", nullptr, {1, 2}, "ERROR: cannot open files 'r.hdr' or 'r.HDR'\n"},
      {"no nbits",
       "ncols 1\nnrows 1\nnbands 1\n",
       {1, 2},
       "WARNING: not able to find all entries in HDR file\n"},
      {"rows longer than the file",
       "ncols 100000\nnrows 1\nnbands 30000\nnbits 32\n",
       {1, 2},
       "ERROR: BIL rows of"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed first, so the case without a header file really has none.
    remove(dir.file("r.hdr").c_str());
    if (c.hdr) {
      ASSERT_TRUE(write_text(dir.file("r.hdr"), c.hdr));
    }
    ASSERT_TRUE(write_bytes_file(dir.file("r.bil"), c.data));
    RunResult r = run_tool({"-i", "r.bil", "-o", "r.las"}, dir.path());
    EXPECT_NE(r.code, 0);
    // Searched anywhere rather than matched as a prefix: the no-nbits case expects a warning that
    // need not come first.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// A shapefile of `type` whose records are given as their content after the
// shape type; the file length and header box are filled in.
std::vector<U8> shapefile(I32 type, const std::vector<std::vector<F64>>& records, const F64 box[8],
                          I32 claimed_count = -1) {
  // A 100-byte main header: the big-endian file code 9994, five zero words and the big-endian file
  // length in 16-bit words, then the little-endian version 1000, the shape type and the
  // eight-double box. Each record is a big-endian number counting from 1 and a content length in
  // 16-bit words, followed by the content.
  std::vector<U8> b;
  put_i32_be(b, 9994);
  for (int k = 0; k < 5; k++) put_i32_be(b, 0);
  put_i32_be(b, 0);  // length, below
  put_i32(b, 1000);
  put_i32(b, type);
  for (int k = 0; k < 8; k++) put_f64(b, box[k]);
  I32 number = 1;
  for (const std::vector<F64>& r : records) {
    std::vector<U8> c;
    put_i32(c, type);
    for (size_t k = 0; k < r.size(); k++) {
      // A multipoint's count is the value after its box.
      if ((type == 8 || type == 18 || type == 28) && k == 4) {
        // claimed_count replaces the count in every record, so a test can claim more points than a
        // record holds.
        put_i32(c, claimed_count >= 0 ? claimed_count : I32(r[k]));
      } else {
        put_f64(c, r[k]);
      }
    }
    put_i32_be(b, number++);
    // Content length in 16-bit words: a type 1 point is 4 + 16 = 20 bytes, so 10.
    put_i32_be(b, I32(c.size() / 2));
    b.insert(b.end(), c.begin(), c.end());
  }
  const I32 words = I32(b.size() / 2);
  // Patches the file length big-endian into bytes 24 to 27. One type 1 record gives 100 + 8 + 20 =
  // 128 bytes, stored as 64.
  for (int k = 0; k < 4; k++) b[24 + k] = U8(U32(words) >> (8 * (3 - k)));
  return b;
}

// Converts point and multipoint shapefiles with and without z or measures; measures never turn
// into z here, and z is 0 where the type has none.
TEST_F(SideFormats, ShapefilePointsComeOutWithTheirZ) {
  const F64 box[8] = {10, 20, 30, 40, 1, 9, 0, 0};
  struct Case {
    const char* name;
    I32 type;
    std::vector<std::vector<F64>> records;
    std::vector<XYZ> points;
  };
  // Type 11 records are x, y, z, m and type 21 records are x, y, m. Type 18 vectors are the box,
  // the count, x and y pairs, the z range, then one z per point, so the second record gives z 4,
  // not its range of 3. Type 28 has an m range and m values in those places, and its z stays 0.
  const std::vector<Case> cases = {
      {"points", 1, {{10, 20}, {30, 40}}, {{10, 20, 0}, {30, 40, 0}}},
      {"points with z", 11, {{10, 20, 5, 0}, {30, 40, 9, 0}}, {{10, 20, 5}, {30, 40, 9}}},
      {"points with measures", 21, {{10, 20, 77}, {30, 40, 88}}, {{10, 20, 0}, {30, 40, 0}}},
      {"multipoints with z",
       18,
       {{10, 20, 30, 40, 2, 10, 20, 30, 40, 1, 9, 1, 9}, {10, 20, 30, 40, 1, 15, 25, 3, 3, 4}},
       {{10, 20, 1}, {30, 40, 9}, {15, 25, 4}}},
      {"multipoints with measures",
       28,
       {{10, 20, 30, 40, 2, 11, 21, 12, 22, 0, 1, 5, 6}},
       {{11, 21, 0}, {12, 22, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_bytes_file(dir.file("s.shp"), shapefile(c.type, c.records, box)));
    RunResult r = run_tool({"-i", "s.shp", "-o", "s.las"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.err;
    LASheader h;
    expect_points(read_xyz(dir.file("s.las"), &h), c.points);
    EXPECT_EQ(h.number_of_point_records, c.points.size());
  }
}

// A wrong file code, an unsupported shape type, or a multipoint claiming more points than its
// record holds must each report the given message; the exit code is not checked.
TEST_F(SideFormats, DamagedShapefilesAreRefused) {
  const F64 box[8] = {0, 0, 1, 1, 0, 0, 0, 0};
  std::vector<U8> code = shapefile(1, {{0, 0}}, box);
  // Byte 3 is the low byte of the big-endian 9994 (0x270A); setting it to 1 gives 0x2701 = 9985,
  // the value in the expected message.
  code[3] = 1;
  // Type 5 with no records: the header alone must be refused.
  std::vector<U8> type = shapefile(5, {}, box);
  // A multipoint that claims far more points than its record holds.
  const std::vector<U8> greedy = shapefile(8, {{0, 0, 1, 1, 1, 0.5, 0.5}}, box, 100000000);
  struct Case {
    const char* name;
    std::vector<U8> bytes;
    const char* message;
  };
  const Case cases[] = {
      {"code", code, "ERROR: wrong shapefile code 9985 != 9994\n"},
      {"type", type, "ERROR: wrong shape type 5 != 1,11,21,8,18,28\n"},
      {"greedy multipoint", greedy, "ERROR: shapefile record 1 claims 100000000 points"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_bytes_file(dir.file("bad.shp"), c.bytes));
    RunResult r = run_tool({"-i", "bad.shp", "-o", "bad.las"}, dir.path());
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// A DTM file: header fields as given, samples of `type` column by column.
std::vector<U8> dtm_file(I16 type, I32 columns, I32 rows, const std::vector<F64>& samples,
                         const I16 shorts[7], F64 spacing = 2.0) {
  // A zeroed 200-byte header: the 21-byte signature with its terminating zero at 0, a float
  // version at 82, and seven doubles at 86 (x and y origin, three zeros, then the spacing twice).
  // Columns follow at 142, rows at 146, and seven shorts at 150 to 163, with the data type written
  // over the third short at 154. Samples follow in host order.
  std::vector<U8> b(200, 0);
  memcpy(b.data(), "PLANS-PC BINARY .DTM", 21);
  const F32 version = 3.1f;
  memcpy(b.data() + 82, &version, 4);
  const F64 doubles[7] = {1000, 2000, 0, 0, 0, spacing, spacing};
  memcpy(b.data() + 86, doubles, 56);
  memcpy(b.data() + 142, &columns, 4);
  memcpy(b.data() + 146, &rows, 4);
  memcpy(b.data() + 150, shorts, 14);
  // The type goes in after the shorts, so shorts[2] never reaches the file and type alone decides
  // the sample size.
  memcpy(b.data() + 154, &type, 2);
  for (F64 v : samples) {
    U8 bytes[8];
    size_t n = 8;
    // Sample widths by type: 0 is a 16-bit integer, 1 a 32-bit integer, 2 a 32-bit float, and
    // anything else a 64-bit float.
    if (type == 0) {
      const I16 s = I16(v);
      memcpy(bytes, &s, n = 2);
    } else if (type == 1) {
      const I32 s = I32(v);
      memcpy(bytes, &s, n = 4);
    } else if (type == 2) {
      const F32 s = F32(v);
      memcpy(bytes, &s, n = 4);
    } else {
      memcpy(bytes, &v, 8);
    }
    b.insert(b.end(), bytes, bytes + n);
  }
  return b;
}

// The geo keys of a header as key id -> value.
std::vector<std::pair<U16, U16>> geo_keys(const LASheader& h) {
  // Reads the projection VLR as 16-bit words. It skips the first 8 bytes and, from each following
  // 8-byte entry, takes the first word as the key id and the fourth as the value. A missing VLR
  // gives no keys.
  std::vector<std::pair<U16, U16>> keys;
  const I32 at = h.find_vlr("LASF_Projection", 34735);
  if (at < 0) return keys;
  const std::vector<U8>& d = h.vlrs[size_t(at)].data;
  // An entry is taken only if all 8 of its bytes are present.
  for (size_t k = 8; k + 8 <= d.size(); k += 8) {
    keys.push_back({get_u16(d, k), get_u16(d, k + 6)});
  }
  return keys;
}

// The same 2-column, 3-row grid in all four sample types must give the same five points and geo
// keys.
TEST_F(SideFormats, DtmGridsRunColumnByColumnFromTheSouthWest) {
  // horizontal units, vertical units, data type (set apart), system, zone, datums
  const I16 shorts[7] = {1, 1, 0, 2, 18, 2, 2};
  for (I16 type = 0; type <= 3; type++) {
    SCOPED_TRACE(type);
    ASSERT_TRUE(
        write_bytes_file(dir.file("d.dtm"), dtm_file(type, 2, 3, {1, 2, -9999, 4, 5, 6}, shorts)));
    RunResult r = run_tool({"-i", "d.dtm", "-o", "d.las"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.err;
    LASheader h;
    expect_points(
        read_xyz(dir.file("d.las"), &h),
        {{1001, 2001, 1}, {1001, 2003, 2}, {1003, 2001, 4}, {1003, 2003, 5}, {1003, 2005, 6}});
    const std::vector<std::pair<U16, U16>> want = {
        {1024, 1}, {3072, 26918}, {3076, 9001}, {4096, 5103}, {4099, 9001}};
    // The key pairs must match in content and in order.
    EXPECT_EQ(geo_keys(h), want);
  }
}

// Each case sets units, system, zone and datums through the shorts and expects exactly the listed
// keys.
TEST_F(SideFormats, DtmUnitsAndProjectionsGiveTheirGeoKeys) {
  struct Case {
    const char* name;
    I16 shorts[7];
    std::vector<std::pair<U16, U16>> keys;
  };
  // A horizontal unit of 1 or 0 adds key 3076 and a vertical one adds key 4099, with 9001 for 1
  // and 9002 for 0; unit 2 adds neither. System 0 adds no projection keys, and the NAD27 case with
  // zone 40 adds none either.
  const std::vector<Case> cases = {
      {"metres, no projection", {1, 2, 0, 0, 0, 0, 0}, {{3076, 9001}}},
      {"feet both", {0, 0, 0, 0, 0, 0, 0}, {{3076, 9002}, {4099, 9002}}},
      {"units 2 give no unit key", {2, 2, 0, 0, 0, 0, 0}, {}},
      {"UTM NAD27", {2, 2, 0, 2, 10, 1, 0}, {{1024, 1}, {3072, 26710}}},
      {"UTM NAD83 far zone", {2, 2, 0, 2, 30, 2, 0}, {{1024, 1}, {3072, 25830}}},
      {"UTM WGS84", {2, 2, 0, 2, 33, 3, 1}, {{1024, 1}, {3072, 32633}, {4096, 5102}}},
      {"state plane", {2, 2, 0, 3, 1601, 2, 3}, {{1024, 1}, {3072, 2205}, {4096, 5030}}},
      {"NAD27 zone out of range", {2, 2, 0, 2, 40, 1, 0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One 16-bit sample of 7, since only the keys differ between cases.
    ASSERT_TRUE(write_bytes_file(dir.file("d.dtm"), dtm_file(0, 1, 1, {7}, c.shorts)));
    RunResult r = run_tool({"-i", "d.dtm", "-o", "d.las"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.err;
    LASheader h;
    ASSERT_EQ(read_xyz(dir.file("d.las"), &h).size(), 1u);
    EXPECT_EQ(geo_keys(h), c.keys);
  }
}

// Broken signatures, data types and sizes, and headers cut inside a short, must fail with the
// given message found in stderr.
TEST_F(SideFormats, DamagedDtmFilesAreRefused) {
  const I16 shorts[7] = {1, 1, 0, 0, 0, 0, 0};
  std::vector<U8> signature = dtm_file(0, 1, 1, {1}, shorts);
  signature[0] = 'X';
  std::vector<U8> type = dtm_file(0, 1, 1, {1}, shorts);
  // Byte 154 is the low byte of the data type; 9 is none of 0 to 3.
  type[154] = 9;
  struct Case {
    const char* name;
    std::vector<U8> bytes;
    const char* message;
  };
  // The 151-byte cut ends inside horizontal_units, the short at bytes 150 and 151; the 153-byte
  // cut below gets past it and ends inside vertical_units at 152 and 153.
  const Case cases[] = {
      {"short signature", {'P', 'L'}, "ERROR: reading 21 byte signature for 'd.dtm'\n"},
      {"signature", signature, "ERROR: cannot open DTM file 'd.dtm', wrong signature"},
      {"data type", type, "ERROR: unknown data type 9\n"},
      {"hostile rows", dtm_file(0, 1, 2000000000, {1}, shorts), "ERROR: DTM grid of"},
      {"cut header", std::vector<U8>(type.begin(), type.begin() + 151),
       "ERROR: reading 2 byte horizontal_units for 'd.dtm'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_bytes_file(dir.file("d.dtm"), c.bytes));
    RunResult r = run_tool({"-i", "d.dtm", "-o", "d.las"}, dir.path());
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  std::vector<U8> cut = dtm_file(0, 1, 1, {1}, shorts);
  cut.resize(153);
  ASSERT_TRUE(write_bytes_file(dir.file("d.dtm"), cut));
  RunResult r = run_tool({"-i", "d.dtm", "-o", "d.las"}, dir.path());
  EXPECT_NE(r.err.find("ERROR: reading 2 byte vertical_units for 'd.dtm'\n"), std::string::npos)
      << r.err;
}

// A binary PLY with a face element after its vertices, and an ASCII PLY with extra properties and
// fewer vertices than it announces.
TEST_F(SideFormats, PlyVerticesComeWithColoursAndAttributes) {
  // Binary little-endian: double coordinates, byte colours, a face element after.
  std::string text =
      "ply\nformat binary_little_endian 1.0\ncomment made by hand\nelement vertex 2\n"
      "property double x\nproperty double y\nproperty double z\nproperty uchar red\n"
      "property uchar green\nproperty uchar blue\nelement face 1\n"
      "property list uchar int vertex_indices\nend_header\n";
  // Each vertex is three doubles and three colour bytes, 27 bytes, placed right after end_header.
  std::vector<U8> b(text.begin(), text.end());
  const F64 coordinates[2][3] = {{1.25, 2.5, -3.125}, {100.5, 200.75, 7.0}};
  for (int k = 0; k < 2; k++) {
    for (F64 v : coordinates[k]) put_f64(b, v);
    b.insert(b.end(), {U8(10 + k), U8(128), U8(255)});
  }
  b.insert(b.end(), {3, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0});  // the face, not read
  ASSERT_TRUE(write_bytes_file(dir.file("v.ply"), b));
  RunResult r = run_tool({"-i", "v.ply", "-o", "v.las"}, dir.path());
  ASSERT_EQ(r.code, 0) << r.err;
  // The face element ends header parsing with this message, and the vertices before it are still
  // read.
  EXPECT_NE(r.err.find("not supported: element face 1\nskipping remaining header ...\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("parsed: property double x\n"), std::string::npos) << r.err;
  // A z of -3.125 is -312.5 steps of 0.01 and must come back as -3.13.
  LASheader h;
  std::vector<Pt> raw = read_points(dir.file("v.las"), &h);
  // Colour without time gives point type 2.
  EXPECT_EQ(h.point_data_format, 2);
  // Within degrees x and y keep 1e-7; z is quantized to centimetres.
  expect_points(read_xyz(dir.file("v.las"), &h), {{1.25, 2.5, -3.13}, {100.5, 200.75, 7.0}});
  ASSERT_EQ(raw.size(), 2u);
  // The byte values 11, 128 and 255 are stored as they are, not multiplied by 256.
  EXPECT_EQ(raw[1].rgb[0], 11);
  EXPECT_EQ(raw[1].rgb[1], 128);
  EXPECT_EQ(raw[1].rgb[2], 255);

  // ASCII with normals, an int and a float property; one line that does
  // not parse, and one vertex short of the count.
  ASSERT_TRUE(write_text(dir.file("a.ply"),
                         "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\n"
                         "property float y\nproperty float z\nproperty float nx\n"
                         "property int label\nproperty float confidence\nend_header\n"
                         "1 2 3 0.5 7 0.25\nnot a vertex\n4 5 6 -1 -8 1.5\n"));
  // Two of the four announced vertices parse; the line between them is skipped.
  RunResult a = run_tool({"-i", "a.ply", "-o", "a.las"}, dir.path());
  // Written as far as it goes; the vertex short of the count fails the run.
  ASSERT_EQ(a.code, 1) << a.err;
  EXPECT_NE(a.err.find("WARNING: end-of-file after 2 of 4 points\n"), std::string::npos) << a.err;
  EXPECT_NE(a.err.find("ERROR: 'a.ply' holds only 2 of the 4 points it claims. 2 points are "
                       "missing\n"),
            std::string::npos)
      << a.err;
  std::vector<std::vector<U8>> extra;
  ASSERT_EQ(read_points(dir.file("a.las"), &h, &extra).size(), 2u);
  // Neither colour nor time gives type 0, with nx, label and confidence as three extra attributes.
  EXPECT_EQ(h.point_data_format, 0);
  ASSERT_EQ(h.number_attributes, 3);
  EXPECT_EQ(h.attributes[0].get_name(), "nx");
  // Data types 4, 6 and 9 take 2, 4 and 4 bytes, so each point's extra bytes hold nx at 0, label
  // at 2 and confidence at 6, as the reads below use.
  EXPECT_EQ(h.attributes[0].data_type, 4);
  EXPECT_EQ(h.attributes[1].data_type, 6);
  EXPECT_EQ(h.attributes[2].data_type, 9);
  EXPECT_EQ(I16(get_u16(extra[1], 0)), -20000);  // -1 at 0.00005
  EXPECT_EQ(get_i32(extra[1], 2), -8);
  F32 confidence;
  memcpy(&confidence, extra[1].data() + 6, 4);
  EXPECT_EQ(confidence, 1.5f);
}

// Headers that are not PLY, that use an unknown format or property type, that lack end_header or
// that give no readable count must fail; a binary file far shorter than its count must still write
// what it holds.
TEST_F(SideFormats, DamagedPlyFilesAreRefused) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"not ply", "plx\n", "ERROR: file 'bad.ply' does not start with 'ply'\n"},
      {"format", "ply\nformat binary_middle_endian 1.0\nend_header\n", "ERROR: unknown PLY format"},
      {"property type", "ply\nformat ascii 1.0\nelement vertex 1\nproperty short x\nend_header\n",
       "ERROR: property type 'short' not supported\n"},
      {"no end", "ply\nformat ascii 1.0\nelement vertex 1\n", "ERROR: header of 'bad.ply' ends"},
      {"count", "ply\nformat ascii 1.0\nelement vertex many\nend_header\n",
       "ERROR: cannot read the vertex count"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_text(dir.file("bad.ply"), c.text));
    RunResult r = run_tool({"-i", "bad.ply", "-o", "bad.las"}, dir.path());
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // A binary file announcing a billion vertices holding one: that one is
  // written, and the run fails.
  std::string text =
      "ply\nformat binary_big_endian 1.0\nelement vertex 1000000000\nproperty float x\n"
      "property float y\nproperty float z\nend_header\n";
  std::vector<U8> b(text.begin(), text.end());
  for (int k = 0; k < 3; k++) b.insert(b.end(), {0x3F, 0xC0, 0x00, 0x00});  // 1.5
  ASSERT_TRUE(write_bytes_file(dir.file("big.ply"), b));
  RunResult r = run_tool({"-i", "big.ply", "-o", "big.las"}, dir.path());
  // The single vertex is written and the header counts 1, yet the run returns 1.
  ASSERT_EQ(r.code, 1) << r.err;
  LASheader h;
  expect_points(read_xyz(dir.file("big.las"), &h), {{1.5, 1.5, 1.5}});
  EXPECT_EQ(h.number_of_point_records, 1u);
}

// A LAS file's quantization and its points' stored integers.
struct Stored {
  // The header's quantization, kept so stored integers can be turned back into world coordinates.
  F64 scale[3] = {0, 0, 0};
  F64 offset[3] = {0, 0, 0};
  // The stored X, Y and Z of each point, in file order.
  std::vector<std::array<I32, 3>> points;
};

// Like read_points, but keeping only the raw integers and the quantization. A file that does not
// open gives zero scales and no points.
Stored read_stored(const std::string& path) {
  Stored s;
  LASreaderLAS reader;
  if (!reader.open(path.c_str())) return s;
  const LASheader& h = reader.header;
  const F64 scale[3] = {h.x_scale_factor, h.y_scale_factor, h.z_scale_factor};
  const F64 offset[3] = {h.x_offset, h.y_offset, h.z_offset};
  for (int a = 0; a < 3; a++) s.scale[a] = scale[a], s.offset[a] = offset[a];
  while (reader.read_point()) {
    s.points.push_back({reader.point.X, reader.point.Y, reader.point.Z});
  }
  return s;
}

// One input of each side reader, with the quantizations its variants are
// asked for: finer, coarser and other offsets near its coordinates.
struct SideInput {
  // name labels the trace; file is the input name passed to the tool.
  const char* name;
  const char* file;
  // Writes the input, and any companion file such as the BIL header, into the given directory;
  // returns false if a write fails.
  std::function<bool(const TempDir&)> write;
  // Extra arguments given to both the plain run and every variant run.
  std::vector<std::string> options;
  // The scales and offsets the variants ask for; add fills them in.
  F64 finer[3], coarser[3], offset[3];
  // Readers that quantize first and then convert the stored integers, as
  // the LAS reader does; the text reader quantizes with the asked values.
  bool converts;
};

// Formats three values with %.17g, enough significant digits for each double to parse back to the
// same value.
std::vector<std::string> values3(const F64 v[3]) {
  std::vector<std::string> words;
  for (int k = 0; k < 3; k++) {
    char text[64];
    snprintf(text, sizeof(text), "%.17g", v[k]);
    words.push_back(text);
  }
  return words;
}

// One small input per side format with the values its variants ask for: all inputs lie near
// (512300, 4123456) except QFIT, which is in degrees.
std::vector<SideInput> side_inputs() {
  const F64 finer[3] = {0.001, 0.001, 0.001};
  const F64 coarser[3] = {0.1, 0.1, 0.1};
  const F64 offset[3] = {512000, 4123000, 100};
  // Captures file and text by value, so the returned writer outlives this call.
  auto text_file = [](const char* file, std::string text) {
    return [file, text](const TempDir& d) { return write_text(d.file(file), text); };
  };
  std::vector<SideInput> inputs;
  // Sets finer, coarser and offset from f, c and o, or from the defaults above where a pointer is
  // null, overwriting the arrays given in each aggregate.
  auto add = [&](SideInput in, const F64* f = nullptr, const F64* c = nullptr,
                 const F64* o = nullptr) {
    for (int k = 0; k < 3; k++) {
      in.finer[k] = (f ? f : finer)[k];
      in.coarser[k] = (c ? c : coarser)[k];
      in.offset[k] = (o ? o : offset)[k];
    }
    inputs.push_back(in);
  };
  // Six cells of 0.5 from the corner (512300.5, 4123455.5), one of them no data.
  add({"ASC",
       "g.asc",
       text_file("g.asc",
                 "ncols 3\nnrows 2\nxllcorner 512300.5\nyllcorner 4123455.5\ncellsize 0.5\n"
                 "NODATA_value -9999\n101.25 -9999 102.5\n103.125 104.75 -3.5\n"),
       {},
       {},
       {},
       {},
       true});
  // Four 16-bit samples on 0.5 cells from the upper-left centre (512301.25, 4123456.75).
  add({"BIL",
       "r.bil",
       [](const TempDir& d) {
         return write_text(d.file("r.hdr"),
                           "ncols 2\nnrows 2\nnbands 1\nnbits 16\npixeltype signedint\n"
                           "ulxmap 512301.25\nulymap 4123456.75\nxdim 0.5\nydim 0.5\n") &&
                write_bytes_file(d.file("r.bil"), i16_samples({101, -7, 250, 3}));
       },
       {},
       {},
       {},
       {},
       true});
  add({"DTM",
       "d.dtm",
       [](const TempDir& d) {
         const I16 shorts[7] = {1, 1, 0, 0, 0, 0, 0};
         // Float samples on 0.5 spacing; the -9999 sample is dropped.
         std::vector<U8> b = dtm_file(2, 2, 2, {101.25, 102.5, -9999, 7.75}, shorts, 0.5);
         const F64 origin[2] = {512301.0, 4123456.0};
         // Replaces the origin doubles at 86, which dtm_file set to 1000 and 2000.
         memcpy(b.data() + 86, origin, 16);
         return write_bytes_file(d.file("d.dtm"), b);
       },
       {},
       {},
       {},
       {},
       true});
  add({"SHP",
       "s.shp",
       [](const TempDir& d) {
         // The box of the two points: x and y minimum and maximum, then z minimum and maximum.
         const F64 box[8] = {512301.25, 4123455.25, 512302.75, 4123456.5, -2.25, 101.5, 0, 0};
         return write_bytes_file(
             d.file("s.shp"),
             shapefile(11, {{512301.25, 4123456.5, 101.5, 0}, {512302.75, 4123455.25, -2.25, 0}},
                       box));
       },
       {},
       {},
       {},
       {},
       true});
  add({"PLY",
       "v.ply",
       text_file("v.ply",
                 "ply\nformat ascii 1.0\nelement vertex 3\nproperty double x\n"
                 "property double y\nproperty double z\nend_header\n"
                 "512301.25 4123456.5 101.5\n512302.75 4123455.25 -2.25\n"
                 "512300.5 4123457 0.75\n"),
       {},
       {},
       {},
       {},
       true});
  // Asks for its own quantizations: finer 0.0001, coarser 0.01, and offsets near its points. The
  // std::array temporaries live until add returns, since temporaries last to the end of the full
  // expression.
  add({"BIN",
       "t.bin",
       [](const TempDir& d) {
         // 1000 units from an origin that makes the offsets 512000 and 4123000.
         std::vector<U8> b =
             bin_header(20010712, 2, 1000, -512000000.0, -4123000000.0, 0, false, false);
         // 301250 units at 1000 per unit is 301.25; plus the 512000 offset this gives 512301.25.
         const I32 records[2][3] = {{301250, 456500, 101500}, {302750, 455250, -2250}};
         for (const auto& xyz : records) {
           b.insert(b.end(), {2, 7, 0, 0});
           for (int k = 0; k < 3; k++) put_i32(b, xyz[k]);
         }
         return write_bytes_file(d.file("t.bin"), b);
       },
       {},
       {},
       {},
       {},
       true},
      std::array<F64, 3>{0.0001, 0.0001, 0.0001}.data(),
      std::array<F64, 3>{0.01, 0.01, 0.01}.data(), std::array<F64, 3>{512300, 4123400, 100}.data());
  // 40-byte records near 289.5 degrees east, which reads as -70.5, with finer 1e-7, coarser 1e-5
  // and offsets (-70, 41, 0) in degrees.
  add({"QFIT",
       "q.qi",
       [](const TempDir& d) {
         return write_bytes_file(
             d.file("q.qi"),
             qfit_file(40, false,
                       {{1000, 41250000, 289500000, 12345, 0, 5, 180000, 0, 0, 0},
                        {2000, 41250555, 289500777, -2345, 0, 6, 181000, 0, 0, 0}}));
       },
       {},
       {},
       {},
       {},
       true},
      std::array<F64, 3>{0.0000001, 0.0000001, 0.0001}.data(),
      std::array<F64, 3>{0.00001, 0.00001, 0.01}.data(), std::array<F64, 3>{-70, 41, 0}.data());
  // Plain text parsed as xyz, the only input whose converts flag is false.
  add({"TXT",
       "p.txt",
       text_file("p.txt", "512301.25 4123456.5 101.5\n512302.75 4123455.25 -2.25\n"),
       {"-iparse", "xyz"},
       {},
       {},
       {},
       false});
  return inputs;
}

// For each side input, converts once plainly, then with -rescale, -reoffset or both. The scales
// and offsets must be the ones asked for, and each point must stay within half a new step of where
// it was. For converting readers, the integers must also equal those from the same request applied
// to the plain LAS output.
TEST_F(SideFormats, EveryReaderRequantizesAsTheLasReaderDoes) {
  struct Variant {
    const char* name;
    bool rescale, reoffset;
    bool coarse;  // the coarser scale factors instead of the finer ones
  };
  // Only the combined variant uses the coarser scales.
  const Variant variants[] = {
      {"rescale", true, false, false},
      {"reoffset", false, true, false},
      {"rescale and reoffset", true, true, true},
  };
  for (const SideInput& in : side_inputs()) {
    SCOPED_TRACE(in.name);
    TempDir d;
    ASSERT_TRUE(in.write(d));
    std::vector<std::string> plain_args = {"-i", in.file, "-o", "plain.las"};
    plain_args.insert(plain_args.end(), in.options.begin(), in.options.end());
    const RunResult p = run_tool(plain_args, d.path());
    ASSERT_EQ(p.code, 0) << p.err;
    const Stored plain = read_stored(d.file("plain.las"));
    // An empty plain reading would leave the point checks below with nothing to check.
    ASSERT_FALSE(plain.points.empty());
    const F64* plain_scale = plain.scale;
    const F64* plain_offset = plain.offset;
    for (const Variant& v : variants) {
      SCOPED_TRACE(v.name);
      std::vector<std::string> asked;
      const F64* scale = v.coarse ? in.coarser : in.finer;
      if (v.rescale) {
        asked.push_back("-rescale");
        for (const std::string& w : values3(scale)) asked.push_back(w);
      }
      if (v.reoffset) {
        asked.push_back("-reoffset");
        for (const std::string& w : values3(in.offset)) asked.push_back(w);
      }
      std::vector<std::string> args = plain_args;
      // Index 3 is the output name that follows -o in plain_args.
      args[3] = "variant.las";
      args.insert(args.end(), asked.begin(), asked.end());
      const RunResult r = run_tool(args, d.path());
      ASSERT_EQ(r.code, 0) << r.err;
      const Stored got = read_stored(d.file("variant.las"));
      const F64* got_scale = got.scale;
      const F64* got_offset = got.offset;
      for (int a = 0; a < 3; a++) {
        // Without -rescale, the plain reading's scales must survive.
        EXPECT_DOUBLE_EQ(got_scale[a], v.rescale ? scale[a] : plain_scale[a]) << a;
        // The text reader chooses its offsets for the scale factors it is given.
        if (v.reoffset) {
          EXPECT_DOUBLE_EQ(got_offset[a], in.offset[a]) << a;
        } else if (in.converts) {
          EXPECT_DOUBLE_EQ(got_offset[a], plain_offset[a]) << a;
        }
      }
      // In world coordinates every point stays where the plain reading put
      // it, within half a step of the new quantization.
      ASSERT_EQ(got.points.size(), plain.points.size());
      for (size_t i = 0; i < plain.points.size(); i++) {
        for (int a = 0; a < 3; a++) {
          const F64 before = plain.points[i][a] * plain_scale[a] + plain_offset[a];
          const F64 after = got.points[i][a] * got_scale[a] + got_offset[a];
          // Half a step, plus 1e-9 for floating-point error: at scale 0.1 a point may move at most
          // 0.05.
          EXPECT_LE(std::fabs(after - before), got_scale[a] / 2 + 1e-9)
              << "point " << i << " axis " << a << ": " << before << " became " << after;
        }
      }
      // The text reader quantizes directly with the asked values, so its integers need not match a
      // requantized LAS file.
      if (!in.converts) continue;
      // The same request on the plain reading's LAS file gives the same integers.
      std::vector<std::string> las_args = {"-i", "plain.las", "-o", "las_variant.las"};
      las_args.insert(las_args.end(), asked.begin(), asked.end());
      const RunResult l = run_tool(las_args, d.path());
      ASSERT_EQ(l.code, 0) << l.err;
      const Stored las = read_stored(d.file("las_variant.las"));
      // Every stored X, Y and Z must be exactly equal.
      EXPECT_EQ(got.points, las.points);
    }
  }
}

TEST_F(SideFormats, RequantizedSideCoordinatesThatDoNotFitAreReported) {
  // Half a million at 1e-7 needs more than 32 bits.
  ASSERT_TRUE(write_text(dir.file("g.asc"),
                         "ncols 2\nnrows 1\nxllcenter 512300\nyllcenter 4123455\ncellsize 1\n"
                         "1 2\n"));
  const RunResult r =
      run_tool({"-i", "g.asc", "-rescale", "1e-7", "1e-7", "0.01", "-o", "g.las"}, dir.path());
  // The point at x 512300 needs 512300 / 1e-7 = 5.123e12 steps, far above 2147483647, the largest
  // signed 32-bit integer.
  EXPECT_NE(r.err.find("WARNING: rescaling from 0.01 to 1e-07 causes LAS integer overflow for "
                       "min_x\n"),
            std::string::npos)
      << r.err;
  // Two points, each with both x and y overflowing while z at 0.01 fits, make the 4 clamped
  // coordinates; the exit code is not checked.
  EXPECT_NE(r.err.find("WARNING: 4 coordinates did not fit into 32 bits when rescaling and were "
                       "clamped\n"),
            std::string::npos)
      << r.err;
}

// For each attribute type given on the command line, the fourth column of one text line must be
// stored as the listed bytes. The test then covers no-data values, the 64-bit types and type
// numbers outside 1 to 10.
TEST_F(SideFormats, TextAttributesOfEveryDataType) {
  struct Case {
    const char* type;  // as on the command line
    const char* value;
    std::vector<U8> bytes;  // stored, little-endian
    const char* warning;    // expected among the messages, or empty
  };
  // The low n bytes of v, low byte first; negative values pass through a cast, so le(U16(-32768),
  // 2) gives 00 80.
  auto le = [](U64 v, int n) {
    std::vector<U8> b;
    for (int k = 0; k < n; k++) b.push_back(U8(v >> (8 * k)));
    return b;
  };
  auto f32 = [](F32 f) {
    std::vector<U8> b(4);
    memcpy(b.data(), &f, 4);
    return b;
  };
  auto f64 = [](F64 f) {
    std::vector<U8> b(8);
    memcpy(b.data(), &f, 8);
    return b;
  };
  // Worked cases: type 1 clamps 300 to 255, type 2 stores -5.5 as -6, type 4 clamps -40000 to
  // -32768, and type 5 stores -3 as 0. An empty warning means no message is looked for.
  const Case cases[] = {
      {"1", "300", {255}, "WARNING: attribute 0 of type U8 is 300. clamped to [0 255] range.\n"},
      {"2", "-5.5", {U8(-6)}, ""},
      {"3", "65535", le(65535, 2), ""},
      {"4", "-40000", le(U16(-32768), 2),
       "WARNING: attribute 0 of type I16 is -40000. clamped to [-32768 32767] range.\n"},
      {"5", "-3", le(0, 4), ""},
      {"6", "-123456", le(U32(-123456), 4), ""},
      {"9", "2.5", f32(2.5f), ""},
      {"10", "1.0000001", f64(1.0000001), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ASSERT_TRUE(write_text(dir.file("a.txt"), std::string("1 2 3 ") + c.value + "\n"));
    // xyz0 routes the fourth column into attribute 0, the one this option declares.
    const RunResult r = run_tool({"-i", "a.txt", "-iparse", "xyz0", "-iadd_attribute", c.type,
                                  "value", "a value", "-o", "a.las"},
                                 dir.path());
    ASSERT_EQ(r.code, 0) << r.err;
    if (*c.warning) {
      EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    }
    LASheader h;
    std::vector<std::vector<U8>> extra;
    ASSERT_EQ(read_points(dir.file("a.las"), &h, &extra).size(), 1u);
    ASSERT_EQ(h.number_attributes, 1);
    EXPECT_EQ(h.attributes[0].data_type, atoi(c.type));
    // A type 0 point record is 20 bytes, plus the width of the attribute.
    EXPECT_EQ(h.point_data_record_length, 20 + c.bytes.size());
    EXPECT_EQ(extra[0], c.bytes);
  }
  // A no-data value is kept in the descriptor as the LAS standard types it:
  // U64 for unsigned types, I64 for signed ones, F64 for F32 and F64 alike.
  const struct {
    const char* type;
    const char* no_data;
    std::vector<U8> bytes;
  } no_data_cases[] = {
      {"1", "255", le(255, 8)},
      {"4", "-2", le(U64(-2), 8)},
      {"5", "4000000000", le(4000000000u, 8)},
      {"9", "-1.5", f64(-1.5)},
      {"10", "-9999", f64(-9999.0)},
  };
  for (const auto& c : no_data_cases) {
    SCOPED_TRACE(c.type);
    ASSERT_TRUE(write_text(dir.file("a.txt"), "1 2 3 7\n"));
    // Only the last attribute argument, the no-data value, varies; the numbers before it are the
    // same in every case.
    const RunResult r = run_tool({"-i", "a.txt", "-iparse", "xyz0", "-iadd_attribute", c.type,
                                  "value", "a value", "1", "0", "1", "0", c.no_data, "-o", "a.las"},
                                 dir.path());
    ASSERT_EQ(r.code, 0) << r.err;
    LASheader h;
    ASSERT_EQ(read_points(dir.file("a.las"), &h).size(), 1u);
    ASSERT_EQ(h.number_attributes, 1);
    // Bit 0 of the options must be set once a no-data value is given.
    EXPECT_EQ(h.attributes[0].options & 1, 1);
    const U8* stored = h.attributes[0].no_data[0];
    // Eight bytes for every type: -2 as I64 is FE followed by seven FF bytes, and the F32 case
    // stores -1.5 as an F64.
    EXPECT_EQ(std::vector<U8>(stored, stored + 8), c.bytes);
  }
  // 64-bit integers are declared, but a line that gives one is not taken.
  for (const char* type : {"7", "8"}) {
    SCOPED_TRACE(type);
    ASSERT_TRUE(write_text(dir.file("a.txt"), "1 2 3 5\n4 5 6 7\n"));
    // With xyz, the declared 64-bit attribute gets no column, so the run succeeds and the record
    // grows by 8 bytes: 20 + 8 = 28.
    const RunResult unused = run_tool(
        {"-i", "a.txt", "-iparse", "xyz", "-iadd_attribute", type, "big", "big", "-o", "a.las"},
        dir.path());
    ASSERT_EQ(unused.code, 0) << unused.err;
    LASheader h;
    EXPECT_EQ(read_points(dir.file("a.las"), &h).size(), 2u);
    ASSERT_EQ(h.number_attributes, 1);
    EXPECT_EQ(h.attributes[0].data_type, atoi(type));
    EXPECT_EQ(h.point_data_record_length, 28);

    // With xyz0, every line needs the 64-bit column, no line parses, and the run fails.
    const RunResult used = run_tool(
        {"-i", "a.txt", "-iparse", "xyz0", "-iadd_attribute", type, "big", "big", "-o", "b.las"},
        dir.path());
    EXPECT_NE(used.code, 0);
    EXPECT_NE(used.err.find("WARNING: attribute 0 not (yet) implemented.\n"), std::string::npos)
        << used.err;
    EXPECT_NE(used.err.find("ERROR: could not parse any lines with 'xyz0'"), std::string::npos)
        << used.err;
  }
  // Numbers outside 1 to 10 name no type.
  for (const char* type : {"0", "11"}) {
    SCOPED_TRACE(type);
    // a.txt is still the two-line file written by the loop above.
    const RunResult r = run_tool(
        {"-i", "a.txt", "-iparse", "xyz", "-iadd_attribute", type, "v", "v", "-o", "c.las"},
        dir.path());
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find("unknown data type"), std::string::npos) << r.err;
  }
}

// An ASCII grid of only no-data cells, converted by both programs, must give no points but keep
// the extent of the cell centres, 101 to 105 by 201 to 203, with z at 0.
TEST_F(SideFormats, AsciiGridWithoutDataKeepsItsExtent) {
  ASSERT_TRUE(write_text(dir.file("e.asc"),
                         "ncols 3\nnrows 2\nxllcorner 100\nyllcorner 200\ncellsize 2\n"
                         "NODATA_value -1\n-1 -1 -1\n-1 -1 -1\n"));
  // The marking run and the conversion write the same header.
  for (const char* program : {TREVALON_BINARY, TREVALON_CONVERT_BINARY}) {
    SCOPED_TRACE(program);
    // Removed first, so the second program's result cannot be mistaken for the first's.
    std::remove(dir.file("e.las").c_str());
    const RunResult r = run_program(program, {"-i", "e.asc", "-o", "e.las"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.err;
    LASheader h;
    EXPECT_TRUE(read_xyz(dir.file("e.las"), &h).empty());
    EXPECT_EQ(h.number_of_point_records, 0u);
    EXPECT_DOUBLE_EQ(h.min_x, 101.0);
    EXPECT_DOUBLE_EQ(h.max_x, 105.0);
    EXPECT_DOUBLE_EQ(h.min_y, 201.0);
    EXPECT_DOUBLE_EQ(h.max_y, 203.0);
    EXPECT_EQ(h.min_z, 0.0);
    EXPECT_EQ(h.max_z, 0.0);
  }
}

// Round trips through the PTS text format for types with time, colour or both, with and without a
// parse string, checking the column count of the point lines and what comes back.
TEST_F(SideFormats, LasToPtsToLasKeepsCoordinatesIntensityAndColours) {
  struct Case {
    const char* name;
    U8 type;
    std::vector<std::string> write_options;
    std::vector<std::string> read_options;
    int columns;  // of a point line
  };
  const Case cases[] = {
      {"time and colours", 3, {}, {}, 7},
      {"time only", 1, {}, {}, 4},
      {"colours, layout given", 2, {"-oparse", "xyziRGB"}, {"-iparse", "xyziRGB"}, 7},
      {"layout given, read by its columns", 3, {"-oparse", "xyziRGB"}, {}, 7},
  };
  const F64 scale[3] = {0.01, 0.01, 0.01};
  const F64 offset[3] = {500000, 4000000, 0};
  std::vector<Pt> in;
  // From zero up to the 16-bit maximum.
  const U16 intensities[4] = {0, 143, 4095, 65535};
  for (int k = 0; k < 4; k++) {
    Pt p;
    p.X = 1230125 + 1000 * k;
    p.Y = -350 + 77 * k;
    p.Z = 10150 - 3000 * k;
    p.intensity = intensities[k];
    p.time = 10.5 + k;
    // The colour values span the full 16 bits, so the round trip must keep them unscaled.
    p.rgb[0] = U16(k), p.rgb[1] = U16(255 * k), p.rgb[2] = U16(65535 - k);
    in.push_back(p);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_points(dir.file("in.las"), c.type, scale, offset, in));
    std::vector<std::string> out_args = {"-i", "in.las", "-o", "s.pts", "-opts"};
    out_args.insert(out_args.end(), c.write_options.begin(), c.write_options.end());
    const RunResult w = run_tool(out_args, dir.path());
    ASSERT_EQ(w.code, 0) << w.err;
    // No message containing "should be" may appear while writing.
    EXPECT_EQ(w.err.find("should be"), std::string::npos) << w.err;
    const std::vector<U8> bytes = read_bytes_file(dir.file("s.pts"));
    const std::string text(bytes.begin(), bytes.end());
    const size_t first = text.find('\n');
    ASSERT_NE(first, std::string::npos);
    // The first line must start with the point count, 4.
    EXPECT_EQ(atoi(text.c_str()), 4);
    // The second line, holding the first point.
    const std::string line = text.substr(first + 1, text.find('\n', first + 1) - first - 1);
    int columns = 0;
    // Counts runs of non-space characters, so "1 2  3" has 3 columns; tabs are not separators
    // here.
    for (size_t at = 0; at < line.size();) {
      at = line.find_first_not_of(' ', at);
      if (at == std::string::npos) break;
      columns++;
      at = line.find(' ', at);
    }
    // Seven columns with colours and four without, so no time column is written.
    EXPECT_EQ(columns, c.columns) << line;

    std::vector<std::string> in_args = {"-i", "s.pts", "-ipts", "-o", "back.las"};
    in_args.insert(in_args.end(), c.read_options.begin(), c.read_options.end());
    const RunResult b = run_tool(in_args, dir.path());
    ASSERT_EQ(b.code, 0) << b.err;
    EXPECT_EQ(b.err.find("out of range"), std::string::npos) << b.err;
    LASheader h;
    const std::vector<XYZ> xyz = read_xyz(dir.file("back.las"), &h);
    const std::vector<Pt> back = read_points(dir.file("back.las"));
    ASSERT_EQ(back.size(), in.size());
    const bool colours = c.type >= 2;
    // With no time carried back, type 3 returns as type 2 and type 1 as type 0.
    EXPECT_EQ(h.point_data_format, colours ? 2 : 0);
    for (size_t i = 0; i < in.size(); i++) {
      SCOPED_TRACE(i);
      // Coordinates must match the original scaled values within 1e-9.
      EXPECT_NEAR(xyz[i].x, in[i].X * 0.01 + 500000, 1e-9);
      EXPECT_NEAR(xyz[i].y, in[i].Y * 0.01 + 4000000, 1e-9);
      EXPECT_NEAR(xyz[i].z, in[i].Z * 0.01, 1e-9);
      EXPECT_EQ(back[i].intensity, in[i].intensity);
      for (int k = 0; k < 3; k++) EXPECT_EQ(back[i].rgb[k], colours ? in[i].rgb[k] : 0);
    }
  }
}

TEST_F(SideFormats, PlyValuesFollowTheTextRules) {
  // Intensity and attributes are limited, rounded and warned about as text
  // columns are; a line that does not parse names the layout it missed.
  ASSERT_TRUE(write_text(dir.file("i.ply"),
                         "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                         "property float y\nproperty float z\nproperty float intensity\n"
                         "property uchar quality\nproperty float nx\nend_header\n"
                         "1 2 3 70000 300 1.5\n4 5 6 -5 7.5 -0.0001\nnot a vertex\n"));
  struct Case {
    const char* name;
    std::vector<std::string> options;
    // The expected intensities of the two vertices that parse.
    U16 intensity[2];
  };
  // Translation comes before scaling: (70000 + 10) * 0.5 = 35005, and (-5 + 10) * 0.5 = 2.5,
  // rounded to 3. With no options, 70000 is held at 65535 and -5 at 0.
  const Case cases[] = {
      {"as given", {}, {65535, 0}},
      {"translated and scaled",
       {"-itranslate_intensity", "10", "-iscale_intensity", "0.5"},
       {35005, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-i", "i.ply", "-o", "i.las"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = run_tool(args, dir.path());
    // The vertex that does not parse is one of the 3 announced: the two
    // read are written and the run fails.
    ASSERT_EQ(r.code, 1) << r.err;
    // The parse string in the message names x, y, z, intensity and attributes 0 and 1.
    EXPECT_NE(r.err.find("WARNING: cannot parse 'not a vertex' with 'xyzi01'. skipping ...\n"),
              std::string::npos)
        << r.err;
    LASheader h;
    std::vector<std::vector<U8>> extra;
    const std::vector<Pt> points = read_points(dir.file("i.las"), &h, &extra);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].intensity, c.intensity[0]);
    EXPECT_EQ(points[1].intensity, c.intensity[1]);
    // quality and nx: quality is one byte at offset 0 and nx a 16-bit value at offset 1.
    ASSERT_EQ(h.number_attributes, 2);
    EXPECT_EQ(extra[0][0], 255);  // 300 held at the top of U8
    EXPECT_EQ(extra[1][0], 8);    // 7.5 rounded half away
    // 1.5 at 0.00005 is 30000 steps; -0.0001 is -2 steps.
    EXPECT_EQ(I16(get_u16(extra[0], 1)), 30000);
    EXPECT_EQ(I16(get_u16(extra[1], 1)), -2);  // rounded, not cut to -1
  }
  // Runs again without options to check the range warnings of the plain reading.
  const RunResult r = run_tool({"-i", "i.ply", "-o", "i.las"}, dir.path());
  EXPECT_NE(r.err.find("WARNING: intensity 70000 is out of range of unsigned short\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("WARNING: attribute 0 of type U8 is 300. clamped to [0 255] range.\n"),
            std::string::npos)
      << r.err;
}

}  // namespace
