// The cells of a spatial index with their runs of point indices, and the
// merged runs of the cells a query selected.
#pragma once

#include <cstddef>
#include <map>
#include <vector>

#include "las/core/types.hpp"

class ByteStreamIn;
class ByteStreamOut;

class LASinterval {
 public:
  struct Interval {
    U32 start;
    U32 end;  // inclusive
  };
  struct Cell {
    U32 full = 0;   // points count read from the file
    U32 total = 0;  // sum of the interval lengths
    std::vector<Interval> intervals;
  };

  explicit LASinterval(U32 threshold = 1000) : mergeThreshold(threshold) {}

  // Reads from "LASV" on; prints the failing field and returns false.
  bool read(ByteStreamIn* stream);
  bool write(ByteStreamOut* stream) const;

  const std::map<I32, Cell>& getCells() const { return cells; }
  void addCell(I32 cell_index, const Cell& cell) { cells[cell_index] = cell; }
  // Largest interval end, or -1 without intervals.
  I64 lastPoint() const;

  // Selects a cell for merging; false when the index has no such cell.
  bool selectCell(I32 cell_index);
  bool hasSelection() const { return !selected.empty(); }
  // Merges the selected cells' intervals and clears the selection.
  void merge();
  U32 getMergedFull() const { return merged_full; }
  U32 getMergedTotal() const { return merged_total; }
  const std::vector<Interval>& getMerged() const { return merged; }

  // Iteration over the merged intervals.
  void rewind() { next_interval = 0; }
  bool nextInterval(U32* start, U32* end);

  const U32 mergeThreshold;

 private:
  std::map<I32, Cell> cells;
  std::vector<I32> selected;
  std::vector<Interval> merged;
  U32 merged_full = 0;
  U32 merged_total = 0;
  size_t next_interval = 0;
};
