/*
 * Moves the public header's fields between a LASheader and a field reader or writer by walking the
 * field table, where each row gives the member, the element size and the element count. Texts and
 * byte arrays (element size 1) go as one byte run, single numbers with index -1, and arrays
 * element by element with their index. The range functions stop at the first row that fails.
 */
#include "las/core/lasheader_fields.hpp"

bool read_header_field(FieldReader& in, LASheader& header, LASfield id, FieldIndex style) {
  const LASheaderField& f = las_field(id);
  U8* at = f.in(header);
  if (!f.is_number()) return in.bytes(at, f.count, f.name);
  if (f.count == 1) return in.number(at, f.size, f.name, -1, style);
  for (int i = 0; i < f.count; i++) {
    if (!in.number(at + i * f.size, f.size, f.name, i, style)) return false;
  }
  return true;
}

bool write_header_field(FieldWriter& out, const LASheader& header, LASfield id,
                        const void* replacement) {
  const LASheaderField& f = las_field(id);
  const U8* at = replacement ? static_cast<const U8*>(replacement) : f.in(header);
  if (!f.is_number()) return out.bytes(at, f.count, f.name);
  if (f.count == 1) return out.number(at, f.size, f.name, -1, FieldIndex::brackets);
  for (int i = 0; i < f.count; i++) {
    if (!out.number(at + i * f.size, f.size, f.name, i, FieldIndex::brackets)) return false;
  }
  return true;
}

bool read_header_fields(FieldReader& in, LASheader& header, LASfield first, LASfield last,
                        FieldIndex style) {
  for (int i = int(first); i <= int(last); i++) {
    if (!read_header_field(in, header, LASfield(i), style)) return false;
  }
  return true;
}

bool write_header_fields(FieldWriter& out, const LASheader& header, LASfield first, LASfield last,
                         const void* const* replacements) {
  for (int i = int(first); i <= int(last); i++) {
    // Replacements are indexed by the field's enum value, not by its position in the range, so the
    // array must reach at least to `last`.
    if (!write_header_field(out, header, LASfield(i), replacements ? replacements[i] : nullptr)) {
      return false;
    }
  }
  return true;
}
