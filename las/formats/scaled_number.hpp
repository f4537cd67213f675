// A coordinate written with as many decimals as its scale factor has.
#pragma once

#include "las/core/types.hpp"

// Writes `value` into `out` (at least 64 bytes): "%.1f" for a scale of 0.1
// down to "%.9f" for 1e-9; any other scale "%.15f" with the trailing zeros,
// and a decimal point left bare, removed. Returns the length.
int format_scaled(char* out, F64 value, F64 scale);
