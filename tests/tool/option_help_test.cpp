// The help of the shared option parsers is what users copy: every option
// line must be an example its parser takes whole, with a description.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "las/core/lasignore.hpp"
#include "las/core/option_scan.hpp"
#include "las/core/option_text.hpp"
#include "las/filter/lasfilter.hpp"
#include "las/io/lasreader_factory.hpp"
#include "las/io/laswriter_factory.hpp"
#include "las/transform/lastransform.hpp"
#include "proj/projection_converter.hpp"
#include "tests/support/parse_words.hpp"
#include "tests/support/test_data.hpp"
#include "tools/survey_generator.hpp"

namespace {

namespace fs = std::filesystem;

// The examples name files (inputs, lists, map files): they exist here.
class OptionHelpExamples : public ::testing::Test {
 protected:
  void SetUp() override {
    char here[PATH_MAX];
    ASSERT_NE(getcwd(here, sizeof(here)), nullptr);
    back_ = here;
    SurveySpec spec;
    spec.flightlines = 1;
    spec.points = 100;
    ASSERT_TRUE(write_survey(spec, dir_.file("lidar.las")));
    fs::create_directory(dir_.file("more"));
    fs::create_directory(dir_.file("marked"));
    fs::copy_file(dir_.file("lidar.las"), dir_.file("more/a.las"));
    std::ofstream(dir_.file("file_list.txt")) << "lidar.las\n";
    std::ofstream(dir_.file("neighbors.txt")) << "more/a.las\n";
    std::ofstream(dir_.file("map_file.txt")) << "1 2\n";
    std::ofstream(dir_.file("map_height_to_RGB.txt")) << "0 0 0 0\n";
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(back_.c_str()), 0); }

  using Parse = std::function<bool(int argc, char** argv)>;

  // Each example parses on its own, by a parser of its own, and leaves no
  // word for another parser; every line says what it does.
  static void expect_examples_parse(const char* parser, const OptionHelpTable& table,
                                    const Parse& parse) {
    size_t options = 0;
    for (const OptionHelp& line : table) {
      ASSERT_NE(line.text, nullptr) << parser;
      EXPECT_NE(line.text[0], '\0') << parser << ": " << (line.option ? line.option : "heading");
      if (!line.option || !line.option[0]) continue;  // a heading or a continued text
      options++;
      EXPECT_EQ(line.option[0], '-') << parser << ": " << line.option;
      const auto p = parse_words(split_command(line.option), parse);
      EXPECT_TRUE(p.ok) << parser << ": " << line.option << "\n" << p.messages;
      EXPECT_TRUE(p.left.empty()) << parser << ": " << line.option << " left " << p.left[0];
      EXPECT_EQ(p.messages.find("ERROR"), std::string::npos) << line.option << "\n" << p.messages;
    }
    EXPECT_GT(options, 0u) << parser;
  }

 private:
  TempDir dir_;
  std::string back_;
};

TEST_F(OptionHelpExamples, EveryExampleIsTakenWholeByItsParser) {
  expect_examples_parse("input", LASreaderFactory::help(), [](int argc, char** argv) {
    return LASreaderFactory().parse(argc, argv, false);
  });
  expect_examples_parse("filter", LASfilter::help(),
                        [](int argc, char** argv) { return LASfilter().parse(argc, argv); });
  expect_examples_parse("transform", LAStransform::help(),
                        [](int argc, char** argv) { return LAStransform().parse(argc, argv); });
  expect_examples_parse("ignore", LASignore::help(),
                        [](int argc, char** argv) { return LASignore().parse(argc, argv); });
  expect_examples_parse("output", LASwriterFactory::help(),
                        [](int argc, char** argv) { return LASwriterFactory().parse(argc, argv); });
  expect_examples_parse("projection", ProjectionConverter::help(), [](int argc, char** argv) {
    return ProjectionConverter().parse(argc, argv);
  });
}

}  // namespace
