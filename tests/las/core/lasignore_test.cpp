/*
 * Tests how point-ignore rules are parsed from command arguments, applied to points, and carried
 * as a list of doubles. Parsing consumes the ignore options, blanks their slots and leaves other
 * words. The result is a flag word plus eight 32-bit class words, one bit per class code. ignore()
 * tests a point against those rules; encode and decode write and read the flags followed by each
 * class word the flags announce; and usage() must list every option in aligned columns.
 */
#include "las/core/lasignore.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "las/core/option_text.hpp"
#include "tests/support/parse_words.hpp"

namespace {

// One parse case: expected success, flag word, the first two class words, the words left over, and
// the stderr text.
struct ParseCase {
  std::vector<std::string> args;  // after the program name
  bool ok;
  // Bits 0 and 1 mark class words 0 and 1 in use, and the four return rules take 0x100 to 0x800.
  // The four point-flag rules take 0x1000 to 0x8000, with withheld at 0x4000.
  U32 flags;
  U32 word0;
  U32 word1;
  std::vector<std::string> left;  // arguments not consumed
  std::string error;
};

TEST(LASignore, ParsesOptionsAndLeavesTheRest) {
  // Codes 2 and 7 set bits 2 and 7 of word 0: 4 + 128 = 0x84. Extended code 33 lands in word 1 as
  // bit 33 - 32 = 1. -ignore_first is first of many 0x100 plus single 0x800 = 0x900, and
  // -ignore_last is 0x200 + 0x800 = 0xA00.
  const ParseCase cases[] = {
      {{"-ignore_class", "2", "7", "-i", "in.las"}, true, 0x1, 0x84, 0, {"-i", "in.las"}, ""},
      {{"-ignore_extended_class", "0", "33"}, true, 0x3, 0x1, 0x2, {}, ""},
      // Codes stop at the first argument that does not begin with a digit.
      {{"-ignore_class", "5", "-7", "x"}, true, 0x1, 0x20, 0, {"-7", "x"}, ""},
      {{"-ignore_class", "1", "2x", "v3"}, true, 0x1, 0x6, 0, {"v3"}, ""},
      {{"-v", "-ignore_class", "4", "-ignore_withheld", "-o", "out.las"},
       true,
       0x4001,
       0x10,
       0,
       {"-v", "-o", "out.las"},
       ""},
      {{"-ignore_class", "300"},
       false,
       0,
       0,
       0,
       {},
       "ERROR: '-ignore_class' needs arguments between 0 and 255 but '300' is out of range\n"},
      {{"-ignore_class", "3", "256"},
       false,
       0,
       0,
       0,
       {},
       "ERROR: '-ignore_class' needs arguments between 0 and 255 but '256' is out of range\n"},
      {{"-ignore_class", "abc"},
       false,
       0,
       0,
       0,
       {},
       "ERROR: '-ignore_class' needs arguments between 0 and 255 but 'abc' is no valid code\n"},
      {{"-ignore_class"},
       false,
       0,
       0,
       0,
       {},
       "ERROR: '-ignore_class' needs 1 at least argument: classification\n"},
      {{"-ignore_class_mask", "6"}, true, 0x1, 6, 0, {}, ""},
      {{"-ignore_class_mask", "0"},
       false,
       0,
       0,
       0,
       {},
       "ERROR: '-ignore_class_mask' needs argument between 0x00000000 and 0xFFFFFFFF but 0 "
       "makes no sense\n"},
      {{"-ignore_class_mask", "4294967295"},
       false,
       0,
       0,
       0,
       {},
       "ERROR: '-ignore_class_mask' needs argument between 0x00000000 and 0xFFFFFFFF but "
       "4294967295 makes no sense\n"},
      {{"-ignore_class_mask", "m"},
       false,
       0,
       0,
       0,
       {},
       "ERROR: '-ignore_class_mask' needs argument between 0x00000000 and 0xFFFFFFFF but 'm' "
       "is no valid mask\n"},
      {{"-ignore_class_mask"},
       false,
       0,
       0,
       0,
       {},
       "ERROR: '-ignore_class_mask' needs 1 argument: mask\n"},
      {{"-ignore_first"}, true, 0x900, 0, 0, {}, ""},
      {{"-ignore_last"}, true, 0xA00, 0, 0, {}, ""},
      {{"-ignore_first_of_many", "-ignore_last_of_many", "-ignore_intermediate", "-ignore_single"},
       true,
       0xF00,
       0,
       0,
       {},
       ""},
      {{"-ignore_synthetic", "-ignore_keypoint", "-ignore_withheld", "-ignore_overlap"},
       true,
       0xF000,
       0,
       0,
       {},
       ""},
      {{"-ignore_everything"},
       false,
       0,
       0,
       0,
       {},
       "ERROR: cannot understand argument '-ignore_everything'\n"},
  };
  for (const ParseCase& c : cases) {
    LASignore ignore;
    // The helper builds an argv from the words and returns the parse result, the stderr text and
    // the words left unconsumed.
    const ParsedWords<bool> run =
        parse_words(c.args, [&](int argc, char** argv) { return ignore.parse(argc, argv); });
    const bool ok = run.ok;
    const std::string& err = run.messages;
    // Label made of the first word and the word count, to tell cases apart in failure output.
    const std::string label = c.args.empty() ? "" : c.args[0] + " " + std::to_string(c.args.size());
    EXPECT_EQ(ok, c.ok) << label;
    EXPECT_EQ(err, c.error) << label;
    // After a failed parse only the message is checked.
    if (!c.ok) continue;
    EXPECT_EQ(ignore.get_flags(), c.flags) << label;
    EXPECT_EQ(ignore.get_class_word(0), c.word0) << label;
    EXPECT_EQ(ignore.get_class_word(1), c.word1) << label;
    EXPECT_EQ(run.left, c.left) << label;
  }
}

// Given an index pointer, parse handles just the option at that index and moves the index to the
// last word it consumed. '-ignore_class 1 2' spans indices 1 to 3, and an option without values
// leaves the index where it was.
TEST(LASignore, SingleOptionParseReportsTheLastIndexConsumed) {
  OwnedArgs args({"-ignore_class", "1", "2", "-keep", "-ignore_single"});
  LASignore ignore;
  int i = 1;
  ASSERT_TRUE(ignore.parse(args.argc(), args.argv(), &i));
  EXPECT_EQ(i, 3);
  i = 5;
  ASSERT_TRUE(ignore.parse(args.argc(), args.argv(), &i));
  EXPECT_EQ(i, 5);
  // The word after the class codes is not a number, so it stays; the consumed '-ignore_single'
  // slot is blanked.
  EXPECT_STREQ(args.argv()[4], "-keep");
  EXPECT_STREQ(args.argv()[5], "");
}

// Point fields the ignore rules read; the defaults make a single return of class 1 with no flags
// set.
struct Pt {
  U8 cls = 1;
  U8 ret = 1, num = 1;
  bool synthetic = false, keypoint = false, withheld = false, overlap = false;
};

// Copies the chosen fields into p and returns it, so the call can sit inside ignore().
LASpoint& fill(LASpoint& p, const Pt& v) {
  p.classification = v.cls;
  p.return_number = v.ret;
  p.number_of_returns = v.num;
  p.synthetic_flag = v.synthetic;
  p.keypoint_flag = v.keypoint;
  p.withheld_flag = v.withheld;
  // Overlap is set through a setter rather than a field.
  p.set_overlap_flag(v.overlap);
  return p;
}

// Return shapes: single is 1 of 1, first 1 of 3, middle 2 of 3, last 3 of 3. -ignore_first and
// -ignore_last also match a single return; the of_many variants do not.
TEST(LASignore, ExclusionRules) {
  Pt single;
  Pt first;  // 1 of 3
  first.num = 3;
  Pt middle;  // 2 of 3
  middle.ret = 2;
  middle.num = 3;
  Pt last;  // 3 of 3
  last.ret = 3;
  last.num = 3;
  Pt ground;
  ground.cls = 2;
  Pt flagged;
  flagged.withheld = true;
  Pt overlapped;
  overlapped.overlap = true;
  Pt synthetic;
  synthetic.synthetic = true;
  Pt keypoint;
  keypoint.keypoint = true;
  struct Case {
    std::vector<std::string> options;
    Pt point;
    bool excluded;
  } cases[] = {
      {{}, ground, false},
      {{"-ignore_class", "2"}, ground, true},
      {{"-ignore_class", "2"}, single, false},
      // Codes above 31 are kept but the 5-bit class never matches them.
      {{"-ignore_class", "34"}, ground, false},
      {{"-ignore_class_mask", "4"}, ground, true},
      {{"-ignore_single"}, single, true},
      {{"-ignore_first"}, single, true},
      {{"-ignore_first"}, first, true},
      {{"-ignore_first"}, middle, false},
      {{"-ignore_first_of_many"}, single, false},
      {{"-ignore_intermediate"}, middle, true},
      {{"-ignore_last"}, middle, false},
      {{"-ignore_last"}, last, true},
      {{"-ignore_last"}, single, true},
      {{"-ignore_last_of_many"}, last, true},
      {{"-ignore_last_of_many"}, single, false},
      {{"-ignore_withheld"}, flagged, true},
      {{"-ignore_withheld"}, single, false},
      {{"-ignore_overlap"}, overlapped, true},
      {{"-ignore_synthetic"}, synthetic, true},
      {{"-ignore_keypoint"}, keypoint, true},
      {{"-ignore_keypoint"}, synthetic, false},
  };
  for (const Case& c : cases) {
    OwnedArgs args(c.options);
    LASignore ignore;
    // Empty options parse fine and leave no rules, so nothing is excluded.
    ASSERT_TRUE(ignore.parse(args.argc(), args.argv()));
    LASpoint p;
    const std::string label = c.options.empty() ? "none" : c.options[0];
    EXPECT_EQ(ignore.ignore(fill(p, c.point)), c.excluded) << label;
  }
}

// Flags 0x4001 become 16385.0, followed by word 0 with class 1 set, 2.0.
TEST(LASignore, EncodesAndDecodesAsDoubles) {
  OwnedArgs args({"-ignore_class", "1", "-ignore_withheld"});
  LASignore ignore;
  ASSERT_TRUE(ignore.parse(args.argc(), args.argv()));
  std::vector<F64> list;
  ignore.encode(list);
  EXPECT_EQ(list, (std::vector<F64>{16385.0, 2.0}));

  // Behind three leading values, with a class in word 7 as well.
  LASignore wide = ignore;
  // Class 255 sets bit 31 of word 7, 2147483648, and bit 7 of the flags. The flags become 0x4001 |
  // 0x80 = 0x4081 and are followed by words 0 and 7 only.
  wide.add_class(255);
  // Encoding appends after the values already in the list.
  std::vector<F64> more = {1.0, 12.0, 1.0};
  wide.encode(more);
  ASSERT_EQ(more.size(), 6u);
  EXPECT_EQ(more[3], F64(0x4081));
  EXPECT_EQ(more[5], 2147483648.0);
  LASignore back;
  U32 position = 3;
  // Decoding starts at the given position and advances it past the three values read.
  ASSERT_TRUE(back.decode(&position, U32(more.size()), more.data()));
  EXPECT_EQ(position, 6u);
  EXPECT_EQ(back.get_flags(), wide.get_flags());
  for (U32 k = 0; k < 8; k++) EXPECT_EQ(back.get_class_word(k), wide.get_class_word(k));

  // No rules: nothing written; at the end of a list nothing read.
  LASignore none;
  EXPECT_EQ(none.encoded_count(), 0u);
  std::vector<F64> empty;
  none.encode(empty);
  EXPECT_TRUE(empty.empty());
  // A position equal to the count leaves nothing to read: success, with the rules unchanged.
  position = 2;
  EXPECT_TRUE(ignore.decode(&position, 2, list.data()));
  EXPECT_EQ(ignore.get_flags(), 0x4001u);
  // A position past the end is an error.
  position = 3;
  EXPECT_FALSE(ignore.decode(&position, 2, list.data()));
}

// Flags must be a whole number within 0 to 4294967295, and each class word the flags announce must
// be present and pass the same check.
TEST(LASignore, DecodingRefusesValuesThatAreNotRuleWords) {
  const F64 inf = std::numeric_limits<F64>::infinity();
  const std::vector<std::vector<F64>> bad = {
      {-1.0},
      {4294967296.0},
      {0.5},
      {std::nan("")},
      {inf},
      {1.0},        // word 0 announced but missing
      {3.0, 1.0},   // word 1 missing
      {1.0, -2.0},  // negative class word
      {1.0, 1.5},   // fractional class word
      {1.0, 4294967296.0},
      {1.0, inf},
  };
  for (const auto& list : bad) {
    LASignore ignore;
    // A known rule set, to show that a failed decode leaves both it and the position as they were.
    ignore.add_class(9);
    U32 position = 0;
    EXPECT_FALSE(ignore.decode(&position, U32(list.size()), list.data())) << list[0];
    // Unchanged on failure.
    EXPECT_EQ(ignore.get_flags(), 1u);
    EXPECT_EQ(ignore.get_class_word(0), 1u << 9);
    EXPECT_EQ(position, 0u);
  }
  // The largest values pass.
  const std::vector<F64> good = {4294967295.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 4294967295.0};
  LASignore ignore;
  U32 position = 0;
  ASSERT_TRUE(ignore.decode(&position, U32(good.size()), good.data()));
  EXPECT_EQ(ignore.get_class_word(7), 4294967295u);
}

// Every ignore option is listed, each on a line of its own with what it does.
TEST(LASignore, UsageDescribesEveryOption) {
  // usage() writes to stderr, so its text is captured for inspection.
  testing::internal::CaptureStderr();
  LASignore().usage();
  const std::string usage = testing::internal::GetCapturedStderr();
  for (const char* option :
       {"-ignore_class ", "-ignore_extended_class ", "-ignore_class_mask ", "-ignore_first ",
        "-ignore_first_of_many ", "-ignore_last ", "-ignore_last_of_many ", "-ignore_intermediate ",
        "-ignore_single ", "-ignore_synthetic ", "-ignore_keypoint ", "-ignore_withheld ",
        "-ignore_overlap "}) {
    // Each option is matched at the start of a line after two blanks and with a trailing blank, so
    // '-ignore_first ' cannot match inside '-ignore_first_of_many'.
    const size_t at = usage.find(std::string("\n  ") + option);
    ASSERT_NE(at, std::string::npos) << option << "\n" << usage;
    const std::string line = usage.substr(at + 1, usage.find('\n', at + 1) - at - 1);
    // The description starts in the column after the options.
    ASSERT_GT(line.size(), 37u) << line;
    EXPECT_EQ(line[36], ' ') << line;
    EXPECT_NE(line[37], ' ') << line;
  }
}

}  // namespace
