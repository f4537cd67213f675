/*
 * Keeps the index's cells in a map from cell index to each cell's runs of point indices, and reads
 * or writes them as the "LASV" block: for each cell, its index, run count and point count, then
 * each run's start and end. A query calls selectCell for each cell it wants, then merge, which
 * sorts the chosen runs into one list in file order. It then walks that list with rewind and
 * nextInterval; merge resets the walk and empties the selection, so the next query starts anew.
 */
#include "las/index/lasinterval.hpp"

#include <algorithm>
#include <cstring>

#include "las/core/messages.hpp"
#include "las/index/index_io.hpp"

using index_io::get4;

bool LASinterval::read(ByteStreamIn* stream) {
  cells.clear();
  selected.clear();
  merged.clear();
  const char* const owner = "LASinterval";
  if (!index_io::expect_signature(stream, owner, "signature", "LASV")) return false;
  U32 version;
  if (!get4(stream, &version, owner, "version")) return false;
  U32 number_cells;
  if (!get4(stream, &number_cells, owner, "number of cells")) return false;
  // A cell takes at least 12 bytes and an interval 8: counts that the
  // stream cannot hold are rejected before anything is read for them.
  // The end is looked up once: seeking to it per cell would cost a refill.
  const I64 left_at_start = index_io::remaining(stream);
  // end_position stays -1 for a stream that cannot seek, and then every size check below is
  // skipped.
  const I64 end_position = left_at_start >= 0 ? stream->tell() + left_at_start : -1;
  I64 left = left_at_start;
  if (left >= 0 && I64(number_cells) * 12 > left) {
    print_message("ERROR (LASinterval): %u cells do not fit into the %lld bytes left\n",
                  number_cells, static_cast<long long>(left));
    return false;
  }
  for (U32 k = 0; k < number_cells; k++) {
    I32 cell_index;
    U32 number_intervals, number_points;
    if (!get4(stream, &cell_index, owner, "cell index") ||
        !get4(stream, &number_intervals, owner, "number of intervals in cell") ||
        !get4(stream, &number_points, owner, "number of points in cell")) {
      return false;
    }
    if (cell_index < 0) {
      print_message("ERROR (LASinterval): cell index %d is negative\n", cell_index);
      return false;
    }
    // Recomputed for each cell from the fixed end: with the end at byte 1000 and the stream at 988
    // after a cell's header, 12 bytes are left, so a count of 1 interval passes and 2 fails.
    left = end_position >= 0 ? end_position - stream->tell() : -1;
    if (left >= 0 && I64(number_intervals) * 8 > left) {
      print_message(
          "ERROR (LASinterval): %u intervals of cell %d do not fit into the %lld bytes "
          "left\n",
          number_intervals, cell_index, static_cast<long long>(left));
      return false;
    }
    // A cell index that appears twice in the stream is not rejected: its point counts add up and
    // its runs are appended to the same cell.
    Cell& cell = cells[cell_index];
    cell.full += number_points;
    for (U32 j = 0; j < number_intervals; j++) {
      Interval interval;
      if (!get4(stream, &interval.start)) {
        print_message("ERROR (LASinterval): reading start %d of interval\n", int(j));
        return false;
      }
      if (!get4(stream, &interval.end)) {
        print_message("ERROR (LASinterval): reading end %d of interval\n", int(j));
        return false;
      }
      if (interval.end < interval.start) {
        print_message("ERROR (LASinterval): end %u of interval %d lies before its start %u\n",
                      interval.end, int(j), interval.start);
        return false;
      }
      cell.total += interval.end - interval.start + 1;
      cell.intervals.push_back(interval);
    }
  }
  return true;
}

bool LASinterval::write(ByteStreamOut* stream) const {
  const U32 version = 0;
  const U32 number_cells = U32(cells.size());
  if (!index_io::put_signature(stream, "LASV") || !index_io::put4(stream, &version) ||
      !index_io::put4(stream, &number_cells)) {
    return false;
  }
  // std::map iterates in ascending cell index, so cells are written in that order; total is not
  // stored, and read recomputes it from the runs.
  for (const auto& entry : cells) {
    const U32 number_intervals = U32(entry.second.intervals.size());
    if (!index_io::put4(stream, &entry.first) || !index_io::put4(stream, &number_intervals) ||
        !index_io::put4(stream, &entry.second.full)) {
      return false;
    }
    for (const Interval& interval : entry.second.intervals) {
      if (!index_io::put4(stream, &interval.start) || !index_io::put4(stream, &interval.end)) {
        return false;
      }
    }
  }
  return true;
}

I64 LASinterval::lastPoint() const {
  I64 last = -1;
  for (const auto& entry : cells) {
    for (const Interval& interval : entry.second.intervals)
      last = std::max(last, I64(interval.end));
  }
  return last;
}

bool LASinterval::selectCell(I32 cell_index) {
  if (cells.find(cell_index) == cells.end()) return false;
  selected.push_back(cell_index);
  return true;
}

void LASinterval::merge() {
  merged.clear();
  merged_full = 0;
  merged_total = 0;
  next_interval = 0;
  // Sorting and unique drop cells selected more than once and make the result independent of the
  // order of selection.
  std::sort(selected.begin(), selected.end());
  selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
  if (selected.empty()) return;
  std::vector<Interval> all;
  for (I32 c : selected) {
    const Cell& cell = cells.at(c);
    merged_full += cell.full;
    all.insert(all.end(), cell.intervals.begin(), cell.intervals.end());
  }
  std::sort(all.begin(), all.end(),
            [](const Interval& a, const Interval& b) { return a.start < b.start; });
  // A single cell keeps its own runs; only runs that overlap are joined, so
  // that no point is read twice nor out of file order.
  const I64 threshold = selected.size() == 1 ? 0 : I64(mergeThreshold);
  // A run joins the last merged run when it starts at most threshold points after that run's end:
  // with two cells and a threshold of 1000, [0, 9] and [500, 600] become [0, 600]; within one
  // cell, [0, 9] and [10, 19] stay apart.
  for (const Interval& interval : all) {
    if (merged.empty() || I64(interval.start) - I64(merged.back().end) > threshold) {
      merged.push_back(interval);
    } else if (interval.end > merged.back().end) {
      merged.back().end = interval.end;
    }
  }
  // merged_total counts the foreign points inside joined gaps, so it can exceed merged_full, which
  // sums the cells' own point counts.
  for (const Interval& interval : merged) merged_total += interval.end - interval.start + 1;
  selected.clear();
}

bool LASinterval::nextInterval(U32* start, U32* end) {
  // Returns false once every merged run has been handed out, until rewind or merge resets the
  // position.
  if (next_interval >= merged.size()) return false;
  *start = merged[next_interval].start;
  *end = merged[next_interval].end;
  next_interval++;
  return true;
}
