// Lines of a text file, a compressed file read through its decompressor, or
// an open stream, with a bounded line length: a longer line is reported and
// skipped whole, never cut in two.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "las/core/platform.hpp"
#include "las/core/types.hpp"

class TextLines {
 public:
  // Longest line (without its line end) that is read.
  static constexpr size_t kMaxLine = 511;

  TextLines();
  ~TextLines();
  TextLines(const TextLines&) = delete;
  TextLines& operator=(const TextLines&) = delete;

  // Opens a file by name; names ending in ".gz", ".zip", ".7z" or ".rar" are
  // read from the output of their decompressor. False after one error line.
  bool open(const char* file_name);
  // Reads an open stream that stays the caller's (standard input).
  bool open(FILE* stream);
  void close();

  enum class Line { ok, end, too_long };
  // The next line, zero-terminated, without "\r\n"; `text` stays valid
  // until the next call.
  Line next(char** text, size_t* length);
  // Lines read ahead (a stream cannot be read again), handed back to be
  // returned by `next` once more, in order, before the rest of the input.
  struct Kept {
    Line kind;
    std::string text;
  };
  void give_back(std::vector<Kept> lines);
  // 1-based number of the line last returned.
  I64 line_number() const { return line_number_; }
  // The decompressor ended with an error, or the input could not be read:
  // the lines end before the data did. Known once the end was returned.
  bool source_failed() const { return source_failed_; }
  // Input that cannot be read again from its start.
  bool is_stream() const { return borrowed_; }
  bool is_open() const { return file_ != nullptr; }
  // A line as a message may show it: at most about 40 bytes, bytes that
  // are not printable written as \xHH, "..." when cut.
  static std::string excerpt(const char* text, size_t length);

 private:
  bool refill();
  // Starts the first program left in fallbacks_ that can be started; false
  // when none could.
  bool start_next_program();

  FILE* file_ = nullptr;
  bool borrowed_ = false;
  std::unique_ptr<platform::PipeProcess> process_;
  std::string name_;     // of the file read through a decompressor
  std::string program_;  // the decompressor
  // Decompressors to try when the one running fails before any output,
  // and the names of those tried, for the message when none works.
  std::vector<std::vector<std::string>> fallbacks_;
  std::string tried_;
  bool read_any_ = false;
  std::vector<char> buffer_;
  size_t pos_ = 0;
  size_t len_ = 0;
  bool eof_ = false;
  bool skipping_ = false;  // inside a line too long to keep
  bool source_failed_ = false;
  I64 line_number_ = 0;
  std::vector<Kept> given_back_;
  size_t given_at_ = 0;
};
