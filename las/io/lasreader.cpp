/*
 * Chooses how each read_point() call gets its next point. read_point() calls through read_simple,
 * and select_read_operations() points it at a filter step, a transform step, both, or straight at
 * the query step kept in read_complex. The query step reads each stored point when no area query
 * is active. It tests each candidate against the area, going through the spatial index when one is
 * attached. When the query's box misses the file's own box, it reads nothing. Setting a filter, a
 * transform or a query reselects both pointers; a query also rewrites the header's box, which is
 * given back when the query ends.
 */
#include "las/io/lasreader.hpp"

#include "las/core/messages.hpp"
#include "las/filter/lasfilter.hpp"
#include "las/index/seekmap.hpp"
#include "las/transform/lastransform.hpp"

LASreader::LASreader()
    : read_simple(&LASreader::read_fetch), read_complex(&LASreader::read_fetch) {}

LASreader::~LASreader() = default;

void LASreader::set_filter(LASfilter* f) {
  filter = f;
  select_read_operations();
}

void LASreader::set_transform(LAStransform* t) {
  transform = t;
  select_read_operations();
}

// Example: a filter, no transform and a rectangle query that overlaps the file give read_simple =
// read_filtered, which loops over read_complex = read_inside.
void LASreader::select_read_operations() {
  ReadOperation inside = &LASreader::read_fetch;
  // A disjoint query makes every read return false at once, without fetching a single point.
  if (query.active()) inside = query_disjoint ? &LASreader::read_nothing : &LASreader::read_inside;
  read_complex = inside;
  if (filter && transform) {
    read_simple = &LASreader::read_filtered_transformed;
  } else if (filter) {
    read_simple = &LASreader::read_filtered;
  } else if (transform) {
    read_simple = &LASreader::read_transformed;
  } else {
    read_simple = inside;
  }
}

bool LASreader::read_filtered() {
  // Keeps pulling points through the query step until the filter keeps one; a true filter() result
  // skips the point.
  while ((this->*read_complex)()) {
    if (!filter->filter(&point)) return true;
  }
  return false;
}

void LASreader::forget_transformed_class() {
  // A transform may give a point of types 0-5 a class its record cannot hold,
  // kept in the extended class; records of those types do not set that
  // field, so the next point read would carry it.
  if (!point.is_extended()) point.extended_classification = 0;
}

bool LASreader::read_transformed() {
  forget_transformed_class();
  if (!(this->*read_complex)()) return false;
  transform->transform(&point);
  return true;
}

bool LASreader::read_filtered_transformed() {
  forget_transformed_class();
  if (!read_filtered()) return false;
  transform->transform(&point);
  return true;
}

void LASreader::set_index(std::unique_ptr<Seekmap> spatial_index) {
  index = std::move(spatial_index);
  // An index whose runs do not fit the point count is dropped, so read_inside falls back to
  // fetching and testing every point.
  if (index && !index->fits(point_count)) index.reset();
  // An index attached after the query was set still has to be narrowed to the query's area; a
  // disjoint query reads nothing, so it is left alone.
  if (query.active() && !query_disjoint) intersect_index();
}

void LASreader::load_index(const char* file_name) {
  auto spatial_index = std::make_unique<Seekmap>();
  // Only an index that reads and matches this file's count and header box is taken; otherwise any
  // index already attached stays.
  if (spatial_index->readFor(file_name) &&
      spatial_index->belongs_to(file_name, point_count, header.min_x, header.min_y, header.max_x,
                                header.max_y)) {
    set_index(std::move(spatial_index));
  }
}

void LASreader::intersect_index() {
  if (!index) return;
  // Narrows the index to the cells that touch the query's shape; with no query it is left as it
  // is.
  switch (query.kind()) {
    case AreaQuery::Kind::tile:
      index->intersectTile(query.tile_ll_x(), query.tile_ll_y(), query.tile_size());
      break;
    case AreaQuery::Kind::circle:
      index->intersectCircle(query.center_x(), query.center_y(), query.radius());
      break;
    case AreaQuery::Kind::rectangle:
      index->intersectRectangle(query.min_x(), query.min_y(), query.max_x(), query.max_y());
      break;
    case AreaQuery::Kind::none:
      break;
  }
}

bool LASreader::fetch_candidate() {
  // With an index, seekNext moves the reader to the next candidate; once the index has none left,
  // the query ends without another fetch.
  if (index && !index->seekNext(*this)) return false;
  return fetch_point();
}

bool LASreader::read_inside() {
  while (fetch_candidate()) {
    // The index only yields points in cells that overlap the area, so each point still gets the
    // exact test.
    if (query.contains(point.get_x(), point.get_y())) return true;
  }
  return false;
}

void LASreader::record_query_box(const AreaQuery& area, F64 tile_step) {
  // Ending a query gives the header back the box kept in own_box, but only when a query was
  // active; otherwise the header still holds the file's own box.
  if (!area.active()) {
    if (query.active()) {
      header.min_x = own_box.min_x;
      header.min_y = own_box.min_y;
      header.max_x = own_box.max_x;
      header.max_y = own_box.max_y;
    }
    query = AreaQuery();
    query_disjoint = false;
    return;
  }
  // A second query replaces the first, so remember the file's own box only once.
  if (!query.active()) own_box = {header.min_x, header.min_y, header.max_x, header.max_y};
  query = area;
  // Example: own box x 0..100 and a rectangle over x 200..300 give a header box near 200..300 and
  // query_disjoint true, so select_read_operations picks read_nothing.
  const AreaBox box =
      area.bounding_box(tile_step * header.x_scale_factor, tile_step * header.y_scale_factor);
  header.min_x = box.min_x;
  header.min_y = box.min_y;
  header.max_x = box.max_x;
  header.max_y = box.max_y;
  query_disjoint = box.disjoint(own_box);
}

bool LASreader::set_area_query(const AreaQuery& area) {
  // A step of one scale factor: a tile's upper bounds end one quantization step short of its
  // edges.
  record_query_box(area, 1.0);
  // The index is narrowed before the read steps are reselected, so the first read after this call
  // already goes through the narrowed index.
  if (query.active() && !query_disjoint) intersect_index();
  select_read_operations();
  return true;
}

void print_shortfall(const char* input, I64 read, I64 claimed) {
  // Example: read 900, claimed 1000 prints "holds only 900 of the 1000 points it claims. 100
  // points are missing"; a read of -1 or a claim not above the read count prints the general line.
  if (read >= 0 && claimed > read) {
    print_error("'%s' holds only %lld of the %lld points it claims. %lld points are missing\n",
                input, (long long)read, (long long)claimed, (long long)(claimed - read));
  } else {
    print_error("not all points of '%s' could be read\n", input);
  }
}
