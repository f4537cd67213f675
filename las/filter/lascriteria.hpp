// The criteria of the point filter. Criteria that only differ in the field
// they read, the comparison and their name share one template; the names
// below are the classes the option parser builds.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include "las/core/laspoint.hpp"
#include "las/core/option_text.hpp"
#include "las/filter/lasfilter.hpp"

namespace lasfilter_detail {

// Command-text numbers: doubles like "%lf", floats like "%g", both falling
// back to full precision when the short form would not read back exactly.
inline void append_value(std::string& s, F64 v) {
  append_number(s, v);
}
inline void append_value(std::string& s, F32 v) {
  append_number(s, v);
}
// Integer values are written exactly, each followed by a space like every other value.
inline void append_value(std::string& s, I32 v) {
  append_format(s, "%d ", v);
}
inline void append_value(std::string& s, U16 v) {
  append_format(s, "%d ", int(v));
}
// U8 and U16 are widened to int so that "%d" prints them as numbers and never as characters.
inline void append_value(std::string& s, U8 v) {
  append_format(s, "%d ", int(v));
}
// "%u" keeps values above I32_MAX positive.
inline void append_value(std::string& s, U32 v) {
  append_format(s, "%u ", v);
}

using ::command_word;
// The command word of an option followed by its values.
template <class... V>
std::string command_text(const char* name, V... values) {
  // The fold expression appends the values in order, each through the overload for its own type,
  // so an F32 bound is written as a float and a U8 as an integer.
  std::string s = command_word(name);
  (append_value(s, values), ...);
  return s;
}
// "-keep_class 1 3 " style lists of the bits that are set in `bits`.
std::string bit_list(const char* option, U32 bits, int count);
// The name of the option that keeps or drops points with `count` returns.
const char* count_option(bool keep, U32 count);

// Point fields as comparable numbers, with the field-mask bits they need.
namespace field {
// Fields every point has.
struct always_present {
  // For the fields that derive from it, present() is constant true, so the & in the filters
  // reduces to the comparison alone.
  static bool present(const LASpoint*) { return true; }
};
// A scaled coordinate, read through its getter.
template <F64 (LASpoint::*Get)() const, U32 Mask>
struct scaled : always_present {
  static constexpr U32 mask = Mask;
  // The value is read through the getter, so comparisons use the scaled coordinate and not the
  // stored integer.
  static F64 get(const LASpoint* p) { return (p->*Get)(); }
};
// A plain member of the point, compared as T.
template <class T, auto Member, U32 Mask>
struct member : always_present {
  static constexpr U32 mask = Mask;
  // T is the type the comparison sees. A criterion may store its value in a narrower type, such as
  // U8 for user_data, and the usual arithmetic conversions then compare both as int.
  static T get(const LASpoint* p) { return T(p->*Member); }
};
using x = scaled<&LASpoint::get_x, LAS_FIELD_XY>;
using y = scaled<&LASpoint::get_y, LAS_FIELD_XY>;
using z = scaled<&LASpoint::get_z, LAS_FIELD_Z>;
using X = member<I32, &LASpoint::X, LAS_FIELD_XY>;
using Y = member<I32, &LASpoint::Y, LAS_FIELD_XY>;
using Z = member<I32, &LASpoint::Z, LAS_FIELD_Z>;
using intensity = member<I32, &LASpoint::intensity, LAS_FIELD_INTENSITY>;
using user_data = member<I32, &LASpoint::user_data, LAS_FIELD_USER_DATA>;
using point_source = member<I32, &LASpoint::point_source_ID, LAS_FIELD_POINT_SOURCE>;
using scan_angle = member<I32, &LASpoint::scan_angle_rank, LAS_FIELD_SCAN_ANGLE>;

// Bit fields and derived values have no member pointer; they read themselves.
struct gps_time {
  // gps_time alone can be absent; the Compare and Range filters and it with the comparison, so a
  // point without a time is never dropped by these criteria.
  static constexpr U32 mask = LAS_FIELD_GPS_TIME;
  // Points without GPS time are never judged by time.
  static bool present(const LASpoint* p) { return p->has_gps_time; }
  static F64 get(const LASpoint* p) { return p->gps_time; }
};
struct wavepacket : always_present {
  static constexpr U32 mask = LAS_FIELD_WAVEPACKET;
  // Only element 0 of wave_packet is compared, widened to U32.
  static U32 get(const LASpoint* p) { return p->wave_packet[0]; }
};
struct scanner_channel : always_present {
  static constexpr U32 mask = LAS_FIELD_XY;
  static I32 get(const LASpoint* p) { return p->extended_scanner_channel; }
};
struct scan_direction : always_present {
  static constexpr U32 mask = LAS_FIELD_FLAGS;
  static I32 get(const LASpoint* p) { return p->scan_direction_flag; }
};
// classification and return_number have no present(), so they serve only LAScriterionSet, which
// calls get() and reads mask and never asks present().
struct classification {
  static constexpr U32 mask = LAS_FIELD_CLASSIFICATION;
  static U32 get(const LASpoint* p) { return p->classification; }
};
struct return_number {
  // Mask 0 asks for no field bits, the same mask the return-number tests below pass.
  static constexpr U32 mask = 0;
  static U32 get(const LASpoint* p) { return p->return_number; }
};
struct greenness : always_present {
  static constexpr U32 mask = LAS_FIELD_RGB;
  // The result is 2·green − red − blue and may be negative, so it is signed: red 100, green 200,
  // blue 50 gives 250.
  static I32 get(const LASpoint* p) { return 2 * I32(p->rgb[1]) - I32(p->rgb[0]) - I32(p->rgb[2]); }
};
}  // namespace field

// C is a template argument, so each instantiation keeps a single comparison; the final return is
// not reached for any listed C.
enum class Cmp { Less, LessEq, Greater, GreaterEq, Equal, NotEqual };

template <Cmp C, class A, class B>
inline bool compare(A a, B b) {
  switch (C) {
    case Cmp::Less:
      return a < b;
    case Cmp::LessEq:
      return a <= b;
    case Cmp::Greater:
      return a > b;
    case Cmp::GreaterEq:
      return a >= b;
    case Cmp::Equal:
      return a == b;
    case Cmp::NotEqual:
      return a != b;
  }
  return false;
}

// Half-open ranges keep the minimum and drop the maximum; closed ones hold both.
enum class Range { KeepHalfOpen, DropHalfOpen, KeepClosed, DropClosed };

// Returns true when the point is to be dropped. With KeepHalfOpen, lo 0 and hi 10, v = 10 is
// dropped and v = 0 kept; with KeepClosed both 0 and 10 are kept.
template <Range R, class A, class B>
inline bool outside(A v, B lo, B hi) {
  switch (R) {
    case Range::KeepHalfOpen:
      // The | and & on bools evaluate both comparisons with no branch, as the note below says.
      return (v < lo) | (v >= hi);
    case Range::DropHalfOpen:
      return (lo <= v) & (v < hi);
    case Range::KeepClosed:
      return (v < lo) | (v > hi);
    case Range::DropClosed:
      return (lo <= v) & (v <= hi);
  }
  return false;
}

}  // namespace lasfilter_detail

// Tests combine comparisons with bitwise operators: on mixed data a branch
// per comparison would be mispredicted half of the time.

// The overrides that every stateless criterion of one option name and one
// set of point fields shares.
template <const char* Name, U32 Mask>
class LAScriterionStateless : public LAScriterion {
 public:
  // kName makes the option word available from the type itself, without an object.
  static constexpr const char* kName = Name;
  const char* name() const override { return Name; }
  U32 field_mask() const override { return Mask; }
  // filter reads only the point and constant members, so calls do not depend on one another.
  bool stateless() const override { return true; }
};

// Drops a point whose field compares to one stored value.
template <class Field, class V, lasfilter_detail::Cmp C, const char* Name>
class LAScriterionCompare : public LAScriterionStateless<Name, Field::mask> {
 public:
  // value is converted to V when the criterion is built; filter then compares it with the field's
  // own type through the usual conversions.
  explicit LAScriterionCompare(V value) : value_(value) {}
  std::string get_command() const override { return lasfilter_detail::command_text(Name, value_); }
  bool filter(const LASpoint* p) override {
    // A point whose field is absent is never dropped: present() gives 0, and 0 & anything is 0.
    return int(Field::present(p)) & int(lasfilter_detail::compare<C>(Field::get(p), value_));
  }
  V value() const { return value_; }

 private:
  V value_;
};

// Drops a point whose field lies outside (keep) or inside (drop) a range.
template <class Field, class V, lasfilter_detail::Range R, const char* Name>
class LAScriterionRange : public LAScriterionStateless<Name, Field::mask> {
 public:
  // lo and hi are kept in the order given and written back in that order.
  LAScriterionRange(V lo, V hi) : lo_(lo), hi_(hi) {}
  std::string get_command() const override {
    return lasfilter_detail::command_text(Name, lo_, hi_);
  }
  bool filter(const LASpoint* p) override {
    // Missing fields are handled as in LAScriterionCompare: only a present field can cause a drop.
    return int(Field::present(p)) & int(lasfilter_detail::outside<R>(Field::get(p), lo_, hi_));
  }

 private:
  V lo_, hi_;
};

// Drops a point for which a fixed test on its fields holds; takes no values.
template <bool (*Test)(const LASpoint*), U32 Mask, const char* Name>
class LAScriterionTest : public LAScriterionStateless<Name, Mask> {
 public:
  // Tests take no values, so the text is the bare option word.
  std::string get_command() const override { return lasfilter_detail::command_word(Name); }
  // Test returns true for the points to drop, so each keep form passes the negated test
  // (keep_first uses not_first).
  bool filter(const LASpoint* p) override { return Test(p); }
};

namespace lasfilter_names {
// #id turns the identifier into text, so each array holds its own name: keep_x holds "keep_x".
#define LASFILTER_NAME(id) inline constexpr char id[] = #id;
LASFILTER_NAME(keep_x)
LASFILTER_NAME(drop_x)
LASFILTER_NAME(drop_x_below)
LASFILTER_NAME(drop_x_above)
LASFILTER_NAME(keep_y)
LASFILTER_NAME(drop_y)
LASFILTER_NAME(drop_y_below)
LASFILTER_NAME(drop_y_above)
LASFILTER_NAME(keep_z)
LASFILTER_NAME(drop_z)
LASFILTER_NAME(drop_z_below)
LASFILTER_NAME(drop_z_above)
LASFILTER_NAME(keep_X)
LASFILTER_NAME(drop_X)
LASFILTER_NAME(drop_X_below)
LASFILTER_NAME(drop_X_above)
LASFILTER_NAME(keep_Y)
LASFILTER_NAME(drop_Y)
LASFILTER_NAME(drop_Y_below)
LASFILTER_NAME(drop_Y_above)
LASFILTER_NAME(keep_Z)
LASFILTER_NAME(drop_Z)
LASFILTER_NAME(drop_Z_below)
LASFILTER_NAME(drop_Z_above)
LASFILTER_NAME(keep_first)
LASFILTER_NAME(keep_first_of_many)
LASFILTER_NAME(keep_middle)
LASFILTER_NAME(keep_last)
LASFILTER_NAME(keep_last_of_many)
LASFILTER_NAME(keep_second_last)
LASFILTER_NAME(drop_first)
LASFILTER_NAME(drop_first_of_many)
LASFILTER_NAME(drop_middle)
LASFILTER_NAME(drop_last)
LASFILTER_NAME(drop_last_of_many)
LASFILTER_NAME(drop_second_last)
LASFILTER_NAME(drop_scan_direction)
LASFILTER_NAME(keep_edge_of_flight_line)
LASFILTER_NAME(keep_scanner_channel)
LASFILTER_NAME(drop_scanner_channel)
LASFILTER_NAME(keep_intensity)
LASFILTER_NAME(keep_intensity_below)
LASFILTER_NAME(keep_intensity_above)
LASFILTER_NAME(drop_intensity_below)
LASFILTER_NAME(drop_intensity_above)
LASFILTER_NAME(drop_intensity_between)
LASFILTER_NAME(keep_synthetic)
LASFILTER_NAME(drop_synthetic)
LASFILTER_NAME(keep_keypoint)
LASFILTER_NAME(drop_keypoint)
LASFILTER_NAME(keep_withheld)
LASFILTER_NAME(drop_withheld)
LASFILTER_NAME(keep_overlap)
LASFILTER_NAME(drop_overlap)
LASFILTER_NAME(keep_user_data)
LASFILTER_NAME(keep_user_data_below)
LASFILTER_NAME(keep_user_data_above)
LASFILTER_NAME(keep_user_data_between)
LASFILTER_NAME(drop_user_data)
LASFILTER_NAME(drop_user_data_below)
LASFILTER_NAME(drop_user_data_above)
LASFILTER_NAME(drop_user_data_between)
LASFILTER_NAME(keep_point_source)
LASFILTER_NAME(keep_point_source_between)
LASFILTER_NAME(drop_point_source)
LASFILTER_NAME(drop_point_source_below)
LASFILTER_NAME(drop_point_source_above)
LASFILTER_NAME(drop_point_source_between)
LASFILTER_NAME(keep_scan_angle)
LASFILTER_NAME(drop_scan_angle_below)
LASFILTER_NAME(drop_scan_angle_above)
LASFILTER_NAME(drop_scan_angle_between)
LASFILTER_NAME(keep_gps_time)
LASFILTER_NAME(drop_gps_time_below)
LASFILTER_NAME(drop_gps_time_above)
LASFILTER_NAME(drop_gps_time_between)
LASFILTER_NAME(keep_RGB_greenness)
LASFILTER_NAME(keep_wavepacket)
LASFILTER_NAME(drop_wavepacket)
LASFILTER_NAME(keep_classification_mask)
LASFILTER_NAME(drop_classification_mask)
LASFILTER_NAME(keep_return_mask)
LASFILTER_NAME(drop_return_mask)
LASFILTER_NAME(keep_class)
LASFILTER_NAME(drop_class)
LASFILTER_NAME(keep_return)
LASFILTER_NAME(drop_return)
LASFILTER_NAME(keep_NDVI_from_CIR)
LASFILTER_NAME(keep_NDVI_intensity_is_NIR)
LASFILTER_NAME(keep_xy)
LASFILTER_NAME(drop_xy)
LASFILTER_NAME(keep_xyz)
LASFILTER_NAME(drop_xyz)
LASFILTER_NAME(keep_XY)
LASFILTER_NAME(keep_tile)
LASFILTER_NAME(keep_circle)
#undef LASFILTER_NAME
}  // namespace lasfilter_names

namespace lasfilter_tests {
// r and n are the legacy return number and number of returns.
inline int r(const LASpoint* p) {
  // r and n feed the return-order tests below, which return true for the points to drop.
  return p->return_number;
}
inline int n(const LASpoint* p) {
  return p->number_of_returns;
}
inline bool not_first(const LASpoint* p) {
  return r(p) > 1;
}
inline bool not_first_of_many(const LASpoint* p) {
  // Drops single returns and every later return; only r == 1 with n >= 2 is kept.
  return int(n(p) == 1) | int(r(p) > 1);
}
inline bool not_middle(const LASpoint* p) {
  // Keeps only 1 < r < n: r = 2 with n = 3 is kept, while r = 1 or r = 3 is dropped.
  return int(r(p) == 1) | int(r(p) >= n(p));
}
inline bool not_last(const LASpoint* p) {
  // Drops r < n; keeps r >= n, so a return number above the count also counts as last.
  return r(p) < n(p);
}
inline bool not_last_of_many(const LASpoint* p) {
  // Drops first returns and any r < n; r = 2 with n = 2 is kept, while r = 1 with n = 1 is
  // dropped.
  return int(r(p) == 1) | int(r(p) < n(p));
}
inline bool not_second_last(const LASpoint* p) {
  // Keeps only r = n − 1 with n >= 2: r = 2 with n = 3 is kept, and single returns are dropped.
  return int(n(p) < 2) | int(n(p) != r(p) + 1);
}
inline bool first(const LASpoint* p) {
  return r(p) == 1;
}
inline bool first_of_many(const LASpoint* p) {
  // The same condition that not_first_of_many keeps, so drop_first_of_many and keep_first_of_many
  // split the points between them.
  return int(n(p) >= 2) & int(r(p) == 1);
}
inline bool middle(const LASpoint* p) {
  return int(1 < r(p)) & int(r(p) < n(p));
}
inline bool last(const LASpoint* p) {
  // The >= means r = 3 with n = 2 is dropped by drop_last as well.
  return r(p) >= n(p);
}
inline bool last_of_many(const LASpoint* p) {
  return int(n(p) >= 2) & int(r(p) >= n(p));
}
inline bool second_last(const LASpoint* p) {
  // The same pair that not_second_last keeps.
  return int(n(p) >= 2) & int(n(p) == r(p) + 1);
}
inline bool not_edge(const LASpoint* p) {
  // keep_edge_of_flight_line drops the points whose flag is 0 and keeps the rest.
  return p->edge_of_flight_line == 0;
}
inline bool not_synthetic(const LASpoint* p) {
  return p->synthetic_flag == 0;
}
inline bool synthetic(const LASpoint* p) {
  // The drop forms test for 1 and the keep forms test for 0, each returning true for the points to
  // drop.
  return p->synthetic_flag == 1;
}
inline bool not_keypoint(const LASpoint* p) {
  return p->keypoint_flag == 0;
}
inline bool keypoint(const LASpoint* p) {
  return p->keypoint_flag == 1;
}
inline bool not_withheld(const LASpoint* p) {
  return p->withheld_flag == 0;
}
inline bool withheld(const LASpoint* p) {
  return p->withheld_flag == 1;
}
inline bool not_overlap(const LASpoint* p) {
  // The overlap flag is read through get_overlap_flag() and not as a plain member.
  return !p->get_overlap_flag();
}
inline bool overlap(const LASpoint* p) {
  return p->get_overlap_flag();
}
}  // namespace lasfilter_tests

namespace lf = lasfilter_detail;
namespace lff = lasfilter_detail::field;
namespace lfn = lasfilter_names;
namespace lft = lasfilter_tests;
using lf::Cmp;
using lf::Range;

// The four criteria of one coordinate: keep or drop a half-open range, drop
// below a minimum or at and above a maximum.
template <class Field, class V, const char* KeepName, const char* DropName, const char* BelowName,
          const char* AboveName>
struct LAScriterionAxis {
  using Value = V;
  using Keep = LAScriterionRange<Field, V, Range::KeepHalfOpen, KeepName>;
  using Drop = LAScriterionRange<Field, V, Range::DropHalfOpen, DropName>;
  using DropBelow = LAScriterionCompare<Field, V, Cmp::Less, BelowName>;
  using DropAbove = LAScriterionCompare<Field, V, Cmp::GreaterEq, AboveName>;
};
// Scaled coordinates.
using LAScriterionAxisx =
    LAScriterionAxis<lff::x, F64, lfn::keep_x, lfn::drop_x, lfn::drop_x_below, lfn::drop_x_above>;
using LAScriterionAxisy =
    LAScriterionAxis<lff::y, F64, lfn::keep_y, lfn::drop_y, lfn::drop_y_below, lfn::drop_y_above>;
using LAScriterionAxisz =
    LAScriterionAxis<lff::z, F64, lfn::keep_z, lfn::drop_z, lfn::drop_z_below, lfn::drop_z_above>;
// Raw integer coordinates.
using LAScriterionAxisX =
    LAScriterionAxis<lff::X, I32, lfn::keep_X, lfn::drop_X, lfn::drop_X_below, lfn::drop_X_above>;
using LAScriterionAxisY =
    LAScriterionAxis<lff::Y, I32, lfn::keep_Y, lfn::drop_Y, lfn::drop_Y_below, lfn::drop_Y_above>;
using LAScriterionAxisZ =
    LAScriterionAxis<lff::Z, I32, lfn::keep_Z, lfn::drop_Z, lfn::drop_Z_below, lfn::drop_Z_above>;

// Return numbering.
using LAScriterionKeepFirstReturn = LAScriterionTest<lft::not_first, 0, lfn::keep_first>;
using LAScriterionKeepFirstOfManyReturn =
    LAScriterionTest<lft::not_first_of_many, 0, lfn::keep_first_of_many>;
using LAScriterionKeepMiddleReturn = LAScriterionTest<lft::not_middle, 0, lfn::keep_middle>;
using LAScriterionKeepLastReturn = LAScriterionTest<lft::not_last, 0, lfn::keep_last>;
using LAScriterionKeepLastOfManyReturn =
    LAScriterionTest<lft::not_last_of_many, 0, lfn::keep_last_of_many>;
using LAScriterionKeepSecondLast = LAScriterionTest<lft::not_second_last, 0, lfn::keep_second_last>;
using LAScriterionDropFirstReturn = LAScriterionTest<lft::first, 0, lfn::drop_first>;
using LAScriterionDropFirstOfManyReturn =
    LAScriterionTest<lft::first_of_many, 0, lfn::drop_first_of_many>;
using LAScriterionDropMiddleReturn = LAScriterionTest<lft::middle, 0, lfn::drop_middle>;
using LAScriterionDropLastReturn = LAScriterionTest<lft::last, 0, lfn::drop_last>;
using LAScriterionDropLastOfManyReturn =
    LAScriterionTest<lft::last_of_many, 0, lfn::drop_last_of_many>;
using LAScriterionDropSecondLast = LAScriterionTest<lft::second_last, 0, lfn::drop_second_last>;

// Scan line flags and scanner channel.
using LAScriterionDropScanDirection =
    LAScriterionCompare<lff::scan_direction, I32, Cmp::Equal, lfn::drop_scan_direction>;
using LAScriterionKeepEdgeOfFlightLine =
    LAScriterionTest<lft::not_edge, LAS_FIELD_FLAGS, lfn::keep_edge_of_flight_line>;
using LAScriterionKeepScannerChannel =
    LAScriterionCompare<lff::scanner_channel, I32, Cmp::NotEqual, lfn::keep_scanner_channel>;
using LAScriterionDropScannerChannel =
    LAScriterionCompare<lff::scanner_channel, I32, Cmp::Equal, lfn::drop_scanner_channel>;

// Intensity.
using LAScriterionKeepIntensity =
    LAScriterionRange<lff::intensity, U16, Range::KeepClosed, lfn::keep_intensity>;
using LAScriterionKeepIntensityBelow =
    LAScriterionCompare<lff::intensity, U16, Cmp::GreaterEq, lfn::keep_intensity_below>;
using LAScriterionKeepIntensityAbove =
    LAScriterionCompare<lff::intensity, U16, Cmp::LessEq, lfn::keep_intensity_above>;
using LAScriterionDropIntensityBelow =
    LAScriterionCompare<lff::intensity, I32, Cmp::Less, lfn::drop_intensity_below>;
using LAScriterionDropIntensityAbove =
    LAScriterionCompare<lff::intensity, I32, Cmp::Greater, lfn::drop_intensity_above>;
using LAScriterionDropIntensityBetween =
    LAScriterionRange<lff::intensity, I32, Range::DropClosed, lfn::drop_intensity_between>;

// Flags.
using LAScriterionKeepSynthetic =
    LAScriterionTest<lft::not_synthetic, LAS_FIELD_FLAGS, lfn::keep_synthetic>;
using LAScriterionDropSynthetic =
    LAScriterionTest<lft::synthetic, LAS_FIELD_FLAGS, lfn::drop_synthetic>;
using LAScriterionKeepKeypoint =
    LAScriterionTest<lft::not_keypoint, LAS_FIELD_FLAGS, lfn::keep_keypoint>;
using LAScriterionDropKeypoint =
    LAScriterionTest<lft::keypoint, LAS_FIELD_FLAGS, lfn::drop_keypoint>;
using LAScriterionKeepWithheld =
    LAScriterionTest<lft::not_withheld, LAS_FIELD_FLAGS, lfn::keep_withheld>;
using LAScriterionDropWithheld =
    LAScriterionTest<lft::withheld, LAS_FIELD_FLAGS, lfn::drop_withheld>;
using LAScriterionKeepOverlap =
    LAScriterionTest<lft::not_overlap, LAS_FIELD_FLAGS, lfn::keep_overlap>;
using LAScriterionDropOverlap = LAScriterionTest<lft::overlap, LAS_FIELD_FLAGS, lfn::drop_overlap>;

// User data.
using LAScriterionKeepUserData =
    LAScriterionCompare<lff::user_data, U8, Cmp::NotEqual, lfn::keep_user_data>;
using LAScriterionKeepUserDataBelow =
    LAScriterionCompare<lff::user_data, U8, Cmp::GreaterEq, lfn::keep_user_data_below>;
using LAScriterionKeepUserDataAbove =
    LAScriterionCompare<lff::user_data, U8, Cmp::LessEq, lfn::keep_user_data_above>;
using LAScriterionKeepUserDataBetween =
    LAScriterionRange<lff::user_data, U8, Range::KeepClosed, lfn::keep_user_data_between>;
using LAScriterionDropUserData =
    LAScriterionCompare<lff::user_data, U8, Cmp::Equal, lfn::drop_user_data>;
using LAScriterionDropUserDataBelow =
    LAScriterionCompare<lff::user_data, U8, Cmp::Less, lfn::drop_user_data_below>;
using LAScriterionDropUserDataAbove =
    LAScriterionCompare<lff::user_data, U8, Cmp::Greater, lfn::drop_user_data_above>;
using LAScriterionDropUserDataBetween =
    LAScriterionRange<lff::user_data, U8, Range::DropClosed, lfn::drop_user_data_between>;

// Point source ID.
using LAScriterionKeepPointSource =
    LAScriterionCompare<lff::point_source, U16, Cmp::NotEqual, lfn::keep_point_source>;
using LAScriterionKeepPointSourceBetween =
    LAScriterionRange<lff::point_source, U16, Range::KeepClosed, lfn::keep_point_source_between>;
using LAScriterionDropPointSource =
    LAScriterionCompare<lff::point_source, U16, Cmp::Equal, lfn::drop_point_source>;
using LAScriterionDropPointSourceBelow =
    LAScriterionCompare<lff::point_source, U16, Cmp::Less, lfn::drop_point_source_below>;
using LAScriterionDropPointSourceAbove =
    LAScriterionCompare<lff::point_source, U16, Cmp::Greater, lfn::drop_point_source_above>;
using LAScriterionDropPointSourceBetween =
    LAScriterionRange<lff::point_source, U16, Range::DropClosed, lfn::drop_point_source_between>;

// Scan angle rank.
using LAScriterionKeepScanAngle =
    LAScriterionRange<lff::scan_angle, I32, Range::KeepClosed, lfn::keep_scan_angle>;
using LAScriterionDropScanAngleBelow =
    LAScriterionCompare<lff::scan_angle, I32, Cmp::Less, lfn::drop_scan_angle_below>;
using LAScriterionDropScanAngleAbove =
    LAScriterionCompare<lff::scan_angle, I32, Cmp::Greater, lfn::drop_scan_angle_above>;
using LAScriterionDropScanAngleBetween =
    LAScriterionRange<lff::scan_angle, I32, Range::DropClosed, lfn::drop_scan_angle_between>;

// GPS time.
using LAScriterionKeepGpsTime =
    LAScriterionRange<lff::gps_time, F64, Range::KeepClosed, lfn::keep_gps_time>;
using LAScriterionDropGpsTimeBelow =
    LAScriterionCompare<lff::gps_time, F64, Cmp::Less, lfn::drop_gps_time_below>;
using LAScriterionDropGpsTimeAbove =
    LAScriterionCompare<lff::gps_time, F64, Cmp::Greater, lfn::drop_gps_time_above>;
using LAScriterionDropGpsTimeBetween =
    LAScriterionRange<lff::gps_time, F64, Range::DropClosed, lfn::drop_gps_time_between>;

// Colour.
using LAScriterionKeepRGBgreenness =
    LAScriterionRange<lff::greenness, I32, Range::KeepClosed, lfn::keep_RGB_greenness>;

// Wave packet descriptor index.
using LAScriterionKeepWavepacket =
    LAScriterionCompare<lff::wavepacket, U32, Cmp::NotEqual, lfn::keep_wavepacket>;
using LAScriterionDropWavepacket =
    LAScriterionCompare<lff::wavepacket, U32, Cmp::Equal, lfn::drop_wavepacket>;

// ---------------------------------------------------------------------------
// Criteria with their own layout.

template <bool Keep, const char* Name>
class LAScriterionRectxy : public LAScriterionStateless<Name, LAS_FIELD_XY> {
 public:
  // Bounds are half-open, minimum in and maximum out: keep_xy 0 0 10 10 drops x = 10 and keeps x =
  // 0. The arguments arrive as min_x, min_y, max_x, max_y and are written back in that order.
  LAScriterionRectxy(F64 min_x, F64 min_y, F64 max_x, F64 max_y)
      : min_x_(min_x), min_y_(min_y), max_x_(max_x), max_y_(max_y) {}
  std::string get_command() const override {
    return lf::command_text(Name, min_x_, min_y_, max_x_, max_y_);
  }
  bool filter(const LASpoint* p) override {
    const F64 x = p->get_x();
    const F64 y = p->get_y();
    const bool outside = (x < min_x_) | (x >= max_x_) | (y < min_y_) | (y >= max_y_);
    // The keep form drops the points outside the rectangle and the drop form drops the points
    // inside it.
    return outside == Keep;
  }

 private:
  F64 min_x_, min_y_, max_x_, max_y_;
};
using LAScriterionKeepxy = LAScriterionRectxy<true, lfn::keep_xy>;
using LAScriterionDropxy = LAScriterionRectxy<false, lfn::drop_xy>;

// A half-open box in scaled x, y and z, with the same keep and drop split as the rectangle.
template <bool Keep, const char* Name>
class LAScriterionBoxxyz : public LAScriterionStateless<Name, LAS_FIELD_Z> {
 public:
  LAScriterionBoxxyz(F64 min_x, F64 min_y, F64 min_z, F64 max_x, F64 max_y, F64 max_z)
      : min_x_(min_x), min_y_(min_y), min_z_(min_z), max_x_(max_x), max_y_(max_y), max_z_(max_z) {}
  std::string get_command() const override {
    return lf::command_text(Name, min_x_, min_y_, min_z_, max_x_, max_y_, max_z_);
  }
  bool filter(const LASpoint* p) override {
    const F64 x = p->get_x(), y = p->get_y(), z = p->get_z();
    const bool inside =
        (min_x_ <= x) & (x < max_x_) & (min_y_ <= y) & (y < max_y_) & (min_z_ <= z) & (z < max_z_);
    // The keep form drops what is not inside the box and the drop form drops what is inside it.
    return inside != Keep;
  }

 private:
  F64 min_x_, min_y_, min_z_, max_x_, max_y_, max_z_;
};
using LAScriterionKeepxyz = LAScriterionBoxxyz<true, lfn::keep_xyz>;
using LAScriterionDropxyz = LAScriterionBoxxyz<false, lfn::drop_xyz>;

// The same half-open rectangle as keep_xy, tested on the stored integer coordinates, with no
// scaling.
class LAScriterionKeepXY : public LAScriterionStateless<lfn::keep_XY, LAS_FIELD_XY> {
 public:
  LAScriterionKeepXY(I32 min_X, I32 min_Y, I32 max_X, I32 max_Y)
      : min_X_(min_X), min_Y_(min_Y), max_X_(max_X), max_Y_(max_Y) {}
  std::string get_command() const override {
    return lf::command_text(name(), min_X_, min_Y_, max_X_, max_Y_);
  }
  bool filter(const LASpoint* p) override {
    return (p->X < min_X_) | (p->Y < min_Y_) | (p->X >= max_X_) | (p->Y >= max_Y_);
  }

 private:
  I32 min_X_, min_Y_, max_X_, max_Y_;
};

class LAScriterionKeepTile : public LAScriterionStateless<lfn::keep_tile, LAS_FIELD_XY> {
 public:
  // The upper-right corner is computed once in F32 from the lower-left corner and size: ll 100
  // with size 50 gives 150, and x is kept in [100, 150).
  LAScriterionKeepTile(F32 ll_x, F32 ll_y, F32 size)
      : ll_x_(ll_x), ll_y_(ll_y), ur_x_(ll_x + size), ur_y_(ll_y + size), size_(size) {}
  // Written as the corner and the size, not the upper-right corner, which is rebuilt on parsing.
  std::string get_command() const override { return lf::command_text(name(), ll_x_, ll_y_, size_); }
  bool filter(const LASpoint* p) override {
    const F64 x = p->get_x(), y = p->get_y();
    // The F32 bounds are widened to F64 for the comparison.
    return (x < ll_x_) | (x >= ur_x_) | (y < ll_y_) | (y >= ur_y_);
  }

 private:
  F32 ll_x_, ll_y_, ur_x_, ur_y_, size_;
};

class LAScriterionKeepCircle : public LAScriterionStateless<lfn::keep_circle, LAS_FIELD_XY> {
 public:
  // The squared radius is precomputed so that filter needs no square root.
  LAScriterionKeepCircle(F64 center_x, F64 center_y, F64 radius)
      : center_x_(center_x),
        center_y_(center_y),
        radius_(radius),
        radius_squared_(radius * radius) {}
  std::string get_command() const override {
    return lf::command_text(name(), center_x_, center_y_, radius_);
  }
  bool filter(const LASpoint* p) override {
    const F64 dx = center_x_ - p->get_x(), dy = center_y_ - p->get_y();
    // The test uses >=, so a point exactly one radius away is dropped.
    return dx * dx + dy * dy >= radius_squared_;
  }

 private:
  F64 center_x_, center_y_, radius_, radius_squared_;
};

// Classification and return sets held as drop masks. A list option that
// directly follows one of these merges into it, so when two of them follow
// each other in a written command the second is written in its mask form.
class LAScriterionMaskSet : public LAScriterion {
 public:
  // Chooses between get_command and get_mask_command by what was written just before it.
  void write_command(std::string& text, const LAScriterion*& last) const override;
  // The mask-option form, which never merges into what precedes it.
  virtual std::string get_mask_command() const = 0;
  // True when the written list would be empty and so could not be parsed.
  virtual bool list_empty() const = 0;
};

// A set of classes or return numbers held as the mask of the values that are
// dropped; the keep forms are written with the values they keep.
template <class Field, class M, bool Keep, const char* Name, const char* ListWord>
class LAScriterionSet : public LAScriterionMaskSet {
 public:
  using Mask = M;
  static constexpr const char* kName = Name;
  bool stateless() const override { return true; }
  // Bit v of drop_mask set means that value v is dropped, for the keep sets as well as the drop
  // sets.
  explicit LAScriterionSet(M drop_mask) : drop_mask_(drop_mask) {}
  const char* name() const override { return Name; }
  std::string get_command() const override {
    // A list is empty when a keep set drops everything or a drop set drops nothing; such a list
    // could not be parsed back, so the mask form is written instead.
    if (list_empty()) return get_mask_command();
    // Scans every bit of M: 32 classes for U32 and 16 return numbers for U16.
    return lf::bit_list(ListWord, written(), int(8 * sizeof(M)));
  }
  // The mask form writes the same bits as the list, as one number widened to U32.
  std::string get_mask_command() const override { return lf::command_text(Name, U32(written())); }
  bool list_empty() const override { return drop_mask_ == (Keep ? M(~M(0)) : M(0)); }
  U32 field_mask() const override { return Field::mask; }
  // The field value picks its bit: drop_mask 0b100 drops class 2 and keeps classes 0 and 1.
  bool filter(const LASpoint* p) override { return (drop_mask_ >> Field::get(p)) & 1u; }
  M drop_mask() const { return drop_mask_; }
  // The drop mask of this set followed by one of the same option.
  M merged(M drop_mask) const {
    // Two keep sets keep the union of their lists, so their drop masks are intersected: keep_class
    // 2 then keep_class 6 keeps both. Two drop sets drop the union, so their masks are ORed.
    return Keep ? M(drop_mask & drop_mask_) : M(drop_mask | drop_mask_);
  }

 private:
  // The keep forms invert the mask, so the written list names the values that are kept.
  M written() const { return Keep ? M(~drop_mask_) : drop_mask_; }
  M drop_mask_;
};
using LAScriterionKeepClassifications =
    LAScriterionSet<lff::classification, U32, true, lfn::keep_classification_mask, lfn::keep_class>;
using LAScriterionDropClassifications =
    LAScriterionSet<lff::classification, U32, false, lfn::drop_classification_mask,
                    lfn::drop_class>;
using LAScriterionKeepReturns =
    LAScriterionSet<lff::return_number, U16, true, lfn::keep_return_mask, lfn::keep_return>;
using LAScriterionDropReturns =
    LAScriterionSet<lff::return_number, U16, false, lfn::drop_return_mask, lfn::drop_return>;

class LAScriterionDropExtendedClassifications : public LAScriterion {
 public:
  bool stateless() const override { return true; }
  // words[k] holds classes 32k to 32k+31.
  explicit LAScriterionDropExtendedClassifications(const U32 words[8]) {
    // Exactly eight words, 256 bits, are copied from the caller's array.
    memcpy(words_, words, sizeof(words_));
  }
  // The words are written by the out-of-line get_command from word 7 down.
  const char* name() const override { return "drop_extended_classification_mask"; }
  std::string get_command() const override;
  U32 field_mask() const override { return LAS_FIELD_CLASSIFICATION; }
  bool filter(const LASpoint* p) override {
    const U32 e = p->extended_classification;
    // e >> 5 picks the word and e & 31 the bit within it: class 70 reads bit 6 of word 2.
    return (words_[e >> 5] >> (e & 31)) & 1u;
  }

 private:
  U32 words_[8];
};

// Counts 1 to 5 have option names of their own ("keep_single" ...); others
// are written as the numeric option.
template <bool Keep>
class LAScriterionSpecificNumberOfReturns : public LAScriterion {
 public:
  bool stateless() const override { return true; }
  explicit LAScriterionSpecificNumberOfReturns(U32 count) : count_(count) {}
  // The option name itself depends on the count, so it is computed on each call rather than
  // stored.
  const char* name() const override { return lf::count_option(Keep, count_); }
  std::string get_command() const override {
    if (count_ >= 1 && count_ <= 5) return lf::command_word(name());
    return lf::command_text(name(), count_);
  }
  // The keep form drops the points whose number of returns differs from count_; the drop form
  // drops the points where it matches.
  bool filter(const LASpoint* p) override { return (U32(p->number_of_returns) != count_) == Keep; }

 private:
  U32 count_;
};
using LAScriterionKeepSpecificNumberOfReturns = LAScriterionSpecificNumberOfReturns<true>;
using LAScriterionDropSpecificNumberOfReturns = LAScriterionSpecificNumberOfReturns<false>;

// It keeps state and does not override stateless(); reset() must be called before each pass so
// that the first point is recognised again.
class LAScriterionKeepScanDirectionChange : public LAScriterion {
 public:
  const char* name() const override { return "keep_scan_direction_change"; }
  std::string get_command() const override { return "-keep_scan_direction_change "; }
  U32 field_mask() const override { return LAS_FIELD_FLAGS; }
  bool filter(const LASpoint* p) override {
    const int direction = p->scan_direction_flag;
    // A point with the same direction as the last one seen is dropped.
    if (direction == last_direction_) return true;
    const bool first = (last_direction_ == -1);
    last_direction_ = direction;
    // At a change the direction is stored and the point kept; the very first point
    // (last_direction_ still −1) is stored and dropped. With directions 0 0 1 1 0, only the third
    // and fifth points are kept.
    return first;
  }
  void reset() override { last_direction_ = -1; }

 private:
  int last_direction_ = -1;
};

// Colour channel ranges; channel 0 red, 1 green, 2 blue, 3 near infrared.
template <bool Keep>
class LAScriterionRGB : public LAScriterion {
 public:
  bool stateless() const override { return true; }
  // channel_ indexes both rgb and the suffix table, so it is taken to lie in 0 to 3.
  LAScriterionRGB(I32 min, I32 max, I32 channel) : min_(min), max_(max), channel_(channel) {}
  const char* name() const override { return Keep ? "keep_RGB" : "drop_RGB"; }
  std::string get_command() const override {
    static const char* const suffix[4] = {"red", "green", "blue", "nir"};
    std::string s;
    // The channel word is joined to the option, as in "-keep_RGB_green 10 200 ".
    append_format(s, "-%s_%s %d %d ", name(), suffix[channel_], min_, max_);
    return s;
  }
  U32 field_mask() const override { return LAS_FIELD_RGB; }
  bool filter(const LASpoint* p) override {
    const I32 v = p->rgb[channel_];
    // A closed range: the keep form drops the values outside [min, max] and the drop form drops
    // the values inside.
    return ((v < min_) | (v > max_)) == Keep;
  }

 private:
  I32 min_, max_, channel_;
};
using LAScriterionKeepRGB = LAScriterionRGB<true>;
using LAScriterionDropRGB = LAScriterionRGB<false>;

// NDVI of a near-infrared channel against red; a zero sum gives no number
// and the point passes.
inline bool ndvi_outside(I32 nir, I32 red, F32 min, F32 max) {
  // The result is (nir − red) / (nir + red): nir 300 and red 100 give 0.5. With both zero, 0/0 is
  // NaN, both comparisons are false, and the point is not dropped.
  const F32 v = F32(nir - red) / F32(nir + red);
  return (v < min) | (v > max);
}

class LAScriterionKeepNDVI : public LAScriterion {
 public:
  bool stateless() const override { return true; }
  // channel: 3 near infrared, 1 green or 2 blue in place of it.
  LAScriterionKeepNDVI(F32 min, F32 max, I32 channel) : min_(min), max_(max), channel_(channel) {}
  const char* name() const override { return "keep_NDVI"; }
  std::string get_command() const override;
  U32 field_mask() const override {
    // The NIR field bits are requested only when channel 3 (near infrared itself) is read.
    return channel_ == 3 ? (LAS_FIELD_RGB | LAS_FIELD_NIR) : LAS_FIELD_RGB;
  }
  bool filter(const LASpoint* p) override {
    // The chosen channel is set against rgb[0], which is taken as red.
    return ndvi_outside(p->rgb[channel_], p->rgb[0], min_, max_);
  }

 private:
  F32 min_, max_;
  I32 channel_;
};

// NDVI from two fixed sources: colour infrared (near infrared in red, red in
// green), or the intensity as near infrared against red.
struct NDVIfromCIR {
  static constexpr U32 mask = LAS_FIELD_RGB;
  // Colour infrared stores near infrared in rgb[0] and red in rgb[1].
  static I32 nir(const LASpoint* p) { return p->rgb[0]; }
  static I32 red(const LASpoint* p) { return p->rgb[1]; }
};
struct NDVIintensityIsNIR {
  static constexpr U32 mask = LAS_FIELD_RGB | LAS_FIELD_INTENSITY;
  static I32 nir(const LASpoint* p) { return p->intensity; }
  static I32 red(const LASpoint* p) { return p->rgb[0]; }
};

template <class Source, const char* Name>
class LAScriterionKeepNDVIof : public LAScriterionStateless<Name, Source::mask> {
 public:
  LAScriterionKeepNDVIof(F32 min, F32 max) : min_(min), max_(max) {}
  // Written as the option word, min and max, both as floats.
  std::string get_command() const override { return lf::command_text(Name, min_, max_); }
  bool filter(const LASpoint* p) override {
    return ndvi_outside(Source::nir(p), Source::red(p), min_, max_);
  }

 private:
  F32 min_, max_;
};
using LAScriterionKeepNDVIfromCIR = LAScriterionKeepNDVIof<NDVIfromCIR, lfn::keep_NDVI_from_CIR>;
using LAScriterionKeepNDVIintensityIsNIR =
    LAScriterionKeepNDVIof<NDVIintensityIsNIR, lfn::keep_NDVI_intensity_is_NIR>;

// Counts the points asked; every pass over an input counts from its start,
// so both passes see the same points.
template <bool Keep>
class LAScriterionEveryNth : public LAScriterion {
 public:
  // Counts 1 to nth and then starts again. With nth 3, the keep form keeps the 3rd, 6th, 9th …
  // points and the drop form drops exactly those; with nth 1, every point matches.
  explicit LAScriterionEveryNth(U32 nth) : nth_(nth) {}
  const char* name() const override { return Keep ? "keep_every_nth" : "drop_every_nth"; }
  std::string get_command() const override { return lf::command_text(name(), nth_); }
  bool filter(const LASpoint*) override {
    if (counter_ == nth_) {
      // Returns !Keep for the matching point: the keep form keeps it and the drop form drops it.
      counter_ = 1;
      return !Keep;
    }
    counter_++;
    return Keep;
  }
  void reset() override { counter_ = 1; }

 private:
  U32 counter_ = 1;
  U32 nth_;
};
using LAScriterionKeepEveryNth = LAScriterionEveryNth<true>;
using LAScriterionDropEveryNth = LAScriterionEveryNth<false>;

class LAScriterionKeepRandomFraction : public LAScriterion {
 public:
  // initial_seed_ stays fixed for reset() and the command text, while seed_ advances with each
  // point.
  LAScriterionKeepRandomFraction(U32 seed, F32 fraction)
      : initial_seed_(seed), seed_(seed), fraction_(fraction) {}
  const char* name() const override { return "keep_random_fraction"; }
  std::string get_command() const override;
  bool filter(const LASpoint*) override;
  void reset() override { seed_ = initial_seed_; }

 private:
  U32 initial_seed_;
  U32 seed_;
  F32 fraction_;
};

// Boolean combinations of two owned criteria; the text of a combination is
// that of both operands followed by its own option, so that parsing it back
// rebuilds the same nesting.
template <bool And>
class LAScriterionCombination : public LAScriterion {
 public:
  // The combination owns both operands and frees them along with itself.
  LAScriterionCombination(std::unique_ptr<LAScriterion> one, std::unique_ptr<LAScriterion> two)
      : one_(std::move(one)), two_(std::move(two)) {}
  const char* name() const override { return And ? "filter_and" : "filter_or"; }
  std::string get_command() const override {
    std::string text;
    // Starts with no predecessor, so a mask set at the front of the text is written as a list.
    const LAScriterion* last = nullptr;
    write_command(text, last);
    return text;
  }
  void write_command(std::string& text, const LAScriterion*& last) const override {
    // The operands come first and the option last, in postfix order; last passes through both, so
    // two mask sets of the same name inside are kept apart just as at the top level.
    one_->write_command(text, last);
    two_->write_command(text, last);
    text += lf::command_word(name());
    // Setting last to the combination keeps a following set from merging with a set that ended
    // operand two.
    last = this;
  }
  // Requests the fields of both operands, since either one may be evaluated.
  U32 field_mask() const override { return one_->field_mask() | two_->field_mask(); }
  // Stateless only when both operands are, because either may keep counters.
  bool stateless() const override { return one_->stateless() && two_->stateless(); }
  // The operands may hold per-pass state (counters, thinning grids).
  void reset() override {
    one_->reset();
    two_->reset();
  }
  // The second operand is asked only when the first does not settle it.
  bool filter(const LASpoint* p) override {
    // Because of the short-circuit, a stateful second operand such as keep_every_nth counts only
    // the points that reach it, not every point.
    if (And) return one_->filter(p) && two_->filter(p);
    return one_->filter(p) || two_->filter(p);
  }
  // These accessors give read-only access; ownership stays with the combination.
  const LAScriterion* first() const { return one_.get(); }
  const LAScriterion* second() const { return two_.get(); }

 private:
  std::unique_ptr<LAScriterion> one_, two_;
};
using LAScriterionAnd = LAScriterionCombination<true>;
using LAScriterionOr = LAScriterionCombination<false>;
