#include "las/core/messages.hpp"

#include <cstdarg>
#include <cstdio>

namespace {
MessageListener listener_ = nullptr;

void print_with(MessageKind kind, const char* prefix, const char* format, va_list args) {
  if (listener_) {
    char text[1024];
    va_list copy;
    va_copy(copy, args);
    vsnprintf(text, sizeof(text), format, copy);
    va_end(copy);
    listener_(kind, text);
  }
  if (prefix) fputs(prefix, stderr);
  vfprintf(stderr, format, args);
}
}  // namespace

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
