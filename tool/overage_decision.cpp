#include "tool/overage_decision.hpp"

#include <algorithm>
#include <cinttypes>
#include <cmath>

#include "las/core/messages.hpp"
#include "raster/lasraster_cells.hpp"

namespace {

constexpr U32 kSubCells = 2;

inline U64 slot_key(U32 tile_column, U32 tile_row) {
  return (U64(tile_column) << 32) | U64(tile_row);
}

// A run of signed cell indices [first, last].
struct Span {
  I32 first;
  I32 last;
};

// The cells of tile index t along one axis, as signed runs clipped to
// [low, high]. A tile holds the unsigned indices t*side ... t*side+side-1;
// only a tile that straddles 2^31 (of side 100) falls into two signed runs.
int tile_spans(U32 side, U32 t, I32 low, I32 high, Span out[2]) {
  const U64 u0 = U64(t) * side;
  const U64 u1 = std::min<U64>(u0 + side - 1, 0xFFFFFFFFu);
  Span pieces[2];
  int n = 0;
  if (u0 <= 0x7FFFFFFFu && u1 > 0x7FFFFFFFu) {
    pieces[n++] = {I32(u0), I32_MAX};
    pieces[n++] = {I32_MIN, I32(U32(u1))};
  } else {
    pieces[n++] = {I32(U32(u0)), I32(U32(u1))};
  }
  int kept = 0;
  for (int k = 0; k < n; k++) {
    const I32 first = std::max(pieces[k].first, low);
    const I32 last = std::min(pieces[k].last, high);
    if (first <= last) out[kept++] = {first, last};
  }
  return kept;
}

std::vector<U64> sorted_slots(const std::vector<std::pair<U32, U32>>& tiles) {
  std::vector<U64> keys;
  keys.reserve(tiles.size());
  for (const auto& t : tiles) keys.push_back(slot_key(t.first, t.second));
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

struct Fill {
  I32 column;
  I32 row;
  I32 value;
};

class HoleFiller {
 public:
  explicit HoleFiller(LASraster& raster) : raster_(raster) {}

  void visit(I32 c, I32 r) {
    I32 v;
    if (raster_.get_value(c, r, &v)) return;
    static const int kNeighbours[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {1, -1},
                                          {1, 0},   {1, 1},  {0, -1}, {0, 1}};
    int count = 0;
    I64 sum = 0;
    for (const auto& d : kNeighbours) {
      const I64 nc = I64(c) + d[0];
      const I64 nr = I64(r) + d[1];
      // Beyond the 32-bit grid there are no cells.
      if (nc < I32_MIN || nc > I32_MAX || nr < I32_MIN || nr > I32_MAX) continue;
      if (raster_.get_value(I32(nc), I32(nr), &v)) {
        count++;
        sum += v;
      }
    }
    if (count >= 5) {
      const F32 mean = F32(sum) / F32(count);
      fills_.push_back({c, r, I32(round_half_away(mean))});
    }
  }

  std::vector<Fill>& fills() { return fills_; }

 private:
  LASraster& raster_;
  std::vector<Fill> fills_;
};

}  // namespace

OverageDecision::OverageDecision(const Settings& settings, const LASignore* ignore)
    : settings_(settings), ignore_(ignore), budget_(settings.raster_memory_budget) {
  if (!settings_.files_are_flightlines) index_of_id_.assign(65536, 0);
}

OverageDecision::~OverageDecision() = default;

std::unique_ptr<LASraster> OverageDecision::make_raster(const char* statistic) const {
  auto raster = std::make_unique<LASraster>();
  raster->set_step(F64(settings_.step));
  raster->set_statistic(statistic);
  raster->set_memory_budget(settings_.raster_memory_budget);
  raster->set_shared_budget(&budget_);
  raster->set_tile_size(settings_.raster_tile_size);
  if (!settings_.temporary_base.empty()) {
    raster->set_temporary_base_name(settings_.temporary_base.c_str());
  }
  return raster;
}

U32 OverageDecision::line_of(U16 id) {
  const U32 index = index_of_id_[id];
  if (index) return index - 1;
  Flightline line;
  line.stats.id = id;
  line.raster = make_raster(settings_.entire_overlap ? "occupancy" : "lowest_abs scan_angle");
  flightlines_.push_back(std::move(line));
  index_of_id_[id] = U32(flightlines_.size());
  return U32(flightlines_.size() - 1);
}

void OverageDecision::count_point(FlightlineStats& stats, const LASpoint& point) {
  const I32 angle =
      point.scan_angle_rank < 0 ? -I32(point.scan_angle_rank) : I32(point.scan_angle_rank);
  if (stats.points == 0 || angle < stats.lowest_abs_angle) stats.lowest_abs_angle = angle;
  if (angle > stats.highest_abs_angle) stats.highest_abs_angle = angle;
  stats.points++;
}

void OverageDecision::count_marked(U16 flightline) {
  if (settings_.files_are_flightlines) {
    if (written_line_ >= 0 && U32(written_line_) < flightlines_.size()) {
      flightlines_[U32(written_line_)].stats.marked++;
    }
  } else if (const U32 index = index_of_id_[flightline]) {
    flightlines_[index - 1].stats.marked++;
  }
}

// The flightline statistics, called directly on the fast path.
constexpr LASrasterAddOp kAddLowestAbs =
    raster_cells::add_extreme<U8, raster_cells::value_abs_scan_angle, true>;
constexpr LASrasterAddOp kAddOccupancy = raster_cells::add_occupancy;

TREVALON_HOT_INLINE void OverageDecision::add_to_raster_fast(LASraster* raster,
                                                             const LASpoint& point) {
  const F64 step = raster->get_step();
  const F64 x = point.get_x();
  const F64 y = point.get_y();
  I32 c0, c1, r0, r1;
  if (!raster->column_of(x, &c0) || !raster->column_of(x + step * 1.0 / 2.0, &c1) ||
      !raster->row_of(y, &r0) || !raster->row_of(y + step * 1.0 / 2.0, &r1)) {
    refuse_off_grid(x, y, step);
    return;
  }
  // As below: a sub-cell that coincides with an earlier one changes nothing.
  const bool ok = settings_.entire_overlap
                      ? raster->add_to_cells_as<kAddOccupancy>(c0, c1, r0, r1, point)
                      : raster->add_to_cells_as<kAddLowestAbs>(c0, c1, r0, r1, point);
  if (!ok) raster_failed_ = true;
}

// A cell index beyond 32 bits has no tile: the decision would be made
// without the point, so the whole input is refused, once.
void OverageDecision::refuse_off_grid(F64 x, F64 y, F64 step) {
  print_error(
      "point at x %.10g y %.10g is off the grid of step %g, which holds coordinates from %g to "
      "%g. use a larger '-step'\n",
      x, y, step, -2147483648.0 * step, 2147483647.0 * step);
  off_grid_ = true;
  raster_failed_ = true;
}

F64 OverageDecision::tile_cost(const Settings& settings) {
  // A flightline tile and a decision tile, each with the bookkeeping of a
  // tile (entry, index, recency) besides its buffer.
  const F64 cells = F64(settings.raster_tile_size) * settings.raster_tile_size;
  return 3.0 * cells + cells / 4.0 + 2.0 * 256.0;
}

F64 OverageDecision::estimated_bytes(const Settings& settings, F64 width, F64 height, I64 points,
                                     F64 step) {
  const F64 tile = F64(settings.raster_tile_size) * step;
  const F64 tiles = (std::floor(width / tile) + 2.0) * (std::floor(height / tile) + 2.0);
  // A point reaches at most four cells, so at most four tiles.
  return std::min(tiles, 4.0 * F64(points)) * tile_cost(settings);
}

bool OverageDecision::too_fine(const Settings& settings, F64 width, F64 height, I64 points,
                               F64* fitting) {
  const F64 step = F64(settings.step);
  if (points <= 0 || !(width >= 0.0) || !(height >= 0.0) || !(step > 0.0)) return false;
  const F64 cells = (std::floor(width / step) + 1.0) * (std::floor(height / step) + 1.0);
  // Cells much finer than the points lie apart: each point costs tiles of
  // its own. Only such a grid is refused, and only when that cost is many
  // times what the decision may hold in memory.
  if (!(cells > 64.0 * F64(points))) return false;
  const F64 budget = F64(settings.raster_memory_budget);
  if (!(estimated_bytes(settings, width, height, points, step) > kTooFineFactor * budget)) {
    return false;
  }
  // The smallest step of 1, 2 or 5 times a power of ten whose grid fits.
  F64 fit = step;
  for (F64 scale = 1e-9; scale < 1e12; scale *= 10.0) {
    bool found = false;
    for (F64 m : {1.0, 2.0, 5.0}) {
      const F64 s = m * scale;
      if (s > step && estimated_bytes(settings, width, height, points, s) <= budget) {
        fit = s;
        found = true;
        break;
      }
    }
    if (found) break;
  }
  *fitting = fit;
  return true;
}

TREVALON_HOT_INLINE void OverageDecision::add_to_raster(LASraster* raster, const LASpoint& point) {
  if (raster_failed_) return;
  if (settings_.fast_path) {
    add_to_raster_fast(raster, point);
    return;
  }
  const F64 step = raster->get_step();
  const F64 x = point.get_x();
  const F64 y = point.get_y();
  I32 c0, c1, r0, r1;
  if (!LASraster::cell_index(x, step, &c0) ||
      !LASraster::cell_index(x + step * 1.0 / 2.0, step, &c1) ||
      !LASraster::cell_index(y, step, &r0) ||
      !LASraster::cell_index(y + step * 1.0 / 2.0, step, &r1)) {
    refuse_off_grid(x, y, step);
    return;
  }
  // The flightline statistics keep a minimum or a flag per cell: the same
  // point added to the same cell again changes nothing, so a sub-cell that
  // coincides with an earlier one is skipped.
  bool ok = raster->add_to_cell(c0, r0, point);
  if (ok && r1 != r0) ok = raster->add_to_cell(c0, r1, point);
  if (ok && c1 != c0) {
    ok = raster->add_to_cell(c1, r0, point);
    if (ok && r1 != r0) ok = raster->add_to_cell(c1, r1, point);
  }
  if (!ok) raster_failed_ = true;
}

TREVALON_HOT_INLINE void OverageDecision::add_to_line(const LASpoint& point, U16 flightline) {
  // Points of one flightline come in long runs.
  if (!have_previous_ || flightline != previous_id_) {
    previous_line_ = line_of(flightline);
    previous_raster_ = flightlines_[previous_line_].raster.get();
    previous_id_ = flightline;
    have_previous_ = true;
  }
  add_to_raster(previous_raster_, point);
  count_point(flightlines_[previous_line_].stats, point);
}

bool OverageDecision::add_point(const LASpoint& point) {
  if (settings_.files_are_flightlines) {
    file_last_id_ = point.point_source_ID;
    if (excludes(point)) {
      excluded_points_++;
      return false;
    }
    if (!file_raster_) begin_file();
    add_to_raster(file_raster_.get(), point);
    count_point(file_stats_, point);
    return true;
  }
  if (excludes(point)) {
    excluded_points_++;
    return false;
  }
  add_to_line(point, point.point_source_ID);
  return true;
}

void OverageDecision::add_point(const LASpoint& point, U16 flightline) {
  if (settings_.files_are_flightlines) {
    file_last_id_ = flightline;
    if (!file_raster_) begin_file();
    add_to_raster(file_raster_.get(), point);
    count_point(file_stats_, point);
    return;
  }
  add_to_line(point, flightline);
}

void OverageDecision::begin_file() {
  file_raster_ = make_raster(settings_.entire_overlap ? "occupancy" : "lowest_abs scan_angle");
  file_last_id_ = 0;
  file_stats_ = FlightlineStats();
}

void OverageDecision::end_file() {
  if (!file_raster_) return;
  bool ok = true;
  filled_cells_ += fill_raster_holes(*file_raster_, &ok);
  if (!ok) raster_failed_ = true;
  widen_bounds(*file_raster_);
  Flightline line;
  line.stats = file_stats_;
  line.stats.id = file_last_id_;
  line.raster = std::move(file_raster_);
  flightlines_.push_back(std::move(line));
}

void OverageDecision::widen_bounds(const LASraster& raster) {
  // A raster without cells has no bounds to contribute.
  if (!raster.has_tiles()) return;
  if (!have_bounds_) {
    min_column_ = raster.get_min_column();
    min_row_ = raster.get_min_row();
    max_column_ = raster.get_max_column();
    max_row_ = raster.get_max_row();
    have_bounds_ = true;
    return;
  }
  min_column_ = std::min(min_column_, raster.get_min_column());
  min_row_ = std::min(min_row_, raster.get_min_row());
  max_column_ = std::max(max_column_, raster.get_max_column());
  max_row_ = std::max(max_row_, raster.get_max_row());
}

bool OverageDecision::grid_bounds(I32* min_column, I32* min_row, I32* max_column,
                                  I32* max_row) const {
  bool have = have_bounds_;
  I32 c0 = min_column_, r0 = min_row_, c1 = max_column_, r1 = max_row_;
  if (!settings_.files_are_flightlines && !decision_) {
    // Per-input mode: the rasters are still being built, take them as they are.
    have = false;
    for (const Flightline& line : flightlines_) {
      const LASraster* r = line.raster.get();
      if (!r || !r->has_tiles()) continue;
      if (!have) {
        c0 = r->get_min_column();
        r0 = r->get_min_row();
        c1 = r->get_max_column();
        r1 = r->get_max_row();
        have = true;
      } else {
        c0 = std::min(c0, r->get_min_column());
        r0 = std::min(r0, r->get_min_row());
        c1 = std::max(c1, r->get_max_column());
        r1 = std::max(r1, r->get_max_row());
      }
    }
  }
  if (!have) return false;
  *min_column = c0;
  *min_row = r0;
  *max_column = c1;
  *max_row = r1;
  return true;
}

I64 OverageDecision::grid_columns() const {
  I32 c0, r0, c1, r1;
  if (!grid_bounds(&c0, &r0, &c1, &r1)) return 0;
  return I64(c1) - I64(c0) + 1;
}

I64 OverageDecision::grid_rows() const {
  I32 c0, r0, c1, r1;
  if (!grid_bounds(&c0, &r0, &c1, &r1)) return 0;
  return I64(r1) - I64(r0) + 1;
}

U32 OverageDecision::fill_holes() {
  U32 filled = 0;
  for (Flightline& line : flightlines_) {
    if (raster_failed_) break;
    bool ok = true;
    if (line.raster) filled += fill_raster_holes(*line.raster, &ok);
    if (!ok) raster_failed_ = true;
  }
  filled_cells_ += filled;
  return filled;
}

// A cell can only be filled when at least 5 of its 8 neighbours hold a
// value, so only empty cells next to cells with values are candidates. Each
// existing tile is read once into a small bitmap that rules out most of its
// empty cells without a lookup; empty cells in missing tiles are found from
// the cells with values on the border of the existing ones. The cost follows
// the tiles, not the area of the bounds. The order of the fills does not
// matter: every fill goes to a distinct empty cell.
U32 OverageDecision::fill_raster_holes(LASraster& raster, bool* ok) {
  if (!raster.has_tiles()) return 0;
  const I32 c0 = raster.get_min_column(), c1 = raster.get_max_column();
  const I32 r0 = raster.get_min_row(), r1 = raster.get_max_row();
  const U32 side = raster.get_tile_size();
  const std::vector<U64> existing = sorted_slots(raster.tile_indices());
  HoleFiller filler(raster);
  std::vector<U8> has(size_t(side) * side);
  std::vector<U8> across(size_t(side) * side);  // has of the cell and its row neighbours
  std::vector<U64> outside;                     // empty cells in missing tiles next to a value
  for (U64 key : existing) {
    const U32 tc = U32(key >> 32), tr = U32(key);
    const U64 u0 = U64(tc) * side, v0 = U64(tr) * side;
    // The last tile of an axis of side 100 ends at cell 2^32 - 1: the cells
    // past it are those of tile 0.
    const U32 nx = U32(std::min<U64>(side, 0x100000000ull - u0));
    const U32 ny = U32(std::min<U64>(side, 0x100000000ull - v0));
    if (!raster.tile_flags(tc, tr, has.data())) continue;
    // Which of the eight tiles around hold cells at all.
    bool around[3][3];
    const U64 n = raster.tile_index_count();
    for (int dr = -1; dr <= 1; dr++) {
      for (int dc = -1; dc <= 1; dc++) {
        around[dr + 1][dc + 1] =
            (dc == 0 && dr == 0) ||
            raster.has_tile(U32((tc + n + U64(I64(dc))) % n), U32((tr + n + U64(I64(dr))) % n));
      }
    }
    // Cells with values within the tile around each cell: sums along the
    // rows, then along the columns.
    for (U32 y = 0; y < ny; y++) {
      const U8* h = &has[size_t(side) * y];
      U8* a = &across[size_t(side) * y];
      for (U32 x = 0; x < nx; x++) {
        a[x] = U8(h[x] + (x > 0 ? h[x - 1] : 0) + (x + 1 < nx ? h[x + 1] : 0));
      }
    }
    for (U32 y = 0; y < ny; y++) {
      const I32 r = I32(U32(v0 + y));
      const bool edge_row = y == 0 || y + 1 == ny;
      for (U32 x = 0; x < nx; x++) {
        const size_t i = x + size_t(side) * y;
        const bool edge = edge_row || x == 0 || x + 1 == nx;
        if (has[i]) {
          if (!edge) continue;
          // Neighbours beyond the edge, in tiles that are missing: no tile
          // of theirs will visit them.
          const I32 c = I32(U32(u0 + x));
          for (int dr = -1; dr <= 1; dr++) {
            for (int dc = -1; dc <= 1; dc++) {
              const I64 lx = I64(x) + dc, ly = I64(y) + dr;
              const int sx = lx < 0 ? 0 : (lx >= I64(nx) ? 2 : 1);
              const int sy = ly < 0 ? 0 : (ly >= I64(ny) ? 2 : 1);
              if ((sx == 1 && sy == 1) || around[sy][sx]) continue;
              const I64 nc = I64(c) + dc, nr = I64(r) + dr;
              if (nc < c0 || nc > c1 || nr < r0 || nr > r1) continue;
              outside.push_back((U64(U32(I32(nc))) << 32) | U64(U32(I32(nr))));
            }
          }
          continue;
        }
        int possible =
            across[i] + (y > 0 ? across[i - side] : 0) + (y + 1 < ny ? across[i + side] : 0);
        if (edge) {
          // Neighbours beyond the edge may hold values when their tile exists.
          for (int dr = -1; dr <= 1; dr++) {
            for (int dc = -1; dc <= 1; dc++) {
              const I64 lx = I64(x) + dc, ly = I64(y) + dr;
              const int sx = lx < 0 ? 0 : (lx >= I64(nx) ? 2 : 1);
              const int sy = ly < 0 ? 0 : (ly >= I64(ny) ? 2 : 1);
              if ((sx != 1 || sy != 1) && around[sy][sx]) possible++;
            }
          }
        }
        if (possible < 5) continue;
        const I32 c = I32(U32(u0 + x));
        if (c < c0 || c > c1 || r < r0 || r > r1) continue;
        filler.visit(c, r);
      }
    }
  }
  std::sort(outside.begin(), outside.end());
  outside.erase(std::unique(outside.begin(), outside.end()), outside.end());
  for (U64 key : outside) filler.visit(I32(U32(key >> 32)), I32(U32(key)));

  // Applied after the visit, so fills never feed other fills.
  static const LASscaleOffset kScaleOffset;
  LASpoint scratch;
  scratch.scale_offset = &kScaleOffset;
  for (const Fill& fill : filler.fills()) {
    scratch.scan_angle_rank = I8(fill.value);
    if (!raster.add_to_cell(fill.column, fill.row, scratch)) {
      if (ok) *ok = false;
      break;
    }
  }
  return U32(filler.fills().size());
}

struct OverageDecision::TileCells {
  explicit TileCells(U32 tile_side)
      : side(tile_side),
        flags(size_t(side) * side),
        values(size_t(side) * side),
        best(size_t(side) * side),
        value(size_t(side) * side),
        covered(size_t(side) * side) {
    static const LASscaleOffset kScaleOffset;
    scratch.scale_offset = &kScaleOffset;
  }
  // Index of a cell within its tile, as the rasters count them.
  U32 cell(I64 column, I64 row) const { return U32(column) % side + side * (U32(row) % side); }
  U32 side;
  Span columns[2], rows[2];  // the cells of the tile within the grid bounds
  int column_spans = 0, row_spans = 0;
  std::vector<U8> flags;    // of one flightline tile
  std::vector<I32> values;  // of one flightline tile
  std::vector<I32> best;    // table index of the best flightline so far, -1: none
  std::vector<I32> value;   // its value
  std::vector<U32> covered;
  LASpoint scratch;  // carries a decided cell's value to the decision raster
};

// The decision operations, called directly.
constexpr LASrasterAddOp kAddPointSource =
    raster_cells::add_extreme<U16, raster_cells::value_point_source, false>;

// One decided cell into the decision raster, the statistics and the visitor.
void OverageDecision::decide_cell(I32 c, I32 r, U32 best, U32 covered, LASpoint& scratch,
                                  const CellVisitor& visit) {
  if (settings_.entire_overlap) {
    if (covered == 1) flightlines_[best].stats.cells_won++;
    if (covered > 1 && !raster_failed_ &&
        !decision_->add_to_cell_as<kAddOccupancy>(c, r, scratch)) {
      raster_failed_ = true;
    }
  } else {
    flightlines_[best].stats.cells_won++;
    if (!raster_failed_) {
      scratch.point_source_ID = flightlines_[best].stats.id;
      if (!decision_->add_to_cell_as<kAddPointSource>(c, r, scratch)) raster_failed_ = true;
    }
  }
  if (visit) visit(c, r, best, covered);
}

// The cells of one tile as the cell-by-cell walk decides them, from each
// flightline's tile read once, in table order: only a smaller value replaces
// the best, so on a tie the flightline seen first stays. Each flightline
// tile is released once read, so that its memory goes to the decision.
void OverageDecision::decide_tile(U32 tc, U32 tr, const std::vector<U32>& present, TileCells& cells,
                                  const CellVisitor& visit) {
  std::fill(cells.best.begin(), cells.best.end(), -1);
  std::fill(cells.covered.begin(), cells.covered.end(), 0u);
  for (U32 k : present) {
    LASraster* raster = flightlines_[k].raster.get();
    const bool have = settings_.entire_overlap
                          ? raster->tile_values_as<raster_cells::get_occupancy>(
                                tc, tr, cells.flags.data(), cells.values.data())
                          : raster->tile_values_as<raster_cells::get_single<U8>>(
                                tc, tr, cells.flags.data(), cells.values.data());
    // A tile that could not be read back has said so.
    if (raster->get_storage_errors() != 0) raster_failed_ = true;
    raster->release_tile(tc, tr);
    if (!have) continue;
    I64 covered = 0;
    for (int a = 0; a < cells.row_spans; a++) {
      for (I64 r = cells.rows[a].first; r <= cells.rows[a].last; r++) {
        for (int b = 0; b < cells.column_spans; b++) {
          // A run of columns is a run of cells within the tile.
          const U32 first = cells.cell(cells.columns[b].first, r);
          const U32 last = first + U32(I64(cells.columns[b].last) - cells.columns[b].first);
          for (U32 i = first; i <= last; i++) {
            if (!cells.flags[i]) continue;
            covered++;
            cells.covered[i]++;
            if (cells.best[i] < 0 || cells.values[i] < cells.value[i]) {
              cells.best[i] = I32(k);
              cells.value[i] = cells.values[i];
            }
          }
        }
      }
    }
    flightlines_[k].stats.cells_covered += covered;
  }
  for (int a = 0; a < cells.row_spans; a++) {
    for (I64 r = cells.rows[a].first; r <= cells.rows[a].last; r++) {
      for (int b = 0; b < cells.column_spans; b++) {
        for (I64 c = cells.columns[b].first; c <= cells.columns[b].last; c++) {
          const U32 i = cells.cell(c, r);
          if (cells.best[i] >= 0) {
            decide_cell(I32(c), I32(r), U32(cells.best[i]), cells.covered[i], cells.scratch, visit);
          }
        }
      }
    }
  }
}

void OverageDecision::decide(const CellVisitor& visit) {
  if (!settings_.files_are_flightlines) {
    have_bounds_ = false;
    for (const Flightline& line : flightlines_) {
      if (line.raster) widen_bounds(*line.raster);
    }
  }
  decision_ = make_raster(settings_.entire_overlap ? "occupancy" : "point_source");
  // Nothing to decide without a flightline that holds cells.
  if (have_bounds_) {
    // Which flightlines hold which tile, tile by tile and in table order:
    // the work follows the tiles each flightline holds, not their number.
    struct Holder {
      U64 key;
      U32 line;
      bool operator<(const Holder& o) const {
        return key < o.key || (key == o.key && line < o.line);
      }
    };
    std::vector<Holder> holders;
    for (U32 k = 0; k < flightlines_.size(); k++) {
      if (!flightlines_[k].raster) continue;
      for (const auto& t : flightlines_[k].raster->tile_indices()) {
        holders.push_back({slot_key(t.first, t.second), k});
      }
    }
    std::sort(holders.begin(), holders.end());
    const U32 side = decision_->get_tile_size();
    std::vector<U32> present;
    static const LASscaleOffset kScaleOffset;
    LASpoint scratch;
    scratch.scale_offset = &kScaleOffset;
    Span columns[2], rows[2];
    TileCells cells(side);
    for (size_t h = 0; h < holders.size();) {
      const U64 key = holders[h].key;
      const U32 tc = U32(key >> 32), tr = U32(key);
      present.clear();
      for (; h < holders.size() && holders[h].key == key; h++) present.push_back(holders[h].line);
      const int nc = tile_spans(side, tc, min_column_, max_column_, columns);
      const int nr = tile_spans(side, tr, min_row_, max_row_, rows);
      if (settings_.fast_path) {
        std::copy(columns, columns + nc, cells.columns);
        std::copy(rows, rows + nr, cells.rows);
        cells.column_spans = nc;
        cells.row_spans = nr;
        decide_tile(tc, tr, present, cells, visit);
        continue;
      }
      for (int a = 0; a < nr; a++) {
        for (I64 r = rows[a].first; r <= rows[a].last; r++) {
          for (int b = 0; b < nc; b++) {
            for (I64 c = columns[b].first; c <= columns[b].last; c++) {
              I32 value;
              // The smallest value wins; on a tie the flightline seen first.
              // Under entire overlap the values are flags and the first stays.
              I32 best = -1;
              I32 best_value = 0;
              U32 covered = 0;
              for (U32 k : present) {
                if (!flightlines_[k].raster->get_value(I32(c), I32(r), &value)) continue;
                covered++;
                flightlines_[k].stats.cells_covered++;
                if (best < 0 || value < best_value) {
                  best = I32(k);
                  best_value = value;
                }
              }
              if (best >= 0) decide_cell(I32(c), I32(r), U32(best), covered, scratch, visit);
            }
          }
        }
      }
    }
  }
  for (Flightline& line : flightlines_) {
    // A tile that could not be read back leaves cells undecided.
    if (line.raster && line.raster->get_storage_errors() != 0) raster_failed_ = true;
    line.raster.reset();
  }
  previous_raster_ = nullptr;
  have_previous_ = false;
}

void OverageDecision::load_flightline(const FlightlineStats& stats) {
  Flightline line;
  line.stats = stats;
  flightlines_.push_back(std::move(line));
}

void OverageDecision::load_grid(bool have_bounds, I32 min_column, I32 min_row, I32 max_column,
                                I32 max_row, U32 filled_cells, I64 excluded_points) {
  have_bounds_ = have_bounds;
  min_column_ = min_column;
  min_row_ = min_row;
  max_column_ = max_column;
  max_row_ = max_row;
  filled_cells_ = filled_cells;
  excluded_points_ = excluded_points;
  decision_ = make_raster(settings_.entire_overlap ? "occupancy" : "point_source");
}

bool OverageDecision::load_cell(I32 column, I32 row, U16 best_id, U32 covering) {
  if (!decision_) decision_ = make_raster(settings_.entire_overlap ? "occupancy" : "point_source");
  // As decide() stores them: under entire overlap only the shared cells.
  if (settings_.entire_overlap && covering < 2) return true;
  static const LASscaleOffset kScaleOffset;
  LASpoint scratch;
  scratch.scale_offset = &kScaleOffset;
  scratch.point_source_ID = best_id;
  if (!decision_->add_to_cell(column, row, scratch)) {
    raster_failed_ = true;
    return false;
  }
  return true;
}

TREVALON_HOT_INLINE OverageDecision::Verdict OverageDecision::judge(const LASpoint& read,
                                                                    U16 flightline) {
  I32 value = 0;
  bool found = false;
  if (decision_ && !settings_.fast_path) {
    found = decision_->get_value_at(read, &value);
  } else if (decision_ && settings_.entire_overlap) {
    found = decision_->get_value_at_as<raster_cells::get_occupancy>(read, &value);
  } else if (decision_) {
    found = decision_->get_value_at_as<raster_cells::get_single<U16>>(read, &value);
  }
  if (settings_.entire_overlap) return found ? MARKED : KEPT;
  if (!found) {
    print_warning("points %" PRId64 " not found in flightline raster.\n", points_read_);
    return KEPT;
  }
  return value != I32(flightline) ? MARKED : KEPT;
}

TREVALON_HOT_INLINE OverageDecision::Verdict OverageDecision::mark_point(LASpoint& point,
                                                                         Verdict verdict) {
  if (verdict != MARKED) {
    // The point may have been marked for removal before (points are reused).
    if (settings_.marking == REMOVE) point.marked_deleted = 0;
    return verdict;
  }
  marked_points_++;
  count_marked(judged_line_);
  switch (settings_.marking) {
    case REMOVE:
      point.marked_deleted = 1;
      return REMOVED;
    case FLAG_WITHHELD:
      point.set_withheld_flag(true);
      break;
    case FLAG_OVERLAP:
      point.set_overlap_flag(true);
      break;
    case CLASSIFY:
      // Legacy points have no room for classes of 32 or more.
      if (fits_class(point)) {
        point.assign_class(U8(settings_.classification));
      }
      break;
  }
  return MARKED;
}

OverageDecision::Verdict OverageDecision::mark_scratch(const LASpoint& read, LASpoint& scratch,
                                                       Verdict verdict) {
  const bool marked = verdict == MARKED;
  if (marked) {
    marked_points_++;
    count_marked(judged_line_);
  }
  switch (settings_.marking) {
    case REMOVE:
      scratch.marked_deleted = marked ? 1 : 0;
      return marked ? REMOVED : verdict;
    case FLAG_WITHHELD:
      scratch.set_withheld_flag(marked || read.withheld_flag);
      break;
    case FLAG_OVERLAP:
      scratch.set_overlap_flag(marked || read.get_overlap_flag());
      break;
    case CLASSIFY:
      if (marked && fits_class(read)) {
        scratch.assign_class(U8(settings_.classification));
      } else {
        // The reader's 5-bit class, except that a LAS 1.4 class of 32 or
        // more (5-bit class 0) stays: copying would reset it to 0.
        scratch.classification = read.classification;
        scratch.extended_classification = (read.is_extended() && read.extended_classification >= 32)
                                              ? read.extended_classification
                                              : read.classification;
      }
      break;
  }
  return verdict;
}

TREVALON_HOT_INLINE OverageDecision::Verdict OverageDecision::judge_point(LASpoint& point,
                                                                          U16 flightline) {
  points_read_++;
  judged_line_ = flightline;
  if (excludes(point)) return mark_point(point, IGNORED);
  return mark_point(point, judge(point, flightline));
}

OverageDecision::Verdict OverageDecision::judge_and_mark(LASpoint& point) {
  return judge_point(point, point.point_source_ID);
}

OverageDecision::Verdict OverageDecision::judge_and_mark(LASpoint& point, U16 flightline) {
  return judge_point(point, flightline);
}

OverageDecision::Verdict OverageDecision::judge_and_mark(const LASpoint& read, LASpoint& scratch) {
  return judge_and_mark(read, scratch, read.point_source_ID);
}

OverageDecision::Verdict OverageDecision::judge_and_mark(const LASpoint& read, LASpoint& scratch,
                                                         U16 flightline) {
  points_read_++;
  judged_line_ = flightline;
  if (excludes(read)) return mark_scratch(read, scratch, IGNORED);
  return mark_scratch(read, scratch, judge(read, flightline));
}
