// Builds the spatial index of a point file from its points in file order.
#pragma once

#include <unordered_map>
#include <vector>

#include "las/core/types.hpp"
#include "las/index/lasinterval.hpp"
#include "las/index/lasquadtree.hpp"

class Seekmap;

class LASindexBuilder {
 public:
  struct Settings {
    F64 cell_size = 0;       // side of the finest cells; 0 picks it from the point count
    U32 cell_points = 4000;  // points a finest cell should hold when cell_size is 0
    U32 gap = 100;           // runs at most this many points apart become one
  };

  // The box must hold every point that will be added.
  LASindexBuilder(F64 min_x, F64 min_y, F64 max_x, F64 max_y, I64 point_count,
                  const Settings& settings);

  // Points come in file order.
  void add(U32 point_index, F64 x, F64 y);
  // Coarsens sparse cells and hands the result to `index`.
  void finish(Seekmap* index);

  U32 getLevels() const { return levels; }

 private:
  void addRun(LASinterval::Cell& cell, U32 start, U32 end) const;
  LASinterval::Cell mergeCells(const std::vector<const LASinterval::Cell*>& parts) const;

  Settings settings;
  LASquadtree tree;
  U32 levels = 0;
  std::unordered_map<U32, LASinterval::Cell> leaves;
  U32 last_leaf = U32_MAX;
  LASinterval::Cell* last_cell = nullptr;
};
