// Field reads of the index readers: a short stream is a failed field, not
// an exception, so that each reader prints the field it missed.
#pragma once

#include <cstring>

#include "las/core/bytestream_in.hpp"
#include "las/core/bytestream_out.hpp"
#include "las/core/messages.hpp"

namespace index_io {

inline bool get4(ByteStreamIn* stream, void* value) {
  try {
    stream->read32LE(static_cast<U8*>(value));
    return true;
  } catch (const EndOfData&) {
    return false;
  }
}

inline bool get_signature(ByteStreamIn* stream, char* signature) {
  try {
    stream->read_bytes(reinterpret_cast<U8*>(signature), 4);
    return true;
  } catch (const EndOfData&) {
    return false;
  }
}

// A 4-byte field of `owner`'s data; a short stream is reported with the
// field's name.
inline bool get4(ByteStreamIn* stream, void* value, const char* owner, const char* name) {
  if (get4(stream, value)) return true;
  print_message("ERROR (%s): reading %s\n", owner, name);
  return false;
}

// The 4-character signature `expected`, which `owner` calls `what` in its
// messages.
inline bool expect_signature(ByteStreamIn* stream, const char* owner, const char* what,
                             const char* expected) {
  char signature[4];
  if (!get_signature(stream, signature)) {
    print_message("ERROR (%s): reading %s\n", owner, what);
    return false;
  }
  if (memcmp(signature, expected, 4) != 0) {
    print_message("ERROR (%s): wrong %s %.4s instead of '%s'\n", owner, what, signature, expected);
    return false;
  }
  return true;
}

// Bytes left in a seekable stream, or -1 when it cannot tell.
inline I64 remaining(ByteStreamIn* stream) {
  if (!stream->is_seekable()) return -1;
  const I64 here = stream->tell();
  if (!stream->seek_end(0)) return -1;
  const I64 size = stream->tell();
  if (!stream->seek(here)) return -1;
  return size - here;
}

inline bool put4(ByteStreamOut* stream, const void* value) {
  return stream->write32LE(static_cast<const U8*>(value));
}

inline bool put_signature(ByteStreamOut* stream, const char* signature) {
  return stream->write_bytes(reinterpret_cast<const U8*>(signature), 4);
}

}  // namespace index_io
