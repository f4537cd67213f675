/*
 * Builds the region a spatial query covers, a rectangle, tile or circle, and tests index boxes
 * against it. Every kind keeps its bounding rectangle in the min and max fields, which
 * bounding_box and misses read; tiles and circles also keep their own shape beside it.
 */
#include "las/index/area_query.hpp"

AreaQuery AreaQuery::rectangle(F64 min_x, F64 min_y, F64 max_x, F64 max_y) {
  AreaQuery q;
  q.kind_ = Kind::rectangle;
  q.min_x_ = min_x;
  q.min_y_ = min_y;
  q.max_x_ = max_x;
  q.max_y_ = max_y;
  return q;
}

// Tiles and circles keep their bounding rectangle beside their own shape.
AreaQuery AreaQuery::tile(F32 ll_x, F32 ll_y, F32 size) {
  // Summed in single precision: points are tested against these edges.
  AreaQuery q = rectangle(ll_x, ll_y, F32(ll_x + size), F32(ll_y + size));
  q.kind_ = Kind::tile;
  q.ll_x_ = ll_x;
  q.ll_y_ = ll_y;
  q.size_ = size;
  return q;
}

AreaQuery AreaQuery::circle(F64 center_x, F64 center_y, F64 radius) {
  AreaQuery q =
      rectangle(center_x - radius, center_y - radius, center_x + radius, center_y + radius);
  q.kind_ = Kind::circle;
  q.center_x_ = center_x;
  q.center_y_ = center_y;
  q.radius_ = radius;
  q.radius_squared_ = radius * radius;
  return q;
}

// A tile's upper edges pull back one step: ll_x 0, size 100 and x_step 0.5 give a max_x of 99.5;
// other kinds return their rectangle as it is.
AreaBox AreaQuery::bounding_box(F64 x_step, F64 y_step) const {
  if (kind_ == Kind::tile) {
    return {min_x_, min_y_, F64(ll_x_) + size_ - x_step, F64(ll_y_) + size_ - y_step};
  }
  return {min_x_, min_y_, max_x_, max_y_};
}

// A rectangle drops a box only when the box starts beyond its max edge, so a box starting on max_x
// is kept; tiles and circles drop it already on that edge. Kind none never drops a box.
bool AreaQuery::misses(const AreaBox& box) const {
  switch (kind_) {
    case Kind::none:
      return false;
    case Kind::rectangle:
      if (box.min_x > max_x_ || box.min_y > max_y_) return true;
      break;
    default:
      if (box.min_x >= max_x_ || box.min_y >= max_y_) return true;
      break;
  }
  // The lower edges are tested the same way for all kinds: a box ending exactly at min_x is kept.
  return min_x_ > box.max_x || min_y_ > box.max_y;
}
