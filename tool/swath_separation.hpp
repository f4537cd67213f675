// Swath separation: where flightlines overlap, how far apart their heights
// lie. Per pixel and flightline the first pass sums the heights, intensities
// and counts of the points used (last returns, not withheld, neither noise
// class 7 nor 18); afterwards three GeoTIFFs are made from the sums (the
// largest minus the smallest flightline mean height, the number of
// flightlines, and a colour picture of both over grey intensity) together
// with the height differences of every pair of flightlines that share
// pixels.
//
// The sums live in rasters that share the decision's memory budget and
// spill as it does. The images are made tile by tile in one fixed order (the
// northern tiles first, west to east, within a tile north to south and west
// to east), so that the statistics are the same bytes however the run was
// split up.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "las/core/laspoint.hpp"
#include "las/core/types.hpp"
#include "las/core/unaligned.hpp"
#include "raster/lasraster.hpp"
#include "tool/geotiff_writer.hpp"

namespace swath_cells {

// Adds a point to the sums of its cell: height, intensity and count (layers
// 64, 64 and 32 bits). A count at its maximum takes no more points.
TREVALON_HOT_INLINE void add_sums(LASraster& r, U8* tile, U32 i, const LASpoint& p) {
  using unaligned::load;
  using unaligned::store;
  U8* count = tile + r.layer_offset(2) + 4 * i;
  const U32 n = load<U32>(count);
  if (n == 0xFFFFFFFFu) {
    r.count_overflow();
    return;
  }
  store<U32>(count, n + 1);
  U8* z = tile + r.layer_offset(0) + 8 * i;
  store<F64>(z, load<F64>(z) + p.get_z());
  U8* intensity = tile + r.layer_offset(1) + 8 * i;
  store<U64>(intensity, load<U64>(intensity) + p.intensity);
}

}  // namespace swath_cells

// The heights of one pair of flightlines over the pixels they share:
// differences are the mean of flightline `a` minus that of `b`, a < b by ID.
struct SwathPair {
  U16 a = 0;
  U16 b = 0;
  I64 pixels = 0;
  F64 sum = 0.0;
  F64 sum_squares = 0.0;
  F64 max_abs = 0.0;
  F64 mean() const { return pixels ? sum / F64(pixels) : 0.0; }
  F64 rmsdz() const;
};

// What the report tells of the images and statistics of one decision.
struct SwathSummary {
  std::string unit;  // of the heights: "metre", "foot" or "us_survey_foot"
  F64 pixel_size = 0.0;
  F64 threshold = 0.0;  // T in the heights' unit
  int quality_level = 2;
  F64 rmsdz_limit = 0.0;  // in the heights' unit
  std::vector<SwathPair> pairs;
  I64 pixels = 0;  // shared pixels of all pairs, each pair counted
  F64 sum_squares = 0.0;
  F64 rmsdz() const;
  // The three files, empty when not written.
  std::string dz_image, count_image, ssi_image;
  U32 width = 0, height = 0;
};

// One tile of sums of one flightline, in the order the images are made.
struct SwathTileCells {
  static constexpr U32 kSide = 16;
  static constexpr U32 kCells = kSide * kSide;
  U32 line = 0;  // rank of the flightline: by ID, then by table order
  U32 count[kCells];
  F64 z_sum[kCells];
  U64 intensity_sum[kCells];
};

class SwathSeparation {
 public:
  struct Settings {
    F64 pixel_size = 1.0;
    F64 threshold = 0.08;  // T in the heights' unit
    F64 rmsdz_limit = 0.08;
    int quality_level = 2;
    std::string unit = "metre";
    bool files_are_flightlines = false;
    std::string temporary_base;  // of the rasters' spill files; empty: the default
  };
  // The image is refused beyond these (with a larger pixel size named).
  static constexpr I64 kMaxSide = 1 << 18;
  static constexpr I64 kMaxPixels = I64(1) << 28;
  // Images of columns x rows pixels of `pixel_size` beyond the limits:
  // true after one error line naming a pixel size that fits.
  static bool refuse_size(F64 columns, F64 rows, F64 pixel_size);
  // The same for the pixels that the box from (min_x, min_y) to (max_x,
  // max_y) spans, told before a point is read; a box that is no box
  // (not finite, or max below min) is left to the images themselves.
  static bool refuse_box(F64 min_x, F64 min_y, F64 max_x, F64 max_y, F64 pixel_size);
  static constexpr F32 kNoData = -999999.0f;

  // `budget` is the decision's, which must outlive this object.
  SwathSeparation(const Settings& settings, LASrasterBudget* budget);
  ~SwathSeparation();
  SwathSeparation(const SwathSeparation&) = delete;
  SwathSeparation& operator=(const SwathSeparation&) = delete;

  const Settings& settings() const { return settings_; }

  // The points the images are made of: last returns (the extended return
  // fields for point types 6-10), not withheld, of neither class 7 nor 18.
  static bool uses(const LASpoint& point) {
    if (point.is_extended()) {
      return point.extended_return_number == point.extended_number_of_returns &&
             !point.withheld_flag && (point.extended_classification_flags & 4) == 0 &&
             point.extended_classification != 7 && point.extended_classification != 18;
    }
    return point.return_number == point.number_of_returns && !point.withheld_flag &&
           point.classification != 7 && point.classification != 18;
  }
  // Every point the first pass reads: the intensity range grey is scaled over.
  void note_intensity(const LASpoint& point) {
    if (point.intensity < intensity_min_) intensity_min_ = point.intensity;
    if (point.intensity > intensity_max_) intensity_max_ = point.intensity;
  }
  // A point the decision takes, of flightline `id` (per-input mode) or of
  // the current file (files as flightlines); left out unless uses() it.
  void add(const LASpoint& point, U16 id) {
    if (!uses(point) || failed_) return;
    if (!settings_.files_are_flightlines && (!have_previous_ || id != previous_id_)) {
      current_ = line_of(id);
      previous_id_ = id;
      have_previous_ = true;
    }
    if (current_) add_to(*current_, point);
  }
  // Files as flightlines: the sums of the next file, and its ID once read.
  void begin_file();
  void end_file(U16 id);

  // A point off the 32-bit pixel grid or a raster that could not store a
  // tile (said in one line): no images.
  bool failed() const;

  // Makes the three images beside each other (none when no point was
  // used) with the system of `where` (its pixel size and corner are set
  // here) and fills `summary`. False after one error line; no file then
  // stays.
  bool write(const std::string& dz_name, const std::string& count_name, const std::string& ssi_name,
             GeoReference where, SwathSummary* summary);

  // The flightlines that hold sums, by rank (ID, then table order), and
  // the pixels they cover together.
  struct Ranked {
    std::vector<U32> lines;  // table indices by rank
    std::vector<U16> ids;
    I32 min_column = 0, min_row = 0, max_column = 0, max_row = 0;
  };
  Ranked rank_lines() const;
  // Every tile of sums in the images' order, with the cells of the
  // flightlines that hold it in ascending rank. False after one error line
  // or when `visit` returned false.
  using TileVisitor =
      std::function<bool(I32 tile_column, I32 tile_row, const std::vector<const SwathTileCells*>&)>;
  bool visit_tiles(const Ranked& ranked, const TileVisitor& visit);
  // Files as flightlines: the files begun, and the ID of the last.
  size_t lines_begun() const { return lines_.size(); }
  U16 last_id() const { return lines_.empty() ? 0 : lines_.back().id; }
  U16 intensity_min() const { return intensity_min_; }
  U16 intensity_max() const { return intensity_max_; }

 private:
  struct Line {
    U16 id = 0;
    std::unique_ptr<LASraster> raster;
  };
  LASraster* line_of(U16 id);
  std::unique_ptr<LASraster> make_raster() const;
  void add_to(LASraster& raster, const LASpoint& point) {
    I32 column, row;
    if (!raster.column_of(point.get_x(), &column) || !raster.row_of(point.get_y(), &row)) {
      refuse_off_grid(point);
      return;
    }
    if (!raster.add_to_cell_as<swath_cells::add_sums>(column, row, point)) failed_ = true;
  }
  void refuse_off_grid(const LASpoint& point);

  Settings settings_;
  LASrasterBudget* budget_;
  std::vector<Line> lines_;
  std::unordered_map<U16, size_t> index_of_id_;
  bool have_previous_ = false;
  U16 previous_id_ = 0;
  LASraster* current_ = nullptr;
  U16 intensity_min_ = 65535, intensity_max_ = 0;
  bool failed_ = false;
};

// Makes the three images from tiles of sums given in the order above.
class SwathImageMaker {
 public:
  // Pairs of flightlines that share pixels, one report entry each: a few
  // thousand in real surveys, but every pair of IDs in a small file whose
  // IDs are not flightlines; beyond this the images are refused.
  static constexpr size_t kMaxPairs = size_t(1) << 17;
  // `ids` by rank (ascending). False after one error line.
  bool begin(const SwathSeparation::Settings& settings, const std::vector<U16>& ids, I32 min_column,
             I32 min_row, I32 max_column, I32 max_row, U16 intensity_min, U16 intensity_max,
             const std::string& dz_name, const std::string& count_name, const std::string& ssi_name,
             GeoReference where);
  // The next tile (signed tile indices of 16 pixels); `cells` in ascending
  // rank. Tiles come with their rows from north to south, and within a row
  // from west to east.
  bool tile(I32 tile_column, I32 tile_row, const std::vector<const SwathTileCells*>& cells);
  // Writes what remains, closes the images and fills `summary`.
  bool finish(SwathSummary* summary);
  void discard();

 private:
  bool flush_band();
  bool write_rows_until(I64 image_row);
  void pixel(I64 x, U32 band_row, const std::vector<const SwathTileCells*>& cells, U32 cell);

  SwathSeparation::Settings settings_;
  std::vector<U16> ids_;
  I32 min_column_ = 0, min_row_ = 0, max_row_ = 0;
  U32 width_ = 0, height_ = 0;
  F64 intensity_min_ = 0.0, intensity_span_ = 0.0;
  GeoTiffWriter dz_, count_, ssi_;
  bool have_band_ = false;
  I32 band_ = 0;  // signed tile row of the band held
  std::vector<F32> band_dz_;
  std::vector<U8> band_count_;
  std::vector<U8> band_ssi_;
  std::vector<F32> empty_dz_;
  std::vector<U8> empty_count_, empty_ssi_;
  I64 next_row_ = 0;                // image row written next
  std::map<U64, SwathPair> pairs_;  // by (rank a << 32 | rank b)
  bool too_many_pairs_ = false;
  std::vector<F64> means_;
  std::vector<U32> present_;
};
