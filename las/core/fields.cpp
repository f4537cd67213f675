/*
 * Turns stream failures into one error line that names the field. Reads catch EndOfData, and
 * writes check for a false result. Both end in fail, which prints with the object's verb and
 * prefix and returns false, so field calls can chain with && and stop at the first failure. quiet
 * and quiet_grow read without any message. Numbers go through the stream's little-endian slots, so
 * the stream decides the byte order.
 */
#include "las/core/fields.hpp"

#include <algorithm>
#include <cstring>

#include "las/core/messages.hpp"

void print_field_error(const char* verb, const std::string& prefix, const char* name, int index,
                       FieldIndex style) {
  // A negative index means the field is not an array element. For example, verb "reading", prefix
  // "vlr." and name "user_id" with index 2 in brackets style give "reading vlr.user_id[2]".
  if (index < 0 || style == FieldIndex::none) {
    print_error("%s %s%s\n", verb, prefix.c_str(), name);
  } else if (style == FieldIndex::space) {
    print_error("%s %s%s %d\n", verb, prefix.c_str(), name, index);
  } else {
    print_error("%s %s%s[%d]\n", verb, prefix.c_str(), name, index);
  }
}

bool FieldReader::quiet(void* at, U32 n) {
  // The end of the data becomes false here with no message, for callers that report failure in
  // their own words.
  try {
    stream_->read_bytes(static_cast<U8*>(at), n);
    return true;
  } catch (const EndOfData&) {
    return false;
  }
}

bool FieldReader::quiet_grow(std::vector<U8>& out, U64 n) {
  out.clear();
  // Reads in 1 MiB steps, so memory only grows as data actually arrives. For example, n = 3 MiB +
  // 5 takes four reads, the last one of 5 bytes.
  const U64 step = 1 << 20;
  try {
    while (out.size() < n) {
      const size_t at = out.size();
      const size_t len = size_t(std::min<U64>(step, n - at));
      out.resize(at + len);
      stream_->read_bytes(out.data() + at, U32(len));
    }
    return true;
  } catch (const EndOfData&) {
    out.clear();
    return false;
  }
}

bool FieldReader::skip(U32 n, const char* name) {
  return read_with(
      [&] {
        // A refused skip is turned into EndOfData, so read_with names the field like any other
        // read that runs out.
        if (!stream_->skip_bytes(n)) throw EndOfData();
      },
      name);
}

bool FieldReader::bytes(void* at, U32 n, const char* name) {
  return quiet(at, n) || fail(name, -1, FieldIndex::brackets);
}

bool FieldReader::number(void* at, U32 size, const char* name, int index, FieldIndex style) {
  U8* bytes = static_cast<U8*>(at);
  try {
    switch (size) {
      case 1:
        *bytes = U8(stream_->read_byte());
        break;
      case 2:
        stream_->read16LE(bytes);
        break;
      case 4:
        stream_->read32LE(bytes);
        break;
      // Every size other than 1, 2 or 4 takes this 8-byte path.
      default:
        stream_->read64LE(bytes);
        break;
    }
    return true;
  } catch (const EndOfData&) {
    return fail(name, index, style);
  }
}

bool FieldWriter::bytes(const void* at, U32 n, const char* name) {
  return stream_->write_bytes(static_cast<const U8*>(at), n) ||
         fail(name, -1, FieldIndex::brackets);
}

bool FieldWriter::text(const char* text, U32 width, const char* name) {
  // The field buffer starts zeroed, so a shorter text is padded with zeros. A width over 256 is
  // reported as a failure of the named field.
  char field[256] = {};
  if (width > sizeof(field)) return fail(name, -1, FieldIndex::brackets);
  if (text) memcpy(field, text, strnlen(text, width));
  return bytes(field, width, name);
}

bool FieldWriter::number(const void* at, U32 size, const char* name, int index, FieldIndex style) {
  const U8* bytes = static_cast<const U8*>(at);
  bool ok;
  switch (size) {
    case 1:
      ok = stream_->write_byte(*bytes);
      break;
    case 2:
      ok = stream_->write16LE(bytes);
      break;
    case 4:
      ok = stream_->write32LE(bytes);
      break;
    default:
      ok = stream_->write64LE(bytes);
      break;
  }
  // On failure, fail prints the named line and returns false.
  return ok || fail(name, index, style);
}
