// The files that carry a partial overlap decision between the stages of a
// run spread over many machines: the raster of one flightline file after
// its first pass, or any number of them combined. Combining is associative
// and commutative, so partial results can be reduced in any grouping and
// order and give the same bytes. The layout is described in stage_raster.cpp.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "las/core/types.hpp"
#include "tool/overage_decision.hpp"

class LASraster;

// One input of the run that a file covers.
struct StageLine {
  U32 order = 0;         // index in the run's input list
  bool skipped = false;  // -flag_as_overlap skips it: no cells, no table entry
  bool has_bounds = false;
  I32 min_column = 0, min_row = 0, max_column = 0, max_row = 0;
  I64 points_read = 0;
  I64 points_excluded = 0;
  I64 filled_cells = 0;
  OverageDecision::FlightlineStats stats;  // `marked` is never stored
};

// What a file was made from: the run's settings (its options without the
// inputs and the stage options, one per entry, each under its canonical
// name with its values, in the order given) with their hash, and a hash of
// its inputs (base names and sizes, in list order). Base names, so that
// machines that see the inputs under other paths still agree.
struct StagePrint {
  U64 settings = 0;
  U64 inputs = 0;
  std::vector<std::string> options;
};

// The settings of `words` (a command line without its program name, inputs
// and stage options): an option is a word of a dash and a letter with the
// words up to the next option as its values; other spellings of an option
// take its canonical name and values that are numbers are written alike.
// Options that leave the decision and its outputs as they are (what is said,
// threads, where the inputs are named) are left out.
std::vector<std::string> stage_settings(const std::vector<std::string>& words);
// The hash of such settings.
U64 stage_settings_hash(const std::vector<std::string>& options);

// What every file of one run shares, and what a later stage needs from the
// first input's grid.
struct StageGrid {
  F32 step = 1.0f;
  bool entire_overlap = false;
  U32 input_count = 0;     // inputs of the whole run
  std::string units;       // for the report
  std::string units_from;  // for the report
  StagePrint print;
};

// One covered cell: the order of its best input (the smallest value, on a
// tie the earlier order) and how many inputs cover it.
struct StageCell {
  U32 best = 0;
  U32 covering = 0;
  I32 value = 0;
};

// One tile of cells in the raster tiles' own indexing; only covered cells
// have `covering` > 0.
struct StageTile {
  static constexpr U32 kCells = 100 * 100;
  U32 tile_column = 0;
  U32 tile_row = 0;
  std::vector<StageCell> cells;  // kCells, column + 100 * row within the tile
};

class StageRasterReader {
 public:
  StageRasterReader();
  ~StageRasterReader();
  StageRasterReader(const StageRasterReader&) = delete;
  StageRasterReader& operator=(const StageRasterReader&) = delete;

  // Reads and checks the header and the input table; false after one error
  // line naming the file.
  bool open(const std::string& name);
  const StageGrid& grid() const { return grid_; }
  const std::vector<StageLine>& lines() const { return lines_; }
  // The next tile in ascending tile order; false at the end (`failed()`
  // tells whether that was an error, then said in one line).
  bool next_tile(StageTile& tile);
  bool failed() const { return failed_; }
  const std::string& name() const { return name_; }

 private:
  bool fail(const char* why);
  // After the last tile: the tiles' CRC, then the end of the file.
  bool check_trailer();
  struct Closer {
    void operator()(FILE* f) const;
  };
  std::unique_ptr<FILE, Closer> file_;
  std::string name_;
  StageGrid grid_;
  std::vector<StageLine> lines_;
  U64 tiles_left_ = 0;
  U32 covering_max_ = 0;  // inputs with cells
  U64 last_key_ = 0;
  bool have_key_ = false;
  bool failed_ = false;
  U32 tiles_crc_ = 0;  // of the tiles read so far
};

// The first pass of one input: its raster (null when skipped) into `name`.
bool write_stage_raster(const std::string& name, const StageGrid& grid, const StageLine& line,
                        LASraster* raster);

// Combines the files `inputs` into `output`, tile by tile: memory follows
// the number of inputs, not the grid. Every file must come from a run of
// `input_count` inputs with the same `entire_overlap` and `print`. False
// after one error line.
bool combine_stage_rasters(const std::string& output, const std::vector<std::string>& inputs,
                           U32 input_count, bool entire_overlap, const StagePrint& print);

// False after one error line naming `name` when a file made for `made`
// does not belong to a run of `run`; other settings are named by the first
// option that differs.
bool stage_print_matches(const std::string& name, const StagePrint& made, const StagePrint& run);

// Sets both checksums of a raster file held in memory after its bytes were
// changed on purpose; false when it is too short to hold them.
bool seal_stage_raster(std::string& bytes);

// Union of the bounds of the lines that have cells; false when none has.
bool stage_bounds(const std::vector<StageLine>& lines, I32* min_column, I32* min_row,
                  I32* max_column, I32* max_row);

// The signed cell of a tile's cell; false for the cells past 2^32 that the
// last tile of an axis would hold.
bool stage_cell_position(const StageTile& tile, U32 cell, I32* column, I32* row);
