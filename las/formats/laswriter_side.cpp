/*
 * Output handling shared by writers of other point formats. open_target takes either a named file,
 * held as a platform output that finish commits or that is discarded on failure, or a caller's
 * FILE*, and wraps it in a little-endian byte stream; writers print or stream to `file` and end
 * with finish.
 */
#include "las/formats/laswriter_side.hpp"

#include <cerrno>

#include "las/core/messages.hpp"
#include "las/io/file_opening.hpp"

bool LASwriterSide::open_target(const char* file_name, const char* mode, I32 buffer_size) {
  if (!argument_given(file_name, "file name")) return false;
  // Any earlier target is dropped first, so a half-written named file does not survive a reopen.
  abandon();
  auto target = std::make_unique<platform::OutputFile>();
  FILE* f = create_output(*target, file_name, mode);
  if (f == nullptr) return false;
  buffer_file(f, buffer_size);
  output = std::move(target);
  file = f;
  stream = std::make_unique<ByteStreamOutFileLE>(f);
  return true;
}

bool LASwriterSide::open_target(FILE* f) {
  if (!argument_given(f, "file")) return false;
  abandon();
  // POSIX has no text mode, so standard output needs no switch to binary.
  file = f;
  stream = std::make_unique<ByteStreamOutFileLE>(f);
  return true;
}

I64 LASwriterSide::finish() {
  if (file == nullptr) return 0;
  const bool flushed = fflush(file) == 0 && !ferror(file);
  // errno is read at once, before ftell can change it.
  const int error = errno;
  // Text writers print to the file directly, past the stream's own count.
  const long position = ftell(file);
  // When ftell fails, as on a pipe, the stream's own count is used instead.
  const I64 bytes = position >= 0 ? I64(position) : stream->tell();
  stream.reset();
  file = nullptr;
  if (!flushed) {
    write_failed(error);
    if (output) output->discard();
    output.reset();
    return -1;
  }
  if (output) {
    const bool committed = output->commit();
    output.reset();
    if (!committed) return -1;
  }
  return bytes;
}

bool LASwriterSide::write_failed(int error) {
  if (!failure_told) {
    print_error("writing '%s' failed: %s\n", output ? output->name().c_str() : "standard output",
                platform::error_text(error ? error : EIO));
    failure_told = true;
  }
  return false;
}

void LASwriterSide::abandon() {
  stream.reset();
  file = nullptr;
  if (output) output->discard();
  output.reset();
}

I64 side_round(F64 value) {
  // NaN fails the self-comparison and yields 0.
  if (!(value == value)) return 0;
  if (!double_fits_i64(value)) return value > 0 ? INT64_MAX : INT64_MIN;
  return round_half_away(value);
}
