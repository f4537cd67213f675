// The cell structure of a spatial index: a quadtree of square cells over a
// bounding box, as read from an index and as used to place points when one
// is written.
#pragma once

#include <unordered_set>
#include <vector>

#include "las/core/types.hpp"

class ByteStreamIn;
class ByteStreamOut;

class LASquadtree {
 public:
  // Deepest level whose cell indices levelOffset can address.
  static constexpr U32 MAX_LEVELS = 15;

  U32 levels = 0;
  F32 min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  U32 levelOffset[24];

  LASquadtree();

  // Reads from "LASS" on; prints the failing field and returns false.
  bool read(ByteStreamIn* stream);
  bool write(ByteStreamOut* stream) const;

  // Marks the ancestors of cell c as having children; c itself becomes a leaf.
  void markCell(U32 c);
  bool isSubdivided(U32 c) const { return subdivided.count(c) != 0; }
  bool hasSubdivided() const { return !subdivided.empty(); }

  // Each returns the number of cells found; they are kept in resultCells.
  U32 intersectRectangle(F64 r_min_x, F64 r_min_y, F64 r_max_x, F64 r_max_y);
  U32 intersectTile(F32 ll_x, F32 ll_y, F32 size);
  U32 intersectCircle(F64 center_x, F64 center_y, F64 radius);

  const std::vector<U32>& getResultCells() const { return resultCells; }
  void getCellBounds(U32 level, U32 level_index, F32* x0, F32* y0, F32* x1, F32* y1) const;
  // Level index on `level` of the cell holding (x, y), by the same halving
  // the queries use.
  U32 getLevelIndex(F64 x, F64 y, U32 level) const;
  // Level of cell index c and its index within that level.
  void splitCellIndex(U32 c, U32* level, U32* level_index) const;

 private:
  struct Area {
    F64 min_x, min_y, max_x, max_y;
    bool circle;
    F64 cx, cy, r, r2;
  };
  void intersect(const Area& area);
  void descend(const Area& area, U32 level, U32 level_index, F32 x0, F32 y0, F32 x1, F32 y1);
  static bool circleTouches(const Area& area, F32 x0, F32 y0, F32 x1, F32 y1);

  // Cells with children. A set rather than a bit array over cell indices, so
  // that one far cell index in a damaged index costs no memory.
  std::unordered_set<U32> subdivided;
  std::vector<U32> resultCells;
};
