/*
 * Builds the header every output carries. take_given_system records a coordinate system given
 * without a target, and prepare copies the input header, stamps the two fixed text fields and
 * swaps in that system in the form the point type uses. take_given_system has to run before
 * prepare; until it does, prepare keeps the input's own system.
 */
#include "tool/output_header.hpp"

#include <algorithm>
#include <cstring>

#include "proj/projection_converter.hpp"
#include "tool/trevalon_options.hpp"

namespace {

// Cut at the field's size and zero-padded.
void set_fixed_text(char (&field)[32], const char* text) {
  memset(field, 0, sizeof(field));
  // At most 32 bytes are copied, so a text of 32 or more characters fills the field with no
  // terminating zero.
  memcpy(field, text, std::min(strlen(text), sizeof(field)));
}

}  // namespace

void OutputHeader::take_given_system(const ProjectionConverter& projection) {
  geo_keys_.clear();
  geo_doubles_.clear();
  wkt_.clear();
  // Kept only when has_projection(true) holds and has_projection(false) does not; otherwise all
  // three stay empty and prepare leaves the input's system alone.
  if (!projection.has_projection(true) || projection.has_projection(false)) return;
  std::vector<GeoKeyEntry> keys;
  if (projection.get_geo_keys(true, keys, geo_doubles_)) {
    for (const GeoKeyEntry& k : keys) {
      geo_keys_.push_back(LASvlrKeyEntry{k.key_id, k.tiff_tag_location, k.count, k.value_offset});
    }
  }
  projection.get_wkt(true, wkt_);
}

bool OutputHeader::keeps_header_box(const LASheader& header, I64 written) {
  return header.number_of_point_records == 0 && header.extended_number_of_point_records == 0 &&
         written == 0;
}

void OutputHeader::prepare(const LASheader& input, LASheader& output) const {
  output.copy_from(input);
  set_fixed_text(output.system_identifier, kSystemIdentifier);
  set_fixed_text(output.generating_software, kGeneratingSoftware);
  // In the form the point type takes.
  const bool wkt = (output.point_data_format & 0x3F) >= 6;
  // The 0x3F mask drops the top two bits of the format byte; when nothing was taken in the needed
  // form, the input's records stay as they are.
  if (wkt ? wkt_.empty() : geo_keys_.empty()) return;
  // Removed first, so the output never carries the input's system beside the given one.
  output.remove_crs_records();
  if (wkt) {
    output.set_wkt(wkt_);
    return;
  }
  output.set_geo_keys(I32(geo_keys_.size()), geo_keys_.data());
  if (!geo_doubles_.empty()) {
    output.set_geo_double_params(I32(geo_doubles_.size()), geo_doubles_.data());
  }
}
