#include "proj/reprojection.hpp"

#include <geo_normalize.h>
#include <geo_simpletags.h>
#include <proj.h>
#include <proj_experimental.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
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

struct ListDeleter {
  void operator()(PJ_OBJ_LIST* l) const { proj_list_destroy(l); }
};
struct FactoryDeleter {
  void operator()(PJ_OPERATION_FACTORY_CONTEXT* f) const {
    proj_operation_factory_context_destroy(f);
  }
};
using List = std::unique_ptr<PJ_OBJ_LIST, ListDeleter>;
using Factory = std::unique_ptr<PJ_OPERATION_FACTORY_CONTEXT, FactoryDeleter>;

Context quiet_context() {
  Context c(proj_context_create());
  if (c) {
    // Failures are told by our own messages, once.
    proj_log_level(c.get(), PJ_LOG_NONE);
    // Grids come from the installed data only, whatever the environment says.
    proj_context_set_enable_network(c.get(), 0);
  }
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

// PROJ's stand-in when it has no real way between two height systems: it
// leaves the heights as they are. It is what remains when a geoid grid is
// missing, and PROJ tells it only by the operation's name.
bool keeps_heights(const PJ* operation) {
  const char* name = proj_get_name(operation);
  return name && strstr(name, "ballpark vertical transformation") != nullptr;
}

// The conversions PROJ lists from `from` to `to`, best first; with
// `superseded` also those a newer one replaced.
List operations(PJ_CONTEXT* ctx, const PJ* from, const PJ* to, PROJ_GRID_AVAILABILITY_USE grids,
                bool superseded) {
  Factory factory(proj_create_operation_factory_context(ctx, nullptr));
  if (!factory) return nullptr;
  proj_operation_factory_context_set_discard_superseded(ctx, factory.get(), !superseded);
  proj_operation_factory_context_set_grid_availability_use(ctx, factory.get(), grids);
  proj_operation_factory_context_set_spatial_criterion(ctx, factory.get(),
                                                       PROJ_SPATIAL_CRITERION_PARTIAL_INTERSECTION);
  return List(proj_create_operations(ctx, from, to, factory.get()));
}

// What the heights of a system are, for messages.
std::string heights_name(PJ_CONTEXT* ctx, const PJ* crs) {
  if (proj_get_type(crs) == PJ_TYPE_COMPOUND_CRS) {
    Pj vertical(proj_crs_get_sub_crs(ctx, crs, 1));
    const char* name = vertical ? proj_get_name(vertical.get()) : nullptr;
    if (name) return name;
  }
  const char* name = proj_get_name(crs);
  return std::string("ellipsoidal heights of ") + (name ? name : "unknown");
}

// Whether `operation` goes through a grid whose name holds one of `names`;
// true for every operation without names.
bool uses_grid(PJ_CONTEXT* ctx, const PJ* operation, const std::vector<std::string>& names) {
  if (names.empty()) return true;
  const int grids = proj_coordoperation_get_grid_used_count(ctx, operation);
  for (int g = 0; g < grids; g++) {
    const char* short_name = nullptr;
    if (!proj_coordoperation_get_grid_used(ctx, operation, g, &short_name, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr) ||
        !short_name) {
      continue;
    }
    for (const std::string& name : names) {
      if (strstr(short_name, name.c_str())) return true;
    }
  }
  return false;
}

// A conversion that really moves heights between the systems, or nothing
// after one error naming the grid it would need.
Pj height_conversion(PJ_CONTEXT* ctx, const PJ* from, const PJ* to,
                     const std::vector<std::string>& grids) {
  List present = operations(ctx, from, to, PROJ_GRID_AVAILABILITY_DISCARD_OPERATION_IF_MISSING_GRID,
                            !grids.empty());
  const int count = present ? proj_list_get_count(present.get()) : 0;
  Pj best;
  for (int k = 0; k < count && !best; k++) {
    Pj op(proj_list_get(ctx, present.get(), k));
    if (op && !keeps_heights(op.get()) && uses_grid(ctx, op.get(), grids) &&
        proj_coordoperation_is_instantiable(ctx, op.get())) {
      best = std::move(op);
    }
  }
  // A geoid model asked for by name: its conversion, not PROJ's choice.
  if (best && !grids.empty()) return best;
  if (best) {
    // PROJ picks among the real ones by where each point lies; when every
    // real one includes a ballpark horizontal step it refuses, and the best
    // one alone does the work.
    const char* const options[] = {"ALLOW_BALLPARK=NO", nullptr};
    Pj chosen(proj_create_crs_to_crs_from_pj(ctx, from, to, nullptr, options));
    return chosen ? std::move(chosen) : std::move(best);
  }
  const std::string from_name = heights_name(ctx, from), to_name = heights_name(ctx, to);
  // Which grids the best real conversion would have needed.
  List all = operations(ctx, from, to, PROJ_GRID_AVAILABILITY_IGNORED, !grids.empty());
  const int all_count = all ? proj_list_get_count(all.get()) : 0;
  for (int k = 0; k < all_count; k++) {
    Pj op(proj_list_get(ctx, all.get(), k));
    if (!op || keeps_heights(op.get()) || !uses_grid(ctx, op.get(), grids)) continue;
    std::string missing;
    const int grids = proj_coordoperation_get_grid_used_count(ctx, op.get());
    for (int g = 0; g < grids; g++) {
      const char* short_name = nullptr;
      int available = 0;
      if (proj_coordoperation_get_grid_used(ctx, op.get(), g, &short_name, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, &available) &&
          !available && short_name) {
        missing += std::string(missing.empty() ? "" : "', '") + short_name;
      }
    }
    if (missing.empty()) continue;
    print_error("PROJ needs the grid '%s' to convert %s to %s, and it is not installed\n",
                missing.c_str(), from_name.c_str(), to_name.c_str());
    return nullptr;
  }
  if (!grids.empty()) {
    print_error("PROJ knows no conversion from %s to %s through the geoid '%s'\n",
                from_name.c_str(), to_name.c_str(), grids[0].c_str());
    return nullptr;
  }
  print_error("PROJ knows no conversion from %s to %s\n", from_name.c_str(), to_name.c_str());
  return nullptr;
}

}  // namespace

bool describe_vertical_crs(int code, F64* unit_to_metre) {
  Context ctx = quiet_context();
  if (!ctx || code <= 0) return false;
  Pj crs(proj_create(ctx.get(), ("EPSG:" + std::to_string(code)).c_str()));
  if (!crs || proj_get_type(crs.get()) != PJ_TYPE_VERTICAL_CRS) return false;
  Pj cs(proj_crs_get_coordinate_system(ctx.get(), crs.get()));
  double factor = 1.0;
  if (!cs || !proj_cs_get_axis_info(ctx.get(), cs.get(), 0, nullptr, nullptr, nullptr, &factor,
                                    nullptr, nullptr, nullptr)) {
    return false;
  }
  *unit_to_metre = factor;
  return factor > 0.0;
}

std::string crs_with_heights(const std::string& horizontal, int vertical_code) {
  Context ctx = quiet_context();
  if (!ctx) return std::string();
  Pj base(proj_create(ctx.get(), horizontal.c_str()));
  if (!base || !proj_is_crs(base.get())) return std::string();
  Pj crs;
  if (vertical_code == 0 && proj_get_type(base.get()) == PJ_TYPE_GEOCENTRIC_CRS) {
    // Its z is already the height above the ellipsoid.
    crs = std::move(base);
  } else if (vertical_code == 0) {
    crs.reset(proj_crs_promote_to_3D(ctx.get(), nullptr, base.get()));
  } else {
    Pj vertical(proj_create(ctx.get(), ("EPSG:" + std::to_string(vertical_code)).c_str()));
    if (!vertical || proj_get_type(vertical.get()) != PJ_TYPE_VERTICAL_CRS) return std::string();
    const char* h = proj_get_name(base.get());
    const char* v = proj_get_name(vertical.get());
    const std::string name = std::string(h ? h : "unknown") + " + " + (v ? v : "unknown");
    crs.reset(proj_create_compound_crs(ctx.get(), name.c_str(), base.get(), vertical.get()));
  }
  const char* text = crs ? proj_as_projjson(ctx.get(), crs.get(), nullptr) : nullptr;
  return text ? std::string(text) : std::string();
}

namespace {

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

namespace {

// Whether two unit factors are the same unit, whatever digits each carries.
bool same_unit(F64 a, F64 b) {
  return std::fabs(a - b) <= 1e-9 * std::max(a, b);
}

// Metres per unit of the first axis of a system's coordinate system; 0
// for angles or when PROJ does not tell.
F64 axis_unit(PJ_CONTEXT* ctx, const PJ* crs) {
  Pj cs(proj_crs_get_coordinate_system(ctx, crs));
  double factor = 0.0;
  if (!cs || !proj_cs_get_axis_info(ctx, cs.get(), 0, nullptr, nullptr, nullptr, &factor, nullptr,
                                    nullptr, nullptr)) {
    return 0.0;
  }
  const PJ_COORDINATE_SYSTEM_TYPE kind = proj_cs_get_type(ctx, cs.get());
  return kind == PJ_CS_TYPE_ELLIPSOIDAL ? 0.0 : factor;
}

int epsg_code_of(const PJ* object) {
  const char* authority = proj_get_id_auth_name(object, 0);
  const char* code = proj_get_id_code(object, 0);
  return authority && code && strcmp(authority, "EPSG") == 0 ? atoi(code) : 0;
}

// The name and EPSG code of a linear unit, for the units we write.
const char* unit_name(F64 metres, const char** code) {
  *code = nullptr;
  if (same_unit(metres, 1.0)) {
    *code = "9001";
    return "metre";
  }
  if (same_unit(metres, 0.3048)) {
    *code = "9002";
    return "foot";
  }
  if (same_unit(metres, 0.3048006096012192)) {
    *code = "9003";
    return "US survey foot";
  }
  return "unknown";
}

// The same system with its linear axes in `metres` per unit.
Pj with_linear_unit(PJ_CONTEXT* ctx, Pj crs, F64 metres) {
  const char* code = nullptr;
  const char* name = unit_name(metres, &code);
  // PROJ's own factors for the named units, not our rounded ones.
  const F64 factor = code && strcmp(code, "9003") == 0 ? 0.3048006096012192 : metres;
  Pj altered(
      proj_crs_alter_cs_linear_unit(ctx, crs.get(), name, factor, code ? "EPSG" : nullptr, code));
  return altered;
}

bool is_horizontal(PJ_TYPE type) {
  return type == PJ_TYPE_GEOGRAPHIC_2D_CRS || type == PJ_TYPE_GEOGRAPHIC_3D_CRS ||
         type == PJ_TYPE_PROJECTED_CRS || type == PJ_TYPE_GEOCENTRIC_CRS;
}

}  // namespace

namespace {

// The EPSG code of a vertical system's datum and the unit and direction of
// its heights; false when `crs` is no vertical system.
bool vertical_facts(PJ_CONTEXT* ctx, const PJ* crs, int* datum, F64* unit, bool* up) {
  if (!crs || proj_get_type(crs) != PJ_TYPE_VERTICAL_CRS) return false;
  Pj frame(proj_crs_get_datum(ctx, crs));
  Pj cs(proj_crs_get_coordinate_system(ctx, crs));
  const char* direction = nullptr;
  double factor = 0.0;
  if (!frame || !cs ||
      !proj_cs_get_axis_info(ctx, cs.get(), 0, nullptr, nullptr, &direction, &factor, nullptr,
                             nullptr, nullptr)) {
    return false;
  }
  *datum = epsg_code_of(frame.get());
  *unit = factor;
  *up = direction && strcmp(direction, "up") == 0;
  return *datum > 0 && factor > 0.0;
}

int look_up_vertical_in_unit(int code, F64 unit_to_metre) {
  Context ctx = quiet_context();
  if (!ctx || code <= 0 || !(unit_to_metre > 0.0)) return 0;
  Pj crs(proj_create_from_database(ctx.get(), "EPSG", std::to_string(code).c_str(), PJ_CATEGORY_CRS,
                                   0, nullptr));
  int datum = 0;
  F64 unit = 0.0;
  bool up = false;
  if (!vertical_facts(ctx.get(), crs.get(), &datum, &unit, &up)) return 0;
  if (same_unit(unit, unit_to_metre)) return code;
  // Its siblings in other units share its name but for the unit after it:
  // "NAVD88 height", "NAVD88 height (ftUS)".
  const char* own = proj_get_name(crs.get());
  std::string base = own ? own : "";
  const size_t bracket = base.rfind(" (");
  if (bracket != std::string::npos && !base.empty() && base.back() == ')') base.resize(bracket);
  if (base.empty()) return 0;
  PROJ_CRS_LIST_PARAMETERS* params = proj_get_crs_list_parameters_create();
  if (!params) return 0;
  const PJ_TYPE types[1] = {PJ_TYPE_VERTICAL_CRS};
  params->types = types;
  params->typesCount = 1;
  int count = 0;
  PROJ_CRS_INFO** list = proj_get_crs_info_list_from_database(ctx.get(), "EPSG", params, &count);
  proj_get_crs_list_parameters_destroy(params);
  int found = 0;
  for (int k = 0; list && k < count && found == 0; k++) {
    const PROJ_CRS_INFO* info = list[k];
    if (info->deprecated || !info->name || !info->code) continue;
    const std::string name = info->name;
    if (name != base && name.compare(0, base.size() + 2, base + " (") != 0) continue;
    Pj sibling(
        proj_create_from_database(ctx.get(), "EPSG", info->code, PJ_CATEGORY_CRS, 0, nullptr));
    int sibling_datum = 0;
    F64 sibling_unit = 0.0;
    bool sibling_up = false;
    if (vertical_facts(ctx.get(), sibling.get(), &sibling_datum, &sibling_unit, &sibling_up) &&
        sibling_datum == datum && sibling_up == up && same_unit(sibling_unit, unit_to_metre)) {
      found = atoi(info->code);
    }
  }
  proj_crs_info_list_destroy(list);
  return found;
}

}  // namespace

int vertical_crs_in_unit(int code, F64 unit_to_metre) {
  // Every output of a run asks the same; the catalogue is searched once.
  static std::mutex mutex;
  static std::map<std::pair<int, F64>, int> known;
  const std::lock_guard<std::mutex> lock(mutex);
  const auto key = std::make_pair(code, unit_to_metre);
  auto it = known.find(key);
  if (it == known.end())
    it = known.emplace(key, look_up_vertical_in_unit(code, unit_to_metre)).first;
  return it->second;
}

bool read_wkt_crs(const std::string& text, WktCrs* out) {
  *out = WktCrs();
  // PROJ takes a text that begins with blanks or line ends for no WKT.
  const size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return false;
  const std::string wkt = text.substr(start);
  Context ctx = quiet_context();
  if (!ctx) return false;
  // Only WKT: PROJ would also read names and codes, which a record of
  // another user id might hold for something else.
  if (proj_context_guess_wkt_dialect(ctx.get(), wkt.c_str()) == PJ_GUESSED_NOT_WKT) return false;
  // Writers in the field bend the grammar; PROJ reads what it can.
  const char* const options[] = {"STRICT=NO", nullptr};
  PROJ_STRING_LIST warnings = nullptr, errors = nullptr;
  Pj crs(proj_create_from_wkt(ctx.get(), wkt.c_str(), options, &warnings, &errors));
  proj_string_list_destroy(warnings);
  proj_string_list_destroy(errors);
  if (!crs || !proj_is_crs(crs.get())) return false;
  // A datum shift stated for a whole compound system belongs to its
  // horizontal part.
  Pj hub, shift;
  if (proj_get_type(crs.get()) == PJ_TYPE_BOUND_CRS) {
    Pj base(proj_get_source_crs(ctx.get(), crs.get()));
    if (base && proj_get_type(base.get()) == PJ_TYPE_COMPOUND_CRS) {
      hub.reset(proj_get_target_crs(ctx.get(), crs.get()));
      shift.reset(proj_crs_get_coordoperation(ctx.get(), crs.get()));
      crs = std::move(base);
    }
  }
  Pj horizontal;
  if (proj_get_type(crs.get()) == PJ_TYPE_COMPOUND_CRS) {
    horizontal.reset(proj_crs_get_sub_crs(ctx.get(), crs.get(), 0));
    Pj vertical(proj_crs_get_sub_crs(ctx.get(), crs.get(), 1));
    if (vertical && proj_get_type(vertical.get()) == PJ_TYPE_BOUND_CRS) {
      vertical.reset(proj_get_source_crs(ctx.get(), vertical.get()));
    }
    if (vertical && proj_get_type(vertical.get()) == PJ_TYPE_VERTICAL_CRS) {
      const F64 unit = axis_unit(ctx.get(), vertical.get());
      out->has_vertical = unit > 0.0;
      out->vertical_unit_to_metre = unit > 0.0 ? unit : 1.0;
      out->vertical_code = epsg_code_of(vertical.get());
    }
    if (horizontal && hub && shift) {
      horizontal.reset(
          proj_crs_create_bound_crs(ctx.get(), horizontal.get(), hub.get(), shift.get()));
    }
  } else {
    horizontal = std::move(crs);
  }
  if (!horizontal) return false;
  PJ_TYPE type = proj_get_type(horizontal.get());
  if (type == PJ_TYPE_BOUND_CRS) {
    Pj base(proj_get_source_crs(ctx.get(), horizontal.get()));
    type = base ? proj_get_type(base.get()) : PJ_TYPE_UNKNOWN;
  }
  if (!is_horizontal(type)) return false;
  const char* json = proj_as_projjson(ctx.get(), horizontal.get(), nullptr);
  if (!json) return false;
  out->horizontal = json;
  return true;
}

std::string crs_as_wkt(const std::string& horizontal, F64 horizontal_unit, int vertical_code,
                       F64 vertical_unit) {
  Context ctx = quiet_context();
  if (!ctx) return std::string();
  Pj crs(proj_create(ctx.get(), horizontal.c_str()));
  if (!crs || !proj_is_crs(crs.get())) return std::string();
  Pj flat = horizontal_part(ctx.get(), Pj(proj_clone(ctx.get(), crs.get())));
  if (!flat) return std::string();
  const bool geocentric = proj_get_type(flat.get()) == PJ_TYPE_GEOCENTRIC_CRS;
  F64 own = axis_unit(ctx.get(), flat.get());
  if (horizontal_unit > 0.0 && own > 0.0 && !geocentric && !same_unit(horizontal_unit, own)) {
    crs = with_linear_unit(ctx.get(), std::move(crs), horizontal_unit);
    if (!crs) return std::string();
    own = horizontal_unit;
  }
  // Heights: those of a named datum, or of none, stated when their unit is
  // not that of x and y (of metres for degrees).
  Pj vertical;
  if (vertical_code > 0 && !geocentric) {
    vertical.reset(proj_create(ctx.get(), ("EPSG:" + std::to_string(vertical_code)).c_str()));
    if (!vertical || proj_get_type(vertical.get()) != PJ_TYPE_VERTICAL_CRS) return std::string();
    const F64 unit = axis_unit(ctx.get(), vertical.get());
    if (vertical_unit > 0.0 && unit > 0.0 && !same_unit(unit, vertical_unit)) {
      vertical = with_linear_unit(ctx.get(), std::move(vertical), vertical_unit);
      if (!vertical) return std::string();
    }
  } else if (!geocentric && vertical_unit > 0.0 &&
             !same_unit(vertical_unit, own > 0.0 ? own : 1.0)) {
    const char* code = nullptr;
    const char* name = unit_name(vertical_unit, &code);
    vertical.reset(proj_create_vertical_crs(
        ctx.get(), "unknown", "unknown", name,
        code && strcmp(code, "9003") == 0 ? 0.3048006096012192 : vertical_unit));
    if (!vertical) return std::string();
  }
  if (vertical) {
    const char* h = proj_get_name(crs.get());
    const char* v = proj_get_name(vertical.get());
    const std::string name = std::string(h ? h : "unknown") + " + " + (v ? v : "unknown");
    crs.reset(proj_create_compound_crs(ctx.get(), name.c_str(), crs.get(), vertical.get()));
    if (!crs) return std::string();
  }
  const char* const options[] = {"MULTILINE=NO", nullptr};
  const char* text = proj_as_wkt(ctx.get(), crs.get(), PJ_WKT1_GDAL, options);
  // Systems the older dialect cannot say are said in the newer one.
  if (!text) text = proj_as_wkt(ctx.get(), crs.get(), PJ_WKT2_2019, options);
  return text ? std::string(text) : std::string();
}

namespace {

// The system libgeotiff made of the keys, on the geographic system or the
// datum they name by code: its older dialect has no words for most datums,
// and PROJ would take the ellipsoid alone for the datum. Keys that state
// their own shift to WGS 84 keep what libgeotiff made of them.
std::string on_named_datum(const std::string& definition, const GTIFDefn& defn) {
  if (defn.TOWGS84Count > 0) return definition;
  const int gcs = defn.GCS, datum = defn.Datum;
  const bool gcs_known = gcs > 0 && gcs != 32767;
  const bool datum_known = datum > 0 && datum != 32767;
  if (!gcs_known && !datum_known) return definition;
  Context ctx = quiet_context();
  if (!ctx) return definition;
  Pj parsed(proj_create(ctx.get(), definition.c_str()));
  if (!parsed) return definition;
  const PJ_TYPE type = proj_get_type(parsed.get());
  const bool projected = type == PJ_TYPE_PROJECTED_CRS;
  if (!projected && type != PJ_TYPE_GEOGRAPHIC_2D_CRS) return definition;
  Pj geodetic;
  if (gcs_known) {
    geodetic.reset(proj_create_from_database(ctx.get(), "EPSG", std::to_string(gcs).c_str(),
                                             PJ_CATEGORY_CRS, 0, nullptr));
    if (geodetic && proj_get_type(geodetic.get()) != PJ_TYPE_GEOGRAPHIC_2D_CRS) geodetic.reset();
  }
  if (!geodetic && datum_known) {
    Pj frame(proj_create_from_database(ctx.get(), "EPSG", std::to_string(datum).c_str(),
                                       PJ_CATEGORY_DATUM, 0, nullptr));
    Pj cs(proj_create_ellipsoidal_2D_cs(ctx.get(), PJ_ELLPS2D_LONGITUDE_LATITUDE, nullptr, 0));
    const char* name = frame ? proj_get_name(frame.get()) : nullptr;
    if (frame && cs) {
      geodetic.reset(proj_create_geographic_crs_from_datum(ctx.get(), name ? name : "unknown",
                                                           frame.get(), cs.get()));
    }
  }
  if (!geodetic) return definition;
  Pj result;
  if (projected) {
    Pj conversion(proj_crs_get_coordoperation(ctx.get(), parsed.get()));
    Pj cs(proj_crs_get_coordinate_system(ctx.get(), parsed.get()));
    const char* name = proj_get_name(parsed.get());
    if (conversion && cs) {
      result.reset(proj_create_projected_crs(ctx.get(), name ? name : "unknown", geodetic.get(),
                                             conversion.get(), cs.get()));
    }
  } else {
    result = std::move(geodetic);
  }
  const char* json = result ? proj_as_projjson(ctx.get(), result.get(), nullptr) : nullptr;
  return json ? std::string(json) : definition;
}

}  // namespace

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
      // libgeotiff speaks the older dialect; PROJ reads it as a system when asked.
      if (!definition.empty() && definition.find("+type=crs") == std::string::npos) {
        definition += " +type=crs";
      }
      // The shift to WGS 84 the keys state is read but not written out by
      // libgeotiff; without it the datum is its ellipsoid alone.
      if (!definition.empty() && definition.find("+towgs84=") == std::string::npos &&
          (defn->TOWGS84Count == 3 || defn->TOWGS84Count == 7)) {
        std::string shift = " +towgs84=";
        for (int k = 0; k < defn->TOWGS84Count; k++) {
          char value[32];
          snprintf(value, sizeof(value), "%s%.17g", k ? "," : "", defn->TOWGS84[k]);
          shift += value;
        }
        definition += shift;
      }
      if (!definition.empty()) definition = on_named_datum(definition, *defn);
    }
    if (defn) GTIFFreeDefn(defn);
    GTIFFree(gtif);
  }
  ST_Destroy(tags);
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

// With heights, the rest of a cell: z at the lowest height and how x, y
// and z change from the lowest to the highest height, all bilinear.
struct InterpolatedRise {
  F64 z[4] = {0, 0, 0, 0};
  F64 dx[4] = {0, 0, 0, 0};
  F64 dy[4] = {0, 0, 0, 0};
  F64 dz[4] = {0, 0, 0, 0};
};

// Bilinear coefficients of values at the corners (0,0), (1,0), (0,1), (1,1).
void bilinear(const F64 v[4], F64 c[4]) {
  c[0] = v[0];
  c[1] = v[1] - v[0];
  c[2] = v[2] - v[0];
  c[3] = v[3] - v[1] - v[2] + v[0];
}

F64 at(const F64 c[4], F64 a, F64 b, F64 ab) {
  return c[0] + c[1] * a + c[2] * b + c[3] * ab;
}

struct Reprojection::State {
  Context ctx;
  Pj conversion;
  // Interpolation: horizontal systems, or those of a height conversion
  // (`heights`), in cells of `cell` source units.
  bool interpolable = false;
  bool heights = false;
  F64 cell = 0.0;
  F64 lowest = 0.0, highest = 0.0;  // heights interpolated between, with heights
  F64 tolerance[3] = {0.0, 0.0, 0.0};
  F64 scale[3] = {1.0, 1.0, 1.0};
  F64 offset[3] = {0.0, 0.0, 0.0};
  std::vector<InterpolatedCell> cells;  // direct-mapped, a fixed size
  std::vector<InterpolatedRise> rises;  // the same slots, with heights
  std::vector<size_t> exact;            // points of this batch PROJ converts
  std::vector<F64> ex, ey, ez;

  // Whether `value` lies within three tolerances of a half step of axis k.
  bool near_edge(F64 value, int axis) const {
    const F64 q = (value - offset[axis]) / scale[axis];
    const F64 f = q - std::floor(q);
    return std::fabs(f - 0.5) * scale[axis] < 3.0 * tolerance[axis];
  }

  bool exact_convert(F64* x, F64* y, F64* z, size_t n, size_t* failed) {
    if (n == 0) return true;
    PJ* pj = conversion.get();
    proj_errno_reset(pj);
    // Between horizontal systems z is no height of theirs and PROJ sees
    // none: a datum shift through the earth's centre would move x and y
    // with it, unlike the interpolated points and PROJ's own 2D conversion.
    F64* h = heights ? z : nullptr;
    proj_trans_generic(pj, PJ_FWD, x, sizeof(F64), n, y, sizeof(F64), n, h, h ? sizeof(F64) : 0,
                       h ? n : 0, nullptr, 0, 0);
    for (size_t i = 0; i < n; i++) {
      // PROJ marks a point it could not convert with HUGE_VAL.
      if (!std::isfinite(x[i]) || !std::isfinite(y[i]) || (h && !std::isfinite(z[i]))) {
        *failed = i;
        return false;
      }
    }
    return true;
  }

  // Whether the centre `m` of four converted corners lies within the
  // tolerance of their mean, on each axis.
  bool centred(const F64* x, const F64* y, const F64* z, int m) const {
    const F64 v[3] = {x[m], y[m], z[m]};
    const F64* axes[3] = {x, y, z};
    for (int k = 0; k < 3; k++) {
      const F64* a = axes[k];
      if (!(std::fabs((a[0] + a[1] + a[2] + a[3]) / 4.0 - v[k]) <= tolerance[k])) return false;
    }
    return true;
  }

  void fill(InterpolatedCell& c, InterpolatedRise* r, I64 i, I64 j) {
    c.i = i;
    c.j = j;
    // The four corners and the centre; with heights all of them at the
    // lowest height, again at the highest, and the centre half way up.
    const F64 x0 = F64(i) * cell, x1 = F64(i + 1) * cell, cx = (F64(i) + 0.5) * cell;
    const F64 y0 = F64(j) * cell, y1 = F64(j + 1) * cell, cy = (F64(j) + 0.5) * cell;
    const F64 lo = heights ? lowest : 0.0, hi = highest, mid = (lowest + highest) / 2.0;
    F64 x[11] = {x0, x1, x0, x1, cx, x0, x1, x0, x1, cx, cx};
    F64 y[11] = {y0, y0, y1, y1, cy, y0, y0, y1, y1, cy, cy};
    F64 z[11] = {lo, lo, lo, lo, lo, hi, hi, hi, hi, hi, mid};
    size_t failed = 0;
    c.exact = !exact_convert(x, y, z, heights ? 11 : 5, &failed);
    if (c.exact) return;
    bilinear(x, c.x);
    bilinear(y, c.y);
    // Bilinear error is largest about the centre. Between horizontal
    // systems z is not converted and not checked.
    const bool flat = std::fabs((x[0] + x[1] + x[2] + x[3]) / 4.0 - x[4]) <= tolerance[0] &&
                      std::fabs((y[0] + y[1] + y[2] + y[3]) / 4.0 - y[4]) <= tolerance[1];
    c.exact = !flat;
    if (c.exact || !heights) return;
    // Up the column the change must be linear: the centre half way up lies
    // half way between its lowest and highest.
    c.exact = !(centred(x, y, z, 4) && centred(x + 5, y + 5, z + 5, 4) &&
                std::fabs((x[4] + x[9]) / 2.0 - x[10]) <= tolerance[0] &&
                std::fabs((y[4] + y[9]) / 2.0 - y[10]) <= tolerance[1] &&
                std::fabs((z[4] + z[9]) / 2.0 - z[10]) <= tolerance[2]);
    if (c.exact) return;
    F64 d[4];
    bilinear(z, r->z);
    for (int k = 0; k < 4; k++) d[k] = x[5 + k] - x[k];
    bilinear(d, r->dx);
    for (int k = 0; k < 4; k++) d[k] = y[5 + k] - y[k];
    bilinear(d, r->dy);
    for (int k = 0; k < 4; k++) d[k] = z[5 + k] - z[k];
    bilinear(d, r->dz);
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
                                                   const std::string& target, bool heights,
                                                   const std::vector<std::string>& grids) {
  std::unique_ptr<Reprojection> r(new Reprojection());
  r->state_ = std::make_unique<State>();
  State& s = *r->state_;
  s.ctx = quiet_context();
  if (!s.ctx) {
    print_error("cannot set up PROJ\n");
    return nullptr;
  }
  Pj raw;
  if (heights) {
    Pj from(proj_create(s.ctx.get(), source.c_str())), to(proj_create(s.ctx.get(), target.c_str()));
    if (!from || !to) {
      print_error("PROJ cannot read the systems with heights it made\n");
      return nullptr;
    }
    raw = height_conversion(s.ctx.get(), from.get(), to.get(), grids);
    if (!raw) return nullptr;
  } else {
    raw.reset(proj_create_crs_to_crs(s.ctx.get(), source.c_str(), target.c_str(), nullptr));
  }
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
  if (heights) {
    CrsFacts from, to;
    s.heights = true;
    s.interpolable = describe_crs(source, &from) && describe_crs(target, &to) && !from.geocentric &&
                     !to.geocentric;
    source_unit = from.unit_to_metre;
  } else {
    s.interpolable = horizontal_crs(s.ctx.get(), source, &source_unit) &&
                     horizontal_crs(s.ctx.get(), target, &target_unit);
  }
  // Cells of about ten metres: 1e-4 degree, or ten metres in the source's unit.
  s.cell = source_unit > 0.0 ? 10.0 / source_unit : 1e-4;
  return r;
}

bool Reprojection::interpolate(const F64 scale[3], const F64 offset[3], F64 lowest, F64 highest) {
  State& s = *state_;
  if (!s.interpolable || !(scale[0] > 0.0) || !(scale[1] > 0.0) || !(scale[2] > 0.0)) {
    return false;
  }
  if (s.heights) {
    // A range of at least a unit, so that its ends are apart.
    if (!(lowest <= highest) || !(std::fabs(lowest) < 1e9 && std::fabs(highest) < 1e9)) {
      return false;
    }
    s.lowest = lowest - 0.5;
    s.highest = highest + 0.5;
    s.rises.assign(kCells, InterpolatedRise());
  }
  s.tolerance[0] = s.tolerance[1] = std::min(scale[0], scale[1]) / 1000.0;
  s.tolerance[2] = scale[2] / 1000.0;
  for (int k = 0; k < 3; k++) {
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
    const size_t slot =
        size_t(U64(i) * 0x9E3779B97F4A7C15ULL ^ U64(j) * 0xC2B2AE3D27D4EB4FULL) >> 48;
    InterpolatedCell& c = s.cells[slot];
    InterpolatedRise* r = s.heights ? &s.rises[slot] : nullptr;
    if (c.i != i || c.j != j) s.fill(c, r, i, j);
    // Heights outside the checked range go through PROJ.
    if (c.exact || (r && !(z[k] >= s.lowest && z[k] <= s.highest))) {
      s.exact.push_back(k);
      continue;
    }
    const F64 a = u - F64(i), b = v - F64(j), ab = a * b;
    F64 ix = at(c.x, a, b, ab), iy = at(c.y, a, b, ab), iz = z[k];
    if (r) {
      const F64 t = (z[k] - s.lowest) / (s.highest - s.lowest);
      ix += t * at(r->dx, a, b, ab);
      iy += t * at(r->dy, a, b, ab);
      iz = at(r->z, a, b, ab) + t * at(r->dz, a, b, ab);
    }
    // Near a rounding edge the small error could pick the other integer.
    if (s.near_edge(ix, 0) || s.near_edge(iy, 1) || (r && s.near_edge(iz, 2))) {
      s.exact.push_back(k);
      continue;
    }
    x[k] = ix;
    y[k] = iy;
    z[k] = iz;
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

F64 metres_per_degree_of_longitude(F64 latitude) {
  const F64 a = 6378137.0;
  const F64 f = 1.0 / 298.257223563;
  const F64 e2 = f * (2.0 - f);
  const F64 s = std::sin(latitude * M_PI / 180.0);
  const F64 parallel_radius = a * std::cos(latitude * M_PI / 180.0) / std::sqrt(1.0 - e2 * s * s);
  return parallel_radius * M_PI / 180.0;
}
