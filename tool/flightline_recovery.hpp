// Tells flightlines apart by gaps in the GPS time when point source IDs are
// unusable: occupied time intervals that follow each other form one line.
#pragma once

#include <cstddef>
#include <map>

#include "las/core/types.hpp"

class FlightlineRecovery {
 public:
  // Point source IDs hold the line numbers, which start at 1.
  static constexpr U32 kMaxLines = 0xFFFF;
  // Close gaps warned of one by one; the others are counted in one warning.
  static constexpr U64 kToldCloseGaps = 10;

  explicit FlightlineRecovery(F32 interval = 10.0f) : interval_(interval) {}

  void clear();
  F32 interval() const { return interval_; }

  // Interval key of a GPS time: a whole number kept as a double, so that a
  // far-off but finite time (1e300) gets an interval of its own instead of
  // overflowing 32 bits. False when the key is not finite (NaN or infinite
  // times): such a point has no interval.
  bool key_of(F64 gps_time, F64* key) const;

  // Recovery pass: enter the interval of one (not ignored) point. False,
  // with nothing entered, for a point without an interval.
  bool add(F64 gps_time);
  // Numbers the flightlines in time order and prints the warnings; returns
  // the number of flightlines (more than kMaxLines do not fit the IDs).
  U32 finish(const char* file_name, F64 last_gps_time, bool verbose);

  // Later passes: the flightline of a GPS time, 0 for a point without an
  // interval (it was left out of the recovery). On a missing key prints the
  // error naming the key and returns false.
  bool lookup(F64 gps_time, U32* flightline);

  size_t interval_count() const { return map_.size(); }

 private:
  F32 interval_;
  std::map<F64, U32> map_;
  // The map lookup is skipped while points stay in one interval.
  bool cached_ = false;
  F64 cached_key_ = 0;
  U32 cached_line_ = 0;
};
