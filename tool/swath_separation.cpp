/*
 * Collects, per flightline, the height, intensity and count sums of the points used in a raster of
 * 16-pixel tiles, then turns them into three GeoTIFFs and per-pair statistics. SwathSeparation
 * owns one raster per line, found by ID through index_of_id_ or begun per file, and any off-grid
 * point or storage error marks the run failed. write() ranks the lines that hold tiles, and
 * visit_tiles() hands each tile's cells, in image order, to a SwathImageMaker. The maker needs
 * begin(), then tile() in that order, then finish(); after any failure only discard() is left, and
 * it removes all three files.
 */
#include "tool/swath_separation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "las/core/messages.hpp"
#include "las/core/unaligned.hpp"

namespace {

using unaligned::load;
using unaligned::store;

// Cell layout: the sum of heights, the sum of intensities, the count.
constexpr U32 kLayers[] = {64, 64, 32, 0};
// Tiles are 16 pixels a side, so a tile index is four bits short of a pixel index.
constexpr U32 kSide = SwathTileCells::kSide;
constexpr U32 kShift = 4;  // log2 of the side

using swath_cells::add_sums;

// Reports the count of cell i, clamped to the I32 maximum, and whether the cell holds any point.
bool get_count(const LASraster& r, const U8* tile, U32 i, I32* value, U32) {
  const U32 n = load<U32>(tile + r.layer_offset(2) + 4 * i);
  *value = I32(std::min<U32>(n, 0x7FFFFFFFu));
  return n != 0;
}

// Zeroes all three layers of cell i, so a reused cell starts with no sums.
void clear_sums(LASraster& r, U8* tile, U32 i) {
  store<U32>(tile + r.layer_offset(2) + 4 * i, 0);
  store<F64>(tile + r.layer_offset(0) + 8 * i, 0.0);
  store<U64>(tile + r.layer_offset(1) + 8 * i, 0);
}

// A tile index of side 16 as a signed index: the tiles of negative cells
// have the high indices.
inline I32 signed_tile(U32 t) {
  // Sign-extends from the 28 bits a tile index can use: t = 0x0FFFFFFF shifts to 0xFFFFFFF0, which
  // is -16, and the arithmetic shift gives tile -1.
  return I32(t << kShift) >> kShift;
}

// Said where the pairs of flightlines in the statistics pass their limit.
void refuse_pairs(size_t ids) {
  // Gives the number of IDs, so the user can see how many supposed flightlines met.
  print_error(
      "the swath separation statistics would list more than %llu pairs of flightlines "
      "among %llu IDs. so many IDs are not flightlines: number them with "
      "'-recover_flightlines' or '-files_are_flightlines', or leave out "
      "'-swath_separation'\n",
      (unsigned long long)SwathImageMaker::kMaxPairs, (unsigned long long)ids);
}

struct Colour {
  int r, g, b;
};
constexpr Colour kGreen = {0, 255, 0};
constexpr Colour kYellow = {255, 255, 0};
constexpr Colour kRed = {255, 0, 0};

// A quarter of the colour over three quarters of the grey, rounded.
inline U8 blend(int colour, int grey) {
  // The +2 rounds to nearest: red 255 over grey 128 gives (255 + 384 + 2) / 4 = 160.
  return U8((colour + 3 * grey + 2) / 4);
}

}  // namespace

// The root of the mean squared difference; a pair with no pixel reports 0 instead of dividing by
// zero.
F64 SwathPair::rmsdz() const {
  return pixels ? std::sqrt(sum_squares / F64(pixels)) : 0.0;
}

F64 SwathSummary::rmsdz() const {
  return pixels ? std::sqrt(sum_squares / F64(pixels)) : 0.0;
}

SwathSeparation::SwathSeparation(const Settings& settings, LASrasterBudget* budget)
    : settings_(settings), budget_(budget) {}

SwathSeparation::~SwathSeparation() = default;

// Every line gets its own raster of 16-pixel tiles with the sums layers and the decision's shared
// budget, so all lines spill under one limit.
std::unique_ptr<LASraster> SwathSeparation::make_raster() const {
  auto raster = std::make_unique<LASraster>();
  raster->set_step(settings_.pixel_size);
  raster->set_own_statistic(kLayers, add_sums, get_count, clear_sums);
  if (budget_) {
    raster->set_memory_budget(budget_->limit);
    raster->set_shared_budget(budget_);
  }
  raster->set_tile_size(kSide);
  if (!settings_.temporary_base.empty()) {
    raster->set_temporary_base_name(settings_.temporary_base.c_str());
  }
  return raster;
}

// The map holds indices, not pointers, because push_back may move the Line entries; the raster
// pointer returned stays valid since the unique_ptr owns it.
LASraster* SwathSeparation::line_of(U16 id) {
  const auto found = index_of_id_.find(id);
  if (found != index_of_id_.end()) return lines_[found->second].raster.get();
  Line line;
  line.id = id;
  line.raster = make_raster();
  lines_.push_back(std::move(line));
  index_of_id_.emplace(id, lines_.size() - 1);
  return lines_.back().raster.get();
}

// The new line keeps ID 0 until end_file() names it, and add() puts points into it through
// current_.
void SwathSeparation::begin_file() {
  Line line;
  line.raster = make_raster();
  lines_.push_back(std::move(line));
  current_ = lines_.back().raster.get();
}

void SwathSeparation::end_file(U16 id) {
  // Names the line begun last; with no line begun, only current_ is cleared.
  if (!lines_.empty()) lines_.back().id = id;
  current_ = nullptr;
}

void SwathSeparation::refuse_off_grid(const LASpoint& point) {
  print_error(
      "point at x %.10g y %.10g is off the swath separation grid of pixel size %g. use a larger "
      "'-ssi_step'\n",
      point.get_x(), point.get_y(), settings_.pixel_size);
  failed_ = true;
}

// Besides off-grid points, any tile a raster failed to store makes the images incomplete, so both
// refuse them.
bool SwathSeparation::failed() const {
  if (failed_) return true;
  for (const Line& line : lines_) {
    if (line.raster && line.raster->get_storage_errors() != 0) return true;
  }
  return false;
}

// Lines without tiles are left out; stable_sort keeps table order among equal IDs, which fixes
// each line's rank for the pair keys.
SwathSeparation::Ranked SwathSeparation::rank_lines() const {
  Ranked ranked;
  for (U32 k = 0; k < lines_.size(); k++) {
    if (lines_[k].raster && lines_[k].raster->has_tiles()) ranked.lines.push_back(k);
  }
  std::stable_sort(ranked.lines.begin(), ranked.lines.end(),
                   [this](U32 a, U32 b) { return lines_[a].id < lines_[b].id; });
  // The bounds are the union of every ranked raster's columns and rows, seeded by the first.
  for (size_t rank = 0; rank < ranked.lines.size(); rank++) {
    const LASraster& raster = *lines_[ranked.lines[rank]].raster;
    ranked.ids.push_back(lines_[ranked.lines[rank]].id);
    if (rank == 0) {
      ranked.min_column = raster.get_min_column();
      ranked.min_row = raster.get_min_row();
      ranked.max_column = raster.get_max_column();
      ranked.max_row = raster.get_max_row();
    } else {
      ranked.min_column = std::min(ranked.min_column, raster.get_min_column());
      ranked.min_row = std::min(ranked.min_row, raster.get_min_row());
      ranked.max_column = std::max(ranked.max_column, raster.get_max_column());
      ranked.max_row = std::max(ranked.max_row, raster.get_max_row());
    }
  }
  return ranked;
}

// Lists every (tile row, tile column, rank) that holds sums and sorts it north first (rows
// descending), then west to east, then by rank, so equal tiles form consecutive runs.
bool SwathSeparation::visit_tiles(const Ranked& ranked, const TileVisitor& visit) {
  struct Holder {
    I32 row, column;
    U32 rank;
  };
  std::vector<Holder> holders;
  for (U32 rank = 0; rank < ranked.lines.size(); rank++) {
    for (const auto& t : lines_[ranked.lines[rank]].raster->tile_indices()) {
      holders.push_back({signed_tile(t.second), signed_tile(t.first), rank});
    }
  }
  std::sort(holders.begin(), holders.end(), [](const Holder& a, const Holder& b) {
    if (a.row != b.row) return a.row > b.row;
    if (a.column != b.column) return a.column < b.column;
    return a.rank < b.rank;
  });
  std::vector<SwathTileCells> scratch;
  std::vector<const SwathTileCells*> cells;
  // Each pass handles one run [h, end): all lines holding the same tile.
  for (size_t h = 0; h < holders.size();) {
    const I32 row = holders[h].row, column = holders[h].column;
    size_t end = h;
    while (end < holders.size() && holders[end].row == row && holders[end].column == column) end++;
    // The sums of holder k's line in this tile, with its raster.
    auto sums_of = [&](size_t k, const LASraster** raster) -> const U8* {
      LASraster& r = *lines_[ranked.lines[holders[k].rank]].raster;
      *raster = &r;
      const U8* buffer = r.tile_cells(U32(column), U32(row));
      if (!buffer) print_error("the swath separation sums could not be read back\n");
      return buffer;
    };
    // Lines enough to pass the pairs' limit in one pixel: count them per
    // pixel first, without the copy of every line's sums that tens of
    // thousands of IDs in one tile would cost.
    if (U64(end - h) * U64(end - h - 1) / 2 > SwathImageMaker::kMaxPairs) {
      std::vector<U32> present(kSide * kSide, 0);
      for (size_t k = h; k < end; k++) {
        const LASraster* raster = nullptr;
        const U8* buffer = sums_of(k, &raster);
        if (!buffer) return false;
        const U8* counts = buffer + raster->layer_offset(2);
        for (U32 i = 0; i < kSide * kSide; i++) present[i] += load<U32>(counts + 4 * i) ? 1 : 0;
      }
      const U64 most = *std::max_element(present.begin(), present.end());
      if (most > 1 && most * (most - 1) / 2 > SwathImageMaker::kMaxPairs) {
        refuse_pairs(ranked.ids.size());
        return false;
      }
    }
    // Scratch only grows and is reused tile after tile; the pointers in cells are taken after the
    // resize, so they stay valid during visit.
    if (scratch.size() < end - h) scratch.resize(end - h);
    cells.clear();
    for (size_t k = h; k < end; k++) {
      const LASraster* raster = nullptr;
      const U8* buffer = sums_of(k, &raster);
      if (!buffer) return false;
      SwathTileCells& c = scratch[k - h];
      c.line = holders[k].rank;
      memcpy(c.z_sum, buffer + raster->layer_offset(0), sizeof(c.z_sum));
      memcpy(c.intensity_sum, buffer + raster->layer_offset(1), sizeof(c.intensity_sum));
      memcpy(c.count, buffer + raster->layer_offset(2), sizeof(c.count));
      cells.push_back(&c);
    }
    if (!visit(column, row, cells)) return false;
    h = end;
  }
  // Reading tiles back can record storage errors in the rasters, which only failed() reveals.
  if (failed()) {
    print_error("the swath separation sums could not be read back\n");
    return false;
  }
  return true;
}

bool SwathSeparation::write(const std::string& dz_name, const std::string& count_name,
                            const std::string& ssi_name, GeoReference where,
                            SwathSummary* summary) {
  // An off-grid point or a storage error found while collecting stops the run before any file is
  // opened.
  if (failed()) return false;
  const Ranked ranked = rank_lines();
  if (ranked.lines.empty()) {
    print_warning(
        "no point fit for the swath separation images (last returns, not withheld, not "
        "noise). none written\n");
    // Returns true without touching summary, so its file names stay as they were.
    return true;
  }
  SwathImageMaker maker;
  if (!maker.begin(settings_, ranked.ids, ranked.min_column, ranked.min_row, ranked.max_column,
                   ranked.max_row, intensity_min_, intensity_max_, dz_name, count_name, ssi_name,
                   std::move(where))) {
    return false;
  }
  const bool visited = visit_tiles(
      ranked, [&maker](I32 column, I32 row, const std::vector<const SwathTileCells*>& c) {
        return maker.tile(column, row, c);
      });
  if (!visited) {
    // Removes the partly written images, since visit_tiles may have stopped on a read error the
    // maker never saw.
    maker.discard();
    return false;
  }
  return maker.finish(summary);
}

// The products are taken in F64 so that sizes near the limits cannot overflow.
bool SwathSeparation::refuse_size(F64 columns, F64 rows, F64 pixel_size) {
  const auto too_large = [](F64 w, F64 h) {
    return w > F64(kMaxSide) || h > F64(kMaxSide) || w * h > F64(kMaxPixels);
  };
  if (!too_large(columns, rows)) return false;
  // The smallest pixel size, doubled from this one, that fits: a pixel
  // twice as large covers at most half the columns plus one more.
  F64 fit = pixel_size;
  for (F64 w = columns, h = rows; too_large(w, h);) {
    fit *= 2.0;
    // Example: 300000 x 10 pixels passes kMaxSide; one doubling gives floor(300001 / 2) + 1 =
    // 150001 by 6, which fits, so the message names twice the pixel size.
    w = std::floor((w + 1.0) / 2.0) + 1.0;
    h = std::floor((h + 1.0) / 2.0) + 1.0;
  }
  print_error(
      "the swath separation images would be %.0f x %.0f pixels of size %g, more than %lld "
      "pixels. a '-ssi_step' of %g would fit\n",
      columns, rows, pixel_size, (long long)kMaxPixels, fit);
  return true;
}

bool SwathSeparation::refuse_box(F64 min_x, F64 min_y, F64 max_x, F64 max_y, F64 pixel_size) {
  // Counts pixel indices spanned: x from 0.5 to 10.2 at size 1 covers columns 0 to 10, 11 columns.
  const F64 columns = std::floor(max_x / pixel_size) - std::floor(min_x / pixel_size) + 1.0;
  const F64 rows = std::floor(max_y / pixel_size) - std::floor(min_y / pixel_size) + 1.0;
  // Infinite, NaN or inverted boxes are not refused here; the images check their own size later.
  if (!std::isfinite(columns) || !std::isfinite(rows) || columns < 1.0 || rows < 1.0) {
    return false;
  }
  return refuse_size(columns, rows, pixel_size);
}

bool SwathImageMaker::begin(const SwathSeparation::Settings& settings, const std::vector<U16>& ids,
                            I32 min_column, I32 min_row, I32 max_column, I32 max_row,
                            U16 intensity_min, U16 intensity_max, const std::string& dz_name,
                            const std::string& count_name, const std::string& ssi_name,
                            GeoReference where) {
  settings_ = settings;
  ids_ = ids;
  // I64 keeps max minus min from overflowing when the bounds lie near both ends of the I32 range.
  const I64 width = I64(max_column) - I64(min_column) + 1;
  const I64 height = I64(max_row) - I64(min_row) + 1;
  if (SwathSeparation::refuse_size(F64(width), F64(height), settings.pixel_size)) return false;
  min_column_ = min_column;
  min_row_ = min_row;
  max_row_ = max_row;
  width_ = U32(width);
  height_ = U32(height);
  intensity_min_ = F64(intensity_min);
  // Equal minimum and maximum intensity give span 0, which pixel() shows as mid-grey 128.
  intensity_span_ = intensity_max > intensity_min ? F64(intensity_max - intensity_min) : 0.0;
  where.pixel_size = settings.pixel_size;
  where.west = F64(min_column) * settings.pixel_size;
  where.north = (F64(max_row) + 1.0) * settings.pixel_size;
  // The nodata tag of the height image is the text of kNoData with no decimals.
  char no_data[32];
  snprintf(no_data, sizeof(no_data), "%.0f", F64(SwathSeparation::kNoData));
  // If any image cannot be opened, all three are discarded, so none is left half-made.
  if (!dz_.open(dz_name, width_, height_, GeoTiffWriter::Pixels::FLOAT32, where, no_data) ||
      !count_.open(count_name, width_, height_, GeoTiffWriter::Pixels::BYTE, where) ||
      !ssi_.open(ssi_name, width_, height_, GeoTiffWriter::Pixels::RGBA, where)) {
    discard();
    return false;
  }
  // Full-width rows for image rows no tile covers: nodata heights, zero counts, transparent
  // colour.
  empty_dz_.assign(width_, SwathSeparation::kNoData);
  empty_count_.assign(width_, 0);
  empty_ssi_.assign(size_t(width_) * 4, 0);
  // A band holds the 16 image rows of one tile row across the whole width.
  band_dz_.resize(size_t(width_) * kSide);
  band_count_.resize(size_t(width_) * kSide);
  band_ssi_.resize(size_t(width_) * kSide * 4);
  next_row_ = 0;
  have_band_ = false;
  pairs_.clear();
  too_many_pairs_ = false;
  return true;
}

bool SwathImageMaker::tile(I32 tile_column, I32 tile_row,
                           const std::vector<const SwathTileCells*>& cells) {
  // A new tile row ends the band held: it is written out before the buffers are reset, which is
  // why tiles must arrive north to south.
  if (!have_band_ || tile_row != band_) {
    if (have_band_ && !flush_band()) return false;
    band_ = tile_row;
    have_band_ = true;
    std::fill(band_dz_.begin(), band_dz_.end(), SwathSeparation::kNoData);
    std::fill(band_count_.begin(), band_count_.end(), 0);
    std::fill(band_ssi_.begin(), band_ssi_.end(), 0);
  }
  // One mean per line of this tile, reused by pixel() for each cell.
  if (means_.size() < cells.size()) means_.resize(cells.size());
  for (int y = int(kSide) - 1; y >= 0; y--) {
    const I64 row = I64(tile_row) * kSide + y;
    // Edge tiles reach past the bounds; their rows and columns outside the image are skipped.
    if (row < min_row_ || row > max_row_) continue;
    for (U32 x = 0; x < kSide; x++) {
      const I64 image_x = I64(tile_column) * kSide + x - min_column_;
      if (image_x < 0 || image_x >= I64(width_)) continue;
      pixel(image_x, U32(y), cells, x + kSide * U32(y));
      if (too_many_pairs_) {
        refuse_pairs(ids_.size());
        discard();
        return false;
      }
    }
  }
  return true;
}

// band_row is the cell's row within the tile, which is also its row in the band buffers.
void SwathImageMaker::pixel(I64 x, U32 band_row, const std::vector<const SwathTileCells*>& cells,
                            U32 cell) {
  present_.clear();
  U64 intensity = 0, points = 0;
  for (U32 j = 0; j < cells.size(); j++) {
    const U32 n = cells[j]->count[cell];
    if (n == 0) continue;
    means_[j] = cells[j]->z_sum[cell] / F64(n);
    intensity += cells[j]->intensity_sum[cell];
    points += n;
    present_.push_back(j);
  }
  if (present_.empty()) return;
  const size_t at = size_t(band_row) * width_ + size_t(x);
  // The count image is one byte, so 300 lines in a pixel show as 255.
  band_count_[at] = U8(std::min<size_t>(present_.size(), 255));
  int grey = 128;
  if (intensity_span_ > 0.0) {
    const F64 mean = F64(intensity) / F64(points);
    // Grey spreads the pixel's mean intensity over the run's range: range 0 to 1000 and mean 500
    // give 127.5, rounded to 128.
    grey = int(round_half_away(255.0 * (mean - intensity_min_) / intensity_span_));
    grey = std::max(0, std::min(255, grey));
  }
  U8* rgba = &band_ssi_[at * 4];
  rgba[0] = rgba[1] = rgba[2] = U8(grey);
  rgba[3] = 255;
  // A single flightline gets grey and a count but keeps nodata height difference and adds no pair.
  if (present_.size() < 2) return;
  F64 lowest = means_[present_[0]], highest = lowest;
  for (U32 j : present_) {
    lowest = std::min(lowest, means_[j]);
    highest = std::max(highest, means_[j]);
  }
  const F64 dz = highest - lowest;
  band_dz_[at] = F32(dz);
  // Heights differ by multiples of their scale, which binary holds only to a
  // few ulps: a difference that equals a limit in the data's decimals
  // (100.08 - 100.00) is not below it, however the rounding fell.
  constexpr F64 kTie = 1e-9;
  const F64 t = settings_.threshold;
  // With T = 0.08, a dz stored as 0.0799999999 is not below 0.08 - 1e-9, so it is yellow; dz from
  // 0.16 - 1e-9 upward is red.
  const Colour c = dz < t - kTie ? kGreen : (dz < 2.0 * t - kTie ? kYellow : kRed);
  rgba[0] = blend(c.r, grey);
  rgba[1] = blend(c.g, grey);
  rgba[2] = blend(c.b, grey);
  // present_ follows cells, which are in ascending rank, so a.line < b.line and d is the mean of
  // the lower-ranked line minus that of the higher.
  for (size_t i = 0; i < present_.size(); i++) {
    for (size_t k = i + 1; k < present_.size(); k++) {
      const SwathTileCells& a = *cells[present_[i]];
      const SwathTileCells& b = *cells[present_[k]];
      const F64 d = means_[present_[i]] - means_[present_[k]];
      SwathPair& p = pairs_[(U64(a.line) << 32) | U64(b.line)];
      p.pixels++;
      p.sum += d;
      p.sum_squares += d * d;
      p.max_abs = std::max(p.max_abs, std::fabs(d));
      // Checked after the insertion, so the map may hold kMaxPairs + 1 entries when the images are
      // refused.
      if (pairs_.size() > kMaxPairs) {
        too_many_pairs_ = true;
        return;
      }
    }
  }
}

// Fills rows up to image_row, exclusive, with empty rows, never past the image height; rows are
// written strictly in sequence.
bool SwathImageMaker::write_rows_until(I64 image_row) {
  for (; next_row_ < image_row && next_row_ < I64(height_); next_row_++) {
    if (!dz_.write_row(empty_dz_.data()) || !count_.write_row(empty_count_.data()) ||
        !ssi_.write_row(empty_ssi_.data())) {
      discard();
      return false;
    }
  }
  return true;
}

bool SwathImageMaker::flush_band() {
  // Rows run from the band's highest downwards, and image row = max_row - row: with max_row 100
  // and band 6 (rows 96 to 111), rows above 100 are skipped and row 100 becomes image row 0.
  for (int y = int(kSide) - 1; y >= 0; y--) {
    const I64 row = I64(band_) * kSide + y;
    if (row < min_row_ || row > max_row_) continue;
    const I64 image_row = I64(max_row_) - row;
    if (!write_rows_until(image_row)) return false;
    const size_t at = size_t(y) * width_;
    if (!dz_.write_row(&band_dz_[at]) || !count_.write_row(&band_count_[at]) ||
        !ssi_.write_row(&band_ssi_[at * 4])) {
      discard();
      return false;
    }
    next_row_++;
  }
  have_band_ = false;
  return true;
}

bool SwathImageMaker::finish(SwathSummary* summary) {
  if (have_band_ && !flush_band()) return false;
  // Rows south of the last tile are written empty, so every image gets exactly height_ rows.
  if (!write_rows_until(height_)) return false;
  // The three appear together or not at all.
  if (!dz_.close() || !count_.close() || !ssi_.close()) {
    discard();
    return false;
  }
  // Published in order; if one fails, those already published are removed and the rest discarded,
  // so the three stay together.
  GeoTiffWriter* const images[] = {&dz_, &count_, &ssi_};
  for (size_t k = 0; k < 3; k++) {
    if (!images[k]->publish()) {
      for (size_t j = 0; j < k; j++) std::remove(images[j]->name().c_str());
      discard();
      return false;
    }
  }
  summary->unit = settings_.unit;
  summary->pixel_size = settings_.pixel_size;
  summary->threshold = settings_.threshold;
  summary->quality_level = settings_.quality_level;
  summary->rmsdz_limit = settings_.rmsdz_limit;
  summary->pairs.clear();
  summary->pixels = 0;
  summary->sum_squares = 0.0;
  // The map is ordered by rank key, so pairs come out by the first line's rank, then the second's,
  // and the sums match however the run was split.
  for (auto& entry : pairs_) {
    SwathPair p = entry.second;
    // Ranks in the key are turned back into flightline IDs.
    p.a = ids_[size_t(entry.first >> 32)];
    p.b = ids_[size_t(U32(entry.first))];
    summary->pixels += p.pixels;
    summary->sum_squares += p.sum_squares;
    summary->pairs.push_back(p);
  }
  summary->dz_image = dz_.name();
  summary->count_image = count_.name();
  summary->ssi_image = ssi_.name();
  summary->width = width_;
  summary->height = height_;
  return true;
}

// Each writer removes its file, whether or not it was closed.
void SwathImageMaker::discard() {
  dz_.discard();
  count_.discard();
  ssi_.discard();
}
