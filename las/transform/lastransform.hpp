// On-the-fly point transform: an ordered list of operations built from
// options such as -translate_xyz or -set_classification, applied to every
// point a reader delivers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "las/core/laspoint.hpp"
#include "las/core/option_scan.hpp"
#include "las/core/types.hpp"
#include "las/filter/lasoption_parser.hpp"
#include "las/transform/lasquantizer.hpp"

class LASfilter;

class LASoperation : public LASoptionItem {
 public:
  virtual void transform(LASpoint* point) = 0;
  // Restores per-pass state; the base clears the overflow count.
  void reset() override { overflows_ = 0; }

  // Coordinates that did not fit the 32-bit integers since the last reset.
  I64 overflows() const { return overflows_; }
  void clear_overflows() { overflows_ = 0; }

 protected:
  // Write-back of a scaled coordinate; a value outside the 32-bit range (or
  // NaN) stores the point's defined wrapped value and is counted. The
  // quantizer settles nearly every value without set_x's division.
  void store_x(LASpoint* point, F64 x) {
    store<LASquantizer::X, &LASpoint::X, &LASpoint::set_x>(point, x, point->scale_offset->x_offset,
                                                           point->scale_offset->x_scale_factor);
  }
  void store_y(LASpoint* point, F64 y) {
    store<LASquantizer::Y, &LASpoint::Y, &LASpoint::set_y>(point, y, point->scale_offset->y_offset,
                                                           point->scale_offset->y_scale_factor);
  }
  void store_z(LASpoint* point, F64 z) {
    store<LASquantizer::Z, &LASpoint::Z, &LASpoint::set_z>(point, z, point->scale_offset->z_offset,
                                                           point->scale_offset->z_scale_factor);
  }
  // The same as store_x then store_y.
  void store_xy(LASpoint* point, F64 x, F64 y) {
    if (LAS_UNLIKELY(!quantizer_.store_xy(point, x, y))) {
      store_x(point, x);
      store_y(point, y);
    }
  }

 private:
  template <LASquantizer::Axis A, I32 LASpoint::*Raw, bool (LASpoint::*Set)(F64)>
  void store(LASpoint* point, F64 value, F64 offset, F64 scale) {
    if (LAS_UNLIKELY(!quantizer_.store(A, point->*Raw, value, offset, scale) &&
                     !(point->*Set)(value))) {
      overflows_++;
    }
  }

  friend class LAStransform;
  template <class Op>
  friend class LASchained;

  // This operation, then every one after it. LASchained overrides it so
  // that each step is one direct call and the hand-over a tail call; a
  // call per operation from a loop costs more than a cheap operation.
  virtual void transform_chain(LASpoint* point) {
    transform(point);
    if (next_) next_->transform_chain(point);
  }

  I64 overflows_ = 0;
  LASoperation* next_ = nullptr;  // set by the owning LAStransform
  LASquantizer quantizer_;
};

// The form in which the parser creates every operation: Op's own transform
// inlined into its chain step. Nothing else about Op changes.
template <class Op>
class LASchained final : public Op {
 public:
  using Op::Op;

 private:
  void transform_chain(LASpoint* point) override {
    Op::transform(point);
    if (LASoperation* next = this->next_) next->transform_chain(point);
  }
};

class LAStransform : public LASoptionParser<LAStransform> {
 public:
  LAStransform();
  ~LAStransform();

  // Consumes (blanks) the transform options and their values in
  // argv[1..argc-1] and leaves all other arguments alone. False after
  // printing an error; operations added before the error stay.
  bool parse(int argc, char* argv[]);
  using LASoptionParser<LAStransform>::parse;
  // Its options, one line each with what it does.
  static OptionHelpTable help();
  void usage() const;

  void add_operation(std::unique_ptr<LASoperation> operation);
  // Removes the first operation of that name, if any.
  void remove_operation(const char* name);
  // Replaces every point-source assignment by one with this value, placed
  // after all other operations.
  void add_set_point_source(U16 value);

  // Takes the filter that selects which points are transformed; none
  // also forgets -filtered_transform.
  void set_filter(std::unique_ptr<LASfilter> filter);
  LASfilter* get_filter() const { return filter_.get(); }
  // True once -filtered_transform was parsed.
  bool is_filtered() const { return filtered_; }

  // Points the filter drops are left as they are; all others pass through
  // every operation in order.
  void transform(LASpoint* point) {
    if (filter_ && filtered_out(point)) return;
    if (first_) first_->transform_chain(point);
  }
  // Starts a new pass: operations and the held filter restore their state.
  void reset();

  // The filter's text with -filtered_transform (when a filter is held),
  // then every operation's text.
  std::string get_command() const;

  // Prints one warning per operation that overflowed and clears the counts,
  // so that each overflow is reported once. Readers call it when they close.
  void report_overflows();
  I64 total_overflows() const;

  bool active() const { return !operations_.empty(); }
  size_t num_operations() const { return operations_.size(); }
  const LASoperation* operation(size_t i) const { return operations_[i].get(); }
  U32 field_mask() const { return field_mask_of(operations_); }
  void clean();

 private:
  bool filtered_out(const LASpoint* point);
  // Links every operation to the one after it.
  void link();

  std::vector<std::unique_ptr<LASoperation>> operations_;
  LASoperation* first_ = nullptr;  // operations_[0], for the per-point call
  bool filtered_ = false;
  std::unique_ptr<LASfilter> filter_;
};
