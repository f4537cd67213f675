// One option under a parser's cursor, and the shape every parser's option
// table has: each parser lists its options as rows (name, values, what to
// apply) and hands the row's values over through this scan, so that the
// "needs N arguments" messages and the blanking of consumed arguments are
// written once.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "las/core/argcursor.hpp"
#include "las/core/messages.hpp"
#include "las/core/types.hpp"

// The converted values of one option; slot k is filled according to the
// directive for value k.
struct OptionValues {
  static constexpr int kMax = 8;
  F64 lf[kMax] = {};
  F32 f[kMax] = {};
  I32 d[kMax] = {};
  U32 u[kMax] = {};
  const char* text[kMax] = {};
};

class OptionScan {
 public:
  OptionScan(ArgCursor& args, int index) : args_(args), index_(index) {}

  int index() const { return index_; }
  const char* option() const { return args_[index_]; }
  // The option without its dash equals word.
  bool is(const char* word) const { return strcmp(args_[index_] + 1, word) == 0; }
  bool starts_with(const char* prefix) const {
    return strncmp(args_[index_] + 1, prefix, strlen(prefix)) == 0;
  }
  const char* arg(int k) const { return args_[index_ + k]; }
  // At least k arguments follow the option.
  bool has(int k) const { return args_.has(index_, k); }
  // The argument k after the option exists and starts with a decimal digit.
  bool digit_at(int k) const { return args_.digit_at(index_ + k); }

  // Declares that the option takes n values named by names; false (after
  // printing the message) when fewer than n arguments follow. A few
  // options say "need" instead of "needs".
  bool need(int n, const char* names, bool singular = false);
  // Declares n values without checking that they are there (for options
  // whose values are optional).
  void take(int n) { count_ = n; }

  // Replaces the text that follows the "'-opt' needs N arguments: names"
  // head when a value does not convert; it gets the argument and the
  // value's name, in that order. Default: " but '%s' is no valid %s".
  void set_bad_value_text(const char* format) { bad_value_text_ = format; }
  // Converts value k (1-based) with a scanf directive; on failure prints
  // the head and the bad-value text.
  template <typename T>
  bool value(int k, const char* directive, T* v, const char* what = "number") {
    return scanned(k, args_.scan(index_ + k, directive, v), what);
  }
  // Converts the declared values by their directives (l "%lf", f "%f",
  // d "%d", u "%u", a: a decimal that never fails), value k named names[k].
  bool values(const char* directives, OptionValues& v, const char* const* names);
  // Refuses value k with the same message as a value that does not convert.
  bool refuse_value(int k, const char* what) { return scanned(k, false, what); }
  // Prints the head followed by a text of the option's own (a range
  // message); always false.
  bool fail(const char* format, ...) TREVALON_PRINTF(2, 3);

  // A value list: the first value is required, further ones are taken
  // while the next argument starts with a digit ('u' or 'd' directives).
  // On success the list is declared as the option's values.
  enum class List { ok, missing, bad_first, bad_further };
  List list(char first, char further, std::vector<U32>& out, const char** bad);

  // Blanks the option and its declared values; returns the last index used.
  int consume();
  // The index of the option's last declared value (the option itself when none).
  int last() const { return index_ + count_; }

 private:
  bool scanned(int k, bool ok, const char* what);
  std::string head() const;

  ArgCursor& args_;
  int index_;
  int count_ = 0;
  const char* names_ = "";
  bool singular_ = false;
  const char* bad_value_text_ = " but '%s' is no valid %s";
};

// One line of a parser's help: an option as typed, with example values,
// and what it does in a few words; a line without an option heads a group.
struct OptionHelp {
  const char* option;  // null: `text` heads a group
  const char* text;
};

// A parser's help lines in the order they are printed.
struct OptionHelpTable {
  const OptionHelp* lines;
  size_t count;
  const OptionHelp* begin() const { return lines; }
  const OptionHelp* end() const { return lines + count; }
};
template <size_t N>
constexpr OptionHelpTable help_table(const OptionHelp (&lines)[N]) {
  return {lines, N};
}
// Prints a table: headings as they are, each option in a column with its text.
void print_option_help(const OptionHelpTable& table);

// Finds the row named name in a table of rows with a `name` member.
template <typename Row, size_t N>
const Row* find_option_row(const Row (&rows)[N], const char* name) {
  for (const Row& row : rows) {
    if (strcmp(row.name, name) == 0) return &row;
  }
  return nullptr;
}

// Applies a row of a parser whose rows either set a flag member of the
// parser (parse is null: flag becomes on) or read their values with
// parse(target, scan); then blanks the option and its values and moves i to
// the last of them. False after the row's error message.
template <typename Target, typename Row>
bool apply_option_row(Target& target, ArgCursor& args, int& i, const Row& row) {
  OptionScan scan(args, i);
  if (row.parse == nullptr) {
    target.*(row.flag) = row.on;
  } else if (!row.parse(target, scan)) {
    return false;
  }
  i = scan.consume();
  return true;
}
