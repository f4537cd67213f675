// Operations that read or write the extra-bytes attributes.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>

#include "las/core/lasattribute.hpp"
#include "las/core/messages.hpp"
#include "las/core/platform.hpp"
#include "las/transform/lasoperation_common.hpp"

using namespace transform_detail;

namespace {

// Copies the bytes of v as they sit in memory, so the target needs no alignment.
template <typename T>
void store_as(U8* bytes, T v) {
  memcpy(bytes, &v, sizeof(T));
}

// Nearest integer of an integer type, clamped to its range; NaN gives 0.
template <typename T>
T integer_for(F64 v) {
  // v != v holds only for NaN.
  if (v != v) return 0;
  // Rounds half away from zero before the cast truncates, e.g. 2.5 becomes 3.0 and -2.5 becomes
  // -3.0.
  const F64 r = (v >= 0.0) ? v + 0.5 : v - 0.5;
  const F64 lowest = F64(std::numeric_limits<T>::min());
  const F64 highest = F64(std::numeric_limits<T>::max());
  // Comparing in F64 before the cast keeps out-of-range values from being converted; e.g. for U8,
  // 300.7 rounds to 301.2 and gives 255, while -1 rounds to -1.5 and gives 0.
  if (r <= lowest) return std::numeric_limits<T>::min();
  if (r >= highest) return std::numeric_limits<T>::max();
  return T(r);
}

// Writes a value as T: integers rounded and kept within their type instead
// of wrapping, floats saturated to infinity.
template <typename T>
void store_value(U8* bytes, F64 value) {
  if constexpr (std::is_integral<T>::value) {
    store_as(bytes, integer_for<T>(value));
  } else if constexpr (std::is_same<T, F32>::value) {
    F32 f;
    // NaN is narrowed directly and stays NaN; finite values beyond the F32 range become signed
    // infinity instead of going through an out-of-range conversion.
    if (value != value) {
      f = F32(value);
    } else if (value > FLT_MAX) {
      f = HUGE_VALF;
    } else if (value < -FLT_MAX) {
      f = -HUGE_VALF;
    } else {
      f = F32(value);
    }
    store_as(bytes, f);
  } else {
    store_as(bytes, value);
  }
}

// Encodes a value the way get_value decodes it: offset and scale undone,
// then stored as the attribute's type (its data type modulo the arrays).
void encode_value(const LASextraAttribute& attribute, F64 value, U8* bytes) {
  using Store = void (*)(U8*, F64);
  // Indexed by attribute type: data types 1 to 10 map to entries 0 to 9, and 11 to 20 or 21 to 30
  // map onto the same entries, so each array element is stored as its base type; data type 0 uses
  // the U8 entry.
  static const Store kStores[10] = {
      store_value<U8>,  store_value<I8>,  store_value<U16>, store_value<I16>, store_value<U32>,
      store_value<I32>, store_value<U64>, store_value<I64>, store_value<F32>, store_value<F64>};
  // Only the first offset and scale are used, offset first; e.g. offset 100 and scale 0.01 turn
  // 101.5 into 150. A zero scale is skipped rather than divided by.
  if (attribute.has_offset()) value -= attribute.offset[0];
  if (attribute.has_scale() && attribute.scale[0] != 0.0) value /= attribute.scale[0];
  kStores[attribute.data_type == 0 ? 0 : (attribute.data_type - 1) % 10](bytes, value);
}

}  // namespace

namespace transform_detail {

// Returns 0.0 when the point has no attribute set or the index is past its attributes; otherwise
// the set decodes the value from the point's extra bytes.
F64 get_attribute(const LASpoint* point, U32 index) {
  const LASattributeSet* set = point->attribute_set;
  if (!set || index >= U32(set->number_attributes)) return 0.0;
  return set->get_attribute_value(I32(index), point->extra_bytes.data(),
                                  I32(point->extra_bytes.size()));
}

// Writes only the attribute's first value, and does nothing without a set, with an index out of
// range, or when the value's bytes would not fit.
void set_attribute(LASpoint* point, U32 index, F64 value) {
  const LASattributeSet* set = point->attribute_set;
  if (!set || index >= U32(set->number_attributes)) return;
  const LASextraAttribute& attribute = set->attributes[index];
  const I32 start = set->attribute_starts[index];
  const I32 size = set->attribute_sizes[index];
  const I32 type = attribute.data_type == 0 ? 0 : (attribute.data_type - 1) % 10;
  static const I32 type_sizes[10] = {1, 1, 2, 2, 4, 4, 8, 8, 4, 8};
  // The bytes of one value must lie inside the point's extra bytes.
  if (start < 0 || size < type_sizes[type] ||
      I64(start) + type_sizes[type] > I64(point->extra_bytes.size())) {
    return;
  }
  encode_value(attribute, value, point->extra_bytes.data() + start);
}

}  // namespace transform_detail

namespace {

enum Axis { AXIS_X, AXIS_Y, AXIS_Z };

// Replaces one coordinate with an attribute's decoded value; an attribute that cannot be read
// gives 0.0.
class LASoperationCopyAttributeIntoAxis : public LASoperation {
 public:
  LASoperationCopyAttributeIntoAxis(Axis axis, U32 index) : axis_(axis), index_(index) {}
  const char* name() const override {
    return axis_ == AXIS_X   ? "copy_attribute_into_x"
           : axis_ == AXIS_Y ? "copy_attribute_into_y"
                             : "copy_attribute_into_z";
  }
  std::string get_command() const override { return command_text<Form::integer>(name(), index_); }
  U32 field_mask() const override { return LAS_FIELD_EXTRA_BYTES; }
  void transform(LASpoint* p) override {
    const F64 v = get_attribute(p, index_);
    if (axis_ == AXIS_X) {
      store_x(p, v);
    } else if (axis_ == AXIS_Y) {
      store_y(p, v);
    } else {
      store_z(p, v);
    }
  }

 private:
  Axis axis_;
  U32 index_;
};

// z + scale * attribute; these two store without counting overflows.
class LASoperationAddAttributeToZ : public LASoperation {
 public:
  LASoperationAddAttributeToZ(U32 index, bool scaled, F32 scale)
      : index_(index), scaled_(scaled), scale_(scale) {}
  const char* name() const override {
    return scaled_ ? "add_scaled_attribute_to_z" : "add_attribute_to_z";
  }
  // The scale is printed only in the scaled form, so the command names the same option it was
  // parsed from.
  std::string get_command() const override {
    std::string t = command_word(name());
    put_int(t, index_);
    if (scaled_) put_f(t, scale_);
    return t;
  }
  U32 field_mask() const override { return LAS_FIELD_EXTRA_BYTES | LAS_FIELD_Z; }
  // Without scaling, scale_ is not used; the F32 scale is widened to F64 before it multiplies the
  // value.
  void transform(LASpoint* p) override {
    const F64 v = get_attribute(p, index_);
    p->set_z(p->get_z() + (scaled_ ? scale_ * v : v));
  }

 private:
  U32 index_;
  bool scaled_;
  F32 scale_;
};

// An attribute stored into a point field, clamped to the field's range.
template <typename T, T LASpoint::*Field, T (*Clamp)(F64)>
void copy_attribute_into(LASpoint* p, const std::array<U32, 1>& v) {
  // Field and Clamp are fixed at compile time, so one body serves each point field; v[0] is the
  // attribute index from the option.
  p->*Field = Clamp(get_attribute(p, v[0]));
}
constexpr char kCopyAttributeIntoIntensity[] = "copy_attribute_into_intensity";
using LASoperationCopyAttributeIntoIntensity =
    LASoperationOf<U32, 1, Form::integer, kCopyAttributeIntoIntensity, LAS_FIELD_EXTRA_BYTES,
                   copy_attribute_into<U16, &LASpoint::intensity, clamp16>>;

// Supplies what the classify operation compares against its bounds: the attribute decoded for each
// point, with an index out of range reading as 0.0.
struct ClassifyByAttribute {
  using Value = F64;
  U32 index = 0;
  void put_index(std::string& t) const { put_int(t, index); }
  F64 get(const LASpoint* p) const { return get_attribute(p, index); }
};
constexpr const char* kClassifyAttribute[3] = {
    "classify_attribute_below_as", "classify_attribute_above_as", "classify_attribute_between_as"};
using LASoperationClassifyAttribute =
    LASoperationClassify<ClassifyByAttribute, kClassifyAttribute, Form::lf, LAS_FIELD_EXTRA_BYTES>;

constexpr char kCopyAttributeIntoUserData[] = "copy_attribute_into_user_data";
using LASoperationCopyAttributeIntoUserData =
    LASoperationOf<U32, 1, Form::integer, kCopyAttributeIntoUserData, LAS_FIELD_EXTRA_BYTES,
                   copy_attribute_into<U8, &LASpoint::user_data, clamp8>>;

class LASoperationAddScaledAttributeToUserData : public LASoperation {
 public:
  LASoperationAddScaledAttributeToUserData(U32 index, F32 scale) : index_(index), scale_(scale) {}
  const char* name() const override { return "add_scaled_attribute_to_user_data"; }
  std::string get_command() const override {
    return command_text<Form::integer, Form::f>(name(), index_, scale_);
  }
  U32 field_mask() const override { return LAS_FIELD_EXTRA_BYTES | LAS_FIELD_USER_DATA; }
  void transform(LASpoint* p) override {
    // Negative sums become 0; for non-negative sums the U8 cast keeps only the low byte of
    // low16_of_nearest's result, with no clamping.
    const F64 v = scale_ * get_attribute(p, index_) + p->user_data;
    p->user_data = (v >= 0.0) ? U8(low16_of_nearest(v)) : 0;
  }

 private:
  U32 index_;
  F32 scale_;
};

// One line of a color map: an attribute value and the color for values near it.
struct ColorEntry {
  F64 value;
  U8 rgb[3];
};

// Values at or below the first entry take its color and values at or above the last take the last
// entry's color; any other value takes the entry nearest in value. Entries keep the order of the
// map file.
class LASoperationMapAttributeIntoRGB : public LASoperation {
 public:
  LASoperationMapAttributeIntoRGB(U32 index, const std::string& file_name,
                                  std::vector<ColorEntry> entries)
      : index_(index), file_name_(file_name), entries_(std::move(entries)) {}
  const char* name() const override { return "map_attribute_into_RGB"; }
  std::string get_command() const override {
    return command_text<Form::integer, Form::file>(name(), index_, file_name_);
  }
  U32 field_mask() const override { return LAS_FIELD_EXTRA_BYTES; }
  void transform(LASpoint* p) override {
    // An empty map leaves the point's colors unchanged.
    if (entries_.empty()) return;
    const F64 v = get_attribute(p, index_);
    const ColorEntry* pick;
    if (v <= entries_.front().value) {
      pick = &entries_.front();
    } else if (v >= entries_.back().value) {
      pick = &entries_.back();
    } else {
      // A linear scan over all entries; the strict < keeps the earlier entry on a tie, e.g.
      // entries 10 and 20 give 15 the color of 10.
      pick = &entries_.front();
      F64 best = std::fabs(v - pick->value);
      for (const ColorEntry& e : entries_) {
        const F64 d = std::fabs(v - e.value);
        if (d < best) {
          best = d;
          pick = &e;
        }
      }
    }
    p->rgb[0] = pick->rgb[0];
    p->rgb[1] = pick->rgb[1];
    p->rgb[2] = pick->rgb[2];
  }

 private:
  U32 index_;
  std::string file_name_;
  std::vector<ColorEntry> entries_;
};

enum AttributeKind { SET, SCALE, TRANSLATE, COPY_USER_DATA };

// Indexed by AttributeKind, so the order here must match the enum.
constexpr const char* kWriteAttributeNames[4] = {
    "set_attribute", "scale_attribute", "translate_attribute", "copy_user_data_into_attribute"};
class LASoperationWriteAttribute : public LASoperationNamed {
 public:
  LASoperationWriteAttribute(AttributeKind kind, U32 index, F64 value)
      : LASoperationNamed(kWriteAttributeNames[kind]), kind_(kind), index_(index), value_(value) {}
  // Each kind prints its value in the form it was parsed with: SET through put_g, SCALE through
  // put_g narrowed back to F32, TRANSLATE through put_lf, and COPY_USER_DATA with no value.
  std::string get_command() const override {
    std::string t = command_word(name());
    put_int(t, index_);
    if (kind_ == SET) put_g(t, value_);
    if (kind_ == SCALE) put_g(t, F32(value_));
    if (kind_ == TRANSLATE) put_lf(t, value_);
    return t;
  }
  // The mask lists what each kind reads: nothing for SET, user data for COPY_USER_DATA, and the
  // extra bytes for SCALE and TRANSLATE.
  U32 field_mask() const override {
    return kind_ == SET              ? 0u
           : kind_ == COPY_USER_DATA ? U32(LAS_FIELD_USER_DATA)
                                     : U32(LAS_FIELD_EXTRA_BYTES);
  }
  void transform(LASpoint* p) override {
    switch (kind_) {
      case SET:
        set_attribute(p, index_, value_);
        break;
      case SCALE:
        // Reading and writing back go through the same decode and encode, so an offset or scaled
        // attribute changes in decoded units, and results outside the stored type saturate.
        set_attribute(p, index_, get_attribute(p, index_) * value_);
        break;
      case TRANSLATE:
        set_attribute(p, index_, get_attribute(p, index_) + value_);
        break;
      case COPY_USER_DATA:
        set_attribute(p, index_, p->user_data);
        break;
    }
  }

 private:
  AttributeKind kind_;
  U32 index_;
  F64 value_;  // a scale is kept at the single precision it was read with
};

// One value per point from a text file, read as the points come.
class LASoperationLoadAttributeFromText : public LASoperation {
 public:
  static constexpr size_t LINE_LENGTH = 256;

  LASoperationLoadAttributeFromText(U32 index, const std::string& file_name)
      : index_(index), file_name_(file_name) {}
  // Opens or reopens the file at its start, drops any earlier handle and restarts the line count;
  // returns false if the file cannot be opened.
  bool open() {
    file_.reset(platform::open_file(file_name_.c_str(), "r"));
    line_number_ = 0;
    return file_ != nullptr;
  }
  const char* name() const override { return "load_attribute_from_text"; }
  std::string get_command() const override {
    return command_text<Form::integer, Form::file>(name(), index_, file_name_);
  }
  // Once the file is used up or closed, the point is left as it is.
  void transform(LASpoint* p) override {
    F64 value;
    if (next_value(&value)) set_attribute(p, index_, value);
  }
  // The file starts again with the next pass.
  void reset() override { open(); }

 private:
  // Deleter for the file handle; unique_ptr calls it only on a non-null handle, so fclose never
  // gets null.
  struct Closer {
    void operator()(FILE* f) const { fclose(f); }
  };

  // Reads lines until one holds a number; closes the file at its end.
  bool next_value(F64* value) {
    // Loops until a line parses or the file is closed; lines without a leading number are skipped,
    // so each point takes the next numeric line.
    while (file_) {
      size_t length = 0;
      bool overlong = false;
      int c;
      while ((c = getc(file_.get())) != EOF && c != '\n') {
        // Characters past LINE_LENGTH are still read up to the newline, so the next read begins on
        // the next line, and the line is marked overlong.
        if (length < LINE_LENGTH) {
          line_[length++] = char(c);
        } else {
          overlong = true;
        }
      }
      const bool at_end = (c == EOF);
      // An empty last read means the file ended right after a newline; the handle is closed, so
      // later points get no value until reset.
      if (at_end && length == 0 && !overlong) {
        file_.reset();
        return false;
      }
      line_number_++;
      // line_ holds LINE_LENGTH + 1 bytes, so the terminator fits even after a full line.
      line_[length] = '\0';
      if (overlong) {
        print_warning("line %u of '%s' is longer than %u characters and is skipped\n", line_number_,
                      file_name_.c_str(), unsigned(LINE_LENGTH));
      } else if (sscanf(line_, "%lf", value) == 1) {
        // A last line without a newline still gives its value, and the file is closed right after
        // it.
        if (at_end) file_.reset();
        return true;
      }
      if (at_end) file_.reset();
    }
    return false;
  }

  U32 index_;
  std::string file_name_;
  std::unique_ptr<FILE, Closer> file_;
  char line_[LINE_LENGTH + 1];
  unsigned line_number_ = 0;
};

// ---- parsing ----

bool load_color_map(const std::string& file_name, std::vector<ColorEntry>& entries) {
  // Lines longer than 256 characters are dropped by read_text_lines. A line whose value and three
  // channels do not all parse, or with a channel above 255, is skipped without a message. The load
  // fails only if the file cannot be opened, so an empty map is accepted.
  std::vector<std::string> lines;
  if (!read_text_lines(file_name, 256, lines)) return false;
  for (const std::string& line : lines) {
    F64 v;
    unsigned r, g, b;
    if (sscanf(line.c_str(), "%lf %u %u %u", &v, &r, &g, &b) == 4 && r < 256 && g < 256 &&
        b < 256) {
      entries.push_back(ColorEntry{v, {U8(r), U8(g), U8(b)}});
    }
  }
  return true;
}

// Reads argument k as a classification and rejects values above 255, so the caller's U8 cast is
// exact.
bool class_value(OptionScan& scan, int k, U32* c, const char* which) {
  if (!scan.value(k, "%u", c, "classification")) return false;
  if (*c > 255) {
    print_error("cannot classify attribute %s because classification of %u is larger than 255\n",
                which, *c);
    return false;
  }
  return true;
}

}  // namespace

namespace transform_detail {

// The attribute options with a fixed number of values.
#define MAKE(expr) [](const OptionValues& v) -> std::unique_ptr<LASoperation> { return expr; }
// In each row, the second string has one scanf-style letter per argument and sets how many
// arguments are needed, the third names the arguments for messages, and the list labels each value
// in messages, with unlabeled ones called number. The last part builds the operation from the
// parsed values.
const FixedRow kAttributeRows[] = {
    {"copy_attribute_into_x",
     "u",
     "index",
     {"index"},
     MAKE(chained<LASoperationCopyAttributeIntoAxis>(AXIS_X, v.u[0]))},
    {"copy_attribute_into_y",
     "u",
     "index",
     {"index"},
     MAKE(chained<LASoperationCopyAttributeIntoAxis>(AXIS_Y, v.u[0]))},
    {"copy_attribute_into_z",
     "u",
     "index",
     {"index"},
     MAKE(chained<LASoperationCopyAttributeIntoAxis>(AXIS_Z, v.u[0]))},
    {"add_attribute_to_z",
     "u",
     "index",
     {"index"},
     MAKE(chained<LASoperationAddAttributeToZ>(v.u[0], false, 1.0f))},
    {"copy_attribute_into_intensity",
     "u",
     "index",
     {"index"},
     MAKE(chained<LASoperationCopyAttributeIntoIntensity>(v.u[0]))},
    {"copy_attribute_into_user_data",
     "u",
     "index",
     {"index"},
     MAKE(chained<LASoperationCopyAttributeIntoUserData>(v.u[0]))},
    {"add_scaled_attribute_to_user_data",
     "uf",
     "index scale",
     {"index"},
     MAKE(chained<LASoperationAddScaledAttributeToUserData>(v.u[0], v.f[1]))},
    {"set_attribute",
     "ul",
     "index value",
     {"index"},
     MAKE(chained<LASoperationWriteAttribute>(SET, v.u[0], v.lf[1]))},
    {"scale_attribute",
     "uf",
     "index scale",
     {"index"},
     MAKE(chained<LASoperationWriteAttribute>(SCALE, v.u[0], F64(v.f[1])))},
    {"translate_attribute",
     "ul",
     "index offset",
     {"index"},
     MAKE(chained<LASoperationWriteAttribute>(TRANSLATE, v.u[0], v.lf[1]))},
    {"copy_user_data_into_attribute",
     "u",
     "index",
     {"index"},
     MAKE(chained<LASoperationWriteAttribute>(COPY_USER_DATA, v.u[0], 0.0))},
};
#undef MAKE

// Tries the fixed-count rows first, then the options whose arguments need extra checks or file
// loading; returns Parsed::none when the option is none of these.
Parsed parse_attribute_option(OptionScan& scan, LAStransform& transform) {
  U32 index, c;
  F64 a, b;
  F32 f;
  const Parsed fixed = parse_fixed_row(scan, transform, kAttributeRows);
  if (fixed != Parsed::none) return fixed;
  if (scan.is("add_scaled_attribute_to_z")) {
    if (!scan.need(2, "index scale") || !scan.value(1, "%u", &index, "index") ||
        !scan.value(2, "%f", &f)) {
      return Parsed::error;
    }
    // A zero scale is refused here, since it would add nothing to z.
    if (f == 0.0f) {
      print_error("'%s' needs 2 arguments: index scale but '%g' is no valid scale\n", scan.option(),
                  double(f));
      return Parsed::error;
    }
    return add<LASoperationAddAttributeToZ>(scan, transform, index, true, f);
  }

  if (scan.is("classify_attribute_below_as") || scan.is("classify_attribute_above_as")) {
    const bool below = scan.is("classify_attribute_below_as");
    if (!scan.need(3, "attribute_index value classification") ||
        !scan.value(1, "%u", &index, "attribute_index") || !scan.value(2, "%lf", &a) ||
        !class_value(scan, 3, &c, below ? "below" : "above")) {
      return Parsed::error;
    }
    // Below and above have a single bound, passed as both limits.
    return add<LASoperationClassifyAttribute>(scan, transform,
                                              below ? LASoperationClassifyAttribute::Band::BELOW
                                                    : LASoperationClassifyAttribute::Band::ABOVE,
                                              index, a, a, U8(c));
  }
  if (scan.is("classify_attribute_between_as")) {
    if (!scan.need(4, "attribute_index min max classification") ||
        !scan.value(1, "%u", &index, "attribute_index") || !scan.value(2, "%lf", &a) ||
        !scan.value(3, "%lf", &b) || !class_value(scan, 4, &c, "between")) {
      return Parsed::error;
    }
    return add<LASoperationClassifyAttribute>(
        scan, transform, LASoperationClassifyAttribute::Band::BETWEEN, index, a, b, U8(c));
  }

  if (scan.is("map_attribute_into_RGB")) {
    if (!scan.need(2, "attribute_index map_file_name.txt") ||
        !scan.value(1, "%u", &index, "attribute_index")) {
      return Parsed::error;
    }
    // The map is read once, at parse time; a file that opens but holds no valid lines gives an
    // operation that leaves colors alone.
    const std::string file_name = scan.arg(2);
    std::vector<ColorEntry> entries;
    if (!load_color_map(file_name, entries)) {
      print_error("'%s' needs text file with map but '%s' cannot be opened\n", scan.option(),
                  file_name.c_str());
      return Parsed::error;
    }
    return add<LASoperationMapAttributeIntoRGB>(scan, transform, index, file_name,
                                                std::move(entries));
  }

  if (scan.is("load_attribute_from_text")) {
    if (!scan.need(2, "attribute_index attribute_file_name.txt") ||
        !scan.value(1, "%u", &index, "attribute_index")) {
      return Parsed::error;
    }
    // Built directly rather than through add, so the file is opened, and a failure reported,
    // before the operation joins the transform.
    std::unique_ptr<LASoperationLoadAttributeFromText> load(
        new LASchained<LASoperationLoadAttributeFromText>(index, scan.arg(2)));
    if (!load->open()) {
      print_error("'%s' needs text file with attribute values but '%s' cannot be opened\n",
                  scan.option(), scan.arg(2));
      return Parsed::error;
    }
    transform.add_operation(std::move(load));
    scan.consume();
    return Parsed::done;
  }
  return Parsed::none;
}

}  // namespace transform_detail
