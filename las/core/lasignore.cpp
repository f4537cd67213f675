/*
 * Holds the ignore rules as one flags word plus eight 32-bit class words. It fills them from
 * command-line options through a table of rows, tests points against them, and turns them into a
 * list of doubles and back. Bits 0-7 of the flags say which class words are in use, so the encoded
 * form is the flags followed by just those words. The argv-wide parse hands each option to the
 * indexed parse, which looks up its row and either ORs in the row's bits or runs the row's own
 * parser.
 */
#include "las/core/lasignore.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "las/core/argcursor.hpp"
#include "las/core/messages.hpp"
#include "las/core/option_scan.hpp"

void LASignore::clear() {
  flags_ = 0;
  for (U32& w : class_words_) w = 0;
}

// Code c sets bit c&31 of word c>>5 and flag bit c>>5: 7 goes to word 0 bit 7, and 40 to word 1
// bit 8 with flag bit 1. Codes above 255 are dropped without notice.
void LASignore::add_class(U32 code) {
  if (code > 255) return;
  flags_ |= (1u << (code >> 5));
  class_words_[code >> 5] |= (1u << (code & 31));
}

namespace {

const OptionHelp kIgnoreHelp[] = {
    {nullptr, "Leave points out of the decision (they are written, never marked):"},
    {"-ignore_class 7", "ignore points of these classes (0-31; several may follow: 0 1 7)"},
    {"-ignore_extended_class 7",
     "the same under its LAS 1.4 name (the rules look at classes 0-31)"},
    {"-ignore_class_mask 128", "ignore the classes whose bits are set in this 32-bit mask"},
    {"-ignore_first", "ignore first returns, single returns included"},
    {"-ignore_first_of_many", "ignore first returns of pulses with two or more returns"},
    {"-ignore_last", "ignore last returns, single returns included"},
    {"-ignore_last_of_many", "ignore last returns of pulses with two or more returns"},
    {"-ignore_intermediate", "ignore returns that are neither first nor last"},
    {"-ignore_single", "ignore returns of pulses with one return"},
    {"-ignore_synthetic", "ignore points flagged synthetic"},
    {"-ignore_keypoint", "ignore points flagged key-point"},
    {"-ignore_withheld", "ignore points flagged withheld"},
    {"-ignore_overlap", "ignore points flagged overlap (LAS 1.4)"},
};

}  // namespace

OptionHelpTable LASignore::help() {
  return help_table(kIgnoreHelp);
}

void LASignore::usage() const {
  print_option_help(help());
}

bool LASignore::parse(int argc, char* argv[]) {
  for (int i = 1; i < argc; i++) {
    if (strncmp(argv[i], "-ignore_", 8) != 0) continue;
    // The indexed parse moves i to the last argument it consumed, so the loop's increment resumes
    // after the option's values.
    if (!parse(argc, argv, &i)) return false;
  }
  return true;
}

// The ignore options, one row each: a set of flag bits, or a parse of its own.
struct LASignore::Options {
  struct Row {
    const char* name;  // without the leading dash
    bool (*parse)(LASignore&, OptionScan&);
    U32 bits;  // set when parse is null
  };
  static const Row kRows[];

  static bool class_list(LASignore& rules, OptionScan& scan) {
    std::vector<U32> codes;
    const char* bad = nullptr;
    switch (scan.list('u', 'u', codes, &bad)) {
      case OptionScan::List::missing:
        print_error("'%s' needs 1 at least argument: classification\n", scan.option());
        return false;
      case OptionScan::List::bad_first:
      case OptionScan::List::bad_further:
        print_error("'%s' needs arguments between 0 and 255 but '%s' is no valid code\n",
                    scan.option(), bad);
        return false;
      case OptionScan::List::ok:
        break;
    }
    // Codes are entered one by one, so those before an out-of-range code stay entered when the
    // parse fails.
    for (U32 code : codes) {
      if (code > 255) {
        print_error("'%s' needs arguments between 0 and 255 but '%u' is out of range\n",
                    scan.option(), code);
        return false;
      }
      rules.add_class(code);
    }
    return true;
  }

  static bool class_mask(LASignore& rules, OptionScan& scan) {
    U32 mask;
    if (!scan.need(1, "mask")) return false;
    if (sscanf(scan.arg(1), "%u", &mask) != 1) {
      print_error(
          "'%s' needs argument between 0x00000000 and 0xFFFFFFFF but '%s' is no valid mask\n",
          scan.option(), scan.arg(1));
      return false;
    }
    // A mask of 0 would match no class and all ones every class, so both are refused.
    if (mask == 0 || mask == 0xFFFFFFFFu) {
      print_error("'%s' needs argument between 0x00000000 and 0xFFFFFFFF but %u makes no sense\n",
                  scan.option(), mask);
      return false;
    }
    // The mask replaces word 0 whole, so -ignore_class codes 0-31 given before it are lost, while
    // those given after add to it.
    rules.class_words_[0] = mask;
    rules.flags_ |= 1u;
    return true;
  }
};

const LASignore::Options::Row LASignore::Options::kRows[] = {
    {"ignore_class", class_list, 0},
    {"ignore_extended_class", class_list, 0},
    {"ignore_class_mask", class_mask, 0},
    {"ignore_first_of_many", nullptr, FIRST_OF_MANY},
    {"ignore_last_of_many", nullptr, LAST_OF_MANY},
    {"ignore_intermediate", nullptr, INTERMEDIATE},
    {"ignore_single", nullptr, SINGLE},
    {"ignore_first", nullptr, SINGLE | FIRST_OF_MANY},
    {"ignore_last", nullptr, SINGLE | LAST_OF_MANY},
    {"ignore_synthetic", nullptr, SYNTHETIC},
    {"ignore_keypoint", nullptr, KEYPOINT},
    {"ignore_withheld", nullptr, WITHHELD},
    {"ignore_overlap", nullptr, OVERLAP},
};

bool LASignore::parse(int argc, char* argv[], int* index) {
  ArgCursor args(argc, argv);
  const char* option = argv[*index];
  const Options::Row* row = find_option_row(Options::kRows, option + 1);
  if (row == nullptr) {
    print_error("cannot understand argument '%s'\n", option);
    return false;
  }
  OptionScan scan(args, *index);
  if (row->parse == nullptr) {
    flags_ |= row->bits;
  } else if (!row->parse(*this, scan)) {
    return false;
  }
  *index = scan.consume();
  return true;
}

bool LASignore::ignore(const LASpoint& point) const {
  if (flags_ == 0) return false;
  // Only class word 0 is consulted: the legacy class has 5 bits.
  if ((flags_ & CLASS_WORDS) && ((class_words_[0] >> point.classification) & 1u)) return true;
  // Return tests treat a return number of 0 as first. With r=2 of n=3 only INTERMEDIATE matches,
  // and r=3 of n=3 matches LAST_OF_MANY. A single return (n of 0 or 1) matches only SINGLE, which
  // is why -ignore_first and -ignore_last also set SINGLE.
  if (flags_ & RETURNS) {
    const U32 r = point.return_number;
    const U32 n = point.number_of_returns;
    if ((flags_ & SINGLE) && n <= 1) return true;
    if ((flags_ & FIRST_OF_MANY) && n > 1 && r <= 1) return true;
    if ((flags_ & LAST_OF_MANY) && n > 1 && r >= n) return true;
    if ((flags_ & INTERMEDIATE) && r > 1 && r < n) return true;
  }
  if ((flags_ & SYNTHETIC) && point.synthetic_flag) return true;
  if ((flags_ & KEYPOINT) && point.keypoint_flag) return true;
  if ((flags_ & WITHHELD) && point.withheld_flag) return true;
  if ((flags_ & OVERLAP) && point.get_overlap_flag()) return true;
  return false;
}

U32 LASignore::encoded_count() const {
  if (flags_ == 0) return 0;
  // One value for the flags and one per class word in use: flag bits 0 and 2 set give 3.
  return 1 + U32(__builtin_popcount(flags_ & CLASS_WORDS));
}

void LASignore::encode(F64* list, U32* position) const {
  if (flags_ == 0) return;
  // The flags go first as a double, and the words follow in order of k, only those whose bit is
  // set, which is the order decode reads them back in.
  list[(*position)++] = F64(flags_);
  for (U32 k = 0; k < 8; k++) {
    if (flags_ & (1u << k)) list[(*position)++] = F64(class_words_[k]);
  }
}

void LASignore::encode(std::vector<F64>& list) const {
  const size_t start = list.size();
  list.resize(start + encoded_count());
  U32 position = U32(start);
  encode(list.data(), &position);
}

// A rule value must be a whole number that fits in 32 unsigned bits.
static bool rule_value(F64 v, U32* out) {
  // The negated range test also rejects NaN; 3.5, -1 and 2^32 fail.
  if (!(v >= 0.0 && v <= 4294967295.0) || std::floor(v) != v) return false;
  *out = U32(v);
  return true;
}

bool LASignore::decode(U32* position, U32 length, const F64* list) {
  U32 p = *position;
  // An empty tail is success with nothing read, so a list without rules decodes as no change.
  if (p == length) return true;
  if (p > length || !list) return false;
  U32 flags;
  if (!rule_value(list[p++], &flags)) return false;
  // Words are gathered in locals and copied over only at the end, which is how a failure leaves
  // the rules untouched; words whose flag bit is clear are reset to 0.
  U32 words[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (U32 k = 0; k < 8; k++) {
    if (!(flags & (1u << k))) continue;
    if (p >= length || !rule_value(list[p++], &words[k])) return false;
  }
  flags_ = flags;
  for (U32 k = 0; k < 8; k++) class_words_[k] = words[k];
  *position = p;
  return true;
}
