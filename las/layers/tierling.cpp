/*
 * Holds what every kind of layer shares: the layer header with its fixed fields, its LAS header
 * modifications, ignore rules and description, plus helpers for specialized headers. start_writing
 * either writes the layer header at once or buffers the data in memory; done_writing then writes
 * header and buffer and seeks back to patch the size and the modifications. read_layer_header_rest
 * checks the declared sizes against the layer size before reading what they cover.
 * visit_modifications walks the header fields a modification mask selects, and writing, reading
 * and measuring all use it. put_inventory writes inventory counts and bounds into a LAS header.
 */
#include "las/layers/tierling.hpp"

#include <cinttypes>
#include <cstring>
#include <vector>

#include "las/core/fields.hpp"
#include "las/core/messages.hpp"

namespace trl {

// Looks up the row by number_of_returns and the column by return_number, so both must be below 8.
U32 return_type_class(const LASpoint& point) {
  static const U8 kClass[8][8] = {{0, 1, 2, 3, 3, 3, 3, 3}, {1, 0, 1, 1, 1, 1, 1, 1},
                                  {2, 1, 2, 3, 3, 3, 3, 3}, {3, 1, 3, 2, 3, 3, 3, 3},
                                  {3, 1, 3, 3, 2, 3, 3, 3}, {3, 1, 3, 3, 3, 2, 3, 3},
                                  {3, 1, 3, 3, 3, 3, 2, 3}, {3, 1, 3, 3, 3, 3, 3, 2}};
  return kClass[point.number_of_returns][point.return_number];
}

// Copies an inventory's point counts and coordinate bounds into header, with inventory by-return
// index i+1 going to header slot i.
void put_inventory(LASheader* header, const LASwriterInventory& inv) {
  const U64 count = U64(inv.number_of_point_records);
  // LAS 1.4 point types and counts beyond 32 bits leave the legacy counts 0.
  const bool las14 = header->version_minor >= 4;
  // Legacy counts are kept for versions before 1.4, and in 1.4 only for formats below 6 (low six
  // bits) with at most U32_MAX points. For example, 1.4 with format 6 and 100 points gives legacy
  // counts 0 and an extended count of 100.
  const bool legacy = !las14 || ((header->point_data_format & 0x3F) < 6 && count <= U32_MAX);
  // Before 1.4, a count above U32_MAX is stored as U32_MAX instead of wrapping.
  auto clamp32 = [](I64 v) { return v > I64(U32_MAX) ? U32_MAX : U32(v); };
  header->number_of_point_records = legacy ? clamp32(inv.number_of_point_records) : 0;
  for (int i = 0; i < 5; i++) {
    header->number_of_points_by_return[i] =
        legacy ? clamp32(inv.number_of_points_by_return[i + 1]) : 0;
  }
  if (las14) {
    header->extended_number_of_point_records = count;
    for (int i = 0; i < 15; i++) {
      header->extended_number_of_points_by_return[i] = U64(inv.number_of_points_by_return[i + 1]);
    }
  }
  // An empty inventory gives zero bounds instead of converting its min and max fields.
  const bool none = count == 0;
  header->max_x = none ? 0.0 : header->get_x(inv.max_X);
  header->min_x = none ? 0.0 : header->get_x(inv.min_X);
  header->max_y = none ? 0.0 : header->get_y(inv.max_Y);
  header->min_y = none ? 0.0 : header->get_y(inv.min_Y);
  header->max_z = none ? 0.0 : header->get_z(inv.max_Z);
  header->min_z = none ? 0.0 : header->get_z(inv.min_Z);
}

}  // namespace trl

namespace {

// Names of codes (or of mask bits) as the layer description prints them.
struct MaskName {
  U32 bit;
  const char* name;
};

// Returns the first entry equal to code, or "unknown". It tests equality and not single bits, so a
// combination of bits also prints "unknown".
template <size_t N>
const char* name_of(const MaskName (&names)[N], U32 code) {
  for (const MaskName& n : names) {
    if (n.bit == code) return n.name;
  }
  return "unknown";
}

const MaskName kTypeNames[] = {
    {trl::kReplace, "replace"}, {trl::kDiff, "diff"},           {trl::kAdd, "add"},
    {trl::kHeader, "header"},   {trl::kDelete, "delete"},       {trl::kAppend, "append"},
    {trl::kFilter, "filter"},   {trl::kTransform, "transform"}, {trl::kAddVLR, "add VRL"},
};
const MaskName kFieldsNames[] = {
    {trl::kFieldAll, "all"},
    {trl::kFieldXY, "XY"},
    {trl::kFieldZ, "Z"},
    {trl::kFieldIntensity, "intensity"},
    {trl::kFieldClassification, "classification"},
    {trl::kFieldWithheld, "withheld_flag"},
    {trl::kFieldSynthetic, "synthetic_flag"},
    {trl::kFieldKeypoint, "keypoint_flag"},
    {trl::kFieldOverlap, "overlap_flag"},
    {trl::kFieldUserData, "user_data"},
    {trl::kFieldRGB, "RGB"},
    {trl::kFieldExtended, "extended LAS 1.4 attributes"},
};
const MaskName kCompressionNames[] = {
    {trl::kCompressionNone, "none"},
    {trl::kCompressionPointwise, "pointwise"},
};

// Bits printed by describe(); set bits not listed here, such as those of the extended fields
// visited below, print no name.
const MaskName kModificationNames[] = {
    {0x1, "file_source_ID"},
    {0x2, "global_encoding"},
    {0x8, "version"},
    {0x10, "system_identifier"},
    {0x20, "generating_software"},
    {0x40, "file_creation_date"},
    {0x80, "header_size"},
    {0x100, "offset_to_point_data"},
    {0x200, "number_of_vlrs"},
    {0x400, "point_data_format"},
    {0x800, "point_data_record_length"},
    {0x1000, "number_of_point_records"},
    {0x2000, "number_of_points_by_return"},
    {0x4000, "x_scale_factor"},
    {0x8000, "y_scale_factor"},
    {0x10000, "z_scale_factor"},
    {0x20000, "x_offset"},
    {0x40000, "y_offset"},
    {0x80000, "z_offset"},
    {0x100000, "max_x min_x"},
    {0x200000, "max_y min_y"},
    {0x400000, "max_z min_z"},
};

// The options that rebuild the rules.
std::string ignore_options(const LASignore& rules) {
  // Joins the options with single spaces, with the class codes following -ignore_class.
  std::string text;
  auto add = [&text](const char* option) {
    if (!text.empty()) text += ' ';
    text += option;
  };
  const U32 flags = rules.get_flags();
  if (flags & LASignore::CLASS_WORDS) {
    add("-ignore_class");
    // Class c is bit c%32 of word c/32, so for example class 37 is bit 5 of word 1.
    for (U32 code = 0; code < 256; code++) {
      if (rules.get_class_word(code >> 5) & (1u << (code & 31))) text += " " + std::to_string(code);
    }
  }
  const bool single = flags & LASignore::SINGLE;
  const bool first = flags & LASignore::FIRST_OF_MANY;
  const bool last = flags & LASignore::LAST_OF_MANY;
  // SINGLE together with FIRST_OF_MANY or LAST_OF_MANY prints -ignore_first or -ignore_last and no
  // single option; otherwise each flag prints its own option.
  if (single && (first || last)) {
    if (first) add("-ignore_first");
    if (last) add("-ignore_last");
  } else {
    if (single) add("-ignore_single");
    if (first) add("-ignore_first_of_many");
    if (last) add("-ignore_last_of_many");
  }
  if (flags & LASignore::INTERMEDIATE) add("-ignore_intermediate");
  if (flags & LASignore::SYNTHETIC) add("-ignore_synthetic");
  if (flags & LASignore::KEYPOINT) add("-ignore_keypoint");
  if (flags & LASignore::WITHHELD) add("-ignore_withheld");
  if (flags & LASignore::OVERLAP) add("-ignore_overlap");
  return text;
}

// The header's text fields are char arrays, and the visitor takes them as bytes. The const
// overload serves the const header that modification_bytes walks.
U8* bytes_of(char* text) {
  return reinterpret_cast<U8*>(text);
}
const U8* bytes_of(const char* text) {
  return reinterpret_cast<const U8*>(text);
}

// The header fields a modification mask selects, in file order. One walker
// serves writing and reading so that the two cannot disagree.
template <typename Header, typename Visitor>
bool visit_modifications(U32 mask, Header& h, Visitor& v) {
  // A visitor supplies value, value_at (array items) and bytes (32-byte text); the first false
  // stops the walk with false.
  if ((mask & 0x1) && !v.value(h.file_source_ID, "file_source_ID")) return false;
  if ((mask & 0x2) && !v.value(h.global_encoding, "global_encoding")) return false;
  if (mask & 0x8) {
    if (!v.value(h.version_major, "version_major")) return false;
    if (!v.value(h.version_minor, "version_minor")) return false;
  }
  if ((mask & 0x10) && !v.bytes(bytes_of(h.system_identifier), 32, "system_identifier")) {
    return false;
  }
  if ((mask & 0x20) && !v.bytes(bytes_of(h.generating_software), 32, "generating_software")) {
    return false;
  }
  if (mask & 0x40) {
    if (!v.value(h.file_creation_day, "file_creation_day")) return false;
    if (!v.value(h.file_creation_year, "file_creation_year")) return false;
  }
  if ((mask & 0x80) && !v.value(h.header_size, "header_size")) return false;
  if ((mask & 0x100) && !v.value(h.offset_to_point_data, "offset_to_point_data")) return false;
  if ((mask & 0x200) &&
      !v.value(h.number_of_variable_length_records, "number_of_variable_length_records")) {
    return false;
  }
  if ((mask & 0x400) && !v.value(h.point_data_format, "point_data_format")) return false;
  if ((mask & 0x800) && !v.value(h.point_data_record_length, "point_data_record_length")) {
    return false;
  }
  if ((mask & 0x1000) && !v.value(h.number_of_point_records, "number_of_point_records")) {
    return false;
  }
  if (mask & 0x2000) {
    for (int i = 0; i < 5; i++) {
      if (!v.value_at(h.number_of_points_by_return[i], "number_of_points_by_return", i)) {
        return false;
      }
    }
  }
  if ((mask & 0x4000) && !v.value(h.x_scale_factor, "x_scale_factor")) return false;
  if ((mask & 0x8000) && !v.value(h.y_scale_factor, "y_scale_factor")) return false;
  if ((mask & 0x10000) && !v.value(h.z_scale_factor, "z_scale_factor")) return false;
  if ((mask & 0x20000) && !v.value(h.x_offset, "x_offset")) return false;
  if ((mask & 0x40000) && !v.value(h.y_offset, "y_offset")) return false;
  if ((mask & 0x80000) && !v.value(h.z_offset, "z_offset")) return false;
  if (mask & 0x100000) {
    if (!v.value(h.max_x, "max_x")) return false;
    if (!v.value(h.min_x, "min_x")) return false;
  }
  if (mask & 0x200000) {
    if (!v.value(h.max_y, "max_y")) return false;
    if (!v.value(h.min_y, "min_y")) return false;
  }
  if (mask & 0x400000) {
    if (!v.value(h.max_z, "max_z")) return false;
    if (!v.value(h.min_z, "min_z")) return false;
  }
  if ((mask & 0x2000000) && !v.value(h.number_of_extended_variable_length_records,
                                     "number_of_extended_variable_length_records")) {
    return false;
  }
  if ((mask & 0x4000000) &&
      !v.value(h.extended_number_of_point_records, "extended_number_of_point_records")) {
    return false;
  }
  if (mask & 0x8000000) {
    for (int i = 0; i < 15; i++) {
      if (!v.value_at(h.extended_number_of_points_by_return[i],
                      "extended_number_of_points_by_return", i)) {
        return false;
      }
    }
  }
  return true;
}

// The size depends only on the mask and the field types, not the values, so a default header
// written to a nil stream gives it. For example, mask 0x8 yields the bytes of version_major and
// version_minor.
U64 modification_bytes(U32 mask) {
  const LASheader scratch;
  ByteStreamOutNil nil;
  FieldWriter writer(&nil);
  visit_modifications(mask, scratch, writer);
  return U64(nil.tell());
}

}  // namespace

Tierling::Tierling(U32 type, U32 fields, U32 compression)
    : type_(type), fields_(fields), compression_(compression) {}

Tierling::~Tierling() = default;

// The modification and ignore sizes are recomputed from the masks the same way reading counts
// them.
void Tierling::describe() const {
  print_message("  start_position     %9" PRId64 "\n", I64(start_position_));
  print_message("  size               %9" PRId64 "\n", I64(size_));
  print_message("  type               %9d (%s)\n", int(type_), name_of(kTypeNames, type_));
  print_message("  fields             %9d (%s)\n", int(fields_), name_of(kFieldsNames, fields_));
  print_message("  compression        %9d (%s)\n", int(compression_),
                name_of(kCompressionNames, compression_));
  std::string names;
  for (const MaskName& m : kModificationNames) {
    if (modification_mask_ & m.bit) {
      if (!names.empty()) names += ' ';
      names += m.name;
    }
  }
  if (names.empty()) {
    print_message("  modification_mask  %9d\n", int(modification_mask_));
  } else {
    print_message("  modification_mask  %9d (%s)\n", int(modification_mask_), names.c_str());
  }
  print_message("  ignore_mask        %9d %s\n", int(get_flags()), ignore_options(*this).c_str());
  print_message("  header_size        %9d\n", int(header_size_));
  print_message("  modification size  %9u\n", U32(modification_bytes(modification_mask_)));
  U32 ignore_size = 0;
  // 4 bytes per set bit among the low 8 ignore flags; for example, bits 0 and 2 give 8.
  for (U32 k = 0; k < 8; k++) {
    if (get_flags() & (1u << k)) ignore_size += 4;
  }
  print_message("  ignore size        %9u\n", ignore_size);
  print_message("  description size   %9u\n", U32(description_.size()));
  print_message("  description           %s\n", description_.c_str());
}

// With a stream, the layer header goes first and the data follows directly. Without one, the data
// goes into a memory array, and done_writing writes the header once the data is done.
bool Tierling::start_writing(ByteStreamOut* stream) {
  if (stream) {
    buffer_.reset();
    if (!write_layer_header(stream)) return false;
    data_out_ = stream;
  } else {
    buffer_ = std::make_unique<ByteStreamOutArrayLE>(4096);
    data_out_ = buffer_.get();
  }
  return start_writing_data(data_out_);
}

// Needs a stream and a preceding start_writing. A buffered layer writes its header now and copies
// its data after it. update_header runs before the size is patched into the first header field at
// start_position_ and the modifications are rewritten after the fixed fields, so both match the
// finished layer. The stream then goes back to its end.
bool Tierling::done_writing(ByteStreamOut* stream) {
  if (!stream || !data_out_) return false;
  if (!end_writing_data()) return false;
  if (buffer_) {
    if (!write_layer_header(stream)) return false;
    const U8* data = buffer_->data();
    for (I64 left = buffer_->size(); left > 0;) {
      // Pieces of at most 1 GiB, so a 3 GiB buffer goes out in three writes.
      const U32 n = U32(left > (1 << 30) ? (1 << 30) : left);
      if (!stream->write_bytes(data, n)) {
        print_error("writing %u bytes from ByteStreamOutArray to stream\n", n);
        return false;
      }
      data += n;
      left -= n;
    }
    buffer_.reset();
  }
  data_out_ = nullptr;
  if (header_) update_header(header_);
  const I64 end = stream->tell();
  size_ = U64(end) - start_position_;
  if (!stream->seek(I64(start_position_)) || !stream->put64(size_)) {
    print_error("updating layer size\n");
    return false;
  }
  if (!stream->seek(I64(start_position_ + header_size_)) || !write_modifications(stream)) {
    print_error("updating LAS header\n");
    return false;
  }
  return stream->seek(end);
}

// Keeps the stream as data_in_ and lets the layer kind read its own start; done_reading only
// forgets the stream.
bool Tierling::start_reading(ByteStreamIn* stream) {
  if (!stream) {
    print_error("pointer to ByteStreamIn is zero\n");
    return false;
  }
  data_in_ = stream;
  return start_reading_data(stream);
}

bool Tierling::done_reading() {
  data_in_ = nullptr;
  return true;
}

// Writes size first, patched later by done_writing, then the fixed fields, the modifications, one
// class word per set low ignore flag, the description and the specialized header. start_position_
// is recorded so done_writing can seek back.
bool Tierling::write_layer_header(ByteStreamOut* stream) {
  start_position_ = U64(stream->tell());
  FieldWriter layer(stream, "layer ");
  if (!layer.value(size_, "size") || !layer.value(type_, "type") ||
      !layer.value(fields_, "fields") || !layer.value(compression_, "compression") ||
      !layer.value(modification_mask_, "modification_mask") ||
      !layer.value(get_flags(), "ignore_mask") ||
      !layer.value(U32(description_.size()), "description_size") ||
      !layer.value(U32(0), "reserved1") || !layer.value(U32(0), "reserved2") ||
      !layer.value(header_size_, "header_size")) {
    return false;
  }
  if (!write_modifications(stream)) {
    print_error("writing LAS header modifications\n");
    return false;
  }
  FieldWriter out(stream);
  // Only the words whose flag bit is set are written, and reading counts set bits the same way.
  for (U32 k = 0; k < 8; k++) {
    if ((get_flags() & (1u << k)) &&
        !out.value_at(get_class_word(k), "ignore_classification_mask", int(k))) {
      return false;
    }
  }
  if (!description_.empty() &&
      !layer.bytes(description_.data(), U32(description_.size()), "description")) {
    return false;
  }
  if (!write_specialized_header(stream)) {
    print_error("writing specialized header\n");
    return false;
  }
  return true;
}

// Without header_, a fresh header's defaults are written, which keeps the byte count
// modification_bytes predicts.
bool Tierling::write_modifications(ByteStreamOut* stream) const {
  const LASheader defaults;
  FieldWriter writer(stream, "modified ");
  return visit_modifications(modification_mask_, header_ ? *header_ : defaults, writer);
}

bool Tierling::read_modifications(ByteStreamIn* stream) {
  // All bytes first: a layer whose modifications end early changes nothing.
  std::vector<U8> bytes(modification_bytes(modification_mask_));
  try {
    // A short read shows up as EndOfData and becomes false, before anything is parsed.
    if (!bytes.empty()) stream->read_bytes(bytes.data(), U32(bytes.size()));
  } catch (const EndOfData&) {
    return false;
  }
  // Without header_, the values are parsed into this scratch header and dropped.
  LASheader ignored;
  ByteStreamInArrayLE in(bytes.data(), I64(bytes.size()));
  FieldReader reader(&in);
  return visit_modifications(modification_mask_, header_ ? *header_ : ignored, reader);
}

// The caller has read the fixed fields and passes them in. Every size is checked against the layer
// before anything it covers is read: for example, header_size h with 4 modification bytes, 2
// ignore words and 10 description bytes needs size of at least h + 22.
bool Tierling::read_layer_header_rest(ByteStreamIn* stream, I64 start, U64 size,
                                      U32 modification_mask, U32 ignore_mask, U32 description_size,
                                      U32 header_size) {
  start_position_ = U64(start);
  size_ = size;
  modification_mask_ = modification_mask;
  header_size_ = header_size;
  if (header_size < trl::kLayerHeaderSize) {
    print_error("layer header_size %u smaller than %u\n", header_size, trl::kLayerHeaderSize);
    return false;
  }
  U32 ignore_words = 0;
  for (U32 k = 0; k < 8; k++) {
    if (ignore_mask & (1u << k)) ignore_words++;
  }
  // Everything up to the specialized header lies inside the layer.
  const U64 fixed = U64(header_size) + modification_bytes(modification_mask) + 4ull * ignore_words +
                    U64(description_size);
  if (size < fixed) {
    print_error("layer size %" PRIu64 " too small for its %" PRIu64 " header bytes\n", size, fixed);
    return false;
  }
  FieldReader in(stream);
  // A longer header_size is accepted, and its extra bytes are skipped unread.
  if (header_size > trl::kLayerHeaderSize &&
      !in.skip(header_size - trl::kLayerHeaderSize, "layer header_size")) {
    return false;
  }
  if (!read_modifications(stream)) {
    print_error("reading LAS header modifications\n");
    return false;
  }
  // The ignore rules are rebuilt from scratch, and bit b of the k-th present word becomes class
  // 32k+b.
  clear();
  set_flags(ignore_mask);
  for (U32 k = 0; k < 8; k++) {
    if (!(ignore_mask & (1u << k))) continue;
    U32 word = 0;
    if (!in.value(word, "LAS point ignores")) return false;
    for (U32 b = 0; b < 32; b++) {
      if (word & (1u << b)) add_class(32 * k + b);
    }
  }
  // In pieces, so that a size the file does not back is never allocated.
  description_.clear();
  // For example, a description_size of 150000 reads pieces of 65536, 65536 and 18928.
  for (U32 left = description_size; left > 0;) {
    const U32 n = left < 65536 ? left : 65536;
    const size_t at = description_.size();
    description_.resize(at + n);
    if (!in.bytes(&description_[at], n, "layer description")) return false;
    left -= n;
  }
  return true;
}

// offset_to_data counts its own 2 bytes, so the value 2 says no specialized data follows.
bool Tierling::write_specialized_header(ByteStreamOut* stream) const {
  if (!stream->put16(2)) {
    print_error("writing layer specialized header offset_to_data\n");
    return false;
  }
  return true;
}

bool Tierling::read_specialized_header(ByteStreamIn* stream) {
  U16 offset_to_data = 0;
  FieldReader in(stream, "layer specialized header ");
  if (!in.value(offset_to_data, "offset_to_data")) return false;
  // Anything below 2 cannot even cover the field; bytes beyond it are skipped, so longer
  // specialized headers still read.
  if (offset_to_data < 2) {
    print_error("offset_to_data %d < 2\n", int(offset_to_data));
    return false;
  }
  return skip_specialized_rest(stream, offset_to_data, 2);
}

// offset_to_data is 2 + count, followed by one byte per value; for example, 3 values give 5.
bool Tierling::write_byte_fields(ByteStreamOut* stream, const char* kind, const U8* values,
                                 const char* const* names, U32 count) {
  if (!stream) {
    print_error("writing layer %s specialized header offset_to_data\n", kind);
    return false;
  }
  FieldWriter out(stream, specialized_prefix(kind));
  if (!out.value(U16(2 + count), "offset_to_data")) return false;
  for (U32 i = 0; i < count; i++) {
    if (!out.value(values[i], names[i])) return false;
  }
  return true;
}

bool Tierling::read_byte_fields(ByteStreamIn* stream, const char* kind, U8* values,
                                const char* const* names, U32 count) {
  FieldReader in(stream, specialized_prefix(kind));
  U16 offset_to_data = 0;
  if (!in.value(offset_to_data, "offset_to_data")) return false;
  // Too few bytes for the values fail, and any extra bytes after them are skipped.
  if (offset_to_data < 2 + count) {
    print_error("layer %s specialized has offset_to_data %d < %u\n", kind, offset_to_data,
                2 + count);
    return false;
  }
  for (U32 i = 0; i < count; i++) {
    if (!in.value(values[i], names[i])) return false;
  }
  return skip_specialized_rest(stream, offset_to_data, 2 + count);
}

// consumed bytes are already read, and the rest up to offset_to_data is skipped; for example,
// offset 7 with 5 consumed skips 2.
bool Tierling::skip_specialized_rest(ByteStreamIn* stream, U32 offset_to_data, U32 consumed) {
  if (offset_to_data < consumed) return false;
  if (offset_to_data == consumed) return true;
  return FieldReader(stream).skip(offset_to_data - consumed, "layer specialized header");
}

// For example, kind "diff" gives "layer diff specialized header ", the prefix the field readers
// and writers put before field names.
std::string Tierling::specialized_prefix(const char* kind) {
  return std::string("layer ") + kind + " specialized header ";
}
