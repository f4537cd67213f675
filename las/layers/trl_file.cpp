/*
 * Writes and checks the header of a layers file, and reads each layer's header into a Tierling
 * object. write_file_header emits a signature, an encoding, zeroed version and compression fields,
 * the layer count and the offset to the layers, then copies the point file's header fields in
 * kCopied order, adding the extended counts for version 1.4 and later. check_file_header reads
 * that same sequence back, comparing the copied identity and version against the point file's
 * header and warning or failing field by field. read_tierling parses one layer's common header,
 * builds the matching layer and lets it read the rest, and file_name derives the layers file's
 * path.
 */
#include "las/layers/trl_file.hpp"

#include <cinttypes>
#include <cstring>
#include <iterator>

#include "las/core/fields.hpp"
#include "las/core/lasheader_fields.hpp"
#include "las/core/messages.hpp"
#include "las/layers/tierling_classes.hpp"

namespace trl {

namespace {

// file_header_size returns one of these two sizes, and write_file_header stores it as
// offset_to_layers; the legacy size is also the smallest offset check_file_header accepts.
constexpr U32 kLegacyHeaderSize = 276;
constexpr U32 kExtendedHeaderSize = 404;

// Version 1.4 or any later version decides whether the extended point counts follow the copied
// fields, e.g. 1.3 gives false while 1.4 and 2.0 give true.
bool is_extended(const LASheader& header) {
  return header.version_major > 1 || (header.version_major == 1 && header.version_minor >= 4);
}

// The fields of the point file's header that a layers file copies, in its
// order; the point data format is stored twice.
constexpr LASfield kCopied[] = {
    LASfield::file_source_ID,
    LASfield::global_encoding,
    LASfield::project_ID_GUID_data_1,
    LASfield::project_ID_GUID_data_2,
    LASfield::project_ID_GUID_data_3,
    LASfield::project_ID_GUID_data_4,
    LASfield::version_major,
    LASfield::version_minor,
    LASfield::system_identifier,
    LASfield::generating_software,
    LASfield::file_creation_day,
    LASfield::file_creation_year,
    LASfield::header_size,
    LASfield::number_of_variable_length_records,
    LASfield::point_data_format,
    LASfield::point_data_format,
    LASfield::point_data_record_length,
    LASfield::number_of_point_records,
    LASfield::number_of_points_by_return,
    LASfield::x_scale_factor,
    LASfield::y_scale_factor,
    LASfield::z_scale_factor,
    LASfield::x_offset,
    LASfield::y_offset,
    LASfield::z_offset,
    LASfield::max_x,
    LASfield::min_x,
    LASfield::max_y,
    LASfield::min_y,
    LASfield::max_z,
    LASfield::min_z,
};
// Written and read only when is_extended holds, and always after every entry of kCopied.
constexpr LASfield kCopiedExtended[] = {LASfield::extended_number_of_point_records,
                                        LASfield::extended_number_of_points_by_return};
// Where the groups that are checked one after the other end in kCopied.
constexpr size_t kIdentityEnd = 6, kVersionEnd = 8, kDescriptionEnd = 10;

// The first difference found stops the check. A global_encoding difference fails only when
// appending and is just a warning otherwise; every other difference fails.
bool same_identity(const LASheader& trl, const LASheader& las, bool for_append) {
  if (trl.file_source_ID != las.file_source_ID) {
    print_error("mismatch in header file_source_ID (TRL %d LAS %d)\n", int(trl.file_source_ID),
                int(las.file_source_ID));
    return false;
  }
  if (trl.global_encoding != las.global_encoding) {
    if (for_append) {
      print_error("mismatch in header global_encoding (TRL %d LAS %d)\n", int(trl.global_encoding),
                  int(las.global_encoding));
      return false;
    }
    print_warning("mismatch in header global_encoding (TRL %d LAS %d)\n", int(trl.global_encoding),
                  int(las.global_encoding));
  }
  if (trl.project_ID_GUID_data_1 != las.project_ID_GUID_data_1) {
    print_error("mismatch in header project_ID_GUID_data_1 (TRL %u LAS %u)\n",
                trl.project_ID_GUID_data_1, las.project_ID_GUID_data_1);
    return false;
  }
  if (trl.project_ID_GUID_data_2 != las.project_ID_GUID_data_2) {
    print_error("mismatch in header project_ID_GUID_data_2 (TRL %d LAS %d)\n",
                int(trl.project_ID_GUID_data_2), int(las.project_ID_GUID_data_2));
    return false;
  }
  if (trl.project_ID_GUID_data_3 != las.project_ID_GUID_data_3) {
    print_error("mismatch in header project_ID_GUID_data_3 (TRL %d LAS %d)\n",
                int(trl.project_ID_GUID_data_3), int(las.project_ID_GUID_data_3));
    return false;
  }
  // The fourth GUID part is 8 raw bytes, compared bytewise and printed with an 8-character limit
  // because it need not end in a zero.
  if (memcmp(trl.project_ID_GUID_data_4, las.project_ID_GUID_data_4, 8) != 0) {
    print_error("mismatch in header project_ID_GUID_data_4 (TRL '%8.8s' LAS '%8.8s')\n",
                reinterpret_cast<const char*>(trl.project_ID_GUID_data_4),
                reinterpret_cast<const char*>(las.project_ID_GUID_data_4));
    return false;
  }
  return true;
}

// A differing major fails before minor is compared.
bool same_version(const LASheader& trl, const LASheader& las) {
  if (trl.version_major != las.version_major) {
    print_error("mismatch in header version_major (TRL %d LAS %d)\n", int(trl.version_major),
                int(las.version_major));
    return false;
  }
  if (trl.version_minor != las.version_minor) {
    print_error("mismatch in header version_minor (TRL %d LAS %d)\n", int(trl.version_minor),
                int(las.version_minor));
    return false;
  }
  return true;
}

// Reads the fields in [first, end) of a field table into copy, in order, and stops at the first
// field that fails to read.
bool read_copied(FieldReader& in, LASheader& copy, const LASfield* first, const LASfield* end) {
  for (const LASfield* id = first; id != end; id++) {
    if (!read_header_field(in, copy, *id, FieldIndex::none)) return false;
  }
  return true;
}

// A version or compression field: 0 is the only one this reader knows.
template <typename T>
bool read_known_zero(FieldReader& r, const char* field, const char* what) {
  T value = 0;
  if (!r.value(value, field)) return false;
  // Any nonzero value is rejected with the field's name in the message, so the caller stops before
  // reading further.
  if (value != 0) {
    print_error("unknown TRL %s %d\n", what, int(value));
    return false;
  }
  return true;
}

}  // namespace

U32 file_header_size(const LASheader& header) {
  return is_extended(header) ? kExtendedHeaderSize : kLegacyHeaderSize;
}

// The field order here is the order check_file_header reads them in, so changing one means
// changing both. Returns false at the first failed write, with the fields before it already on the
// stream.
bool write_file_header(ByteStreamOut* stream, const LASheader& h, U32 num_layers) {
  FieldWriter w(stream);
  // Four bytes with no terminator; the check compares exactly these four.
  const U8 encoding[4] = {'B', 'I', 'N', '\n'};
  if (!w.bytes("TRLF", 4, "file_signature") || !w.bytes(encoding, 4, "file_encoding") ||
      !w.value(U8(0), "version_major") || !w.value(U8(0), "version_minor") ||
      !w.value(U16(0), "version_release") || !w.value(U32(0), "compression") ||
      !w.value(num_layers, "num_layers") || !w.value(file_header_size(h), "offset_to_layers") ||
      !w.value(U64(0), "reverved0") || !w.value(U64(0), "reverved1") ||
      !w.value(U64(0), "reverved2") || !w.value(U64(0), "reverved3")) {
    return false;
  }
  FieldWriter copy(stream, "header->");
  for (LASfield id : kCopied) {
    if (!write_header_field(copy, h, id)) return false;
  }
  // For a legacy header the extended counts are left out, matching the smaller offset_to_layers
  // written above.
  if (!is_extended(h)) return true;
  for (LASfield id : kCopiedExtended) {
    if (!write_header_field(copy, h, id)) return false;
  }
  return true;
}

// Reads a header written by write_file_header and checks it against the point file's header las.
// for_append makes a global_encoding mismatch an error and changes the wording of some warnings.
// On success the stream is left just past the copied fields and out, if given, receives the layer
// count and offset; on failure out is untouched.
bool check_file_header(ByteStreamIn* stream, const LASheader& las, bool for_append,
                       FileHeader* out) {
  FieldReader r(stream);
  char signature[4];
  if (!r.bytes(signature, 4, "file signature")) return false;
  if (memcmp(signature, "TRLF", 4) != 0) {
    print_error("wrong file signature '%4.4s'\n", signature);
    return false;
  }
  char encoding[4];
  if (!r.bytes(encoding, 4, "file_encoding")) return false;
  if (memcmp(encoding, "BIN\n", 4) != 0) {
    print_error("unknown file encoding '%4.4s'\n", encoding);
    return false;
  }
  // Only version 0.0.0 without compression is known; anything else fails here, before the layer
  // count is read.
  if (!read_known_zero<U8>(r, "version_major", "version major") ||
      !read_known_zero<U8>(r, "version_minor", "version minor") ||
      !read_known_zero<U16>(r, "version_release", "version release") ||
      !read_known_zero<U32>(r, "compression", "compression")) {
    return false;
  }
  FileHeader f;
  if (!r.value(f.num_layers, "num_layers")) return false;
  // Zero layers is reported but accepted.
  if (f.num_layers == 0) {
    if (for_append) {
      print_warning("existing TRL file has %u layers\n", f.num_layers);
    } else {
      print_warning("TRL file with %u layers\n", f.num_layers);
    }
  }
  if (!r.value(f.offset_to_layers, "offset_to_layers")) return false;
  // Offsets below the legacy header size are rejected, while larger ones such as the extended size
  // pass.
  if (f.offset_to_layers < kLegacyHeaderSize) {
    print_error("TRL file offset to layers of %u smaller than minimum %u\n", f.offset_to_layers,
                kLegacyHeaderSize);
    return false;
  }
  // Four 8-byte reserved fields; nonzero values only warn, and reading goes on.
  for (int i = 0; i < 4; i++) {
    I64 reserved = 0;
    char name[24];
    snprintf(name, sizeof(name), "reserved%d", i);
    if (!r.value(reserved, name)) return false;
    if (reserved != 0) {
      print_warning("unknown TRL %s%d of %" PRId64 "\n", for_append ? "reverved" : "reserved", i,
                    reserved);
    }
  }

  // The copy is read group by group, each checked before the next is read.
  LASheader copy;
  // Fields are read into a local copy, so the point file's header is never modified.
  FieldReader in(stream, "header_");
  const LASfield* copied = kCopied;
  // Identity is checked before the version is read, so a header that belongs to another point file
  // fails without reading further.
  if (!read_copied(in, copy, copied, copied + kIdentityEnd) ||
      !same_identity(copy, las, for_append) ||
      !read_copied(in, copy, copied + kIdentityEnd, copied + kVersionEnd) ||
      !same_version(copy, las)) {
    return false;
  }
  // A difference in the system identifier or generating software only warns.
  if (!read_copied(in, copy, copied + kVersionEnd, copied + kDescriptionEnd)) return false;
  if (memcmp(copy.system_identifier, las.system_identifier, 32) != 0) {
    print_warning("mismatch in header system_identifier (TRL '%.32s' LAS '%.32s')\n",
                  copy.system_identifier, las.system_identifier);
  }
  if (memcmp(copy.generating_software, las.generating_software, 32) != 0) {
    print_warning("mismatch in header generating_software (TRL '%.32s' LAS '%.32s')\n",
                  copy.generating_software, las.generating_software);
  }
  // The rest is read to reach the first layer, not compared.
  if (!read_copied(in, copy, copied + kDescriptionEnd, std::end(kCopied))) return false;
  // The copy's version decides whether the extended counts follow; same_version has already made
  // it equal to the point file's version.
  if (is_extended(copy) &&
      !read_copied(in, copy, std::begin(kCopiedExtended), std::end(kCopiedExtended))) {
    return false;
  }
  // out is written only once every field has been read and checked.
  if (out) *out = f;
  return true;
}

// start is the stream position of the layer's size field, so size counts from there. The layer
// object chosen by type, fields and compression reads the rest of its header and then its
// specialized header. Any failure prints an error and returns null, with the stream left wherever
// reading stopped.
std::unique_ptr<Tierling> read_tierling(ByteStreamIn* stream, LASheader* header) {
  if (!stream) {
    print_error("pointer to ByteStreamIn is zero\n");
    return nullptr;
  }
  const I64 start = stream->tell();
  FieldReader r(stream);
  U64 size = 0;
  U32 type = 0, fields = 0, compression = 0, modification_mask = 0, ignore_mask = 0;
  U32 description_size = 0, reserved = 0, header_size = 0;
  if (!r.value(size, "layer size") || !r.value(type, "layer type") ||
      !r.value(fields, "layer fields") || !r.value(compression, "layer compression") ||
      !r.value(modification_mask, "layer modification_mask") ||
      !r.value(ignore_mask, "layer ignore_mask") ||
      !r.value(description_size, "layer description_size") ||
      !r.value(reserved, "layer reserved1") || !r.value(reserved, "layer reserved2") ||
      !r.value(header_size, "layer header_size")) {
    return nullptr;
  }
  // make_tierling returns null for a combination it does not know.
  std::unique_ptr<Tierling> layer = make_tierling(type, fields, compression);
  if (!layer) {
    print_error("unknown layer of type %u fields %u compression %u\n", type, fields, compression);
    return nullptr;
  }
  layer->set_header(header);
  if (!layer->read_layer_header_rest(stream, start, size, modification_mask, ignore_mask,
                                     description_size, header_size)) {
    return nullptr;
  }
  if (!layer->read_specialized_header(stream)) {
    print_error("loading specialized header for Tierling\n");
    return nullptr;
  }
  // The data must begin inside the layer.
  const I64 data = stream->tell();
  // The position after the headers must lie between start and start plus size; e.g. start 1000 and
  // size 64 accept positions 1000 to 1064.
  if (data < start || U64(data - start) > size) {
    print_error("layer size %" PRIu64 " ends before its data\n", size);
    return nullptr;
  }
  return layer;
}

// Takes the input path, or its base name placed under directory when one is given, and replaces up
// to the last three characters of the base name with "trl". For example, "data/a.las" with
// directory "out" gives "out/a.trl", and "x/ab" with no directory gives "x/trl".
std::string file_name(const std::string& input, const char* directory) {
  const size_t slash = input.rfind('/');
  const size_t base = (slash == std::string::npos) ? 0 : slash + 1;
  std::string name = input;
  if (directory && *directory) {
    name = directory;
    // A directory with or without a trailing slash gets exactly one slash, so "out/" and "out"
    // both give "out/a.trl".
    if (name.back() != '/') name += '/';
    name += input.substr(base);
  }
  // Only the file's own name loses characters, never a directory.
  const size_t own = input.size() - base;
  // Capping the count at the base name's length keeps a short name like "ab" from cutting into the
  // directory part.
  name.erase(name.size() - std::min<size_t>(3, own));
  return name + "trl";
}

}  // namespace trl
