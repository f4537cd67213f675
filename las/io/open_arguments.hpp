// The check the open calls of readers and writers make of each pointer
// they are handed.
#pragma once

#include "las/core/messages.hpp"

// False after "ERROR: <what> pointer is zero" when `pointer` is null.
inline bool argument_given(const void* pointer, const char* what) {
  if (pointer != nullptr) return true;
  print_error("%s pointer is zero\n", what);
  return false;
}
