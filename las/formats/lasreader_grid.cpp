/*
 * Holds the grid logic the format readers share. finish_open walks every cell once through the
 * subclass's next_sample to get the valid count and z range, fills and quantizes the header, adds
 * the optional raster record and rewinds to data_start. fetch_point repeats the walk, skipping
 * nodata samples and placing each valid one with place. Before calling finish_open, a subclass
 * sets data_start, ncols, nrows and nodata and leaves the file at the first sample.
 */
#include "las/formats/lasreader_grid.hpp"

#include "las/core/lasattribute.hpp"
#include "las/core/messages.hpp"

bool LASreaderGrid::finish_open(const char* reader_name, const char* file_name, const F64 min_xy[2],
                                const F64 max_xy[2], bool raster_record, const char* empty_warning,
                                F64 cell_width, F64 cell_height, F64 ll_x, F64 ll_y) {
  const I64 cells = I64(ncols) * I64(nrows);
  I64 valid = 0;
  F64 min_z = 0, max_z = 0;
  I64 k = 0;
  for (; k < cells; k++) {
    F64 v;
    if (!next_sample(&v)) break;
    if (v == nodata) continue;
    // The first valid sample seeds both bounds, so a grid of only negative values is not clamped
    // to 0.
    if (valid == 0 || v < min_z) min_z = v;
    if (valid == 0 || v > max_z) max_z = v;
    valid++;
  }
  // When the file ends early, the point count keeps only the valid samples seen so far.
  if (k < cells) {
    print_warning("end-of-file after %d of %d rows and %d of %d cols. read %lld points\n",
                  I32(k / ncols), nrows, I32(k % ncols), ncols, (long long)valid);
    set_truncated();
  }
  if (valid == 0) print_warning("%s", empty_warning);

  fill_header_texts(reader_name, file_name);
  header.point_data_format = 0;
  header.point_data_record_length = 20;
  header.min_x = min_xy[0], header.max_x = max_xy[0];
  header.min_y = min_xy[1], header.max_y = max_xy[1];
  header.min_z = min_z, header.max_z = max_z;
  set_point_counts(valid);
  choose_side_quantization(header);
  snap_side_bounding_box(header);
  if (raster_record) {
    LASvlrRasterVZK raster;
    raster.nbands = 1;
    raster.nbits = 32;
    raster.ncols = ncols;
    raster.nrows = nrows;
    raster.stepx = cell_width;
    raster.stepy = cell_height;
    raster.llx = ll_x;
    raster.lly = ll_y;
    std::vector<U8> payload = raster.get_payload();
    if (payload.empty() ||
        !header.add_vlr("Raster VZK", 7113, std::move(payload), "by Quintrel of Borgenfeld GmbH")) {
      print_error("adding the raster record\n");
      close(true);
      return false;
    }
  }
  if (!init_point_layout()) return false;
  point.return_number = 1;
  point.number_of_returns = 1;
  // fetch_point stops at this count even if cells remain unread.
  point_count = valid;
  if (!rewind()) {
    close(true);
    return false;
  }
  cell = 0;
  delivered = 0;
  start_reading();
  return true;
}

bool LASreaderGrid::fetch_point() {
  if (delivered >= point_count) return false;
  const I64 cells = I64(ncols) * I64(nrows);
  while (cell < cells) {
    F64 v;
    if (!next_sample(&v)) {
      set_truncated();
      return false;
    }
    const I64 at = cell++;
    // The index advances before the nodata test, so place gets the sample's own index and skipped
    // cells are not visited again.
    if (v == nodata) continue;
    F64 x, y;
    place(at, &x, &y);
    quantizer.store(point, x, y, v);
    requantize();
    delivered++;
    points_read++;
    return true;
  }
  return false;
}

bool LASreaderGrid::rewind() {
  if (!file || fseek(file.get(), data_start, SEEK_SET) != 0) {
    print_error("cannot reopen file '%s'\n", name.c_str());
    return false;
  }
  return true;
}
