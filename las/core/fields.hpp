// Reading and writing binary fields one at a time, each failure reported as
// one error line that names the field: "ERROR: reading header.max_x\n",
// "ERROR: writing header->vlrs[2].user_id\n". A reader or writer carries the
// text that goes before every field name (its prefix) and the verb.
#pragma once

#include <string>
#include <vector>

#include "las/core/bytestream_in.hpp"
#include "las/core/bytestream_out.hpp"
#include "las/core/types.hpp"

// How an element of an array field is named in a message.
enum class FieldIndex {
  brackets,  // "name[3]"
  space,     // "name 3"
  none,      // "name", the element not told
};

// Prints "<verb> <prefix><name>" with the element as `style` says.
void print_field_error(const char* verb, const std::string& prefix, const char* name, int index,
                       FieldIndex style);

// What a field reader and writer share: the stream, the text before every
// field name and the verb of their error lines.
template <typename Stream>
class FieldStream {
 public:
  Stream* stream() const { return stream_; }
  const std::string& prefix() const { return prefix_; }
  void set_prefix(std::string prefix) { prefix_ = std::move(prefix); }

 protected:
  FieldStream(Stream* stream, std::string prefix, const char* verb)
      : stream_(stream), prefix_(std::move(prefix)), verb_(verb) {}
  // The field's error line, none without a verb; always false.
  bool fail(const char* name, int index, FieldIndex style) const {
    if (verb_) print_field_error(verb_, prefix_, name, index, style);
    return false;
  }
  Stream* stream_;

 private:
  std::string prefix_;
  const char* verb_;
};

// A reader without a verb reads quietly: its caller has a message of its own.
class FieldReader : public FieldStream<ByteStreamIn> {
 public:
  explicit FieldReader(ByteStreamIn* in, std::string prefix = "", const char* verb = "reading")
      : FieldStream(in, std::move(prefix), verb) {}

  // n raw bytes; numbers go through value() so that the byte order holds.
  bool bytes(void* at, U32 n, const char* name);
  // A number of 1, 2, 4 or 8 bytes, little-endian.
  template <typename T>
  bool value(T& v, const char* name) {
    return number(&v, U32(sizeof(T)), name, -1, FieldIndex::brackets);
  }
  template <typename T>
  bool value_at(T& v, const char* name, int index, FieldIndex style = FieldIndex::brackets) {
    return number(&v, U32(sizeof(T)), name, index, style);
  }
  // A number of `size` bytes at `at`.
  bool number(void* at, U32 size, const char* name, int index, FieldIndex style);
  // Skips n bytes.
  bool skip(U32 n, const char* name);
  // Runs a read of the caller's own; the end of the data names the field.
  template <typename Read>
  bool read_with(Read read, const char* name) {
    try {
      read();
      return true;
    } catch (const EndOfData&) {
      return fail(name, -1, FieldIndex::brackets);
    }
  }
  // Reads without naming anything; false at the end of the data.
  bool quiet(void* at, U32 n);
  // Reads n bytes in bounded steps, so that a damaged count cannot make a
  // big allocation before the data is really there; quiet, emptied on failure.
  bool quiet_grow(std::vector<U8>& out, U64 n);
};

class FieldWriter : public FieldStream<ByteStreamOut> {
 public:
  explicit FieldWriter(ByteStreamOut* out, std::string prefix = "", const char* verb = "writing")
      : FieldStream(out, std::move(prefix), verb) {}

  bool bytes(const void* at, U32 n, const char* name);
  // A text in a zero-padded field of `width` bytes (cut at the width).
  bool text(const char* text, U32 width, const char* name);
  template <typename T>
  bool value(const T& v, const char* name) {
    return number(&v, U32(sizeof(T)), name, -1, FieldIndex::brackets);
  }
  template <typename T>
  bool value_at(const T& v, const char* name, int index, FieldIndex style = FieldIndex::brackets) {
    return number(&v, U32(sizeof(T)), name, index, style);
  }
  bool number(const void* at, U32 size, const char* name, int index, FieldIndex style);
};
