/*
 * Checks the tool's option parsing in-process: each word list goes through preprocess_arguments
 * and then parse_tool_options on one TrevalonOptions, collecting the outcome, the printed messages
 * and the words left unused. Error cases compare the whole message, and the -step errors are also
 * run through the built tool, which must exit 1 without writing output. Other tests cover the
 * resulting settings, the layers options and their counts, ignored options, the range of -cores,
 * and -h and -version ending the run with EXIT_OK.
 */
#include "tool/trevalon_options.hpp"

#include <gtest/gtest.h>

#include "las/core/option_text.hpp"
#include "las/core/platform.hpp"
#include "tests/support/parse_words.hpp"
#include "tests/support/test_data.hpp"
#include "tests/tool/run_tool.hpp"
#include "tools/survey_generator.hpp"

namespace {

// Collects the outcome of one parse, so a test can check the result, the options, the messages and
// the unused words together.
struct Parsed {
  ToolParse result;
  TrevalonOptions options;
  std::string messages;
  std::vector<std::string> left;  // arguments not consumed
};

// Both passes see the same argc/argv and write into p.options; preprocessing runs first, and the
// parse's result decides p.result.
Parsed parse(const std::vector<std::string>& words) {
  Parsed p;
  auto run = parse_words(words, [&](int argc, char** argv) {
    preprocess_arguments(argc, argv, p.options);
    return parse_tool_options(argc, argv, p.options);
  });
  p.result = run.ok;
  p.messages = run.messages;
  p.left = run.left;
  return p;
}

// Each case must end the parse with EXIT_ERROR and exactly its message; the first word labels a
// failure.
TEST(TrevalonOptions, Errors) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{"-step", "0"}, "ERROR: '-step' needs 1 argument: value but 0 is not a valid value\n"},
      {{"-step", "-2"}, "ERROR: '-step' needs 1 argument: value but -2 is not a valid value\n"},
      {{"-step", "abc"}, "ERROR: '-step' needs 1 argument: value but 'abc' is not a valid value\n"},
      {{"-step", "nan"}, "ERROR: '-step' needs 1 argument: value but 'nan' is not a valid value\n"},
      {{"-step", "inf"}, "ERROR: '-step' needs 1 argument: value but 'inf' is not a valid value\n"},
      // Too small for a float: shown as typed, not as the 0 it became.
      {{"-step", "1e-50"},
       "ERROR: '-step' needs 1 argument: value but 1e-50 is not a valid value\n"},
      {{"-step"}, "ERROR: '-step' needs 1 argument: value\n"},
      {{"-raster_memory", "0"},
       "ERROR: '-raster_memory' needs 1 argument: number but '0' is not a valid number\n"},
      {{"-raster_memory", "2e6"},
       "ERROR: '-raster_memory' needs 1 argument: number but '2e6' is not a valid number\n"},
      {{"-raster_memory"}, "ERROR: '-raster_memory' needs 1 argument: number\n"},
      {{"-classify_as"}, "ERROR: '-classify_as' needs 1 argument: classification code\n"},
      {{"-recover_flightlines_interval"},
       "ERROR: '-recover_flightlines_interval' needs 1 argument: interval size\n"},
      {{"-recover_flightlines_interval", "0"},
       "ERROR: '-recover_flightlines_interval' needs 1 argument: interval size but '0' is not a "
       "valid value\n"},
      {{"-recover_flightlines_interval", "-5"},
       "ERROR: '-recover_flightlines_interval' needs 1 argument: interval size but '-5' is not a "
       "valid value\n"},
      {{"-itrldir"}, "ERROR: '-itrldir' needs 1 argument: directory name\n"},
      {{"-otrldir"}, "ERROR: '-otrldir' needs 1 argument: directory name\n"},
      {{"-codec_threads"}, "ERROR: '-codec_threads' needs 1 argument: number\n"},
      {{"-codec_threads", "0"},
       "ERROR: '-codec_threads' needs 1 argument: number but '0' is not a valid number\n"},
      {{"-codec_threads", "-1"},
       "ERROR: '-codec_threads' needs 1 argument: number but '-1' is not a valid number\n"},
      {{"-codec_threads", "two"},
       "ERROR: '-codec_threads' needs 1 argument: number but 'two' is not a valid number\n"},
      {{"-bogus"}, "ERROR: cannot understand argument '-bogus'\n"},
      {{"-itrl", "file.las"}, "ERROR: cannot understand argument 'file.las'\n"},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.words);
    EXPECT_EQ(p.result, ToolParse::EXIT_ERROR) << c.words[0];
    EXPECT_EQ(p.messages, c.message) << c.words[0];
  }
  // The step's errors stop the built tool on that line, before any output.
  TempDir dir;
  SurveySpec spec;
  spec.flightlines = 2;
  spec.points = 2000;
  ASSERT_TRUE(write_survey(spec, dir.file("in.las")));
  for (const Case& c : cases) {
    // Only the -step cases run through the built tool.
    if (c.words[0] != "-step") continue;
    std::vector<std::string> args = {"-i", "in.las", "-o", "out.las"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const RunResult run = run_tool(args, dir.path());
    EXPECT_EQ(run.code, 1) << c.words.back();
    // Only the start of stderr must match, since the tool may print more after its error line.
    EXPECT_EQ(run.err.substr(0, c.message.size()), c.message);
    EXPECT_FALSE(platform::file_exists(dir.file("out.las").c_str())) << c.words.back();
  }
}

// Checks that a repeated -classify_as keeps its last value (7, not 9) and that -vv sets both
// verbose flags. It also checks the default raster memory and how -remove_overage,
// -flag_as_overlap and -flag_as_withheld choose the marking, with CLASSIFY when none is given.
TEST(TrevalonOptions, Settings) {
  Parsed p =
      parse({"-classify_as", "9", "-classify_as", "7", "-remove_overage", "-step", "2.5", "-vv",
             "-entire_overlap", "-recover_flightlines_interval", "5", "-codec_threads", "3"});
  ASSERT_EQ(p.result, ToolParse::RUN);
  EXPECT_EQ(p.options.classify_as, 7);
  EXPECT_EQ(p.options.marking(), OverageDecision::REMOVE);
  EXPECT_EQ(p.options.step, 2.5f);
  EXPECT_TRUE(p.options.verbose && p.options.very_verbose);
  EXPECT_TRUE(p.options.entire_overlap);
  EXPECT_TRUE(p.options.recover_flightlines);
  EXPECT_EQ(p.options.recovery_interval, 5.0f);
  EXPECT_EQ(p.options.codec_threads, 3u);
  EXPECT_TRUE(p.left.empty());
  EXPECT_EQ(parse({}).options.raster_memory, 512.0f);
  EXPECT_EQ(parse({"-raster_memory", "0.5"}).options.raster_memory, 0.5f);

  // With both flag options given, withheld is expected to win over overlap.
  EXPECT_EQ(parse({"-flag_as_overlap", "-flag_as_withheld"}).options.marking(),
            OverageDecision::FLAG_WITHHELD);
  EXPECT_EQ(parse({"-flag_as_overlap"}).options.marking(), OverageDecision::FLAG_OVERLAP);
  EXPECT_EQ(parse({}).options.marking(), OverageDecision::CLASSIFY);
}

// -itrl takes an optional count. A number that follows is consumed, a negative one included, while
// an option that follows is left for the next parse step and the count stays at 2147483647.
TEST(TrevalonOptions, LayersOptionsAndCounts) {
  Parsed three = parse({"-itrl", "3"});
  ASSERT_EQ(three.result, ToolParse::RUN);
  EXPECT_TRUE(three.options.apply_layers);
  EXPECT_EQ(three.options.layers_to_apply, 3);
  Parsed negative = parse({"-itrl", "-2", "-itrldir", "d"});
  ASSERT_EQ(negative.result, ToolParse::RUN);
  EXPECT_EQ(negative.options.layers_to_apply, -2);
  EXPECT_EQ(negative.options.layers_input_directory, "d");
  Parsed plain = parse({"-itrl", "-v"});
  ASSERT_EQ(plain.result, ToolParse::RUN);
  EXPECT_EQ(plain.options.layers_to_apply, 2147483647);
  EXPECT_TRUE(plain.options.verbose);

  // Any word starting with -otrl, as in -otrl_anything, is expected to turn on writing layers.
  // command_line keeps every word with a leading space.
  Parsed out = parse({"-otrl_anything", "-quiet"});
  ASSERT_EQ(out.result, ToolParse::RUN);
  EXPECT_TRUE(out.options.write_layers);
  EXPECT_EQ(out.options.command_line, " -otrl_anything -quiet");
}

TEST(TrevalonOptions, EnDashAndIgnoredOptions) {
  // The first word starts with a byte that the parser takes the way it takes '-', which is why it
  // sets verbose.
  Parsed p = parse({"\x96v", "-cores", "4", "-gui", "-cpu64"});
  ASSERT_EQ(p.result, ToolParse::RUN);
  EXPECT_TRUE(p.options.verbose);
  EXPECT_EQ(p.options.cores, 4u);
  EXPECT_EQ(p.messages,
            "WARNING: not compiled with GUI support. ignoring '-gui' ...\n"
            "WARNING: not compiled with 64 bit support. ignoring '-cpu64' ...\n");
  // Without -cores the count is 1.
  EXPECT_EQ(parse({"-v"}).options.cores, 1u);

  // A count of copies must be a whole number from 1 to 256; nothing past the
  // vector is read.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } bad[] = {
      {{"-cores"}, "ERROR: '-cores' needs 1 argument: number\n"},
      {{"-cores", "0"}, "ERROR: '-cores' needs 1 argument: number but '0' is not a valid number\n"},
      {{"-cores", "-2"},
       "ERROR: '-cores' needs 1 argument: number but '-2' is not a valid number\n"},
      {{"-cores", "257"},
       "ERROR: '-cores' needs 1 argument: number but '257' is not a valid number\n"},
      {{"-cores", "two"},
       "ERROR: '-cores' needs 1 argument: number but 'two' is not a valid number\n"},
  };
  for (const auto& c : bad) {
    Parsed r = parse(c.args);
    EXPECT_EQ(r.result, ToolParse::EXIT_ERROR) << c.args.back();
    EXPECT_EQ(r.messages, c.message) << c.args.back();
  }
  // 256 is the largest count accepted, and 257 is refused above.
  EXPECT_EQ(parse({"-cores", "256"}).options.cores, 256u);

  Parsed feet = parse({"-feet"});
  EXPECT_TRUE(feet.options.feet);
}

// -version and -h both end the run with EXIT_OK, and their text goes into the captured messages.
TEST(TrevalonOptions, HelpAndVersionEndTheRun) {
  Parsed v = parse({"-version"});
  EXPECT_EQ(v.result, ToolParse::EXIT_OK);
  EXPECT_EQ(v.messages, "trevalon (Quintrel) version 200304\n");
  Parsed h = parse({"-h"});
  EXPECT_EQ(h.result, ToolParse::EXIT_OK);
  EXPECT_NE(h.messages.find("usage:\ntrevalon -i tile.las -o out.las\n"), std::string::npos);
}

}  // namespace
