// Operations on the scaled and the raw integer coordinates.
#include <cmath>
#include <cstdio>

#include "las/core/messages.hpp"
#include "las/core/platform.hpp"
#include "las/transform/lasoperation_common.hpp"

using namespace transform_detail;

namespace {

// Builds the per-point operations that change x, y and z, either through the scaled coordinates
// (translate, scale, rotate, Helmert, affine, clamp, copy into z) or directly on the stored
// integers X, Y and Z (switch, raw translate, random jitter, raw clamp), and registers the options
// that create them. parse_coordinate_option tries the fixed-count rows of kCoordinateRows first,
// then the three rotations, -transform_helmert and -transform_affine, each of which reads and
// checks its own arguments before the operation is added. Each transform() reads the point it is
// given and writes back through store_* or the raw integer fields, and each get_command() rebuilds
// the option text from the parameters it kept. ARC_SECOND turns the arc-second parameters of the
// Helmert and affine transforms into radians.
constexpr F64 ARC_SECOND = 4.84813681109536e-6;  // radians

// x, y or z as one axis, so that one class serves all three.
enum Axis { AXIS_X, AXIS_Y, AXIS_Z };

// Returns the scaled value of axis a from get_x, get_y or get_z; any value other than AXIS_X or
// AXIS_Y reads z.
inline F64 get_axis(const LASpoint* p, Axis a) {
  return a == AXIS_X ? p->get_x() : a == AXIS_Y ? p->get_y() : p->get_z();
}
// Returns a reference to the stored integer itself, so callers read and overwrite it in place, as
// std::swap and add_wrap do below.
inline I32& raw_axis(LASpoint* p, Axis a) {
  return a == AXIS_X ? p->X : a == AXIS_Y ? p->Y : p->Z;
}

// The axis is a template argument so that the per-point code does not
// branch on it.
class LASoperationStoreAxis : public LASoperation {
 protected:
  // A is fixed for each instantiation, so only one of the three branches does any work in a given
  // class.
  template <Axis A>
  void store(LASpoint* p, F64 v) {
    if (A == AXIS_X) {
      store_x(p, v);
    } else if (A == AXIS_Y) {
      store_y(p, v);
    } else {
      store_z(p, v);
    }
  }
};

// The order TRANSLATE, SCALE, TRANSLATE_THEN_SCALE is the row index of the names table in
// LASoperationLinearAxis::name, just as the Axis order is its column index; reordering either enum
// renames the options.
enum Linear { TRANSLATE, SCALE, TRANSLATE_THEN_SCALE };

// An axis translated, scaled, or translated then scaled; the kind is a
// template argument as well.
template <Axis A, Linear K>
class LASoperationLinearAxis : public LASoperationStoreAxis {
 public:
  // The offset or the scale, or the offset then the scale.
  explicit LASoperationLinearAxis(F64 first, F64 second = 1.0)
      : offset_(K == SCALE ? 0.0 : first), scale_(K == SCALE ? first : second) {}
  const char* name() const override {
    static const char* const names[3][3] = {
        {"translate_x", "translate_y", "translate_z"},
        {"scale_x", "scale_y", "scale_z"},
        {"translate_then_scale_x", "translate_then_scale_y", "translate_then_scale_z"}};
    // Example: K = SCALE (1) and A = AXIS_Z (2) select row 1, column 2, which is "scale_z".
    return names[K][A];
  }
  // Writes back only the parameters this kind reads: translate gives the offset, scale the scale,
  // translate-then-scale both, in the order the kCoordinateRows factory passes them in.
  std::string get_command() const override {
    std::string t = command_word(name());
    if (K != SCALE) put_lf(t, offset_);
    if (K != TRANSLATE) put_lf(t, scale_);
    return t;
  }
  // Only the z variant reports a field bit; the x and y variants return 0.
  U32 field_mask() const override { return A == AXIS_Z ? U32(LAS_FIELD_Z) : 0u; }
  // The offset is added before the scale is applied. Example for translate-then-scale with offset
  // 10 and scale 2: a value of 5 becomes (5 + 10) * 2 = 30, not 5 + 10 * 2 = 25.
  void transform(LASpoint* p) override {
    const F64 v = get_axis(p, A);
    if (K == TRANSLATE) {
      store<A>(p, v + offset_);
    } else if (K == SCALE) {
      store<A>(p, v * scale_);
    } else {
      store<A>(p, (v + offset_) * scale_);
    }
  }

 private:
  // For SCALE offset_ is 0; for TRANSLATE scale_ keeps its default of 1.0 and is never read.
  F64 offset_, scale_;
};
template <Axis A>
using LASoperationScaleAxis = LASoperationLinearAxis<A, SCALE>;
template <Axis A>
using LASoperationTranslateThenScaleAxis = LASoperationLinearAxis<A, TRANSLATE_THEN_SCALE>;
using LASoperationTranslateX = LASoperationLinearAxis<AXIS_X, TRANSLATE>;
using LASoperationTranslateY = LASoperationLinearAxis<AXIS_Y, TRANSLATE>;
using LASoperationTranslateZ = LASoperationLinearAxis<AXIS_Z, TRANSLATE>;

// One value per axis, written back as "-name x y z".
class LASoperationPerAxis : public LASoperation {
 public:
  // The three values are kept as given, so get_command writes back exactly the numbers that were
  // parsed.
  LASoperationPerAxis(F64 x, F64 y, F64 z) : x_(x), y_(y), z_(z) {}
  std::string get_command() const override {
    return command_text<Form::lf, Form::lf, Form::lf>(name(), x_, y_, z_);
  }
  // Both subclasses write z, so the z bit is always reported.
  U32 field_mask() const override { return LAS_FIELD_Z; }

 protected:
  F64 x_, y_, z_;
};

// Also what a Helmert transform of three parameters becomes.
class LASoperationTranslateXYZ : public LASoperationPerAxis {
 public:
  using LASoperationPerAxis::LASoperationPerAxis;
  const char* name() const override { return "translate_xyz"; }
  // z first: later operations are the likeliest to read it (a scaling or
  // classification by z), and this has it stored soonest.
  void transform(LASpoint* p) override {
    // Each new coordinate depends only on the old value of the same axis, so the order of the two
    // stores does not change the result.
    store_z(p, p->get_z() + z_);
    store_xy(p, p->get_x() + x_, p->get_y() + y_);
  }
};

// Multiplies each axis by its own factor; a factor of 1.0 leaves that axis as it was, a factor of
// 0 sets it to 0.
class LASoperationScaleXYZ : public LASoperationPerAxis {
 public:
  using LASoperationPerAxis::LASoperationPerAxis;
  const char* name() const override { return "scale_xyz"; }
  void transform(LASpoint* p) override {
    store_z(p, p->get_z() * z_);  // first, as for -translate_xyz
    store_xy(p, p->get_x() * x_, p->get_y() * y_);
  }
};

// Counter-clockwise rotation of one coordinate plane about a centre.
template <Axis U, Axis V>
class LASoperationRotate : public LASoperationStoreAxis {
 public:
  // The angle is in degrees; its cosine and sine are computed once here, so transform() does no
  // trigonometry per point.
  LASoperationRotate(F64 angle, F64 center_u, F64 center_v)
      : angle_(angle), center_u_(center_u), center_v_(center_v) {
    const F64 radians = angle * (3.14159265358979323846 / 180.0);
    cos_ = cos(radians);
    sin_ = sin(radians);
  }
  const char* name() const override {
    // The planes used are (X, Y), (X, Z) and (Y, Z), so U being Y means yz, and otherwise V
    // decides between xy and xz.
    return U == AXIS_Y ? "rotate_yz" : V == AXIS_Y ? "rotate_xy" : "rotate_xz";
  }
  std::string get_command() const override {
    return command_text<Form::lf, Form::lf, Form::lf>(name(), angle_, center_u_, center_v_);
  }
  // V is Z for rotate_xz and rotate_yz, the two rotations that write z.
  U32 field_mask() const override { return V == AXIS_Z ? U32(LAS_FIELD_Z) : 0u; }
  // Shifts to the centre, rotates, shifts back. Example: 90 degrees about (0, 0) has cos about 0
  // and sin 1, so (1, 0) gives u_new = 0 and v_new = 1, the point (0, 1).
  void transform(LASpoint* p) override {
    const F64 u = get_axis(p, U) - center_u_;
    const F64 v = get_axis(p, V) - center_v_;
    const F64 u_new = u * cos_ - v * sin_ + center_u_;
    const F64 v_new = v * cos_ + u * sin_ + center_v_;
    // The x-y plane is written through store_xy in one call; the planes that include z store each
    // axis alone.
    if (U == AXIS_X && V == AXIS_Y) {
      store_xy(p, u_new, v_new);
    } else {
      store<U>(p, u_new);
      store<V>(p, v_new);
    }
  }

 private:
  // angle_ and the centres are kept for get_command; transform() uses the cached cos_ and sin_.
  F64 angle_, center_u_, center_v_;
  F64 cos_, sin_;
};

class LASoperationTransformHelmert : public LASoperation {
 public:
  // values holds dx, dy, dz, three rotations in arc seconds and a scale in parts per million, in
  // that order; all seven are kept as given for get_command.
  explicit LASoperationTransformHelmert(const F64 values[7]) {
    for (int i = 0; i < 7; i++) values_[i] = values[i];
    dx_ = values[0];
    dy_ = values[1];
    dz_ = values[2];
    // The rotations become radians here so the per-point formula needs no conversion.
    rx_ = values[3] * ARC_SECOND;
    ry_ = values[4] * ARC_SECOND;
    rz_ = values[5] * ARC_SECOND;
    // m_ is the scale factor: 6.7 ppm gives 1 + 6.7e-6 = 1.0000067.
    m_ = 1.0 + values[6] * 1e-6;
  }
  const char* name() const override { return "transform_helmert"; }
  std::string get_command() const override {
    std::string t = command_word(name());
    put_comma_list(t, values_, 7);
    return t;
  }
  U32 field_mask() const override { return LAS_FIELD_Z; }
  // All three inputs are read before any store, since every new coordinate depends on the old x, y
  // and z. The matrix has 1 on its diagonal and the angles themselves, with no sine or cosine, off
  // it; the shifts are added after scaling by m_.
  void transform(LASpoint* p) override {
    const F64 x = p->get_x(), y = p->get_y(), z = p->get_z();
    store_xy(p, m_ * (x - rz_ * y + ry_ * z) + dx_, m_ * (rz_ * x + y - rx_ * z) + dy_);
    store_z(p, m_ * (-ry_ * x + rx_ * y + z) + dz_);
  }

 private:
  F64 values_[7];
  F64 dx_, dy_, dz_, rx_, ry_, rz_, m_;
};

class LASoperationTransformAffine : public LASoperation {
 public:
  // values is k, the angle in arc seconds, tx and ty; the cosine and sine of the angle are
  // computed once here.
  explicit LASoperationTransformAffine(const F64 values[4]) {
    for (int i = 0; i < 4; i++) values_[i] = values[i];
    const F64 theta = values[1] * ARC_SECOND;
    k_ = values[0];
    cos_ = cos(theta);
    sin_ = sin(theta);
    tx_ = values[2];
    ty_ = values[3];
  }
  const char* name() const override { return "transform_affine"; }
  std::string get_command() const override {
    std::string t = command_word(name());
    put_comma_list(t, values_, 4);
    return t;
  }
  // Only x and y change; z stays as stored. For a positive angle the plane turns the opposite way
  // from rotate_xy, since the sine terms carry the opposite signs.
  void transform(LASpoint* p) override {
    const F64 x = p->get_x(), y = p->get_y();
    store_xy(p, k_ * (x * cos_ + y * sin_) + tx_, k_ * (y * cos_ - x * sin_) + ty_);
  }

 private:
  F64 values_[4];
  F64 k_, cos_, sin_, tx_, ty_;
};

// z held at or above a bound, at or below one, or between both.
template <bool BELOW, bool ABOVE>
class LASoperationClampZto : public LASoperation {
 public:
  // The bound, or the lower then the upper one.
  explicit LASoperationClampZto(F64 first, F64 second = 0.0)
      : below_(first), above_(BELOW ? second : first) {}
  // BELOW alone is clamp_z_below, ABOVE alone clamp_z_above, both together clamp_z.
  const char* name() const override {
    return !ABOVE ? "clamp_z_below" : !BELOW ? "clamp_z_above" : "clamp_z";
  }
  std::string get_command() const override {
    std::string t = command_word(name());
    if (BELOW) put_lf(t, below_);
    if (ABOVE) put_lf(t, above_);
    return t;
  }
  U32 field_mask() const override { return LAS_FIELD_Z; }
  // The lower bound is tested first. With clamp_z 70.5 72.5, z 69 becomes 70.5, z 80 becomes 72.5,
  // and z 71 is left alone with no store at all.
  void transform(LASpoint* p) override {
    const F64 z = p->get_z();
    if (BELOW && z < below_) {
      store_z(p, below_);
    } else if (ABOVE && z > above_) {
      store_z(p, above_);
    }
  }

 private:
  // With only ABOVE the single bound goes into both fields and below_ is unused; with only BELOW
  // above_ is 0.0 and unused.
  F64 below_, above_;
};
using LASoperationClampZ = LASoperationClampZto<true, true>;
using LASoperationClampZbelow = LASoperationClampZto<true, false>;
using LASoperationClampZabove = LASoperationClampZto<false, true>;

// Stores a point field as the scaled z.
template <const char* Name, U32 Mask, F64 (*Get)(const LASpoint*)>
class LASoperationCopyIntoZ : public LASoperation {
 public:
  // Name is a template argument, so it must be a char array with linkage, as kCopyIntensityIntoZ
  // and kCopyUserDataIntoZ are.
  const char* name() const override { return Name; }
  std::string get_command() const override { return command_word(Name); }
  U32 field_mask() const override { return Mask; }
  // Get reads the source field of the same point as a double, and store_z writes it as the scaled
  // z, so the stored integer follows the point's z scale and offset.
  void transform(LASpoint* p) override { store_z(p, Get(p)); }
};
constexpr char kCopyIntensityIntoZ[] = "copy_intensity_into_z";
// Returns the intensity as a double, the form Get needs in LASoperationCopyIntoZ.
F64 intensity_of(const LASpoint* p) {
  return p->intensity;
}
using LASoperationCopyIntensityIntoZ =
    LASoperationCopyIntoZ<kCopyIntensityIntoZ, LAS_FIELD_INTENSITY, intensity_of>;
constexpr char kCopyUserDataIntoZ[] = "copy_user_data_into_z";
// Returns the user data as a double, for the same template.
F64 user_data_of(const LASpoint* p) {
  return p->user_data;
}
using LASoperationCopyUserDataIntoZ =
    LASoperationCopyIntoZ<kCopyUserDataIntoZ, LAS_FIELD_USER_DATA, user_data_of>;

// Exchanges two stored integers without rescaling.
class LASoperationSwitch : public LASoperation {
 public:
  LASoperationSwitch(Axis a, Axis b) : a_(a), b_(b) {}
  const char* name() const override {
    // kCoordinateRows only builds (X, Y), (X, Z) and (Y, Z), which is what this naming relies on.
    return a_ == AXIS_Y ? "switch_y_z" : b_ == AXIS_Y ? "switch_x_y" : "switch_x_z";
  }
  std::string get_command() const override { return command_word(name()); }
  U32 field_mask() const override { return b_ == AXIS_Z ? U32(LAS_FIELD_Z) : 0u; }
  // Swaps the stored integers directly, with no scaling or rounding in between.
  void transform(LASpoint* p) override { std::swap(raw_axis(p, a_), raw_axis(p, b_)); }

 private:
  Axis a_, b_;
};

// Raw integer arithmetic wraps in 32 bits and counts nothing.
class LASoperationTranslateRaw : public LASoperation {
 public:
  // offset_ is a stored integer, not a scaled coordinate.
  LASoperationTranslateRaw(Axis axis, I32 offset) : axis_(axis), offset_(offset) {}
  const char* name() const override {
    return axis_ == AXIS_X   ? "translate_raw_x"
           : axis_ == AXIS_Y ? "translate_raw_y"
                             : "translate_raw_z";
  }
  std::string get_command() const override { return command_text<Form::integer>(name(), offset_); }
  U32 field_mask() const override { return axis_ == AXIS_Z ? U32(LAS_FIELD_Z) : 0u; }
  // add_wrap adds into the stored field picked by raw_axis, in place.
  void transform(LASpoint* p) override {
    I32& v = raw_axis(p, axis_);
    v = add_wrap(v, offset_);
  }

 private:
  Axis axis_;
  I32 offset_;
};

constexpr char kTranslateRawXYZ[] = "translate_raw_xyz";
// v: x, y, z
void translate_raw_xyz(LASpoint* p, const std::array<I32, 3>& v) {
  // Each axis wraps on its own through add_wrap; nothing is counted.
  p->X = add_wrap(p->X, v[0]);
  p->Y = add_wrap(p->Y, v[1]);
  p->Z = add_wrap(p->Z, v[2]);
}
using LASoperationTranslateRawXYZ =
    LASoperationOf<I32, 3, Form::integer, kTranslateRawXYZ, LAS_FIELD_Z, translate_raw_xyz>;

// Jitters X and Y by up to the given raw amounts. The generator is reseeded
// with its own last draw, so a pass is reproducible after reset().
class LASoperationTranslateRawXYatRandom : public LASoperation {
 public:
  LASoperationTranslateRawXYatRandom(I32 max_x, I32 max_y) : max_x_(max_x), max_y_(max_y) {
    // Taken in 64 bits: the magnitude of -2147483648 and 2 * max + 1 do not fit in 32.
    abs_x_ = max_x < 0 ? -I64(max_x) : I64(max_x);
    abs_y_ = max_y < 0 ? -I64(max_y) : I64(max_y);
  }
  const char* name() const override { return "translate_raw_xy_at_random"; }
  std::string get_command() const override {
    return command_text<Form::integer, Form::integer>(name(), max_x_, max_y_);
  }
  // Each call draws once from a generator seeded with the previous draw, so the offsets depend
  // only on how many points came since the last reset().
  void transform(LASpoint* p) override {
    Rand15 random(seed_);
    const U32 r = U32(random.next());
    seed_ = r;
    // r / 8 and r / 64 use different bits of one draw for x and y. The remainder modulo 2 * abs +
    // 1, minus abs, lies from -abs to abs: for a maximum of 2 the modulus is 5, and remainders 0
    // to 4 give -2 to 2.
    const I64 dx = I64(U64(r / 8) % U64(2 * abs_x_ + 1)) - abs_x_;
    const I64 dy = I64(U64(r / 64) % U64(2 * abs_y_ + 1)) - abs_y_;
    // The sum is formed in 64 bits and only its low 32 bits are kept, so it wraps instead of
    // overflowing.
    p->X = I32(U32(U64(I64(p->X) + dx)));
    p->Y = I32(U32(U64(I64(p->Y) + dy)));
  }
  // Only the seed starts again; there is nothing to count here.
  void reset() override { seed_ = 0; }

 private:
  // The maxima as given, kept for get_command; a negative maximum acts through its magnitude.
  I32 max_x_, max_y_;
  I64 abs_x_, abs_y_;
  // Carried from point to point across a pass; reset() sets it back to 0.
  U32 seed_ = 0;
};

constexpr char kClampRawZ[] = "clamp_raw_z";
// v: below, above
void clamp_raw_z(LASpoint* p, const std::array<I32, 2>& v) {
  // Z inside the two bounds is left alone; the bounds are stored integers, not scaled values.
  if (p->Z < v[0]) {
    p->Z = v[0];
  } else if (p->Z > v[1]) {
    p->Z = v[1];
  }
}
using LASoperationClampRawZ =
    LASoperationOf<I32, 2, Form::integer, kClampRawZ, LAS_FIELD_Z, clamp_raw_z>;

// Reads "a,b,c,..." into at most max_count doubles. Every piece must be a
// whole number text; the count read is returned, -1 if a piece is bad.
int read_comma_list(const char* text, F64* values, int max_count) {
  // Example: "1,2,3" with max_count 7 gives 3; "1,2," fails on the empty piece after the last
  // comma; an eighth piece after seven gives -1 at the top of the loop.
  int count = 0;
  const char* p = text;
  while (true) {
    if (count == max_count) return -1;
    int used = 0;
    // %n records how many characters the number took, including any leading white space that %lf
    // skips, so p can step past it.
    if (sscanf(p, "%lf%n", &values[count], &used) != 1) return -1;
    count++;
    p += used;
    if (*p == '\0') return count;
    // Anything but a comma after a number, a trailing space included, fails the whole list.
    if (*p != ',') return -1;
    p++;
  }
}

template <Axis U, Axis V>
Parsed parse_rotation(OptionScan& scan, LAStransform& transform, const char* names) {
  F64 angle, cu, cv;
  if (!scan.need(3, names)) return Parsed::error;
  if (!scan.value(1, "%lf", &angle) || !scan.value(2, "%lf", &cu) || !scan.value(3, "%lf", &cv)) {
    return Parsed::error;
  }
  // A zero angle is refused after all three values have parsed.
  if (angle == 0.0) {
    print_error("'%s' needs 3 arguments: %s but %g is no valid angle\n", scan.option(), names,
                angle);
    return Parsed::error;
  }
  return add<LASoperationRotate<U, V>>(scan, transform, angle, cu, cv);
}

}  // namespace

namespace transform_detail {

// The coordinate options with a fixed number of values.
#define MAKE(expr)                                             \
  [](const OptionValues& v) -> std::unique_ptr<LASoperation> { \
    (void)v;                                                   \
    return expr;                                               \
  }
// Each row gives an option name, one letter per value ('l' ones read from v.lf, 'd' ones from v.d,
// as each factory shows), the value names, a list filled in only for the integer rows, and a
// factory. MAKE's (void)v keeps rows without values from warning about an unused parameter.
const FixedRow kCoordinateRows[] = {
    {"translate_x", "l", "offset", {}, MAKE(chained<LASoperationTranslateX>(v.lf[0]))},
    {"translate_y", "l", "offset", {}, MAKE(chained<LASoperationTranslateY>(v.lf[0]))},
    {"translate_z", "l", "offset", {}, MAKE(chained<LASoperationTranslateZ>(v.lf[0]))},
    {"scale_x", "l", "scale", {}, MAKE(chained<LASoperationScaleAxis<AXIS_X>>(v.lf[0]))},
    {"scale_y", "l", "scale", {}, MAKE(chained<LASoperationScaleAxis<AXIS_Y>>(v.lf[0]))},
    {"scale_z", "l", "scale", {}, MAKE(chained<LASoperationScaleAxis<AXIS_Z>>(v.lf[0]))},
    {"translate_then_scale_x",
     "ll",
     "offset scale",
     {},
     MAKE(chained<LASoperationTranslateThenScaleAxis<AXIS_X>>(v.lf[0], v.lf[1]))},
    {"translate_then_scale_y",
     "ll",
     "offset scale",
     {},
     MAKE(chained<LASoperationTranslateThenScaleAxis<AXIS_Y>>(v.lf[0], v.lf[1]))},
    {"translate_then_scale_z",
     "ll",
     "offset scale",
     {},
     MAKE(chained<LASoperationTranslateThenScaleAxis<AXIS_Z>>(v.lf[0], v.lf[1]))},
    {"translate_raw_x",
     "d",
     "raw_offset",
     {"raw_offset"},
     MAKE(chained<LASoperationTranslateRaw>(AXIS_X, v.d[0]))},
    {"translate_raw_y",
     "d",
     "raw_offset",
     {"raw_offset"},
     MAKE(chained<LASoperationTranslateRaw>(AXIS_Y, v.d[0]))},
    {"translate_raw_z",
     "d",
     "raw_offset",
     {"raw_offset"},
     MAKE(chained<LASoperationTranslateRaw>(AXIS_Z, v.d[0]))},
    {"translate_xyz",
     "lll",
     "offset_x offset_y offset_z",
     {},
     MAKE(chained<LASoperationTranslateXYZ>(v.lf[0], v.lf[1], v.lf[2]))},
    {"scale_xyz",
     "lll",
     "scale_x scale_y scale_z",
     {},
     MAKE(chained<LASoperationScaleXYZ>(v.lf[0], v.lf[1], v.lf[2]))},
    {"clamp_z", "ll", "below above", {}, MAKE(chained<LASoperationClampZ>(v.lf[0], v.lf[1]))},
    {"clamp_z_below", "l", "below", {}, MAKE(chained<LASoperationClampZbelow>(v.lf[0]))},
    {"clamp_z_above", "l", "above", {}, MAKE(chained<LASoperationClampZabove>(v.lf[0]))},
    {"copy_intensity_into_z", "", "", {}, MAKE(chained<LASoperationCopyIntensityIntoZ>())},
    {"copy_user_data_into_z", "", "", {}, MAKE(chained<LASoperationCopyUserDataIntoZ>())},
    {"switch_x_y", "", "", {}, MAKE(chained<LASoperationSwitch>(AXIS_X, AXIS_Y))},
    {"switch_x_z", "", "", {}, MAKE(chained<LASoperationSwitch>(AXIS_X, AXIS_Z))},
    {"switch_y_z", "", "", {}, MAKE(chained<LASoperationSwitch>(AXIS_Y, AXIS_Z))},
    {"translate_raw_xyz",
     "ddd",
     "raw_offset_x raw_offset_y raw_offset_z",
     {"raw_offset_x", "raw_offset_y", "raw_offset_z"},
     MAKE(chained<LASoperationTranslateRawXYZ>(v.d[0], v.d[1], v.d[2]))},
    {"translate_raw_xy_at_random",
     "dd",
     "max_raw_offset_x max_raw_offset_y",
     {"max_raw_offset_x", "max_raw_offset_y"},
     MAKE(chained<LASoperationTranslateRawXYatRandom>(v.d[0], v.d[1]))},
    {"clamp_raw_z",
     "dd",
     "below above",
     {"below", "above"},
     MAKE(chained<LASoperationClampRawZ>(v.d[0], v.d[1]))},
};
#undef MAKE

// Returns Parsed::none for any option not handled here, so the caller can try its next parser.
Parsed parse_coordinate_option(OptionScan& scan, LAStransform& transform) {
  const Parsed fixed = parse_fixed_row(scan, transform, kCoordinateRows);
  if (fixed != Parsed::none) return fixed;
  if (scan.is("rotate_xy")) {
    return parse_rotation<AXIS_X, AXIS_Y>(scan, transform, "angle rot_center_x rot_center_y");
  }
  if (scan.is("rotate_xz")) {
    return parse_rotation<AXIS_X, AXIS_Z>(scan, transform, "angle rot_center_x rot_center_z");
  }
  if (scan.is("rotate_yz")) {
    return parse_rotation<AXIS_Y, AXIS_Z>(scan, transform, "angle rot_center_y rot_center_z");
  }
  if (scan.is("transform_helmert")) {
    if (!scan.need(1, "3 or 7 comma separated parameters")) return Parsed::error;
    F64 values[7];
    const int count = read_comma_list(scan.arg(1), values, 7);
    // Three values are a pure shift and become a translate_xyz operation, so get_command later
    // writes -translate_xyz, not -transform_helmert.
    if (count == 3) {
      return add<LASoperationTranslateXYZ>(scan, transform, values[0], values[1], values[2]);
    }
    if (count == 7) {
      return add<LASoperationTransformHelmert>(scan, transform, static_cast<const F64*>(values));
    }
    // Reached for any other count, including -1 from a malformed list.
    print_error("'%s' needs 3 or 7 comma separated parameters as argument\n", scan.option());
    return Parsed::error;
  }
  if (scan.is("transform_affine")) {
    if (!scan.need(1, "4 comma separated parameters")) return Parsed::error;
    F64 values[4];
    // A list of fewer than four values, more than four, or a bad piece all fail here.
    if (read_comma_list(scan.arg(1), values, 4) != 4) {
      print_error("'%s' needs 4 comma separated parameters as argument\n", scan.option());
      return Parsed::error;
    }
    return add<LASoperationTransformAffine>(scan, transform, static_cast<const F64*>(values));
  }
  return Parsed::none;
}

}  // namespace transform_detail
