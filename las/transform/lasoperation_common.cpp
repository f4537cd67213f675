#include "las/transform/lasoperation_common.hpp"

#include <cstdio>

#include "las/core/messages.hpp"
#include "las/core/platform.hpp"

namespace transform_detail {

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
