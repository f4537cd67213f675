#include "las/formats/text_lines.hpp"

#include <cstring>

#include "las/core/messages.hpp"
#include "las/io/file_opening.hpp"

namespace {

constexpr size_t kBufferSize = size_t(1) << 21;

bool ends_with(const std::string& name, const char* suffix) {
  const size_t n = strlen(suffix);
  return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
}

}  // namespace

TextLines::TextLines() : buffer_(kBufferSize + 1) {}

TextLines::~TextLines() {
  close();
}

bool TextLines::open(const char* file_name) {
  close();
  if (!argument_given(file_name, "file name")) return false;
  const std::string name = file_name;
  name_ = name;
  // The programs that print the file's contents, tried in order.
  std::vector<std::vector<std::string>> programs;
  if (ends_with(name, ".gz")) {
    programs = {{"gzip", "-d", "-c", name}};
  } else if (ends_with(name, ".zip")) {
    programs = {{"unzip", "-p", name}};
  } else if (ends_with(name, ".7z")) {
    programs = {{"7z", "e", "-so", name}};
  } else if (ends_with(name, ".rar")) {
    // The free tools of many systems have no unrar that prints a member.
    programs = {{"unrar", "p", "-ierr", name}, {"bsdtar", "-x", "-O", "-f", name}};
  }
  if (programs.empty()) {
    file_ = platform::open_file(file_name, "rb");
    if (file_ == nullptr) {
      print_error("cannot open file '%s'\n", file_name);
      return false;
    }
    return true;
  }
  // The decompressor would report a missing file in its own words, after
  // the fact; one line here is clearer.
  if (!platform::is_regular_file(file_name)) {
    print_error("cannot open file '%s'\n", file_name);
    return false;
  }
  fallbacks_ = std::move(programs);
  if (start_next_program()) return true;
  print_error("cannot start '%s' to read '%s'\n", tried_.c_str(), file_name);
  return false;
}

bool TextLines::start_next_program() {
  while (!fallbacks_.empty()) {
    const std::vector<std::string> argv = fallbacks_.front();
    fallbacks_.erase(fallbacks_.begin());
    tried_ += (tried_.empty() ? "" : fallbacks_.empty() ? "' or '" : "', '") + argv[0];
    process_ = std::make_unique<platform::PipeProcess>();
    if (process_->start(argv)) {
      file_ = process_->output();
      program_ = argv[0];
      return true;
    }
  }
  process_.reset();
  file_ = nullptr;
  return false;
}

bool TextLines::open(FILE* stream) {
  close();
  if (!argument_given(stream, "file")) return false;
  file_ = stream;
  borrowed_ = true;
  return true;
}

void TextLines::close() {
  if (process_) {
    process_->close();
    process_.reset();
  } else if (file_ && !borrowed_) {
    fclose(file_);
  }
  file_ = nullptr;
  borrowed_ = false;
  fallbacks_.clear();
  tried_.clear();
  read_any_ = false;
  pos_ = len_ = 0;
  eof_ = false;
  skipping_ = false;
  source_failed_ = false;
  line_number_ = 0;
  name_.clear();
  program_.clear();
  given_back_.clear();
  given_at_ = 0;
}

void TextLines::give_back(std::vector<Kept> lines) {
  // Lines still pending from an earlier give-back come after these.
  for (size_t k = given_at_; k < given_back_.size(); k++)
    lines.push_back(std::move(given_back_[k]));
  line_number_ -= I64(lines.size()) - I64(given_back_.size() - given_at_);
  given_back_ = std::move(lines);
  given_at_ = 0;
}

bool TextLines::refill() {
  // Keeps the unfinished line; one that already exceeds the limit is dropped
  // and the rest of it skipped.
  size_t keep = len_ - pos_;
  if (keep > kMaxLine) {
    skipping_ = true;
    keep = 0;
  }
  memmove(buffer_.data(), buffer_.data() + pos_, keep);
  len_ = keep;
  pos_ = 0;
  const size_t got = fread(buffer_.data() + len_, 1, kBufferSize - len_, file_);
  len_ += got;
  if (got != 0) read_any_ = true;
  // A program that failed before giving anything gives way to the next.
  if (got == 0 && !read_any_ && process_ && !fallbacks_.empty() && !ferror(file_) &&
      process_->wait() != 0) {
    process_->close();
    if (start_next_program()) return refill();
    print_error("cannot start '%s' to read '%s'\n", tried_.c_str(), name_.c_str());
    eof_ = true;
    source_failed_ = true;
    return false;
  }
  if (got == 0) {
    eof_ = true;
    // A decompressor that stops on damaged data ends its output early: only
    // its exit status tells that the lines read are not all there are.
    if (ferror(file_)) {
      source_failed_ = true;
      const std::string what = name_.empty() ? "standard input" : "'" + name_ + "'";
      print_warning("reading %s failed after line %lld\n", what.c_str(),
                    static_cast<long long>(line_number_));
    } else if (process_) {
      const int status = process_->wait();
      if (status != 0) {
        source_failed_ = true;
        if (status < 0) {
          print_warning("'%s' was stopped while reading '%s'\n", program_.c_str(), name_.c_str());
        } else {
          print_warning("'%s' ended with exit code %d while reading '%s'\n", program_.c_str(),
                        status, name_.c_str());
        }
      }
    }
  }
  return got != 0;
}

TextLines::Line TextLines::next(char** text, size_t* length) {
  if (file_ == nullptr) return Line::end;
  if (given_at_ < given_back_.size()) {
    Kept& kept = given_back_[given_at_++];
    line_number_++;
    if (kept.kind != Line::ok) return kept.kind;
    *text = kept.text.data();
    *length = kept.text.size();
    return Line::ok;
  }
  // The last line given back is no longer anyone's.
  if (!given_back_.empty()) {
    given_back_.clear();
    given_at_ = 0;
  }
  for (;;) {
    char* start = buffer_.data() + pos_;
    const size_t avail = len_ - pos_;
    char* end = static_cast<char*>(memchr(start, '\n', avail));
    if (end == nullptr && eof_) {
      if (avail == 0 && !skipping_) return Line::end;
      end = buffer_.data() + len_;  // the last line has no line end
    }
    if (end == nullptr) {
      refill();
      continue;
    }
    line_number_++;
    pos_ = size_t(end - buffer_.data()) + (end < buffer_.data() + len_ ? 1 : 0);
    if (skipping_) {
      skipping_ = false;
      return Line::too_long;
    }
    if (end > start && end[-1] == '\r') end--;
    const size_t n = size_t(end - start);
    if (n > kMaxLine) return Line::too_long;
    *end = '\0';
    *text = start;
    *length = n;
    return Line::ok;
  }
}

std::string TextLines::excerpt(const char* text, size_t length) {
  // Binary read as text would otherwise reach the terminal as it is.
  constexpr size_t kShown = 40;
  std::string shown;
  size_t k = 0;
  for (; k < length && shown.size() < kShown; k++) {
    const unsigned char c = static_cast<unsigned char>(text[k]);
    if (c == '\\') {
      shown += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      shown += char(c);
    } else {
      char hex[5];
      snprintf(hex, sizeof(hex), "\\x%02X", unsigned(c));
      shown += hex;
    }
  }
  if (k < length) shown += "...";
  return shown;
}
