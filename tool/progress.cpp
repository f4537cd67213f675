/*
 * Draws one self-overwriting progress line on standard error while a pass reads points, and only
 * when standard error is a terminal. begin starts a pass, tick counts points, show redraws at most
 * every quarter second, and interrupt and end erase the line.
 */
#include "tool/progress.hpp"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include "las/core/platform.hpp"

namespace {
// At most four updates a second.
constexpr double kInterval = 0.25;
}  // namespace

Progress::Progress() : enabled_(isatty(STDERR_FILENO) == 1) {}

void Progress::begin(const char* pass, const std::string& input, I64 total) {
  if (!enabled_) return;
  end();
  pass_ = pass;
  input_ = input.empty() ? "stdin" : input;
  total_ = total;
  count_ = 0;
  started_ = platform::elapsed_seconds();
  // A negative last_ makes the first show draw at once.
  last_ = -1.0;
}

void Progress::show() {
  const double now = platform::elapsed_seconds();
  if (last_ >= 0.0 && now - last_ < kInterval) return;
  last_ = now;
  const double seconds = now - started_;
  const double rate = seconds > 0.0 ? double(count_) / seconds : 0.0;
  if (total_ > 0) {
    const double percent = 100.0 * double(count_) / double(total_);
    fprintf(stderr, "\r%s '%s' %5.1f%% %.0f points/s\033[K", pass_.c_str(), input_.c_str(),
            percent > 100.0 ? 100.0 : percent, rate);
  } else {
    fprintf(stderr, "\r%s '%s' %" PRId64 " points %.0f points/s\033[K", pass_.c_str(),
            input_.c_str(), count_, rate);
  }
  fflush(stderr);
  shown_ = true;
}

void Progress::interrupt() {
  if (!shown_) return;
  fputs("\r\033[K", stderr);
  fflush(stderr);
  shown_ = false;
}

void Progress::end() {
  interrupt();
  pass_.clear();
}
