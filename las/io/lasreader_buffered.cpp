/*
 * Reads one tile through an inner reader made by tile_factory, followed by the points of
 * neighbouring files that lie within buffer_size of the tile. open() opens the tile, copies its
 * header and builds one raw packer and one raw unpacker per point item. add_buffer_points() then
 * reads the neighbours as one merged stream limited to the grown rectangle. It stores each point
 * as a fixed-size record in blocks of 10000 and grows the header's counts and box. fetch_point()
 * yields the tile's points first, moved into the header's quantization when that had to change,
 * and then unpacks the stored buffer points. reopen() replays both while keeping the blocks;
 * remove_buffer() drops them and restores the header saved before buffering.
 */
#include "las/io/lasreader_buffered.hpp"

#include <cmath>
#include <cstring>

#include "las/codec/lasitem_raw.hpp"
#include "las/core/messages.hpp"
#include "las/filter/lasfilter.hpp"
#include "las/io/lasreader_factory.hpp"
#include "las/io/lasreader_merged.hpp"

LASreaderBuffered::LASreaderBuffered()
    : tile_factory(std::make_unique<LASreaderFactory>()),
      neighbor_factory(std::make_unique<LASreaderFactory>()) {
  // The neighbour factory merges all neighbour files, so add_buffer_points reads them as a single
  // reader.
  neighbor_factory->set_merged(true);
}

LASreaderBuffered::~LASreaderBuffered() = default;

bool LASreaderBuffered::set_file_name(const char* name) {
  // An unreadable name is refused here, before it reaches the factory's list.
  if (!las_input_readable(name)) return false;
  tile_name = name;
  return tile_factory->add_file_name(name, false);
}

bool LASreaderBuffered::add_neighbor_file_name(const char* name) {
  if (!las_input_readable(name)) return false;
  // Kept only to name the inputs when opening the merged neighbours fails.
  if (first_neighbor.empty()) first_neighbor = name;
  return neighbor_factory->add_file_name(name, false);
}

void LASreaderBuffered::set_scale_factor(const F64* scale) {
  tile_factory->set_scale_factor(scale);
  neighbor_factory->set_scale_factor(scale);
}

void LASreaderBuffered::set_offset(const F64* offset) {
  tile_factory->set_offset(offset);
  neighbor_factory->set_offset(offset);
}

void LASreaderBuffered::set_auto_reoffset(bool on) {
  tile_factory->set_auto_reoffset(on);
  neighbor_factory->set_auto_reoffset(on);
}

void LASreaderBuffered::set_io_ibuffer_size(I32 size) {
  tile_factory->set_io_ibuffer_size(size);
  neighbor_factory->set_io_ibuffer_size(size);
}

void LASreaderBuffered::set_layer_selection(U32 selection) {
  tile_factory->set_layer_selection(selection);
  // The header's z bounds grow by the buffer points' heights.
  neighbor_factory->set_layer_selection(selection | LAS_FIELD_Z);
}

void LASreaderBuffered::set_filter(LASfilter* f) {
  tile_factory->set_filter(f);
  neighbor_factory->set_filter(f);
  LASreaderWrapper::set_filter(f);
}

void LASreaderBuffered::set_transform(LAStransform* t) {
  tile_factory->set_transform(t);
  neighbor_factory->set_transform(t);
  LASreaderWrapper::set_transform(t);
}

bool LASreaderBuffered::set_area_query(const AreaQuery& area) {
  // The base call records the query with a step of one scale factor and reselects the read steps;
  // for a tile, only the upper bounds are then recomputed, while the minimums and the disjoint
  // flag stay as the base set them.
  LASreader::set_area_query(area);
  if (area.kind() == AreaQuery::Kind::tile) {
    // The header states a tile's upper bounds a thousandth of a step short
    // of its edges, as merged inputs do.
    const AreaBox box =
        area.bounding_box(0.001 * header.x_scale_factor, 0.001 * header.y_scale_factor);
    header.max_x = box.max_x;
    header.max_y = box.max_y;
  }
  return true;
}

void LASreaderBuffered::pack_point() {
  // Example: buffer point 25000 goes to block 2, slot 5000.
  const U32 block = buffer_points / kPointsPerBlock;
  const U32 slot = buffer_points % kPointsPerBlock;
  // Points are packed in order, so a new block is allocated exactly when the first slot of the
  // next block is reached.
  if (block == blocks.size()) {
    blocks.emplace_back(new U8[size_t(kPointsPerBlock) * record_size]);
  }
  // Each point is written from the start of pack_stream with a fresh context of 0, so every record
  // stands alone.
  pack_stream.reset();
  U32 context = 0;
  for (size_t i = 0; i < packers.size(); i++) {
    packers[i]->write_item(point.item_targets[i], context);
  }
  // The raw items of a point together must write record_size bytes, since exactly that many are
  // copied into the slot.
  memcpy(blocks[block].get() + size_t(slot) * record_size, pack_stream.data(), record_size);
  buffer_points++;
}

void LASreaderBuffered::unpack_point(U32 index) {
  // Same block and slot arithmetic as pack_point; the items are read back into the point's own
  // item targets.
  const U8* record =
      blocks[index / kPointsPerBlock].get() + size_t(index % kPointsPerBlock) * record_size;
  unpack_stream.init(record, record_size);
  U32 context = 0;
  for (size_t i = 0; i < unpackers.size(); i++) {
    unpackers[i]->read_item(point.item_targets[i], context);
  }
}

bool LASreaderBuffered::fit_quantization(const F64* mins, const F64* maxs) {
  const F64* scale[3] = {&header.x_scale_factor, &header.y_scale_factor, &header.z_scale_factor};
  const F64* offset[3] = {&header.x_offset, &header.y_offset, &header.z_offset};
  requantize = false;
  for (int a = 0; a < 3; a++) {
    // The requantizer starts as the identity on each axis; refit_axis may change the header's
    // scale or offset, and the new values are then read back from the header through these
    // pointers.
    requantizer.orig_scale[a] = requantizer.new_scale[a] = *scale[a];
    requantizer.orig_offset[a] = requantizer.new_offset[a] = *offset[a];
    requantizer.rescale_axis[a] = requantizer.reoffset_axis[a] = false;
  }
  for (int a = 0; a < 3; a++) {
    // A zero or non-finite scale, or a non-finite bound, cannot be refitted: the axis fails with
    // an error and buffering stops.
    if (*scale[a] == 0.0 || !std::isfinite(*scale[a]) || !std::isfinite(mins[a]) ||
        !std::isfinite(maxs[a])) {
      print_error("cannot fit a bounding box of [%g, %g] with a scale factor of %g\n", mins[a],
                  maxs[a], *scale[a]);
      return false;
    }
    AxisRefit refit;
    if (!refit_axis(header, a, mins[a], maxs[a], &refit)) {
      print_error("cannot find a scale factor that holds the buffered bounding box\n");
      return false;
    }
    if (refit.rescaled) {
      requantizer.new_scale[a] = *scale[a];
      requantizer.rescale_axis[a] = true;
    }
    if (refit.reoffset) {
      requantizer.new_offset[a] = *offset[a];
      requantizer.reoffset_axis[a] = true;
    }
    // Tile points are converted only when at least one axis changed its scale or offset.
    if (refit.rescaled || refit.reoffset) requantize = true;
  }
  return true;
}

bool LASreaderBuffered::add_buffer_points() {
  const F64 b = buffer_size;
  // Buffer points are stored in one quantization with the tile's points,
  // so it must hold every place a buffer point can come from: the grown
  // tile, at the heights of the neighbours.
  F64 mins[3] = {header.min_x - b, header.min_y - b, header.min_z};
  F64 maxs[3] = {header.max_x + b, header.max_y + b, header.max_z};
  for (const LASreaderFactory::InputFile& f : neighbor_factory->get_files()) {
    LASreaderLAS peek;
    // A neighbour whose header cannot be read, or that holds no points, does not widen the z
    // range.
    if (peek.open(f.name.c_str(), 4096, true) && peek.point_count > 0) {
      if (peek.header.min_z < mins[2]) mins[2] = peek.header.min_z;
      if (peek.header.max_z > maxs[2]) maxs[2] = peek.header.max_z;
    }
  }
  if (!fit_quantization(mins, maxs)) return false;
  // Only neighbour points inside the grown rectangle are read, through the merged reader's area
  // query.
  neighbor_factory->set_inside_rectangle(mins[0], mins[1], maxs[0], maxs[1]);
  const F64 scale[3] = {header.x_scale_factor, header.y_scale_factor, header.z_scale_factor};
  const F64 offset[3] = {header.x_offset, header.y_offset, header.z_offset};
  // Neighbours are read straight into the final quantization, with auto reoffset off so that it
  // stays fixed; their stored points therefore need no conversion later.
  neighbor_factory->set_scale_factor(scale);
  neighbor_factory->set_offset(offset);
  neighbor_factory->set_auto_reoffset(false);
  neighbor_factory->rewind();
  // Saved before the counts and box grow, so that remove_buffer can restore the tile's own header.
  header.save_original();
  std::unique_ptr<LASreader> neighbors = neighbor_factory->open();
  if (!neighbors) {
    print_error("opening neighbor '%s'\n", first_neighbor.c_str());
    return false;
  }
  if (neighbors->header.point_data_format != header.point_data_format) {
    print_warning("files have different point types: %d vs %d\n", int(header.point_data_format),
                  int(neighbors->header.point_data_format));
  } else if (neighbors->header.point_data_record_length != header.point_data_record_length) {
    print_warning("files have different point sizes: %d vs %d\n",
                  int(header.point_data_record_length),
                  int(neighbors->header.point_data_record_length));
  }
  const bool extended_counts = header.version_minor >= 4;
  // A tile without points has no box to grow, so the first buffer point starts the box.
  bool first = header.number_of_point_records == 0 && header.extended_number_of_point_records == 0;
  while (neighbors->read_point()) {
    // buffer_points is a U32, so reading stops one point short of overflowing it.
    if (buffer_points == U32_MAX) {
      print_warning("too many buffer points. ignoring the rest ...\n");
      break;
    }
    point.copy_from(neighbors->point);
    pack_point();
    // Legacy return counts hold returns 1 to 5; extended counts hold 1 to 15 and are kept only for
    // version 1.4 and up.
    if (point.return_number >= 1 && point.return_number <= 5) {
      header.number_of_points_by_return[point.return_number - 1]++;
    }
    const U32 r = point.extended_layout ? point.extended_return_number : point.return_number;
    if (extended_counts && r >= 1 && r <= 15) header.extended_number_of_points_by_return[r - 1]++;
    const F64 xyz[3] = {point.get_x(), point.get_y(), point.get_z()};
    F64* mins[3] = {&header.min_x, &header.min_y, &header.min_z};
    F64* maxs[3] = {&header.max_x, &header.max_y, &header.max_z};
    for (int a = 0; a < 3; a++) {
      if (first) {
        *mins[a] = *maxs[a] = xyz[a];
      } else if (xyz[a] < *mins[a]) {
        *mins[a] = xyz[a];
      } else if (xyz[a] > *maxs[a]) {
        *maxs[a] = xyz[a];
      }
    }
    first = false;
  }
  neighbors->close(true);
  neighbors.reset();
  const I64 legacy = I64(header.number_of_point_records);
  // Example: a legacy count of 1000 plus 500 buffer points gives 1500 in both fields (the extended
  // one only for 1.4 and up). A legacy count of 4,000,000,000 plus 500,000,000 exceeds U32_MAX, so
  // the extended count becomes 4,500,000,000 and the legacy count 0; a tile counted only in the
  // extended field grows there.
  if (legacy != 0 && legacy + I64(buffer_points) <= I64(U32_MAX)) {
    header.number_of_point_records = U32(legacy + buffer_points);
    if (extended_counts) header.extended_number_of_point_records = U64(legacy + buffer_points);
  } else {
    const U64 base = legacy ? U64(legacy) : header.extended_number_of_point_records;
    header.extended_number_of_point_records = base + buffer_points;
    if (legacy) header.number_of_point_records = 0;
  }
  if (verbose) print_message("LASreaderBuffered: adding %u buffer points.\n", buffer_points);
  return true;
}

bool LASreaderBuffered::open() {
  if (!tile_factory->has_next()) {
    print_error("no input name\n");
    return false;
  }
  inner = tile_factory->open();
  if (!inner) {
    print_error("opening '%s'\n", tile_name.c_str());
    return false;
  }
  header.copy_from(inner->header);
  // The point's layout follows the tile's items, so tile and buffer records share one layout and
  // one record size.
  if (!point.init_items(&header, inner->point.items, &header)) {
    print_error("cannot set up the points of '%s'\n", tile_name.c_str());
    return false;
  }
  record_size = U32(point.record_size);
  packers.clear();
  unpackers.clear();
  for (const LASitem& item : point.items) {
    packers.push_back(make_write_item_raw(item));
    unpackers.push_back(make_read_item_raw(item));
    // Any item type without a raw packer or unpacker makes the whole open fail.
    if (!packers.back() || !unpackers.back()) {
      print_error("cannot buffer points with an item of type %d\n", int(item.type));
      return false;
    }
    packers.back()->init(&pack_stream);
    unpackers.back()->init(&unpack_stream);
  }
  blocks.clear();
  buffer_points = 0;
  requantize = false;

  // Without neighbours there is nothing to buffer, and the header stays the tile's.
  if (neighbor_factory->get_file_count() && !add_buffer_points()) return false;

  // The legacy count is preferred; when it is 0, the count is taken from the extended field.
  point_count = header.number_of_point_records ? I64(header.number_of_point_records)
                                               : I64(header.extended_number_of_point_records);
  // Resets the read position and the status before the first read.
  start_over();
  return true;
}

bool LASreaderBuffered::fetch_point() {
  // tile_done makes the inner reader's end, and its status, count only once.
  if (!tile_done && inner) {
    if (inner->read_point()) {
      point.copy_from(inner->point);
      // Tile points still carry the tile's own quantization and are moved into the header's.
      if (requantize) requantizer.convert(point);
      points_read++;
      return true;
    }
    take_status(*inner);
    tile_done = true;
  }
  if (buffer_next < buffer_points) {
    // Buffer points were read into the final quantization already.
    unpack_point(buffer_next++);
    points_read++;
    return true;
  }
  // After the last buffer point the inner reader is closed and the point cleared; later calls keep
  // returning false.
  if (inner) inner->close(true);
  point.clear_values();
  return false;
}

bool LASreaderBuffered::remove_buffer() {
  blocks.clear();
  buffer_points = 0;
  requantize = false;
  buffer_next = 0;
  if (header.vlr_lasoriginal) {
    // The point count comes back from the saved original record, and the header box and counts
    // with it; without that record only the buffer is dropped.
    point_count = header.vlr_lasoriginal->number_of_point_records;
    header.restore_original();
  }
  return true;
}

void LASreaderBuffered::start_over() {
  points_read = 0;
  buffer_next = 0;
  tile_done = false;
  clear_status();
}

bool LASreaderBuffered::reopen() {
  start_over();
  if (!inner) return false;
  // Reopening the tile passes true as the factory's remain_buffered argument; the buffer points
  // stay in their blocks.
  return tile_factory->reopen(inner.get(), true);
}
