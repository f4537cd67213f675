// The catalogue of cell statistics a raster can keep, chosen by keywords.
#pragma once

#include "raster/lasraster.hpp"

struct LASrasterStatistics {
  // The layer widths and cell operations of one statistic.
  struct Statistic;
  // The lowest-elevation statistic every raster starts with.
  static void install_default(LASraster& raster);
  // Installs the statistic the keyword text names; false (raster unchanged)
  // when it names none or when the raster already holds tiles.
  static bool select(LASraster& raster, const char* text);
  // A statistic outside the catalogue (see LASraster::set_own_statistic).
  static bool install_own(LASraster& raster, const U32* layers, LASrasterAddOp add,
                          LASrasterGetOp get, LASrasterClearOp clear);

 private:
  static void install(LASraster& raster, const Statistic& statistic);
};
