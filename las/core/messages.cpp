#include "las/core/messages.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace {
MessageListener listener_ = nullptr;
bool to_stdout_ = false;

void print_with(MessageKind kind, const char* prefix, const char* format, va_list args) {
  if (listener_) {
    va_list copy;
    va_copy(copy, args);
    const std::string text = format_text(1024, format, copy);
    va_end(copy);
    listener_(kind, text.c_str());
  }
  FILE* stream = to_stdout_ ? stdout : stderr;
  if (prefix) fputs(prefix, stream);
  vfprintf(stream, format, args);
}
}  // namespace

std::string format_text(size_t limit, const char* format, va_list args) {
  std::string text(limit, '\0');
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
