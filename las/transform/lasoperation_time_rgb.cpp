// Operations on GPS time, colours and the wave packet.
#include <cmath>
#include <cstring>

#include "las/core/messages.hpp"
#include "las/transform/lasoperation_common.hpp"

using namespace transform_detail;

namespace {

constexpr I64 SECONDS_PER_WEEK = 604800;
constexpr I64 ADJUSTED_OFFSET = 1000000000;  // adjusted standard GPS time = GPS time - 1e9

// ---- GPS time ----

constexpr char kSetGpsTime[] = "set_gps_time";
void set_gps_time(LASpoint* p, const std::array<F64, 1>& v) {
  p->gps_time = v[0];
}
using LASoperationSetGpsTime = LASoperationOf<F64, 1, Form::lf, kSetGpsTime, 0, set_gps_time>;

constexpr char kTranslateGpsTime[] = "translate_gps_time";
void translate_gps_time(LASpoint* p, const std::array<F64, 1>& v) {
  p->gps_time += v[0];
}
using LASoperationTranslateGpsTime =
    LASoperationOf<F64, 1, Form::lf, kTranslateGpsTime, LAS_FIELD_GPS_TIME, translate_gps_time>;

// Adjusted standard GPS time into seconds of the GPS week.
constexpr char kConvertAdjustedGpsToWeek[] = "adjusted_to_week";
void adjusted_to_week(LASpoint* p) {
  // Dividing by the week length gives weeks, and the added constant equals ADJUSTED_OFFSET /
  // SECONDS_PER_WEEK (1000000000 / 604800). For example, gps_time 0 gives a week of 1653.44, which
  // truncates to 1653, so start = 1653 * 604800 - 1000000000 = -265600 and the time becomes 265600
  // seconds into that week.
  const F64 week = p->gps_time / F64(SECONDS_PER_WEEK) + 1653.4391534391534;
  // A time whose week is no 32-bit number (or NaN) is no adjusted time; leave it.
  if (!(week > -2147483649.0 && week < 2147483648.0)) return;
  // In 64 bits: week * 604800 does not fit in 32.
  const I64 start = I64(I32(week)) * SECONDS_PER_WEEK - ADJUSTED_OFFSET;
  p->gps_time -= F64(start);
}
using LASoperationConvertAdjustedGpsToWeek =
    LASoperationPlain<kConvertAdjustedGpsToWeek, LAS_FIELD_GPS_TIME, adjusted_to_week>;

// Adds a fixed offset to turn seconds of the given GPS week back into adjusted standard GPS time,
// undoing adjusted_to_week for the same week. Week 1653 gives offset -265600, so 265600 maps back
// to 0.
class LASoperationConvertWeekToAdjustedGps : public LASoperation {
 public:
  explicit LASoperationConvertWeekToAdjustedGps(U32 week)
      : week_(week), offset_(I64(week) * SECONDS_PER_WEEK - ADJUSTED_OFFSET) {}
  const char* name() const override { return "week_to_adjusted"; }
  std::string get_command() const override { return command_text<Form::integer>(name(), week_); }
  U32 field_mask() const override { return LAS_FIELD_GPS_TIME; }
  void transform(LASpoint* p) override { p->gps_time += F64(offset_); }

 private:
  U32 week_;
  I64 offset_;
};

// ---- colours ----

constexpr char kSetRGB[] = "set_RGB";
void set_rgb(LASpoint* p, const std::array<U16, 3>& v) {
  // sizeof(v) is 6 bytes, so only R, G and B are written and rgb[3] (NIR) keeps its value.
  memcpy(p->rgb, v.data(), sizeof(v));
}
using LASoperationSetRGB = LASoperationOf<U16, 3, Form::integer, kSetRGB, 0, set_rgb>;

// One class serves classes below 32 (legacy field) and above (extended).
class LASoperationSetRGBofClass : public LASoperation {
 public:
  // The class is stored as a U8; parse_rgb rejects values above 255 before narrowing.
  LASoperationSetRGBofClass(U8 c, U16 r, U16 g, U16 b) : class_(c), rgb_{r, g, b} {}
  const char* name() const override { return "set_RGB_of_class"; }
  // The command text is the name followed by the class and then R, G and B as integers, in the
  // order the parser reads them.
  std::string get_command() const override {
    std::string t = command_word(name());
    put_int(t, class_);
    for (U16 v : rgb_) put_int(t, v);
    return t;
  }
  // The mask lists classification, the field that the class test reads, rather than the RGB it
  // writes.
  U32 field_mask() const override { return LAS_FIELD_CLASSIFICATION; }
  void transform(LASpoint* p) override {
    if (p->has_class(class_)) memcpy(p->rgb, rgb_, sizeof(rgb_));
  }

 private:
  U8 class_;
  U16 rgb_[3];
};

constexpr char kScaleRGB[] = "scale_RGB";
void scale_rgb(LASpoint* p, const std::array<F32, 3>& v) {
  // Each channel is scaled by its own factor in float, and the result passes through clamp16
  // before being stored back. For example, 1000 with factor 1.5 becomes 1500.
  for (int c = 0; c < 3; c++) p->rgb[c] = clamp16(F32(p->rgb[c]) * v[c]);
}
using LASoperationScaleRGB = LASoperationOf<F32, 3, Form::g, kScaleRGB, LAS_FIELD_RGB, scale_rgb>;

// The order must match Kind, because the constructor indexes this table with the enum value.
constexpr const char* kScaleRGBstepNames[4] = {"scale_RGB_down", "scale_RGB_up",
                                               "scale_RGB_to_8bit", "scale_RGB_to_16bit"};
class LASoperationScaleRGBstep : public LASoperationNamed {
 public:
  enum Kind { DOWN, UP, TO_8BIT, TO_16BIT };
  explicit LASoperationScaleRGBstep(Kind kind)
      : LASoperationNamed(kScaleRGBstepNames[kind]), kind_(kind) {}
  std::string get_command() const override { return command_word(name()); }
  U32 field_mask() const override { return LAS_FIELD_RGB; }
  void transform(LASpoint* p) override {
    U16* rgb = p->rgb;
    switch (kind_) {
      case DOWN:
        // Keeps the high byte: 0xABCD becomes 0xAB.
        for (int c = 0; c < 3; c++) rgb[c] = U16(rgb[c] >> 8);
        break;
      case UP:
        // Shifts into the high byte, and U16 drops any bits above 16: 0x00AB becomes 0xAB00, but
        // 0x1234 becomes 0x3400.
        for (int c = 0; c < 3; c++) rgb[c] = U16(rgb[c] << 8);
        break;
      case TO_8BIT:
        // Only shifts when some channel is above 8 bits, so 8-bit colours pass unchanged. For
        // example, (300, 10, 10) becomes (1, 0, 0), while (255, 0, 0) stays as it is.
        if (rgb[0] >= 256 || rgb[1] >= 256 || rgb[2] >= 256) {
          for (int c = 0; c < 3; c++) rgb[c] = U16(rgb[c] >> 8);
        }
        break;
      case TO_16BIT:
        // Only shifts when all three channels fit in 8 bits. For example, (255, 0, 128) becomes
        // (65280, 0, 32768), while any channel of 256 or more leaves the point unchanged.
        if (rgb[0] < 256 && rgb[1] < 256 && rgb[2] < 256) {
          for (int c = 0; c < 3; c++) rgb[c] = U16(rgb[c] << 8);
        }
        break;
    }
  }

 private:
  Kind kind_;
};

class LASoperationSwitchChannels : public LASoperation {
 public:
  LASoperationSwitchChannels(int a, int b) : a_(a), b_(b) {}
  const char* name() const override {
    // The name is derived from the index pair: (1, 2) gives switch_G_B, (0, 1) gives switch_R_G
    // and (0, 2) gives switch_R_B. These are the three pairs that parse_rgb builds.
    return a_ == 1 ? "switch_G_B" : b_ == 1 ? "switch_R_G" : "switch_R_B";
  }
  std::string get_command() const override { return command_word(name()); }
  U32 field_mask() const override { return LAS_FIELD_RGB; }
  void transform(LASpoint* p) override { std::swap(p->rgb[a_], p->rgb[b_]); }

 private:
  int a_, b_;
};

constexpr const char* kCopyIntoNIRNames[4] = {"copy_R_into_NIR", "copy_G_into_NIR",
                                              "copy_B_into_NIR", "copy_intensity_into_NIR"};
class LASoperationCopyIntoNIR : public LASoperationNamed {
 public:
  // source 0..2 is R, G, B; 3 is the intensity.
  explicit LASoperationCopyIntoNIR(int source)
      : LASoperationNamed(kCopyIntoNIRNames[source]), source_(source) {}
  std::string get_command() const override { return command_word(name()); }
  // The mask names the source that is read, intensity for source 3 and RGB otherwise.
  U32 field_mask() const override { return source_ == 3 ? LAS_FIELD_INTENSITY : LAS_FIELD_RGB; }
  void transform(LASpoint* p) override {
    // rgb[3] is the NIR slot, so source 0..2 copies a colour channel into it.
    p->rgb[3] = source_ == 3 ? p->intensity : p->rgb[source_];
  }

 private:
  int source_;
};

constexpr char kSwitchRGBItoCIR[] = "switch_RGBI_into_CIR";
void switch_RGBI_into_CIR(LASpoint* p) {
  // R and G are saved first because rgb[0] is overwritten on the next line. The result is R = NIR,
  // G = old R and B = old G; old B is dropped and NIR keeps its value.
  const U16 r = p->rgb[0], g = p->rgb[1];
  p->rgb[0] = p->rgb[3];
  p->rgb[1] = r;
  p->rgb[2] = g;
}
using LASoperationSwitchRGBItoCIR =
    LASoperationPlain<kSwitchRGBItoCIR, LAS_FIELD_RGB | LAS_FIELD_NIR, switch_RGBI_into_CIR>;

constexpr char kSwitchRGBIntensitytoCIR[] = "switch_RGB_intensity_into_CIR";
void switch_RGB_intensity_into_CIR(LASpoint* p) {
  // Same rotation as above, but intensity takes the place of NIR in red; rgb[3] is not touched.
  const U16 r = p->rgb[0], g = p->rgb[1];
  p->rgb[0] = p->intensity;
  p->rgb[1] = r;
  p->rgb[2] = g;
}
using LASoperationSwitchRGBIntensitytoCIR =
    LASoperationPlain<kSwitchRGBIntensitytoCIR, LAS_FIELD_RGB | LAS_FIELD_INTENSITY,
                      switch_RGB_intensity_into_CIR>;

// The index is the rgb slot: 0 to 2 for the colours and 3 for NIR. The order must match
// kMultiplyScaledIntensityIntoRGBNames.
const char* const channel_words[4] = {"red", "green", "blue", "nir"};

constexpr const char* kMultiplyScaledIntensityIntoRGBNames[4] = {
    "multiply_scaled_intensity_into_RGB_red", "multiply_scaled_intensity_into_RGB_green",
    "multiply_scaled_intensity_into_RGB_blue", "multiply_scaled_intensity_into_RGB_nir"};
// Serves both the scaled and the divided option. A divisor arrives as its reciprocal, so its
// command text comes out in the scaled form.
class LASoperationMultiplyScaledIntensityIntoRGB : public LASoperationNamed {
 public:
  LASoperationMultiplyScaledIntensityIntoRGB(int channel, F32 factor)
      : LASoperationNamed(kMultiplyScaledIntensityIntoRGBNames[channel]),
        channel_(channel),
        factor_(factor) {}
  std::string get_command() const override { return command_text<Form::f>(name(), factor_); }
  U32 field_mask() const override { return LAS_FIELD_RGB | LAS_FIELD_INTENSITY; }
  void transform(LASpoint* p) override {
    // The product is intensity times factor times the current channel value. For example,
    // intensity 2, factor 0.5 and channel 100 give 100.
    p->rgb[channel_] = clamp16(F32(p->intensity) * factor_ * F32(p->rgb[channel_]));
  }

 private:
  int channel_;
  F32 factor_;
};

// ---- wave packet ----

constexpr char kFlipWaveformDirection[] = "flip_waveform_direction";
void flip_waveform_direction(LASpoint* p) {
  // x(t), y(t), z(t) are the last three floats of the 29-byte record.
  for (int offset = 17; offset < 29; offset += 4) {
    F32 v;
    memcpy(&v, p->wave_packet + offset, 4);
    v = -v;
    memcpy(p->wave_packet + offset, &v, 4);
  }
}
using LASoperationFlipWaveformDirection =
    LASoperationPlain<kFlipWaveformDirection, LAS_FIELD_WAVEPACKET, flip_waveform_direction>;

// ---- parsing ----

Parsed parse_multiply(OptionScan& scan, LAStransform& transform) {
  static const char* const kinds[2] = {"multiply_scaled_intensity_into_RGB_",
                                       "multiply_divided_intensity_into_RGB_"};
  for (int k = 0; k < 2; k++) {
    if (!scan.starts_with(kinds[k])) continue;
    // Skips the one leading character of the option and the prefix, so that word is only the
    // channel suffix, such as "nir".
    const char* word = scan.option() + 1 + strlen(kinds[k]);
    int channel = -1;
    for (int c = 0; c < 4; c++) {
      if (strcmp(word, channel_words[c]) == 0) channel = c;
    }
    // An unknown suffix returns none rather than error, so the option is left for other parsers.
    if (channel < 0) return Parsed::none;
    const char* what = k == 0 ? "scale" : "divisor";
    F32 value;
    if (!scan.need(1, what) || !scan.value(1, "%f", &value)) return Parsed::error;
    // Zero is refused for both forms, since a divisor of 0 would make 1.0f / value infinite.
    if (value == 0.0f) {
      print_error("'%s' needs 1 argument: scale but '%g' is no valid %s\n", scan.option(),
                  double(value), what);
      return Parsed::error;
    }
    // The divided form becomes a multiplication by the reciprocal: divisor 4 gives factor 0.25.
    return add<LASoperationMultiplyScaledIntensityIntoRGB>(scan, transform, channel,
                                                           k == 0 ? value : 1.0f / value);
  }
  return Parsed::none;
}

Parsed parse_rgb(OptionScan& scan, LAStransform& transform) {
  // Values are read as U32 with %u and range-checked before narrowing, so an input over the limit
  // is reported instead of silently wrapping.
  U32 v[4];
  F32 f[3];
  if (scan.is("set_RGB")) {
    if (!scan.need(3, "R G B") || !scan.value(1, "%u", &v[0], "R") ||
        !scan.value(2, "%u", &v[1], "G") || !scan.value(3, "%u", &v[2], "B")) {
      return Parsed::error;
    }
    static const char* const letters[3] = {"R", "G", "B"};
    for (int c = 0; c < 3; c++) {
      if (v[c] > 65535) {
        print_error("cannot set RGB because %s is %u, which is larger than %u\n", letters[c], v[c],
                    65535u);
        return Parsed::error;
      }
    }
    return add<LASoperationSetRGB>(scan, transform, U16(v[0]), U16(v[1]), U16(v[2]));
  }
  if (scan.is("set_RGB_of_class")) {
    if (!scan.need(4, "classification R G B") || !scan.value(1, "%u", &v[0], "classification") ||
        !scan.value(2, "%u", &v[1], "R") || !scan.value(3, "%u", &v[2], "G") ||
        !scan.value(4, "%u", &v[3], "B")) {
      return Parsed::error;
    }
    if (v[0] > 255) {
      print_error("cannot set RGB because classification is %u, which is larger than %u\n", v[0],
                  255u);
      return Parsed::error;
    }
    static const char* const letters[3] = {"R", "G", "B"};
    for (int c = 0; c < 3; c++) {
      if (v[c + 1] > 65535) {
        print_error("cannot set RGB because %s is %u, which is larger than %u\n", letters[c],
                    v[c + 1], 65535u);
        return Parsed::error;
      }
    }
    return add<LASoperationSetRGBofClass>(scan, transform, U8(v[0]), U16(v[1]), U16(v[2]),
                                          U16(v[3]));
  }
  if (scan.is("scale_RGB") || scan.is("scale_rgb")) {
    if (!scan.need(3, "scale_R scale_G scale_B") || !scan.value(1, "%f", &f[0]) ||
        !scan.value(2, "%f", &f[1]) || !scan.value(3, "%f", &f[2])) {
      return Parsed::error;
    }
    return add<LASoperationScaleRGB>(scan, transform, f[0], f[1], f[2]);
  }
  // Each Kind has two spellings stored next to each other, so s / 2 gives the Kind. For example, s
  // = 5 ("scale_rgb_to_8bit") gives 2, which is TO_8BIT.
  static const char* const steps[8] = {
      "scale_RGB_down",    "scale_rgb_down",    "scale_RGB_up",       "scale_rgb_up",
      "scale_RGB_to_8bit", "scale_rgb_to_8bit", "scale_RGB_to_16bit", "scale_rgb_to_16bit"};
  for (int s = 0; s < 8; s++) {
    if (scan.is(steps[s])) {
      return add<LASoperationScaleRGBstep>(scan, transform, LASoperationScaleRGBstep::Kind(s / 2));
    }
  }
  if (scan.is("switch_R_G")) return add<LASoperationSwitchChannels>(scan, transform, 0, 1);
  if (scan.is("switch_R_B")) return add<LASoperationSwitchChannels>(scan, transform, 0, 2);
  if (scan.is("switch_G_B")) return add<LASoperationSwitchChannels>(scan, transform, 1, 2);
  static const char* const into_nir[4] = {"copy_R_into_NIR", "copy_G_into_NIR", "copy_B_into_NIR",
                                          "copy_intensity_into_NIR"};
  for (int s = 0; s < 4; s++) {
    if (scan.is(into_nir[s])) return add<LASoperationCopyIntoNIR>(scan, transform, s);
  }
  // parse_plain returns none when neither option matched; in that case parsing falls through to
  // the multiply options.
  if (const Parsed plain =
          parse_plain<LASoperationSwitchRGBItoCIR, LASoperationSwitchRGBIntensitytoCIR>(scan,
                                                                                        transform);
      plain != Parsed::none) {
    return plain;
  }
  return parse_multiply(scan, transform);
}

// Also handles flip_waveform_direction. It returns none when nothing matched, so the caller can go
// on to the colour options.
Parsed parse_time(OptionScan& scan, LAStransform& transform) {
  F64 a;
  if (scan.is("set_gps_time")) {
    if (!scan.need(1, "gps_time") || !scan.value(1, "%lf", &a)) return Parsed::error;
    return add<LASoperationSetGpsTime>(scan, transform, a);
  }
  if (scan.is("translate_gps_time")) {
    if (!scan.need(1, "offset") || !scan.value(1, "%lf", &a)) return Parsed::error;
    return add<LASoperationTranslateGpsTime>(scan, transform, a);
  }
  if (scan.is("adjusted_to_week"))
    return add<LASoperationConvertAdjustedGpsToWeek>(scan, transform);
  if (scan.is("week_to_adjusted")) {
    U32 week;
    if (!scan.need(1, "week") || !scan.value(1, "%u", &week, "week")) return Parsed::error;
    return add<LASoperationConvertWeekToAdjustedGps>(scan, transform, week);
  }
  if (scan.is("flip_waveform_direction")) {
    return add<LASoperationFlipWaveformDirection>(scan, transform);
  }
  return Parsed::none;
}

}  // namespace

namespace transform_detail {

// Tries the time options first and the colour options after them. An error or a success stops the
// search, and none means that neither group knew the option.
Parsed parse_time_color_option(OptionScan& scan, LAStransform& transform) {
  const Parsed parsed = parse_time(scan, transform);
  if (parsed != Parsed::none) return parsed;
  return parse_rgb(scan, transform);
}

}  // namespace transform_detail
