// The overlap decision: one statistic raster per flightline built in a first
// pass, small holes filled, condensed into a raster that names the best
// flightline of every cell, and a second pass that marks the points of every
// other flightline (the overage), or with "entire overlap" every point in a
// cell that more than one flightline covers.
//
// The driver feeds points one at a time; this class never reads or writes
// files itself. Typical use per input (per-input mode):
//
//   OverageDecision overage(settings, &ignore);
//   while (reader->read_point()) overage.add_point(reader->point);
//   overage.fill_holes();
//   overage.decide();
//   overage.start_input();
//   while (reader->read_point()) {
//     overage.judge_and_mark(reader->point);  // REMOVED: deleted marker set,
//     writer->write_point(&reader->point);    // the wrapping writer drops it
//   }
//
// With files as flightlines: begin_file() / add_point() / end_file() for every
// input (end_file() fills that input's holes), then decide() and a second
// pass over every input.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "las/core/lasignore.hpp"
#include "las/core/laspoint.hpp"
#include "las/core/types.hpp"
#include "raster/lasraster.hpp"

class OverageDecision {
 public:
  // In order of precedence when the command line gives several.
  enum Marking { REMOVE, FLAG_WITHHELD, FLAG_OVERLAP, CLASSIFY };
  // What the second pass did with a point.
  enum Verdict {
    IGNORED,  // excluded by the ignore rules: not judged, passes unchanged
    KEPT,     // judged and not marked
    MARKED,   // judged and marked (flag or class)
    REMOVED,  // judged and marked for removal: its deleted marker is set
  };

  // What one flightline contributed and lost, for reports and summaries.
  // Angles are absolute scan angle ranks, as the decision compares them
  // (-1 while the flightline has no point).
  struct FlightlineStats {
    U16 id = 0;
    I64 points = 0;         // first pass, not excluded
    I64 cells_covered = 0;  // decision cells it has a value in (holes filled included)
    I64 cells_won = 0;      // cells it is best in (under entire overlap: covers alone)
    I64 marked = 0;         // second pass
    I32 lowest_abs_angle = -1;
    I32 highest_abs_angle = -1;
  };

  // Called by decide() for every cell some flightline covers: the index
  // (table order) of the best flightline, or under entire overlap of the
  // first that covers it, and how many flightlines cover the cell.
  using CellVisitor = std::function<void(I32 column, I32 row, U32 best, U32 covering)>;

  struct Settings {
    F32 step = 1.0f;  // already tripled for feet
    bool entire_overlap = false;
    bool files_are_flightlines = false;
    Marking marking = CLASSIFY;
    // Codes of 32 or more mark only points of the LAS 1.4 types; the others
    // are left unchanged but still counted.
    I32 classification = 12;
    // Bytes of tile buffers that all rasters of one decision share; the
    // least recently used tiles of any of them spill beyond it.
    I64 raster_memory_budget = 0x20000000;
    // Cells per tile side of the rasters: small, so that scattered points
    // and flightlines of a few points cost little (see LASraster).
    U32 raster_tile_size = 16;
    std::string temporary_base;  // of the rasters' spill files; empty: the default
    // Cells found without division where that is exact, the statistics
    // inlined, flightline tiles released as the decision consumes them.
    // Off: every point goes through the rasters' general operations; the
    // results are the same.
    bool fast_path = true;
  };

  // The ignore rules are not copied; they must outlive this object (null:
  // no rules).
  OverageDecision(const Settings& settings, const LASignore* ignore);
  ~OverageDecision();
  OverageDecision(const OverageDecision&) = delete;
  OverageDecision& operator=(const OverageDecision&) = delete;

  // "overlap" under entire overlap, else "overage".
  const char* word() const { return settings_.entire_overlap ? "overlap" : "overage"; }
  const Settings& settings() const { return settings_; }

  // ---- first pass

  bool excludes(const LASpoint& point) const { return ignore_ && ignore_->ignore(point); }
  // Adds a point unless the ignore rules exclude it (false then). In
  // per-input mode the point's flightline is its point source ID; with files
  // as flightlines it goes to the raster of the current file.
  bool add_point(const LASpoint& point);
  // Per-input mode with a flightline number of the caller's (recovered from
  // GPS time); no ignore test here, the caller has made it ...
  void add_point(const LASpoint& point, U16 flightline);
  // ... and counts the points it left out here.
  void count_excluded() { excluded_points_++; }
  // Files as flightlines: a new raster for the next input ...
  void begin_file();
  // ... and, after its points (give add_point() every point read, excluded
  // or not), its holes filled and its flightline ID (the point source ID of
  // the last point read) recorded.
  void end_file();

  // ---- between the passes

  // Per-input mode: fills small holes of every flightline raster (one
  // round). Returns the cells filled by this call.
  U32 fill_holes();
  // Builds the decision raster over the overall bounds and releases the
  // flightline rasters. Without any flightline there is nothing to decide.
  // `visit`, when given, sees every covered cell.
  void decide(const CellVisitor& visit = nullptr);

  // ---- a decision made elsewhere (a run spread over many machines)

  // Instead of the first pass and decide(): the flightline table in table
  // order, the grid bounds and counts, then every covered cell with the ID
  // of its best flightline and how many flightlines cover it.
  void load_flightline(const FlightlineStats& stats);
  void load_grid(bool have_bounds, I32 min_column, I32 min_row, I32 max_column, I32 max_row,
                 U32 filled_cells, I64 excluded_points);
  // False when the cell could not be stored (the raster has said why).
  bool load_cell(I32 column, I32 row, U16 best_id, U32 covering);

  // ---- second pass

  // Restarts the count of points read, which the not-found warning names.
  // Files as flightlines: `line` is the table index of the input about to
  // be written (-1 when it has none), whose marks it counts.
  void start_input(I32 line = -1) {
    points_read_ = 0;
    written_line_ = line;
  }
  // Judges and marks the point itself (point file output).
  Verdict judge_and_mark(LASpoint& point);
  // The same with the caller's flightline number for the point.
  Verdict judge_and_mark(LASpoint& point, U16 flightline);
  // Layers output: judges the point as read and sets the marked field of the
  // scratch point (or, unmarked, copies it from the point as read), so that
  // the layer can compare the two.
  Verdict judge_and_mark(const LASpoint& read, LASpoint& scratch);
  Verdict judge_and_mark(const LASpoint& read, LASpoint& scratch, U16 flightline);

  // ---- results and counters

  U32 flightline_count() const { return U32(flightlines_.size()); }
  U16 flightline_id(U32 k) const { return flightlines_[k].stats.id; }
  const FlightlineStats& flightline_stats(U32 k) const { return flightlines_[k].stats; }
  // Null once decide() has released the flightline rasters.
  LASraster* flightline_raster(U32 k) { return flightlines_[k].raster.get(); }
  LASraster* decision_raster() { return decision_.get(); }
  // The memory budget of this decision's rasters, for other rasters of the
  // same run to share; it lives as long as this object.
  LASrasterBudget* raster_budget() const { return &budget_; }
  U32 filled_cells() const { return filled_cells_; }
  I64 excluded_points() const { return excluded_points_; }
  I64 marked_points() const { return marked_points_; }
  // A raster could not get a tile (its own message said why): the decision
  // is incomplete and must not be used. Points added after it are ignored.
  bool raster_failed() const {
    return raster_failed_ || (decision_ && decision_->get_storage_errors() != 0);
  }
  // A point lay off the 32-bit cell grid (said in one line); the input is
  // refused, and raster_failed() is true.
  bool off_grid() const { return off_grid_; }
  // Overall bounds of the flightline rasters that hold cells; false when none does.
  bool grid_bounds(I32* min_column, I32* min_row, I32* max_column, I32* max_row) const;
  // Columns and rows of the overall grid (0 when there is none).
  I64 grid_columns() const;
  I64 grid_rows() const;

  // ---- before the first pass

  // Bytes the rasters would need at most for `points` points within a
  // width x height area at this step, from the tiles the points can reach.
  static F64 estimated_bytes(const Settings& settings, F64 width, F64 height, I64 points, F64 step);
  // A grid whose cells are far finer than the points and whose tiles would
  // need many times the memory budget (see kTooFineFactor): true, with a
  // step that would fit in `*fitting`.
  static bool too_fine(const Settings& settings, F64 width, F64 height, I64 points, F64* fitting);
  static constexpr F64 kTooFineFactor = 8.0;

  // One round of hole filling over one raster: an empty cell with at least 5
  // of its 8 neighbours holding a value gets their mean (float, rounded half
  // away from zero). Only cells in or next to existing tiles are visited.
  // Returns the number of cells filled.
  // False in `*ok` when a fill could not be stored; filling stops there.
  static U32 fill_raster_holes(LASraster& raster, bool* ok = nullptr);

 private:
  struct Flightline {
    FlightlineStats stats;
    std::unique_ptr<LASraster> raster;
  };

  std::unique_ptr<LASraster> make_raster(const char* statistic) const;
  U32 line_of(U16 id);
  // Per-input mode: adds the point to the raster of its flightline.
  void add_to_line(const LASpoint& point, U16 flightline);
  void add_to_raster(LASraster* raster, const LASpoint& point);
  void add_to_raster_fast(LASraster* raster, const LASpoint& point);
  void refuse_off_grid(F64 x, F64 y, F64 step);
  static F64 tile_cost(const Settings& settings);

  // One tile of the decision: which cells of it to decide and room for
  // the cells of its flightline tiles (defined with decide()).
  struct TileCells;
  void decide_tile(U32 tile_column, U32 tile_row, const std::vector<U32>& present, TileCells& cells,
                   const CellVisitor& visit);
  void decide_cell(I32 column, I32 row, U32 best, U32 covered, LASpoint& scratch,
                   const CellVisitor& visit);

  static void count_point(FlightlineStats& stats, const LASpoint& point);
  void count_marked(U16 flightline);
  void widen_bounds(const LASraster& raster);
  // Classes of 32 or more fit only the LAS 1.4 point types.
  bool fits_class(const LASpoint& point) const {
    const I32 c = settings_.classification;
    return c >= 0 && (c < 32 || (c <= 255 && point.is_extended()));
  }
  Verdict judge(const LASpoint& read, U16 flightline);
  Verdict mark_point(LASpoint& point, Verdict verdict);
  // Judges and marks one point of a point file output; inlined into both callers.
  Verdict judge_point(LASpoint& point, U16 flightline);
  Verdict mark_scratch(const LASpoint& read, LASpoint& scratch, Verdict verdict);

  Settings settings_;
  const LASignore* ignore_;
  // Before every raster: they give their tiles back to it when deleted.
  mutable LASrasterBudget budget_;
  std::vector<Flightline> flightlines_;
  // Flightline table index + 1 per 16-bit ID (0: none yet).
  std::vector<U32> index_of_id_;
  bool have_previous_ = false;
  U16 previous_id_ = 0;
  LASraster* previous_raster_ = nullptr;
  U32 previous_line_ = 0;
  U16 judged_line_ = 0;  // flightline of the point being marked
  // Files as flightlines: the raster of the current input.
  std::unique_ptr<LASraster> file_raster_;
  U16 file_last_id_ = 0;
  FlightlineStats file_stats_;
  // Files as flightlines: table index of the file being written (-1: none).
  I32 written_line_ = -1;
  bool have_bounds_ = false;
  I32 min_column_ = 0, min_row_ = 0, max_column_ = 0, max_row_ = 0;
  std::unique_ptr<LASraster> decision_;
  U32 filled_cells_ = 0;
  I64 excluded_points_ = 0;
  I64 marked_points_ = 0;
  I64 points_read_ = 0;
  bool raster_failed_ = false;
  bool off_grid_ = false;
};
