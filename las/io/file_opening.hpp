// What the open calls of readers and writers share: the check of each
// pointer they are handed and the stdio buffer of the file they open.
#pragma once

#include <cstdio>

#include "las/core/messages.hpp"
#include "las/core/platform.hpp"
#include "las/core/types.hpp"

// False after "ERROR: <what> pointer is zero" when `pointer` is null.
inline bool argument_given(const void* pointer, const char* what) {
  if (pointer != nullptr) return true;
  print_error("%s pointer is zero\n", what);
  return false;
}

// Creates `name` for writing through `target`, which puts it in place only
// once complete; nullptr after "ERROR: cannot open file '<name>'<suffix>".
inline FILE* create_output(platform::OutputFile& target, const char* name, const char* mode,
                           const char* suffix = "") {
  FILE* file = target.create(name, mode);
  if (file == nullptr) print_error("cannot open file '%s'%s\n", name, suffix);
  return file;
}

// Gives `file` a stdio buffer of `size` bytes when size > 0 (a warning when
// refused). Returns the block size for a stream over the file: `size`, or
// 65536 when none was asked for.
inline size_t buffer_file(FILE* file, I32 size) {
  if (size <= 0) return 65536;
  if (setvbuf(file, nullptr, _IOFBF, size_t(size)) != 0) {
    print_warning("setvbuf() failed with buffer size %d\n", size);
  }
  return size_t(size);
}
