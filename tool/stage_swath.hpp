// The files that carry the swath separation sums of one flightline file from
// its first pass to the task that makes the images, in a run spread over
// many machines. The task reads them all at once, one tile of each at a
// time, in the order the images are made, so that images and statistics are
// the bytes one process makes. The layout is described in stage_swath.cpp.
#pragma once

#include <string>
#include <vector>

#include "las/core/types.hpp"
#include "tool/stage_raster.hpp"
#include "tool/swath_separation.hpp"

// The name of the swath sums beside a first pass's raster file.
inline std::string swath_stage_file(const std::string& raster) {
  return raster + ".ssw";
}

// The first pass of input `order`: its sums (none when it was skipped:
// `swath` null or without a file begun) beside its raster. False after one
// error line.
bool write_stage_swath(const std::string& name, const StagePrint& print, U32 order, U32 input_count,
                       SwathSeparation* swath, const GeoReference& where);

// Makes the three images from the files of every first pass of a run of
// `input_count` inputs made from `print`, and fills `summary` (its
// settings also when no point was used). False after one error line.
bool make_swath_images_from_stages(const std::vector<std::string>& files, const StagePrint& print,
                                   U32 input_count, const std::string& dz_name,
                                   const std::string& count_name, const std::string& ssi_name,
                                   SwathSummary* summary);

// Sets both checksums of a swath stage file held in memory after its bytes
// were changed on purpose; false when it is too short to hold them.
bool seal_stage_swath(std::string& bytes);
