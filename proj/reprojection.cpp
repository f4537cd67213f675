#include "proj/reprojection.hpp"

#include <geo_normalize.h>
#include <geo_simpletags.h>
#include <proj.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "las/core/messages.hpp"
#include "proj/projection_converter.hpp"

namespace {

struct ContextDeleter {
  void operator()(PJ_CONTEXT* c) const { proj_context_destroy(c); }
};
struct PjDeleter {
  void operator()(PJ* p) const { proj_destroy(p); }
};
using Context = std::unique_ptr<PJ_CONTEXT, ContextDeleter>;
using Pj = std::unique_ptr<PJ, PjDeleter>;

Context quiet_context() {
  Context c(proj_context_create());
  // Failures are told by our own messages, once.
  if (c) proj_log_level(c.get(), PJ_LOG_NONE);
  return c;
}

// The horizontal part of a system: a compound's first component, a bound
// system's source.
Pj horizontal_part(PJ_CONTEXT* ctx, Pj crs) {
  for (int depth = 0; crs && depth < 4; depth++) {
    const PJ_TYPE type = proj_get_type(crs.get());
    if (type == PJ_TYPE_COMPOUND_CRS) {
      crs.reset(proj_crs_get_sub_crs(ctx, crs.get(), 0));
    } else if (type == PJ_TYPE_BOUND_CRS) {
      crs.reset(proj_get_source_crs(ctx, crs.get()));
    } else {
      break;
    }
  }
  return crs;
}

bool look_up_crs(const std::string& definition, CrsFacts* facts) {
  *facts = CrsFacts();
  Context ctx = quiet_context();
  if (!ctx) return false;
  Pj crs(proj_create(ctx.get(), definition.c_str()));
  if (!crs || !proj_is_crs(crs.get())) return false;
  const char* authority = proj_get_id_auth_name(crs.get(), 0);
  const char* code = proj_get_id_code(crs.get(), 0);
  if (authority && code && strcmp(authority, "EPSG") == 0) facts->epsg_code = atoi(code);
  Pj horizontal = horizontal_part(ctx.get(), std::move(crs));
  if (!horizontal) return false;
  const PJ_TYPE type = proj_get_type(horizontal.get());
  facts->geographic = type == PJ_TYPE_GEOGRAPHIC_2D_CRS || type == PJ_TYPE_GEOGRAPHIC_3D_CRS;
  facts->geocentric = type == PJ_TYPE_GEOCENTRIC_CRS;
  if (!facts->geographic && !facts->geocentric && type != PJ_TYPE_PROJECTED_CRS) return false;
  Pj cs(proj_crs_get_coordinate_system(ctx.get(), horizontal.get()));
  double factor = 1.0;
  if (!cs || !proj_cs_get_axis_info(ctx.get(), cs.get(), 0, nullptr, nullptr, nullptr, &factor,
                                    nullptr, nullptr, nullptr)) {
    return false;
  }
  facts->unit_to_metre = facts->geographic ? 0.0 : factor;
  return true;
}

}  // namespace

bool describe_crs(const std::string& definition, CrsFacts* facts) {
  // Opening PROJ's database costs more than reading a small input: every
  // input of a survey names the same system, and copies of a batch inherit
  // what their parent has looked up.
  static std::mutex mutex;
  static std::map<std::string, std::pair<bool, CrsFacts>> known;
  const std::lock_guard<std::mutex> lock(mutex);
  auto it = known.find(definition);
  if (it == known.end()) {
    CrsFacts found;
    const bool ok = look_up_crs(definition, &found);
    it = known.emplace(definition, std::make_pair(ok, found)).first;
  }
  *facts = it->second.second;
  return it->second.first;
}

std::string crs_from_geo_keys(int number_of_keys, const GeoKeyEntry* keys, const char* ascii,
                              int ascii_length, const F64* doubles, int number_of_doubles) {
  if (number_of_keys <= 0 || !keys) return std::string();
  // Only keys whose values lie inside the parameter records reach libgeotiff.
  std::vector<unsigned short> directory = {1, 1, 0, 0};
  for (int k = 0; k < number_of_keys; k++) {
    const GeoKeyEntry& e = keys[k];
    const int end = int(e.value_offset) + int(e.count);
    if (e.tiff_tag_location == 34736 && (!doubles || end > number_of_doubles)) continue;
    if (e.tiff_tag_location == 34737 && (!ascii || end > ascii_length)) continue;
    if (e.tiff_tag_location != 0 && e.tiff_tag_location != 34736 && e.tiff_tag_location != 34737) {
      continue;
    }
    directory.insert(directory.end(), {e.key_id, e.tiff_tag_location, e.count, e.value_offset});
  }
  directory[3] = static_cast<unsigned short>((directory.size() - 4) / 4);
  ST_TIFF* tags = ST_Create();
  if (!tags) return std::string();
  std::string definition;
  ST_SetKey(tags, 34735, int(directory.size()), STT_SHORT, directory.data());
  if (doubles && number_of_doubles > 0) {
    ST_SetKey(tags, 34736, number_of_doubles, STT_DOUBLE, const_cast<F64*>(doubles));
  }
  std::string ascii_text;
  if (ascii && ascii_length > 0) {
    ascii_text.assign(ascii, size_t(ascii_length));
    ST_SetKey(tags, 34737, int(ascii_text.size()) + 1, STT_ASCII, &ascii_text[0]);
  }
  if (GTIF* gtif = GTIFNewSimpleTags(tags)) {
    GTIFDefn* defn = GTIFAllocDefn();
    if (defn && GTIFGetDefn(gtif, defn) && defn->DefnSet) {
      if (char* text = GTIFGetProj4Defn(defn)) {
        definition = text;
        GTIFFreeMemory(text);
      }
    }
    if (defn) GTIFFreeDefn(defn);
    GTIFFree(gtif);
  }
  ST_Destroy(tags);
  // libgeotiff speaks the older dialect; PROJ reads it as a system when asked.
  if (!definition.empty() && definition.find("+type=crs") == std::string::npos) {
    definition += " +type=crs";
  }
  return definition;
}

// A cell of the interpolation cache: the conversion of its corners as
// bilinear coefficients, or `exact` when its points go through PROJ.
struct InterpolatedCell {
  I64 i = INT64_MIN, j = INT64_MIN;
  bool exact = false;
  F64 x[4] = {0, 0, 0, 0};
  F64 y[4] = {0, 0, 0, 0};
};

struct Reprojection::State {
  Context ctx;
  Pj conversion;
  // Interpolation: horizontal systems only, cells of `cell` source units.
  bool horizontal = false;
  F64 cell = 0.0;
  F64 tolerance = 0.0;
  F64 scale[2] = {1.0, 1.0};
  F64 offset[2] = {0.0, 0.0};
  std::vector<InterpolatedCell> cells;  // direct-mapped, a fixed size
  std::vector<size_t> exact;            // points of this batch PROJ converts
  std::vector<F64> ex, ey, ez;

  // Whether `value` lies within three tolerances of a half step of axis k.
  bool near_edge(F64 value, int axis) const {
    const F64 q = (value - offset[axis]) / scale[axis];
    const F64 f = q - std::floor(q);
    return std::fabs(f - 0.5) * scale[axis] < 3.0 * tolerance;
  }

  bool exact_convert(F64* x, F64* y, F64* z, size_t n, size_t* failed) {
    if (n == 0) return true;
    PJ* pj = conversion.get();
    proj_errno_reset(pj);
    proj_trans_generic(pj, PJ_FWD, x, sizeof(F64), n, y, sizeof(F64), n, z, sizeof(F64), n, nullptr,
                       0, 0);
    for (size_t i = 0; i < n; i++) {
      // PROJ marks a point it could not convert with HUGE_VAL.
      if (!std::isfinite(x[i]) || !std::isfinite(y[i]) || !std::isfinite(z[i])) {
        *failed = i;
        return false;
      }
    }
    return true;
  }

  void fill(InterpolatedCell& c, I64 i, I64 j) {
    c.i = i;
    c.j = j;
    F64 x[5] = {F64(i) * cell, F64(i + 1) * cell, F64(i) * cell, F64(i + 1) * cell,
                (F64(i) + 0.5) * cell};
    F64 y[5] = {F64(j) * cell, F64(j) * cell, F64(j + 1) * cell, F64(j + 1) * cell,
                (F64(j) + 0.5) * cell};
    F64 z[5] = {0, 0, 0, 0, 0};
    size_t failed = 0;
    c.exact = !exact_convert(x, y, z, 5, &failed);
    if (c.exact) return;
    c.x[0] = x[0];
    c.x[1] = x[1] - x[0];
    c.x[2] = x[2] - x[0];
    c.x[3] = x[3] - x[1] - x[2] + x[0];
    c.y[0] = y[0];
    c.y[1] = y[1] - y[0];
    c.y[2] = y[2] - y[0];
    c.y[3] = y[3] - y[1] - y[2] + y[0];
    // Bilinear error is largest about the centre.
    const F64 mx = (x[0] + x[1] + x[2] + x[3]) / 4.0, my = (y[0] + y[1] + y[2] + y[3]) / 4.0;
    c.exact = !(std::fabs(mx - x[4]) <= tolerance && std::fabs(my - y[4]) <= tolerance);
  }
};

namespace {

constexpr size_t kCells = size_t(1) << 16;

bool horizontal_crs(PJ_CONTEXT* ctx, const std::string& definition, F64* unit_to_metre) {
  Pj crs(proj_create(ctx, definition.c_str()));
  if (!crs) return false;
  const PJ_TYPE type = proj_get_type(crs.get());
  if (type != PJ_TYPE_PROJECTED_CRS && type != PJ_TYPE_GEOGRAPHIC_2D_CRS) return false;
  Pj cs(proj_crs_get_coordinate_system(ctx, crs.get()));
  double factor = 1.0;
  if (!cs || !proj_cs_get_axis_info(ctx, cs.get(), 0, nullptr, nullptr, nullptr, &factor, nullptr,
                                    nullptr, nullptr)) {
    return false;
  }
  *unit_to_metre = type == PJ_TYPE_GEOGRAPHIC_2D_CRS ? 0.0 : factor;
  return true;
}

}  // namespace

Reprojection::~Reprojection() = default;

std::unique_ptr<Reprojection> Reprojection::create(const std::string& source,
                                                   const std::string& target) {
  std::unique_ptr<Reprojection> r(new Reprojection());
  r->state_ = std::make_unique<State>();
  State& s = *r->state_;
  s.ctx = quiet_context();
  if (!s.ctx) {
    print_error("cannot set up PROJ\n");
    return nullptr;
  }
  Pj raw(proj_create_crs_to_crs(s.ctx.get(), source.c_str(), target.c_str(), nullptr));
  if (!raw) {
    print_error("PROJ finds no conversion from '%s' to '%s'\n", source.c_str(), target.c_str());
    return nullptr;
  }
  // Easting (or longitude) first, whatever order the systems declare.
  s.conversion.reset(proj_normalize_for_visualization(s.ctx.get(), raw.get()));
  if (!s.conversion) {
    print_error("PROJ finds no conversion from '%s' to '%s'\n", source.c_str(), target.c_str());
    return nullptr;
  }
  F64 source_unit = 0.0, target_unit = 0.0;
  s.horizontal = horizontal_crs(s.ctx.get(), source, &source_unit) &&
                 horizontal_crs(s.ctx.get(), target, &target_unit);
  // Cells of about ten metres: 1e-4 degree, or ten metres in the source's unit.
  s.cell = source_unit > 0.0 ? 10.0 / source_unit : 1e-4;
  return r;
}

bool Reprojection::interpolate(const F64 scale[2], const F64 offset[2]) {
  State& s = *state_;
  if (!s.horizontal || !(scale[0] > 0.0) || !(scale[1] > 0.0)) return false;
  s.tolerance = std::min(scale[0], scale[1]) / 1000.0;
  for (int k = 0; k < 2; k++) {
    s.scale[k] = scale[k];
    s.offset[k] = offset[k];
  }
  s.cells.assign(kCells, InterpolatedCell());
  s.exact.reserve(4096);
  return true;
}

bool Reprojection::convert(F64* x, F64* y, F64* z, size_t n, size_t* failed) {
  State& s = *state_;
  if (s.cells.empty()) return s.exact_convert(x, y, z, n, failed);
  s.exact.clear();
  for (size_t k = 0; k < n; k++) {
    const F64 u = x[k] / s.cell, v = y[k] / s.cell;
    if (!(std::fabs(u) < 1e15 && std::fabs(v) < 1e15)) {
      s.exact.push_back(k);
      continue;
    }
    const I64 i = I64(std::floor(u)), j = I64(std::floor(v));
    InterpolatedCell& c =
        s.cells[size_t(U64(i) * 0x9E3779B97F4A7C15ULL ^ U64(j) * 0xC2B2AE3D27D4EB4FULL) >> 48];
    if (c.i != i || c.j != j) s.fill(c, i, j);
    if (c.exact) {
      s.exact.push_back(k);
      continue;
    }
    const F64 a = u - F64(i), b = v - F64(j), ab = a * b;
    const F64 ix = c.x[0] + c.x[1] * a + c.x[2] * b + c.x[3] * ab;
    const F64 iy = c.y[0] + c.y[1] * a + c.y[2] * b + c.y[3] * ab;
    // Near a rounding edge the small error could pick the other integer.
    if (s.near_edge(ix, 0) || s.near_edge(iy, 1)) {
      s.exact.push_back(k);
      continue;
    }
    x[k] = ix;
    y[k] = iy;
  }
  if (s.exact.empty()) return true;
  const size_t m = s.exact.size();
  s.ex.resize(m);
  s.ey.resize(m);
  s.ez.resize(m);
  for (size_t q = 0; q < m; q++) {
    s.ex[q] = x[s.exact[q]];
    s.ey[q] = y[s.exact[q]];
    s.ez[q] = z[s.exact[q]];
  }
  size_t bad = 0;
  const bool ok = s.exact_convert(s.ex.data(), s.ey.data(), s.ez.data(), m, &bad);
  for (size_t q = 0; q < m; q++) {
    x[s.exact[q]] = s.ex[q];
    y[s.exact[q]] = s.ey[q];
    z[s.exact[q]] = s.ez[q];
  }
  if (!ok) *failed = s.exact[bad];
  return ok;
}

F64 metres_per_degree_of_latitude(F64 latitude) {
  const F64 a = 6378137.0;
  const F64 f = 1.0 / 298.257223563;
  const F64 e2 = f * (2.0 - f);
  const F64 s = std::sin(latitude * M_PI / 180.0);
  const F64 meridian_radius = a * (1.0 - e2) / std::pow(1.0 - e2 * s * s, 1.5);
  return meridian_radius * M_PI / 180.0;
}
