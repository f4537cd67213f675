/*
 * Describes and decodes the extra attributes of point records and writes small record payloads. A
 * descriptor's type gives its byte size, either from a table of base sizes times an element count
 * or, for type 0, from its options. A LASattributeSet keeps its descriptors together with each
 * attribute's start offset and size inside a point's extra bytes, kept as a running sum in step
 * with the descriptor list. get_attribute_value checks the bounds and then decodes the value,
 * scaled and offset. LASvlrPayload turns a record's fields into bytes and back through in-memory
 * streams.
 */
#include "las/core/lasattribute.hpp"

#include <cstddef>
#include <new>

#include "las/core/bytestream_in.hpp"
#include "las/core/bytestream_out.hpp"
#include "las/core/fields.hpp"
#include "las/core/messages.hpp"

// Copies text into a fixed-width field, zero-padded, never past its end.
static void copy_field(char* field, size_t width, const char* text) {
  // strnlen caps the copy at the width, so a text exactly as long as the field leaves no
  // terminating zero inside it.
  memset(field, 0, width);
  if (text) memcpy(field, text, strnlen(text, width));
}

// The descriptors are copied to and from record payloads as raw bytes, so these offsets must match
// the stored layout.
static_assert(offsetof(LASextraAttribute, name) == 4, "descriptor layout");
static_assert(offsetof(LASextraAttribute, no_data) == 40, "descriptor layout");
static_assert(offsetof(LASextraAttribute, scale) == 112, "descriptor layout");
static_assert(offsetof(LASextraAttribute, description) == 160, "descriptor layout");

LASextraAttribute::LASextraAttribute(U8 type, const char* attribute_name,
                                     const char* attribute_description) {
  data_type = type;
  copy_field(name, sizeof(name), attribute_name);
  copy_field(description, sizeof(description), attribute_description);
}

I32 LASextraAttribute::get_size() const {
  // Type 0 is opaque bytes whose size is kept in options.
  if (data_type == 0) return options;
  if (data_type > 30) return 0;
  static const I32 base[10] = {1, 1, 2, 2, 4, 4, 8, 8, 4, 8};
  // Types run in groups of ten, one to three elements of a base type. For example, type 13 gives
  // (12 % 10) = 2, a base of 2 bytes, times (12 / 10 + 1) = 2 elements, so 4 bytes. Type 30 gives
  // 8 bytes times 3 elements, so 24.
  return base[(data_type - 1) % 10] * ((data_type - 1) / 10 + 1);
}

template <class T>
static F64 load_as(const U8* bytes) {
  T v;
  memcpy(&v, bytes, sizeof(T));
  return F64(v);
}

F64 LASextraAttribute::get_value(const U8* bytes) const {
  // An unknown type, or opaque bytes of size 0, holds nothing to read.
  if (get_size() <= 0) return 0.0;
  // By base type: U8, I8, U16, I16, U32, I32, U64, I64, F32, F64.
  static F64 (*const kLoad[10])(const U8*) = {
      load_as<U8>,  load_as<I8>,  load_as<U16>, load_as<I16>, load_as<U32>,
      load_as<I32>, load_as<U64>, load_as<I64>, load_as<F32>, load_as<F64>,
  };
  // Type 0 decodes its first byte as a U8. Other types use their base type, so only the first
  // element of a multi-element type is read.
  F64 v = kLoad[data_type == 0 ? 0 : (data_type - 1) % 10](bytes);
  // Scale is applied before offset, and only the first element's scale and offset are used.
  if (has_scale()) v *= scale[0];
  if (has_offset()) v += offset[0];
  return v;
}

bool LASattributeSet::init_attributes(U32 count, const LASextraAttribute* descriptors) {
  clear_attributes();
  if (count == 0) return true;
  if (!descriptors) return false;
  try {
    // Any allocation failure leaves the set empty rather than half filled.
    attributes.assign(descriptors, descriptors + count);
    attribute_starts.resize(count);
    attribute_sizes.resize(count);
  } catch (const std::bad_alloc&) {
    clear_attributes();
    return false;
  }
  // Starts are a running sum of sizes. For example, sizes 4, 2 and 8 give starts 0, 4 and 6.
  I32 start = 0;
  for (U32 i = 0; i < count; i++) {
    attribute_starts[i] = start;
    attribute_sizes[i] = attributes[i].get_size();
    start += attribute_sizes[i];
  }
  number_attributes = I32(count);
  return true;
}

I32 LASattributeSet::add_attribute(const LASextraAttribute& descriptor) {
  const I32 size = descriptor.get_size();
  // A descriptor of size 0 (an unknown type, or opaque bytes of length 0) is refused with -1.
  // Otherwise the new attribute's index is returned.
  if (size == 0) return -1;
  const I32 start = get_attributes_size();
  attributes.push_back(descriptor);
  attribute_starts.push_back(start);
  attribute_sizes.push_back(size);
  return number_attributes++;
}

void LASattributeSet::truncate_attributes(I32 count) {
  // Counts below 0 or not smaller than the current count leave the set untouched.
  if (count < 0 || count >= number_attributes) return;
  attributes.resize(size_t(count));
  attribute_starts.resize(size_t(count));
  attribute_sizes.resize(size_t(count));
  number_attributes = count;
}

void LASattributeSet::clear_attributes() {
  attributes.clear();
  attribute_starts.clear();
  attribute_sizes.clear();
  number_attributes = 0;
}

I32 LASattributeSet::get_attribute_index(const char* name) const {
  for (I32 i = 0; i < number_attributes; i++) {
    // The comparison is bounded by the name field's width, so a name that fills the whole field
    // still compares.
    if (strncmp(attributes[size_t(i)].name, name, sizeof(attributes[size_t(i)].name)) == 0) {
      return i;
    }
  }
  return -1;
}

F64 LASattributeSet::get_attribute_value(I32 index, const U8* extra_bytes,
                                         I32 extra_bytes_count) const {
  if (index < 0 || index >= number_attributes || !extra_bytes) return 0.0;
  const I32 start = attribute_starts[size_t(index)];
  const I32 size = attribute_sizes[size_t(index)];
  // The attribute must lie wholly inside the given extra bytes. Otherwise it reads as 0.0, as it
  // does for a bad index or null bytes.
  if (size <= 0 || start + size > extra_bytes_count) return 0.0;
  return attributes[size_t(index)].get_value(extra_bytes + start);
}

std::vector<U8> LASvlrPayload::get_payload() const {
  // The buffer is sized to the payload in advance. The final resize pads with zeros, or cuts, to
  // exactly get_payload_size bytes, so the result always has the declared length.
  ByteStreamOutArrayLE out(get_payload_size());
  if (!save(&out)) return {};
  std::vector<U8> bytes = out.take_data();
  bytes.resize(size_t(get_payload_size()));
  return bytes;
}

bool LASvlrPayload::set_payload(const U8* bytes, I64 size) {
  ByteStreamInArrayLE in(bytes, size);
  return load(&in);
}

const char* LASvlrRasterVZK::get_user_id() const {
  // The id is a full 16-byte array padded with zeros, so a caller may copy all 16 bytes.
  static const char id[16] = "Raster VZK";
  return id;
}

bool LASvlrRasterVZK::save(ByteStreamOut* stream) const {
  FieldWriter out(stream, "LASvlrRasterVZK.");
  // Fields are written in their stored order. The && stops at the first failure, whose line names
  // that field under the prefix.
  return out.value(nbands, "nbands") && out.value(nbits, "nbits") && out.value(ncols, "ncols") &&
         out.value(nrows, "nrows") && out.value(reserved1, "reserved1") &&
         out.value(reserved2, "reserved2") && out.value(stepx, "stepx") &&
         out.value(stepx_y, "stepx_y") && out.value(stepy, "stepy") &&
         out.value(stepy_x, "stepy_x") && out.value(llx, "llx") && out.value(lly, "lly") &&
         out.value(sigmaxy, "sigmaxy");
}

// A load that runs out partway leaves the fields read before that point already overwritten.
bool LASvlrRasterVZK::load(ByteStreamIn* stream) {
  FieldReader in(stream, "LASvlrRasterVZK.");
  // The last name is shortened in the message on purpose: it is the established text.
  return in.value(nbands, "nbands") && in.value(nbits, "nbits") && in.value(ncols, "ncols") &&
         in.value(nrows, "nrows") && in.value(reserved1, "reserved1") &&
         in.value(reserved2, "reserved2") && in.value(stepx, "stepx") &&
         in.value(stepx_y, "stepx_y") && in.value(stepy, "stepy") && in.value(stepy_x, "stepy_x") &&
         in.value(llx, "llx") && in.value(lly, "lly") && in.value(sigmaxy, "sigmax");
}
