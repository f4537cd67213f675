// Operations on intensity, scan angle, return numbering, classification,
// flags, scanner channel, user data and point source ID.
#include <cstdio>

#include "las/core/messages.hpp"
#include "las/transform/lasoperation_common.hpp"

using namespace transform_detail;

namespace {

// Map files: "from to" per line; lines are short, longer ones are skipped.
constexpr size_t MAP_LINE_LENGTH = 128;

// Fills the table with the identity first, so every value no line names maps to itself. It then
// reads each line as two unsigned numbers, "from to". Lines that do not give two numbers, or whose
// from or to is not below the table size, are skipped. A later line for the same from overwrites
// an earlier one. For example, with size 256, "3 7" sets entry 3 to 7 and "300 1" is ignored. An
// empty file yields the identity table. False comes only from read_text_lines.
bool load_map(const std::string& file_name, std::vector<U16>& table) {
  std::vector<std::string> lines;
  if (!read_text_lines(file_name, MAP_LINE_LENGTH, lines)) return false;
  const size_t size = table.size();
  // The table's size is at most 65536 from the callers, so each index fits U16 and the identity
  // entry is exact.
  for (size_t i = 0; i < size; i++) table[i] = U16(i);
  for (const std::string& line : lines) {
    unsigned from, to;
    // Both bounds are checked before the write: the index stays inside the table, and the stored
    // value stays a valid index of the same table.
    if (sscanf(line.c_str(), "%u %u", &from, &to) == 2 && from < size && to < size) {
      table[from] = U16(to);
    }
  }
  return true;
}

// Sets a plain point field to one value.
template <typename T, T LASpoint::*FIELD, const char* NAME>
class LASoperationSetField : public LASoperation {
 public:
  // Holds one value of the field's own type; the parser has already range-checked it, so the
  // stored value is exact.
  explicit LASoperationSetField(T value) : value_(value) {}
  const char* name() const override { return NAME; }
  // The command is the option word followed by the value as a plain integer, e.g. "set_user_data 7
  // ".
  std::string get_command() const override { return command_text<Form::integer>(name(), value_); }
  // Writes through the member pointer, so one template serves intensity, user data and point
  // source ID alike.
  void transform(LASpoint* p) override { p->*FIELD = value_; }

 private:
  T value_;
};

// Replaces one value of a plain point field by another.
template <typename T, T LASpoint::*FIELD, const char* NAME, U32 MASK>
class LASoperationChangeFieldFromTo : public LASoperation {
 public:
  // Keeps from and to in the field's own type, so the comparison in transform is exact.
  LASoperationChangeFieldFromTo(T from, T to) : from_(from), to_(to) {}
  const char* name() const override { return NAME; }
  std::string get_command() const override {
    return command_text<Form::integer, Form::integer>(name(), from_, to_);
  }
  U32 field_mask() const override { return MASK; }
  // Only points whose field equals from are changed. When from equals to, no point changes.
  void transform(LASpoint* p) override {
    if (p->*FIELD == from_) p->*FIELD = to_;
  }

 private:
  T from_, to_;
};

// ---- intensity ----

constexpr char kSetIntensity[] = "set_intensity";
using LASoperationSetIntensity = LASoperationSetField<U16, &LASpoint::intensity, kSetIntensity>;

// The names are character arrays with linkage, not pointers to literals, so they can be template
// arguments of LASoperationOf and LASoperationPlain.
constexpr char kScaleIntensity[] = "scale_intensity";
constexpr char kTranslateIntensity[] = "translate_intensity";
constexpr char kTranslateThenScaleIntensity[] = "translate_then_scale_intensity";
constexpr char kClampIntensity[] = "clamp_intensity";
constexpr char kClampIntensityBelow[] = "clamp_intensity_below";
constexpr char kClampIntensityAbove[] = "clamp_intensity_above";

// The product is taken in float, then clamp16 turns NaN or a negative result into 0, caps at 65535
// and truncates the rest. For example, intensity 40000 with scale 2 gives 80000, which becomes
// 65535; scale -1 gives 0.
void scale_intensity(LASpoint* p, const std::array<F32, 1>& v) {
  p->intensity = clamp16(F32(p->intensity) * v[0]);
}
// Any negative sum becomes 0. For example, 100 plus an offset of -150 gives -50, which is written
// as 0.
void translate_intensity(LASpoint* p, const std::array<F32, 1>& v) {
  p->intensity = clamp16(F32(p->intensity) + v[0]);
}
// v: offset, scale
void translate_then_scale_intensity(LASpoint* p, const std::array<F32, 2>& v) {
  // The offset is added before scaling. Intensity 100 with offset 20 and scale 0.5 gives 60, while
  // scale-then-offset would give 70.
  p->intensity = clamp16((F32(p->intensity) + v[0]) * v[1]);
}
// v: below, above
void clamp_intensity(LASpoint* p, const std::array<U16, 2>& v) {
  // The upper bound is tested first. If below is larger than above, an intensity over above ends
  // at above and one under below ends at below. With below 500 and above 100, intensity 300
  // becomes 100 and intensity 50 becomes 500.
  if (p->intensity > v[1]) {
    p->intensity = v[1];
  } else if (p->intensity < v[0]) {
    p->intensity = v[0];
  }
}
// Only raises values: with below 10, intensity 4 becomes 10 and 12 stays.
void clamp_intensity_below(LASpoint* p, const std::array<U16, 1>& v) {
  if (p->intensity < v[0]) p->intensity = v[0];
}
// Only lowers values: with above 1000, intensity 1200 becomes 1000 and 900 stays.
void clamp_intensity_above(LASpoint* p, const std::array<U16, 1>& v) {
  if (p->intensity > v[0]) p->intensity = v[0];
}

using LASoperationScaleIntensity =
    LASoperationOf<F32, 1, Form::g, kScaleIntensity, LAS_FIELD_INTENSITY, scale_intensity>;
using LASoperationTranslateIntensity =
    LASoperationOf<F32, 1, Form::g, kTranslateIntensity, LAS_FIELD_INTENSITY, translate_intensity>;
using LASoperationTranslateThenScaleIntensity =
    LASoperationOf<F32, 2, Form::g, kTranslateThenScaleIntensity, LAS_FIELD_INTENSITY,
                   translate_then_scale_intensity>;
using LASoperationClampIntensity =
    LASoperationOf<U16, 2, Form::integer, kClampIntensity, LAS_FIELD_INTENSITY, clamp_intensity>;
using LASoperationClampIntensityBelow = LASoperationOf<U16, 1, Form::integer, kClampIntensityBelow,
                                                       LAS_FIELD_INTENSITY, clamp_intensity_below>;
using LASoperationClampIntensityAbove = LASoperationOf<U16, 1, Form::integer, kClampIntensityAbove,
                                                       LAS_FIELD_INTENSITY, clamp_intensity_above>;

// The three map operations share one shape: a table over the field's values.
enum MapField { MAP_INTENSITY, MAP_USER_DATA, MAP_POINT_SOURCE };

// One class covers three options: MapField picks the field, the option word and the field mask.
// The table is moved in and owned, and the file name is kept only for the command text.
class LASoperationMap : public LASoperation {
 public:
  LASoperationMap(MapField field, std::vector<U16> table, const std::string& file_name)
      : field_(field), table_(std::move(table)), file_name_(file_name) {}
  const char* name() const override {
    return field_ == MAP_INTENSITY   ? "map_intensity"
           : field_ == MAP_USER_DATA ? "map_user_data"
                                     : "map_point_source";
  }
  // The command carries only the quoted file name, not the table, so running the command again
  // reads the file anew.
  std::string get_command() const override { return command_text<Form::file>(name(), file_name_); }
  U32 field_mask() const override {
    return field_ == MAP_INTENSITY   ? LAS_FIELD_INTENSITY
           : field_ == MAP_USER_DATA ? LAS_FIELD_USER_DATA
                                     : LAS_FIELD_POINT_SOURCE;
  }
  // Every lookup indexes the table by the field's current value. map_option sizes the table at
  // 65536 for the 16-bit fields and 256 for user data, so every possible value has an entry.
  void transform(LASpoint* p) override {
    if (field_ == MAP_INTENSITY) {
      p->intensity = table_[p->intensity];
    } else if (field_ == MAP_USER_DATA) {
      // The user data table was filled by load_map with targets below 256, so the narrowing keeps
      // the whole value.
      p->user_data = U8(table_[p->user_data]);
    } else {
      p->point_source_ID = table_[p->point_source_ID];
    }
  }

 private:
  MapField field_;
  std::vector<U16> table_;
  std::string file_name_;
};

// The enum values double as indexes into the copy-channel name table and into the point's rgb
// array.
enum Channel { CHANNEL_R, CHANNEL_G, CHANNEL_B, CHANNEL_NIR };

constexpr char kCopyRGBintoIntensity[] = "copy_RGB_into_intensity";
void copy_RGB_into_intensity(LASpoint* p) {
  // Weighted sum of red, green and blue; adding 0.5 before truncation rounds to nearest, since the
  // sum is never negative. The weights add to 0.9999, so all channels at 65535 give 65528.9, which
  // becomes 65528 and fits U16.
  p->intensity = U16(0.2989 * p->rgb[0] + 0.587 * p->rgb[1] + 0.114 * p->rgb[2] + 0.5);
}
using LASoperationCopyRGBintoIntensity =
    LASoperationPlain<kCopyRGBintoIntensity, LAS_FIELD_RGB, copy_RGB_into_intensity>;

constexpr const char* kCopyChannelIntoIntensityNames[4] = {
    "copy_R_into_intensity", "copy_G_into_intensity", "copy_B_into_intensity",
    "copy_NIR_into_intensity"};
// The channel picks both the option word, through kCopyChannelIntoIntensityNames, and the field
// mask; NIR reports LAS_FIELD_NIR and the others LAS_FIELD_RGB.
class LASoperationCopyChannelIntoIntensity : public LASoperationNamed {
 public:
  explicit LASoperationCopyChannelIntoIntensity(Channel channel)
      : LASoperationNamed(kCopyChannelIntoIntensityNames[channel]), channel_(channel) {}
  std::string get_command() const override { return command_word(name()); }
  U32 field_mask() const override {
    return channel_ == CHANNEL_NIR ? LAS_FIELD_NIR : LAS_FIELD_RGB;
  }
  // The channel value is copied as is, with no scaling.
  void transform(LASpoint* p) override { p->intensity = p->rgb[channel_]; }

 private:
  Channel channel_;
};

// The GPS time binnings: low 16 bits of the nearest bin number.
class LASoperationBinGpsTime : public LASoperation {
 public:
  // into_intensity chooses the target field and the option word; bin_size is positive, because
  // parse_bin_gps_time refuses anything else.
  LASoperationBinGpsTime(bool into_intensity, F64 bin_size)
      : into_intensity_(into_intensity), bin_size_(bin_size) {}
  const char* name() const override {
    return into_intensity_ ? "bin_gps_time_into_intensity" : "bin_gps_time_into_point_source";
  }
  std::string get_command() const override { return command_text<Form::lf>(name(), bin_size_); }
  U32 field_mask() const override { return LAS_FIELD_GPS_TIME; }
  void transform(LASpoint* p) override {
    // The time is divided by the bin size and rounded, and only the low 16 bits are kept, so bin
    // numbers wrap every 65536. For example, GPS time 200000.4 with bin size 1 rounds to 200000,
    // which is written as 3392.
    const U16 bin = low16_of_nearest(p->gps_time / bin_size_);
    if (into_intensity_) {
      p->intensity = bin;
    } else {
      p->point_source_ID = bin;
    }
  }

 private:
  bool into_intensity_;
  F64 bin_size_;
};

// ---- scan angle ----

constexpr char kSetScanAngle[] = "set_scan_angle";
// Passes the angle to the point's own setter; the parser has already limited it to -180 through
// 180.
void set_scan_angle(LASpoint* p, const std::array<F32, 1>& v) {
  p->set_scan_angle(v[0]);
}
using LASoperationSetScanAngle = LASoperationOf<F32, 1, Form::g, kSetScanAngle, 0, set_scan_angle>;

// The legacy scan angle rank, rounded and kept within its 8 bits; points of
// the extended layout store their finer angle, which is changed instead and
// gives the legacy rank, or the operation would vanish on writing.
class LASoperationScanAngleLinear : public LASoperation {
 public:
  enum Kind { SCALE, TRANSLATE, TRANSLATE_THEN_SCALE };
  // SCALE is built with offset 0 and TRANSLATE with scale 1, so one formula, (angle + offset) *
  // scale, serves all three kinds.
  LASoperationScanAngleLinear(Kind kind, F32 offset, F32 scale)
      : kind_(kind), offset_(offset), scale_(scale) {}
  const char* name() const override {
    return kind_ == SCALE       ? "scale_scan_angle"
           : kind_ == TRANSLATE ? "translate_scan_angle"
                                : "translate_then_scale_scan_angle";
  }
  // Writes only the values the option takes: scale for SCALE, offset for TRANSLATE, and both,
  // offset first, for the third kind.
  std::string get_command() const override {
    std::string t = command_word(name());
    if (kind_ != SCALE) put_g(t, offset_);
    if (kind_ != TRANSLATE) put_g(t, scale_);
    return t;
  }
  U32 field_mask() const override { return LAS_FIELD_SCAN_ANGLE; }
  // For the extended layout, the stored integer is multiplied by 0.006 into the unit
  // set_scan_angle takes. For example, 5000 becomes 30, and with offset 5 and scale 2 the result
  // is 70. A legacy rank of 100 scaled by 2 gives 200, which round_clamp8 cuts to 127.
  void transform(LASpoint* p) override {
    if (p->extended_layout) {
      p->set_scan_angle((0.006f * F32(p->extended_scan_angle) + offset_) * scale_);
    } else {
      p->scan_angle_rank = round_clamp8((F32(p->scan_angle_rank) + offset_) * scale_);
    }
  }

 private:
  Kind kind_;
  F32 offset_, scale_;
};

// ---- return numbering ----

enum ReturnField { RETURN_NUMBER, NUMBER_OF_RETURNS, EXT_RETURN_NUMBER, EXT_NUMBER_OF_RETURNS };

// Indexed by ReturnField, these names fill the range messages of parse_returns.
const char* const return_field_names[4] = {"return_number", "number_of_returns",
                                           "extended_return_number", "extended_number_of_returns"};

// Points of the extended layout store only the 4-bit return fields: the
// legacy options act on those, and the legacy view follows them.
inline ReturnField stored_return_field(const LASpoint* p, ReturnField f) {
  // For points of the legacy layout, the requested field is used unchanged, including the extended
  // ones.
  if (!p->extended_layout) return f;
  if (f == RETURN_NUMBER) return EXT_RETURN_NUMBER;
  if (f == NUMBER_OF_RETURNS) return EXT_NUMBER_OF_RETURNS;
  return f;
}

// The default branch serves EXT_NUMBER_OF_RETURNS, the only value left after the three named
// cases.
inline U8 get_return_field(const LASpoint* p, ReturnField f) {
  switch (f) {
    case RETURN_NUMBER:
      return p->return_number;
    case NUMBER_OF_RETURNS:
      return p->number_of_returns;
    case EXT_RETURN_NUMBER:
      return p->extended_return_number;
    default:
      return p->extended_number_of_returns;
  }
}
// Masks each value to the field's width, 3 bits for the legacy fields and 4 for the extended ones;
// the parser already caps them at 7 and 15. For the extended layout, the legacy pair is derived
// again after each write so both views stay in step.
inline void set_return_field(LASpoint* p, ReturnField f, U8 v) {
  switch (f) {
    case RETURN_NUMBER:
      p->return_number = v & 7;
      break;
    case NUMBER_OF_RETURNS:
      p->number_of_returns = v & 7;
      break;
    case EXT_RETURN_NUMBER:
      p->extended_return_number = v & 15;
      break;
    default:
      p->extended_number_of_returns = v & 15;
  }
  if (p->extended_layout) p->derive_legacy_returns();
}

constexpr char kRepairZeroReturns[] = "repair_zero_returns";
// A zero count or number becomes 1 and any other value stays. Extended points fix their 4-bit
// fields and then derive the legacy ones; legacy points fix their own fields.
void repair_zero_returns(LASpoint* p) {
  if (p->extended_layout) {
    if (p->extended_number_of_returns == 0) p->extended_number_of_returns = 1;
    if (p->extended_return_number == 0) p->extended_return_number = 1;
    p->derive_legacy_returns();
    return;
  }
  if (p->number_of_returns == 0) p->number_of_returns = 1;
  if (p->return_number == 0) p->return_number = 1;
}
using LASoperationRepairZeroReturns = LASoperationPlain<kRepairZeroReturns, 0, repair_zero_returns>;

constexpr const char* kSetReturnFieldNames[4] = {"set_return_number", "set_number_of_returns",
                                                 "set_extended_return_number",
                                                 "set_extended_number_of_returns"};
class LASoperationSetReturnField : public LASoperationNamed {
 public:
  // The field indexes kSetReturnFieldNames, whose order must match ReturnField.
  LASoperationSetReturnField(ReturnField field, U8 value)
      : LASoperationNamed(kSetReturnFieldNames[field]), field_(field), value_(value) {}
  std::string get_command() const override { return command_text<Form::integer>(name(), value_); }
  void transform(LASpoint* p) override {
    // The field is mapped per point, so one operation writes legacy fields on legacy points and
    // extended fields on extended points.
    set_return_field(p, stored_return_field(p, field_), value_);
  }

 private:
  ReturnField field_;
  U8 value_;
};

constexpr const char* kChangeReturnFieldNames[4] = {
    "change_return_number_from_to", "change_number_of_returns_from_to",
    "change_extended_return_number_from_to", "change_extended_number_of_returns_from_to"};
class LASoperationChangeReturnField : public LASoperationNamed {
 public:
  LASoperationChangeReturnField(ReturnField field, U8 from, U8 to)
      : LASoperationNamed(kChangeReturnFieldNames[field]), field_(field), from_(from), to_(to) {}
  std::string get_command() const override {
    return command_text<Form::integer, Form::integer>(name(), from_, to_);
  }
  // Both the comparison and the write use the stored field. On an extended point, a legacy option
  // therefore tests and changes the 4-bit value.
  void transform(LASpoint* p) override {
    const ReturnField field = stored_return_field(p, field_);
    if (get_return_field(p, field) == from_) set_return_field(p, field, to_);
  }

 private:
  ReturnField field_;
  U8 from_, to_;
};

// ---- classification ----

class LASoperationSetClassification : public LASoperation {
 public:
  // The legacy class is worked out here: values below 32 pass, larger ones give 0. Value 40
  // therefore writes 40 to the extended class and 0 to the legacy one.
  explicit LASoperationSetClassification(U8 value)
      : value_(value), legacy_(value < 32 ? value : 0) {}
  const char* name() const override { return "set_classification"; }
  std::string get_command() const override { return command_text<Form::integer>(name(), value_); }
  // assign_class with the legacy class worked out once.
  void transform(LASpoint* p) override {
    p->extended_classification = value_;
    p->classification = legacy_;
  }

 private:
  U8 value_;
  U8 legacy_;
};

constexpr char kChangeClassificationFromTo[] = "change_classification_from_to";
// v: from, to
void change_classification_from_to(LASpoint* p, const std::array<U8, 2>& v) {
  // The test and the write both go through the point's class helpers, has_class and assign_class.
  if (p->has_class(v[0])) p->assign_class(v[1]);
}
using LASoperationChangeClassificationFromTo =
    LASoperationOf<U8, 2, Form::integer, kChangeClassificationFromTo, LAS_FIELD_CLASSIFICATION,
                   change_classification_from_to>;

// Reads z through get_z, so the band is compared in the point's coordinate values; the bounds are
// written in "%lf".
struct ClassifyByZ : ClassifyPointField {
  using Value = F64;
  F64 get(const LASpoint* p) const { return p->get_z(); }
};
constexpr const char* kClassifyZ[3] = {"classify_z_below_as", "classify_z_above_as",
                                       "classify_z_between_as"};
using LASoperationClassifyZ = LASoperationClassify<ClassifyByZ, kClassifyZ, Form::lf, LAS_FIELD_Z>;

// The intensity band is compared in U16, and its bounds are written as integers.
struct ClassifyByIntensity : ClassifyPointField {
  using Value = U16;
  U16 get(const LASpoint* p) const { return p->intensity; }
};
constexpr const char* kClassifyIntensity[3] = {
    "classify_intensity_below_as", "classify_intensity_above_as", "classify_intensity_between_as"};
using LASoperationClassifyIntensity = LASoperationClassify<ClassifyByIntensity, kClassifyIntensity,
                                                           Form::integer, LAS_FIELD_INTENSITY>;

constexpr char kMoveAncientToExtendedClassification[] = "move_ancient_to_extended_classification";
// Points with none of the three flags set are left untouched. Otherwise the flags are packed above
// the class: synthetic in bit 5, keypoint in bit 6, withheld in bit 7. For example, class 2 with
// only withheld set gives extended class 130. The legacy class and flags are then cleared, and
// extended_classification_flags keeps only its value-8 bit.
void move_ancient_to_extended_classification(LASpoint* p) {
  if (!(p->synthetic_flag || p->keypoint_flag || p->withheld_flag)) return;
  p->extended_classification = U8(p->classification | (p->synthetic_flag << 5) |
                                  (p->keypoint_flag << 6) | (p->withheld_flag << 7));
  p->classification = 0;
  p->synthetic_flag = 0;
  p->keypoint_flag = 0;
  p->withheld_flag = 0;
  p->extended_classification_flags &= 8;  // the overlap flag stays
}
using LASoperationMoveAncientToExtendedClassification =
    LASoperationPlain<kMoveAncientToExtendedClassification,
                      LAS_FIELD_CLASSIFICATION | LAS_FIELD_FLAGS,
                      move_ancient_to_extended_classification>;

constexpr char kCopyUserDataIntoClassification[] = "copy_user_data_into_classification";
// Extended points take the whole user data byte through assign_class. Legacy points take it into
// both class fields only when it is below 32; a larger value leaves them unchanged.
void copy_user_data_into_classification(LASpoint* p) {
  if (p->extended_layout) {
    p->assign_class(p->user_data);
  } else if (p->user_data < 32) {
    p->classification = p->user_data;
    p->extended_classification = p->user_data;
  }
}
using LASoperationCopyUserDataIntoClassification =
    LASoperationPlain<kCopyUserDataIntoClassification, LAS_FIELD_USER_DATA,
                      copy_user_data_into_classification>;

constexpr char kCopyIntensityIntoClassification[] = "copy_intensity_into_classification";
// An intensity of 32 or more leaves both class fields as they are.
void copy_intensity_into_classification(LASpoint* p) {
  // The whole intensity is compared: 256 is not class 0.
  if (p->intensity < 32) {
    p->classification = U8(p->intensity);
    p->extended_classification = U8(p->intensity);
  }
}
using LASoperationCopyIntensityIntoClassification =
    LASoperationPlain<kCopyIntensityIntoClassification, LAS_FIELD_INTENSITY,
                      copy_intensity_into_classification>;

// ---- flags and scanner channel ----

enum Flag {
  FLAG_WITHHELD,
  FLAG_SYNTHETIC,
  FLAG_KEYPOINT,
  FLAG_OVERLAP,
  FLAG_SCAN_DIRECTION,
  FLAG_EDGE
};

// The order of the names follows the Flag enum, which indexes this table.
constexpr const char* kSetFlagNames[6] = {"set_withheld_flag",       "set_synthetic_flag",
                                          "set_keypoint_flag",       "set_overlap_flag",
                                          "set_scan_direction_flag", "set_edge_of_flight_line"};
class LASoperationSetFlag : public LASoperationNamed {
 public:
  LASoperationSetFlag(Flag flag, U8 value)
      : LASoperationNamed(kSetFlagNames[flag]), flag_(flag), value_(value) {}
  std::string get_command() const override { return command_text<Form::integer>(name(), value_); }
  // Withheld, synthetic and keypoint write their legacy flag and mirror it into bit 2, 0 or 1 of
  // extended_classification_flags. Overlap lives only in bit 3. Scan direction and edge of flight
  // line have only their legacy field.
  void transform(LASpoint* p) override {
    switch (flag_) {
      case FLAG_WITHHELD:
        p->withheld_flag = value_;
        set_extended_bit(p, 2);
        break;
      case FLAG_SYNTHETIC:
        p->synthetic_flag = value_;
        set_extended_bit(p, 0);
        break;
      case FLAG_KEYPOINT:
        p->keypoint_flag = value_;
        set_extended_bit(p, 1);
        break;
      case FLAG_OVERLAP:
        set_extended_bit(p, 3);
        break;
      case FLAG_SCAN_DIRECTION:
        p->scan_direction_flag = value_;
        break;
      case FLAG_EDGE:
        p->edge_of_flight_line = value_;
        break;
    }
  }

 private:
  // Setting ORs in the bit. Clearing also drops every bit above the low four: flags 19 with bit 0
  // cleared become 2.
  void set_extended_bit(LASpoint* p, int bit) const {
    const U8 mask = U8(1u << bit);
    p->extended_classification_flags = U8(value_ ? (p->extended_classification_flags | mask)
                                                 : (p->extended_classification_flags & ~mask & 15));
  }
  Flag flag_;
  U8 value_;
};

constexpr char kSetScannerChannel[] = "set_scanner_channel";
// The parser caps the value at 3.
void set_scanner_channel(LASpoint* p, const std::array<U8, 1>& v) {
  p->extended_scanner_channel = v[0];
}
using LASoperationSetExtendedScannerChannel =
    LASoperationOf<U8, 1, Form::integer, kSetScannerChannel, 0, set_scanner_channel>;

constexpr char kCopyUserDataIntoScannerChannel[] = "copy_user_data_into_scanner_channel";
void copy_user_data_into_scanner_channel(LASpoint* p) {
  // Only the low two bits are copied: user data 6 gives channel 2.
  p->extended_scanner_channel = p->user_data & 3;
}
using LASoperationCopyUserDataIntoScannerChannel =
    LASoperationPlain<kCopyUserDataIntoScannerChannel, LAS_FIELD_USER_DATA,
                      copy_user_data_into_scanner_channel>;

// ---- user data ----

constexpr char kSetUserData[] = "set_user_data";
using LASoperationSetUserData = LASoperationSetField<U8, &LASpoint::user_data, kSetUserData>;

constexpr char kScaleUserData[] = "scale_user_data";
// clamp8 caps the product at 255 and turns a negative or NaN product into 0: 100 scaled by 3 gives
// 255.
void scale_user_data(LASpoint* p, const std::array<F32, 1>& v) {
  p->user_data = clamp8(F32(p->user_data) * v[0]);
}
using LASoperationScaleUserData =
    LASoperationOf<F32, 1, Form::g, kScaleUserData, LAS_FIELD_USER_DATA, scale_user_data>;

constexpr char kChangeUserDataFromTo[] = "change_user_data_from_to";
using LASoperationChangeUserDataFromTo =
    LASoperationChangeFieldFromTo<U8, &LASpoint::user_data, kChangeUserDataFromTo,
                                  LAS_FIELD_USER_DATA>;

constexpr char kCopyClassificationIntoUserData[] = "copy_classification_into_user_data";
void copy_classification_into_user_data(LASpoint* p) {
  p->user_data = p->effective_class();
}
using LASoperationCopyClassificationIntoUserData =
    LASoperationPlain<kCopyClassificationIntoUserData, LAS_FIELD_CLASSIFICATION,
                      copy_classification_into_user_data>;

constexpr char kCopyScannerChannelIntoUserData[] = "copy_scanner_channel_into_user_data";
void copy_scanner_channel_into_user_data(LASpoint* p) {
  p->user_data = p->extended_scanner_channel;
}
using LASoperationCopyScannerChannelIntoUserData =
    LASoperationPlain<kCopyScannerChannelIntoUserData, 0, copy_scanner_channel_into_user_data>;

// ---- point source ID ----

constexpr char kSetPointSource[] = "set_point_source";
using LASoperationSetPointSource =
    LASoperationSetField<U16, &LASpoint::point_source_ID, kSetPointSource>;

constexpr char kChangePointSourceFromTo[] = "change_point_source_from_to";
using LASoperationChangePointSourceFromTo =
    LASoperationChangeFieldFromTo<U16, &LASpoint::point_source_ID, kChangePointSourceFromTo,
                                  LAS_FIELD_POINT_SOURCE>;

constexpr char kCopyUserDataIntoPointSource[] = "copy_user_data_into_point_source";
void copy_user_data_into_point_source(LASpoint* p) {
  p->point_source_ID = p->user_data;
}
using LASoperationCopyUserDataIntoPointSource =
    LASoperationPlain<kCopyUserDataIntoPointSource, LAS_FIELD_USER_DATA,
                      copy_user_data_into_point_source>;

constexpr char kCopyScannerChannelIntoPointSource[] = "copy_scanner_channel_into_point_source";
void copy_scanner_channel_into_point_source(LASpoint* p) {
  p->point_source_ID = p->extended_scanner_channel;
}
using LASoperationCopyScannerChannelIntoPointSource =
    LASoperationPlain<kCopyScannerChannelIntoPointSource, 0,
                      copy_scanner_channel_into_point_source>;

constexpr char kCopyClassificationIntoPointSource[] = "copy_classification_into_point_source";
void copy_classification_into_point_source(LASpoint* p) {
  p->point_source_ID = p->effective_class();
}
using LASoperationCopyClassificationIntoPointSource =
    LASoperationPlain<kCopyClassificationIntoPointSource, LAS_FIELD_CLASSIFICATION,
                      copy_classification_into_point_source>;

constexpr char kMergeScannerChannelIntoPointSource[] = "merge_scanner_channel_into_point_source";
void merge_scanner_channel_into_point_source(LASpoint* p) {
  // Shifts the ID left by two and puts the channel in the freed low bits, so the ID's top two bits
  // are lost. ID 100 with channel 3 gives 403, while ID 20000 gives 80003, which is written as
  // 14467. split_scanner_channel_from_point_source undoes this exactly when the ID was below 16384
  // and the channel at most 3.
  p->point_source_ID = U16((U32(p->point_source_ID) << 2) | p->extended_scanner_channel);
}
using LASoperationMergeScannerChannelIntoPointSource =
    LASoperationPlain<kMergeScannerChannelIntoPointSource, LAS_FIELD_POINT_SOURCE,
                      merge_scanner_channel_into_point_source>;

constexpr char kSplitScannerChannelFromPointSource[] = "split_scanner_channel_from_point_source";
void split_scanner_channel_from_point_source(LASpoint* p) {
  // The low two bits become the channel, and shifting right by two restores the ID: 403 gives
  // channel 3 and ID 100.
  p->extended_scanner_channel = p->point_source_ID & 3;
  p->point_source_ID = U16(p->point_source_ID >> 2);
}
using LASoperationSplitScannerChannelFromPointSource =
    LASoperationPlain<kSplitScannerChannelFromPointSource, LAS_FIELD_POINT_SOURCE,
                      split_scanner_channel_from_point_source>;

class LASoperationBinZintoPointSource : public LASoperation {
 public:
  explicit LASoperationBinZintoPointSource(I32 bin_size) : bin_size_(bin_size) {}
  const char* name() const override { return "bin_Z_into_point_source"; }
  std::string get_command() const override {
    return command_text<Form::integer>(name(), bin_size_);
  }
  U32 field_mask() const override { return LAS_FIELD_Z; }
  void transform(LASpoint* p) override {
    // Integer division truncates toward zero, so a negative Z, or one below a bin, gives a bin of
    // 0 or less and writes 0. Bins from 65535 up write 65535. For example, Z 250000 with bin size
    // 100 gives 2500.
    const I32 bin = p->Z / bin_size_;  // bin_size_ is 1 ... 2147483647
    p->point_source_ID = bin <= 0 ? 0 : bin > 65534 ? 65535 : U16(bin);
  }

 private:
  I32 bin_size_;
};

constexpr char kBinAbsScanAngleIntoPointSource[] = "bin_abs_scan_angle_into_point_source";
// Takes the absolute angle, converting the extended integer by 0.006 as the linear operations do,
// and truncates the quotient. For example, an extended value of 2500 is 15, and with bin size 4 it
// gives 3.75, so 3; results of 65535 and up write 65535.
void bin_abs_scan_angle_into_point_source(LASpoint* p, const std::array<F32, 1>& v) {
  const F32 angle =
      p->extended_layout ? 0.006f * F32(p->extended_scan_angle) : F32(p->scan_angle_rank);
  const F32 bin = (angle < 0 ? -angle : angle) / v[0];
  p->point_source_ID = bin <= 0.0f ? 0 : bin >= 65535.0f ? 65535 : U16(bin);
}
using LASoperationBinAbsScanAngleIntoPointSource =
    LASoperationOf<F32, 1, Form::g, kBinAbsScanAngleIntoPointSource, LAS_FIELD_SCAN_ANGLE,
                   bin_abs_scan_angle_into_point_source>;

// ---- parsing ----

Parsed refuse(const char* format, unsigned value, unsigned limit) {
  print_error(format, value, limit);
  return Parsed::error;
}

// A class value: "%u", at most 255.
bool class_value(OptionScan& scan, int k, U32* v, const char* too_large) {
  // Parses value k as "%u" and checks it against 255 here, so callers can narrow it to U8 at once;
  // on failure the message is already printed.
  if (!scan.value(k, "%u", v, "classification")) return false;
  if (*v > 255) {
    print_error(too_large, *v);
    return false;
  }
  return true;
}

// Returns bool rather than Parsed, so its callers can tell the error case apart from success. On
// success add has consumed the option and its file name. On failure the message names both the
// option and the file.
bool map_option(OptionScan& scan, LAStransform& transform, MapField field, size_t size,
                const char* cannot_open) {
  if (!scan.need(1, "map_file_name.txt")) return false;
  // The size covers every value of the mapped field, 65536 for U16 and 256 for U8, so
  // LASoperationMap never indexes past the table.
  std::vector<U16> table(size);
  const std::string file_name = scan.arg(1);
  if (!load_map(file_name, table)) {
    print_error(cannot_open, scan.option(), file_name.c_str());
    return false;
  }
  add<LASoperationMap>(scan, transform, field, std::move(table), file_name);
  return true;
}

// An intensity value of a row, or null after the message naming what.
bool intensity_fits(U32 value, const char* too_large) {
  // Values up to 65535 pass; larger ones print too_large with the value and 65535.
  if (value <= 65535) return true;
  refuse(too_large, value, 65535);
  return false;
}

constexpr const char* kClampBelowTooLarge =
    "cannot clamp intensity because below value of %u is larger than %u\n";
constexpr const char* kClampAboveTooLarge =
    "cannot clamp intensity because above value of %u is larger than %u\n";

// The intensity options with a fixed number of values.
#define MAKE(expr)                                             \
  [](const OptionValues& v) -> std::unique_ptr<LASoperation> { \
    (void)v;                                                   \
    return expr;                                               \
  }
// Each row's directives fix how its values are read. Rows with "u" range-check their values in
// their lambda and return null after their message. Rows with "f" take any float, since the
// operation clamps its result. Rows with empty directives take no values.
const FixedRow kIntensityRows[] = {
    {"set_intensity",
     "u",
     "value",
     {"value"},
     [](const OptionValues& v) -> std::unique_ptr<LASoperation> {
       if (!intensity_fits(v.u[0],
                           "cannot set intensity because value of %u is larger than %u\n")) {
         return nullptr;
       }
       return chained<LASoperationSetIntensity>(U16(v.u[0]));
     }},
    {"scale_intensity", "f", "scale", {}, MAKE(chained<LASoperationScaleIntensity>(v.f[0]))},
    {"translate_intensity",
     "f",
     "offset",
     {},
     MAKE(chained<LASoperationTranslateIntensity>(v.f[0]))},
    {"translate_then_scale_intensity",
     "ff",
     "offset scale",
     {},
     MAKE(chained<LASoperationTranslateThenScaleIntensity>(v.f[0], v.f[1]))},
    {"clamp_intensity",
     "uu",
     "below above",
     {"below", "above"},
     [](const OptionValues& v) -> std::unique_ptr<LASoperation> {
       // Each bound is checked on its own, so the message names the one that is too large. The
       // case where below is larger than above is not refused here.
       if (!intensity_fits(v.u[0], kClampBelowTooLarge) ||
           !intensity_fits(v.u[1], kClampAboveTooLarge)) {
         return nullptr;
       }
       return chained<LASoperationClampIntensity>(U16(v.u[0]), U16(v.u[1]));
     }},
    {"clamp_intensity_below",
     "u",
     "below",
     {"below"},
     [](const OptionValues& v) -> std::unique_ptr<LASoperation> {
       if (!intensity_fits(v.u[0], kClampBelowTooLarge)) return nullptr;
       return chained<LASoperationClampIntensityBelow>(U16(v.u[0]));
     }},
    {"clamp_intensity_above",
     "u",
     "above",
     {"above"},
     [](const OptionValues& v) -> std::unique_ptr<LASoperation> {
       if (!intensity_fits(v.u[0], kClampAboveTooLarge)) return nullptr;
       return chained<LASoperationClampIntensityAbove>(U16(v.u[0]));
     }},
    {"copy_RGB_into_intensity", "", "", {}, MAKE(chained<LASoperationCopyRGBintoIntensity>())},
    {"copy_R_into_intensity",
     "",
     "",
     {},
     MAKE(chained<LASoperationCopyChannelIntoIntensity>(CHANNEL_R))},
    {"copy_G_into_intensity",
     "",
     "",
     {},
     MAKE(chained<LASoperationCopyChannelIntoIntensity>(CHANNEL_G))},
    {"copy_B_into_intensity",
     "",
     "",
     {},
     MAKE(chained<LASoperationCopyChannelIntoIntensity>(CHANNEL_B))},
    {"copy_NIR_into_intensity",
     "",
     "",
     {},
     MAKE(chained<LASoperationCopyChannelIntoIntensity>(CHANNEL_NIR))},
};
#undef MAKE

// The table rows are tried first; map_intensity is handled here because its value is a file name,
// not a number.
Parsed parse_intensity(OptionScan& scan, LAStransform& transform) {
  const Parsed fixed = parse_fixed_row(scan, transform, kIntensityRows);
  if (fixed != Parsed::none) return fixed;
  if (scan.is("map_intensity")) {
    if (!map_option(scan, transform, MAP_INTENSITY, 65536,
                    "'%s' needs text file with map but '%s' cannot be opened\n")) {
      return Parsed::error;
    }
    return Parsed::done;
  }
  return Parsed::none;
}

// !(size > 0.0) refuses zero, negative sizes and NaN, so the division in LASoperationBinGpsTime
// always has a positive divisor.
Parsed parse_bin_gps_time(OptionScan& scan, LAStransform& transform, bool into_intensity) {
  F64 size;
  if (!scan.need(1, "bin_size") || !scan.value(1, "%lf", &size)) return Parsed::error;
  if (!(size > 0.0)) {
    print_error("%g is no valid bin_size for '%s'\n", size, scan.option());
    return Parsed::error;
  }
  return add<LASoperationBinGpsTime>(scan, transform, into_intensity, size);
}

Parsed parse_scan_angle(OptionScan& scan, LAStransform& transform) {
  F32 a, b;
  if (scan.is("set_scan_angle")) {
    if (!scan.need(1, "value", true) || !scan.value(1, "%g", &a)) return Parsed::error;
    // Both range tests are false for NaN, so NaN passes them and is caught only by the
    // self-comparison that follows.
    if (a < -180.0f) {
      print_error("cannot set scan angle because value %g is smaller than -180\n", a);
      return Parsed::error;
    }
    if (a > 180.0f) {
      print_error("cannot set scan angle rank because value %g is larger than 180\n", a);
      return Parsed::error;
    }
    if (a != a) {
      scan.refuse_value(1, "number");
      return Parsed::error;
    }
    // Points without the extended scan angle keep it in 8 bits: clamp, never wrap.
    const I32 nearest = I32((a >= 0.0f) ? a + 0.5f : a - 0.5f);
    if (nearest > 127 || nearest < -128) {
      print_warning(
          "scan angle %g does not fit the scan angle rank of points without extended scan "
          "angle and is clamped to %d for them\n",
          a, int(round_clamp8(a)));
    }
    return add<LASoperationSetScanAngle>(scan, transform, a);
  }
  if (scan.is("scale_scan_angle")) {
    // No range check here: the result is rounded and clamped per point when the operation runs.
    if (!scan.need(1, "scale") || !scan.value(1, "%f", &a)) return Parsed::error;
    return add<LASoperationScanAngleLinear>(scan, transform, LASoperationScanAngleLinear::SCALE,
                                            0.0f, a);
  }
  if (scan.is("translate_scan_angle")) {
    if (!scan.need(1, "offset") || !scan.value(1, "%f", &a)) return Parsed::error;
    return add<LASoperationScanAngleLinear>(scan, transform, LASoperationScanAngleLinear::TRANSLATE,
                                            a, 1.0f);
  }
  if (scan.is("translate_then_scale_scan_angle")) {
    if (!scan.need(2, "offset scale") || !scan.value(1, "%f", &a) || !scan.value(2, "%f", &b)) {
      return Parsed::error;
    }
    return add<LASoperationScanAngleLinear>(
        scan, transform, LASoperationScanAngleLinear::TRANSLATE_THEN_SCALE, a, b);
  }
  return Parsed::none;
}

// One loop serves four fields: f follows the ReturnField order, and the first two, the legacy
// fields, allow up to 7 while the extended ones allow 15. "set_number_of_returns 9" is refused,
// while "set_extended_number_of_returns 9" is accepted.
Parsed parse_returns(OptionScan& scan, LAStransform& transform) {
  if (scan.is("repair_zero_returns")) return add<LASoperationRepairZeroReturns>(scan, transform);
  static const char* const sets[4] = {"set_return_number", "set_number_of_returns",
                                      "set_extended_return_number",
                                      "set_extended_number_of_returns"};
  static const char* const changes[4] = {
      "change_return_number_from_to", "change_number_of_returns_from_to",
      "change_extended_return_number_from_to", "change_extended_number_of_returns_from_to"};
  for (int f = 0; f < 4; f++) {
    const unsigned limit = f < 2 ? 7 : 15;
    if (scan.is(sets[f])) {
      U32 u;
      if (!scan.need(1, "value") || !scan.value(1, "%u", &u, "value")) return Parsed::error;
      if (u > limit) {
        print_error("cannot set %s because %u is larger than %u\n", return_field_names[f], u,
                    limit);
        return Parsed::error;
      }
      return add<LASoperationSetReturnField>(scan, transform, ReturnField(f), U8(u));
    }
    if (scan.is(changes[f])) {
      U32 from, to;
      if (!scan.need(2, "from_value to_value") || !scan.value(1, "%u", &from, "from_value") ||
          !scan.value(2, "%u", &to, "to_value")) {
        return Parsed::error;
      }
      if (from > limit) {
        print_error("cannot change %s because from_value %u is larger than %u\n",
                    return_field_names[f], from, limit);
        return Parsed::error;
      }
      if (to > limit) {
        print_error("cannot change %s because to_value %u is larger than %u\n",
                    return_field_names[f], to, limit);
        return Parsed::error;
      }
      return add<LASoperationChangeReturnField>(scan, transform, ReturnField(f), U8(from), U8(to));
    }
  }
  return Parsed::none;
}

Parsed parse_classification(OptionScan& scan, LAStransform& transform) {
  U32 c, u, v;
  F64 a, b;
  // The plain and extended spellings build the same operation, which writes both class fields.
  if (scan.is("set_classification") || scan.is("set_extended_classification")) {
    if (!scan.need(1, "classification") ||
        !class_value(scan, 1, &c,
                     "cannot set classification because classification of %u is larger than "
                     "255\n")) {
      return Parsed::error;
    }
    return add<LASoperationSetClassification>(scan, transform, U8(c));
  }
  if (scan.is("change_classification_from_to") ||
      scan.is("change_extended_classification_from_to")) {
    if (!scan.need(2, "from_value to_value") || !scan.value(1, "%u", &u, "from_value") ||
        !scan.value(2, "%u", &v, "to_value")) {
      return Parsed::error;
    }
    if (u > 255) {
      return refuse("cannot change classification because from_value %u is larger than %u\n", u,
                    255);
    }
    if (v > 255) {
      return refuse("cannot change classification because to_value %u is larger than %u\n", v, 255);
    }
    return add<LASoperationChangeClassificationFromTo>(scan, transform, U8(u), U8(v));
  }
  const char* const z_too_large =
      "cannot classify z_value because classification of %u is larger than 255\n";
  // Below and above share one bound, so the value is passed as both min and max: BELOW reads max
  // and ABOVE reads min.
  if (scan.is("classify_z_below_as") || scan.is("classify_z_above_as")) {
    const bool below = scan.is("classify_z_below_as");
    if (!scan.need(2, "z_value classification") || !scan.value(1, "%lf", &a) ||
        !class_value(scan, 2, &c, z_too_large)) {
      return Parsed::error;
    }
    return add<LASoperationClassifyZ>(
        scan, transform,
        below ? LASoperationClassifyZ::Band::BELOW : LASoperationClassifyZ::Band::ABOVE, a, a,
        U8(c));
  }
  if (scan.is("classify_z_between_as")) {
    if (!scan.need(3, "z_min z_max classification") || !scan.value(1, "%lf", &a) ||
        !scan.value(2, "%lf", &b) || !class_value(scan, 3, &c, z_too_large)) {
      return Parsed::error;
    }
    return add<LASoperationClassifyZ>(scan, transform, LASoperationClassifyZ::Band::BETWEEN, a, b,
                                      U8(c));
  }
  const char* const i_too_large =
      "cannot classify intensity because classification of %u is larger than 255\n";
  // The intensity is read as "%u" and range-checked after the class, so a too-large class is
  // reported first.
  if (scan.is("classify_intensity_below_as") || scan.is("classify_intensity_above_as")) {
    const bool below = scan.is("classify_intensity_below_as");
    if (!scan.need(2, "value classification") || !scan.value(1, "%u", &u, "value") ||
        !class_value(scan, 2, &c, i_too_large)) {
      return Parsed::error;
    }
    if (u > 65535) {
      return refuse("cannot classify intensity because value of %u is larger than %u\n", u, 65535);
    }
    return add<LASoperationClassifyIntensity>(scan, transform,
                                              below ? LASoperationClassifyIntensity::Band::BELOW
                                                    : LASoperationClassifyIntensity::Band::ABOVE,
                                              U16(u), U16(u), U8(c));
  }
  if (scan.is("classify_intensity_between_as")) {
    if (!scan.need(3, "min_value max_value classification") ||
        !scan.value(1, "%u", &u, "min_value") || !scan.value(2, "%u", &v, "max_value") ||
        !class_value(scan, 3, &c, i_too_large)) {
      return Parsed::error;
    }
    if (u > 65535) {
      return refuse("cannot classify intensity because min_value of %u is larger than %u\n", u,
                    65535);
    }
    if (v > 65535) {
      return refuse("cannot classify intensity because max_value of %u is larger than %u\n", v,
                    65535);
    }
    return add<LASoperationClassifyIntensity>(
        scan, transform, LASoperationClassifyIntensity::Band::BETWEEN, U16(u), U16(v), U8(c));
  }
  // The value-less classification options are tried last; if none of them matches, Parsed::none
  // comes back.
  return parse_plain<LASoperationMoveAncientToExtendedClassification,
                     LASoperationCopyUserDataIntoClassification,
                     LASoperationCopyIntensityIntoClassification>(scan, transform);
}

Parsed parse_flags(OptionScan& scan, LAStransform& transform) {
  static const char* const options[7] = {"set_withheld_flag",        "set_synthetic_flag",
                                         "set_keypoint_flag",        "set_overlap_flag",
                                         "set_scan_direction_flag",  "set_edge_of_flight_line",
                                         "set_extended_overlap_flag"};
  // set_extended_overlap_flag is the seventh option and maps to FLAG_OVERLAP as well, so both
  // overlap spellings build the same operation and share one message word.
  static const Flag flags[7] = {FLAG_WITHHELD,       FLAG_SYNTHETIC, FLAG_KEYPOINT, FLAG_OVERLAP,
                                FLAG_SCAN_DIRECTION, FLAG_EDGE,      FLAG_OVERLAP};
  static const char* const words[6] = {"withheld flag",       "synthetic flag",
                                       "keypoint flag",       "overlap flag",
                                       "scan direction flag", "edge of flight line"};
  U32 u;
  for (int f = 0; f < 7; f++) {
    if (!scan.is(options[f])) continue;
    if (!scan.need(1, "value", true) || !scan.value(1, "%u", &u, "flag")) return Parsed::error;
    if (u > 1) {
      // The message word is indexed by the Flag, not by the option, because words has six entries
      // and options has seven.
      print_error("cannot set %s because value %u is larger than 1\n", words[flags[f]], u);
      return Parsed::error;
    }
    return add<LASoperationSetFlag>(scan, transform, flags[f], U8(u));
  }
  // Both spellings build the same operation, with the channel capped at 3.
  if (scan.is("set_scanner_channel") || scan.is("set_extended_scanner_channel")) {
    if (!scan.need(1, "value", true) || !scan.value(1, "%u", &u, "value")) return Parsed::error;
    if (u > 3) {
      print_error("cannot set scanner channel because value %u is larger than 3\n", u);
      return Parsed::error;
    }
    return add<LASoperationSetExtendedScannerChannel>(scan, transform, U8(u));
  }
  if (scan.is("copy_user_data_into_scanner_channel")) {
    return add<LASoperationCopyUserDataIntoScannerChannel>(scan, transform);
  }
  return Parsed::none;
}

Parsed parse_user_data(OptionScan& scan, LAStransform& transform) {
  U32 u, v;
  F32 a;
  if (scan.is("set_user_data")) {
    if (!scan.need(1, "value", true) || !scan.value(1, "%u", &u, "value")) return Parsed::error;
    if (u > 255) {
      print_error("cannot set user data because value %u is larger than %d\n", u, 255);
      return Parsed::error;
    }
    return add<LASoperationSetUserData>(scan, transform, U8(u));
  }
  if (scan.is("scale_user_data")) {
    if (!scan.need(1, "scale") || !scan.value(1, "%f", &a)) return Parsed::error;
    return add<LASoperationScaleUserData>(scan, transform, a);
  }
  if (scan.is("change_user_data_from_to")) {
    if (!scan.need(2, "from_value to_value") || !scan.value(1, "%u", &u, "from_value") ||
        !scan.value(2, "%u", &v, "to_value")) {
      return Parsed::error;
    }
    if (u > 255) {
      return refuse("cannot change user data because from_value %u is larger than %u\n", u, 255);
    }
    if (v > 255) {
      return refuse("cannot change user data because to_value %u is larger than %u\n", v, 255);
    }
    return add<LASoperationChangeUserDataFromTo>(scan, transform, U8(u), U8(v));
  }
  if (scan.is("map_user_data")) {
    // User data is 8 bits, so its map table has 256 entries.
    if (!map_option(scan, transform, MAP_USER_DATA, 256,
                    "cannot '%s' needs text file with map but '%s' cannot be opened\n")) {
      return Parsed::error;
    }
    return Parsed::done;
  }
  return parse_plain<LASoperationCopyClassificationIntoUserData,
                     LASoperationCopyScannerChannelIntoUserData>(scan, transform);
}

Parsed parse_point_source(OptionScan& scan, LAStransform& transform) {
  U32 u, v;
  // A prefix test: any option that begins with "set_point_source" is taken as this option.
  if (scan.starts_with("set_point_source")) {
    if (!scan.need(1, "psid", true) || !scan.value(1, "%u", &u, "psid")) return Parsed::error;
    if (u > 65535) {
      print_error("cannot set point source ID because value %u is larger than %d\n", u, 65535);
      return Parsed::error;
    }
    return add<LASoperationSetPointSource>(scan, transform, U16(u));
  }
  if (scan.is("change_point_source_from_to")) {
    if (!scan.need(2, "from_value to_value") || !scan.value(1, "%u", &u, "from_value") ||
        !scan.value(2, "%u", &v, "to_value")) {
      return Parsed::error;
    }
    if (u > 65535) {
      return refuse("cannot change point source ID because from_value %u is larger than %u\n", u,
                    65535);
    }
    if (v > 65535) {
      return refuse("cannot change point source ID because to_value %u is larger than %u\n", v,
                    65535);
    }
    return add<LASoperationChangePointSourceFromTo>(scan, transform, U16(u), U16(v));
  }
  if (scan.is("map_point_source")) {
    if (!map_option(scan, transform, MAP_POINT_SOURCE, 65536,
                    "'%s' needs text file with map but '%s' cannot be opened\n")) {
      return Parsed::error;
    }
    return Parsed::done;
  }
  // The value-less point source options are tried here, before the binning options; a match or
  // error stops the search.
  if (const Parsed plain =
          parse_plain<LASoperationCopyUserDataIntoPointSource,
                      LASoperationCopyScannerChannelIntoPointSource,
                      LASoperationCopyClassificationIntoPointSource,
                      LASoperationMergeScannerChannelIntoPointSource,
                      LASoperationSplitScannerChannelFromPointSource>(scan, transform);
      plain != Parsed::none) {
    return plain;
  }
  if (scan.is("bin_Z_into_point_source")) {
    if (!scan.need(1, "bin_size") || !scan.value(1, "%u", &u, "bin_size")) return Parsed::error;
    // Kept as a signed 32-bit divisor: above 2147483647 it would turn negative.
    if (u == 0 || u > 2147483647u) {
      print_error("%u is no valid bin_size for '%s'\n", u, scan.option());
      return Parsed::error;
    }
    return add<LASoperationBinZintoPointSource>(scan, transform, I32(u));
  }
  if (scan.is("bin_abs_scan_angle_into_point_source")) {
    F32 size;
    // !(size > 0.0f) refuses zero, negative sizes and NaN, so each bin size reaching the operation
    // is positive.
    if (!scan.need(1, "bin_size") || !scan.value(1, "%f", &size)) return Parsed::error;
    if (!(size > 0.0f)) {
      print_error("%f is no valid bin_size for '%s'\n", double(size), scan.option());
      return Parsed::error;
    }
    return add<LASoperationBinAbsScanAngleIntoPointSource>(scan, transform, size);
  }
  if (scan.is("bin_gps_time_into_point_source")) return parse_bin_gps_time(scan, transform, false);
  return Parsed::none;
}

}  // namespace

namespace transform_detail {

// Builds the same chained operation as the set_point_source option, from a value the caller has
// already checked, without a scan.
std::unique_ptr<LASoperation> make_set_point_source(U16 value) {
  return std::unique_ptr<LASoperation>(new LASchained<LASoperationSetPointSource>(value));
}

// Tries each family in turn and returns the first result that is not none, so an error from a
// family stops the search. bin_gps_time_into_intensity belongs to no family and is tested last.
Parsed parse_point_option(OptionScan& scan, LAStransform& transform) {
  Parsed (*const families[])(OptionScan&, LAStransform&) = {
      parse_intensity, parse_scan_angle, parse_returns,     parse_classification,
      parse_flags,     parse_user_data,  parse_point_source};
  for (auto family : families) {
    const Parsed parsed = family(scan, transform);
    if (parsed != Parsed::none) return parsed;
  }
  if (scan.is("bin_gps_time_into_intensity")) return parse_bin_gps_time(scan, transform, true);
  return Parsed::none;
}

}  // namespace transform_detail
