#include "las/core/option_scan.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "las/core/messages.hpp"
#include "las/core/option_text.hpp"

std::string OptionScan::head() const {
  std::string text;
  append_format(text, "'%s' %s %d argument%s: %s", option(), singular_ ? "need" : "needs", count_,
                count_ == 1 ? "" : "s", names_);
  return text;
}

bool OptionScan::need(int n, const char* names, bool singular) {
  count_ = n;
  names_ = names;
  singular_ = singular;
  if (args_.has(index_, n)) return true;
  print_error("%s\n", head().c_str());
  return false;
}

bool OptionScan::scanned(int k, bool ok, const char* what) {
  if (ok) return true;
  // The value messages always say "needs".
  singular_ = false;
  std::string text = head();
  // The text is one of the parsers' own constants; a format without the
  // name simply leaves it unused.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  append_format(text, bad_value_text_, arg(k), what);
#pragma GCC diagnostic pop
  print_error("%s\n", text.c_str());
  return false;
}

bool OptionScan::fail(const char* format, ...) {
  va_list list;
  va_start(list, format);
  const std::string tail = format_text(512, format, list);
  va_end(list);
  print_error("%s%s\n", head().c_str(), tail.c_str());
  return false;
}

bool OptionScan::values(const char* directives, OptionValues& v, const char* const* names) {
  for (int k = 0; directives[k] != '\0' && k < OptionValues::kMax; k++) {
    const int at = index_ + 1 + k;
    v.text[k] = args_[at];
    bool ok = false;
    switch (directives[k]) {
      case 'l':
        ok = args_.scan(at, "%lf", &v.lf[k]);
        break;
      case 'f':
        ok = args_.scan(at, "%f", &v.f[k]);
        break;
      case 'd':
        ok = args_.scan(at, "%d", &v.d[k]);
        break;
      case 'u':
        ok = args_.scan(at, "%u", &v.u[k]);
        break;
      case 'a':
        // Wrapped to 32 bits like the C conversion; text that is no number gives 0.
        v.u[k] = U32(strtoll(args_[at], nullptr, 10));
        ok = true;
        break;
    }
    if (!scanned(1 + k, ok, names[k])) return false;
  }
  return true;
}

OptionScan::List OptionScan::list(char first, char further, std::vector<U32>& out,
                                  const char** bad) {
  out.clear();
  if (!args_.has(index_, 1)) return List::missing;
  int k = index_ + 1;
  for (;;) {
    const char directive = (k == index_ + 1) ? first : further;
    U32 u = 0;
    I32 d = 0;
    const bool ok = directive == 'u' ? args_.scan(k, "%u", &u) : args_.scan(k, "%d", &d);
    if (!ok) {
      *bad = args_[k];
      return k == index_ + 1 ? List::bad_first : List::bad_further;
    }
    out.push_back(directive == 'u' ? u : U32(d));
    if (!args_.digit_at(k + 1)) break;
    k++;
  }
  count_ = k - index_;
  return List::ok;
}

int OptionScan::consume() {
  args_.consume(index_, count_);
  return index_ + count_;
}

void print_option_help(const OptionHelpTable& table) {
  // Wide enough for most options with their values; a longer one pushes its
  // text along rather than onto a line of its own.
  constexpr int kColumn = 34;
  for (const OptionHelp& line : table) {
    if (!line.option) {
      print_message("%s\n", line.text);
    } else {
      print_message("  %-*s %s\n", kColumn, line.option, line.text);
    }
  }
}
