// What the input and output option tables share beyond OptionScan.
#pragma once

#include <string>

#include "las/core/option_scan.hpp"

// A row of a factory's option table: the option sets a flag member of the
// factory to `on`, or `parse` reads its values and applies them.
template <class Factory>
struct FactoryOptionRow {
  const char* name;                           // without the leading dash
  bool (*parse)(Factory&, OptionScan& scan);  // null: the option sets flag to on
  bool Factory::*flag;
  bool on;
};

// Takes the option's one argument as it is into `into`; false after the
// "needs 1 argument: <value_name>" message when there is none.
inline bool take_word(OptionScan& scan, const char* value_name, std::string& into) {
  if (!scan.need(1, value_name)) return false;
  into = scan.arg(1);
  return true;
}
