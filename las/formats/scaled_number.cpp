/*
 * Writes a coordinate into a 64-byte buffer with the decimals its scale factor implies and returns
 * the length.
 */
#include "las/formats/scaled_number.hpp"

#include <cstdio>
#include <cstring>

int format_scaled(char* out, F64 value, F64 scale) {
  static const F64 kScales[9] = {0.1,      0.01,      0.001,      0.0001,     0.00001,
                                 0.000001, 0.0000001, 0.00000001, 0.000000001};
  for (int k = 0; k < 9; k++) {
    if (scale == kScales[k]) return snprintf(out, 64, "%.*f", k + 1, value);
  }
  // Other scales print fifteen decimals and trim trailing zeros, e.g. 2.5 becomes "2.5".
  int n = snprintf(out, 64, "%.15f", value);
  if (n <= 0 || n >= 64) {
    // Beyond 64 characters a value has no useful decimals left.
    n = snprintf(out, 64, "%.0f", value);
    return n < 0 ? 0 : (n >= 64 ? 63 : n);
  }
  if (strchr(out, '.')) {
    while (n > 0 && out[n - 1] == '0') out[--n] = '\0';
    if (n > 0 && out[n - 1] == '.') out[--n] = '\0';
  }
  return n;
}
