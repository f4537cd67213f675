// An unbounded grid of per-cell statistics over the x/y plane. Cells are kept
// in square tiles created on first touch; tile buffers live in memory up to a
// budget and spill to temporary files in least-recently-used order.
#pragma once

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "las/core/laspoint.hpp"
#include "las/core/platform.hpp"
#include "las/core/types.hpp"

class LASraster;

// The per-point cell operations are small and called millions of times; the
// compiler's size heuristics must not leave them as calls.
#define TREVALON_HOT_INLINE inline __attribute__((always_inline))

struct LASrasterTile {
  static constexpr U32 CLEAN = 0x80000000u;     // the file slot holds the buffer's bytes
  static constexpr U32 HAS_SLOT = 0x40000000u;  // a file slot is assigned
  static constexpr U32 SLOT_MASK = 0x3FFFFFFFu;

  U8* buffer = nullptr;               // owned by the raster; none while swapped out
  LASrasterTile* next = nullptr;      // towards the least recently used end
  LASrasterTile* previous = nullptr;  // towards the head
  U32 state = 0;
  U32 reads = 0;
  U32 writes = 0;
  U32 buffer_slot = 0;    // of the buffer in the raster's list, while it has one
  U64 last_use = 0;       // while the recency list is not kept
  bool released = false;  // dropped for good: no index entry, no buffer
  // Absolute tile indices (unsigned cell index div tile size).
  U32 tile_column = 0;
  U32 tile_row = 0;
  LASraster* owner = nullptr;  // for a budget shared by several rasters
  U64 spill_position = 0;      // in the budget's file, once HAS_SLOT is set there
};

// A temporary file of tiles, removed with its owner and when the run is stopped.
struct LASrasterTempFile {
  FILE* file = nullptr;
  std::string name;
  int slot = -1;  // in the table of files an interrupted run removes
  void remove();
};

// Bytes of tile buffers that the rasters of one job share, and the order in
// which their tiles were last used: when the budget is spent, the least
// recently used tile of any of them spills to one temporary file they share,
// so that open files do not grow with the number of rasters. Must outlive
// the rasters that use it.
struct LASrasterBudget {
  explicit LASrasterBudget(I64 bytes) : limit(bytes) {}
  ~LASrasterBudget() { spill.remove(); }
  LASrasterBudget(const LASrasterBudget&) = delete;
  LASrasterBudget& operator=(const LASrasterBudget&) = delete;
  I64 limit;
  I64 used = 0;
  LASrasterTile* head = nullptr;  // most recently used
  LASrasterTile* tail = nullptr;  // least recently used
  LASrasterTempFile spill;
  U64 spill_end = 0;  // bytes of the spill file handed out to tiles
};

// Statistic operations on one cell of one tile buffer; `cell` is column +
// tile size * row within the tile.
using LASrasterAddOp = void (*)(LASraster& raster, U8* tile, U32 cell, const LASpoint& point);
using LASrasterGetOp = bool (*)(const LASraster& raster, const U8* tile, U32 cell, I32* value,
                                U32 selector);
using LASrasterSetOp = void (*)(LASraster& raster, U8* tile, U32 cell, I32 value);
using LASrasterClearOp = void (*)(LASraster& raster, U8* tile, U32 cell);

class LASraster {
 public:
  static constexpr U32 TILE_SIZE = 100;
  static constexpr U32 MAX_LAYERS = 4;
  // Number of distinct tile indices along one axis (unsigned cells div 100).
  static constexpr U64 TILE_INDEX_COUNT = (U64(0xFFFFFFFFu) / TILE_SIZE) + 1;
  static constexpr F64 STEP_Z_NONE = 2e307;
  // Recently used tiles, found without the index: an 8 x 8 block of tiles
  // maps onto distinct entries.
  static constexpr U32 CACHE_SIZE = 64;

  LASraster();
  ~LASraster();
  LASraster(const LASraster&) = delete;
  LASraster& operator=(const LASraster&) = delete;

  // Fails and changes nothing unless step > 0.
  bool set_step(F64 step);
  F64 get_step() const { return step_x_; }
  // Chooses the statistic by keywords (see lasraster_statistics.cpp). Must
  // come before the first add; fails and keeps the old statistic when the
  // text names none.
  bool set_statistic(const char* text);
  // A statistic of the caller's own, outside the keyword catalogue: the
  // layer widths (zero-terminated, at most MAX_LAYERS) and its add and read
  // operations; cells are cleared by the has-value bit of the layer list's
  // second entry unless `clear` is given. Before the first tile; false and
  // no change otherwise.
  bool set_own_statistic(const U32* layers, LASrasterAddOp add, LASrasterGetOp get,
                         LASrasterClearOp clear = nullptr);
  // Bytes of tile buffers kept in memory; takes effect at the first tile.
  // At least one tile always stays in memory.
  void set_memory_budget(I64 bytes) { memory_budget_ = bytes; }
  // A budget shared with other rasters instead of one of its own; before the
  // first tile. Each raster still keeps at least one tile in memory.
  void set_shared_budget(LASrasterBudget* budget) { shared_ = budget; }
  // Cells per tile side: TILE_SIZE, or a power of two from 4 to 64 for grids
  // whose cells lie scattered (a tile then costs little when it holds few
  // cells). Before the first tile; false and no change otherwise.
  bool set_tile_size(U32 side);
  U32 get_tile_size() const { return tile_side_; }
  // Distinct tile indices along one axis (unsigned cells div tile size).
  U64 tile_index_count() const {
    return tile_shift_ ? (U64(1) << (32 - tile_shift_)) : TILE_INDEX_COUNT;
  }
  // Tile index of a cell index, and the cell's index within its tile.
  U32 tile_of(I32 index) const {
    return tile_shift_ ? U32(index) >> tile_shift_ : U32(index) / TILE_SIZE;
  }
  U32 cell_of(I32 column, I32 row) const {
    return tile_shift_ ? (U32(column) & tile_mask_) | ((U32(row) & tile_mask_) << tile_shift_)
                       : cell_in_tile(column, row);
  }
  // Temporary files become "<base><pid>.<n>.tmp" instead of "taemp<pid>.<n>.tmp".
  void set_temporary_base_name(const char* base) { temp_base_ = base ? base : ""; }
  void set_track_value_range(bool on) { track_value_range_ = on; }
  void set_current_value(I32 value) { current_value_ = value; }

  inline bool add_to_cell(I32 column, I32 row, const LASpoint& point);
  // The same with the statistic's add operation known to the caller, so
  // that it is inlined; any other statistic goes through add_to_cell().
  template <LASrasterAddOp ADD>
  TREVALON_HOT_INLINE bool add_to_cell_as(I32 column, I32 row, const LASpoint& point);
  // Adds the point to the cells (c0, r0), (c0, r1), (c1, r0) and (c1, r1),
  // with c0 <= c1 and r0 <= r1, each distinct cell once, as add_to_cell_as()
  // does one after the other; four cells in one tile cost one tile check.
  template <LASrasterAddOp ADD>
  TREVALON_HOT_INLINE bool add_to_cells_as(I32 c0, I32 c1, I32 r0, I32 r1, const LASpoint& point);
  // Adds the point to the cells of n x n sub-cell shifts of its position.
  bool add_point(const LASpoint& point, U32 sub = 1);
  inline bool get_value(I32 column, I32 row, I32* value, U32 selector = 0);
  bool get_value_at(const LASpoint& point, I32* value, U32 selector = 0);
  // get_value_at() with the statistic's read operation known to the caller.
  template <LASrasterGetOp GET>
  inline bool get_value_at_as(const LASpoint& point, I32* value);
  // Direct write of a value; fails for statistics without a write operation.
  bool set_value(I32 column, I32 row, I32 value);
  // Makes the cell have no value; no tile is created for it.
  bool clear_cell(I32 column, I32 row);

  // floor(coordinate / step) as a cell index; false when outside 32 bits.
  static bool cell_index(F64 coordinate, F64 step, I32* index) {
    const F64 q = coordinate / step;
    if (!(q >= -2147483648.0 && q < 2147483648.0)) return false;
    I64 t = I64(q);  // truncates; one less below zero unless whole
    if (q < F64(t)) t--;
    *index = I32(t);
    return true;
  }
  // The same as cell_index() with this raster's step, but with a
  // multiplication by the inverse step when that gives the same cell, for a
  // step that is a power of two (the default 1 among them).
  bool column_of(F64 x, I32* column) const {
    return fast_index(x, step_x_, inverse_x_, exact_inverse_, column);
  }
  bool row_of(F64 y, I32* row) const {
    return fast_index(y, step_y_, inverse_y_, exact_inverse_, row);
  }
  // Index of a cell within its tile: column + tile size * row, both taken
  // unsigned modulo the tile size.
  static U32 cell_in_tile(I32 column, I32 row) {
    return (U32(column) % TILE_SIZE) + TILE_SIZE * (U32(row) % TILE_SIZE);
  }
  // Centre of the point's own cell (z is 0 without a z step).
  F64 cell_center_x(const LASpoint& point) const;
  F64 cell_center_y(const LASpoint& point) const;
  F64 cell_center_z(const LASpoint& point) const;

  // Drops a tile for good, with its cells and its buffer (the overlap
  // decision releases flightline tiles as it consumes them). Later reads
  // find its cells empty.
  void release_tile(U32 tile_column, U32 tile_row);

  bool has_tiles() const { return !tiles_.empty(); }
  I32 get_min_column() const { return min_column_; }
  I32 get_min_row() const { return min_row_; }
  I32 get_max_column() const { return max_column_; }
  I32 get_max_row() const { return max_row_; }
  I32 get_min_value() const { return min_value_; }
  I32 get_max_value() const { return max_value_; }
  I32 get_current_value() const { return current_value_; }
  U32 get_overflow() const { return overflow_; }
  U32 get_class_quotient() const { return class_quotient_; }
  U32 get_tile_bytes() const { return tile_bytes_; }
  U32 get_tiles_in_memory() const { return tiles_in_memory_; }
  U32 get_max_tiles_in_memory() const { return max_tiles_in_memory_; }
  size_t get_tile_count() const { return tiles_.size(); }
  U32 get_temporary_file_count() const;
  // Totals of tile loads from and stores to temporary files.
  U64 get_tile_reads() const;
  U64 get_tile_writes() const;
  // Failures of the temporary files (and of tile memory) so far.
  U32 get_storage_errors() const { return storage_errors_; }

  // Absolute indices of every tile that exists (not released), in creation
  // order.
  std::vector<std::pair<U32, U32>> tile_indices() const;
  // Whether the tile with these absolute indices exists (no cache change).
  bool has_tile(U32 tile_column, U32 tile_row) const;
  // Whether each cell of an existing tile holds a value, 1 or 0 in cell order
  // (tile size x tile size bytes); false when the tile does not exist.
  bool tile_flags(U32 tile_column, U32 tile_row, U8* flags);
  // The same with each held value in `values` (those of empty cells are
  // undefined), through the statistic's read operation when it is the caller's:
  // one tile load for all its cells instead of a look-up per cell.
  template <LASrasterGetOp GET>
  bool tile_values_as(U32 tile_column, U32 tile_row, U8* flags, I32* values);
  // The cells of an existing tile as the statistic lays them out (see
  // layer_offset()), valid until the next call that touches a tile; null
  // when the tile does not exist or could not be loaded.
  const U8* tile_cells(U32 tile_column, U32 tile_row);

  // For the statistic operations.
  U32 layer_offset(U32 k) const { return layer_offset_[k]; }
  void count_overflow() { overflow_++; }
  void track_value(I64 value);
  void track_max(I64 value);
  void track_variance(F64 variance);
  bool tracks_value_range() const { return track_value_range_; }
  int next_random() { return random_.next(); }

 private:
  using TempFile = LASrasterTempFile;

  TREVALON_HOT_INLINE static bool fast_index(F64 coordinate, F64 step, F64 inverse, bool exact,
                                             I32* index) {
    // Multiplying and checking for a nearby border costs more than the
    // division it saves: only an exact inverse is used.
    if (!exact) return cell_index(coordinate, step, index);
    const F64 q = coordinate * inverse;
    if (!(q >= -2147483648.0 && q < 2147483648.0)) return false;
    I64 t = I64(q);
    if (q < F64(t)) t--;
    *index = I32(t);
    return true;
  }
  static bool exact_inverse(F64 step);

  // Makes the cell's tile the current one; the tile last asked for costs
  // nothing.
  TREVALON_HOT_INLINE bool get_tile(I32 column, I32 row, bool create) {
    return (current_valid_ && tile_of(column) - origin_tile_column_ == current_tile_column_ &&
            tile_of(row) - origin_tile_row_ == current_tile_row_) ||
           change_tile(column, row, create);
  }
  bool change_tile(I32 column, I32 row, bool create);
  void widen_bounds(I32 column, I32 row) {
    if (column < min_column_) {
      min_column_ = column;
    } else if (column > max_column_) {
      max_column_ = column;
    }
    if (row < min_row_) {
      min_row_ = row;
    } else if (row > max_row_) {
      max_row_ = row;
    }
  }
  void report_no_tile(I32 column, I32 row) const;
  // The tile of a cell about to change, made when missing and marked as no
  // longer matching its file slot; null after telling why there is none.
  LASrasterTile* changing_tile(I32 column, I32 row);
  // Adds the point to its cell with `add`: inlined, so that a constant
  // operation becomes a direct call.
  bool add_to_cell_with(LASrasterAddOp add, I32 column, I32 row, const LASpoint& point);
  // One line naming the file, its directory and the system's reason.
  void report_storage(const char* what, const std::string& name);
  void flush_storage_problem() const;
  bool set_up(U32 tile_column, U32 tile_row, I32 column, I32 row);
  LASrasterTile* find_tile(U32 rel_column, U32 rel_row) const;
  bool insert_tile(U32 rel_column, U32 rel_row, LASrasterTile* tile);
  bool store_tile(LASrasterTile* tile);
  bool load_tile(LASrasterTile* tile, U8* buffer);
  U8* acquire_buffer(bool* zeroed, U32* slot);
  // Marks the tile as the most recently used.
  void touch(LASrasterTile* tile) {
    if (recency_live_) {
      if (tile != head()) {
        unlink_tile(tile);
        push_head(tile);
      }
    } else {
      tile->last_use = ++use_clock_;
    }
  }
  // The first time a buffer must be recycled: the recency list in the order
  // of last use, kept from then on.
  void make_recency_live();
  static U32 cache_index(U32 rel_column, U32 rel_row) {
    return ((rel_column & 7u) << 3) | (rel_row & 7u);
  }
  bool open_temp_file(U32 index);
  bool open_temp_file(TempFile* entry);
  bool write_tile(LASrasterTile* tile, TempFile& entry, I64 position);
  bool read_tile(LASrasterTile* tile, U8* buffer, TempFile& entry, I64 position);
  void unlink_tile(LASrasterTile* tile);
  void push_head(LASrasterTile* tile);
  // The recency list: the shared budget's, or this raster's own.
  LASrasterTile*& head() { return shared_ ? shared_->head : head_; }
  LASrasterTile*& tail() { return shared_ ? shared_->tail : tail_; }
  // Shared budget: a new buffer of this raster's size, after spilling the
  // least recently used tiles of all rasters until it fits.
  U8* acquire_shared_buffer(U32* slot);
  // A new zeroed tile buffer in a free slot or a new one (at most
  // `most_slots` of them), counted in memory.
  U8* new_buffer(U32* slot, U32 most_slots);
  // Writes the tile to its slot and frees its buffer.
  bool spill(LASrasterTile* tile);
  void free_buffer(LASrasterTile* tile);
  void remove_temp_files();

  I32 min_column_ = 0, min_row_ = 0, max_column_ = 0, max_row_ = 0;
  I32 min_value_ = I32_MAX, max_value_ = I32_MIN;
  LASrasterAddOp add_;
  LASrasterGetOp get_;
  LASrasterSetOp set_ = nullptr;
  LASrasterClearOp clear_;
  bool track_value_range_ = false;
  I64 memory_budget_ = 0x20000000;
  LASrasterBudget* shared_ = nullptr;
  U32 tile_side_ = TILE_SIZE;
  U32 tile_shift_ = 0;  // 0: the side is TILE_SIZE
  U32 tile_mask_ = 0;
  U32 tiles_in_memory_ = 0;
  U32 max_tiles_in_memory_ = 0;
  U32 tile_bytes_ = 0;
  std::vector<std::unique_ptr<U8[]>> buffers_;
  std::vector<U32> spare_buffers_;  // slots of buffers of failed loads, reused first
  std::vector<U32> free_slots_;     // slots of released buffers
  F64 step_x_ = 1.0, step_y_ = 1.0, step_z_ = 1.0;
  F64 inverse_x_ = 1.0, inverse_y_ = 1.0;
  bool exact_inverse_ = true;  // the step is a power of two
  U32 origin_tile_column_ = 0, origin_tile_row_ = 0;
  U32 current_tile_column_ = 0x80000000u, current_tile_row_ = 0x80000000u;
  bool current_valid_ = false;
  bool current_missing_ = false;  // the remembered tile is known not to exist
  std::vector<std::unique_ptr<LASrasterTile>> tiles_;
  std::unordered_map<I32, LASrasterTile*> small_index_;
  std::map<I64, LASrasterTile*> large_index_;
  struct CacheEntry {
    U32 rel_column = 0;
    U32 rel_row = 0;
    LASrasterTile* tile = nullptr;
  };
  std::array<CacheEntry, CACHE_SIZE> cache_{};
  LASrasterTile* current_ = nullptr;  // valid while current_valid_
  // Until a buffer must be recycled the order of use does not matter: tiles
  // only note when they were last used.
  bool recency_live_ = false;
  U64 use_clock_ = 0;
  LASrasterTile* head_ = nullptr;
  LASrasterTile* tail_ = nullptr;
  std::array<U32, MAX_LAYERS + 1> layer_bits_{};
  std::array<U32, MAX_LAYERS + 1> layer_offset_{};
  U32 slots_per_file_ = 0;
  U32 slots_used_ = 0;
  std::vector<TempFile> temp_files_;
  std::string temp_base_;
  U32 storage_errors_ = 0;
  mutable std::string storage_problem_;  // the last temporary-file failure, not yet told
  U32 class_quotient_ = 0;
  int process_id_ = 0;
  I32 current_value_ = 0;
  U32 overflow_ = 0;
  Rand15 random_;

  friend struct LASrasterStatistics;
};

TREVALON_HOT_INLINE LASrasterTile* LASraster::changing_tile(I32 column, I32 row) {
  if (!get_tile(column, row, true)) {
    report_no_tile(column, row);
    return nullptr;
  }
  current_->state &= ~LASrasterTile::CLEAN;
  return current_;
}

TREVALON_HOT_INLINE bool LASraster::add_to_cell_with(LASrasterAddOp add, I32 column, I32 row,
                                                     const LASpoint& point) {
  widen_bounds(column, row);
  LASrasterTile* tile = changing_tile(column, row);
  if (!tile) return false;
  add(*this, tile->buffer, cell_of(column, row), point);
  return true;
}

inline bool LASraster::add_to_cell(I32 column, I32 row, const LASpoint& point) {
  return add_to_cell_with(add_, column, row, point);
}

template <LASrasterAddOp ADD>
TREVALON_HOT_INLINE bool LASraster::add_to_cell_as(I32 column, I32 row, const LASpoint& point) {
  if (add_ != ADD) return add_to_cell(column, row, point);
  return add_to_cell_with(ADD, column, row, point);
}

template <LASrasterAddOp ADD>
TREVALON_HOT_INLINE bool LASraster::add_to_cells_as(I32 c0, I32 c1, I32 r0, I32 r1,
                                                    const LASpoint& point) {
  if (add_ != ADD || tile_of(c0) != tile_of(c1) || tile_of(r0) != tile_of(r1)) {
    bool ok = add_to_cell_as<ADD>(c0, r0, point);
    if (ok && r1 != r0) ok = add_to_cell_as<ADD>(c0, r1, point);
    if (ok && c1 != c0) {
      ok = add_to_cell_as<ADD>(c1, r0, point);
      if (ok && r1 != r0) ok = add_to_cell_as<ADD>(c1, r1, point);
    }
    return ok;
  }
  widen_bounds(c0, r0);
  widen_bounds(c1, r1);
  LASrasterTile* tile = changing_tile(c0, r0);
  if (!tile) return false;
  U8* buffer = tile->buffer;
  // Within one tile the other cells lie at fixed distances from the first.
  const U32 first = cell_of(c0, r0);
  const U32 next_row = tile_side_ * (U32(r1) - U32(r0));
  const U32 next_column = U32(c1) - U32(c0);
  ADD(*this, buffer, first, point);
  if (r1 != r0) ADD(*this, buffer, first + next_row, point);
  if (c1 != c0) {
    ADD(*this, buffer, first + next_column, point);
    if (r1 != r0) ADD(*this, buffer, first + next_column + next_row, point);
  }
  return true;
}

inline bool LASraster::get_value(I32 column, I32 row, I32* value, U32 selector) {
  if (!get_tile(column, row, false)) return false;
  return get_(*this, current_->buffer, cell_of(column, row), value, selector);
}

template <LASrasterGetOp GET>
bool LASraster::tile_values_as(U32 tile_column, U32 tile_row, U8* flags, I32* values) {
  const I32 column = I32(U32(U64(tile_column) * tile_side_));
  const I32 row = I32(U32(U64(tile_row) * tile_side_));
  if (!get_tile(column, row, false)) return false;
  const U8* buffer = current_->buffer;
  const U32 cells = tile_side_ * tile_side_;
  if (get_ == GET) {
    for (U32 i = 0; i < cells; i++) flags[i] = GET(*this, buffer, i, &values[i], 0);
  } else {
    for (U32 i = 0; i < cells; i++) flags[i] = get_(*this, buffer, i, &values[i], 0);
  }
  return true;
}

template <LASrasterGetOp GET>
inline bool LASraster::get_value_at_as(const LASpoint& point, I32* value) {
  if (get_ != GET) return get_value_at(point, value);
  I32 column, row;
  if (!column_of(point.get_x(), &column) || !row_of(point.get_y(), &row)) return false;
  if (!get_tile(column, row, false)) return false;
  return GET(*this, current_->buffer, cell_of(column, row), value, 0);
}
