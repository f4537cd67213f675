// Reads bytes as the raster file one stage of a spread run hands the next:
// the header, the input table and every tile, as a decide or a second pass
// reads them, as they are and with their checksums set to fit. The reader
// takes a file name, so the bytes go to a file first.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tool/stage_raster.hpp"

namespace {

void read_all(const std::string& path, const std::string& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) return;
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
  StageRasterReader reader;
  if (reader.open(path)) {
    const U32 inputs = reader.grid().input_count;
    StageTile tile;
    while (reader.next_tile(tile)) {
      // What the reader hands on must already be checked.
      if (tile.cells.size() != StageTile::kCells) __builtin_trap();
      for (U32 c = 0; c < StageTile::kCells; c++) {
        const StageCell& cell = tile.cells[c];
        if (cell.covering > inputs || (cell.covering > 0 && cell.best >= inputs)) __builtin_trap();
        I32 column, row;
        if (cell.covering > 0) stage_cell_position(tile, c, &column, &row);
      }
    }
  }
  remove(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path =
      "/tmp/stage_raster_fuzz." + std::to_string(long(getpid())) + ".trs";
  std::string bytes(reinterpret_cast<const char*>(data), size);
  read_all(path, bytes);
  // With checksums that fit, the damage reaches the checks behind them.
  if (seal_stage_raster(bytes)) read_all(path, bytes);
  return 0;
}
