/*
 * Keeps a LAS header's plain fields, its variable-length and extended records, and views derived
 * from them. The views are pointers and counts into record payloads: geo keys, geo parameters, WKT
 * texts, the classification lookup and wave packet descriptors. The attribute set is copied from
 * the LASF_Spec record 4. The editing methods keep offset_to_point_data and the record count in
 * step, then call refresh_views. Every change to vlrs or evlrs must be followed by refresh_views,
 * because the views point into those vectors' storage. The file also writes and parses the
 * toolset's own parcel-grid and original-counts records.
 */
#include "las/core/lasheader.hpp"

#include <algorithm>
#include <cstring>

#include "las/core/lasheader_fields.hpp"
#include "las/core/messages.hpp"

// Copies text into a fixed-width field, zero-padded, never past its end.
static void copy_field(char* field, size_t width, const char* text) {
  // The text is cut at the width, and there is no terminating zero when it fills the field.
  memset(field, 0, width);
  if (text) memcpy(field, text, strnlen(text, width));
}

bool LASvlrRecord::has_user_id(const char* id) const {
  // At most 16 bytes are compared, so "LASF_Spec" matches a user id stored as "LASF_Spec" followed
  // by zeros, but not one that goes on with more characters.
  return strncmp(user_id, id, sizeof(user_id)) == 0;
}

std::string LASvlrRecord::get_user_id() const {
  // The text stops at the first zero, or after 16 bytes when the id fills the field.
  return std::string(user_id, strnlen(user_id, sizeof(user_id)));
}

std::string LASvlrRecord::get_description() const {
  return std::string(description, strnlen(description, sizeof(description)));
}

void LASvlrRecord::set_user_id(const char* id) {
  copy_field(user_id, sizeof(user_id), id);
}

void LASvlrRecord::set_description(const char* text) {
  // The last byte is always zero, so a description is at most one byte shorter than its field and
  // always terminated.
  copy_field(description, sizeof(description) - 1, text);
  description[sizeof(description) - 1] = 0;
}

// The header holds reserved, a 16-byte user id, record id, length and a 32-byte description. The
// length takes 2 bytes in a plain record and 8 bytes in an extended one, so the header is 54 or 60
// bytes.
bool LASvlrRecord::read_header(FieldReader& in, bool extended) {
  if (!in.value(reserved, "reserved") || !in.bytes(user_id, 16, "user_id") ||
      !in.value(record_id, "record_id")) {
    return false;
  }
  if (extended) {
    if (!in.value(record_length_after_header, "record_length_after_header")) return false;
  } else {
    U16 length = 0;
    if (!in.value(length, "record_length_after_header")) return false;
    record_length_after_header = length;
  }
  return in.bytes(description, 32, "description");
}

bool LASvlrRecord::read_data(FieldReader& in, U64 length) {
  record_length_after_header = length;
  // quiet_grow reads in bounded steps and empties the data on failure. The one error line gives
  // the byte count and the prefix.
  if (in.quiet_grow(data, length)) return true;
  print_error("reading %llu bytes of data into %sdata\n", (unsigned long long)length,
              in.prefix().c_str());
  return false;
}

bool LASvlrRecord::write(FieldWriter& out, bool extended) const {
  const U64 length = record_length_after_header;
  const char* prefix = out.prefix().c_str();
  // A plain record's length must fit its 16-bit field. This is checked before any byte is written,
  // so nothing partial reaches the stream.
  if (!extended && length > 65535) {
    print_error("%srecord_length_after_header %llu does not fit into 16 bits\n", prefix,
                (unsigned long long)length);
    return false;
  }
  if (!out.value(reserved, "reserved") || !out.bytes(user_id, 16, "user_id") ||
      !out.value(record_id, "record_id")) {
    return false;
  }
  const bool written_length = extended ? out.value(length, "record_length_after_header")
                                       : out.value(U16(length), "record_length_after_header");
  if (!written_length || !out.bytes(description, 32, "description")) return false;
  // A record with no payload ends after its header, and its data vector is not looked at.
  if (length == 0) return true;
  if (data.size() != length) {
    print_error("there should be %llu bytes of data in %sdata\n", (unsigned long long)length,
                prefix);
    return false;
  }
  ByteStreamOut* stream = out.stream();
  // write_bytes takes a 32-bit count, so the payload goes out in chunks of at most 1 GiB. A 3 GiB
  // payload takes three calls.
  for (size_t at = 0; at < data.size(); at += 1 << 30) {
    const U32 n = U32(std::min<size_t>(data.size() - at, 1 << 30));
    if (!stream->write_bytes(data.data() + at, n)) {
      print_error("writing %llu bytes of data from %sdata\n", (unsigned long long)length, prefix);
      return false;
    }
  }
  return true;
}

namespace {

// The header of one of the toolset's own records as a writer appends it;
// any failure there gets the record's one message.
bool write_own_record_header(ByteStreamOut* out, U16 record_id, U16 length, const char* description,
                             const char* what) {
  // The writer has an empty prefix, and every field is reported as `what`, so any failure prints
  // one line naming the record.
  FieldWriter w(out);
  if (w.value(U16(0xAABB), what) && w.text("Quintrel", 16, what) && w.value(record_id, what) &&
      w.value(length, what) && w.text(description, 32, what)) {
    return true;
  }
  return false;
}

}  // namespace

bool LASvlrParcelgrid::parse(const std::vector<U8>& bytes) {
  // A payload of any other size is refused before a single field changes.
  if (bytes.size() != kSize) return false;
  ByteStreamInArrayLE in(bytes.data(), I64(bytes.size()));
  level = in.get32();
  level_index = in.get32();
  const U32 word = in.get32();
  // The low 30 bits hold implicit_levels, bit 30 holds buffer and bit 31 holds reversible. For
  // example, 0xC0000005 gives levels 5 with both flags set.
  implicit_levels = word & 0x3FFFFFFF;
  buffer = (word >> 30) & 1;
  reversible = (word >> 31) & 1;
  F32* bounds[4] = {&min_x, &max_x, &min_y, &max_y};
  for (F32* b : bounds) in.read32LE(reinterpret_cast<U8*>(b));
  return true;
}

bool LASvlrParcelgrid::write(ByteStreamOut* s) const {
  char description[64];
  snprintf(description, sizeof(description), "tile %s buffer %s", buffer ? "with" : "without",
           reversible ? ", reversible" : "");
  if (!write_own_record_header(s, kRecordId, kSize, description, "header->vlr_parcelgrid")) {
    return false;
  }
  const U32 word =
      (implicit_levels & 0x3FFFFFFF) | (buffer ? 1u << 30 : 0) | (reversible ? 1u << 31 : 0);
  if (!s->put32(level)) {
    print_error("writing header->vlr_parcelgrid->level %u\n", level);
    return false;
  }
  if (!s->put32(level_index)) {
    print_error("writing header->vlr_parcelgrid->level_index %u\n", level_index);
    return false;
  }
  if (!s->put32(word)) {
    print_error("writing header->vlr_parcelgrid->implicit_levels %u\n", implicit_levels);
    return false;
  }
  const F32 bounds[4] = {min_x, max_x, min_y, max_y};
  static const char* const names[4] = {"min_x", "max_x", "min_y", "max_y"};
  for (int i = 0; i < 4; i++) {
    if (!s->write32LE(reinterpret_cast<const U8*>(&bounds[i]))) {
      print_error("writing header->vlr_parcelgrid->%s %g\n", names[i], F64(bounds[i]));
      return false;
    }
  }
  return true;
}

bool LASvlrLasoriginal::parse(const std::vector<U8>& bytes) {
  if (bytes.size() != kSize) return false;
  ByteStreamInArrayLE in(bytes.data(), I64(bytes.size()));
  // Each count is read as 64 bits and stored signed, in this order: the total, 15 counts by
  // return, then the six bounds.
  number_of_point_records = I64(in.get64());
  for (I64& count : number_of_points_by_return) count = I64(in.get64());
  F64* bounds[6] = {&min_x, &max_x, &min_y, &max_y, &min_z, &max_z};
  for (F64* b : bounds) in.read64LE(reinterpret_cast<U8*>(b));
  return true;
}

bool LASvlrLasoriginal::write(ByteStreamOut* s, I64* data_position) const {
  if (!write_own_record_header(s, kRecordId, kSize, "counters and bbox of original",
                               "header->vlr_lasoriginal")) {
    return false;
  }
  *data_position = s->tell();
  if (!s->put64(U64(number_of_point_records))) {
    print_error("writing header->vlr_lasoriginal->number_of_point_records %u\n",
                U32(number_of_point_records));
    return false;
  }
  // All 15 counts by return are written, whatever the version.
  for (U32 i = 0; i < 15; i++) {
    if (!s->put64(U64(number_of_points_by_return[i]))) {
      print_error("writing header->vlr_lasoriginal->number_of_points_by_return[%u] %u\n", i,
                  U32(number_of_points_by_return[i]));
      return false;
    }
  }
  const F64 bounds[6] = {min_x, max_x, min_y, max_y, min_z, max_z};
  static const char* const names[6] = {"min_x", "max_x", "min_y", "max_y", "min_z", "max_z"};
  for (int i = 0; i < 6; i++) {
    if (!s->write64LE(reinterpret_cast<const U8*>(&bounds[i]))) {
      print_error("writing header->vlr_lasoriginal->%s %g\n", names[i], bounds[i]);
      return false;
    }
  }
  return true;
}

LASvlrWavePacketDescr LASvlrWavePacketDescr::parse(const U8* bytes) {
  LASvlrWavePacketDescr d;
  // The descriptor takes 26 bytes: two single bytes, two 4-byte fields and two 8-byte fields.
  // memcpy reads the multi-byte fields from payload bytes that may not be aligned.
  d.bits_per_sample = bytes[0];
  d.compression_type = bytes[1];
  memcpy(&d.number_of_samples, bytes + 2, 4);
  memcpy(&d.temporal_spacing, bytes + 6, 4);
  memcpy(&d.digitizer_gain, bytes + 10, 8);
  memcpy(&d.digitizer_offset, bytes + 18, 8);
  return d;
}

U16 LASheader::fields_size(U8 minor) {
  // The minor version chooses the last field the header holds: min_z up to 1.2, the waveform start
  // in 1.3, and the extended counts from 1.4. The size is where that field ends in the layout
  // table.
  const LASfield end = minor <= 2   ? LASfield::min_z
                       : minor == 3 ? LASfield::start_of_waveform_data_packet_record
                                    : LASfield::extended_number_of_points_by_return;
  return las_field(end).end();
}

// Copies every plain field (not the records, views, sub-records or attributes).
static void copy_scalars(LASheader& to, const LASheader& from) {
  // Each table field is copied by its offset and size. Only the sizes of the user data are copied
  // here, not its bytes.
  for (const LASheaderField& f : kLASheaderFields) {
    memcpy(f.in(to), f.in(from), size_t(f.size) * f.count);
  }
  to.user_data_in_header_size = from.user_data_in_header_size;
  to.user_data_after_header_size = from.user_data_after_header_size;
}

void LASheader::reset() {
  // A default header serves as the source for the plain fields. Everything else is emptied one
  // member at a time below.
  const LASheader defaults;
  copy_scalars(*this, defaults);
  clear_attributes();
  user_data_in_header.clear();
  vlrs.clear();
  evlrs.clear();
  clear_views();
  compressor_record.reset();
  vlr_parcelgrid.reset();
  vlr_lasoriginal.reset();
  user_data_after_header.clear();
  waveform_data_packet_record.reset();
}

void LASheader::clear_views() {
  // Assigning default views sets every pointer to null and every count to zero.
  static_cast<LASheaderViews&>(*this) = LASheaderViews();
}

bool LASheader::check() const {
  // Only a wrong signature, a header that is too small or a point-data offset inside the header is
  // an error that returns false. Odd versions, zero scales and a bad bounding box only warn.
  if (strncmp(file_signature, "LASF", 4) != 0) {
    print_error("wrong file signature '%.4s'\n", file_signature);
    return false;
  }
  if (version_major != 1 || version_minor > 4) {
    print_warning("unknown version %d.%d (should be 1.0 or 1.1 or 1.2 or 1.3 or 1.4)\n",
                  version_major, version_minor);
  }
  if (header_size < 227) {
    print_error("header size is %d but should be at least 227\n", header_size);
    return false;
  }
  if (offset_to_point_data < header_size) {
    print_error("offset to point data %d is smaller than header size %d\n",
                int(offset_to_point_data), header_size);
    return false;
  }
  if (x_scale_factor == 0.0) print_warning("x scale factor is zero.\n");
  if (y_scale_factor == 0.0) print_warning("y scale factor is zero.\n");
  if (z_scale_factor == 0.0) print_warning("z scale factor is zero.\n");
  // An inverted bounding box is warned about only when the header claims points, so an empty file
  // passes silently.
  if ((max_x < min_x || max_y < min_y || max_z < min_z) &&
      (number_of_point_records || extended_number_of_point_records)) {
    print_warning("invalid bounding box [ %g %g %g / %g %g %g ]\n", min_x, min_y, min_z, max_x,
                  max_y, max_z);
  }
  return true;
}

I32 LASheader::find_vlr(const char* user_id, U16 record_id) const {
  for (size_t i = 0; i < vlrs.size(); i++) {
    // The first matching record wins.
    if (vlrs[i].is(user_id, record_id)) return I32(i);
  }
  return -1;
}

bool LASheader::add_vlr(const char* user_id, U16 record_id, std::vector<U8> data,
                        const char* description, bool append) {
  // A plain record's length field holds at most 65535, so larger payloads are refused.
  if (!user_id || data.size() > 65535) return false;
  // The id as the record will hold it, so that lookups match what is stored.
  LASvlrRecord probe;
  probe.set_user_id(user_id);
  // The probe cuts the id to its 16 stored bytes, and the zeroed 17th byte terminates it. So a
  // longer id is looked up as it will be stored.
  char id[17] = {};
  memcpy(id, probe.user_id, 16);
  const I32 index = append ? -1 : find_vlr(id, record_id);
  // A new record adds its payload plus the 54-byte record header, and a replaced one gives back
  // its old payload length. For example, at offset 375, a new 100-byte record gives 529, while
  // replacing a 40-byte record with 100 bytes gives 435.
  I64 offset = I64(offset_to_point_data) + I64(data.size());
  if (index >= 0) {
    offset -= I64(vlrs[size_t(index)].record_length_after_header);
  } else {
    offset += 54;
  }
  // The offset must stay inside the header's limits and fit in 32 bits. Nothing has changed yet
  // when this check refuses.
  if (offset < header_size || offset > I64(U32_MAX)) return false;

  if (index < 0) vlrs.emplace_back();
  LASvlrRecord& record = (index >= 0) ? vlrs[size_t(index)] : vlrs.back();
  // The record is rebuilt from scratch, so nothing of a replaced record survives, including its
  // reserved field.
  record = LASvlrRecord();
  record.set_user_id(id);
  record.record_id = record_id;
  record.record_length_after_header = data.size();
  record.set_description(description ? description : "by Quintrel of Borgenfeld GmbH");
  record.data = std::move(data);
  offset_to_point_data = U32(offset);
  number_of_variable_length_records = U32(vlrs.size());
  // refresh_views leaves the attributes alone, so they are re-read here only when the record holds
  // the attribute descriptors.
  refresh_views();
  if (record.is("LASF_Spec", 4)) sync_attributes_from_record(record);
  return true;
}

bool LASheader::remove_vlr(U32 index) {
  if (vlrs.empty() || index >= vlrs.size()) return false;
  LASvlrRecord& record = vlrs[index];
  // The record's 54 header bytes and its payload are removed from the offset, which is clamped so
  // it never falls below header_size. For example, 529 minus 54 minus 100 gives 375.
  const I64 offset = I64(offset_to_point_data) - 54 - I64(record.record_length_after_header);
  offset_to_point_data = U32(std::max<I64>(offset, header_size));
  if (record.is("LASF_Spec", 4)) clear_attributes();
  // The last record moves into the hole, so record order changes. For example, removing index 1
  // from A, B, C leaves A, C.
  if (index + 1 != vlrs.size()) record = std::move(vlrs.back());
  vlrs.pop_back();
  // An empty list also gives back its storage.
  if (vlrs.empty()) vlrs.shrink_to_fit();
  number_of_variable_length_records = U32(vlrs.size());
  refresh_views();
  return true;
}

bool LASheader::remove_vlr(const char* user_id, U16 record_id) {
  const I32 index = find_vlr(user_id, record_id);
  return index >= 0 && remove_vlr(U32(index));
}

bool LASheader::set_geo_keys(I32 number_of_keys, const LASvlrKeyEntry* entries) {
  // The payload is an 8-byte directory plus 8 bytes per key, and it must fit 65535 bytes. So at
  // most 8190 keys are accepted: 8191 × 8 = 65528.
  if (number_of_keys < 0 || (I64(number_of_keys) + 1) * 8 > 65535) return false;
  if (number_of_keys > 0 && !entries) return false;
  std::vector<U8> payload(size_t(number_of_keys + 1) * 8);
  // The directory values are those interpret_projection checks for: version 1, revision 1, minor
  // revision 0.
  const LASvlrGeoKeys directory = {1, 1, 0, U16(number_of_keys)};
  memcpy(payload.data(), &directory, 8);
  if (number_of_keys) memcpy(payload.data() + 8, entries, size_t(number_of_keys) * 8);
  return add_vlr("LASF_Projection", 34735, std::move(payload));
}

void LASheader::remove_crs_records() {
  const auto states_crs = [](const LASvlrRecord& r) {
    // A math transform (2111) only means something beside the system it came with.
    return r.record_id == kWktRecordId ||
           (r.has_user_id("LASF_Projection") &&
            (r.record_id == 2111 || (r.record_id >= 34735 && r.record_id <= 34737)));
  };
  // The walk goes backwards because remove_vlr moves the last record into the hole. The record
  // moved in has already been checked and kept.
  for (size_t i = vlrs.size(); i-- > 0;) {
    if (states_crs(vlrs[i])) remove_vlr(U32(i));
  }
  // Extended records are erased in place with their order kept, and the point-data offset is not
  // touched for them.
  evlrs.erase(std::remove_if(evlrs.begin(), evlrs.end(), states_crs), evlrs.end());
  number_of_extended_variable_length_records = U32(evlrs.size());
  // The WKT flag is cleared together with the records that carried a coordinate system.
  global_encoding = U16(global_encoding & ~kGlobalEncodingWkt);
  refresh_views();
}

bool LASheader::set_wkt(const std::string& wkt) {
  if (wkt.empty()) return false;
  // Stored with its terminating zero, as readers of the record expect.
  std::vector<U8> payload(wkt.begin(), wkt.end());
  payload.push_back(0);
  if (!add_vlr("LASF_Projection", kWktRecordId, std::move(payload))) return false;
  // The flag is set only once the record is in place.
  global_encoding = U16(global_encoding | kGlobalEncodingWkt);
  return true;
}

bool LASheader::set_geo_double_params(I32 count, const F64* values) {
  // At most 8191 doubles fit in a plain record's 65535 bytes.
  if (count < 0 || I64(count) * 8 > 65535) return false;
  if (count > 0 && !values) return false;
  std::vector<U8> payload(size_t(count) * 8);
  if (count) memcpy(payload.data(), values, payload.size());
  return add_vlr("LASF_Projection", 34736, std::move(payload));
}

bool LASheader::update_attributes_vlr() {
  if (number_attributes == 0) {
    remove_vlr("LASF_Spec", 4);
    return true;
  }
  // The count is capped before the payload is built, and add_vlr still refuses any payload over
  // 65535 bytes.
  if (number_attributes > 341) return false;
  std::vector<U8> payload(size_t(number_attributes) * sizeof(LASextraAttribute));
  memcpy(payload.data(), attributes.data(), payload.size());
  // add_vlr sees the LASF_Spec record 4 and re-reads the attributes from these bytes.
  return add_vlr("LASF_Spec", 4, std::move(payload));
}

void LASheader::sync_attributes_from_record(const LASvlrRecord& record) {
  // Trailing bytes that fall short of a whole descriptor are ignored.
  const size_t count = record.data.size() / sizeof(LASextraAttribute);
  std::vector<LASextraAttribute> descriptors(count);
  // The descriptors are copied out, so the attribute set owns its own bytes and does not point
  // into the record.
  if (count) memcpy(descriptors.data(), record.data.data(), count * sizeof(LASextraAttribute));
  init_attributes(U32(count), descriptors.data());
}

bool LASheader::save_original() {
  vlr_lasoriginal = std::make_unique<LASvlrLasoriginal>();
  LASvlrLasoriginal& o = *vlr_lasoriginal;
  // Before version 1.4, the 32-bit counts with 5 returns are saved; from 1.4 on, the extended
  // counts with 15 returns.
  if (version_minor < 4) {
    o.number_of_point_records = number_of_point_records;
    for (int i = 0; i < 5; i++) o.number_of_points_by_return[i] = number_of_points_by_return[i];
  } else {
    o.number_of_point_records = I64(extended_number_of_point_records);
    for (int i = 0; i < 15; i++) {
      o.number_of_points_by_return[i] = I64(extended_number_of_points_by_return[i]);
    }
  }
  copy_bounds(o, *this);
  return true;
}

bool LASheader::restore_original() {
  if (!vlr_lasoriginal) return false;
  const LASvlrLasoriginal& o = *vlr_lasoriginal;
  if (version_minor < 4) {
    number_of_point_records = U32(o.number_of_point_records);
    for (int i = 0; i < 5; i++)
      number_of_points_by_return[i] = U32(o.number_of_points_by_return[i]);
  } else {
    extended_number_of_point_records = U64(o.number_of_point_records);
    for (int i = 0; i < 15; i++) {
      extended_number_of_points_by_return[i] = U64(o.number_of_points_by_return[i]);
    }
  }
  copy_bounds(*this, o);
  // The saved record is dropped, so a second restore returns false.
  vlr_lasoriginal.reset();
  return true;
}

void LASheader::take_over(LASheader& other) {
  if (&other == this) return;
  copy_scalars(*this, other);
  // The attribute set is moved whole, with its starts and sizes.
  static_cast<LASattributeSet&>(*this) = std::move(static_cast<LASattributeSet&>(other));
  user_data_in_header = std::move(other.user_data_in_header);
  // Moving a vector keeps its buffers, so the views stay valid.
  vlrs = std::move(other.vlrs);
  evlrs = std::move(other.evlrs);
  static_cast<LASheaderViews&>(*this) = std::move(static_cast<LASheaderViews&>(other));
  compressor_record = std::move(other.compressor_record);
  vlr_parcelgrid = std::move(other.vlr_parcelgrid);
  vlr_lasoriginal = std::move(other.vlr_lasoriginal);
  user_data_after_header = std::move(other.user_data_after_header);
  waveform_data_packet_record = std::move(other.waveform_data_packet_record);
  // other is left as a default header, with no records and no views.
  other.reset();
}

void LASheader::copy_from(const LASheader& other) {
  if (&other == this) return;
  copy_scalars(*this, other);
  static_cast<LASattributeSet&>(*this) = static_cast<const LASattributeSet&>(other);
  user_data_in_header = other.user_data_in_header;
  vlrs = other.vlrs;
  evlrs = other.evlrs;
  // The copied vectors have new buffers, so the views are rebuilt over them. The attributes were
  // already copied along with the attribute set.
  refresh_views();
  // The configuration is immutable once read, so both headers may refer to it.
  compressor_record = other.compressor_record;
  // Deep copies, so editing one header never changes the other's records.
  vlr_parcelgrid.reset(other.vlr_parcelgrid ? new LASvlrParcelgrid(*other.vlr_parcelgrid)
                                            : nullptr);
  vlr_lasoriginal.reset(other.vlr_lasoriginal ? new LASvlrLasoriginal(*other.vlr_lasoriginal)
                                              : nullptr);
  user_data_after_header = other.user_data_after_header;
  waveform_data_packet_record.reset(other.waveform_data_packet_record
                                        ? new LASvlrRecord(*other.waveform_data_packet_record)
                                        : nullptr);
}

void LASheader::refresh_views() {
  clear_views();
  // Plain records come first, then extended ones, so a later record of the same kind replaces an
  // earlier view. Attributes are not rebuilt on this path.
  for (const LASvlrRecord& r : vlrs) interpret(r, false, false, false);
  for (const LASvlrRecord& r : evlrs) interpret(r, true, false, false);
}

void LASheader::interpret_record(const LASvlrRecord& record, bool extended, bool verbose) {
  // Unlike refresh_views, this path also takes the attribute descriptors from a LASF_Spec record
  // 4.
  interpret(record, extended, verbose, true);
}

bool LASheader::get_wave_packet_descriptor(U32 index, LASvlrWavePacketDescr* descr) const {
  // An index past the list, or a slot left empty because it was never set or its payload was
  // short, returns false. descr may be null to test only.
  if (index >= wave_packet_descriptors.size() || !wave_packet_descriptors[index]) return false;
  if (descr) *descr = LASvlrWavePacketDescr::parse(wave_packet_descriptors[index]);
  return true;
}

void LASheader::interpret(const LASvlrRecord& record, bool extended, bool verbose,
                          bool with_attributes) {
  // A record is checked by user id first, so a "LASF_Projection" record never reaches the check
  // for a WKT from another user id.
  if (record.has_user_id("LASF_Projection")) {
    interpret_projection(record, extended, verbose);
  } else if (record.has_user_id("LASF_Spec")) {
    interpret_spec(record, extended, verbose, with_attributes);
  } else if (record.record_id == kWktRecordId) {
    interpret_other_wkt(record);
  }
}

// Some writers keep the coordinate system's WKT under their own user id.
// Such a record is the WKT only when no "LASF_Projection" one is there, and
// only when it reads as WKT: another user's 2112 may be anything.
void LASheader::interpret_other_wkt(const LASvlrRecord& record) {
  // A WKT already found is kept.
  if (wkt_coordinate_system) return;
  const U8* data = record.data.data();
  const size_t length = record.data.size();
  // After leading whitespace, the payload must start with a word of capitals, digits or
  // underscores followed directly by '['. For example, "  PROJCS[" is accepted, while "projcs["
  // and a bare "[" are not.
  size_t k = 0;
  while (k < length && (data[k] == ' ' || data[k] == '\n' || data[k] == '\r' || data[k] == '\t'))
    k++;
  const size_t word = k;
  while (k < length && ((data[k] >= 'A' && data[k] <= 'Z') || data[k] == '_' ||
                        (data[k] >= '0' && data[k] <= '9')))
    k++;
  if (k == word || k >= length || data[k] != '[') return;
  // The view covers the whole payload.
  wkt_coordinate_system = reinterpret_cast<const char*>(data);
  wkt_coordinate_system_size = length;
  // The flag lets a later "LASF_Projection" WKT replace this one.
  wkt_from_other_user_id = true;
}

// Points a text view at a projection record; a later record of the same tag
// replaces an earlier one, which a verbose run warns about.
static void take_text_record(const char* kind, const char* tag, bool verbose, const U8* data,
                             U64 length, const char*& text, U64& size) {
  // The warning fires only when a view of this kind is already set.
  if (verbose && text) print_warning("%s contain more than one %s\n", kind, tag);
  text = reinterpret_cast<const char*>(data);
  size = length;
}

void LASheader::interpret_projection(const LASvlrRecord& record, bool extended, bool verbose) {
  const U64 length = record.data.size();
  const U8* data = record.data.data();
  const char* kind = extended ? "extended variable length records" : "variable length records";
  // An empty payload sets no view. Only plain records get a warning for it, and only when verbose.
  if (length == 0) {
    if (verbose && !extended) {
      print_warning("no payload for LASF_Projection VLR with record_id %d.\n", record.record_id);
    }
    return;
  }
  switch (record.record_id) {
    case 34735: {
      if (verbose && vlr_geo_keys) {
        print_warning("%s contain more than one GeoKeyDirectoryTag\n", kind);
      }
      // The old view is cleared first, so a later record that is too short leaves no keys behind.
      vlr_geo_keys = nullptr;
      geo_key_entries = nullptr;
      geo_key_count = 0;
      if (length < 8) {
        if (verbose) {
          print_warning("GeoKeyDirectoryTag of %u bytes is too short for its directory\n",
                        U32(length));
        }
        return;
      }
      vlr_geo_keys = reinterpret_cast<const LASvlrGeoKeys*>(data);
      geo_key_entries = reinterpret_cast<const LASvlrKeyEntry*>(data + 8);
      // The key count is capped to the entries that really fit. For example, 40 bytes hold 4
      // entries even if the directory claims 10.
      const U64 fit = (length - 8) / 8;
      geo_key_count = U32(std::min<U64>(vlr_geo_keys->number_of_keys, fit));
      if (verbose) {
        const char* prefix = extended ? "evlr" : "vlr";
        if (vlr_geo_keys->key_directory_version != 1) {
          print_warning("wrong %s_geo_keys->key_directory_version: %d != 1\n", prefix,
                        vlr_geo_keys->key_directory_version);
        }
        if (vlr_geo_keys->key_revision != 1) {
          print_warning("wrong %s_geo_keys->key_revision: %d != 1\n", prefix,
                        vlr_geo_keys->key_revision);
        }
        if (vlr_geo_keys->minor_revision != 0) {
          print_warning("wrong %s_geo_keys->minor_revision: %d != 0\n", prefix,
                        vlr_geo_keys->minor_revision);
        }
        if (geo_key_count < vlr_geo_keys->number_of_keys) {
          print_warning("GeoKeyDirectoryTag declares %d keys but its %u bytes hold only %u\n",
                        vlr_geo_keys->number_of_keys, U32(length), geo_key_count);
        }
      }
      return;
    }
    case 34736:
      if (verbose && geo_double_params) {
        print_warning("%s contain more than one %s\n", kind,
                      extended ? "GeoF64ParamsTag" : "GeoDoubleParamsTag");
      }
      geo_double_params = reinterpret_cast<const F64*>(data);
      // Only whole doubles count, so 20 bytes give 2.
      geo_double_params_count = U32(length / 8);
      return;
    case 34737:
      take_text_record(kind, "GeoAsciiParamsTag", verbose, data, length, geo_ascii_params,
                       geo_ascii_params_size);
      return;
    case 2111:
      take_text_record(kind, "WKT OGC MATH TRANSFORM", verbose, data, length, wkt_math_transform,
                       wkt_math_transform_size);
      return;
    case kWktRecordId:
      // Ours wins over another user id's copy met before it.
      if (wkt_from_other_user_id) wkt_coordinate_system = nullptr;
      wkt_from_other_user_id = false;
      take_text_record(kind, "WKT OGC COORDINATE SYSTEM", verbose, data, length,
                       wkt_coordinate_system, wkt_coordinate_system_size);
      return;
    default:
      if (verbose) {
        print_warning("unknown LASF_Projection %s with record_id %d.\n", extended ? "EVLR" : "VLR",
                      record.record_id);
      }
      return;
  }
}

void LASheader::interpret_spec(const LASvlrRecord& record, bool extended, bool verbose,
                               bool with_attributes) {
  const U64 length = record.data.size();
  const U8* data = record.data.data();
  const char* kind = extended ? "extended variable length records" : "variable length records";
  if (length == 0) {
    if (verbose && !extended)
      print_warning("no payload for LASF_Spec (not specification-conform).\n");
    return;
  }
  const U16 id = record.record_id;
  if (id == 0) {
    if (verbose && classification_lookup) {
      print_warning("%s contain more than one ClassificationLookup\n", kind);
    }
    classification_lookup = reinterpret_cast<const LASvlrClassification*>(data);
    // Only whole entries are counted, and any leftover bytes are ignored.
    classification_lookup_count = U32(length / sizeof(LASvlrClassification));
  } else if (id == 4) {
    // Descriptors are taken only on the interpret_record path. refresh_views leaves the attribute
    // set as it is.
    if (!with_attributes) return;
    sync_attributes_from_record(record);
    if (verbose && !extended) {
      for (I32 i = 0; i < number_attributes; i++) {
        const LASextraAttribute& a = attributes[size_t(i)];
        // Types above 10 are the multi-element ones.
        if (a.data_type > 10) {
          print_warning("data type %d of attribute %d ('%.32s') is deprecated\n", a.data_type, i,
                        a.name);
        }
      }
    }
  } else if (id >= 100 && id <= 354) {
    // Record id 100 maps to slot 1 and 354 to slot 255, so slot 0 is never filled here. The 256
    // slots are allocated on first use.
    const U32 index = id - 99;
    if (wave_packet_descriptors.empty()) wave_packet_descriptors.assign(256, nullptr);
    if (verbose && wave_packet_descriptors[index]) {
      print_warning("%s defines wave packet descr %d more than once\n", kind, int(index));
    }
    // The slot is cleared first, so a later short record removes the view of an earlier one.
    wave_packet_descriptors[index] = nullptr;
    if (verbose && !extended && length != 26) {
      print_warning(
          "variable length record payload for wave packet descr %d is %d instead of 26 bytes\n",
          int(index), int(length));
    }
    // A short payload cannot be viewed as a descriptor.
    if (length < 26) return;
    wave_packet_descriptors[index] = data;
    // The sanity checks run only for plain records in verbose mode, and they only warn. The view
    // stays set whatever they find.
    if (verbose && !extended) {
      const LASvlrWavePacketDescr d = LASvlrWavePacketDescr::parse(data);
      if (d.bits_per_sample != 8 && d.bits_per_sample != 16) {
        print_warning("bits per sample for wave packet descr %d is %d instead of 8 or 16\n",
                      int(index), d.bits_per_sample);
      }
      if (d.number_of_samples == 0) {
        print_warning("number of samples for wave packet descr %d is zero\n", int(index));
      } else if (d.number_of_samples > 8096) {
        print_warning("number of samples of %u for wave packet descr %d is with unusually large\n",
                      d.number_of_samples, int(index));
      }
      if (d.temporal_spacing == 0) {
        print_warning("temporal spacing for wave packet descr %d is zero\n", int(index));
      }
    }
  }
}
