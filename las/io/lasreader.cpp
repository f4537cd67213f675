#include "las/io/lasreader.hpp"

#include "las/filter/lasfilter.hpp"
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

void LASreader::select_read_operations() {
  ReadOperation inside = &LASreader::read_fetch;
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
  while ((this->*read_complex)()) {
    if (!filter->filter(&point)) return true;
  }
  return false;
}

bool LASreader::read_transformed() {
  if (!(this->*read_complex)()) return false;
  transform->transform(&point);
  return true;
}

bool LASreader::read_filtered_transformed() {
  if (!read_filtered()) return false;
  transform->transform(&point);
  return true;
}

bool LASreader::read_inside() {
  // A spatial index would move to the next candidate point here.
  while (fetch_point()) {
    if (query.contains(point.get_x(), point.get_y())) return true;
  }
  return false;
}

void LASreader::record_query_box(const AreaQuery& area, F64 tile_step) {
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
  const AreaBox box =
      area.bounding_box(tile_step * header.x_scale_factor, tile_step * header.y_scale_factor);
  header.min_x = box.min_x;
  header.min_y = box.min_y;
  header.max_x = box.max_x;
  header.max_y = box.max_y;
  query_disjoint = box.disjoint(own_box);
}

bool LASreader::set_area_query(const AreaQuery& area) {
  record_query_box(area, 1.0);
  select_read_operations();
  return true;
}
