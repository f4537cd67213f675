// The one place where the library prints its messages to standard error.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#define TREVALON_PRINTF(a, b) __attribute__((format(printf, a, b)))

// "ERROR: " + text; the format holds the rest of the line including its "\n".
void print_error(const char* format, ...) TREVALON_PRINTF(1, 2);
// "WARNING: " + text; the format holds the rest of the line including its "\n".
void print_warning(const char* format, ...) TREVALON_PRINTF(1, 2);
// Verbose output and continuation lines, printed as given.
void print_message(const char* format, ...) TREVALON_PRINTF(1, 2);
// While on, every message goes to standard output instead: the help a user
// asked for is read or paged there.
void set_messages_to_stdout(bool on);

// The text of a printf format as a buffer of `limit` bytes holds it: longer
// texts are cut at limit - 1 bytes. For functions that take a format
// themselves and keep the text rather than print it.
std::string format_text(size_t limit, const char* format, va_list args);

enum class MessageKind { ERROR, WARNING, MESSAGE };
// Told of every message just before it is printed, with its text (without
// the prefix, cut at 1023 bytes); null: nobody listens.
using MessageListener = void (*)(MessageKind kind, const char* text);
void set_message_listener(MessageListener listener);
