// The factories reach the side formats only through what
// register_side_formats() hands them (the tests' main calls it).
#include "las/formats/side_format_registry.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "las/formats/laswriter_bin.hpp"
#include "las/formats/laswriter_qfit.hpp"
#include "las/io/lasreader.hpp"
#include "las/io/lasreader_factory.hpp"
#include "las/io/laswriter.hpp"
#include "las/io/laswriter_factory.hpp"
#include "tests/support/parse_words.hpp"
#include "tests/support/test_data.hpp"

namespace {

// Reads until read_point() returns false, so the count is every point the reader delivers from its
// current position.
I64 count_points(LASreader* reader) {
  I64 n = 0;
  while (reader->read_point()) n++;
  return n;
}

// Three points in a file of the side format named by the extension.
void write_three_points(const std::string& name, const char* extension) {
  // Text points need no writer: three "x y z" lines are written straight to the file. Every other
  // extension goes through the writer factory, which chooses the writer from the file name.
  if (std::string(extension) == "txt") {
    std::ofstream(name) << "1 2 3\n4 5 6\n7 8 9\n";
    return;
  }
  LASheader h;
  h.point_data_format = 1;
  h.point_data_record_length = 28;
  h.x_scale_factor = h.y_scale_factor = h.z_scale_factor = 0.01;
  LASpoint p;
  // init_layout gets the same format 1 and 28-byte length as the header, so the point matches the
  // records the writer expects.
  ASSERT_TRUE(p.init_layout(&h, 1, 28, &h));
  LASwriterFactory factory;
  factory.set_file_name(name.c_str());
  std::unique_ptr<LASwriter> writer = factory.open(&h);
  ASSERT_NE(writer, nullptr) << extension;
  for (int k = 0; k < 3; k++) {
    // Only X changes (0, 100, 200); the other fields keep their defaults.
    p.X = 100 * k;
    ASSERT_TRUE(writer->write_point(&p));
  }
  writer->close();
}

TEST(SideFormatRegistry, FactoriesWriteReadAndReopenEverySideFormat) {
  TempDir dir;
  for (const char* extension : {"txt", "bin", "qi"}) {
    const std::string name = dir.file(std::string("three.") + extension);
    write_three_points(name, extension);
    LASreaderFactory factory;
    // "-faf" "7" is only checked at the end: file_source_ID must still be 7 after the reopen.
    OwnedArgs args({"-i", name, "-faf", "7"});
    ASSERT_TRUE(factory.parse(args.argc(), args.argv())) << extension;
    std::unique_ptr<LASreader> reader = factory.open();
    ASSERT_NE(reader, nullptr) << extension;
    EXPECT_EQ(count_points(reader.get()), 3) << extension;
    // The reader is closed and then reopened in place. A second count of 3 shows that reopen
    // starts again at the first point.
    reader->close();
    ASSERT_TRUE(factory.reopen(reader.get())) << extension;
    EXPECT_EQ(count_points(reader.get()), 3) << extension;
    EXPECT_EQ(reader->header.file_source_ID, 7) << extension;
  }
}

TEST(SideFormatRegistry, TheWriterFactoryPicksTheSideWriterOfTheExtension) {
  TempDir dir;
  LASheader h;
  LASwriterFactory factory;
  factory.set_file_name(dir.file("out.bin").c_str());
  std::unique_ptr<LASwriter> bin = factory.open(&h);
  // dynamic_cast gives null unless the factory built exactly this writer type for the ".bin" name.
  EXPECT_NE(dynamic_cast<LASwriterBIN*>(bin.get()), nullptr);
  factory.set_file_name(dir.file("out.qi").c_str());
  std::unique_ptr<LASwriter> qfit = factory.open(&h);
  EXPECT_NE(dynamic_cast<LASwriterQFIT*>(qfit.get()), nullptr);
}

// In one line: the reader's own reason.
TEST(SideFormatRegistry, AnUnreadableSideFileIsOneLineWithTheReadersReason) {
  TempDir dir;
  const std::string name = dir.file("short.bin");
  // Three bytes are too short for a bin file, so open must fail and return null.
  std::ofstream(name) << "abc";
  LASreaderFactory factory;
  factory.add_file_name(name.c_str(), U32(1));
  testing::internal::CaptureStderr();
  EXPECT_EQ(factory.open(), nullptr);
  const std::string messages = testing::internal::GetCapturedStderr();
  // rfind with start 0 matches only at the front, so the text must begin with "ERROR: ".
  EXPECT_EQ(messages.rfind("ERROR: ", 0), 0u) << messages;
  EXPECT_EQ(messages.find("lasreaderbin"), std::string::npos) << messages;
  // The only newline must be the last character, so everything printed is a single line.
  EXPECT_EQ(messages.find('\n'), messages.size() - 1) << messages;
}

TEST(SideFormatRegistry, AnOutputThatCannotBeCreatedNamesTheFileAndTheWriter) {
  TempDir dir;
  LASheader h;
  for (const char* extension : {"bin", "qi", "wrl", "txt"}) {
    // The "missing" directory is never created, so no writer can create its file.
    const std::string name = dir.file(std::string("missing/out.") + extension);
    LASwriterFactory factory;
    factory.set_file_name(name.c_str());
    // The writer name is "laswriter" plus the extension, except that "qi" maps to "qfit". For
    // example, "wrl" gives "laswriterwrl".
    const std::string writer =
        std::string("laswriter") + (extension[0] == 'q' ? "qfit" : extension);
    testing::internal::CaptureStderr();
    EXPECT_EQ(factory.open(&h), nullptr) << extension;
    // The expected output is exactly two lines in this order: the file failure first, then the
    // writer that could not be opened.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: cannot open file '" + name +
                                                          "'\nERROR: cannot open " + writer +
                                                          " with file name '" + name + "'\n");
  }
}

}  // namespace
