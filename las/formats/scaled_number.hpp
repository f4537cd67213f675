// Numbers in fixed notation, and coordinates written with as many decimals
// as their scale factor has. Text and scene writers share these so that a
// coordinate reads the same in every output.
#pragma once

#include <cstddef>

#include "las/core/types.hpp"

// Room for the largest double in fixed notation with 15 decimals.
constexpr size_t kScaledNumberSize = 400;

// Writes `value` into `out` as printf's "%.<precision>f" does, NUL
// terminated; with `trim` the trailing zeros of the decimals, and a point
// left bare, are removed. Returns the length.
int format_fixed(char (&out)[kScaledNumberSize], F64 value, int precision, bool trim);

// Writes `value` "%.1f" for a scale of 0.1 down to "%.9f" for 1e-9; any
// other scale "%.15f" trimmed. Returns the length.
int format_scaled(char (&out)[kScaledNumberSize], F64 value, F64 scale);
