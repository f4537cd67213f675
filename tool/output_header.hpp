// The header every output of the tool and the programs beside it carries:
// the input's, with their system identifier and generating software, and a
// coordinate system given on the command line without a target (-epsg) in
// place of the input's own.
#pragma once

#include <string>
#include <vector>

#include "las/core/lasheader.hpp"

class ProjectionConverter;

class OutputHeader {
 public:
  // Takes the system given as the source when no target is given: a
  // reprojection's points carry the target's system in their reader's
  // header already.
  void take_given_system(const ProjectionConverter& projection);
  // `output` becomes `input` as every output carries it.
  void prepare(const LASheader& input, LASheader& output) const;
  // True when an output of `written` points should keep the box of `header`
  // rather than the inventory's: an input without points (a grid whose
  // cells all lack data) has a box, the inventory of nothing has none.
  static bool keeps_header_box(const LASheader& header, I64 written);
  // The given system as geo keys (empty when none was given).
  const std::vector<LASvlrKeyEntry>& geo_keys() const { return geo_keys_; }
  const std::vector<F64>& geo_doubles() const { return geo_doubles_; }

 private:
  std::vector<LASvlrKeyEntry> geo_keys_;
  std::vector<F64> geo_doubles_;
  std::string wkt_;  // for point types 6 to 10
};
