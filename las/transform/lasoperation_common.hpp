// Shared pieces of the transform operations: command text, and the
// integer conversions that must stay defined for every input.
#pragma once

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "las/core/laspoint.hpp"
#include "las/core/option_scan.hpp"
#include "las/core/option_text.hpp"
#include "las/core/types.hpp"
#include "las/filter/lasfilter.hpp"
#include "las/transform/lastransform.hpp"

namespace transform_detail {

enum class Parsed { none, done, error };

// Family parsers: each looks at the option under the scan, and when it is
// one of its own, builds the operation(s), appends them and consumes the
// arguments.
Parsed parse_coordinate_option(OptionScan& scan, LAStransform& transform);
Parsed parse_point_option(OptionScan& scan, LAStransform& transform);
Parsed parse_time_color_option(OptionScan& scan, LAStransform& transform);
Parsed parse_attribute_option(OptionScan& scan, LAStransform& transform);

std::unique_ptr<LASoperation> make_set_point_source(U16 value);

// Appends a new operation and consumes the option with its values.
template <typename Op, typename... Args>
Parsed add(OptionScan& scan, LAStransform& transform, Args... args) {
  transform.add_operation(std::unique_ptr<LASoperation>(new LASchained<Op>(args...)));
  scan.consume();
  return Parsed::done;
}

// An option with a fixed number of values: its row names it, gives each
// value's directive (l "%lf", d "%d", u "%u", f "%f"), the value names of the
// "needs" message, each value's name in the bad-value message (null: "number")
// and how the operation is made from the values (null after the row's own
// range message).
struct FixedRow {
  const char* name;  // without the leading dash
  const char* directives;
  const char* names;
  const char* whats[6];
  std::unique_ptr<LASoperation> (*make)(const OptionValues& v);
};

// Makes the chained operation of a row.
template <typename Op, typename... Args>
std::unique_ptr<LASoperation> chained(Args... args) {
  return std::unique_ptr<LASoperation>(new LASchained<Op>(args...));
}

// Parses the option of one row: its values, then the operation.
Parsed parse_fixed(OptionScan& scan, LAStransform& transform, const FixedRow& row);
// Parses the option under the scan when one of the rows names it.
template <size_t N>
Parsed parse_fixed_row(OptionScan& scan, LAStransform& transform, const FixedRow (&rows)[N]) {
  const FixedRow* row = find_option_row(rows, scan.option() + 1);
  return row ? parse_fixed(scan, transform, *row) : Parsed::none;
}

// Command text pieces, in the filter's number forms.
inline void put_lf(std::string& text, F64 v) {
  append_number(text, v);
}
inline void put_g(std::string& text, F64 v) {
  append_number(text, v, "%g");
}
inline void put_g(std::string& text, F32 v) {
  append_number(text, v);
}
inline void put_f(std::string& text, F32 v) {
  append_number(text, v, "%f");
}
inline void put_int(std::string& text, I64 v) {
  text += std::to_string(v) + " ";
}
// One option word of values joined by commas: "1.000000,2.000000 ".
inline void put_comma_list(std::string& text, const F64* values, int count) {
  for (int i = 0; i < count; i++) {
    text += format_double(values[i], "%lf");
    text += (i + 1 < count) ? "," : " ";
  }
}
inline void put_file(std::string& text, const std::string& name) {
  text += "\"" + name + "\" ";
}

// How an operation's numbers are written into its command text.
enum class Form { g, lf, f, integer, file };

template <Form F, typename T>
void put_form(std::string& text, T v) {
  if constexpr (F == Form::g) {
    put_g(text, v);
  } else if constexpr (F == Form::lf) {
    put_lf(text, v);
  } else if constexpr (F == Form::f) {
    put_f(text, v);
  } else if constexpr (F == Form::file) {
    put_file(text, v);
  } else {
    put_int(text, v);
  }
}

// The option word of an operation followed by its values, each written in
// the form given for it.
template <Form... F, typename... T>
std::string command_text(const char* name, const T&... values) {
  static_assert(sizeof...(F) == sizeof...(T), "one form per value");
  std::string t = command_word(name);
  (put_form<F>(t, values), ...);
  return t;
}

// An operation of N numbers of one type whose work on a point is a plain
// function of them; operations that differ only in that function, their
// name and the fields they read are this template.
template <typename T, size_t N, Form F, const char* Name, U32 Mask,
          void (*Apply)(LASpoint*, const std::array<T, N>&)>
class LASoperationOf : public LASoperation {
 public:
  template <typename... A>
  explicit LASoperationOf(A... values) : values_{{T(values)...}} {
    static_assert(sizeof...(A) == N, "one value per number of the operation");
  }
  const char* name() const override { return Name; }
  std::string get_command() const override {
    std::string t = command_word(Name);
    for (T v : values_) put_form<F>(t, v);
    return t;
  }
  U32 field_mask() const override { return Mask; }
  void transform(LASpoint* p) override { Apply(p, values_); }

 private:
  std::array<T, N> values_;
};

// An operation of a family whose members differ in one small number; the
// number also picks the option word from the family's names.
class LASoperationNamed : public LASoperation {
 public:
  const char* name() const override { return name_; }

 protected:
  explicit LASoperationNamed(const char* name) : name_(name) {}

 private:
  const char* name_;
};

// The same for an operation that takes no numbers.
template <const char* Name, U32 Mask, void (*Apply)(LASpoint*)>
class LASoperationPlain : public LASoperation {
 public:
  static constexpr const char* kName = Name;
  const char* name() const override { return Name; }
  std::string get_command() const override { return command_word(Name); }
  U32 field_mask() const override { return Mask; }
  void transform(LASpoint* p) override { Apply(p); }
};

// Options without values that add a LASoperationPlain of their own name.
template <class... Plain>
Parsed parse_plain(OptionScan& scan, LAStransform& transform) {
  Parsed result = Parsed::none;
  (void)((scan.is(Plain::kName) && (result = add<Plain>(scan, transform), true)) || ...);
  return result;
}

// The values a classifying operation picks: below a bound, above one, or
// between two (both included). Below uses max, above uses min.
template <typename T>
struct ValueBand {
  enum Kind { BELOW, ABOVE, BETWEEN };
  Kind kind;
  T min, max;

  bool hits(T v) const {
    if (kind == BELOW) return v < max;
    if (kind == ABOVE) return v > min;
    return min <= v && v <= max;
  }
  const char* pick(const char* below, const char* above, const char* between) const {
    return kind == BELOW ? below : kind == ABOVE ? above : between;
  }
  // The bounds as the option takes them.
  template <typename Put>
  void put_bounds(std::string& text, Put put) const {
    if (kind != ABOVE) put(text, kind == BELOW ? max : min);
    if (kind != BELOW) put(text, kind == ABOVE ? min : max);
  }
};

// Classifies the points whose value lies in a band. Source reads the value
// (an attribute's also holds its index, which leads its values); Names are
// the below, above and between options, whose bounds are written in form F.
template <class Source, const char* const (&Names)[3], Form F, U32 Mask>
class LASoperationClassify : public LASoperation {
 public:
  using Value = typename Source::Value;
  using Band = ValueBand<Value>;
  LASoperationClassify(typename Band::Kind kind, Value min, Value max, U8 c)
      : band_{kind, min, max}, class_(c) {}
  LASoperationClassify(typename Band::Kind kind, U32 index, Value min, Value max, U8 c)
      : source_{index}, band_{kind, min, max}, class_(c) {}
  const char* name() const override { return band_.pick(Names[0], Names[1], Names[2]); }
  std::string get_command() const override {
    std::string t = command_word(name());
    source_.put_index(t);
    band_.put_bounds(t, put_form<F, Value>);
    put_int(t, class_);
    return t;
  }
  U32 field_mask() const override { return Mask; }
  void transform(LASpoint* p) override {
    if (band_.hits(source_.get(p))) p->assign_class(class_);
  }

 private:
  Source source_;
  Band band_;
  U8 class_;
};

// A source without an index.
struct ClassifyPointField {
  void put_index(std::string&) const {}
};

// 0 at or below 0 (and for NaN), the maximum at or above it, else truncated.
inline U16 clamp16(F64 v) {
  if (!(v > 0.0)) return 0;
  if (v >= 65535.0) return 65535;
  return U16(v);
}
inline U8 clamp8(F64 v) {
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return U8(v);
}
// Nearest integer (halves away from zero) clamped to the I8 range; NaN gives 0.
inline I8 round_clamp8(F32 v) {
  const F32 r = (v >= 0.0f) ? v + 0.5f : v - 0.5f;
  if (!(r == r)) return 0;
  if (r >= 127.0f) return 127;
  if (r <= -128.0f) return -128;
  return I8(r);
}
// Low 16 bits of the integer nearest to v (halves away from zero). Exact for
// every finite double, whatever its size; NaN and infinities give 0.
inline U16 low16_of_nearest(F64 v) {
  if (!std::isfinite(v)) return 0;
  if (v > -4503599627370496.0 && v < 4503599627370496.0) {
    return U16(U64(round_half_away(v)));
  }
  // Beyond 2^52 every double is an integer; the remainder is exact.
  F64 m = std::fmod(v, 65536.0);
  if (m < 0) m += 65536.0;
  return U16(U32(m));
}
// Adds in 32 bits with two's-complement wrap-around.
inline I32 add_wrap(I32 a, I32 b) {
  return I32(U32(a) + U32(b));
}

// Reads a text file of short lines in one pass. Lines longer than
// max_length are skipped with a warning. False when it cannot be opened.
bool read_text_lines(const std::string& file_name, size_t max_length,
                     std::vector<std::string>& lines);

// Extra-bytes attribute access: a missing attribute set or an index beyond
// it reads as 0 and is never written.
F64 get_attribute(const LASpoint* point, U32 index);
void set_attribute(LASpoint* point, U32 index, F64 value);

}  // namespace transform_detail
