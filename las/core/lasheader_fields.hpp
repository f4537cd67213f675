// Where each field of the stored public header block lies: one table, in
// stored order, used to read, write and patch headers and to copy their
// fields into layers files. Nothing else spells out an offset.
#pragma once

#include "las/core/fields.hpp"
#include "las/core/lasheader.hpp"

enum class LASfield : int {
  file_signature,
  file_source_ID,
  global_encoding,
  project_ID_GUID_data_1,
  project_ID_GUID_data_2,
  project_ID_GUID_data_3,
  project_ID_GUID_data_4,
  version_major,
  version_minor,
  system_identifier,
  generating_software,
  file_creation_day,
  file_creation_year,
  header_size,
  offset_to_point_data,
  number_of_variable_length_records,
  point_data_format,
  point_data_record_length,
  number_of_point_records,
  number_of_points_by_return,
  x_scale_factor,
  y_scale_factor,
  z_scale_factor,
  x_offset,
  y_offset,
  z_offset,
  max_x,
  min_x,
  max_y,
  min_y,
  max_z,
  min_z,
  start_of_waveform_data_packet_record,
  start_of_first_extended_variable_length_record,
  number_of_extended_variable_length_records,
  extended_number_of_point_records,
  extended_number_of_points_by_return,
  count
};

struct LASheaderField {
  const char* name;
  U16 offset;  // from the first byte of the header
  U8 size;     // of one element; 1 for texts and byte arrays
  U8 count;    // elements
  // The member that holds the field.
  U8* (*member)(LASheader& header);

  constexpr U16 end() const { return U16(offset + size * count); }
  constexpr bool is_number() const { return size > 1; }
  const U8* in(const LASheader& header) const { return member(const_cast<LASheader&>(header)); }
  U8* in(LASheader& header) const { return member(header); }
};

#define LAS_HEADER_FIELD(name, offset, size, count)                                          \
  {                                                                                          \
#name, offset, size, count, [](LASheader & h) { return reinterpret_cast<U8*>(&h.name); } \
  }

inline constexpr LASheaderField kLASheaderFields[] = {
    LAS_HEADER_FIELD(file_signature, 0, 1, 4),
    LAS_HEADER_FIELD(file_source_ID, 4, 2, 1),
    LAS_HEADER_FIELD(global_encoding, 6, 2, 1),
    LAS_HEADER_FIELD(project_ID_GUID_data_1, 8, 4, 1),
    LAS_HEADER_FIELD(project_ID_GUID_data_2, 12, 2, 1),
    LAS_HEADER_FIELD(project_ID_GUID_data_3, 14, 2, 1),
    LAS_HEADER_FIELD(project_ID_GUID_data_4, 16, 1, 8),
    LAS_HEADER_FIELD(version_major, 24, 1, 1),
    LAS_HEADER_FIELD(version_minor, 25, 1, 1),
    LAS_HEADER_FIELD(system_identifier, 26, 1, 32),
    LAS_HEADER_FIELD(generating_software, 58, 1, 32),
    LAS_HEADER_FIELD(file_creation_day, 90, 2, 1),
    LAS_HEADER_FIELD(file_creation_year, 92, 2, 1),
    LAS_HEADER_FIELD(header_size, 94, 2, 1),
    LAS_HEADER_FIELD(offset_to_point_data, 96, 4, 1),
    LAS_HEADER_FIELD(number_of_variable_length_records, 100, 4, 1),
    LAS_HEADER_FIELD(point_data_format, 104, 1, 1),
    LAS_HEADER_FIELD(point_data_record_length, 105, 2, 1),
    LAS_HEADER_FIELD(number_of_point_records, 107, 4, 1),
    LAS_HEADER_FIELD(number_of_points_by_return, 111, 4, 5),
    LAS_HEADER_FIELD(x_scale_factor, 131, 8, 1),
    LAS_HEADER_FIELD(y_scale_factor, 139, 8, 1),
    LAS_HEADER_FIELD(z_scale_factor, 147, 8, 1),
    LAS_HEADER_FIELD(x_offset, 155, 8, 1),
    LAS_HEADER_FIELD(y_offset, 163, 8, 1),
    LAS_HEADER_FIELD(z_offset, 171, 8, 1),
    LAS_HEADER_FIELD(max_x, 179, 8, 1),
    LAS_HEADER_FIELD(min_x, 187, 8, 1),
    LAS_HEADER_FIELD(max_y, 195, 8, 1),
    LAS_HEADER_FIELD(min_y, 203, 8, 1),
    LAS_HEADER_FIELD(max_z, 211, 8, 1),
    LAS_HEADER_FIELD(min_z, 219, 8, 1),
    LAS_HEADER_FIELD(start_of_waveform_data_packet_record, 227, 8, 1),
    LAS_HEADER_FIELD(start_of_first_extended_variable_length_record, 235, 8, 1),
    LAS_HEADER_FIELD(number_of_extended_variable_length_records, 243, 4, 1),
    LAS_HEADER_FIELD(extended_number_of_point_records, 247, 8, 1),
    LAS_HEADER_FIELD(extended_number_of_points_by_return, 255, 8, 15),
};

#undef LAS_HEADER_FIELD

constexpr const LASheaderField& las_field(LASfield id) {
  return kLASheaderFields[int(id)];
}

namespace las_fields_detail {
constexpr bool laid_end_to_end() {
  for (int i = 1; i < int(LASfield::count); i++) {
    if (kLASheaderFields[i].offset != kLASheaderFields[i - 1].end()) return false;
  }
  return true;
}
}  // namespace las_fields_detail

static_assert(sizeof(kLASheaderFields) / sizeof(kLASheaderFields[0]) == size_t(LASfield::count),
              "one row per field");
static_assert(las_fields_detail::laid_end_to_end(), "the rows follow each other without gaps");
static_assert(las_field(LASfield::start_of_waveform_data_packet_record).offset == 227 &&
                  las_field(LASfield::start_of_first_extended_variable_length_record).offset ==
                      235 &&
                  las_field(LASfield::extended_number_of_points_by_return).end() == 375,
              "the versions' header sizes");

// Reads or writes the rows from `first` to `last` in stored order, each
// array element by element (named with `style`), the values of the header's
// members. A writer can be handed replacements: a value for a row whose
// stored value differs from the member, as wide as the row's element.
bool read_header_fields(FieldReader& in, LASheader& header, LASfield first, LASfield last,
                        FieldIndex style = FieldIndex::brackets);
bool write_header_fields(FieldWriter& out, const LASheader& header, LASfield first, LASfield last,
                         const void* const* replacements = nullptr);
// One row.
bool read_header_field(FieldReader& in, LASheader& header, LASfield id,
                       FieldIndex style = FieldIndex::brackets);
bool write_header_field(FieldWriter& out, const LASheader& header, LASfield id,
                        const void* replacement = nullptr);
