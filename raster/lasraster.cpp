/*
 * Keeps a raster of integer cells grouped into square tiles, whose buffers stay in memory up to a
 * byte budget and otherwise go to temporary files. change_tile is the central path: it finds a
 * tile through a one-entry-per-bucket cache and a small or large hash index, keyed by position
 * relative to the first tile, then creates, reloads or touches it. When the budget is full,
 * acquire_buffer writes the least recently used tile out and reuses its buffer. Rasters with a
 * shared_ budget evict from one common recency list and one spill file. A failed temporary file is
 * held in storage_problem_ and printed with the tile it costs.
 */
#include "raster/lasraster.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include "las/core/messages.hpp"
#include "raster/lasraster_statistics.hpp"

namespace {

// One counter for the whole process, so that rasters alive at the same time
// never share a temporary file name.
U32 next_temp_file_number() {
  // Function-local static, so it starts at 0 on first use and wraps after the U32 range.
  static U32 number = 0;
  return number++;
}

// Temporary files still on disk; whatever a raster could not remove itself
// (the process ended through exit()) goes when static objects are destroyed.
bool g_registry_gone = false;

// The destructor deletes each name still listed and sets g_registry_gone, so that register_temp
// and unregister_temp, run by objects destroyed later, no longer touch the destroyed vector.
struct TempRegistry {
  std::vector<std::string> names;
  ~TempRegistry() {
    for (const std::string& name : names) std::remove(name.c_str());
    names.clear();
    g_registry_gone = true;
  }
};

// Constructed on first call, which places its destruction after any object constructed before that
// call.
TempRegistry& temp_registry() {
  static TempRegistry registry;
  return registry;
}

void register_temp(const std::string& name) {
  // Once the registry is gone, a new name is not recorded.
  if (!g_registry_gone) temp_registry().names.push_back(name);
}

// Linear search that drops only the first matching name.
void unregister_temp(const std::string& name) {
  if (g_registry_gone) return;
  std::vector<std::string>& names = temp_registry().names;
  for (size_t i = 0; i < names.size(); i++) {
    if (names[i] == name) {
      names.erase(names.begin() + I64(i));
      return;
    }
  }
}

}  // namespace

// The process id is taken once here because every temporary file name of this raster contains it.
LASraster::LASraster() {
  LASrasterStatistics::install_default(*this);
  process_id_ = platform::process_id();
}

// The pending storage problem is printed first so that it is not lost with the raster.
LASraster::~LASraster() {
  flush_storage_problem();
  if (shared_) {
    // The other rasters go on with the budget: take this one's tiles out.
    for (const auto& tile : tiles_) {
      // Tiles without a buffer hold no budget bytes, so only resident tiles are unlinked and
      // subtracted.
      if (!tile->buffer) continue;
      unlink_tile(tile.get());
      shared_->used -= I64(tile_bytes_);
    }
  }
  remove_temp_files();
}

// Works only before the first tile exists, because tile_bytes_ and all tile positions depend on
// the side. Besides TILE_SIZE, only powers of two from 4 to 64 are accepted; for example side 16
// gives shift 4 and mask 15.
bool LASraster::set_tile_size(U32 side) {
  if (!tiles_.empty()) return false;
  if (side == TILE_SIZE) {
    tile_side_ = side;
    tile_shift_ = tile_mask_ = 0;
    return true;
  }
  for (U32 shift = 2; shift <= 6; shift++) {
    if (side == (1u << shift)) {
      tile_side_ = side;
      tile_shift_ = shift;
      tile_mask_ = side - 1;
      return true;
    }
  }
  return false;
}

// A no-op when no file is open, so calling it twice does no harm.
void LASrasterTempFile::remove() {
  if (!file) return;
  fclose(file);
  file = nullptr;
  std::remove(name.c_str());
  unregister_temp(name);
  platform::unregister_temporary(slot);
  slot = -1;
}

void LASraster::remove_temp_files() {
  for (TempFile& f : temp_files_) f.remove();
  temp_files_.clear();
}

// The negated test also rejects NaN, which fails every comparison. All three axes get the same
// step, which gives z a real step in place of STEP_Z_NONE.
bool LASraster::set_step(F64 step) {
  if (!(step > 0.0)) return false;
  step_x_ = step_y_ = step_z_ = step;
  inverse_x_ = inverse_y_ = 1.0 / step;
  exact_inverse_ = exact_inverse(step);
  return true;
}

bool LASraster::exact_inverse(F64 step) {
  // x * 2^-k is x / 2^k exactly.
  int exponent = 0;
  return std::frexp(step, &exponent) == 0.5 && std::isnormal(1.0 / step);
}

bool LASraster::set_statistic(const char* text) {
  return LASrasterStatistics::select(*this, text);
}

bool LASraster::set_own_statistic(const U32* layers, LASrasterAddOp add, LASrasterGetOp get,
                                  LASrasterClearOp clear) {
  return LASrasterStatistics::install_own(*this, layers, add, get, clear);
}

// Only used to name the cell in an error message: when the index does not fit, it is pinned to
// I32_MIN for negative quotients and to I32_MAX otherwise.
static I32 saturated_index(F64 coordinate, F64 step) {
  I32 index;
  if (LASraster::cell_index(coordinate, step, &index)) return index;
  return (coordinate / step < 0.0) ? I32_MIN : I32_MAX;
}

F64 LASraster::cell_center_x(const LASpoint& point) const {
  const F64 x = point.get_x();
  // For example x 7.3 with step 2 gives floor(3.65) = 3, so the centre is 3.5 * 2 = 7.
  return (std::floor(x / step_x_) + 0.5) * step_x_;
}

F64 LASraster::cell_center_y(const LASpoint& point) const {
  const F64 y = point.get_y();
  return (std::floor(y / step_y_) + 0.5) * step_y_;
}

F64 LASraster::cell_center_z(const LASpoint& point) const {
  // Without a z step the centre is reported as 0.
  if (step_z_ == STEP_Z_NONE) return 0.0;
  const F64 z = point.get_z();
  return (std::floor(z / step_z_) + 0.5) * step_z_;
}

void LASraster::report_no_tile(I32 column, I32 row) const {
  // A tile lost to a failed temporary file says why on the same line, so a
  // run that cannot spill ends on one line with the directory and reason.
  if (storage_problem_.empty()) {
    print_error("cannot get tile (%d/%d)\n", column, row);
  } else {
    print_error("cannot get tile (%d/%d): %s\n", column, row, storage_problem_.c_str());
    // Cleared so that the reason is printed once, with the first tile it costs.
    storage_problem_.clear();
  }
}

// Prints a reason that no lost tile has claimed.
void LASraster::flush_storage_problem() const {
  if (storage_problem_.empty()) return;
  print_error("%s\n", storage_problem_.c_str());
  storage_problem_.clear();
}

// Adds the point to a sub by sub pattern of positions, offset from the point by step * i / sub on
// each axis. For example sub 2 and step 1 at x 3.7 samples x 3.7 and 4.2. A sub of 0 adds nothing
// and succeeds.
bool LASraster::add_point(const LASpoint& point, U32 sub) {
  if (sub == 0) return true;
  const F64 x = point.get_x();
  const F64 y = point.get_y();
  const F64 n = F64(sub);
  // Rows do not depend on the column shift; compute them once when few.
  constexpr U32 kKept = 8;
  I32 rows[kKept];
  bool rows_ok[kKept];
  // Only the first kKept rows are cached; rows beyond that are recomputed for every column.
  for (U32 j = 0; j < sub && j < kKept; j++) {
    rows_ok[j] = cell_index(y + step_y_ * F64(j) / n, step_y_, &rows[j]);
  }
  for (U32 i = 0; i < sub; i++) {
    const F64 xi = x + step_x_ * F64(i) / n;
    I32 column = 0;
    const bool column_ok = cell_index(xi, step_x_, &column);
    for (U32 j = 0; j < sub; j++) {
      const F64 yj = y + step_y_ * F64(j) / n;
      I32 row = 0;
      bool row_ok;
      if (j < kKept) {
        row = rows[j];
        row_ok = rows_ok[j];
      } else {
        row_ok = cell_index(yj, step_y_, &row);
      }
      if (!column_ok || !row_ok) {
        // Beyond the 32-bit grid there is no tile to put the point in.
        report_no_tile(saturated_index(xi, step_x_), saturated_index(yj, step_y_));
        return false;
      }
      // The first failure stops the loop; cells already given the point keep it.
      if (!add_to_cell(column, row, point)) return false;
    }
  }
  return true;
}

// Fails without reading when either coordinate has no 32-bit cell index.
bool LASraster::get_value_at(const LASpoint& point, I32* value, U32 selector) {
  I32 column, row;
  if (!cell_index(point.get_x(), step_x_, &column)) return false;
  if (!cell_index(point.get_y(), step_y_, &row)) return false;
  return get_value(column, row, value, selector);
}

bool LASraster::set_value(I32 column, I32 row, I32 value) {
  // Fails when no set operation is installed by a statistic.
  if (!set_) return false;
  // The bounds are widened before the tile is requested, so they widen even when the tile cannot
  // be had.
  widen_bounds(column, row);
  LASrasterTile* tile = changing_tile(column, row);
  if (!tile) return false;
  set_(*this, tile->buffer, cell_of(column, row), value);
  return true;
}

bool LASraster::clear_cell(I32 column, I32 row) {
  // Passes false, so a cell in a tile that does not exist is not created, only refused.
  if (!get_tile(column, row, false)) return false;
  LASrasterTile* tile = current_;
  // Dropping CLEAN makes store_tile write the tile again before its buffer is reused.
  tile->state &= ~LASrasterTile::CLEAN;
  clear_(*this, tile->buffer, cell_of(column, row));
  return true;
}

void LASraster::track_value(I64 value) {
  // Clamps to the I32 range; for example a value of 3e9 above the maximum stores I32_MAX.
  if (value < min_value_) min_value_ = I32(value < I32_MIN ? I32_MIN : value);
  if (value > max_value_) max_value_ = I32(value > I32_MAX ? I32_MAX : value);
}

void LASraster::track_max(I64 value) {
  if (value > max_value_) max_value_ = I32(value > I32_MAX ? I32_MAX : value);
}

void LASraster::track_variance(F64 variance) {
  // Follows large variances smoothly instead of jumping to outliers.
  if (max_value_ == I32_MIN) {
    const I64 v = round_half_away(variance);
    max_value_ = I32(v > I32_MAX ? I32_MAX : v);
    return;
  }
  const F64 old = F64(max_value_);
  // Variances at or below half the current maximum are ignored. Above that, the maximum moves 10%
  // toward the larger of the two: old 100 and variance 300 give 120, while variance 70 gives 100,
  // unchanged.
  if (variance > old / 2.0) {
    const F64 blended = 0.9 * old + 0.1 * (variance > old ? variance : old);
    const I64 v = round_half_away(blended);
    max_value_ = I32(v > I32_MAX ? I32_MAX : v);
  }
}

// Tiles and their index.

LASrasterTile* LASraster::find_tile(U32 rel_column, U32 rel_row) const {
  const I32 c = I32(rel_column);
  const I32 r = I32(rel_row);
  // Offsets that fit in signed 16 bits are packed into one I32, with the column in the high half
  // and the row in the low half. For example relative (1, -1) gives 0x1FFFF. All other offsets use
  // a 64-bit key.
  if (c >= -32768 && c <= 32767 && r >= -32768 && r <= 32767) {
    const I32 key = I32((rel_column << 16) | (rel_row & 0xFFFFu));
    auto it = small_index_.find(key);
    return it == small_index_.end() ? nullptr : it->second;
  }
  const I64 key = I64((U64(rel_column) << 32) | U64(rel_row));
  auto it = large_index_.find(key);
  return it == large_index_.end() ? nullptr : it->second;
}

// Uses the same key split as find_tile. emplace keeps an entry that is already present, and an
// allocation failure becomes false.
bool LASraster::insert_tile(U32 rel_column, U32 rel_row, LASrasterTile* tile) {
  try {
    const I32 c = I32(rel_column);
    const I32 r = I32(rel_row);
    if (c >= -32768 && c <= 32767 && r >= -32768 && r <= 32767) {
      small_index_.emplace(I32((rel_column << 16) | (rel_row & 0xFFFFu)), tile);
    } else {
      large_index_.emplace(I64((U64(rel_column) << 32) | U64(rel_row)), tile);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool LASraster::has_tile(U32 tile_column, U32 tile_row) const {
  if (tiles_.empty()) return false;
  // The subtraction wraps in unsigned arithmetic, so tiles before the origin get large relative
  // values. Released tiles are no longer in the index.
  return find_tile(tile_column - origin_tile_column_, tile_row - origin_tile_row_) != nullptr;
}

std::vector<std::pair<U32, U32>> LASraster::tile_indices() const {
  std::vector<std::pair<U32, U32>> list;
  list.reserve(tiles_.size());
  for (const auto& tile : tiles_) {
    // Released tiles stay in tiles_ but are left out of the list.
    if (!tile->released) list.emplace_back(tile->tile_column, tile->tile_row);
  }
  return list;
}

bool LASraster::tile_flags(U32 tile_column, U32 tile_row, U8* flags) {
  // The first cell of the tile; the product is cut to 32 bits before the signed cast.
  const I32 column = I32(U32(U64(tile_column) * tile_side_));
  const I32 row = I32(U32(U64(tile_row) * tile_side_));
  if (!get_tile(column, row, false)) return false;
  const U8* buffer = current_->buffer;
  I32 value;
  // The caller must supply tile_side_ * tile_side_ bytes, one result of get_ per cell, read with
  // selector 0.
  for (U32 i = 0; i < tile_side_ * tile_side_; i++) flags[i] = get_(*this, buffer, i, &value, 0);
  return true;
}

const U8* LASraster::tile_cells(U32 tile_column, U32 tile_row) {
  const I32 column = I32(U32(U64(tile_column) * tile_side_));
  const I32 row = I32(U32(U64(tile_row) * tile_side_));
  if (!get_tile(column, row, false)) return nullptr;
  // The pointer is good only until this tile's buffer is spilled, recycled or released.
  return current_->buffer;
}

U32 LASraster::get_temporary_file_count() const {
  U32 count = 0;
  // Only entries with an open file count; gaps left by resize do not.
  for (const TempFile& f : temp_files_) count += f.file ? 1 : 0;
  return count;
}

U64 LASraster::get_tile_reads() const {
  U64 total = 0;
  for (const auto& tile : tiles_) total += tile->reads;
  return total;
}

U64 LASraster::get_tile_writes() const {
  U64 total = 0;
  for (const auto& tile : tiles_) total += tile->writes;
  return total;
}

// Takes the tile out of the recency list whose ends head() and tail() give, moving an end only
// when the tile is that end, and then clears the tile's links.
void LASraster::unlink_tile(LASrasterTile* tile) {
  LASrasterTile*& first = head();
  LASrasterTile*& last = tail();
  if (tile->previous) {
    tile->previous->next = tile->next;
  } else if (first == tile) {
    first = tile->next;
  }
  if (tile->next) {
    tile->next->previous = tile->previous;
  } else if (last == tile) {
    last = tile->previous;
  }
  tile->next = nullptr;
  tile->previous = nullptr;
}

// Makes the tile the most recently used; into an empty list it goes as both ends.
void LASraster::push_head(LASrasterTile* tile) {
  LASrasterTile*& first = head();
  tile->previous = nullptr;
  tile->next = first;
  if (first) first->previous = tile;
  first = tile;
  if (!tail()) tail() = tile;
}

// The slot goes back to free_slots_ for new_buffer. Dropping current_ makes the next change_tile
// look the tile up again rather than using a pointer to freed memory.
void LASraster::free_buffer(LASrasterTile* tile) {
  unlink_tile(tile);
  free_slots_.push_back(tile->buffer_slot);
  buffers_[tile->buffer_slot].reset();
  tiles_in_memory_--;
  tile->buffer = nullptr;
  if (shared_) shared_->used -= I64(tile_bytes_);
  if (current_ == tile) {
    current_ = nullptr;
    current_valid_ = false;
    current_missing_ = false;
  }
}

// When the write fails the buffer is kept, so the bytes are not lost.
bool LASraster::spill(LASrasterTile* tile) {
  if (!store_tile(tile)) return false;
  free_buffer(tile);
  return true;
}

// Spills the tail of the list shared by all rasters on this budget, whichever raster owns it,
// until one more tile fits. For example, with a limit of 3 tiles and 3 in use, one spill brings
// use to 2 and the loop ends.
U8* LASraster::acquire_shared_buffer(U32* slot) {
  // Below one tile of budget everything spills and the one tile is had anyway.
  while (shared_->used + I64(tile_bytes_) > shared_->limit) {
    LASrasterTile* victim = shared_->tail;
    if (!victim) break;
    if (!victim->owner->spill(victim)) {
      // The victim's raster has the reason; this one must not go on as if whole.
      if (victim->owner != this) storage_errors_++;
      return nullptr;
    }
  }
  // Under a shared budget the slot array is capped only by the I32 range.
  U8* buffer = new_buffer(slot, U32(0x7FFFFFFF));
  if (buffer) shared_->used += I64(tile_bytes_);
  return buffer;
}

// make_unique value-initialises the array, so a fresh buffer is all zero. A freed slot is reused
// before the array grows. Growth doubles from at least 64 up to most_slots, and any reserve
// failure is reported and counted.
U8* LASraster::new_buffer(U32* slot, U32 most_slots) {
  std::unique_ptr<U8[]> made;
  try {
    made = std::make_unique<U8[]>(tile_bytes_);
  } catch (const std::bad_alloc&) {
    print_error("cannot alloc data[%u] with size %u\n", tiles_in_memory_, tile_bytes_);
    storage_errors_++;
    return nullptr;
  }
  if (!free_slots_.empty()) {
    *slot = free_slots_.back();
    free_slots_.pop_back();
    buffers_[*slot] = std::move(made);
  } else {
    if (buffers_.size() == buffers_.capacity()) {
      size_t grown = std::max<size_t>(64, buffers_.capacity() * 2);
      if (grown > most_slots) grown = most_slots;
      try {
        buffers_.reserve(grown);
      } catch (const std::bad_alloc&) {
        print_error("cannot realloc pointer array 'data' to size %u\n", U32(grown));
        storage_errors_++;
        return nullptr;
      }
    }
    *slot = U32(buffers_.size());
    buffers_.push_back(std::move(made));
  }
  tiles_in_memory_++;
  return buffers_[*slot].get();
}

// Runs when the first tile is created. For example side 64 with 1 bit is 4096 bits, (4096 - 1) /
// 32 = 127, so 127 * 4 + 4 = 512 bytes. The layer list ends at the first layer with 0 bits.
bool LASraster::set_up(U32 tile_column, U32 tile_row, I32 column, I32 row) {
  // Turn bits per cell into byte offsets; every layer is padded to whole
  // 32-bit words.
  U64 offset = 0;
  for (U32 k = 0; k < MAX_LAYERS && layer_bits_[k]; k++) {
    layer_offset_[k] = U32(offset);
    offset += ((U64(tile_side_) * tile_side_ * layer_bits_[k] - 1) / 32) * 4 + 4;
  }
  // No layers, or a tile too large for a 32-bit offset, makes creation fail.
  if (offset == 0 || offset > 0x7FFFFFFFu) return false;
  tile_bytes_ = U32(offset);
  // The budget in whole tiles, at least 1; for example 1,000,000 bytes with 512-byte tiles gives
  // 1953 tiles.
  I64 max_tiles = memory_budget_ / I64(tile_bytes_);
  if (max_tiles < 1) max_tiles = 1;
  if (max_tiles > I64(0x7FFFFFFF)) max_tiles = 0x7FFFFFFF;
  max_tiles_in_memory_ = U32(max_tiles);
  try {
    // Rasters that share a budget are often many and small: start small.
    const U32 first = shared_ ? 4 : 64;
    buffers_.reserve(first < max_tiles_in_memory_ ? first : max_tiles_in_memory_);
  } catch (const std::bad_alloc&) {
    print_error("cannot alloc pointer array 'data' to size %u\n", 64u);
    return false;
  }
  slots_used_ = 0;
  // Each temporary file holds as many tiles as fit below 2^31 - 1 bytes; for example 4194303 tiles
  // of 512 bytes.
  slots_per_file_ = 0x7FFFFFFFu / tile_bytes_;
  // The first tile becomes relative (0, 0), and every later tile is indexed relative to it.
  origin_tile_column_ = tile_column;
  origin_tile_row_ = tile_row;
  // Tiles of other rasters may spill for this one's at any time.
  if (shared_) recency_live_ = true;
  min_column_ = max_column_ = column;
  min_row_ = max_row_ = row;
  return true;
}

// The order is the shared budget, then a spare buffer, then a new one under the limit, then the
// least recently used tile. Only new buffers are reported zeroed, because spare and recycled
// buffers still hold old cells.
U8* LASraster::acquire_buffer(bool* zeroed, U32* slot) {
  *zeroed = false;
  if (shared_) {
    U8* buffer = acquire_shared_buffer(slot);
    *zeroed = buffer != nullptr;
    return buffer;
  }
  if (!spare_buffers_.empty()) {
    *slot = spare_buffers_.back();
    spare_buffers_.pop_back();
    return buffers_[*slot].get();
  }
  if (tiles_in_memory_ < max_tiles_in_memory_) {
    U8* buffer = new_buffer(slot, max_tiles_in_memory_);
    *zeroed = buffer != nullptr;
    return buffer;
  }
  // Recycle the buffer of the least recently used tile; if its bytes cannot
  // be saved it keeps them and the request fails.
  if (!recency_live_) make_recency_live();
  LASrasterTile* victim = tail_;
  if (!victim) return nullptr;
  // A clean tile is not written again; a failed write leaves the victim whole and fails the
  // request.
  if (!store_tile(victim)) return nullptr;
  U8* buffer = victim->buffer;
  *slot = victim->buffer_slot;
  // The buffer changes hands, so tiles_in_memory_ stays as it is.
  victim->buffer = nullptr;
  unlink_tile(victim);
  return buffer;
}

// Orders resident tiles by last_use, newest first, so the head is the most recent and the tail is
// the next victim.
void LASraster::make_recency_live() {
  std::vector<LASrasterTile*> order;
  for (const auto& tile : tiles_) {
    if (tile->buffer) order.push_back(tile.get());
  }
  std::sort(order.begin(), order.end(), [](const LASrasterTile* a, const LASrasterTile* b) {
    return a->last_use > b->last_use;
  });
  head_ = tail_ = nullptr;
  for (LASrasterTile* tile : order) {
    tile->next = tile->previous = nullptr;
    if (!head_) {
      head_ = tail_ = tile;
    } else {
      tail_->next = tile;
      tile->previous = tail_;
      tail_ = tile;
    }
  }
  recency_live_ = true;
}

void LASraster::release_tile(U32 tile_column, U32 tile_row) {
  if (tiles_.empty()) return;
  const U32 rel_column = tile_column - origin_tile_column_;
  const U32 rel_row = tile_row - origin_tile_row_;
  LASrasterTile* tile = find_tile(rel_column, rel_row);
  if (!tile) return;
  // Erasing from both indexes is harmless because only one of them holds the key.
  small_index_.erase(I32((rel_column << 16) | (rel_row & 0xFFFFu)));
  large_index_.erase(I64((U64(rel_column) << 32) | U64(rel_row)));
  // Clears the cache entry and current_ so that neither keeps pointing at the released tile.
  CacheEntry& entry = cache_[cache_index(rel_column, rel_row)];
  if (entry.tile == tile) entry = CacheEntry();
  if (current_ == tile) {
    current_ = nullptr;
    current_valid_ = false;
    current_missing_ = false;
  }
  if (tile->buffer && shared_) {
    free_buffer(tile);
  } else if (tile->buffer) {
    if (recency_live_) unlink_tile(tile);
    try {
      free_slots_.push_back(tile->buffer_slot);
      buffers_[tile->buffer_slot].reset();
      tiles_in_memory_--;
    } catch (const std::bad_alloc&) {
      // The buffer stays allocated; it is freed with the raster.
    }
    tile->buffer = nullptr;
  }
  // The tile object stays in tiles_, marked so that tile_indices skips it.
  tile->released = true;
}

// Returns at once when the requested tile is already current. Without create, a repeated request
// for the tile just found missing fails without a lookup. With create, the first tile sets up the
// raster at relative (0, 0).
bool LASraster::change_tile(I32 column, I32 row, bool create) {
  const U32 tile_column = tile_of(column);
  const U32 tile_row = tile_of(row);
  U32 rel_column = tile_column - origin_tile_column_;
  U32 rel_row = tile_row - origin_tile_row_;
  if (current_valid_) {
    if (rel_column == current_tile_column_ && rel_row == current_tile_row_) return true;
  } else if (!create) {
    if (tiles_.empty()) return false;
    if (current_missing_ && rel_column == current_tile_column_ && rel_row == current_tile_row_) {
      return false;
    }
  } else if (tiles_.empty()) {
    if (!set_up(tile_column, tile_row, column, row)) return false;
    rel_column = 0;
    rel_row = 0;
  }
  current_tile_column_ = rel_column;
  current_tile_row_ = rel_row;
  // Reset before the lookup, so any failure below leaves no current tile.
  current_valid_ = false;
  current_missing_ = false;

  CacheEntry& entry = cache_[cache_index(rel_column, rel_row)];
  LASrasterTile* tile = nullptr;
  // The cache slot can hold another position that hashes to it, so the position is checked before
  // the slot is trusted.
  if (entry.tile && entry.rel_column == rel_column && entry.rel_row == rel_row) {
    tile = entry.tile;
  } else {
    tile = find_tile(rel_column, rel_row);
  }
  if (!tile) {
    current_missing_ = true;
    if (!create) return false;
    std::unique_ptr<LASrasterTile> made;
    try {
      made = std::make_unique<LASrasterTile>();
    } catch (const std::bad_alloc&) {
      print_error("cannot alloc LASrasterTile\n");
      return false;
    }
    bool zeroed = false;
    U32 slot = 0;
    U8* buffer = acquire_buffer(&zeroed, &slot);
    if (!buffer) return false;
    // Recycled and spare buffers hold another tile's cells and must be cleared.
    if (!zeroed) memset(buffer, 0, tile_bytes_);
    made->buffer = buffer;
    made->buffer_slot = slot;
    made->tile_column = tile_column;
    made->tile_row = tile_row;
    made->owner = this;
    bool inserted = insert_tile(rel_column, rel_row, made.get());
    if (inserted) {
      try {
        tiles_.push_back(std::move(made));
      } catch (const std::bad_alloc&) {
        inserted = false;
      }
    }
    if (!inserted) {
      print_error("cannot alloc tile\n");
      // Undo a half-done insertion and keep the buffer for later use.
      small_index_.erase(I32((rel_column << 16) | (rel_row & 0xFFFFu)));
      large_index_.erase(I64((U64(rel_column) << 32) | U64(rel_row)));
      // The buffer stays counted as in memory and is handed out again by acquire_buffer.
      spare_buffers_.push_back(slot);
      return false;
    }
    current_missing_ = false;
    tile = tiles_.back().get();
    // New tiles join the list only once it is kept; before that the stamp orders them.
    if (recency_live_) {
      push_head(tile);
    } else {
      tile->last_use = ++use_clock_;
    }
  } else if (!tile->buffer) {
    bool zeroed = false;
    U32 slot = 0;
    U8* buffer = acquire_buffer(&zeroed, &slot);
    if (!buffer) return false;
    // A tile without a buffer was spilled, so its cells are read back from its file position.
    if (!load_tile(tile, buffer)) {
      spare_buffers_.push_back(slot);
      return false;
    }
    tile->buffer = buffer;
    tile->buffer_slot = slot;
    // Swapped-out tiles exist only once the list is kept.
    push_head(tile);
  } else {
    // A resident tile is only marked as just used.
    touch(tile);
  }
  // The cache remembers the position with the tile, for the check above.
  entry = {rel_column, rel_row, tile};
  current_ = tile;
  current_valid_ = true;
  return true;
}

// Temporary files.

void LASraster::report_storage(const char* what, const std::string& name) {
  // errno is read first, before the calls below can change it.
  const char* reason = strerror(errno);
  // Names are relative to the working directory unless the base gives one.
  std::string directory;
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) {
    directory = platform::current_directory();
  } else {
    // For example '/a.tmp' gives '/' and 'dir/a.tmp' gives 'dir'.
    directory = name.substr(0, slash == 0 ? 1 : slash);
  }
  // Told with the tile it costs; one not followed by a lost tile is told alone.
  flush_storage_problem();
  // Stored, not printed: report_no_tile or flush_storage_problem prints it later.
  storage_problem_ =
      std::string(what) + " '" + name + "' in directory '" + directory + "': " + reason;
  storage_errors_++;
}

bool LASraster::open_temp_file(U32 index) {
  // Entries between the old size and index stay unopened until used.
  if (index >= temp_files_.size()) {
    try {
      temp_files_.resize(size_t(index) + 1);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  return open_temp_file(&temp_files_[index]);
}

// An open file is reused. On a failed create, a file that already exists makes it try the next
// number, up to 1000 tries; any other failure is reported at once.
bool LASraster::open_temp_file(TempFile* entry) {
  if (entry->file) return true;
  // A name may be taken by a stale file of an earlier process with the same
  // ID; never open someone else's file, take the next number instead.
  for (int attempt = 0; attempt < 1000; attempt++) {
    char name[4096];
    const U32 number = next_temp_file_number();
    if (temp_base_.empty()) {
      // Without a base, files go to the working directory with a fixed prefix.
      snprintf(name, sizeof(name), "taemp%d.%d.tmp", process_id_, int(number));
    } else {
      snprintf(name, sizeof(name), "%s%d.%d.tmp", temp_base_.c_str(), process_id_, int(number));
    }
    FILE* file = platform::create_exclusive(name);
    if (file) {
      entry->file = file;
      entry->name = name;
      register_temp(entry->name);
      entry->slot = platform::register_temporary(name);
      return true;
    }
    const int error = errno;
    if (!platform::file_exists(name)) {
      errno = error;  // the reason of the failed create, not of the look-up
      report_storage("cannot create temporary file", name);
      return false;
    }
  }
  print_error("cannot find a free temporary file name\n");
  storage_errors_++;
  return false;
}

bool LASraster::store_tile(LASrasterTile* tile) {
  // A tile unchanged since it was read back has the same bytes on disk.
  if (tile->state & LASrasterTile::CLEAN) return true;
  if (shared_) {
    if (!(tile->state & LASrasterTile::HAS_SLOT)) {
      // Each tile gets a place at the end of the shared spill file once and keeps it for every
      // later write.
      tile->spill_position = shared_->spill_end;
      shared_->spill_end += tile_bytes_;
      tile->state |= LASrasterTile::HAS_SLOT;
    }
    if (!open_temp_file(&shared_->spill)) return false;
    return write_tile(tile, shared_->spill, I64(tile->spill_position));
  }
  if (!(tile->state & LASrasterTile::HAS_SLOT)) {
    // The slot number has to fit in the state bits below the flags.
    if (slots_used_ > LASrasterTile::SLOT_MASK) {
      print_error("too many tiles for temporary files\n");
      storage_errors_++;
      return false;
    }
    // Keeps CLEAN, sets HAS_SLOT and the slot number, and drops other bits.
    tile->state = (tile->state & LASrasterTile::CLEAN) | LASrasterTile::HAS_SLOT | slots_used_;
    slots_used_++;
  }
  const U32 slot = tile->state & LASrasterTile::SLOT_MASK;
  // For example with 4194303 slots per file, slot 4194305 is in file 1 at offset 2 * 512 = 1024.
  const U32 index = slot / slots_per_file_;
  const I64 position = I64(slot % slots_per_file_) * I64(tile_bytes_);
  if (!open_temp_file(index)) return false;
  return write_tile(tile, temp_files_[index], position);
}

bool LASraster::write_tile(LASrasterTile* tile, TempFile& entry, I64 position) {
  if (!platform::seek(entry.file, position) ||
      fwrite(tile->buffer, 1, tile_bytes_, entry.file) != tile_bytes_ || fflush(entry.file) != 0) {
    report_storage("cannot write tile to temporary file", entry.name);
    // clearerr keeps a sticky error flag from failing later writes to the same file.
    clearerr(entry.file);
    return false;
  }
  tile->writes++;
  return true;
}

bool LASraster::load_tile(LASrasterTile* tile, U8* buffer) {
  if (shared_) {
    // A tile with no place, or with a spill file that is not open, has nothing to read back.
    if (!(tile->state & LASrasterTile::HAS_SLOT) || !shared_->spill.file) {
      print_error("cannot read tile: it has no temporary file\n");
      storage_errors_++;
      return false;
    }
    return read_tile(tile, buffer, shared_->spill, I64(tile->spill_position));
  }
  const U32 slot = tile->state & LASrasterTile::SLOT_MASK;
  const U32 index = slot / slots_per_file_;
  const I64 position = I64(slot % slots_per_file_) * I64(tile_bytes_);
  // The slot must exist and its file must be open before it is read.
  if (!(tile->state & LASrasterTile::HAS_SLOT) || index >= temp_files_.size() ||
      !temp_files_[index].file) {
    print_error("cannot read tile: it has no temporary file\n");
    storage_errors_++;
    return false;
  }
  return read_tile(tile, buffer, temp_files_[index], position);
}

bool LASraster::read_tile(LASrasterTile* tile, U8* buffer, TempFile& entry, I64 position) {
  if (!platform::seek(entry.file, position) ||
      fread(buffer, 1, tile_bytes_, entry.file) != tile_bytes_) {
    report_storage("cannot read tile from temporary file", entry.name);
    flush_storage_problem();  // no tile is refused for it: told alone, now
    clearerr(entry.file);
    return false;
  }
  // Marked clean so that, if it is evicted again unchanged, store_tile skips the write.
  tile->state |= LASrasterTile::CLEAN;
  tile->reads++;
  return true;
}
