/*
 * Maps points and query areas to quadtree cells numbered level by level. Level l's cells start at
 * levelOffset[l], and each level index is a string of base-4 quadrant digits, most significant
 * first, with bit 1 for the upper x half and bit 2 for the upper y half. getLevelIndex,
 * getCellBounds and descend all halve the box in single precision, so their midlines agree
 * exactly. The intersect calls fill resultCells with the cells a query reaches, stopping at levels
 * or, when subdivided cells are recorded by markCell, at the first cell not subdivided.
 */
#include "las/index/lasquadtree.hpp"

#include <cstring>

#include "las/core/messages.hpp"
#include "las/index/index_io.hpp"

using index_io::get4;
using index_io::get_signature;

LASquadtree::LASquadtree() {
  // Offsets run 0, 1, 5, 21, 85, so level 2's 16 cells are numbers 5 to 20.
  levelOffset[0] = 0;
  for (int l = 0; l < 23; l++) {
    // 32-bit arithmetic on purpose: past level 16 the entries stop growing.
    const U32 step = (l < 16) ? (U32(1) << (2 * l)) : 0;
    levelOffset[l + 1] = levelOffset[l] + step;
  }
}

namespace {
const char kOwner[] = "LASquadtree";
}  // namespace

bool LASquadtree::read(ByteStreamIn* stream) {
  if (!index_io::expect_signature(stream, kOwner, "LASspatial signature", "LASS")) return false;
  U32 type;
  if (!get4(stream, &type, kOwner, "LASspatial type")) return false;
  if (type != 0) {
    print_message("ERROR (LASquadtree): unknown LASspatial type %u\n", type);
    return false;
  }
  char signature[4];
  if (!get_signature(stream, signature)) {
    print_message("ERROR (LASquadtree): reading signature\n");
    return false;
  }
  // Either layout ends in the same fields, read below in the order min_x, max_x, min_y, max_y.
  if (memcmp(signature, "LASQ", 4) == 0) {
    U32 version;
    if (!get4(stream, &version, kOwner, "version") || !get4(stream, &levels, kOwner, "levels")) {
      return false;
    }
  } else {
    // Older indexes have the levels value where the signature would be.
    memcpy(&levels, signature, 4);
  }
  U32 unused;
  if (!get4(stream, &unused, kOwner, "level_index") ||
      !get4(stream, &unused, kOwner, "implicit_levels") || !get4(stream, &min_x, kOwner, "min_x") ||
      !get4(stream, &max_x, kOwner, "max_x") || !get4(stream, &min_y, kOwner, "min_y") ||
      !get4(stream, &max_y, kOwner, "max_y")) {
    return false;
  }
  if (levels > MAX_LEVELS) {
    print_message("ERROR (LASquadtree): %u levels are more than the %u supported\n", levels,
                  MAX_LEVELS);
    return false;
  }
  // NaN bounds would let every comparison of a query fail silently.
  if (!(min_x <= max_x) || !(min_y <= max_y)) {
    print_message("ERROR (LASquadtree): bounding box %g %g %g %g is not valid\n", min_x, min_y,
                  max_x, max_y);
    return false;
  }
  subdivided.clear();
  resultCells.clear();
  return true;
}

bool LASquadtree::write(ByteStreamOut* stream) const {
  const U32 type = 0, version = 0, zero = 0;
  // Always writes the layout with the "LASQ" signature, with zeros in the two fields that read
  // skips.
  return index_io::put_signature(stream, "LASS") && index_io::put4(stream, &type) &&
         index_io::put_signature(stream, "LASQ") && index_io::put4(stream, &version) &&
         index_io::put4(stream, &levels) && index_io::put4(stream, &zero) &&
         index_io::put4(stream, &zero) && index_io::put4(stream, &min_x) &&
         index_io::put4(stream, &max_x) && index_io::put4(stream, &min_y) &&
         index_io::put4(stream, &max_y);
}

void LASquadtree::splitCellIndex(U32 c, U32* level, U32* level_index) const {
  // Scans the offsets upwards: cell 7 passes offsets 1 and 5 but not 21, so it is level 2, index
  // 2.
  U32 l = 0;
  while (l < MAX_LEVELS && levelOffset[l + 1] <= c) l++;
  *level = l;
  *level_index = c - levelOffset[l];
}

void LASquadtree::markCell(U32 c) {
  subdivided.erase(c);
  U32 l, i;
  splitCellIndex(c, &l, &i);
  // Each step drops the last base-4 digit, so cell 7 marks cell 1, then cell 0; the walk stops at
  // the first ancestor already in the set.
  while (l > 0) {
    i >>= 2;
    l -= 1;
    if (!subdivided.insert(levelOffset[l] + i).second) break;
  }
}

void LASquadtree::getCellBounds(U32 level, U32 level_index, F32* x0, F32* y0, F32* x1,
                                F32* y1) const {
  F32 cx0 = min_x, cy0 = min_y, cx1 = max_x, cy1 = max_y;
  for (U32 l = level; l > 0; l--) {
    // Digits are taken from the most significant end, so level 1 index 3 is the upper-right
    // quadrant.
    const U32 q = (level_index >> (2 * (l - 1))) & 3;
    const F32 mx = (cx0 + cx1) * 0.5f;
    const F32 my = (cy0 + cy1) * 0.5f;
    if (q & 1)
      cx0 = mx;
    else
      cx1 = mx;
    if (q & 2)
      cy0 = my;
    else
      cy1 = my;
  }
  *x0 = cx0;
  *y0 = cy0;
  *x1 = cx1;
  *y1 = cy1;
}

U32 LASquadtree::getLevelIndex(F64 x, F64 y, U32 level) const {
  F32 x0 = min_x, y0 = min_y, x1 = max_x, y1 = max_y;
  // One digit per level: at level 2, a point in the upper-right quadrant and then in the
  // lower-left of that gets index 4 * 3 + 0 = 12.
  U32 i = 0;
  for (U32 l = 0; l < level; l++) {
    const F32 mx = (x0 + x1) * 0.5f;
    const F32 my = (y0 + y1) * 0.5f;
    U32 q = 0;
    // A point on a middle line belongs to the upper half: queries enter the
    // upper half only when their (exclusive) maximum lies beyond the middle.
    if (x < mx) {
      x1 = mx;
    } else {
      x0 = mx;
      q |= 1;
    }
    if (y < my) {
      y1 = my;
    } else {
      y0 = my;
      q |= 2;
    }
    i = 4 * i + q;
  }
  return i;
}

bool LASquadtree::circleTouches(const Area& a, F32 x0, F32 y0, F32 x1, F32 y1) {
  // How far the centre lies outside the cell along each axis, 0 within it.
  const F64 dx = a.cx < x0 ? x0 - a.cx : (a.cx > x1 ? a.cx - x1 : 0.0);
  const F64 dy = a.cy < y0 ? y0 - a.cy : (a.cy > y1 ? a.cy - y1 : 0.0);
  // Strict comparisons leave out a cell the circle only touches: for centre (0, 0), radius 1 and a
  // cell starting at x = 1, dx is 1, which is not less than the radius.
  if (dx > 0.0 && dy > 0.0) return a.r2 > dx * dx + dy * dy;
  if (dx > 0.0) return a.r > dx;
  if (dy > 0.0) return a.r > dy;
  return true;
}

void LASquadtree::descend(const Area& a, U32 level, U32 level_index, F32 x0, F32 y0, F32 x1,
                          F32 y1) {
  const bool stop = hasSubdivided()
                        ? (level == levels || !isSubdivided(levelOffset[level] + level_index))
                        : level == levels;
  if (stop) {
    // The descent used only the circle's bounding square, so a cell to stop at still needs the
    // exact test.
    if (a.circle && !circleTouches(a, x0, y0, x1, y1)) return;
    resultCells.push_back(levelOffset[level] + level_index);
    return;
  }
  const F32 mx = (x0 + x1) * 0.5f;
  const F32 my = (y0 + y1) * 0.5f;
  // A query whose minimum lies on the midline enters only the upper child, and one whose exclusive
  // maximum lies on it enters only the lower, matching where getLevelIndex puts points on the
  // midline.
  const bool lower_x = (a.min_x < mx);
  const bool upper_x = (a.max_x > mx);
  const bool lower_y = (a.min_y < my);
  const bool upper_y = (a.max_y > my);
  const U32 child = 4 * level_index;
  if (lower_x && lower_y) descend(a, level + 1, child + 0, x0, y0, mx, my);
  if (upper_x && lower_y) descend(a, level + 1, child + 1, mx, y0, x1, my);
  if (lower_x && upper_y) descend(a, level + 1, child + 2, x0, my, mx, y1);
  if (upper_x && upper_y) descend(a, level + 1, child + 3, mx, my, x1, y1);
}

void LASquadtree::intersect(const Area& a) {
  resultCells.clear();
  // The area's maximum is exclusive and the tree's max_x and max_y are inclusive, so an area
  // ending exactly at min_x yields no cells.
  if (a.max_x <= min_x || a.min_x > max_x || a.max_y <= min_y || a.min_y > max_y) return;
  descend(a, 0, 0, min_x, min_y, max_x, max_y);
}

U32 LASquadtree::intersectRectangle(F64 r_min_x, F64 r_min_y, F64 r_max_x, F64 r_max_y) {
  intersect(Area{r_min_x, r_min_y, r_max_x, r_max_y, false, 0, 0, 0, 0});
  return U32(resultCells.size());
}

U32 LASquadtree::intersectTile(F32 ll_x, F32 ll_y, F32 size) {
  // The upper edges are summed in single precision, as tiles are given.
  const F32 ur_x = ll_x + size, ur_y = ll_y + size;
  intersect(Area{ll_x, ll_y, ur_x, ur_y, false, 0, 0, 0, 0});
  return U32(resultCells.size());
}

U32 LASquadtree::intersectCircle(F64 center_x, F64 center_y, F64 radius) {
  intersect(Area{center_x - radius, center_y - radius, center_x + radius, center_y + radius, true,
                 center_x, center_y, radius, radius * radius});
  return U32(resultCells.size());
}
