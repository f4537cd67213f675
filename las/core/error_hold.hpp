// Holding back the messages of an operation whose caller adds context to
// its failure, so that the user reads one error line for it: the caller's,
// which may quote the first line held.
#pragma once

#include <string>
#include <vector>

#include "las/core/messages.hpp"

class ErrorHold {
 public:
  // From here on, the messages of this thread are held, in order. Holds
  // nest: the innermost takes them.
  ErrorHold();
  // Prints what is still held, as it would have been printed.
  ~ErrorHold();
  ErrorHold(const ErrorHold&) = delete;
  ErrorHold& operator=(const ErrorHold&) = delete;

  // The first error held, without its "ERROR: " and line end; "" when none.
  std::string first() const;
  // This error line, only when none is held: a failure is never silent.
  void otherwise(const char* format, ...) TREVALON_PRINTF(2, 3);
  // Opening `name` as a `kind` file ("LAS") failed: the errors after the
  // first held are dropped; with `quote`, the first becomes one line that
  // says where and why (it stays as it is when it names the file already).
  // With none held, one line says that the file could not be read.
  void failed_to_open(const char* name, const char* kind, bool quote);
  // Forgets what is held: for a look whose failure another step reports.
  void drop() { held_.clear(); }

 private:
  friend bool hold_message(MessageKind kind, const std::string& text);
  struct Held {
    MessageKind kind;
    std::string text;
  };
  std::vector<Held> held_;
};
