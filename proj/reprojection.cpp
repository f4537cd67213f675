#include "proj/reprojection.hpp"

#include <geo_normalize.h>
#include <geo_simpletags.h>
#include <proj.h>

#include <cmath>
#include <cstring>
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

}  // namespace

bool describe_crs(const std::string& definition, CrsFacts* facts) {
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

struct Reprojection::State {
  Context ctx;
  Pj conversion;
};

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
  return r;
}

bool Reprojection::convert(F64* x, F64* y, F64* z, size_t n, size_t* failed) const {
  if (n == 0) return true;
  PJ* pj = state_->conversion.get();
  proj_errno_reset(pj);
  proj_trans_generic(pj, PJ_FWD, x, sizeof(F64), n, y, sizeof(F64), n, z, sizeof(F64), n, nullptr,
                     0, 0);
  for (size_t i = 0; i < n; i++) {
    // PROJ marks a point it could not convert with HUGE_VAL.
    if (!std::isfinite(x[i]) || !std::isfinite(y[i]) || !std::isfinite(z[i]) || x[i] == HUGE_VAL ||
        y[i] == HUGE_VAL) {
      *failed = i;
      return false;
    }
  }
  return true;
}

F64 metres_per_degree_of_latitude(F64 latitude) {
  const F64 a = 6378137.0;
  const F64 f = 1.0 / 298.257223563;
  const F64 e2 = f * (2.0 - f);
  const F64 s = std::sin(latitude * M_PI / 180.0);
  const F64 meridian_radius = a * (1.0 - e2) / std::pow(1.0 - e2 * s * s, 1.5);
  return meridian_radius * M_PI / 180.0;
}
