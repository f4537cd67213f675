// One line on standard error, rewritten in place while a pass reads its
// points: pass, input, percent of points and points per second. Only when
// standard error is a terminal; logs and pipes never see it.
#pragma once

#include <string>

#include "las/core/types.hpp"

class Progress {
 public:
  // Checks standard error once.
  Progress();
  bool enabled() const { return enabled_; }
  // A new pass over `input` with `total` points (0 or less: unknown).
  void begin(const char* pass, const std::string& input, I64 total);
  // Per point: cheap, the clock is read only every few thousand points.
  void tick() {
    if (enabled_ && ++count_ % kCheckEvery == 0) show();
  }
  // Clears the line; the pass is over.
  void end();
  // Clears the line before some other message is printed; the next
  // update draws it again.
  void interrupt();

 private:
  static constexpr I64 kCheckEvery = 16384;
  void show();

  bool enabled_ = false;
  bool shown_ = false;
  std::string pass_;
  std::string input_;
  I64 total_ = 0;
  I64 count_ = 0;
  double started_ = 0.0;
  double last_ = -1.0;
};
