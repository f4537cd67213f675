/*
 * Turns command-line options, LAS geo keys and WKT into source and target coordinate-system
 * descriptions, and builds the Reprojection between them. parse fills the two Side records
 * (source_ and target_) from Options::kRows and the datum table. It then resolves each side's
 * definition and settles the units of x, y and heights. set_source_from_header replaces the source
 * side for each header it is given, from WKT or geo keys. On the source side factors are metres
 * per file unit; on the target side they are file units per metre. The converter-wide datum_ and
 * ellipsoid_ feed the codes and definitions of both sides, which make_reprojection, get_wkt and
 * get_geo_keys read back out.
 */
#include "proj/projection_converter.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "las/core/argcursor.hpp"
#include "las/core/lasheader.hpp"
#include "las/core/messages.hpp"
#include "las/core/option_scan.hpp"

namespace {

// kFeet and kSurveyFeet are the source side's metres per international foot and per US survey
// foot. kTargetFeet and kTargetSurveyFeet are their reciprocals (1 / 0.3048 = 3.28083989501...),
// the target side's file units per metre. Unit checks compare factors with == against these, so
// every place that sets a factor must use these exact constants.
constexpr F64 kFeet = 0.3048;
constexpr F64 kSurveyFeet = 0.3048006096012;
constexpr F64 kTargetFeet = 3.280839895013123;
constexpr F64 kTargetSurveyFeet = 3.28083333333354;

// apply_datum copies datum and ellipsoid into the converter. geographic_code and the ECEF case of
// definition_of search the table by datum, so a 0 in a code column yields no code there and the
// caller falls back.
struct DatumOption {
  const char* option;
  int datum;          // EPSG geodetic datum code
  int geographic_cs;  // EPSG geographic CS code
  int ellipsoid;
  int geocentric_cs;  // EPSG geocentric CS code, 0 where it has none
};

// Datums whose codes we know; 0 where a code is not in our small table.
const DatumOption kDatums[] = {
    {"-wgs72", 6322, 4322, 7043, 0},
    {"-wgs84", 6326, 4326, 7030, 4978},
    {"-grs80", 0, 0, 7019, 0},
    {"-nad27", 6267, 4267, 7008, 0},
    {"-nad83", 6269, 4269, 7019, 0},
    {"-nad83_2011", 1116, 6318, 7019, 6317},
    {"-nad83_harn", 6152, 4152, 7019, 4956},
    {"-nad83_csrs", 6140, 4617, 7019, 4954},
    {"-nad83_pa11", 1120, 6322, 7019, 6320},
    {"-gda94", 6283, 4283, 7019, 4348},
    {"-gda2020", 1168, 7844, 7019, 7842},
    {"-etrs89", 6258, 4258, 7019, 4936},
    {"-osgb1936", 6277, 4277, 7001, 0},
};

// PROJ's names of the ellipsoids the datum options and -ellipsoid use.
const char* ellipsoid_name(int code) {
  // Any other code, including an unlisted number given with -ellipsoid, is named WGS84.
  switch (code) {
    case 7043:
      return "WGS72";
    case 7008:
      return "clrk66";
    case 7019:
      return "GRS80";
    case 7001:
      return "airy";
    default:
      return "WGS84";
  }
}

// State plane zones: "CO_N" is "<datum> / Colorado North".
struct StateName {
  const char* code;
  const char* name;
};
const StateName kStates[] = {
    {"AL", "Alabama"},        {"AK", "Alaska"},        {"AZ", "Arizona"},
    {"AR", "Arkansas"},       {"CA", "California"},    {"CO", "Colorado"},
    {"CT", "Connecticut"},    {"DE", "Delaware"},      {"FL", "Florida"},
    {"GA", "Georgia"},        {"HI", "Hawaii"},        {"ID", "Idaho"},
    {"IL", "Illinois"},       {"IN", "Indiana"},       {"IA", "Iowa"},
    {"KS", "Kansas"},         {"KY", "Kentucky"},      {"LA", "Louisiana"},
    {"ME", "Maine"},          {"MD", "Maryland"},      {"MA", "Massachusetts"},
    {"MI", "Michigan"},       {"MN", "Minnesota"},     {"MS", "Mississippi"},
    {"MO", "Missouri"},       {"MT", "Montana"},       {"NE", "Nebraska"},
    {"NV", "Nevada"},         {"NH", "New Hampshire"}, {"NJ", "New Jersey"},
    {"NM", "New Mexico"},     {"NY", "New York"},      {"NC", "North Carolina"},
    {"ND", "North Dakota"},   {"OH", "Ohio"},          {"OK", "Oklahoma"},
    {"OR", "Oregon"},         {"PA", "Pennsylvania"},  {"RI", "Rhode Island"},
    {"SC", "South Carolina"}, {"SD", "South Dakota"},  {"TN", "Tennessee"},
    {"TX", "Texas"},          {"UT", "Utah"},          {"VT", "Vermont"},
    {"VA", "Virginia"},       {"WA", "Washington"},    {"WV", "West Virginia"},
    {"WI", "Wisconsin"},      {"WY", "Wyoming"},       {"PR", "Puerto Rico"},
};
const StateName kZones[] = {
    {"N", "North"},          {"S", "South"},          {"C", "Central"},
    {"E", "East"},           {"W", "West"},           {"NC", "North Central"},
    {"SC", "South Central"}, {"EC", "East Central"},  {"WC", "West Central"},
    {"LI", "Long Island"},   {"NP", "North Plateau"}, {"SP", "South Plateau"},
};

// The PROJ name of a state plane zone, empty when we cannot spell it.
std::string state_plane_name(const char* zone, bool nad83) {
  // The state is the text before the first underscore and the zone is the text after it. Example:
  // "CO_N" with nad83 gives "NAD83 / Colorado North". "CA_I" gives "NAD27 / California zone I" on
  // NAD27 and "NAD83 / California zone 1" on NAD83. "TX_C3" matches no zone form and gives an
  // empty name.
  const char* underscore = strchr(zone, '_');
  const std::string state(zone, underscore ? size_t(underscore - zone) : strlen(zone));
  std::string name;
  for (const StateName& st : kStates) {
    if (state == st.code) name = std::string(nad83 ? "NAD83 / " : "NAD27 / ") + st.name;
  }
  // An unknown state gives an empty name. A code without an underscore stops at the state, as "DE"
  // gives "NAD27 / Delaware".
  if (name.empty()) return name;
  if (!underscore) return name;
  const char* part = underscore + 1;
  for (const StateName& z : kZones) {
    if (strcmp(part, z.code) == 0) return name + " " + z.name;
  }
  // Roman zone numbers: NAD27 names keep them, NAD83 names count in digits.
  static const char* const kRoman[] = {"I", "II", "III", "IV", "V", "VI", "VII"};
  for (int k = 0; k < 7; k++) {
    if (strcmp(part, kRoman[k]) == 0) {
      return name + " zone " + (nad83 ? std::to_string(k + 1) : std::string(kRoman[k]));
    }
  }
  // A single digit from 1 to 9 is kept as written, so "CA_3" gives "... zone 3" on either datum.
  if (part[0] >= '1' && part[0] <= '9' && part[1] == '\0') return name + " zone " + part;
  return std::string();
}

// A code of 0 marks heights above the ellipsoid (vertical_named sets ellipsoidal from it). Any
// other code is a vertical datum that resolve_vertical looks up.
struct VerticalOption {
  const char* option;  // an option that begins with this text
  int code;
};

const VerticalOption kVerticals[] = {
    {"-vertical_navd88", 5703},   {"-vertical_wgs84", 0},       {"-vertical_ngvd29", 5702},
    {"-vertical_navd29", 5702},   {"-vertical_cgvd2013", 6647}, {"-vertical_evrf2007", 5621},
    {"-vertical_cgvd28", 5713},   {"-vertical_dvr90", 5799},    {"-vertical_nn2000", 5941},
    {"-vertical_nn54", 5776},     {"-vertical_dhhn92", 5783},   {"-vertical_dhhn2016", 7837},
    {"-vertical_nzvd2016", 7839},
};

// The unit code of a side's factor; target selects which foot constant to compare with. Only
// exactly 1.0 and that side's own foot constant are told apart, and every other factor, survey
// feet included, gives 9003.
int unit_code_of(F64 factor, bool target) {
  if (factor == 1.0) return 9001;
  if (factor == (target ? kTargetFeet : kFeet)) return 9002;
  return 9003;
}

// The reverse mapping, giving source-side factors in metres per unit. On false, *factor is left
// unchanged.
bool factor_of_unit(int code, F64* factor) {
  switch (code) {
    case 9001:
      *factor = 1.0;
      return true;
    case 9002:
      *factor = kFeet;
      return true;
    case 9003:
      *factor = kSurveyFeet;
      return true;
    default:
      return false;
  }
}

// The factor of a unit a geo key names; a code without one is warned about
// under the key's name and, when known, the file's.
bool factor_of_unit_key(int code, const char* key, const std::string& file, F64* factor) {
  if (factor_of_unit(code, factor)) return true;
  // keys_of_ holds the file name only while set_source_from_header runs, so keys read at any other
  // time warn without a file name.
  if (file.empty()) {
    print_warning("%s: look-up for %d not implemented\n", key, code);
  } else {
    print_warning("%s: look-up for %d not implemented in the geo keys of '%s'\n", key, code,
                  file.c_str());
  }
  return false;
}

// Our constants for PROJ's unit factors, so that unit codes come out exact.
F64 snap_unit(F64 metres_per_unit) {
  // The tolerance lets a factor PROJ reports, which differs from our constant only in its last
  // digits, meet kFeet or kSurveyFeet. The later == tests against these constants then succeed.
  if (std::fabs(metres_per_unit - kFeet) < 1e-9) return kFeet;
  if (std::fabs(metres_per_unit - kSurveyFeet) < 1e-9) return kSurveyFeet;
  return metres_per_unit;
}

std::string format(const char* pattern, F64 value) {
  // Every caller adds a short prefix to at most 24 characters of %.17g, which fits in the 64-byte
  // buffer.
  char text[64];
  snprintf(text, sizeof(text), pattern, value);
  return text;
}

// What the grid of a named geoid model is called: "geoid12b" is in grids
// named "...geoid12b..." or "...g2012b...".
void add_geoid_grid_names(const std::string& geoid, std::vector<std::string>& names) {
  // Example: "geoid12b" adds "geoid12b"; from the rest "12b", year 12 becomes 2012, adding
  // "g2012b". "geoid99" gives year 99, so 1999 and "g1999".
  if (geoid.empty()) return;
  names.push_back(geoid);
  const std::string rest = geoid.substr(5);
  if (rest.size() >= 2 && isdigit(U8(rest[0])) && isdigit(U8(rest[1]))) {
    const int year = (rest[0] - '0') * 10 + (rest[1] - '0');
    names.push_back("g" + std::to_string(year < 50 ? 2000 + year : 1900 + year) + rest.substr(2));
  }
}

// A code one to sixty above a base is that zone of the base's datum. For example, 32632 is zone 32
// north, 32732 is zone 32 south and 7856 is zone 56 south. These are the bases utm_code builds its
// codes from.
bool is_utm_code(int code, int* zone, bool* north) {
  struct Range {
    int base;
    bool north;
  };
  const Range ranges[] = {{32600, true}, {32700, false}, {26900, true}, {26700, true},
                          {25800, true}, {28300, false}, {7800, false}};
  for (const Range& r : ranges) {
    if (code > r.base && code <= r.base + 60) {
      *zone = code - r.base;
      *north = r.north;
      return true;
    }
  }
  return false;
}

// A system by its code: a UTM zone when the code is one, else whatever PROJ
// reads the code as.
void set_code(ProjectionDescription& p, int code) {
  // The code is kept for both kinds, so definition_of writes "EPSG:<code>" for a UTM zone found
  // this way too.
  p.epsg_code = code;
  int zone;
  bool north;
  if (is_utm_code(code, &zone, &north)) {
    p.kind = ProjectionDescription::UTM;
    p.utm_zone = zone;
    p.utm_north = north;
  } else {
    p.kind = ProjectionDescription::EPSG;
  }
}

}  // namespace

ProjectionConverter::ProjectionConverter() = default;

// A geographic side gets 9000 instead of a length unit code. Otherwise the factor is matched
// against the source or target constants.
int ProjectionConverter::horizontal_unit_code(bool source) const {
  const Side& s = side(source);
  if (s.projection.geographic()) return 9000;
  return unit_code_of(s.horizontal_factor, !source);
}

int ProjectionConverter::vertical_unit_code(bool source) const {
  return unit_code_of(side(source).vertical_factor, !source);
}

// Used when a header states no system. horizontal_set makes resolve keep metres instead of taking
// a system's unit.
void ProjectionConverter::set_source_horizontal_units_to_meter() {
  source_.horizontal_factor = 1.0;
  source_.horizontal_set = true;
}

void ProjectionConverter::set_source_vertical_units_to_meter() {
  source_.vertical_factor = 1.0;
  source_.vertical_set = true;
}

// The WGS84 datum has a code for every zone in both hemispheres; each other datum covers only the
// zones tested below. A result of 0 means no code, so definition_of writes a +proj=utm string and
// get_geo_keys writes a transverse Mercator instead. Example: NAD83 zone 15 north gives 26915, and
// zone 2 gives 0.
int ProjectionConverter::utm_code(int zone, bool north) const {
  switch (datum_) {
    case 6326:
      return (north ? 32600 : 32700) + zone;
    case 6269:
      return (north && zone >= 3 && zone <= 23) ? 26900 + zone : 0;
    case 6267:
      return (north && zone >= 3 && zone <= 22) ? 26700 + zone : 0;
    case 6258:
      return (north && zone >= 28 && zone <= 38) ? 25800 + zone : 0;
    case 6283:
      return (!north && zone >= 48 && zone <= 58) ? 28300 + zone : 0;
    case 1168:
      return (!north && zone >= 46 && zone <= 59) ? 7800 + zone : 0;
    default:
      return 0;
  }
}

// The projection options, one row each. A "-target_" option is the row of
// the same name applied to the target side.
struct ProjectionConverter::Options {
  // One handler call's view of an option. name has "-target_" read as "-", so a single handler
  // serves both -utm and -target_utm and writes to the Side chosen by source.
  struct Context {
    ProjectionConverter& converter;
    OptionScan& scan;
    Side& side;
    bool source;
    const char* name;  // the option with "-target_" read as "-"
  };
  // parse ignores a row on the side it is not meant for, so -target_ellipsoid and a bare
  // -precision are left for other parsers.
  enum class Sides { both, source_only, target_only };
  struct Row {
    const char* name;  // without the leading dash
    Sides sides;
    bool (*parse)(Context&);
  };
  static const Row kRows[];

  // The option and its `count` values, for naming it in messages.
  static void remember(Context& c, int count) {
    // side.option, such as "-utm 32N", names the system in later errors. Only options that choose
    // a system call this; unit and vertical options do not.
    std::string text = c.scan.option();
    for (int k = 1; k <= count; k++) text += std::string(" ") + c.scan.arg(k);
    c.side.option = text;
  }

  static bool ellipsoid(Context& c) {
    int id;
    // The ellipsoid is converter-wide and goes into every +ellps= of either side. A datum option
    // also sets it, so whichever of the two comes last on the command line wins.
    if (!c.scan.has(1) || sscanf(c.scan.arg(1), "%d", &id) != 1 || id < 0) {
      print_error("'%s' needs 1 argument: ellipsoid\n", c.scan.option());
      return false;
    }
    c.converter.ellipsoid_ = id;
    c.scan.take(1);
    return true;
  }

  static bool vertical_epsg(Context& c) {
    int code;
    // A code clears any geoid and ellipsoidal flag that a named vertical option set.
    // vertical_from_option then keeps the file's geo keys or WKT from replacing the datum.
    if (!c.scan.has(1) || sscanf(c.scan.arg(1), "%d", &code) != 1 || code <= 0) {
      print_error("'%s' needs 1 argument: code\n", c.scan.option());
      return false;
    }
    c.side.vertical_datum = code;
    c.side.ellipsoidal = false;
    c.side.geoid.clear();
    c.side.vertical_from_option = true;
    c.side.vertical_option = std::string(c.scan.option()) + " " + c.scan.arg(1);
    c.scan.take(1);
    return true;
  }

  // Any other "-vertical_" option names a datum by its prefix.
  static bool vertical_named(Context& c) {
    // Example: "-vertical_navd88_geoid12b" matches "-vertical_navd88" and leaves "geoid12b" after
    // the underscore, so it gives datum 5703 with that geoid. "-vertical_navd88x" leaves a rest
    // that is not a geoid and ends in the unknown-datum error.
    for (const VerticalOption& v : kVerticals) {
      const size_t length = strlen(v.option);
      if (strncmp(c.name, v.option, length) != 0) continue;
      // Only NAVD88 names its geoid model: "-vertical_navd88_geoid12b".
      const char* rest = c.name + length;
      if (*rest == '_') rest++;
      const bool geoid = v.code == 5703 && strncmp(rest, "geoid", 5) == 0 && rest[5] != '\0';
      if (*rest != '\0' && !geoid) continue;
      // The one without a code is the ellipsoid's.
      c.side.vertical_datum = v.code;
      c.side.ellipsoidal = v.code == 0;
      c.side.geoid = rest;
      c.side.vertical_from_option = true;
      c.side.vertical_option = c.scan.option();
      return true;
    }
    print_error("unknown vertical datum '%s'\n", c.scan.option());
    return false;
  }

  static bool geographic(Context& c) {
    ProjectionDescription& p = c.side.projection;
    const char* name = c.name;
    // The second and third letters pick the kind: "-latlong" gives LATLONG, "-longlat" gives
    // LONGLAT and "-ecef" gives ECEF. The description is reset first, so no earlier option's code
    // or parameters remain.
    p = ProjectionDescription();
    p.kind = (name[1] == 'l' && name[2] == 'a') ? ProjectionDescription::LATLONG
             : (name[1] == 'l')                 ? ProjectionDescription::LONGLAT
                                                : ProjectionDescription::ECEF;
    p.name = name + 1;
    remember(c, 0);
    return true;
  }

  static bool utm(Context& c) {
    int zone = 0;
    char letter = 'N';
    // %d%c reads "32N" as zone 32 with letter 'N'. A bare "32" keeps the default 'N' and is
    // northern, while "32K" is southern.
    if (!c.scan.has(1) || sscanf(c.scan.arg(1), "%d%c", &zone, &letter) < 1 || zone < 1 ||
        zone > 60) {
      print_error("'%s' needs 1 argument: zone\n", c.scan.option());
      return false;
    }
    ProjectionDescription& p = c.side.projection;
    p = ProjectionDescription();
    p.kind = ProjectionDescription::UTM;
    p.utm_zone = zone;
    // Zone letters from 'N' on (and 'n') are the northern hemisphere.
    char upper = char(letter >= 'a' && letter <= 'z' ? letter - 32 : letter);
    p.utm_north = !(upper >= 'A' && upper < 'N');
    // utm_code reads datum_ as it is now. A datum option parsed after -utm does not change this
    // code, though it does change the ellipsoid used for a zone without a code.
    p.epsg_code = c.converter.utm_code(zone, p.utm_north);
    p.name = std::string("UTM zone ") + c.scan.arg(1);
    remember(c, 1);
    c.scan.take(1);
    return true;
  }

  static bool epsg(Context& c) {
    int code;
    // Codes must fit the 16-bit values that get_geo_keys writes.
    if (!c.scan.has(1) || sscanf(c.scan.arg(1), "%d", &code) != 1 || code <= 0 || code > 65535) {
      print_error("'%s' needs 1 argument: code\n", c.scan.option());
      return false;
    }
    ProjectionDescription& p = c.side.projection;
    p = ProjectionDescription();
    // Geographic codes are told apart once PROJ has read the code.
    set_code(p, code);
    p.name = std::string("EPSG ") + c.scan.arg(1);
    remember(c, 1);
    c.scan.take(1);
    return true;
  }

  static bool state_plane(Context& c) {
    if (!c.scan.has(1)) {
      print_error("'%s' needs 1 argument: zone\n", c.scan.option());
      return false;
    }
    ProjectionDescription& p = c.side.projection;
    p = ProjectionDescription();
    p.kind = ProjectionDescription::STATE_PLANE;
    // The name becomes the definition PROJ is asked about (see definition_of). An unknown zone
    // gives an empty name, which parse reports as a projection PROJ does not know.
    p.name = state_plane_name(c.scan.arg(1), strcmp(c.name, "-sp83") == 0);
    remember(c, 1);
    c.scan.take(1);
    return true;
  }

  static bool parametric(Context& c) {
    struct Parametric {
      const char* option;
      ProjectionDescription::Kind kind;
      int count;
      const char* needs;
    };
    static const Parametric kParametric[] = {
        {"-lcc", ProjectionDescription::LCC, 7,
         "7 arguments: false_easting false_northing unit lat_origin_1 lat_origin_2 lat_origin "
         "long_meridian"},
        {"-aeac", ProjectionDescription::AEAC, 7,
         "7 arguments: false_easting false_northing unit lat_origin_1 lat_origin_2 lat_origin "
         "long_meridian"},
        {"-transverse_mercator", ProjectionDescription::TM, 6,
         "6 arguments: false_easting false_northing unit lat_origin long_meridian scale_factor"},
    };
    // kRows sends only these three names here, so the search always ends on a row.
    const Parametric* pm = &kParametric[0];
    while (strcmp(c.name, pm->option) != 0) pm++;
    std::vector<F64> values;
    // Example: "-lcc 609601.22 0.0 meter 34.33333 36.16666 33.75 -79" gives {609601.22, 0, 1.0,
    // 34.33333, 36.16666, 33.75, -79}. The unit word is stored as metres per unit, so
    // definition_of and get_geo_keys can multiply the false origin by it.
    bool ok = c.scan.has(pm->count);
    for (int k = 1; ok && k <= pm->count; k++) {
      F64 v = 0.0;
      if (k == 3) {
        // The unit of the false easting and northing: a word, not a number.
        const char* u = c.scan.arg(3);
        v = strcmp(u, "survey_feet") == 0 || strcmp(u, "surveyfeet") == 0 ? kSurveyFeet
            : strcmp(u, "feet") == 0                                      ? kFeet
            : strcmp(u, "meter") == 0                                     ? 1.0
                                                                          : 0.0;
        // An unknown unit word gives 0, which fails the option.
        ok = v != 0.0;
      } else {
        ok = sscanf(c.scan.arg(k), "%lf", &v) == 1;
      }
      values.push_back(v);
    }
    if (!ok) {
      print_error("'%s' needs %s\n", c.scan.option(), pm->needs);
      return false;
    }
    ProjectionDescription& p = c.side.projection;
    p = ProjectionDescription();
    p.kind = pm->kind;
    p.parameters = values;
    p.name = c.name + 1;
    remember(c, pm->count);
    c.scan.take(pm->count);
    return true;
  }

  static bool unit(Context& c) {
    struct UnitOption {
      const char* option;
      bool horizontal;
      F64 source_factor;
      F64 target_factor;
    };
    static const UnitOption kUnits[] = {
        {"-feet", true, kFeet, kTargetFeet},
        {"-surveyfeet", true, kSurveyFeet, kTargetSurveyFeet},
        {"-survey_feet", true, kSurveyFeet, kTargetSurveyFeet},
        {"-meter", true, 1.0, 1.0},
        {"-elevation_feet", false, kFeet, kTargetFeet},
        {"-elevation_surveyfeet", false, kSurveyFeet, kTargetSurveyFeet},
        {"-elevation_survey_feet", false, kSurveyFeet, kTargetSurveyFeet},
        {"-elevation_meter", false, 1.0, 1.0},
    };
    // Only the names in this table reach here, so the search always ends. The source side stores
    // metres per unit and the target side units per metre: -feet gives 0.3048 and -target_feet
    // gives 3.28083989501.
    const UnitOption* u = &kUnits[0];
    while (strcmp(c.name, u->option) != 0) u++;
    const F64 f = c.source ? u->source_factor : u->target_factor;
    if (u->horizontal) {
      c.side.horizontal_factor = f;
      c.side.horizontal_set = true;
    } else {
      c.side.vertical_factor = f;
      c.side.vertical_set = true;
      // vertical_unit_option marks the height unit as the command line's, so geo keys, WKT and
      // infer_vertical_unit all leave it alone.
      c.side.vertical_unit_option = true;
    }
    return true;
  }

  static bool precision(Context& c) {
    F64 v;
    // Only -target_precision and -target_elevation_precision arrive here, and the scanned name
    // picks which member takes the value.
    if (!c.scan.has(1) || sscanf(c.scan.arg(1), "%lf", &v) != 1 || !(v > 0.0)) {
      print_error("'%s' needs 1 argument: precision\n", c.scan.option());
      return false;
    }
    (c.scan.is("target_precision") ? c.converter.target_precision_
                                   : c.converter.target_elevation_precision_) = v;
    c.scan.take(1);
    return true;
  }
};

// Looked up by name without the dash. A -vertical_ name that is not found here goes to
// vertical_named.
const ProjectionConverter::Options::Row ProjectionConverter::Options::kRows[] = {
    {"ellipsoid", Sides::source_only, ellipsoid},
    {"vertical_epsg", Sides::both, vertical_epsg},
    {"latlong", Sides::both, geographic},
    {"longlat", Sides::both, geographic},
    {"ecef", Sides::both, geographic},
    {"utm", Sides::both, utm},
    {"epsg", Sides::both, epsg},
    {"sp83", Sides::both, state_plane},
    {"sp27", Sides::both, state_plane},
    {"lcc", Sides::both, parametric},
    {"aeac", Sides::both, parametric},
    {"transverse_mercator", Sides::both, parametric},
    {"feet", Sides::both, unit},
    {"surveyfeet", Sides::both, unit},
    {"survey_feet", Sides::both, unit},
    {"meter", Sides::both, unit},
    {"elevation_feet", Sides::both, unit},
    {"elevation_surveyfeet", Sides::both, unit},
    {"elevation_survey_feet", Sides::both, unit},
    {"elevation_meter", Sides::both, unit},
    {"precision", Sides::target_only, precision},
    {"elevation_precision", Sides::target_only, precision},
};

bool ProjectionConverter::parse(int argc, char* argv[]) {
  ArgCursor args(argc, argv);
  // Arguments blanked by an earlier parser are skipped. Options this parser takes are consumed,
  // and every other argument is left for the next parser.
  for (int i = 1; i < argc; i++) {
    if (args.blank(i)) continue;
    const char* a = argv[i];
    if (args.is(i, "-h") || args.is(i, "-help")) {
      usage();
      return true;
    }
    // Example: "-target_utm" gives source false and name "-utm". Datum options are tried only
    // without the prefix, and they set datum_ for both sides.
    const bool source = strncmp(a, "-target_", 8) != 0;
    const std::string name = source ? std::string(a) : std::string("-") + (a + 8);
    if (source && apply_datum(a)) {
      args.consume(i);
      continue;
    }
    const Options::Row* row = find_option_row(Options::kRows, name.c_str() + 1);
    if (row && row->sides == (source ? Options::Sides::target_only : Options::Sides::source_only)) {
      row = nullptr;
    }
    const bool vertical = strncmp(name.c_str(), "-vertical_", 10) == 0;
    if (row == nullptr && !vertical) continue;  // not a projection option
    OptionScan scan(args, i);
    Options::Context context{*this, scan, side(source), source, name.c_str()};
    // A handler that fails has already printed its error. i moves to where scan.consume leaves the
    // cursor, past the option's values.
    if (!(row ? row->parse(context) : Options::vertical_named(context))) return false;
    i = scan.consume();
  }
  // Resolving happens only after every option is read, so unit and ellipsoid options still count
  // when given after the system. The exception is a UTM code, which is fixed when -utm is parsed.
  for (bool source : {true, false}) {
    Side& s = side(source);
    if (s.projection.kind == ProjectionDescription::NONE) continue;
    if (!resolve(s, source)) {
      print_error("PROJ does not know the projection of '%s'\n", s.option.c_str());
      return false;
    }
  }
  // infer_vertical_unit must follow resolve, because resolve may set the horizontal factor from
  // the system's unit, and that is the factor it copies.
  for (bool source : {true, false}) {
    Side& s = side(source);
    if (s.vertical_datum > 0 && !resolve_vertical(s, source)) {
      print_error("PROJ does not know the vertical datum of '%s'\n", s.vertical_option.c_str());
      return false;
    }
  }
  // Heights the command line gives no unit for are in that of x and y.
  if (has_projection(true)) infer_vertical_unit(source_);
  // Heights convert along with the points; without a target system there
  // is no conversion, and the option would be dropped without a word.
  if (has_heights(target_) && !has_projection(false)) {
    print_error("'%s' needs a target projection such as '-target_epsg'\n",
                target_.vertical_option.c_str());
    return false;
  }
  return true;
}

// Example: after -nad83 this gives 4269. A datum missing from the table, or one without a
// geographic code such as -grs80's, gives 4326.
int ProjectionConverter::geographic_code() const {
  for (const DatumOption& d : kDatums) {
    if (d.datum == datum_ && d.geographic_cs) return d.geographic_cs;
  }
  return 4326;
}

std::string ProjectionConverter::definition_of(const Side& s) const {
  const ProjectionDescription& p = s.projection;
  const std::string ellps = std::string(" +ellps=") + ellipsoid_name(ellipsoid_);
  // Parametric systems state their unit: metres per unit of the side.
  const F64 to_metre = &s == &source_ ? s.horizontal_factor : 1.0 / s.horizontal_factor;
  const std::string units = format(" +to_meter=%.17g", to_metre) + " +no_defs +type=crs";
  const std::vector<F64>& v = p.parameters;
  // Example from the help text: 1804891.4 in survey_feet gives +x_0 = 1804891.4 * 0.3048006096012,
  // about 550132.0 metres.
  auto false_origin = [&v]() {
    // The false easting and northing are given in the unit of their own value.
    return format(" +x_0=%.17g", v[0] * v[2]) + format(" +y_0=%.17g", v[1] * v[2]);
  };
  switch (p.kind) {
    case ProjectionDescription::NONE:
    case ProjectionDescription::WKT:  // its definition comes with it
      return std::string();
    case ProjectionDescription::LONGLAT:
    case ProjectionDescription::LATLONG:
      // A code from -epsg or from the geo keys wins; a bare -latlong takes the datum's geographic
      // code.
      return "EPSG:" + std::to_string(p.epsg_code ? p.epsg_code : geographic_code());
    case ProjectionDescription::ECEF:
      for (const DatumOption& d : kDatums) {
        // ECEF uses the datum's geocentric code when the table has one, and otherwise a geocent
        // string on the ellipsoid.
        if (d.datum == datum_ && d.geocentric_cs) return "EPSG:" + std::to_string(d.geocentric_cs);
      }
      return "+proj=geocent" + ellps + " +units=m +no_defs +type=crs";
    case ProjectionDescription::UTM:
      if (p.epsg_code) return "EPSG:" + std::to_string(p.epsg_code);
      return "+proj=utm +zone=" + std::to_string(p.utm_zone) + (p.utm_north ? "" : " +south") +
             ellps + units;
    case ProjectionDescription::EPSG:
      return "EPSG:" + std::to_string(p.epsg_code);
    case ProjectionDescription::STATE_PLANE:
      return p.name;
    case ProjectionDescription::LCC:
    case ProjectionDescription::AEAC:
      // A parameter count that does not fit the kind gives an empty definition, which resolve
      // treats as unknown.
      if (v.size() != 7) return std::string();
      return std::string(p.kind == ProjectionDescription::LCC ? "+proj=lcc" : "+proj=aea") +
             format(" +lat_1=%.17g", v[3]) + format(" +lat_2=%.17g", v[4]) +
             format(" +lat_0=%.17g", v[5]) + format(" +lon_0=%.17g", v[6]) + false_origin() +
             ellps + units;
    case ProjectionDescription::TM:
      if (v.size() != 6) return std::string();
      return std::string("+proj=tmerc") + format(" +lat_0=%.17g", v[3]) +
             format(" +lon_0=%.17g", v[4]) + format(" +k_0=%.17g", v[5]) + false_origin() + ellps +
             units;
  }
  return std::string();
}

bool ProjectionConverter::resolve(Side& s, bool source) {
  ProjectionDescription& p = s.projection;
  // Geo keys and WKT set their definition before calling this; only options have it built here. A
  // definition PROJ cannot describe leaves resolved false, which parse and make_reprojection
  // report.
  if (p.definition.empty()) p.definition = definition_of(s);
  p.resolved = !p.definition.empty() && describe_crs(p.definition, &p.facts);
  if (!p.resolved) return false;
  if (p.facts.geographic && p.kind != ProjectionDescription::LATLONG) {
    p.kind = ProjectionDescription::LONGLAT;
  }
  if (p.kind == ProjectionDescription::STATE_PLANE && p.facts.epsg_code) {
    p.epsg_code = p.facts.epsg_code;
  }
  // A system of feet tells the side its unit, unless the user set one.
  if (!s.horizontal_set && !p.facts.geographic && p.facts.unit_to_metre > 0.0) {
    // Example: a system in US survey feet gives kTargetSurveyFeet on the target side and
    // 0.3048006096012 on the source side. A unit of 2 metres gives 0.5 on the target side.
    const F64 metres = snap_unit(p.facts.unit_to_metre);
    s.horizontal_factor = source                  ? metres
                          : metres == kFeet       ? kTargetFeet
                          : metres == kSurveyFeet ? kTargetSurveyFeet
                                                  : 1.0 / metres;
  }
  return true;
}

bool ProjectionConverter::resolve_vertical(Side& s, bool source) {
  F64 unit = 1.0;
  // vertical_unit always records the datum's own unit, because vertical_to_system divides by it
  // even when the user's factor stands.
  s.vertical_resolved = describe_vertical_crs(s.vertical_datum, &unit);
  if (!s.vertical_resolved) return false;
  s.vertical_unit = snap_unit(unit);
  // Heights of a datum in feet are in feet, unless the user said otherwise.
  if (!s.vertical_set && s.vertical_unit != 1.0) {
    s.vertical_factor = source                           ? s.vertical_unit
                        : s.vertical_unit == kFeet       ? kTargetFeet
                        : s.vertical_unit == kSurveyFeet ? kTargetSurveyFeet
                                                         : 1.0 / s.vertical_unit;
  }
  return true;
}

bool ProjectionConverter::shifts_heights() const {
  // Compares the source's heights with those of target_heights(). Two sides on the same named
  // datum need no vertical step.
  const Side& t = target_heights();
  // Heights above the ellipsoid follow the horizontal datum: PROJ moves
  // them whenever that changes.
  return has_heights(source_) &&
         ((source_.ellipsoidal && t.ellipsoidal) || source_.ellipsoidal != t.ellipsoidal ||
          source_.vertical_datum != t.vertical_datum);
}

F64 ProjectionConverter::vertical_to_system(bool source) const {
  // Without a height shift, source heights pass through unchanged and the target gets
  // vertical_scale(). Example with a shift: source heights in feet (0.3048) on a datum in metres
  // give 0.3048 / 1 = 0.3048. An ellipsoidal side counts its unit as 1.
  if (!shifts_heights()) return source ? 1.0 : vertical_scale();
  const Side& s = side(source);
  const Side& h = source ? source_ : target_heights();
  const F64 unit = h.ellipsoidal ? 1.0 : h.vertical_unit;
  // source: file unit -> metres -> system unit; target: the other way.
  return source ? s.vertical_factor / unit : unit * s.vertical_factor;
}

F64 ProjectionConverter::horizontal_to_system(bool source) const {
  const Side& s = side(source);
  const ProjectionDescription& p = s.projection;
  // Degrees stay degrees; parametric systems carry the side's unit already.
  if (!p.resolved || p.facts.geographic || p.facts.unit_to_metre <= 0.0) return 1.0;
  if (p.definition.find("+to_meter=") != std::string::npos) return 1.0;
  // The same unit: exactly 1, whatever digits the unit constants carry.
  const F64 system_unit = snap_unit(p.facts.unit_to_metre);
  const int system_code = system_unit == 1.0           ? 9001
                          : system_unit == kFeet       ? 9002
                          : system_unit == kSurveyFeet ? 9003
                                                       : 0;
  if (system_code == unit_code_of(s.horizontal_factor, !source)) return 1.0;
  // source: file unit -> system unit; target: system unit -> file unit.
  return source ? s.horizontal_factor / p.facts.unit_to_metre
                : p.facts.unit_to_metre * s.horizontal_factor;
}

std::unique_ptr<Reprojection> ProjectionConverter::make_reprojection() const {
  // told_vertical_unit_ is set inside a const method, so the assumed height unit is warned about
  // once per converter, not once per call.
  if (source_.vertical_unit_assumed && !told_vertical_unit_) {
    told_vertical_unit_ = true;
    const F64 unit = source_.horizontal_factor;
    if (unit == kFeet || unit == kSurveyFeet) {
      print_warning("no unit stated for the heights: taking them to be in %s like x and y\n",
                    unit == kFeet ? "feet" : "US survey feet");
    } else {
      print_warning(
          "no unit stated for the heights: taking them to be in units of %g meters like "
          "x and y\n",
          unit);
    }
  }
  // Both sides must be resolved whether or not any heights are converted.
  for (bool source : {true, false}) {
    const Side& s = side(source);
    if (!s.projection.resolved) {
      print_error("PROJ does not know the %s projection '%s'\n", source ? "source" : "target",
                  s.option.empty() ? s.projection.name.c_str() : s.option.c_str());
      return nullptr;
    }
  }
  const std::string& from = source_.projection.definition;
  const std::string& to = target_.projection.definition;
  if (has_heights(target_) && !has_heights(source_)) {
    print_error(
        "no vertical datum known for the heights of the source. give it with a '-vertical_' "
        "option to convert them as '%s' asks\n",
        target_.vertical_option.c_str());
    return nullptr;
  }
  // Without a height shift, a plain horizontal conversion of the two definitions is enough.
  if (!shifts_heights()) return Reprojection::create(from, to);
  const Side& t = target_heights();
  for (bool source : {true, false}) {
    const Side& s = source ? source_ : t;
    if (!s.ellipsoidal && !s.vertical_resolved) {
      print_error("PROJ does not know the vertical datum %d of the %s\n", s.vertical_datum,
                  source ? "source" : "target");
      return nullptr;
    }
  }
  // Horizontal and vertical together, so that PROJ moves the heights too.
  const std::string from_heights = crs_with_heights(from, source_.vertical_datum);
  const std::string to_heights = crs_with_heights(to, t.vertical_datum);
  if (from_heights.empty() || to_heights.empty()) {
    const Side& s = from_heights.empty() ? source_ : t;
    print_error("PROJ cannot give the projection '%s' the heights of '%s'\n", s.option.c_str(),
                s.vertical_option.empty() ? "geo keys" : s.vertical_option.c_str());
    return nullptr;
  }
  // Each side's geoid model contributes its grid names, for example "geoid12b" and "g2012b". These
  // are passed along with the compound systems.
  std::vector<std::string> grids;
  add_geoid_grid_names(source_.geoid, grids);
  add_geoid_grid_names(t.geoid, grids);
  return Reprojection::create(from_heights, to_heights, true, grids);
}

// A datum option describes the geodetic frame of both sides.
bool ProjectionConverter::apply_datum(const char* option) {
  // Only exact option names match, and parse only calls this for options without the target
  // prefix. UTM codes, geographic and geocentric codes and the ellipsoid of both sides then follow
  // this datum.
  for (const DatumOption& d : kDatums) {
    if (strcmp(option, d.option) == 0) {
      datum_ = d.datum;
      ellipsoid_ = d.ellipsoid;
      return true;
    }
  }
  return false;
}

bool ProjectionConverter::set_projection_from_geo_keys(int number_of_keys, const GeoKeyEntry* keys,
                                                       const char* ascii, int ascii_length,
                                                       const F64* doubles, int number_of_doubles) {
  (void)ascii;
  // A negative count, or keys missing while the count is positive, is refused before any state
  // changes. Earlier files' heights are forgotten only after this check.
  if (number_of_keys < 0 || (number_of_keys > 0 && !keys)) return false;
  if (!doubles) number_of_doubles = 0;
  if (!ascii) ascii_length = 0;
  int model = 0, projected_code = 0, geographic_code = 0, transform = 0;
  bool units_from_key = false;
  std::vector<F64> params;
  Side& s = source_;
  forget_input_heights(s);
  bool vertical_unit_from_key = false;
  for (int k = 0; k < number_of_keys; k++) {
    const GeoKeyEntry& e = keys[k];
    // Values that live in the parameter records must lie inside them.
    if (e.tiff_tag_location == 34736) {
      // A key whose offset plus count runs past the doubles record is skipped.
      if (int(e.value_offset) + int(e.count) > number_of_doubles) continue;
      // Parameter keys 3078 to 3096 contribute their first double, in the order the file lists
      // them.
      if (e.key_id >= 3078 && e.key_id <= 3096 && e.count >= 1)
        params.push_back(doubles[e.value_offset]);
      continue;
    }
    if (e.tiff_tag_location == 34737) {
      // ASCII values are only bounds-checked here; the whole record goes to crs_from_geo_keys.
      if (int(e.value_offset) + int(e.count) > ascii_length) continue;
      continue;
    }
    // Other tag locations are ignored. For the rest, value_offset is the value itself.
    if (e.tiff_tag_location != 0) continue;
    const int value = e.value_offset;
    F64 factor;
    // Key 1024 is read as the model (2 geographic, 3 geocentric below). Keys 2048 and 3072 are
    // read as the geographic and projected codes, and 3075 as the kind of a user-defined
    // projection. Key 2050 overwrites the converter-wide datum_ that both sides' code lookups
    // read.
    switch (e.key_id) {
      case 1024:
        model = value;
        break;
      case 2048:
        geographic_code = value;
        break;
      case 2050:
        datum_ = value;
        break;
      case 3072:
        projected_code = value;
        break;
      case 3075:
        transform = value;
        break;
      case 2052:
      case 3076:
        if (factor_of_unit_key(
                value, e.key_id == 2052 ? "GeogLinearUnitsGeoKey" : "set_ProjLinearUnitsGeoKey",
                keys_of_, &factor)) {
          s.horizontal_factor = factor;
          units_from_key = true;
        }
        break;
      case 4099:
        // The command line's unit for the heights wins over the file's.
        if (s.vertical_unit_option) break;
        if (factor_of_unit_key(value, "set_VerticalUnitsGeoKey", keys_of_, &factor)) {
          s.vertical_factor = factor;
          vertical_unit_from_key = true;
        }
        break;
      case 4096:
        // A vertical datum from the command line wins over the file's, as the unit does above.
        if (s.vertical_from_option) break;
        // 5001 to 5033 are the ellipsoids' own heights; 32767 says nothing.
        if (value >= 5001 && value <= 5033) {
          s.ellipsoidal = true;
        } else if (value != 32767) {
          s.vertical_datum = value;
        }
        break;
      default:
        break;
    }
  }
  ProjectionDescription p;
  // Model 2, or only a geographic code, gives LONGLAT, with 32767 stored as no code. Otherwise
  // model 3 gives ECEF, then a projected code is used, then a projection kind with the collected
  // parameters. Example: 1024=1 with 3072=26915 gives UTM zone 15 north.
  if (model == 2 || (model == 0 && projected_code == 0 && geographic_code != 0)) {
    p.kind = ProjectionDescription::LONGLAT;
    p.epsg_code = geographic_code == 32767 ? 0 : geographic_code;
  } else if (model == 3) {
    p.kind = ProjectionDescription::ECEF;
  } else if (projected_code != 0 && projected_code != 32767) {
    set_code(p, projected_code);
  } else if (transform != 0) {
    p.kind = transform == 8    ? ProjectionDescription::LCC
             : transform == 11 ? ProjectionDescription::AEAC
                               : ProjectionDescription::TM;
    p.parameters = params;
  }
  // Systems by code are PROJ's; user-defined ones are read by libgeotiff.
  if (p.epsg_code) {
    p.definition = "EPSG:" + std::to_string(p.epsg_code);
  } else if (p.kind != ProjectionDescription::NONE) {
    p.definition =
        crs_from_geo_keys(number_of_keys, keys, ascii, ascii_length, doubles, number_of_doubles);
  }
  s.projection = p;
  s.option = "geo keys";
  // resolve takes the system's unit only when no unit key was read. Afterwards the side counts as
  // set either way.
  s.horizontal_set = units_from_key;
  // Geo keys PROJ cannot read still tell the units; only a conversion needs more.
  if (!p.definition.empty()) resolve(s, true);
  s.horizontal_set = true;
  if (!s.vertical_from_option && s.vertical_datum > 0) {
    // A datum PROJ does not know only matters once heights are converted.
    const bool vertical_set = s.vertical_set;
    s.vertical_set = vertical_set || vertical_unit_from_key;
    resolve_vertical(s, true);
    s.vertical_set = vertical_set;
  }
  // Without a unit key, heights may take the unit of x and y.
  if (!vertical_unit_from_key) infer_vertical_unit(s);
  return true;
}

// Clears what an earlier file left on a side and keeps what options set. The vertical datum and
// geoid stay when vertical_from_option is set, and the height factor stays when
// vertical_unit_option is set.
void ProjectionConverter::forget_input_heights(Side& s) {
  if (!s.vertical_from_option) {
    s.vertical_datum = 0;
    s.geoid.clear();
    s.ellipsoidal = false;
    s.vertical_resolved = false;
    s.vertical_unit = 1.0;
  }
  if (!s.vertical_unit_option) s.vertical_factor = 1.0;
  s.vertical_unit_assumed = false;
}

void ProjectionConverter::infer_vertical_unit(Side& s) {
  // A named vertical datum states its own unit; heights above the
  // ellipsoid are metres; degrees say nothing about heights.
  if (s.vertical_unit_option || s.ellipsoidal || s.vertical_resolved) return;
  if (s.projection.geographic() || s.projection.kind == ProjectionDescription::ECEF) return;
  // Heights in metres need nothing. Otherwise, for example x and y in feet (0.3048) with no
  // vertical unit, heights take 0.3048 too, and make_reprojection warns about the assumption.
  if (s.horizontal_factor == 1.0) return;
  s.vertical_factor = s.horizontal_factor;
  s.vertical_unit_assumed = true;
}

bool ProjectionConverter::set_projection_from_wkt(const char* text, size_t size) {
  if (!text || size == 0) return false;
  WktCrs crs;
  // strnlen stops at size, so text need not be terminated within it.
  if (!read_wkt_crs(std::string(text, strnlen(text, size)), &crs)) return false;
  Side& s = source_;
  ProjectionDescription p;
  p.kind = ProjectionDescription::WKT;
  p.definition = crs.horizontal;
  p.name = "WKT";
  // A copy is resolved so that WKT PROJ cannot read leaves source_ as it was. horizontal_set false
  // lets the system's unit set the factor.
  Side candidate = s;
  candidate.projection = p;
  candidate.option = "WKT";
  candidate.horizontal_set = false;
  if (!resolve(candidate, true)) return false;
  s = candidate;
  // The code PROJ found for the text, if any, is what lets get_geo_keys write keys for a WKT side.
  s.projection.epsg_code = s.projection.facts.epsg_code;
  s.horizontal_set = true;
  forget_input_heights(s);
  if (!crs.has_vertical) {
    infer_vertical_unit(s);
    return true;
  }
  // The WKT's unit for heights replaces the factor that forget_input_heights reset, unless an
  // option gave one.
  if (!s.vertical_unit_option) s.vertical_factor = snap_unit(crs.vertical_unit_to_metre);
  if (!s.vertical_from_option && crs.vertical_code > 0) {
    s.vertical_datum = crs.vertical_code;
    // The text's own unit for the heights, not the datum's usual one.
    const bool vertical_set = s.vertical_set;
    s.vertical_set = true;
    resolve_vertical(s, true);
    s.vertical_set = vertical_set;
  }
  return true;
}

ProjectionConverter::CrsFrom ProjectionConverter::set_source_from_header(const LASheader& h,
                                                                         const char* name) {
  // keys_of_ names the file in warnings only during this call, because Forget clears it on every
  // return.
  keys_of_ = name ? name : "";
  struct Forget {
    std::string& name;
    ~Forget() { name.clear(); }
  } forget{keys_of_};
  const bool keys = h.vlr_geo_keys && h.geo_key_entries && h.geo_key_count > 0;
  const bool wkt = h.wkt_coordinate_system && h.wkt_coordinate_system_size > 0;
  // LAS 1.4 states the system of point types 6 to 10 as WKT only.
  const bool wkt_first =
      (h.point_data_format & 0x3F) >= 6 || (h.global_encoding & LASheader::kGlobalEncodingWkt) != 0;
  // WKT is tried first when the point format or the encoding bit prefers it, or when there are no
  // keys. A failure is warned about once per converter, then the keys are used if there are any.
  if (wkt && (wkt_first || !keys)) {
    if (set_projection_from_wkt(h.wkt_coordinate_system, size_t(h.wkt_coordinate_system_size))) {
      return CrsFrom::wkt;
    }
    if (!told_unreadable_wkt_) {
      told_unreadable_wkt_ = true;
      if (keys_of_.empty()) {
        print_warning("PROJ cannot read the WKT of the coordinate system%s\n",
                      keys ? ". using the geo keys" : "");
      } else {
        print_warning("PROJ cannot read the WKT of the coordinate system of '%s'%s\n",
                      keys_of_.c_str(), keys ? ". using the geo keys" : "");
      }
    }
  }
  // Keys are read after an absent or failed WKT. If they name no system and WKT was not preferred,
  // the WKT gets its turn.
  if (keys) {
    set_projection_from_geo_keys(int(h.geo_key_count),
                                 reinterpret_cast<const GeoKeyEntry*>(h.geo_key_entries),
                                 h.geo_ascii_params, int(h.geo_ascii_params_size),
                                 h.geo_double_params, int(h.geo_double_params_count));
    // Keys that name no system leave it to a WKT beside them.
    if (!has_projection(true) && wkt && !wkt_first &&
        set_projection_from_wkt(h.wkt_coordinate_system, size_t(h.wkt_coordinate_system_size))) {
      return CrsFrom::wkt;
    }
    return CrsFrom::geo_keys;
  }
  // An earlier input's system must not make this one's degrees.
  clear_source_projection();
  // Without keys or a readable WKT, the source is reset to metres with no heights, and
  // CrsFrom::none reports that no system was found.
  set_source_horizontal_units_to_meter();
  forget_input_heights(source_);
  return CrsFrom::none;
}

namespace {

// Metres per unit of a side's factor: the source's is that already, the
// target's is its inverse (our constants for the feet, exactly).
F64 metres_per_unit(F64 factor, bool source) {
  // Example: kTargetFeet gives 0.3048 exactly, rather than 1 / 3.28083989501..., which could
  // differ in the last bit.
  if (source) return factor;
  if (factor == kTargetFeet) return kFeet;
  if (factor == kTargetSurveyFeet) return kSurveyFeet;
  return 1.0 / factor;
}

}  // namespace

int ProjectionConverter::stated_vertical_code(bool source) const {
  const Side& s = side(source);
  // Heights that keep their datum on the way keep it.
  const Side& h = source || has_heights(s) ? s : source_;
  // Ellipsoidal heights, and datums PROJ did not resolve, give 0, so no vertical key or vertical
  // WKT part is written.
  if (h.ellipsoidal || h.vertical_datum <= 0 || !h.vertical_resolved) return 0;
  return vertical_crs_in_unit(h.vertical_datum, metres_per_unit(s.vertical_factor, source));
}

bool ProjectionConverter::get_wkt(bool source, std::string& wkt) const {
  wkt.clear();
  const Side& s = side(source);
  const ProjectionDescription& p = s.projection;
  if (!p.resolved || p.definition.empty()) return false;
  // Degrees have no length unit and are passed as 0.
  const F64 xy = p.facts.geographic ? 0.0 : metres_per_unit(s.horizontal_factor, source);
  wkt = crs_as_wkt(p.definition, xy, stated_vertical_code(source),
                   metres_per_unit(s.vertical_factor, source));
  return !wkt.empty();
}

bool ProjectionConverter::get_geo_keys(bool source, std::vector<GeoKeyEntry>& keys,
                                       std::vector<F64>& doubles) const {
  keys.clear();
  doubles.clear();
  const Side& s = side(source);
  const ProjectionDescription& p = s.projection;
  const int vertical_datum = stated_vertical_code(source);
  // Inline keys hold their value in the entry. Double keys hold an index into doubles with
  // location 34736, which is the location set_projection_from_geo_keys reads doubles from.
  auto add = [&keys](U16 id, U16 value) { keys.push_back(GeoKeyEntry{id, 0, 1, value}); };
  auto add_double = [&keys, &doubles](U16 id, F64 value) {
    keys.push_back(GeoKeyEntry{id, 34736, 1, U16(doubles.size())});
    doubles.push_back(value);
  };
  const int geographic_cs = geographic_code();
  switch (p.kind) {
    case ProjectionDescription::NONE:
      return false;
    case ProjectionDescription::LONGLAT:
    case ProjectionDescription::LATLONG:
      add(1024, 2);
      add(2048, U16(p.epsg_code ? p.epsg_code : geographic_cs));
      add(2054, 9102);
      add(4099, U16(vertical_unit_code(source)));
      if (vertical_datum) add(4096, U16(vertical_datum));
      break;
    case ProjectionDescription::ECEF:
      add(1024, 3);
      add(2048, U16(geographic_cs));
      add(3076, 9001);
      break;
    case ProjectionDescription::STATE_PLANE:
    case ProjectionDescription::WKT:
      // STATE_PLANE and WKT sides get keys only through a code PROJ found; with one they are
      // written like EPSG below.
      if (p.epsg_code <= 0) {
        print_error("no geo keys known for the projection '%s'\n", s.option.c_str());
        return false;
      }
      [[fallthrough]];
    case ProjectionDescription::UTM:
    case ProjectionDescription::EPSG:
      // A code that fits 16 bits is written as the projected code. A UTM zone whose code is 0
      // falls through to the transverse Mercator keys.
      if (p.epsg_code > 0 && p.epsg_code < 65535) {
        add(1024, 1);
        add(3072, U16(p.epsg_code));
        add(3076, U16(horizontal_unit_code(source)));
        add(4099, U16(vertical_unit_code(source)));
        if (vertical_datum) add(4096, U16(vertical_datum));
        break;
      }
      // A UTM zone without a code of its datum: a transverse Mercator.
      add(1024, 1);
      add(3072, 32767);
      add(3074, 32767);
      add(3075, 1);
      add(3076, U16(horizontal_unit_code(source)));
      add(2048, U16(geographic_cs));
      // Example: zone 32 gives a central meridian of -183 + 6 * 32 = 9. Northern zones get a false
      // northing of 0 and southern ones 10000000, before division by the side's factor.
      add_double(3080, -183.0 + 6.0 * p.utm_zone);
      add_double(3081, 0.0);
      add_double(3082, 500000.0 / s.horizontal_factor);
      add_double(3083, (p.utm_north ? 0.0 : 10000000.0) / s.horizontal_factor);
      add_double(3092, 0.9996);
      add(4099, U16(vertical_unit_code(source)));
      if (vertical_datum) add(4096, U16(vertical_datum));
      break;
    case ProjectionDescription::LCC:
    case ProjectionDescription::AEAC:
    case ProjectionDescription::TM: {
      const std::vector<F64>& v = p.parameters;
      add(1024, 1);
      add(3072, 32767);
      add(3074, 32767);
      add(3075, U16(p.kind == ProjectionDescription::LCC    ? 8
                    : p.kind == ProjectionDescription::AEAC ? 11
                                                            : 1));
      add(3076, U16(horizontal_unit_code(source)));
      add(2048, U16(geographic_cs));
      // Seven values come from -lcc or -aeac and six from -transverse_mercator, laid out as in
      // definition_of. LCC and AEAC use different keys for the latitude of origin and the central
      // meridian.
      if (v.size() == 7) {
        add_double(3078, v[3]);
        add_double(3079, v[4]);
        add_double(p.kind == ProjectionDescription::LCC ? 3085 : 3081, v[5]);
        add_double(p.kind == ProjectionDescription::LCC ? 3084 : 3080, v[6]);
      } else if (v.size() == 6) {
        add_double(3081, v[3]);
        add_double(3080, v[4]);
        add_double(3092, v[5]);
      }
      // The false origin is the value times its unit, divided by the side's horizontal factor. A
      // zero unit writes no false origin.
      if (v.size() >= 3 && v[2] != 0.0) {
        add_double(3082, v[0] * v[2] / s.horizontal_factor);
        add_double(3083, v[1] * v[2] / s.horizontal_factor);
      }
      add(4099, U16(vertical_unit_code(source)));
      if (vertical_datum) add(4096, U16(vertical_datum));
      break;
    }
  }
  return true;
}

namespace {

// Rows with a null option start a section, and rows with an empty option continue the text of the
// row above.
const OptionHelp kProjectionHelp[] = {
    {nullptr, "Coordinate system of the points (when their file states none, or a wrong one):"},
    {"-epsg 2994", "the system of this EPSG code"},
    {"-utm 32N", "UTM zone 32 north (S: south) on WGS84"},
    {"-latlong", "longitude and latitude in degrees (also -longlat)"},
    {"-ecef", "earth-centred, earth-fixed x, y, z"},
    {"-lcc 609601.22 0.0 meter 34.33333 36.16666 33.75 -79",
     "Lambert conformal conic: false easting and northing,"},
    {"", "their unit, standard parallels 1 and 2, latitude of origin, central meridian"},
    {"-transverse_mercator 1804891.4 0.0 survey_feet 0.0 -85.6666 0.99996",
     "transverse Mercator: false"},
    {"", "easting and northing, their unit, latitude of origin, central meridian, scale"},
    {"-aeac 0.0 0.0 meter 29.5 45.5 23.0 -96.0", "Albers equal-area conic: as -lcc"},
    {"-sp83 CO_N", "a state plane zone on NAD83; -sp27 CA_I one on NAD27"},
    {"-wgs84", "the datum; also -wgs72 -nad83 -nad27 -etrs89 -gda94 -gda2020 -osgb1936"},
    {"-ellipsoid 23", "the ellipsoid by its number"},
    {"-feet", "x and y are in feet; -surveyfeet: US survey feet, -meter: metres"},
    {"-elevation_feet", "z is in feet; -elevation_surveyfeet, -elevation_meter the same"},
    {"-vertical_navd88", "the heights' vertical datum; also -vertical_wgs84 (ellipsoidal)"},
    {"-vertical_epsg 5703", "the heights' vertical datum by its EPSG code"},
    {nullptr, "Coordinate system to convert the points into:"},
    {"-target_epsg 32632", "convert into the system of this EPSG code"},
    {"-target_utm 32N", "convert into this UTM zone"},
    {"-target_feet", "write x and y in feet (also -target_surveyfeet, -target_meter)"},
    {"-target_epsg 32632 -target_vertical_epsg 5773",
     "convert the heights into this vertical datum too"},
    {"-target_precision 0.01", "scale factor of the converted x and y"},
};

}  // namespace

OptionHelpTable ProjectionConverter::help() {
  return help_table(kProjectionHelp);
}

void ProjectionConverter::usage() const {
  print_option_help(help());
}
