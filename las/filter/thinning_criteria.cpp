/*
 * Grid and GPS-time thinning. Each filter() call maps the point to a cell or time interval with
 * thin_slot_number and returns true, dropping the point, when that slot was taken before, and
 * false when the point is the slot's first. The grid criterion keeps seen cells as bits in per-row
 * dense stores where growth is justified and in the far_ hash set otherwise. The time criteria
 * keep seen intervals in a hash container beside the last interval. reset() frees all of it for a
 * new pass.
 */
#include "las/filter/thinning_criteria.hpp"

#include <cmath>

#include "las/filter/lascriteria.hpp"

// Cell and slot numbers stay within +-2^62 so that differences of two of
// them never overflow.
static constexpr I64 kLimit = I64(1) << 62;
static constexpr I64 kNaNSlot = -kLimit - 1;

// Flooring makes negatives round down: 2.65 gives 2 and -0.05 gives -1. NaN fails f != f's
// opposite test because it is unequal to itself, and infinities land on the clamped ends.
I64 thin_slot_number(F64 quotient) {
  const F64 f = std::floor(quotient);
  if (f != f) return kNaNSlot;
  if (f >= F64(kLimit)) return kLimit;
  if (f < -F64(kLimit)) return -kLimit;
  return I64(f);
}

// Dense rows beyond this many are allocated only as the points justify them.
static constexpr U64 kFreeRows = 65536;
// A row's bit set may reach 256 words plus this many per cell set in it.
static constexpr U64 kWordsPerCell = 8;

std::string LAScriterionThinWithGrid::get_command() const {
  return lf::command_text(name(), std::fabs(grid_spacing_));
}

I64 LAScriterionThinWithGrid::cell_number(F64 coordinate) const {
  return thin_slot_number(coordinate / F64(grid_spacing_));
}

U32* LAScriterionThinWithGrid::dense_word(I64 row, I64 column, U32* bit, bool grow) {
  // Rows below the anchor go to lower_ from index 0 (row anchor-1 is index 0), and rows at or
  // above it go to upper_. Columns split the same way around the row's own anchor.
  const I64 relative = row - anchor_row_;
  std::vector<Row>& side = relative >= 0 ? upper_ : lower_;
  const U64 index = relative >= 0 ? U64(relative) : U64(-(relative + 1));
  if (index >= side.size()) {
    // Rows are only allocated up to 65536 plus the points seen so far, and they grow in blocks of
    // 1024: index 3000 resizes to 3072.
    if (!grow || index >= kFreeRows + points_seen_) return nullptr;
    side.resize((index / 1024 + 1) * 1024);
  }
  Row& r = side[index];
  if (!r.present) {
    if (!grow) return nullptr;
    r.present = true;
    r.anchor = column;
  }
  const I64 k = column - r.anchor;
  std::vector<U32>& store = k >= 0 ? r.right : r.left;
  const U64 position = k >= 0 ? U64(k) : U64(-(k + 1));
  const U64 word = position / 32;
  if (word >= store.size()) {
    // A row's bits grow only to 256 words plus 8 per cell already set, in blocks of 8 words. Past
    // that, null is returned and the caller uses far_.
    if (!grow || word >= 256 + kWordsPerCell * r.cells) return nullptr;
    store.resize((word / 8 + 1) * 8, 0u);
  }
  *bit = 1u << (position % 32);
  if (grow) r.cells++;  // the caller sets the bit
  return &store[word];
}

bool LAScriterionThinWithGrid::filter(const LASpoint* point) {
  const I64 row = cell_number(point->get_y());
  if (!anchored_) {
    anchored_ = true;
    anchor_row_ = row;
  }
  const I64 column = cell_number(point->get_x());
  points_seen_++;
  U32 bit = 0;
  U32* word = dense_word(row, column, &bit, false);
  if (word != nullptr && (*word & bit) != 0) return true;
  // This runs even after the dense probe missed. A cell sent to far_ earlier may since have come
  // within reach of grown dense stores, and without this check it would be kept twice.
  if (!far_.empty() && far_.count(Cell{row, column}) != 0) return true;
  word = dense_word(row, column, &bit, true);
  if (word != nullptr) {
    *word |= bit;
  } else {
    far_.insert(Cell{row, column});
  }
  return false;
}

void LAScriterionThinWithGrid::reset() {
  anchored_ = false;
  anchor_row_ = 0;
  // Swapping with empty containers releases their memory. Clearing anchored_ lets the next pass
  // anchor at its own first point.
  std::vector<Row>().swap(lower_);
  std::vector<Row>().swap(upper_);
  std::unordered_set<Cell, CellHash>().swap(far_);
  points_seen_ = 0;
}

size_t LAScriterionThinWithGrid::memory_used() const {
  size_t bytes = (lower_.capacity() + upper_.capacity()) * sizeof(Row);
  for (const std::vector<Row>* side : {&lower_, &upper_}) {
    for (const Row& r : *side) bytes += (r.right.capacity() + r.left.capacity()) * sizeof(U32);
  }
  bytes += far_.size() * (sizeof(Cell) + 2 * sizeof(void*)) + far_.bucket_count() * sizeof(void*);
  return bytes;
}

std::string LAScriterionThinWithTime::get_command() const {
  return lf::command_text(name(), std::fabs(time_spacing_));
}

bool LAScriterionThinPointsWithTime::filter(const LASpoint* point) {
  const I64 slot = thin_slot_number(point->gps_time / time_spacing_);
  if (has_last_ && slot == last_slot_) return true;
  has_last_ = true;
  last_slot_ = slot;
  return !slots_.insert(slot).second;
}

bool LAScriterionThinPulsesWithTime::filter(const LASpoint* point) {
  const F64 t = point->gps_time;
  const I64 slot = thin_slot_number(t / time_spacing_);
  // Within the last interval a point is kept only when it has the time of that interval's first
  // pulse, so every return of that pulse survives. emplace leaves an existing entry untouched, so
  // last_time_ holds the first pulse's time.
  if (has_last_ && slot == last_slot_) return t != last_time_;
  const auto entry = slots_.emplace(slot, t);
  has_last_ = true;
  last_slot_ = slot;
  last_time_ = entry.first->second;
  if (entry.second) return false;  // first pulse of its slot
  return t != last_time_;
}
