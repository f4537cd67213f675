/*
 * Reads several LAS or VZK files as one point stream. Files are first added by name, which checks
 * that each can be opened and is of the LAS kind. open() then reads each file's header, sums the
 * point counts, joins the bounding boxes and tracks whether scale factors or offsets differ. It
 * then picks a reader variant that converts every file to the merged quantization. fetch_point
 * walks the files in order through open_next_file, skipping files whose box misses the area query
 * and copying each point into the merged point; reopen() restarts that walk without reading the
 * headers again.
 */
#include "las/io/lasreader_merged.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "las/codec/vorzak.hpp"
#include "las/core/messages.hpp"
#include "las/core/platform.hpp"
#include "las/filter/lasfilter.hpp"
#include "las/io/lasreader_las.hpp"
#include "las/transform/lastransform.hpp"

namespace {

// An inverted box, with min above max, that holds no point; open gives it to every file and
// replaces it only for files whose header reports points.
constexpr F64 kEmptyMin = 2e307;
constexpr F64 kEmptyMax = -2e307;

bool is_finite(F64 v) {
  return std::isfinite(v);
}

// The legacy 32-bit count wins when it is nonzero; otherwise the 64-bit count is used, so a header
// with 0 and 5,000,000,000 gives 5,000,000,000.
I64 header_count(const LASheader& h) {
  return h.number_of_point_records ? I64(h.number_of_point_records)
                                   : I64(h.extended_number_of_point_records);
}

// Counts by return 1 to 15 of a header, whichever fields carry them.
void header_counts_by_return(const LASheader& h, I64 counts[15]) {
  // The choice is made once per header: with a nonzero legacy count, returns 1 to 5 come from the
  // legacy fields, and returns 6 to 15 always come from the extended fields.
  const bool legacy = h.number_of_point_records != 0;
  for (int r = 0; r < 15; r++) {
    if (legacy && r < 5) {
      counts[r] = h.number_of_points_by_return[r];
    } else {
      counts[r] = I64(h.extended_number_of_points_by_return[r]);
    }
  }
}

// Puts 64-bit totals into a header: the legacy fields only where they fit.
void store_counts(LASheader& h, I64 total, const I64 counts[15]) {
  // A total of 5,000,000,000 exceeds U32_MAX (4,294,967,295), so the legacy count and the legacy
  // counts by return become 0, while the extended fields still hold every value. Point formats 6
  // and above always get 0 there.
  const bool legacy_fits = total <= I64(U32_MAX) && h.point_data_format < 6;
  h.number_of_point_records = legacy_fits ? U32(total) : 0;
  h.extended_number_of_point_records = U64(total);
  for (int r = 0; r < 15; r++) {
    if (r < 5) h.number_of_points_by_return[r] = legacy_fits ? U32(counts[r]) : 0;
    h.extended_number_of_points_by_return[r] = U64(counts[r]);
  }
}

// The file begins with the LAS signature (VZK files carry it too). Only
// regular files are looked into: reading from a pipe would take its bytes.
bool starts_with_signature(const char* name) {
  // The regular-file test comes before the open, so a pipe or device is never read from.
  if (!platform::is_regular_file(name)) return false;
  FILE* file = platform::open_file(name, "rb");
  if (file == nullptr) return false;
  char signature[4] = {0, 0, 0, 0};
  const size_t got = fread(signature, 1, 4, file);
  fclose(file);
  // A file shorter than four bytes gives got < 4 and is not taken as LAS.
  return got == 4 && memcmp(signature, "LASF", 4) == 0;
}

}  // namespace

// Order of decision: the signature, then the LAS and VZK substrings, then the probes in table
// order, and TXT when nothing matches. strstr matches anywhere in the name, so "a.las.txt" counts
// as LAS.
LASinputKind las_input_kind(const char* name) {
  struct Probe {
    const char* lower;
    const char* upper;
    LASinputKind kind;
  };
  static const Probe probes[] = {
      {".las", ".LAS", LASinputKind::LAS}, {".vzk", ".VZK", LASinputKind::LAS},
      {".bin", ".BIN", LASinputKind::BIN}, {".shp", ".SHP", LASinputKind::SHP},
      {".asc", ".ASC", LASinputKind::ASC}, {".bil", ".BIL", LASinputKind::BIL},
      {".dtm", ".DTM", LASinputKind::DTM}, {".ply", ".PLY", LASinputKind::PLY},
      {".qi", ".QI", LASinputKind::QFIT}};
  // What the file holds wins over its name.
  if (starts_with_signature(name)) return LASinputKind::LAS;
  // ".las", ".vzk", ".LAS", ".VZK" are tried before any other kind.
  if (strstr(name, ".las") || strstr(name, ".vzk") || strstr(name, ".LAS") ||
      strstr(name, ".VZK")) {
    return LASinputKind::LAS;
  }
  for (const Probe& p : probes) {
    if (strstr(name, p.lower) || strstr(name, p.upper)) return p.kind;
  }
  return LASinputKind::TXT;
}

const char* las_input_kind_name(LASinputKind kind) {
  static const char* const names[] = {"LAS", "BIN", "SHP",  "ASC", "BIL",
                                      "DTM", "PLY", "QFIT", "TXT"};
  // The table is indexed by the enum's value, so its order must follow LASinputKind.
  return names[int(kind)];
}

const char* las_input_reader_name(LASinputKind kind) {
  static const char* const names[] = {"lasreaderlas", "lasreaderbin",  "lasreadershp",
                                      "lasreaderasc", "lasreaderbil",  "lasreaderdtm",
                                      "lasreaderply", "lasreaderqfit", "lasreadertxt"};
  // Indexed like the table in las_input_kind_name, in the same enum order.
  return names[int(kind)];
}

bool las_input_readable(const char* name) {
  if (name == nullptr) {
    print_error("file name pointer is NULL\n");
    return false;
  }
  // A directory may still open on some platforms, so it is rejected after the open too, and the
  // handle is closed either way.
  FILE* probe = platform::open_file(name, "rb");
  if (probe == nullptr || platform::is_directory(name)) {
    if (probe) fclose(probe);
    print_error("file '%s' cannot be opened\n", name);
    return false;
  }
  fclose(probe);
  return true;
}

LASreaderMerged::LASreaderMerged() = default;

LASreaderMerged::~LASreaderMerged() {
  if (reader && reader_open) reader->close(true);
}

bool LASreaderMerged::add_file_name(const char* name) {
  return add(name, false, 0);
}

bool LASreaderMerged::add_file_name(const char* name, U32 file_ID) {
  return add(name, true, file_ID);
}

// Every rejected non-null name is recorded in skipped. Once a kind is set it can only be LAS, so
// any later non-LAS file gets the mixing message rather than the unsupported one.
bool LASreaderMerged::add(const char* name, bool with_id, U32 file_ID) {
  if (!las_input_readable(name)) {
    if (name) skipped.emplace_back(name);
    return false;
  }
  const LASinputKind k = las_input_kind(name);
  if (kind_set && k != kind) {
    print_error("cannot mix %s with %s. skipping '%s' ...\n", las_input_kind_name(kind),
                las_input_kind_name(k), name);
    skipped.emplace_back(name);
    return false;
  }
  if (k != LASinputKind::LAS) {
    print_error("merging %s files is not supported. skipping '%s' ...\n", las_input_kind_name(k),
                name);
    skipped.emplace_back(name);
    return false;
  }
  kind = k;
  kind_set = true;
  // A file added with an ID makes every file carry one; earlier ones get their index.
  if (with_id && !with_ids) {
    for (size_t i = 0; i < names.size(); i++) file_ids[i] = U32(i);
    with_ids = true;
  }
  names.emplace_back(name);
  // Without an explicit ID, a file's ID is its position when added: the third file added gets 2.
  file_ids.push_back(with_id ? file_ID : U32(names.size() - 1));
  return true;
}

// A zero on an axis leaves that axis at the scale factor taken from the files;
// take_requested_quantization skips zeros.
void LASreaderMerged::set_scale_factor(F64 x, F64 y, F64 z) {
  requested_scale[0] = x;
  requested_scale[1] = y;
  requested_scale[2] = z;
}

void LASreaderMerged::set_offset(F64 x, F64 y, F64 z) {
  requested_offset[0] = x;
  requested_offset[1] = y;
  requested_offset[2] = z;
  // Unlike scale factors, a requested offset applies to all three axes, zero included.
  requested_reoffset = true;
}

// names, file_ids and boxes must stay index-aligned. open can call this in the middle of its loop,
// after boxes was sized to names.
void LASreaderMerged::drop_file(size_t i) {
  skipped.push_back(names[i]);
  names.erase(names.begin() + I64(i));
  file_ids.erase(file_ids.begin() + I64(i));
  if (i < boxes.size()) boxes.erase(boxes.begin() + I64(i));
}

// The variant's targets are the merged header's values, so each file's points are converted to one
// common quantization; rescaling checks for 32-bit overflow.
std::unique_ptr<LASreaderLAS> LASreaderMerged::make_reader() const {
  if (rescale && reoffset) {
    return std::make_unique<LASreaderLASrescalereoffset>(
        header.x_scale_factor, header.y_scale_factor, header.z_scale_factor, header.x_offset,
        header.y_offset, header.z_offset);
  }
  if (rescale) {
    return std::make_unique<LASreaderLASrescale>(header.x_scale_factor, header.y_scale_factor,
                                                 header.z_scale_factor, true);
  }
  if (reoffset) {
    return std::make_unique<LASreaderLASreoffset>(header.x_offset, header.y_offset,
                                                  header.z_offset);
  }
  return std::make_unique<LASreaderLAS>();
}

// A zero or non-finite scale factor, or a non-finite offset, always rejects the file. The bounding
// box is only checked when the file reports points, because empty files keep the inverted box.
bool LASreaderMerged::mergeable(const LASheader& h, I64 count, const char* name) const {
  const bool scale_ok = h.x_scale_factor != 0.0 && h.y_scale_factor != 0.0 &&
                        h.z_scale_factor != 0.0 && is_finite(h.x_scale_factor) &&
                        is_finite(h.y_scale_factor) && is_finite(h.z_scale_factor) &&
                        is_finite(h.x_offset) && is_finite(h.y_offset) && is_finite(h.z_offset);
  const bool box_ok =
      count == 0 || (is_finite(h.min_x) && is_finite(h.max_x) && is_finite(h.min_y) &&
                     is_finite(h.max_y) && is_finite(h.min_z) && is_finite(h.max_z));
  if (scale_ok && box_ok) return true;
  print_error("file '%s' has a %s that cannot be merged\n", name,
              scale_ok ? "non-finite bounding box" : "zero or non-finite scale factor or offset");
  return false;
}

// The comparison is against the quantization of the first file that had points. rescale and
// reoffset are only ever set here and in the quantization steps, and open clears them.
void LASreaderMerged::grow_by(const LASheader& h) {
  if (h.min_x < header.min_x) header.min_x = h.min_x;
  if (h.min_y < header.min_y) header.min_y = h.min_y;
  if (h.min_z < header.min_z) header.min_z = h.min_z;
  if (h.max_x > header.max_x) header.max_x = h.max_x;
  if (h.max_y > header.max_y) header.max_y = h.max_y;
  if (h.max_z > header.max_z) header.max_z = h.max_z;
  if (h.x_scale_factor != header.x_scale_factor || h.y_scale_factor != header.y_scale_factor ||
      h.z_scale_factor != header.z_scale_factor) {
    rescale = true;
  }
  if (h.x_offset != header.x_offset || h.y_offset != header.y_offset ||
      h.z_offset != header.z_offset) {
    reoffset = true;
  }
}

// Only the first applicable difference is checked: point type, then record length, then
// attributes. Each kind of warning is printed at most once per open, and attributes are compared
// byte for byte only when both type and size match.
void LASreaderMerged::warn_on_layout(const LASheader& h, bool compare_attributes) {
  if (h.point_data_format != header.point_data_format) {
    if (!warned_point_type) {
      print_warning("files have different point types: %d vs %d\n", int(header.point_data_format),
                    int(h.point_data_format));
      warned_point_type = true;
    }
  } else if (h.point_data_record_length != header.point_data_record_length) {
    if (!warned_point_size) {
      print_warning("files have different point sizes: %d vs %d\n",
                    int(header.point_data_record_length), int(h.point_data_record_length));
      warned_point_size = true;
    }
  } else if (compare_attributes && !warned_attributes) {
    if (h.number_attributes != header.number_attributes) {
      print_warning("files have different number of attributes: %d vs %d\n",
                    header.number_attributes, h.number_attributes);
      warned_attributes = true;
    } else {
      for (I32 a = 0; a < header.number_attributes; a++) {
        if (memcmp(&header.attributes[a], &h.attributes[a], sizeof(LASextraAttribute)) != 0) {
          print_warning("files have different attribute %d\n", a);
          warned_attributes = true;
          break;
        }
      }
    }
  }
}

bool LASreaderMerged::take_requested_quantization() {
  F64* scale[3] = {&header.x_scale_factor, &header.y_scale_factor, &header.z_scale_factor};
  F64* offset[3] = {&header.x_offset, &header.y_offset, &header.z_offset};
  for (int a = 0; a < 3; a++) {
    // A requested scale equal to the current one changes nothing and does not set rescale. A
    // failure on a later axis returns with earlier axes already changed.
    if (requested_scale[a] != 0.0 && requested_scale[a] != *scale[a]) {
      if (!is_finite(requested_scale[a])) {
        print_error("cannot merge into a scale factor of %g\n", requested_scale[a]);
        return false;
      }
      *scale[a] = requested_scale[a];
      rescale = true;
    }
    if (requested_reoffset && requested_offset[a] != *offset[a]) {
      if (!is_finite(requested_offset[a])) {
        print_error("cannot merge into an offset of %g\n", requested_offset[a]);
        return false;
      }
      *offset[a] = requested_offset[a];
      reoffset = true;
    }
  }
  return true;
}

bool LASreaderMerged::open() {
  if (names.empty()) {
    print_error("no valid file names\n");
    return false;
  }
  // The current file is closed before the header and point it was filled into are reset.
  close(true);
  header.reset();
  point.reset();
  inside_none();
  rescale = reoffset = false;
  warned_point_type = warned_point_size = warned_attributes = false;
  reader = std::make_unique<LASreaderLAS>();
  boxes.assign(names.size(), AreaBox{kEmptyMin, kEmptyMin, kEmptyMax, kEmptyMax});

  I64 total = 0;
  I64 by_return[15] = {};
  bool have_points = false;
  bool first_has_attributes = false;
  size_t i = 0;
  while (i < names.size()) {
    const bool first = i == 0;
    const char* name = names[i].c_str();
    // Later files need only their header, unless attributes must be compared.
    const bool full = first || first_has_attributes;
    if (!reader->open(name, 512, !full, 0xFFFFFFFF)) {
      print_error("could not open lasreaderlas for file '%s'\n", name);
      // A failure on the first file aborts the whole open. Later files are dropped, and i is not
      // advanced because drop_file moves the next name into slot i.
      if (first) return false;
      drop_file(i);
      continue;
    }
    LASheader& h = reader->header;
    const I64 count = header_count(h);
    if (!mergeable(h, count, name)) {
      reader->close(true);
      if (first) return false;
      drop_file(i);
      continue;
    }
    if (count > 0) boxes[i] = AreaBox{h.min_x, h.min_y, h.max_x, h.max_y};

    if (first) {
      // The merged header must not describe a buffered tile, so the first file's parcel grid
      // record is removed before its header is taken over.
      if (h.vlr_parcelgrid && h.vlr_parcelgrid->buffer) {
        print_warning("first file is a buffered tile. maybe remove buffers first?\n");
        h.vlr_parcelgrid.reset();
      }
      header.take_over(h);
      // File source IDs are then set per point, so no single file's ID should stand for the merged
      // file.
      if (files_are_flightlines || apply_file_source_ID) header.file_source_ID = 0;
      total = count;
      header_counts_by_return(header, by_return);
      have_points = count > 0;
      first_has_attributes = header.number_attributes > 0;
    } else if (count > 0) {
      // With an empty first file, the first later file with points supplies the counts, bounds and
      // quantization, so the empty file's inverted box never enters the union.
      if (!have_points) {
        total = count;
        header_counts_by_return(h, by_return);
        copy_bounds(header, h);
        // Only the LASscaleOffset part of the merged header is overwritten; the first file's
        // remaining fields stay.
        static_cast<LASscaleOffset&>(header) = h;
        have_points = true;
      } else {
        total += count;
        I64 counts[15];
        header_counts_by_return(h, counts);
        for (int r = 0; r < 15; r++) by_return[r] += counts[r];
        grow_by(h);
      }
      warn_on_layout(h, first_has_attributes);
    }
    reader->close(true);
    i++;
  }

  // Only versions before 1.4 lack 64-bit counts. store_counts still keeps the full total in the
  // extended fields.
  if (total > I64(U32_MAX) && header.version_minor < 4) {
    print_warning(
        "on-the-fly merged LAS 1.%d files contain too many points (%lld) for single LAS 1.%d "
        "file.\n",
        int(header.version_minor), (long long)total, int(header.version_minor));
  }
  store_counts(header, total, by_return);
  point_count = total;

  // Requested values are applied after the headers have been counted, so they override the files'
  // quantization and raise the flags.
  if (!take_requested_quantization()) return false;

  const bool laid_out = header.compressor_record
                            ? point.init_items(&header, header.compressor_record->items, &header)
                            : point.init_layout(&header, header.point_data_format,
                                                header.point_data_record_length, &header);
  if (!laid_out) {
    print_error("cannot set up the points of the merged files\n");
    return false;
  }
  // Without points the merged box is inverted, so fitting is skipped.
  if (have_points && !fit_quantization()) return false;
  // The plain reader used for peeking is replaced when any file needs conversion.
  if (rescale || reoffset) reader = make_reader();

  start_over();
  return true;
}

// Every axis must fit, or open fails. The flags only gain changes here and are never cleared.
bool LASreaderMerged::fit_quantization() {
  const F64 mins[3] = {header.min_x, header.min_y, header.min_z};
  const F64 maxs[3] = {header.max_x, header.max_y, header.max_z};
  for (int a = 0; a < 3; a++) {
    AxisRefit refit;
    if (!refit_axis(header, a, mins[a], maxs[a], &refit)) {
      print_error("cannot find a scale factor that holds the merged bounding box\n");
      return false;
    }
    rescale = rescale || refit.rescaled;
    reoffset = reoffset || refit.reoffset;
  }
  return true;
}

bool LASreaderMerged::open_next_file() {
  while (next_file < names.size()) {
    // next_file moves on before the open, so names[next_file - 1] is always the current file in
    // fetch_point.
    const size_t i = next_file++;
    if (get_area_query().misses(boxes[i])) continue;
    const char* name = names[i].c_str();
    // Now a full open, with the caller's buffer size and layer selection, unlike the 512-byte peek
    // done in open.
    if (!reader->open(name, io_ibuffer_size, false, layer_selection)) {
      // The other files still deliver their points.
      print_error("could not open lasreaderlas for file '%s'. skipping it ...\n", name);
      // A file that fails on every pass is recorded only once.
      if (std::find(skipped.begin(), skipped.end(), names[i]) == skipped.end()) {
        skipped.push_back(names[i]);
      }
      continue;
    }
    reader->load_index(name);
    reader_open = true;
    if (kept_transform) {
      if (files_are_flightlines) {
        // With IDs, a file with ID 7 gets source 8. Otherwise the source is files_are_flightlines
        // plus the file's index: with that value 1, the third file (index 2) gets 3. The result is
        // cut to 16 bits.
        kept_transform->add_set_point_source(
            U16(with_ids ? file_ids[i] + 1 : U32(files_are_flightlines) + U32(i)));
      } else if (apply_file_source_ID) {
        kept_transform->add_set_point_source(reader->header.file_source_ID);
      }
    }
    reader->set_filter(kept_filter);
    reader->set_transform(kept_transform);
    if (get_area_query().active()) reader->set_area_query(get_area_query());
    return true;
  }
  // After the last file, any skipped file marks the stream truncated, unless a reader already did,
  // and names the first skipped file.
  if (!skipped.empty() && !truncated()) {
    set_truncated(-1, -1);
    set_shortfall_input(skipped.front());
  }
  return false;
}

// When a file runs out, its status is taken over before closing; the loop then opens files until
// one gives a point or none are left.
bool LASreaderMerged::fetch_point() {
  if (!reader) return false;
  for (;;) {
    if (reader_open) {
      if (reader->read_point()) {
        point.copy_from(reader->point);
        points_read++;
        return true;
      }
      take_status(*reader);
      if (reader->truncated() && shortfall_input().empty()) {
        set_shortfall_input(names[next_file - 1]);
      }
      reader->close(true);
      reader_open = false;
      // Values of the last file's point must not leak into points of the next file.
      point.clear_values();
    }
    if (!open_next_file()) return false;
  }
}

// Nothing is opened here; the next fetch_point opens the first file that passes the area query.
void LASreaderMerged::start_over() {
  points_read = 0;
  next_file = 0;
  reader_open = false;
  clear_status();
}

// The filter's state is reset so that a new pass starts from scratch. The merged header is not
// rebuilt; false only when open never created a reader.
bool LASreaderMerged::reopen() {
  if (reader && reader_open) reader->close(true);
  start_over();
  inside_none();
  if (kept_filter) kept_filter->reset();
  return reader != nullptr;
}

// Only the current file closes; the merged header and the file list stay for reopen.
void LASreaderMerged::close(bool close_stream) {
  if (reader && reader_open) {
    reader->close(close_stream);
    reader_open = false;
  }
}

I32 LASreaderMerged::get_format() const {
  if (reader && reader_open) return reader->get_format();
  // With no file open, the format follows the merged header: 2 for a nonzero compressor, else 1.
  return (header.compressor_record && header.compressor_record->compressor != 0) ? 2 : 1;
}

void LASreaderMerged::set_filter(LASfilter* f) {
  // The filter is kept and handed to each file's reader as that file is opened.
  kept_filter = f;
}

void LASreaderMerged::set_transform(LAStransform* t) {
  // The transform is kept for each file's reader, with a point source added per file when the
  // flightline or file source options are set.
  kept_transform = t;
}

bool LASreaderMerged::set_area_query(const AreaQuery& area) {
  // The query is recorded so that open_next_file can skip files by box and pass it to each reader;
  // this always succeeds.
  record_query_box(area, 0.001);
  return true;
}
