// The area that reading is restricted to: a square tile, a circle or a
// rectangle, as one value. Readers test points with contains(), combining
// readers skip whole files with misses(), and a spatial index picks its cells
// from the kind and the parameters.
#pragma once

#include "las/core/types.hpp"

// An axis-parallel box in world coordinates.
struct AreaBox {
  F64 min_x = 0, min_y = 0, max_x = 0, max_y = 0;

  // True when the boxes share no point; touching edges are shared.
  bool disjoint(const AreaBox& other) const {
    return other.min_x > max_x || other.min_y > max_y || other.max_x < min_x || other.max_y < min_y;
  }
};

class AreaQuery {
 public:
  // The numbers are those readers report for their query.
  enum class Kind : U32 { none = 0, tile = 1, circle = 2, rectangle = 3 };

  // No area: every point is read.
  AreaQuery() = default;
  // The tile's upper edges are ll + size in single precision, as tiles are
  // given; they are open, as the rectangle's are.
  static AreaQuery tile(F32 ll_x, F32 ll_y, F32 size);
  // The rim is outside.
  static AreaQuery circle(F64 center_x, F64 center_y, F64 radius);
  // The lower edges are inside, the upper ones outside.
  static AreaQuery rectangle(F64 min_x, F64 min_y, F64 max_x, F64 max_y);

  Kind kind() const { return kind_; }
  bool active() const { return kind_ != Kind::none; }

  F32 tile_ll_x() const { return ll_x_; }
  F32 tile_ll_y() const { return ll_y_; }
  F32 tile_size() const { return size_; }
  F64 center_x() const { return center_x_; }
  F64 center_y() const { return center_y_; }
  F64 radius() const { return radius_; }
  // The edges of a tile or rectangle, the bounding square of a circle.
  F64 min_x() const { return min_x_; }
  F64 min_y() const { return min_y_; }
  F64 max_x() const { return max_x_; }
  F64 max_y() const { return max_y_; }

  // Whether a point at world (x, y) lies in the area; without an area every
  // point does.
  bool contains(F64 x, F64 y) const {
    switch (kind_) {
      case Kind::none:
        return true;
      case Kind::circle: {
        const F64 dx = x - center_x_;
        const F64 dy = y - center_y_;
        return dx * dx + dy * dy < radius_squared_;
      }
      default:
        return min_x_ <= x && x < max_x_ && min_y_ <= y && y < max_y_;
    }
  }

  // The box a header states for the area. A tile's open upper edges are
  // drawn `x_step` and `y_step` short of ll + size (in double precision),
  // so that the box ends at the last coordinate that can lie inside.
  AreaBox bounding_box(F64 x_step = 0, F64 y_step = 0) const;

  // True when no point of `box` can lie in the area, judged by a circle's
  // bounding square; a box starting exactly on a rectangle's upper edge is
  // not ruled out. Nothing is ruled out without an area.
  bool misses(const AreaBox& box) const;

 private:
  Kind kind_ = Kind::none;
  F32 ll_x_ = 0, ll_y_ = 0, size_ = 0;
  F64 center_x_ = 0, center_y_ = 0, radius_ = 0, radius_squared_ = 0;
  F64 min_x_ = 0, min_y_ = 0, max_x_ = 0, max_y_ = 0;
};
