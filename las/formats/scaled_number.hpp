// Numbers in fixed notation, and coordinates written with as many decimals
// as their scale factor has. Text and scene writers share these so that a
// coordinate reads the same in every output.
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "las/core/types.hpp"

// Room for the largest double in fixed notation with 15 decimals.
constexpr size_t kScaledNumberSize = 400;

// Inline, as text writers call these for every coordinate of every point.

// Writes `value` into `out` as printf's "%.<precision>f" does; with `trim`
// the trailing zeros of the decimals, and a point left bare, are removed.
// The text returned lies somewhere in `out` and is NUL terminated.
inline std::string_view format_fixed(char (&out)[kScaledNumberSize], F64 value, int precision,
                                     bool trim) {
  // Fast path: the value scaled to an integer of decimals, written as
  // digits with the point set in. Near a tie of the rounding the exact
  // binary value decides, so those go the general way.
  static const F64 powers[10] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  if (!trim && precision >= 1 && precision <= 9) {
    const F64 scaled = value * powers[precision];
    if (scaled > -1e15 && scaled < 1e15) {
      const F64 whole = std::floor(scaled);
      const F64 fraction = scaled - whole;
      if (fraction < 0.499 || fraction > 0.501) {
        I64 n = I64(whole) + (fraction > 0.5 ? 1 : 0);
        // Written backwards from the end of `out`, so nothing is copied.
        char* end = out + kScaledNumberSize - 1;
        *end = '\0';
        char* q = end;
        const bool negative = n < 0;
        U64 u = negative ? U64(-n) : U64(n);
        for (int k = 0; k < precision; k++) {
          *--q = char('0' + u % 10);
          u /= 10;
        }
        *--q = '.';
        do {
          *--q = char('0' + u % 10);
          u /= 10;
        } while (u);
        // printf keeps the sign of a negative value that rounds to zero.
        if (negative || (n == 0 && std::signbit(value))) *--q = '-';
        return std::string_view(q, size_t(end - q));
      }
    }
  }
  const std::to_chars_result r =
      std::to_chars(out, out + kScaledNumberSize - 1, value, std::chars_format::fixed, precision);
  char* end = r.ec == std::errc() ? r.ptr : out;
  if (trim && memchr(out, '.', size_t(end - out))) {
    while (end > out && end[-1] == '0') end--;
    if (end > out && end[-1] == '.') end--;
  }
  *end = '\0';
  return std::string_view(out, size_t(end - out));
}

// Writes `value` "%.1f" for a scale of 0.1 down to "%.9f" for 1e-9; any
// other scale "%.15f" trimmed. The text is as format_fixed returns it.
inline std::string_view format_scaled(char (&out)[kScaledNumberSize], F64 value, F64 scale) {
  static const F64 kScales[9] = {0.1,      0.01,      0.001,      0.0001,     0.00001,
                                 0.000001, 0.0000001, 0.00000001, 0.000000001};
  for (int k = 0; k < 9; k++) {
    if (scale == kScales[k]) return format_fixed(out, value, k + 1, false);
  }
  return format_fixed(out, value, 15, true);
}
