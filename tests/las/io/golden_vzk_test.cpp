// Compressed files whose bytes were checked against their LAS twins by a
// decoder written apart from ours pin the compressed format itself: a change
// made alike in our writer and reader (a context, a model, an initial value)
// still round-trips, but no longer matches these bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "las/core/platform.hpp"
#include "las/io/lasreader_las.hpp"
#include "las/io/laswriter_las.hpp"
#include "tests/support/las_builder.hpp"
#include "tests/support/test_data.hpp"

namespace {

struct Golden {
  const char* vzk;
  const char* twin;  // beside the golden files, else among the LAS samples
};

const Golden kGolden[] = {
    {"simple.vzk", "simple.las"},
    {"extrabytes.vzk", "extrabytes.las"},
    {"simple1_3.vzk", "simple1_3.las"},
    {"vegetation_1_3.vzk", "vegetation_1_3.las"},
    {"test1_4.vzk", "test1_4.las"},
    {"wontcompress3.vzk", "wontcompress3.las"},
    {"unregistered_extra_bytes.vzk", "unregistered_extra_bytes.las"},
    {"simple1_4.vzk", "simple1_4.las"},
    {"syn_f1.vzk", "syn_f1.las"},
    {"syn_f3.vzk", "syn_f3.las"},
    {"syn_f6.vzk", "syn_f6.las"},
    {"syn_f7.vzk", "syn_f7.las"},
    {"syn_f8.vzk", "syn_f8.las"},
    {"syn_f9.vzk", "syn_f9.las"},
    {"syn_f10.vzk", "syn_f10.las"},
};

U32 get_u32(const std::vector<U8>& b, size_t at) {
  U32 v;
  memcpy(&v, b.data() + at, 4);
  return v;
}

U64 get_u64(const std::vector<U8>& b, size_t at) {
  U64 v;
  memcpy(&v, b.data() + at, 8);
  return v;
}

// Reads every point of `from` and writes it to `to` with the given compressor.
bool copy_points_quietly(const std::string& from, const std::string& to, U32 compressor) {
  LASreaderLAS reader;
  if (!reader.open(from.c_str())) return false;
  LASwriterLAS writer;
  if (!writer.open(to.c_str(), &reader.header, compressor, 2, 50000)) return false;
  while (reader.read_point()) {
    if (!writer.write_point(&reader.point)) return false;
  }
  if (reader.failed()) return false;
  return writer.close() >= 0;
}

bool copy_points(const std::string& from, const std::string& to, U32 compressor) {
  // The samples' own warnings (deprecated attribute types) are not at issue.
  testing::internal::CaptureStderr();
  const bool ok = copy_points_quietly(from, to, compressor);
  testing::internal::GetCapturedStderr();
  return ok;
}

// Where the point data and chunk table end: a waveform record kept after
// them is not compressed data, and some writers drop it.
size_t compressed_end(const std::vector<U8>& file) {
  size_t end = file.size();
  if (file.size() >= 235 && file[25] >= 3) {
    const U64 waveform = get_u64(file, las_offset::start_of_waveform);
    if (waveform != 0 && waveform < end) end = size_t(waveform);
  }
  return end;
}

TEST(GoldenVzk, DecodingGivesTheTwinsRecordsAndCompressingGivesTheGoldenBytes) {
  const std::string vzk_dir = shared_vzk_dir();
  const std::string las_dir = shared_las_dir();
  if (vzk_dir.empty() || las_dir.empty()) {
    GTEST_SKIP() << "golden compressed files not found (../shared/testdata/vzk)";
  }
  TempDir dir;
  for (const Golden& g : kGolden) {
    SCOPED_TRACE(g.vzk);
    const std::string vzk = vzk_dir + "/" + g.vzk;
    std::string twin = vzk_dir + "/" + g.twin;
    if (!platform::file_exists(twin.c_str())) twin = las_dir + "/" + g.twin;
    ASSERT_TRUE(platform::file_exists(vzk.c_str()));
    ASSERT_TRUE(platform::file_exists(twin.c_str()));

    U8 twin_type = 0;
    U16 twin_length = 0;
    std::vector<std::vector<U8>> twin_records;
    ASSERT_TRUE(read_las_records(twin, twin_type, twin_length, twin_records));

    // Decoding: the golden points written out plainly are the twin's records.
    const std::string decoded = dir.file("decoded.las");
    ASSERT_TRUE(copy_points(vzk, decoded, 0));
    U8 type = 0;
    U16 length = 0;
    std::vector<std::vector<U8>> records;
    ASSERT_TRUE(read_las_records(decoded, type, length, records));
    EXPECT_EQ(type, twin_type);
    ASSERT_EQ(records.size(), twin_records.size());
    for (size_t i = 0; i < records.size(); i++) ASSERT_EQ(records[i], twin_records[i]) << i;

    // Compressing: the twin's points give the golden point data, chunk table
    // included. The table's position is stored as a file offset, so it is
    // compared relative to the start of the point data.
    const std::string encoded = dir.file("encoded.vzk");
    ASSERT_TRUE(copy_points(twin, encoded, twin_type >= 6 ? 3 : 2));
    const std::vector<U8> golden = read_bytes_file(vzk);
    const std::vector<U8> ours = read_bytes_file(encoded);
    const U32 golden_start = get_u32(golden, las_offset::offset_to_point_data);
    const U32 our_start = get_u32(ours, las_offset::offset_to_point_data);
    ASSERT_GE(golden.size(), golden_start + 8u);
    ASSERT_GE(ours.size(), our_start + 8u);
    EXPECT_EQ(get_u64(ours, our_start) - our_start, get_u64(golden, golden_start) - golden_start);
    const std::vector<U8> golden_data(golden.begin() + golden_start + 8,
                                      golden.begin() + compressed_end(golden));
    const std::vector<U8> our_data(ours.begin() + our_start + 8,
                                   ours.begin() + compressed_end(ours));
    ASSERT_EQ(our_data.size(), golden_data.size());
    size_t first_difference = 0;
    while (first_difference < our_data.size() &&
           our_data[first_difference] == golden_data[first_difference]) {
      first_difference++;
    }
    EXPECT_EQ(first_difference, our_data.size())
        << "bytes differ from point data byte " << first_difference + 8;
  }
}

}  // namespace
