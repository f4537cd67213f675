// LAS 1.3 files with internal waveform packets keep them through the tool:
// the output carries the waveform data packet record after its points and
// its header points at it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "las/io/lasreader_las.hpp"
#include "tests/support/las_builder.hpp"
#include "tests/support/test_data.hpp"
#include "tests/tool/run_tool.hpp"

namespace {

// Reads the 8-byte start field in host byte order; a file too short for the field gives 0, meaning
// no record.
U64 waveform_start(const std::vector<U8>& file) {
  U64 start = 0;
  if (file.size() >= size_t(las_offset::start_of_waveform) + 8) {
    memcpy(&start, &file[las_offset::start_of_waveform], 8);
  }
  return start;
}

U16 global_encoding(const std::vector<U8>& file) {
  U16 v = 0;
  memcpy(&v, &file[las_field(LASfield::global_encoding).offset], 2);
  return v;
}

// The stored record (60-byte header and data) that the header points at.
std::vector<U8> waveform_record(const std::vector<U8>& file, size_t size) {
  const U64 start = waveform_start(file);
  // A start of 0, or a record that runs past the end, gives an empty vector, which never equals
  // the 160 expected bytes.
  if (start == 0 || start + size > file.size()) return {};
  return std::vector<U8>(file.begin() + I64(start), file.begin() + I64(start + size));
}

}  // namespace

TEST(TrevalonWaveform, PacketsTravelToEveryOutput) {
  TempDir dir;
  LasBuildSpec spec;
  spec.version_minor = 3;
  spec.point_type = 4;
  spec.num_points = 3000;
  // The bytes run 1, 8, 15, … and wrap in U8 (the last value, 694, is stored as 182), so a shifted
  // copy differs.
  for (int i = 0; i < 100; i++) spec.waveform_data.push_back(U8(i * 7 + 1));
  ASSERT_TRUE(write_las_file(dir.file("w.las"), spec));
  const std::vector<U8> input = read_bytes_file(dir.file("w.las"));
  // 60 + 100 = 160 bytes.
  const size_t record_size = 60 + spec.waveform_data.size();
  const std::vector<U8> expected = waveform_record(input, record_size);
  ASSERT_EQ(expected.size(), record_size);

  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-i", "w.las", "-o", "out.las"}, "out.las"},
      // Compressed points end where no header written up front can know.
      {{"-i", "w.las", "-o", "out.vzk"}, "out.vzk"},
      // Fewer points than announced move the record.
      {{"-i", "w.las", "-o", "rm.las", "-remove_overage", "-keep_every_nth", "2"}, "rm.las"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    RunResult r = run_tool(c.args, dir.path());
    ASSERT_EQ(r.code, 0) << r.err;
    // A warning mentioning the waveform would mean the record was dropped or moved.
    EXPECT_EQ(r.err.find("waveform"), std::string::npos) << r.err;
    const std::vector<U8> out = read_bytes_file(dir.file(c.out));
    // The global encoding bit with value 2 marks waveform packets as internal to the file.
    EXPECT_EQ(global_encoding(out) & 2, 2);
    EXPECT_EQ(waveform_record(out, record_size), expected);
    // The record must be the last bytes of the file: its start plus 160 equals the size.
    EXPECT_EQ(waveform_start(out) + record_size, out.size());

    // The points read back as they were, the record beside them.
    LASreaderLAS reader;
    ASSERT_TRUE(reader.open(dir.file(c.out).c_str()));
    ASSERT_TRUE(reader.header.waveform_data_packet_record);
    EXPECT_EQ(reader.header.waveform_data_packet_record->data, spec.waveform_data);
    I64 points = 0;
    while (reader.read_point()) points++;
    // The header count must match the points read, also after -keep_every_nth 2 drops half of
    // them.
    EXPECT_EQ(points, reader.point_count);
    EXPECT_GT(points, 0);
  }
}

// The start field points 1000 bytes past the end; the run must still succeed, warn twice with that
// number, and write 0.
TEST(TrevalonWaveform, PacketsBeyondTheFileAreLeftBehindWithAWarning) {
  TempDir dir;
  LasBuildSpec spec;
  spec.version_minor = 3;
  spec.point_type = 4;
  spec.num_points = 500;
  spec.waveform_data.assign(40, 5);
  std::vector<U8> bytes = build_las(spec);
  const U64 beyond = bytes.size() + 1000;
  // Only the start field changes; the record bytes stay where the builder put them.
  put_u64(bytes, las_offset::start_of_waveform, beyond);
  ASSERT_TRUE(write_bytes_file(dir.file("bad.las"), bytes));

  RunResult r = run_tool({"-i", "bad.las", "-o", "out.las"}, dir.path());
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string start = std::to_string(beyond);
  EXPECT_NE(r.err.find("WARNING: waveform data packet record at " + start +
                       " does not fit into the file. ignoring it\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("WARNING: header->start_of_waveform_data_packet_record is " + start +
                       ". writing 0 instead.\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(waveform_start(read_bytes_file(dir.file("out.las"))), 0u);
}
