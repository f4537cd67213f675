/*
 * Shared helpers for transform options: parse_fixed builds an operation from a table row once its
 * arguments are read, and read_text_lines loads a small text file as lines for option files such
 * as color maps.
 */
#include "las/transform/lasoperation_common.hpp"

#include <cstdio>

#include "las/core/messages.hpp"
#include "las/core/platform.hpp"

namespace transform_detail {

Parsed parse_fixed(OptionScan& scan, LAStransform& transform, const FixedRow& row) {
  const int count = int(strlen(row.directives));
  const char* whats[6];
  // Labels missing from the row are called number in messages.
  for (int k = 0; k < 6; k++) whats[k] = row.whats[k] ? row.whats[k] : "number";
  OptionValues v;
  if (!scan.need(count, row.names) || !scan.values(row.directives, v, whats)) {
    return Parsed::error;
  }
  std::unique_ptr<LASoperation> operation = row.make(v);
  if (!operation) return Parsed::error;
  transform.add_operation(std::move(operation));
  scan.consume();
  return Parsed::done;
}

// Removes carriage returns, splits at newlines, keeps a last line that has no newline, and skips
// lines longer than max_length with a warning; fails only when the file cannot be opened.
bool read_text_lines(const std::string& file_name, size_t max_length,
                     std::vector<std::string>& lines) {
  FILE* file = platform::open_file(file_name.c_str(), "r");
  if (!file) return false;
  std::unique_ptr<FILE, int (*)(FILE*)> guard(file, fclose);
  std::string line;
  bool overlong = false;
  unsigned number = 0;
  auto finish = [&]() {
    number++;
    if (overlong) {
      print_warning("line %u of '%s' is longer than %u characters and is skipped\n", number,
                    file_name.c_str(), unsigned(max_length));
    } else {
      lines.push_back(line);
    }
    line.clear();
    overlong = false;
  };
  int c;
  bool pending = false;
  while ((c = getc(file)) != EOF) {
    pending = true;
    if (c == '\n') {
      finish();
      pending = false;
      continue;
    }
    if (c == '\r') continue;
    if (line.size() < max_length) {
      line.push_back(char(c));
    } else {
      overlong = true;
    }
  }
  if (pending) finish();
  return true;
}

}  // namespace transform_detail
