// The point source interface: every reader owns one header and one point and
// leaves the next point in `point` on each successful read_point().
#pragma once

#include <memory>
#include <string>

#include "las/core/lasheader.hpp"
#include "las/core/laspoint.hpp"
#include "las/core/types.hpp"
#include "las/index/area_query.hpp"

class ByteStreamIn;
class LASfilter;
class LAStransform;
class LASignore;
class Seekmap;

class LASreader {
 public:
  LASheader header;
  LASpoint point;
  I64 point_count = 0;
  I64 points_read = 0;

  LASreader();
  virtual ~LASreader();
  LASreader(const LASreader&) = delete;
  LASreader& operator=(const LASreader&) = delete;

  // 1 LAS, 2 VZK, 3 BIN, 4 QFIT, 6 TXT, 7 SHP, 8 PLY, 9 ASC, 10 BIL and DTM.
  virtual I32 get_format() const = 0;
  virtual bool has_layers() const { return false; }
  // Neither is owned. An active area query stays active.
  virtual void set_filter(LASfilter* filter);
  virtual void set_transform(LAStransform* transform);
  // Reads only the points inside the area from now on; an empty query ends
  // the area query. The header states the area's box while it is active.
  virtual bool set_area_query(const AreaQuery& area);
  bool inside_none() { return set_area_query(AreaQuery()); }
  bool inside_tile(F32 ll_x, F32 ll_y, F32 size) {
    return set_area_query(AreaQuery::tile(ll_x, ll_y, size));
  }
  bool inside_circle(F64 center_x, F64 center_y, F64 radius) {
    return set_area_query(AreaQuery::circle(center_x, center_y, radius));
  }
  bool inside_rectangle(F64 min_x, F64 min_y, F64 max_x, F64 max_y) {
    return set_area_query(AreaQuery::rectangle(min_x, min_y, max_x, max_y));
  }
  virtual bool seek(I64 index) = 0;
  virtual ByteStreamIn* get_stream() const = 0;
  virtual void close(bool close_stream = true) = 0;

  // Area query, then filter, then transform.
  bool read_point() { return (this->*read_simple)(); }

  LASfilter* get_filter() const { return filter; }
  LAStransform* get_transform() const { return transform; }
  // Rules that the overlap tool applies; attached by the reader factory, not owned.
  void set_ignore(LASignore* rules) { ignore = rules; }
  LASignore* get_ignore() const { return ignore; }
  // Takes the spatial index that area queries read through; one whose runs
  // reach beyond the points is refused and the reader goes on without.
  void set_index(std::unique_ptr<Seekmap> spatial_index);
  Seekmap* get_index() const { return index.get(); }
  // Attaches the index file beside `file_name` when there is a readable one.
  void load_index(const char* file_name);

  // The area query this reader applies or states; readers that hand the
  // query on to the reader they wrap hold none themselves.
  const AreaQuery& get_area_query() const { return query; }
  // 0 none, 1 tile, 2 circle, 3 rectangle.
  U32 get_inside() const { return U32(query.kind()); }

  // True once reading stopped on damaged point data (not on a clean end or
  // a truncated file), so that callers can fail the run.
  bool failed() const { return failed_; }
  // True when the point data ended before the announced count.
  bool truncated() const { return truncated_; }
  // Of a truncated input: the points read and the points it claimed, -1
  // where the format does not tell.
  I64 shortfall_read() const { return shortfall_read_; }
  I64 shortfall_claimed() const { return shortfall_claimed_; }
  // The file that fell short when it is not this reader's own (a merged
  // input's), else "".
  const std::string& shortfall_input() const { return shortfall_input_; }
  // True once the header's scale factors and offsets changed while points
  // were read (text whose later points do not fit the first point's): a
  // header copied before holds the points read since no more.
  bool requantized() const { return requantized_; }

 protected:
  // Reads the next stored point into `point`.
  virtual bool fetch_point() = 0;
  // Reselects the read operations after a change of filter, transform or query.
  void select_read_operations();

  // Makes `area` the query and puts its box into the header, keeping the
  // file's own box to give back when the query ends; a tile's upper bounds
  // end `tile_step` scale factors short of its edges. Readers that test
  // points elsewhere use only this part of a query.
  void record_query_box(const AreaQuery& area, F64 tile_step);

  void set_failed() { failed_ = true; }
  void set_truncated() { truncated_ = true; }
  void set_truncated(I64 read, I64 claimed) {
    truncated_ = true;
    shortfall_read_ = read;
    shortfall_claimed_ = claimed;
  }
  void set_requantized() { requantized_ = true; }
  void set_shortfall_input(const std::string& name) { shortfall_input_ = name; }
  void clear_status() {
    failed_ = truncated_ = requantized_ = false;
    shortfall_read_ = shortfall_claimed_ = -1;
    shortfall_input_.clear();
  }
  // Passes on how the reading of a reader that delivered the points ended.
  void take_status(const LASreader& from) {
    if (from.failed_) failed_ = true;
    if (from.requantized_) requantized_ = true;
    if (from.truncated_) {
      truncated_ = true;
      shortfall_read_ = from.shortfall_read_;
      shortfall_claimed_ = from.shortfall_claimed_;
      shortfall_input_ = from.shortfall_input_;
    }
  }

  LASfilter* filter = nullptr;
  LAStransform* transform = nullptr;
  LASignore* ignore = nullptr;
  std::unique_ptr<Seekmap> index;

 private:
  using ReadOperation = bool (LASreader::*)();
  ReadOperation read_simple;
  ReadOperation read_complex;

  bool read_fetch() { return fetch_point(); }
  bool read_nothing() { return false; }
  bool read_filtered();
  void forget_transformed_class();
  bool read_transformed();
  bool read_filtered_transformed();
  bool read_inside();
  // The next point an area query looks at: through the index when there is one.
  bool fetch_candidate();
  void intersect_index();

  AreaQuery query;
  AreaBox own_box;  // the header's box before the query
  bool query_disjoint = false;

  bool failed_ = false;
  bool truncated_ = false;
  bool requantized_ = false;
  I64 shortfall_read_ = -1;
  I64 shortfall_claimed_ = -1;
  std::string shortfall_input_;
};

// The one error line of an input that ended before the points it claims:
// how many of how many, where the claim is known (`claimed` > `read` >= 0).
void print_shortfall(const char* input, I64 read, I64 claimed);
