/*
 * Turns command-line filter options into a chain of point criteria held by LASfilter, and supplies
 * the help text for them. LASfilter::parse hands each argument to Parsing::step, which looks the
 * option word up in three kinds of table in order: options with their own parse (kOwn), options
 * taking a list of values (kLists), and fixed-arity rows (kFixedOptions, then kAxisOptions) whose
 * Make function builds the criterion from converted values. Criteria go into the filter as soon as
 * their option is read, except the extended class sets, which collect in Parsing and become one
 * criterion in finish() after every option. The filter keeps an owning vector, a raw-pointer list
 * in the same order and a counter vector with one slot more than there are criteria, and
 * add_criterion, remove_last and clean keep the three in step.
 */
#include "las/filter/lasfilter.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "las/core/messages.hpp"
#include "las/core/option_scan.hpp"
#include "las/core/option_text.hpp"
#include "las/filter/lasattribute_criteria.hpp"
#include "las/filter/lascriteria.hpp"
#include "las/filter/thinning_criteria.hpp"

namespace {

using Criterion = std::unique_ptr<LAScriterion>;

// The converted values of one option; each slot is filled according to the
// option's directive for that position.
using Values = OptionValues;

// Builds the criterion, or prints the option's range message and returns null.
using Make = Criterion (*)(const char* option, const Values& v);

// A row for an option with a fixed number of values; that number is the length of directives (see
// parse_fixed), so "llll" means four values read as "%lf".
struct FixedOption {
  const char* name;        // without the leading dash
  const char* directives;  // per value: l "%lf", f "%f", d "%d", u "%u", a decimal without error
  // Names of the values in order, joined by spaces for the missing-argument message; only the
  // first strlen(directives) entries are read and the rest stay null.
  const char* value_names[6];
  // Called once every value has been converted; a null result means the function has already
  // printed its message and the whole parse fails.
  Make make;
};

// Hands the arguments by value to the constructor of C, so each arrives with the type it was
// deduced with, for example U32 for with_count's Count.
template <class C, class... A>
Criterion make(A... a) {
  return std::make_unique<C>(a...);
}

// Rows whose values go to the constructor as read: in order, of one kind.
template <class C, auto Slot, size_t... K>
Criterion pass(const Values& v, std::index_sequence<K...>) {
  (void)v;
  // Expands to slot 0 .. N-1 of the chosen array: with_lf<C, 4> on "llll" calls C(lf[0], lf[1],
  // lf[2], lf[3]); with N of 0 nothing is read and C() is built.
  return make<C>((v.*Slot)[K]...);
}
// Drops the option name so the result fits the Make signature.
template <class C, auto Slot, size_t N>
Criterion pass_first(const char*, const Values& v) {
  return pass<C, Slot>(v, std::make_index_sequence<N>());
}
// The directive letters of a row must fill the array these read: "l" rows use with_lf, "f" with_f,
// "d" with_d, "u" with_u; the "a" rows for wave packets are paired with with_u.
template <class C, size_t N>
constexpr Make with_lf = pass_first<C, &Values::lf, N>;
template <class C, size_t N>
constexpr Make with_f = pass_first<C, &Values::f, N>;
template <class C, size_t N>
constexpr Make with_d = pass_first<C, &Values::d, N>;
template <class C, size_t N>
constexpr Make with_u = pass_first<C, &Values::u, N>;
// The largest value an option's field holds and the lines that refuse a
// larger minimum (or only value) and maximum, each given the value and the
// largest.
struct TooLarge {
  // Values above this are refused; 65535 and 255 are the largest U16 and U8.
  U32 largest;
  // printf format taking the value and largest, used for the first value.
  const char* min;
  // Format used for the second value; null in rows with one value, where it is never reached.
  const char* max;
};

// Tests each of the first N unsigned values before building, with the min line for value 0 and the
// max line for value 1. For "-keep_intensity 100 70000" value 1 fails, so "max of 70000 is larger
// than 65535" is printed and null returned; the values are not put in order.
template <class C, const TooLarge& T, size_t N>
Criterion checked(const char*, const Values& v) {
  for (size_t k = 0; k < N; k++) {
    if (v.u[k] > T.largest) {
      print_error(k == 0 ? T.min : T.max, v.u[k], T.largest);
      return nullptr;
    }
  }
  return pass<C, &Values::u>(v, std::make_index_sequence<N>());
}

// One entry per checked row below; each row's Make names its entry as a template argument, which
// needs these objects to have static storage.
constexpr TooLarge kKeepIntensity = {65535,
                                     "cannot keep intensity because min of %u is larger than %u\n",
                                     "cannot keep intensity because max of %u is larger than %u\n"};
constexpr TooLarge kKeepIntensityBelow = {
    65535, "cannot keep intensity below min of %u because it is larger than %u\n", nullptr};
constexpr TooLarge kKeepIntensityAbove = {
    65535, "cannot keep intensity above max of %u because it is larger than %u\n", nullptr};
constexpr TooLarge kDropUserDataBelow = {
    255, "cannot drop user data below %u because it is larger than %u\n", nullptr};
constexpr TooLarge kDropUserDataAbove = {
    255, "cannot drop user data above %u because it is larger than %u\n", nullptr};
constexpr TooLarge kDropUserDataBetween = {
    255, "cannot drop user data between min and max because min of %u is larger than %u\n",
    "cannot drop user data between min and max because max of %u is larger than %u\n"};
constexpr TooLarge kKeepPointSourceBetween = {
    65535, "cannot keep point source because min_ID of %u is larger than %u\n",
    "cannot keep point source because max_ID of %u is larger than %u\n"};
constexpr TooLarge kDropPointSourceBelow = {
    65535, "cannot drop point source below min_ID of %u because it is larger than %u\n", nullptr};
constexpr TooLarge kDropPointSourceAbove = {
    65535, "cannot drop point source above max_ID of %u because it is larger than %u\n", nullptr};

// The number of returns is fixed by the row, so "-keep_double" reads no value and builds C(2u).
template <class C, U32 Count>
Criterion with_count(const char*, const Values&) {
  return make<C>(Count);
}
// For rows without values; builds C() through pass with an empty index sequence.
template <class C>
constexpr Make no_values = pass_first<C, &Values::u, 0>;

// Value names that a row's check message repeats.
constexpr char kNumberOfReturns[] = "number of returns";
// These names are arrays with static storage so they can be template arguments of at_most and
// spacing; the same array also fills the row's value_names slot.
constexpr char kScanDirection[] = "scan direction";
constexpr char kGridSpacing[] = "grid spacing";
constexpr char kTimeSpacing[] = "time spacing";

// One value of at most Largest, handed over as V.
template <class C, class V, U32 Largest, const char* What>
Criterion at_most(const char* option, const Values& v) {
  if (v.u[0] > Largest) {
    print_error("'%s' needs 1 argument: %s but '%u' is no valid value\n", option, What, v.u[0]);
    return nullptr;
  }
  return make<C>(V(v.u[0]));
}

// A thinning spacing: one that is not positive (or NaN) is refused.
template <class C, auto Slot, const char* What>
Criterion spacing(const char* option, const Values& v) {
  const auto value = (v.*Slot)[0];
  if (!(value > 0)) {
    print_error("'%s' needs 1 argument: %s but '%g' is no valid value\n", option, What,
                double(value));
    return nullptr;
  }
  return make<C>(value);
}
template <class C>
constexpr Make time_spacing = spacing<C, &Values::lf, kTimeSpacing>;

// Puts a and b in ascending order using only <; equal values stay as they are.
template <class T>
void order(T& a, T& b) {
  if (b < a) std::swap(a, b);
}

// Pairs whose absolute forms could overflow 32 bits; the scan angle rank is
// 8 bits, so clamping keeps every decision.
I32 clamp_i32(I64 v) {
  // Limits a 64-bit value to the I32 range: -I64(I32_MIN) is 2147483648 and becomes I32_MAX.
  return I32(std::max<I64>(I32_MIN, std::min<I64>(I32_MAX, v)));
}

// Both ends are clamped, then ordered, so callers may pass them in either order or with a sign
// flipped.
Criterion scan_angle_pair(I64 a, I64 b, bool keep) {
  I32 lo = clamp_i32(a), hi = clamp_i32(b);
  order(lo, hi);
  if (keep) return make<LAScriterionKeepScanAngle>(lo, hi);
  return make<LAScriterionDropScanAngleBetween>(lo, hi);
}

// For the between rows: min and max as given, in either order, to the keep form or the
// drop-between form.
template <bool Keep>
Criterion scan_angle_range(const char*, const Values& v) {
  return scan_angle_pair(v.d[0], v.d[1], Keep);
}

// Keeps the range from -max to max: "-drop_abs_scan_angle_above 15" passes (15, -15), ordered to
// (-15, 15), so only angles beyond that range are dropped.
Criterion drop_abs_scan_angle_above(const char*, const Values& v) {
  return scan_angle_pair(v.d[0], -I64(v.d[0]), true);
}

// Drops the range from -(min-1) to min-1, which on integer angles is every angle whose absolute
// value is below min: min 5 gives (4, -4), ordered to (-4, 4).
Criterion drop_abs_scan_angle_below(const char*, const Values& v) {
  return scan_angle_pair(I64(v.d[0]) - 1, 1 - I64(v.d[0]), false);
}

// As in keep_class, the keep criterion is built from the complement of the mask, the classes that
// are not kept: mask 6 becomes 0xFFFFFFF9.
Criterion keep_classification_mask(const char*, const Values& v) {
  return make<LAScriterionKeepClassifications>(~v.u[0]);
}

// Extra-bytes criteria: the attribute index (read signed or unsigned), then
// one value or a range.
template <class C, auto Index>
Criterion attribute(const char*, const Values& v) {
  return make<C>(U32((v.*Index)[0]), v.lf[1]);
}

// Passes lf[1] and lf[2] in the order given, without sorting them.
template <class C, auto Index>
Criterion attribute_range(const char*, const Values& v) {
  return make<C>(U32((v.*Index)[0]), v.lf[1], v.lf[2]);
}

// A range given in either order, built from its minimum and maximum and
// any fixed values of the row.
template <class C, auto Slot, auto... Fixed>
Criterion ordered(const char*, const Values& v) {
  auto lo = (v.*Slot)[0], hi = (v.*Slot)[1];
  order(lo, hi);
  return make<C>(lo, hi, Fixed...);
}
// Channel follows the row names, 0 red, 1 green, 2 blue, 3 nir.
template <I32 Channel, bool Keep>
constexpr Make rgb = ordered<LAScriterionRGB<Keep>, &Values::d, Channel>;
// Channel is 3 for keep_NDVI, 1 for the green-is-NIR row and 2 for the blue-is-NIR row; the bounds
// are floats.
template <I32 Channel>
constexpr Make ndvi = ordered<LAScriterionKeepNDVI, &Values::f, Channel>;

// A return mask fits 16 bits; a larger one is refused. The keep form holds
// the returns it drops.
template <class C, bool Keep>
Criterion return_mask(const char* option, const Values& v) {
  if (v.u[0] > 0xFFFF) {
    print_error("'%s' needs a return_mask between 0 and %u but return_mask is %u\n", option,
                0xFFFFu, v.u[0]);
    return nullptr;
  }
  return make<C>(U16(Keep ? ~v.u[0] : v.u[0]));
}

// Every nth point; there is no 0th.
template <class C>
Criterion every_nth(const char* option, const Values& v) {
  if (v.u[0] == 0) {
    print_error("%u is no valid nth for '%s'\n", v.u[0], option);
    return nullptr;
  }
  return make<C>(v.u[0]);
}

// How a coordinate's values are read: scaled ones as "%lf", raw ones as "%d".
template <class V>
struct AxisValues;
template <>
struct AxisValues<F64> {
  static constexpr auto slot = &Values::lf;
  static constexpr const char* one = "l";
  static constexpr const char* two = "ll";
};
template <>
struct AxisValues<I32> {
  static constexpr auto slot = &Values::d;
  static constexpr const char* one = "d";
  static constexpr const char* two = "dd";
};

// One coordinate's four options.
template <class Axis, class In = AxisValues<typename Axis::Value>>
constexpr std::array<FixedOption, 4> axis_rows(const char* min, const char* max) {
  return {{
      {Axis::Keep::kName, In::two, {min, max}, pass_first<typename Axis::Keep, In::slot, 2>},
      {Axis::Drop::kName, In::two, {min, max}, pass_first<typename Axis::Drop, In::slot, 2>},
      {Axis::DropBelow::kName, In::one, {min}, pass_first<typename Axis::DropBelow, In::slot, 1>},
      {Axis::DropAbove::kName, In::one, {max}, pass_first<typename Axis::DropAbove, In::slot, 1>},
  }};
}

// Six axes of four rows each; find_fixed searches them only after kFixedOptions.
const std::array<FixedOption, 4> kAxisOptions[] = {
    axis_rows<LAScriterionAxisx>("min_x", "max_x"), axis_rows<LAScriterionAxisy>("min_y", "max_y"),
    axis_rows<LAScriterionAxisz>("min_z", "max_z"), axis_rows<LAScriterionAxisX>("min_X", "max_X"),
    axis_rows<LAScriterionAxisY>("min_Y", "max_Y"), axis_rows<LAScriterionAxisZ>("min_Z", "max_Z"),
};

// Searched in order by find_fixed, so a name listed twice resolves to its first row. Several rows
// reuse another's criterion: keeping z above a value is dropping z below it, "first_only" is
// "keep_first", and "thin_with_time" builds the pulse form. The directive letters and value names
// of each row must follow the constructor's parameter order.
const FixedOption kFixedOptions[] = {
    // the keep spellings of the z limits
    {"keep_z_above", "l", {"min_z"}, with_lf<LAScriterionAxisz::DropBelow, 1>},
    {"keep_z_below", "l", {"max_z"}, with_lf<LAScriterionAxisz::DropAbove, 1>},
    {"keep_Z_above", "d", {"min_Z"}, with_d<LAScriterionAxisZ::DropBelow, 1>},
    {"keep_Z_below", "d", {"max_Z"}, with_d<LAScriterionAxisZ::DropAbove, 1>},
    // scaled coordinates
    {"keep_xy", "llll", {"min_x", "min_y", "max_x", "max_y"}, with_lf<LAScriterionKeepxy, 4>},
    {"drop_xy", "llll", {"min_x", "min_y", "max_x", "max_y"}, with_lf<LAScriterionDropxy, 4>},
    {"keep_xyz",
     "llllll",
     {"min_x", "min_y", "min_z", "max_x", "max_y", "max_z"},
     with_lf<LAScriterionKeepxyz, 6>},
    {"drop_xyz",
     "llllll",
     {"min_x", "min_y", "min_z", "max_x", "max_y", "max_z"},
     with_lf<LAScriterionDropxyz, 6>},
    {"keep_tile", "fff", {"llx", "lly", "size"}, with_f<LAScriterionKeepTile, 3>},
    {"keep_circle", "lll", {"center_x", "center_y", "radius"}, with_lf<LAScriterionKeepCircle, 3>},
    // raw integer coordinates
    {"keep_XY", "dddd", {"min_X", "min_Y", "max_X", "max_Y"}, with_d<LAScriterionKeepXY, 4>},
    // return numbering
    {"keep_first", "", {}, no_values<LAScriterionKeepFirstReturn>},
    {"first_only", "", {}, no_values<LAScriterionKeepFirstReturn>},
    {"keep_first_of_many", "", {}, no_values<LAScriterionKeepFirstOfManyReturn>},
    {"keep_middle", "", {}, no_values<LAScriterionKeepMiddleReturn>},
    {"keep_last", "", {}, no_values<LAScriterionKeepLastReturn>},
    {"last_only", "", {}, no_values<LAScriterionKeepLastReturn>},
    {"keep_last_of_many", "", {}, no_values<LAScriterionKeepLastOfManyReturn>},
    {"keep_second_last", "", {}, no_values<LAScriterionKeepSecondLast>},
    {"drop_first", "", {}, no_values<LAScriterionDropFirstReturn>},
    {"drop_first_of_many", "", {}, no_values<LAScriterionDropFirstOfManyReturn>},
    {"drop_middle", "", {}, no_values<LAScriterionDropMiddleReturn>},
    {"drop_last", "", {}, no_values<LAScriterionDropLastReturn>},
    {"drop_last_of_many", "", {}, no_values<LAScriterionDropLastOfManyReturn>},
    {"drop_second_last", "", {}, no_values<LAScriterionDropSecondLast>},
    {"keep_return_mask", "u", {"mask"}, return_mask<LAScriterionKeepReturns, true>},
    {"drop_return_mask", "u", {"mask"}, return_mask<LAScriterionDropReturns, false>},
    {"keep_single", "", {}, with_count<LAScriterionKeepSpecificNumberOfReturns, 1>},
    {"keep_double", "", {}, with_count<LAScriterionKeepSpecificNumberOfReturns, 2>},
    {"keep_triple", "", {}, with_count<LAScriterionKeepSpecificNumberOfReturns, 3>},
    {"keep_quadruple", "", {}, with_count<LAScriterionKeepSpecificNumberOfReturns, 4>},
    {"keep_quintuple", "", {}, with_count<LAScriterionKeepSpecificNumberOfReturns, 5>},
    {"drop_single", "", {}, with_count<LAScriterionDropSpecificNumberOfReturns, 1>},
    {"drop_double", "", {}, with_count<LAScriterionDropSpecificNumberOfReturns, 2>},
    {"drop_triple", "", {}, with_count<LAScriterionDropSpecificNumberOfReturns, 3>},
    {"drop_quadruple", "", {}, with_count<LAScriterionDropSpecificNumberOfReturns, 4>},
    {"drop_quintuple", "", {}, with_count<LAScriterionDropSpecificNumberOfReturns, 5>},
    {"keep_number_of_returns",
     "u",
     {"number_of_returns"},
     with_u<LAScriterionKeepSpecificNumberOfReturns, 1>},
    {"drop_number_of_returns",
     "u",
     {kNumberOfReturns},
     at_most<LAScriterionDropSpecificNumberOfReturns, U32, 15, kNumberOfReturns>},
    // scan line flags and scanner channel
    {"drop_scan_direction",
     "u",
     {kScanDirection},
     at_most<LAScriterionDropScanDirection, I32, 1, kScanDirection>},
    {"keep_scan_direction_change", "", {}, no_values<LAScriterionKeepScanDirectionChange>},
    {"keep_edge_of_flight_line", "", {}, no_values<LAScriterionKeepEdgeOfFlightLine>},
    {"keep_scanner_channel",
     "d",
     {"number"},
     [](const char* option, const Values& v) -> Criterion {
       // The U32 cast turns a negative number into one above 4294967000, so this one test refuses
       // both below 0 and above 3; the message quotes the argument's own text.
       if (U32(v.d[0]) > 3) {
         print_error("'%s' needs 1 argument: number between 0 and 3 so '%s' is not valid\n", option,
                     v.text[0]);
         return nullptr;
       }
       return make<LAScriterionKeepScannerChannel>(v.d[0]);
     }},
    {"drop_scanner_channel",
     "u",
     {"channel"},
     [](const char* option, const Values& v) -> Criterion {
       // Read with "u", so only the upper bound needs checking before the I32 conversion.
       if (v.u[0] > 3) {
         print_error("%u is no valid value for '%s'\n", v.u[0], option);
         return nullptr;
       }
       return make<LAScriterionDropScannerChannel>(I32(v.u[0]));
     }},
    // intensity
    {"keep_intensity", "uu", {"min", "max"}, checked<LAScriterionKeepIntensity, kKeepIntensity, 2>},
    {"keep_intensity_below",
     "u",
     {"value"},
     checked<LAScriterionKeepIntensityBelow, kKeepIntensityBelow, 1>},
    {"keep_intensity_above",
     "u",
     {"value"},
     checked<LAScriterionKeepIntensityAbove, kKeepIntensityAbove, 1>},
    {"drop_intensity_below", "d", {"min"}, with_d<LAScriterionDropIntensityBelow, 1>},
    {"drop_intensity_above", "d", {"max"}, with_d<LAScriterionDropIntensityAbove, 1>},
    {"drop_intensity_between", "dd", {"min", "max"}, with_d<LAScriterionDropIntensityBetween, 2>},
    // classification masks and flags
    {"keep_classification_mask", "u", {"mask"}, keep_classification_mask},
    {"drop_classification_mask", "u", {"mask"}, with_u<LAScriterionDropClassifications, 1>},
    {"keep_synthetic", "", {}, no_values<LAScriterionKeepSynthetic>},
    {"drop_synthetic", "", {}, no_values<LAScriterionDropSynthetic>},
    {"keep_keypoint", "", {}, no_values<LAScriterionKeepKeypoint>},
    {"drop_keypoint", "", {}, no_values<LAScriterionDropKeypoint>},
    {"keep_withheld", "", {}, no_values<LAScriterionKeepWithheld>},
    {"drop_withheld", "", {}, no_values<LAScriterionDropWithheld>},
    {"keep_overlap", "", {}, no_values<LAScriterionKeepOverlap>},
    {"drop_overlap", "", {}, no_values<LAScriterionDropOverlap>},
    // user data: the keep forms take the low eight bits without a check
    {"keep_user_data", "d", {"value"}, with_d<LAScriterionKeepUserData, 1>},
    {"keep_user_data_below", "d", {"value"}, with_d<LAScriterionKeepUserDataBelow, 1>},
    {"keep_user_data_above", "d", {"value"}, with_d<LAScriterionKeepUserDataAbove, 1>},
    {"keep_user_data_between", "dd", {"min", "max"}, with_d<LAScriterionKeepUserDataBetween, 2>},
    {"drop_user_data_below",
     "u",
     {"value"},
     checked<LAScriterionDropUserDataBelow, kDropUserDataBelow, 1>},
    {"drop_user_data_above",
     "u",
     {"value"},
     checked<LAScriterionDropUserDataAbove, kDropUserDataAbove, 1>},
    {"drop_user_data_between",
     "uu",
     {"min", "max"},
     checked<LAScriterionDropUserDataBetween, kDropUserDataBetween, 2>},
    // point source ID
    {"keep_point_source_between",
     "uu",
     {"min_ID", "max_ID"},
     checked<LAScriterionKeepPointSourceBetween, kKeepPointSourceBetween, 2>},
    {"drop_point_source_below",
     "u",
     {"min_ID"},
     checked<LAScriterionDropPointSourceBelow, kDropPointSourceBelow, 1>},
    {"drop_point_source_above",
     "u",
     {"max_ID"},
     checked<LAScriterionDropPointSourceAbove, kDropPointSourceAbove, 1>},
    {"drop_point_source_between",
     "ud",
     {"min_ID", "max_ID"},
     [](const char*, const Values& v) -> Criterion {
       // The minimum is read with "u" and the maximum with "d"; the U32 cast of the maximum makes
       // a negative value exceed 65535 and be refused, and the two are not sorted.
       if (v.u[0] > 65535) {
         print_error("cannot drop point source because min_ID of %u is larger than %u\n", v.u[0],
                     65535u);
         return nullptr;
       }
       if (U32(v.d[1]) > 65535) {
         print_error("cannot drop point source because max_ID of %u is larger than %u\n",
                     U32(v.d[1]), 65535u);
         return nullptr;
       }
       return make<LAScriterionDropPointSourceBetween>(U16(v.u[0]), U16(v.d[1]));
     }},
    // scan angle rank
    {"keep_scan_angle", "dd", {"min", "max"}, scan_angle_range<true>},
    {"keep_scan_angle_between", "dd", {"min", "max"}, scan_angle_range<true>},
    {"drop_abs_scan_angle_above", "d", {"max"}, drop_abs_scan_angle_above},
    {"drop_abs_scan_angle_below", "d", {"min"}, drop_abs_scan_angle_below},
    {"drop_scan_angle_below", "d", {"min"}, with_d<LAScriterionDropScanAngleBelow, 1>},
    {"drop_scan_angle_above", "d", {"max"}, with_d<LAScriterionDropScanAngleAbove, 1>},
    {"drop_scan_angle_between", "dd", {"min", "max"}, scan_angle_range<false>},
    // GPS time ("gpstime" is looked up as "gps_time")
    {"keep_gps_time", "ll", {"start", "end"}, with_lf<LAScriterionKeepGpsTime, 2>},
    {"keep_gps_time_between", "ll", {"start", "end"}, with_lf<LAScriterionKeepGpsTime, 2>},
    {"keep_gps_time_above", "l", {"time"}, with_lf<LAScriterionDropGpsTimeBelow, 1>},
    {"keep_gps_time_below", "l", {"time"}, with_lf<LAScriterionDropGpsTimeAbove, 1>},
    {"drop_gps_time_below", "l", {"min_gps_time"}, with_lf<LAScriterionDropGpsTimeBelow, 1>},
    {"drop_gps_time_above", "l", {"max_gps_time"}, with_lf<LAScriterionDropGpsTimeAbove, 1>},
    {"drop_gps_time_between", "ll", {"min", "max"}, with_lf<LAScriterionDropGpsTimeBetween, 2>},
    // colour
    {"keep_RGB_red", "dd", {"min", "max"}, rgb<0, true>},
    {"keep_RGB_green", "dd", {"min", "max"}, rgb<1, true>},
    {"keep_RGB_blue", "dd", {"min", "max"}, rgb<2, true>},
    {"keep_RGB_nir", "dd", {"min", "max"}, rgb<3, true>},
    {"drop_RGB_red", "dd", {"min", "max"}, rgb<0, false>},
    {"drop_RGB_green", "dd", {"min", "max"}, rgb<1, false>},
    {"drop_RGB_blue", "dd", {"min", "max"}, rgb<2, false>},
    {"drop_RGB_nir", "dd", {"min", "max"}, rgb<3, false>},
    {"keep_RGB_greenness", "dd", {"min", "max"}, ordered<LAScriterionKeepRGBgreenness, &Values::d>},
    {"keep_NDVI", "ff", {"min", "max"}, ndvi<3>},
    {"keep_NDVI_green_is_NIR", "ff", {"min", "max"}, ndvi<1>},
    {"keep_NDVI_blue_is_NIR", "ff", {"min", "max"}, ndvi<2>},
    {"keep_NDVI_from_CIR", "ff", {"min", "max"}, ordered<LAScriterionKeepNDVIfromCIR, &Values::f>},
    {"keep_NDVI_intensity_is_NIR",
     "ff",
     {"min", "max"},
     ordered<LAScriterionKeepNDVIintensityIsNIR, &Values::f>},
    // wave packets
    {"keep_wavepacket", "a", {"index"}, with_u<LAScriterionKeepWavepacket, 1>},
    {"drop_wavepacket", "a", {"index"}, with_u<LAScriterionDropWavepacket, 1>},
    // extra-bytes attributes
    {"keep_attribute_below",
     "dl",
     {"index", "value"},
     attribute<LAScriterionKeepAttribute::Below, &Values::d>},
    {"keep_attribute_above",
     "dl",
     {"index", "value"},
     attribute<LAScriterionKeepAttribute::Above, &Values::d>},
    {"keep_attribute_between",
     "dll",
     {"index", "min", "max"},
     attribute_range<LAScriterionKeepAttribute::Between, &Values::d>},
    {"drop_attribute_below",
     "ul",
     {"index", "value"},
     attribute<LAScriterionDropAttribute::Below, &Values::u>},
    {"drop_attribute_above",
     "ul",
     {"index", "value"},
     attribute<LAScriterionDropAttribute::Above, &Values::u>},
    {"drop_attribute_between",
     "ull",
     {"index", "below", "above"},
     attribute_range<LAScriterionDropAttribute::Between, &Values::u>},
    // simple thinning
    {"keep_every_nth", "u", {"nth"}, every_nth<LAScriterionKeepEveryNth>},
    {"drop_every_nth", "u", {"nth"}, every_nth<LAScriterionDropEveryNth>},
    // grid and time thinning
    {"thin_with_grid",
     "f",
     {kGridSpacing},
     spacing<LAScriterionThinWithGrid, &Values::f, kGridSpacing>},
    {"thin_points_with_time", "l", {kTimeSpacing}, time_spacing<LAScriterionThinPointsWithTime>},
    {"thin_pulses_with_time", "l", {kTimeSpacing}, time_spacing<LAScriterionThinPulsesWithTime>},
    {"thin_with_time", "l", {kTimeSpacing}, time_spacing<LAScriterionThinPulsesWithTime>},
};

// Linear search of both tables; the pointer refers to a static row and stays valid for the whole
// run.
const FixedOption* find_fixed(const std::string& name) {
  for (const FixedOption& o : kFixedOptions) {
    if (name == o.name) return &o;
  }
  for (const auto& axis : kAxisOptions) {
    for (const FixedOption& o : axis) {
      if (name == o.name) return &o;
    }
  }
  return nullptr;
}

// Joins the first count names with single spaces: keep_tile gives "llx lly size".
std::string value_names(const FixedOption& o, int count) {
  std::string names;
  for (int k = 0; k < count; k++) {
    if (k) names += ' ';
    names += o.value_names[k];
  }
  return names;
}

// Reads and builds a fixed-arity option; false after an error.
bool parse_fixed(OptionScan& scan, const FixedOption& o, Criterion& out) {
  // The value count comes from the directive string, so the argument check and the conversion
  // always agree with the row.
  const int count = int(strlen(o.directives));
  const std::string names = value_names(o, count);
  Values v;
  if (!scan.need(count, names.c_str()) || !scan.values(o.directives, v, o.value_names)) {
    return false;
  }
  // Make receives the option as given on the command line, which some rows quote in their
  // messages.
  out = o.make(scan.option(), v);
  if (!out) return false;
  // Reached only after the criterion exists; every failure path returns before consume.
  scan.consume();
  return true;
}

// The list row named name under either spelling.
template <typename Row, size_t N>
const Row* find_list_row(const Row (&rows)[N], const std::string& name) {
  // The alias is tested for null first, because comparing a std::string with a null pointer is
  // undefined.
  for (const Row& row : rows) {
    if (name == row.name || (row.alias && name == row.alias)) return &row;
  }
  return nullptr;
}

// The word of an option without its dash, with "gpstime" spelled "gps_time".
std::string lookup_name(const char* argument) {
  // argument + 1 skips the dash; only the first "gpstime" is replaced, 7 being its length, so
  // "-keep_gpstime_between" is looked up as "keep_gps_time_between".
  std::string name(argument + 1);
  const size_t at = name.find("gpstime");
  if (at != std::string::npos) name.replace(at, 7, "gps_time");
  return name;
}

// True when text begins with prefix; an empty prefix matches every text.
bool starts_with(const char* text, const char* prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------

// Few enough criteria that asking all of them costs less than the branches.
static constexpr size_t kAskAllLimit = 8;

// True only for one to kAskAllLimit criteria that all report stateless; an empty list gives false.
// Recomputed on every add and remove, so it always describes the current list.
void LASfilter::update_ask_all() {
  ask_all_ = !list_.empty() && list_.size() <= kAskAllLimit;
  for (const LAScriterion* c : list_) ask_all_ = ask_all_ && c->stateless();
}

void LASfilter::add_criterion(std::unique_ptr<LAScriterion> criterion) {
  // The raw pointer is taken before the move below, which leaves criterion empty.
  list_.push_back(criterion.get());
  criteria_.push_back(std::move(criterion));
  // Inserted before the last counter, so the trailing counter stays at the end with its value: {7}
  // becomes {0, 7}. Needs counters_ to hold at least one element, as clean leaves it.
  counters_.insert(counters_.end() - 1, 0);
  update_ask_all();
}

// The caller gets ownership back; needs at least one criterion. Erasing end() - 2 removes the last
// criterion's counter and keeps the trailing one.
std::unique_ptr<LAScriterion> LASfilter::remove_last() {
  std::unique_ptr<LAScriterion> last = std::move(criteria_.back());
  criteria_.pop_back();
  list_.pop_back();
  counters_.erase(counters_.end() - 2);
  update_ask_all();
  return last;
}

// Pops the second operand first so both keep their command-line order, then puts their combination
// where they were: [A, B, C] becomes [A, And(B, C)].
bool LASfilter::combine(const char* option, bool with_and) {
  if (criteria_.size() < 2) {
    print_error("'%s' needs to be preceeded by at least two filters\n", option);
    return false;
  }
  std::unique_ptr<LAScriterion> second = remove_last();
  std::unique_ptr<LAScriterion> first = remove_last();
  if (with_and) {
    add_criterion(std::make_unique<LAScriterionAnd>(std::move(first), std::move(second)));
  } else {
    add_criterion(std::make_unique<LAScriterionOr>(std::move(first), std::move(second)));
  }
  return true;
}

// Resets each criterion through the raw list; the counters are not touched.
void LASfilter::reset() {
  for (LAScriterion* c : list_) c->reset();
}

// Each criterion appends its own text; last starts null and is handed to every call.
std::string LASfilter::get_command() const {
  std::string text;
  const LAScriterion* last = nullptr;
  for (const auto& c : criteria_) c->write_command(text, last);
  return text;
}

// Leaves the same state add_criterion expects: no criteria, a single counter of 0 and ask_all_
// false.
void LASfilter::clean() {
  criteria_.clear();
  list_.clear();
  counters_.assign(1, 0);
  ask_all_ = false;
}

// The state of one parse: the filter that receives the criteria and the
// extended class sets, which become one criterion once every option is read.
struct LASfilter::Parsing {
  using Apply = bool (*)(Parsing&, const char* option, const std::vector<U32>& values);
  // An option that takes a list of values.
  struct ListRow {
    // The option without its dash, compared after lookup_name.
    const char* name;
    const char* alias;     // another spelling, or null
    char first, further;   // directives of the first and of the further values
    const char* at_least;  // "1", or "a" where the missing message says so
    const char* value_name;
    const char* shown;  // the option as the bad-value message names it; null: as given
    bool takes_more;    // a bad further value gets the "takes one or more" message
    // Receives every converted value; checks the range, then adds criteria or records bits, and
    // returns false after printing a message.
    Apply apply;
  };
  // An option with a parse of its own.
  struct OwnRow {
    const char* name;
    bool (*parse)(Parsing&, OptionScan& scan);
  };
  // Searched by find_list_row with either spelling of each row.
  static const ListRow kLists[];
  // Searched first in step, before the list and fixed tables.
  static const OwnRow kOwn[];

  // Criteria are added here as soon as their option is read.
  LASfilter& filter;
  // 256 bits per set, class c in word c >> 5 at bit c & 31; all zero means the option was not
  // given.
  U32 keep_extended[8] = {};
  U32 drop_extended[8] = {};

  // The extended sets start empty for each parse.
  explicit Parsing(LASfilter& f) : filter(f) {}

  // Handles the option at i and on success moves i to its last argument.
  bool step(ArgCursor& args, int& i);
  bool parse_list(OptionScan& scan, const ListRow& row);
  bool finish();

  // The last criterion when it was built by the named option.
  template <class C>
  C* last(const char* name) {
    // active() is tested first so back() is reached only when it holds; the static_cast relies on
    // name() identifying the criterion's type.
    if (!filter.active() || strcmp(filter.criteria_.back()->name(), name) != 0) return nullptr;
    return static_cast<C*>(filter.criteria_.back().get());
  }
  // A set that directly follows one of the same option merges into it.
  template <class Set>
  bool add_set(typename Set::Mask drop) {
    // Only a set directly after one of the same option merges, so "-drop_class 2 -drop_class 7"
    // yields one criterion while "-drop_class 2 -keep_first -drop_class 7" yields two.
    if (auto* previous = last<Set>(Set::kName)) {
      drop = previous->merged(drop);
      filter.remove_last();
    }
    filter.add_criterion(std::make_unique<Set>(drop));
    return true;
  }
  static bool keep_class(Parsing& p, const char* option, const std::vector<U32>& values);
  static bool drop_class(Parsing& p, const char* option, const std::vector<U32>& values);
  static bool keep_extended_class(Parsing& p, const char* option, const std::vector<U32>& values);
  static bool drop_extended_class(Parsing& p, const char* option, const std::vector<U32>& values);
  static bool keep_return(Parsing& p, const char* option, const std::vector<U32>& values);
  static bool drop_return(Parsing& p, const char* option, const std::vector<U32>& values);
  static bool keep_point_source(Parsing& p, const char* option, const std::vector<U32>& values);
  static bool drop_point_source(Parsing& p, const char* option, const std::vector<U32>& values);
  static bool drop_user_data(Parsing& p, const char* option, const std::vector<U32>& values);
  static bool combine(Parsing& p, OptionScan& scan);
  static bool keep_random_fraction(Parsing& p, OptionScan& scan);
  static bool drop_extended_mask(Parsing& p, OptionScan& scan);
};

// keep_point_source reads further values with "d" and takes_more, so a bad later ID gets the
// "takes one or more" message; each row checks its own range in apply.
const LASfilter::Parsing::ListRow LASfilter::Parsing::kLists[] = {
    {"keep_class", "keep_classification", 'u', 'u', "1", "classification", nullptr, false,
     keep_class},
    {"drop_class", "drop_classification", 'u', 'u', "1", "classification", "-drop_classification",
     false, drop_class},
    {"keep_extended_class", "keep_extended_classification", 'u', 'u', "a", "classification",
     "-keep_extended_classification", false, keep_extended_class},
    {"drop_extended_class", "drop_extended_classification", 'u', 'u', "1", "classification",
     "-drop_extended_classification", false, drop_extended_class},
    {"keep_return", nullptr, 'u', 'u', "1", "return_number", "-keep_return", false, keep_return},
    {"drop_return", nullptr, 'u', 'u', "1", "return_number", "-drop_return", false, drop_return},
    {"keep_point_source", nullptr, 'u', 'd', "1", "ID", nullptr, true, keep_point_source},
    {"drop_point_source", nullptr, 'u', 'u', "1", "ID", "-drop_point_source", false,
     drop_point_source},
    {"drop_user_data", nullptr, 'u', 'u', "1", "value", "-drop_user_data", false, drop_user_data},
};

// filter_and and filter_or share combine, which tells them apart by the option word.
const LASfilter::Parsing::OwnRow LASfilter::Parsing::kOwn[] = {
    {"filter_and", combine},
    {"filter_or", combine},
    {"keep_random_fraction", keep_random_fraction},
    {"drop_extended_classification_mask", drop_extended_mask},
};

// Every List outcome other than ok prints one message and returns false; values are applied only
// when all of them converted.
bool LASfilter::Parsing::parse_list(OptionScan& scan, const ListRow& row) {
  const char* option = scan.option();
  std::vector<U32> values;
  const char* bad = nullptr;
  switch (scan.list(row.first, row.further, values, &bad)) {
    case OptionScan::List::missing:
      print_error("'%s' needs at least %s argument: %s\n", option, row.at_least, row.value_name);
      return false;
    case OptionScan::List::bad_further:
      if (row.takes_more) {
        print_error("'-%s' takes one or more %ss but '%s' is no valid %s\n", row.name,
                    row.value_name, bad, row.value_name);
        return false;
      }
      // A row without takes_more reports a bad later value with the same message as a bad first
      // one.
      [[fallthrough]];
    case OptionScan::List::bad_first:
      print_error("'%s' needs at least 1 argument: %s but '%s' is no valid %s\n",
                  row.shown ? row.shown : option, row.value_name, bad, row.value_name);
      return false;
    case OptionScan::List::ok:
      break;
  }
  // consume is reached only when apply succeeded.
  if (!row.apply(*this, option, values)) return false;
  scan.consume();
  return true;
}

namespace {

// The first listed value above `largest`, or null when every one fits.
const U32* first_above(const std::vector<U32>& values, U32 largest) {
  // Returns a pointer into values so the caller can print the offending number; the first in list
  // order wins, so {3, 40, 50} against 31 gives 40.
  for (const U32& v : values) {
    if (v > largest) return &v;
  }
  return nullptr;
}

// The listed values as bits of a mask; each is known to fit.
U32 bits_of(const std::vector<U32>& values) {
  // Callers check that each value fits the shift first; duplicates set the same bit twice: {1, 3,
  // 7} gives 0x8A.
  U32 bits = 0;
  for (U32 v : values) bits |= 1u << v;
  return bits;
}

// The same for the 256 extended classes, added to words of 32.
void add_bits(U32 (&words)[8], const std::vector<U32>& values) {
  // Values must be at most 255 to stay within the eight words: 129 sets bit 1 of word 4.
  for (U32 c : values) words[c >> 5] |= 1u << (c & 31);
}

}  // namespace

// The keep criterion is built from the complement, the classes to drop, so "-keep_class 2" gives
// ~0x4 and merges with a directly preceding keep_class.
bool LASfilter::Parsing::keep_class(Parsing& p, const char* option,
                                    const std::vector<U32>& values) {
  if (const U32* c = first_above(values, 31)) {
    print_error("'%s' needs arguments between 0 and 31 but '%u' is out of range\n", option, *c);
    return false;
  }
  return p.add_set<LAScriterionKeepClassifications>(~bits_of(values));
}

// The drop criterion takes the listed classes' bits as they are.
bool LASfilter::Parsing::drop_class(Parsing& p, const char*, const std::vector<U32>& values) {
  if (const U32* c = first_above(values, 31)) {
    print_error("cannot drop classification %u because it is larger than 31\n", *c);
    return false;
  }
  return p.add_set<LAScriterionDropClassifications>(bits_of(values));
}

// Only records bits; the criterion is made in finish, after every option, so repeated or scattered
// options add up.
bool LASfilter::Parsing::keep_extended_class(Parsing& p, const char*,
                                             const std::vector<U32>& values) {
  if (const U32* c = first_above(values, 255)) {
    print_error("cannot keep extended classification %u because it is larger than 255\n", *c);
    return false;
  }
  add_bits(p.keep_extended, values);
  return true;
}

// Bits collect with any set earlier by this option or by drop_extended_classification_mask.
bool LASfilter::Parsing::drop_extended_class(Parsing& p, const char*,
                                             const std::vector<U32>& values) {
  if (const U32* c = first_above(values, 255)) {
    print_error("cannot drop extended classification %u because it is larger than 255\n", *c);
    return false;
  }
  add_bits(p.drop_extended, values);
  return true;
}

// Returns 0 to 15 fit the 16-bit mask; as for classes, the keep form holds the complement.
bool LASfilter::Parsing::keep_return(Parsing& p, const char*, const std::vector<U32>& values) {
  if (const U32* r = first_above(values, 15)) {
    print_error("cannot keep return_number %u because it is larger than 15\n", *r);
    return false;
  }
  return p.add_set<LAScriterionKeepReturns>(U16(~bits_of(values)));
}

bool LASfilter::Parsing::drop_return(Parsing& p, const char*, const std::vector<U32>& values) {
  if (const U32* r = first_above(values, 15)) {
    print_error("cannot drop return_number %u because it is larger than 15\n", *r);
    return false;
  }
  // The mask of the listed returns goes to the drop criterion unchanged.
  return p.add_set<LAScriterionDropReturns>(U16(bits_of(values)));
}

// Each ID is checked as the loop reaches it, and from the second on, each new criterion is
// combined with the one before: IDs 3 5 7 give And(And(Keep 3, Keep 5), Keep 7). combine cannot
// fail here, since at least two criteria exist at that point.
bool LASfilter::Parsing::keep_point_source(Parsing& p, const char* option,
                                           const std::vector<U32>& values) {
  for (size_t k = 0; k < values.size(); k++) {
    if (values[k] > 65535) {
      print_error("cannot keep_point_source ID %u because it is larger than %u\n", values[k],
                  65535u);
      return false;
    }
    p.filter.add_criterion(std::make_unique<LAScriterionKeepPointSource>(U16(values[k])));
    // Chained by "and": dropped only when it is none of the IDs.
    if (k > 0) p.filter.combine(option, true);
  }
  return true;
}

// All IDs are checked before any is added; each becomes its own criterion, not combined with the
// others.
bool LASfilter::Parsing::drop_point_source(Parsing& p, const char*,
                                           const std::vector<U32>& values) {
  if (const U32* id = first_above(values, 65535)) {
    print_error("cannot drop_point_source ID %u because it is larger than %u\n", *id, 65535u);
    return false;
  }
  for (U32 id : values)
    p.filter.add_criterion(std::make_unique<LAScriterionDropPointSource>(U16(id)));
  return true;
}

// Same as drop_point_source: all checked first, then one criterion per value.
bool LASfilter::Parsing::drop_user_data(Parsing& p, const char*, const std::vector<U32>& values) {
  if (const U32* u = first_above(values, 255)) {
    print_error("cannot drop user data %u because it is larger than 255\n", *u);
    return false;
  }
  for (U32 u : values) p.filter.add_criterion(std::make_unique<LAScriterionDropUserData>(U8(u)));
  return true;
}

// Any option routed here other than filter_and builds the "or" form.
bool LASfilter::Parsing::combine(Parsing& p, OptionScan& scan) {
  if (!p.filter.combine(scan.option(), scan.is("filter_and"))) return false;
  scan.consume();
  return true;
}

// The fraction is required; a seed is read only when digit_at(2) holds, and otherwise stays 0.
bool LASfilter::Parsing::keep_random_fraction(Parsing& p, OptionScan& scan) {
  F32 fraction = 0.0f;
  if (!scan.need(1, "fraction [seed]") || !scan.value(1, "%f", &fraction, "fraction")) {
    return false;
  }
  U32 seed = 0;
  if (scan.digit_at(2)) {
    // A second argument beginning with a digit that still fails "%u" is an error rather than the
    // start of the next option.
    if (sscanf(scan.arg(2), "%u", &seed) != 1) {
      print_error("'%s' takes seed as second argument but '%s' is no valid seed\n", scan.option(),
                  scan.arg(2));
      return false;
    }
    scan.take(2);
  }
  p.filter.add_criterion(std::make_unique<LAScriterionKeepRandomFraction>(seed, fraction));
  scan.consume();
  return true;
}

// The first argument is mask7, so argument k goes to word 7 - k and word 0 is the last argument.
bool LASfilter::Parsing::drop_extended_mask(Parsing& p, OptionScan& scan) {
  static const char* const kNames = "mask7 mask6 mask5 mask4 mask3 mask2 mask1 mask0";
  if (!scan.need(8, kNames)) return false;
  // Values collect in a local array so a bad argument leaves drop_extended unchanged.
  U32 words[8];
  for (int k = 0; k < 8; k++) {
    if (sscanf(scan.arg(1 + k), "%u", &words[7 - k]) != 1) {
      print_error("'%s' needs 8 arguments: %s\n", scan.option(), kNames);
      print_message("       but '%s' is a bad argument for mask%d\n", scan.arg(1 + k), 7 - k);
      return false;
    }
  }
  // Replaces the whole drop set, including bits from an earlier -drop_extended_class; later such
  // options add to it.
  memcpy(p.drop_extended, words, sizeof(words));
  scan.consume();
  return true;
}

// Keep and drop sets may not both be used; a keep set is turned into its drop complement, so
// "-keep_extended_class 43" drops every class but 43. The one criterion is added after all others.
bool LASfilter::Parsing::finish() {
  bool any_keep = false, any_drop = false;
  for (int k = 0; k < 8; k++) {
    any_keep = any_keep || keep_extended[k] != 0;
    any_drop = any_drop || drop_extended[k] != 0;
  }
  if (any_keep && any_drop) {
    print_error("cannot use '-drop_extended_class' and '-keep_extended_class' simultaneously\n");
    return false;
  }
  if (any_keep) {
    for (int k = 0; k < 8; k++) drop_extended[k] = ~keep_extended[k];
    any_drop = true;
  }
  if (any_drop) {
    filter.add_criterion(std::make_unique<LAScriterionDropExtendedClassifications>(drop_extended));
  }
  return true;
}

namespace {

// A cheap prefix test; words failing it leave step without being looked up.
bool is_filter_word(const ArgCursor& args, int i) {
  const char* option = args[i];
  return starts_with(option, "-keep_") || starts_with(option, "-drop_") ||
         starts_with(option, "-thin_") || starts_with(option, "-filter_") ||
         args.is(i, "-first_only") || args.is(i, "-last_only");
}

// Options starting "-clip_" are refused with a list of their current spellings.
void print_clip_renames(const char* option) {
  print_error("'%s' is no longer recognized. check documentation with '-h'.\n", option);
  print_message("  rename '-clip' to '-keep_xy'.\n");
  print_message("  rename '-clip_box' to '-keep_xyz'.\n");
  print_message("  rename '-clip_tile' to '-keep_tile'.\n");
  print_message("  rename '-clip_z_below' to '-drop_z_below'.\n");
  print_message("  rename '-clip_z_above' to '-drop_z_above'.\n");
  print_message("  rename '-clip_z_between' to '-drop_z'.\n");
  print_message("  etc ...\n");
}

}  // namespace

// One filter option at i; false after an error.
bool LASfilter::Parsing::step(ArgCursor& args, int& i) {
  // The -clip_ test comes first, since those words are not filter words and would otherwise pass
  // through unnoticed.
  const char* option = args[i];
  if (starts_with(option, "-clip_")) {
    print_clip_renames(option);
    return false;
  }
  if (!is_filter_word(args, i)) return true;
  const std::string name = lookup_name(option);
  OptionScan scan(args, i);
  bool ok = true;
  // Lookup order is own-parse rows, then list rows, then fixed rows.
  if (const OwnRow* own = find_option_row(kOwn, name.c_str())) {
    ok = own->parse(*this, scan);
  } else if (const ListRow* list = find_list_row(kLists, name)) {
    ok = parse_list(scan, *list);
  } else if (const FixedOption* fixed = find_fixed(name)) {
    Criterion criterion;
    ok = parse_fixed(scan, *fixed, criterion);
    // Added only on success, so a failed row adds nothing.
    if (ok) filter.add_criterion(std::move(criterion));
  } else {
    return true;  // not a filter option; left for other parsers
  }
  // i moves only on success; on failure the parse stops anyway.
  if (ok) i = scan.last();
  return ok;
}

// The Parsing state is local, so extended class sets from one call never reach another.
bool LASfilter::parse(int argc, char* argv[]) {
  Parsing parsing(*this);
  switch (
      scan_arguments(argc, argv, [&](ArgCursor& args, int& i) { return parsing.step(args, i); })) {
    // Help ends the parse without finish, so extended class sets are not built.
    case Scan::help:
      return true;
    case Scan::error:
      return false;
    case Scan::done:
      break;
  }
  // Reached only when every argument was read without error.
  return parsing.finish();
}

namespace {

// Rows with a null first field are section headings; the others pair an example command with its
// meaning.
const OptionHelp kFilterHelp[] = {
    {nullptr,
     "Filter points by their coordinates (kept ranges include the minimum, not the maximum):"},
    {"-keep_tile 631000 4834000 1000", "keep the square tile of this lower-left corner and size"},
    {"-keep_circle 630250.00 4834750.00 100", "keep points within this radius of this centre"},
    {"-keep_xy 630000 4834000 631000 4836000",
     "keep points inside this rectangle (min_x min_y max_x max_y)"},
    {"-drop_xy 630000 4834000 631000 4836000",
     "drop points inside this rectangle (min_x min_y max_x max_y)"},
    {"-keep_x 631500.50 631501.00", "keep points with x from min_x to max_x"},
    {"-drop_x 631500.50 631501.00", "drop points with x from min_x to max_x"},
    {"-drop_x_below 630000.50", "drop points with x below this"},
    {"-drop_x_above 630500.50", "drop points with x at or above this"},
    {"-keep_y 4834500.25 4834550.25", "keep points with y from min_y to max_y"},
    {"-drop_y 4834500.25 4834550.25", "drop points with y from min_y to max_y"},
    {"-drop_y_below 4834500.25", "drop points with y below this"},
    {"-drop_y_above 4836000.75", "drop points with y at or above this"},
    {"-keep_z 11.125 130.725", "keep points with z from min_z to max_z"},
    {"-drop_z 11.125 130.725", "drop points with z from min_z to max_z"},
    {"-drop_z_below 11.125", "drop points with z below this"},
    {"-drop_z_above 130.725", "drop points with z at or above this"},
    {"-keep_xyz 620000 4830000 100 621000 4831000 200",
     "keep points inside this box (min_x min_y min_z max_x max_y max_z)"},
    {"-drop_xyz 620000 4830000 100 621000 4831000 200",
     "drop points inside this box (min_x min_y min_z max_x max_y max_z)"},
    {"-keep_X 63000050 63100000",
     "the same on the stored integers: -keep_X -keep_Y -keep_Z, -drop_X_below, ..."},
    {nullptr, "Filter points by their return numbering:"},
    {"-keep_first", "keep first returns only (also -first_only); -drop_first drops them"},
    {"-keep_last", "keep last returns only (also -last_only); -drop_last drops them"},
    {"-keep_second_last", "keep the returns just before the last; -drop_second_last drops them"},
    {"-keep_first_of_many", "keep first returns of pulses with two or more returns"},
    {"-keep_last_of_many", "keep last returns of pulses with two or more returns"},
    {"-drop_first_of_many", "drop first returns of pulses with two or more returns"},
    {"-drop_last_of_many", "drop last returns of pulses with two or more returns"},
    {"-keep_middle", "keep returns that are neither first nor last; -drop_middle drops them"},
    {"-keep_return 1 2 3", "keep returns with these return numbers"},
    {"-drop_return 3 4", "drop returns with these return numbers"},
    {"-keep_single", "keep pulses of one return; -drop_single drops them"},
    {"-keep_double", "keep pulses of two returns; -drop_double drops them"},
    {"-keep_triple", "keep pulses of three returns; -drop_triple drops them"},
    {"-keep_quadruple", "keep pulses of four returns; -drop_quadruple drops them"},
    {"-keep_number_of_returns 5", "keep points whose pulse had this many returns"},
    {"-drop_number_of_returns 0", "drop points whose pulse had this many returns"},
    {nullptr, "Filter points by the scan line flags:"},
    {"-drop_scan_direction 0", "drop points of this scan direction (0 or 1)"},
    {"-keep_scan_direction_change", "keep points where the scan direction changes"},
    {"-keep_edge_of_flight_line", "keep points at the edge of the flightline"},
    {nullptr, "Filter points by their intensity:"},
    {"-keep_intensity 350 400", "keep intensities from min to max (both included)"},
    {"-drop_intensity_below 350", "drop intensities below this"},
    {"-drop_intensity_above 1000", "drop intensities above this"},
    {"-drop_intensity_between 4000 5000", "drop intensities from min to max (both included)"},
    {nullptr, "Filter points by their classification or flags:"},
    {"-keep_class 1 3 7", "keep points of these classes (0-31)"},
    {"-drop_class 4 2", "drop points of these classes (0-31)"},
    {"-keep_extended_class 43", "keep points of these classes (0-255, LAS 1.4)"},
    {"-drop_extended_class 129 135", "drop points of these classes (0-255, LAS 1.4)"},
    {"-drop_synthetic", "drop points flagged synthetic; -keep_synthetic keeps only those"},
    {"-drop_keypoint", "drop points flagged key-point; -keep_keypoint keeps only those"},
    {"-drop_withheld", "drop points flagged withheld; -keep_withheld keeps only those"},
    {"-drop_overlap", "drop points flagged overlap (LAS 1.4); -keep_overlap keeps only those"},
    {nullptr, "Filter points by their user data:"},
    {"-keep_user_data 1", "keep points with this user data value"},
    {"-drop_user_data 255", "drop points with these user data values"},
    {"-keep_user_data_below 50", "keep user data below this"},
    {"-keep_user_data_above 150", "keep user data above this"},
    {"-keep_user_data_between 10 20", "keep user data from min to max (both included)"},
    {"-drop_user_data_below 1", "drop user data below this"},
    {"-drop_user_data_above 100", "drop user data above this"},
    {"-drop_user_data_between 10 40", "drop user data from min to max (both included)"},
    {nullptr, "Filter points by their point source ID:"},
    {"-keep_point_source 3", "keep points of these point source IDs"},
    {"-keep_point_source_between 2 6", "keep point source IDs from min to max (both included)"},
    {"-drop_point_source 27", "drop points of these point source IDs"},
    {"-drop_point_source_below 6", "drop point source IDs below this"},
    {"-drop_point_source_above 15", "drop point source IDs above this"},
    {"-drop_point_source_between 17 21", "drop point source IDs from min to max (both included)"},
    {nullptr, "Filter points by their scan angle (degrees):"},
    {"-keep_scan_angle -15 15", "keep scan angles from min to max (both included)"},
    {"-drop_abs_scan_angle_above 15", "drop points whose absolute scan angle is above this"},
    {"-drop_abs_scan_angle_below 1", "drop points whose absolute scan angle is below this"},
    {"-drop_scan_angle_below -15", "drop scan angles below this"},
    {"-drop_scan_angle_above 15", "drop scan angles above this"},
    {"-drop_scan_angle_between -25 -23", "drop scan angles from min to max (both included)"},
    {nullptr, "Filter points by their GPS time:"},
    {"-keep_gps_time 11.125 130.725", "keep GPS times from min to max"},
    {"-drop_gps_time_below 11.125", "drop GPS times below this"},
    {"-drop_gps_time_above 130.725", "drop GPS times above this"},
    {"-drop_gps_time_between 22.0 48.0", "drop GPS times from min to max"},
    {nullptr, "Filter points by their colour channels:"},
    {"-keep_RGB_red 1 1",
     "keep red values from min to max (both included); -drop_RGB_red drops them"},
    {"-keep_RGB_green 30 100", "the same for green; -drop_RGB_green drops them"},
    {"-keep_RGB_blue 0 0", "the same for blue; -drop_RGB_blue drops them"},
    {"-keep_RGB_nir 64 127", "the same for near infrared; -drop_RGB_nir drops them"},
    {"-keep_RGB_greenness 200 65535",
     "keep points whose 2 x green - red - blue is from min to max"},
    {"-keep_NDVI 0.2 0.7", "keep points whose NDVI (near infrared against red) is from min to max"},
    {"-keep_NDVI_from_CIR -0.1 0.5",
     "the same for colour infrared: near infrared in red, red in green"},
    {"-keep_NDVI_intensity_is_NIR 0.4 0.8", "the same with the intensity as near infrared"},
    {"-keep_NDVI_green_is_NIR -0.2 0.2", "the same with the green channel as near infrared"},
    {nullptr, "Filter points by their wave packet:"},
    {"-keep_wavepacket 1", "keep points with this wave packet descriptor index"},
    {"-drop_wavepacket 0", "drop points with this wave packet descriptor index"},
    {nullptr, "Filter points by their extra attributes:"},
    {"-keep_attribute_above 0 5.0", "keep points whose attribute 0 is above 5.0"},
    {"-drop_attribute_below 1 1.5", "drop points whose attribute 1 is below 1.5"},
    {nullptr, "Thin points:"},
    {"-keep_every_nth 2", "keep every 2nd point; -drop_every_nth 3 drops every 3rd"},
    {"-keep_random_fraction 0.1", "keep about this fraction of the points, chosen at random"},
    {"-keep_random_fraction 0.1 4711", "the same with this seed, for the same choice every run"},
    {"-thin_with_grid 1.0", "keep the first point in every cell of this size"},
    {"-thin_pulses_with_time 0.0001",
     "keep the returns of the first pulse in every interval of this many seconds"},
    {"-thin_points_with_time 0.000001",
     "keep the first point in every interval of this many seconds"},
    {nullptr, "Combine filters:"},
    {"-drop_class 7 -drop_z_below 0 -filter_and",
     "the two filters before drop a point only when both would"},
    {"-drop_class 7 -drop_z_below 0 -filter_or",
     "they drop a point when either would (as two filters do)"},
};

}  // namespace

// The table is static, so every call returns the same rows.
OptionHelpTable LASfilter::help() {
  return help_table(kFilterHelp);
}

// Prints the same rows help returns.
void LASfilter::usage() const {
  print_option_help(help());
}
