/*
 * Routes error, warning and plain messages either into the innermost ErrorHold of the calling
 * thread or, when none is active, to an optional listener and then to standard error or standard
 * output. An ErrorHold pushes itself onto a thread-local stack when built. When destroyed it
 * removes itself and replays what it held through the same print functions, so the messages reach
 * the next outer hold or the stream. Before that, failed_to_open can fold the held errors into one
 * message about a file that could not be read.
 */
#include "las/core/messages.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "las/core/error_hold.hpp"

namespace {
// Shared by all threads, unlike holds_, and changed only by the two setters below.
MessageListener listener_ = nullptr;
bool to_stdout_ = false;
// The holds of this thread, innermost last.
thread_local std::vector<ErrorHold*> holds_;
}  // namespace

// Stores in the innermost hold only; false tells the caller that nothing was held.
bool hold_message(MessageKind kind, const std::string& text) {
  if (holds_.empty()) return false;
  holds_.back()->held_.push_back({kind, text});
  return true;
}

namespace {

void print_with(MessageKind kind, const char* prefix, const char* format, va_list args) {
  // A held message reaches neither listener nor stream now, and its prefix is dropped: the print
  // function matching its kind adds it back when the hold replays it.
  if (!holds_.empty()) {
    va_list copy;
    va_copy(copy, args);
    hold_message(kind, format_text(4096, format, copy));
    va_end(copy);
    return;
  }
  if (listener_) {
    va_list copy;
    va_copy(copy, args);
    const std::string text = format_text(1024, format, copy);
    va_end(copy);
    listener_(kind, text.c_str());
  }
  // The listener does not replace printing: the message is printed as well, and only the stream
  // gets the prefix.
  FILE* stream = to_stdout_ ? stdout : stderr;
  if (prefix) fputs(prefix, stream);
  vfprintf(stream, format, args);
}
}  // namespace

std::string format_text(size_t limit, const char* format, va_list args) {
  std::string text(limit, '\0');
  // vsnprintf returns the length the whole text would need: with limit 10 and a 25-byte text, n is
  // 25 and the string is cut to 9 bytes, the tenth having held the terminating zero.
  const int n = limit ? vsnprintf(&text[0], limit, format, args) : 0;
  text.resize(n < 0 ? 0 : std::min(size_t(n), limit ? limit - 1 : 0));
  return text;
}

void set_messages_to_stdout(bool on) {
  to_stdout_ = on;
}

void set_message_listener(MessageListener listener) {
  listener_ = listener;
}

void print_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  print_with(MessageKind::ERROR, "ERROR: ", format, args);
  va_end(args);
}

void print_warning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  print_with(MessageKind::WARNING, "WARNING: ", format, args);
  va_end(args);
}

void print_message(const char* format, ...) {
  va_list args;
  va_start(args, format);
  print_with(MessageKind::MESSAGE, nullptr, format, args);
  va_end(args);
}

ErrorHold::ErrorHold() {
  holds_.push_back(this);
}

ErrorHold::~ErrorHold() {
  // Removed by identity rather than popped, so holds ended out of order leave the others
  // registered; removal comes first so the replay goes outward.
  const auto at = std::find(holds_.begin(), holds_.end(), this);
  if (at != holds_.end()) holds_.erase(at);
  for (const Held& h : held_) {
    if (h.kind == MessageKind::ERROR) {
      print_error("%s", h.text.c_str());
    } else if (h.kind == MessageKind::WARNING) {
      print_warning("%s", h.text.c_str());
    } else {
      print_message("%s", h.text.c_str());
    }
  }
}

// Trailing newlines and blanks are stripped so the text can be embedded in another sentence; empty
// when no error is held.
std::string ErrorHold::first() const {
  for (const Held& h : held_) {
    if (h.kind != MessageKind::ERROR) continue;
    std::string text = h.text;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }
  return std::string();
}

// Adds a fallback error only when no held message is an error.
void ErrorHold::otherwise(const char* format, ...) {
  for (const Held& h : held_) {
    if (h.kind == MessageKind::ERROR) return;
  }
  va_list args;
  va_start(args, format);
  held_.push_back({MessageKind::ERROR, format_text(4096, format, args)});
  va_end(args);
}

void ErrorHold::failed_to_open(const char* name, const char* kind, bool quote) {
  const std::string why = first();
  if (why.empty()) {
    otherwise("cannot read '%s' as %s\n", name, kind);
    return;
  }
  std::vector<Held> kept;
  bool first_seen = false;
  bool dropping = false;  // an error after the first, and its indented lines
  for (Held& h : held_) {
    if (h.kind == MessageKind::ERROR) {
      dropping = first_seen;
      // E.g. name "a.las", kind "LAS" and first error "bad header" give "cannot read 'a.las' as
      // LAS: bad header", unless quote is false or the text already quotes the name.
      if (!first_seen && quote && why.find(std::string("'") + name + "'") == std::string::npos) {
        h.text = "cannot read '" + std::string(name) + "' as " + kind + ": " + why + "\n";
      }
      first_seen = true;
    } else if (h.kind == MessageKind::WARNING || (h.text[0] != ' ' && h.text[0] != '\t')) {
      dropping = false;
    }
    if (!dropping) kept.push_back(std::move(h));
  }
  held_ = std::move(kept);
}
