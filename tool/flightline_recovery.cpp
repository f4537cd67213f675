#include "tool/flightline_recovery.hpp"

#include <cmath>

#include "las/core/messages.hpp"

void FlightlineRecovery::clear() {
  map_.clear();
  cached_ = false;
}

bool FlightlineRecovery::key_of(F64 gps_time, F64* key) const {
  // With an interval of 10, time 123.4 gives key 12 and time -0.5 gives key -1.
  const F64 k = std::floor(gps_time / F64(interval_));
  if (!std::isfinite(k)) return false;
  *key = k;
  return true;
}

bool FlightlineRecovery::add(F64 gps_time) {
  F64 key;
  if (!key_of(gps_time, &key)) return false;
  if (cached_ && key == cached_key_) return true;
  // emplace leaves an existing key untouched, so a repeated interval is entered once.
  map_.emplace(key, 1u);
  cached_ = true;
  cached_key_ = key;
  cached_line_ = 1;
  return true;
}

U32 FlightlineRecovery::finish(const char* file_name, F64 last_gps_time, bool verbose) {
  cached_ = false;
  U32 line = 0;
  // One occupied interval is one line; the warning only flags the case where every time stamp is
  // zero.
  if (map_.size() == 1) {
    if (last_gps_time == 0.0) {
      print_warning("cannot recover flightlines because all GPS time stamps are zero in '%s'\n",
                    file_name);
    }
    map_.begin()->second = 1;
    line = 1;
  } else if (map_.size() > 1) {
    F64 previous = 0;
    U64 close = 0;
    for (auto& entry : map_) {
      if (line == 0) {
        line = 1;
      } else if (entry.first != previous + 1) {
        const F64 gap = entry.first - previous;
        line++;
        // Times of a damaged file can give a close gap between every two
        // points: a few are told, the rest counted.
        if (gap <= 3 && close++ < kToldCloseGaps) {
          print_warning("flight lines %d and %d seperated by only %d GPS time intervals of %g\n",
                        int(line - 1), int(line), int(gap), double(interval_));
        }
      }
      entry.second = line;
      previous = entry.first;
    }
    if (close > kToldCloseGaps) {
      print_warning(
          "%llu more flight lines seperated by only 3 or fewer GPS time intervals of %g\n",
          (unsigned long long)(close - kToldCloseGaps), double(interval_));
    }
  }
  if (verbose) print_message("recovered %u flight lines\n", line);
  return line;
}

bool FlightlineRecovery::lookup(F64 gps_time, U32* flightline) {
  F64 key = 0;
  if (!key_of(gps_time, &key)) {
    *flightline = 0;
    return true;
  }
  if (cached_ && key == cached_key_) {
    *flightline = cached_line_;
    return true;
  }
  auto it = map_.find(key);
  if (it == map_.end()) {
    print_error("could not find interval %.0f for GPS time %g in map\n", key, gps_time);
    return false;
  }
  cached_ = true;
  cached_key_ = key;
  cached_line_ = it->second;
  *flightline = it->second;
  return true;
}
