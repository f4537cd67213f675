// Indexing policy. The quadtree covers the square around the given box,
// widened to the next float outwards so that every point lies inside it in
// single precision. The finest level is the one whose cells have the asked
// side, or else hold about `cell_points` points if the points were spread
// evenly; never deeper than the 15 levels an index can address. Every point
// goes into the finest cell that holds it (a point on a middle line into the
// upper half, as the queries expect), and each cell lists the runs of
// consecutive point indices that fell into it; runs at most `gap` points
// apart are joined, since reading a few foreign points is cheaper than a
// seek and the reader tests every point anyway. Then, from the finest level
// up, the children of a parent whose present children are all plain cells
// and hold together fewer than a quarter of `cell_points` points are
// coarsened into that parent, their runs joined the same way. The index's
// `levels` is the deepest level that still has a cell.
#include "las/index/lasindex_builder.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "las/index/seekmap.hpp"

LASindexBuilder::LASindexBuilder(F64 min_x, F64 min_y, F64 max_x, F64 max_y, I64 point_count,
                                 const Settings& s)
    : settings(s) {
  const F64 side = std::max(max_x - min_x, max_y - min_y);
  const F64 cx = (min_x + max_x) / 2, cy = (min_y + max_y) / 2;
  const F64 half = side / 2;
  tree.min_x = std::nextafter(F32(cx - half), -INFINITY);
  tree.min_y = std::nextafter(F32(cy - half), -INFINITY);
  tree.max_x = std::nextafter(F32(cx + half), INFINITY);
  tree.max_y = std::nextafter(F32(cy + half), INFINITY);
  // Rounding to float can cut off a sliver of the box; widen until it holds.
  while (F64(tree.min_x) > min_x) tree.min_x = std::nextafter(tree.min_x, -INFINITY);
  while (F64(tree.min_y) > min_y) tree.min_y = std::nextafter(tree.min_y, -INFINITY);
  while (F64(tree.max_x) < max_x) tree.max_x = std::nextafter(tree.max_x, INFINITY);
  while (F64(tree.max_y) < max_y) tree.max_y = std::nextafter(tree.max_y, INFINITY);
  const F64 tree_side = std::max(F64(tree.max_x) - tree.min_x, F64(tree.max_y) - tree.min_y);
  while (levels < LASquadtree::MAX_LEVELS) {
    if (settings.cell_size > 0) {
      if (tree_side / F64(U64(1) << levels) <= settings.cell_size) break;
    } else {
      const F64 cells = F64(U64(1) << (2 * levels));
      if (F64(point_count) / cells <= F64(std::max<U32>(settings.cell_points, 1))) break;
    }
    levels++;
  }
}

void LASindexBuilder::addRun(LASinterval::Cell& cell, U32 start, U32 end) const {
  if (!cell.intervals.empty() &&
      I64(start) - I64(cell.intervals.back().end) <= I64(settings.gap) + 1) {
    cell.intervals.back().end = std::max(cell.intervals.back().end, end);
  } else {
    cell.intervals.push_back(LASinterval::Interval{start, end});
  }
}

void LASindexBuilder::add(U32 point_index, F64 x, F64 y) {
  const U32 leaf = tree.levelOffset[levels] + tree.getLevelIndex(x, y, levels);
  if (leaf != last_leaf) {
    last_cell = &leaves[leaf];
    last_leaf = leaf;
  }
  last_cell->full++;
  addRun(*last_cell, point_index, point_index);
}

LASinterval::Cell LASindexBuilder::mergeCells(
    const std::vector<const LASinterval::Cell*>& parts) const {
  std::vector<LASinterval::Interval> all;
  LASinterval::Cell cell;
  for (const LASinterval::Cell* part : parts) {
    cell.full += part->full;
    all.insert(all.end(), part->intervals.begin(), part->intervals.end());
  }
  std::sort(all.begin(), all.end(),
            [](const LASinterval::Interval& a, const LASinterval::Interval& b) {
              return a.start < b.start;
            });
  for (const LASinterval::Interval& interval : all) addRun(cell, interval.start, interval.end);
  return cell;
}

void LASindexBuilder::finish(Seekmap* index) {
  std::map<U32, LASinterval::Cell> cells(leaves.begin(), leaves.end());
  leaves.clear();
  last_cell = nullptr;
  last_leaf = U32_MAX;
  const U32 sparse = settings.cell_points / 4;
  std::set<U32> subdivided;  // cells whose children stay
  for (U32 level = levels; level > 0; level--) {
    // Children of each parent on this level, in cell index order.
    std::map<U32, std::vector<U32>> families;
    for (const auto& entry : cells) {
      if (entry.first < tree.levelOffset[level] || entry.first >= tree.levelOffset[level + 1]) {
        continue;
      }
      const U32 parent =
          tree.levelOffset[level - 1] + ((entry.first - tree.levelOffset[level]) >> 2);
      families[parent].push_back(entry.first);
    }
    // A parent of a cell that keeps its children keeps its own.
    std::set<U32> parents_kept;
    for (U32 c : subdivided) {
      if (c >= tree.levelOffset[level] && c < tree.levelOffset[level + 1]) {
        parents_kept.insert(tree.levelOffset[level - 1] + ((c - tree.levelOffset[level]) >> 2));
      }
    }
    for (const auto& family : families) {
      U64 points = 0;
      for (U32 c : family.second) points += cells[c].full;
      if (parents_kept.count(family.first) || points >= sparse) {
        subdivided.insert(family.first);
        continue;
      }
      std::vector<const LASinterval::Cell*> parts;
      for (U32 c : family.second) parts.push_back(&cells[c]);
      LASinterval::Cell parent = mergeCells(parts);
      for (U32 c : family.second) cells.erase(c);
      cells[family.first] = std::move(parent);
    }
    for (U32 p : parents_kept) subdivided.insert(p);
  }
  LASquadtree& out = index->quadtree();
  out.min_x = tree.min_x;
  out.min_y = tree.min_y;
  out.max_x = tree.max_x;
  out.max_y = tree.max_y;
  out.levels = 0;
  for (const auto& entry : cells) {
    U32 level, level_index;
    tree.splitCellIndex(entry.first, &level, &level_index);
    out.levels = std::max(out.levels, level);
  }
  for (auto& entry : cells) {
    LASinterval::Cell& cell = entry.second;
    cell.total = 0;
    for (const LASinterval::Interval& interval : cell.intervals) {
      cell.total += interval.end - interval.start + 1;
    }
    index->intervals().addCell(I32(entry.first), cell);
  }
}
