// Delivers the points of an inner reader converted into another map
// projection: after the inner reader's filter and transform, before anyone
// else sees them. The header states the target's system (as WKT for point
// types 6 to 10, as geo keys for the others) and no other, and a
// quantization fit for the target's units.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "las/io/lasreader_wrapper.hpp"

class ProjectionConverter;
class Reprojection;

class LASreaderReprojected : public LASreaderWrapper {
 public:
  LASreaderReprojected();
  ~LASreaderReprojected() override;

  // Takes `reader`, whose points are in the converter's source projection,
  // and converts them into its target. `name` names the input in messages.
  // False after printing one error.
  bool open(std::unique_ptr<LASreader> reader, const ProjectionConverter& converter,
            const char* name);
  // Starts over after the inner reader was reopened.
  bool reopens_inner() const override { return true; }
  void restart() override;
  bool has_layers() const override { return inner && inner->has_layers(); }

 protected:
  bool fetch_point() override;

 private:
  // Reads and converts the next batch; false at the end or on an error.
  bool refill();
  // Replaces the input's system in the header by the target's.
  bool state_target_crs(const ProjectionConverter& converter);
  // Quantization and box of the header from the inner header's box.
  void fit_header(const ProjectionConverter& converter);

  std::unique_ptr<Reprojection> reprojection_;
  F64 to_system_ = 1.0;      // source units -> source system units
  F64 from_system_ = 1.0;    // target system units -> target units
  F64 z_to_system_ = 1.0;    // source elevations -> source system heights
  F64 z_from_system_ = 1.0;  // target system heights -> target elevations
  // One batch of points as read, and their coordinates being converted.
  std::vector<std::unique_ptr<LASpoint>> batch_;
  std::vector<F64> x_, y_, z_;
  size_t filled_ = 0;
  size_t next_ = 0;
  I64 delivered_ = 0;
  std::string name_;
};

// With a target projection in `converter`: `reader` wrapped so that its
// points arrive in the target, from the source given on the command line
// (`source_given`) or else from the input's own geo keys or WKT; nothing after
// printing an error. Without a target: `reader` as it is.
std::unique_ptr<LASreader> reproject_input(std::unique_ptr<LASreader> reader,
                                           ProjectionConverter& converter, bool source_given,
                                           const char* name);
