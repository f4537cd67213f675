// What the writers of non-LAS point files share: the output, a file of
// their own opened by name (kept only once complete) or a stream of the
// caller's, and the bookkeeping of a write that failed.
#pragma once

#include <cstdio>
#include <memory>

#include "las/core/bytestream_out.hpp"
#include "las/core/platform.hpp"
#include "las/io/laswriter.hpp"

class LASwriterSide : public LASwriter {
 public:
  ~LASwriterSide() override = default;
  bool chunk() override { return false; }
  bool update_header(const LASheader*, bool = false, bool = false) override { return true; }
  void discard() override { abandon(); }

 protected:
  // Opens `file_name` with `mode` and a stdio buffer of `buffer_size` bytes
  // (none when 0); false after its message.
  bool open_target(const char* file_name, const char* mode, I32 buffer_size);
  // A stream of the caller's, left open at close.
  bool open_target(FILE* file);
  bool is_open() const { return file != nullptr; }
  // Flushes and, for a named file, puts it in place. The bytes written, or
  // -1 after a failure was told.
  I64 finish();
  // Removes a named file's partial output.
  void abandon();
  // A point that could not be written: says once which output failed and
  // why. Always false.
  bool write_failed(int error);

  FILE* file = nullptr;
  std::unique_ptr<ByteStreamOutFileLE> stream;  // over `file`

 private:
  std::unique_ptr<platform::OutputFile> output;  // only when opened by name
  bool failure_told = false;
};

// Nearest integer, halves away from zero, of a value that may not fit: the
// value is clamped into the 64-bit range first.
I64 side_round(F64 value);
