// The part of the projection converter that the tools rely on: its options,
// the units of the source and target, and geo keys in and out.
#pragma once

#include <string>
#include <vector>

#include "las/core/option_scan.hpp"
#include "las/core/types.hpp"
#include "proj/reprojection.hpp"

class LASheader;

struct GeoKeyEntry {
  U16 key_id = 0;
  U16 tiff_tag_location = 0;
  U16 count = 0;
  U16 value_offset = 0;
};

struct ProjectionDescription {
  enum Kind { NONE, LONGLAT, LATLONG, ECEF, UTM, EPSG, LCC, TM, AEAC, STATE_PLANE, WKT };
  Kind kind = NONE;
  int epsg_code = 0;  // projected (or geographic) CS code where known, 0 otherwise
  int utm_zone = 0;
  bool utm_north = true;
  std::string name;
  // Parameters of the parametric projections, in their option order.
  std::vector<F64> parameters;
  // The system as PROJ reads it, and what PROJ told about it; `resolved`
  // false when PROJ does not know it.
  std::string definition;
  bool resolved = false;
  CrsFacts facts;
  bool geographic() const { return kind == LONGLAT || kind == LATLONG; }
};

class ProjectionConverter {
 public:
  ProjectionConverter();

  // Consumes the options it knows; false after printing a message on a bad one.
  bool parse(int argc, char* argv[]);

  bool has_projection(bool source = true) const {
    return side(source).projection.kind != ProjectionDescription::NONE;
  }
  const ProjectionDescription& projection(bool source = true) const {
    return side(source).projection;
  }
  // 9000 geographic, 9001 metre, 9002 foot, 9003 US survey foot.
  int horizontal_unit_code(bool source = true) const;
  int vertical_unit_code(bool source = true) const;
  F64 horizontal_factor(bool source = true) const { return side(source).horizontal_factor; }
  F64 vertical_factor(bool source = true) const { return side(source).vertical_factor; }
  int vertical_datum_code(bool source = true) const { return side(source).vertical_datum; }
  // Whether the side's heights are above the ellipsoid (-vertical_wgs84).
  bool ellipsoidal_heights(bool source = true) const { return side(source).ellipsoidal; }
  // Whether a conversion goes through PROJ with heights: both sides know
  // their vertical datum (the target keeps the source's unless it names
  // one) and they differ, or both are ellipsoidal heights.
  bool shifts_heights() const;
  int datum_code() const { return datum_; }

  // The projection and units described by a geo-key directory become the source.
  // Every key's location, count and offset is checked against the parameter records.
  bool set_projection_from_geo_keys(int number_of_keys, const GeoKeyEntry* keys, const char* ascii,
                                    int ascii_length, const F64* doubles, int number_of_doubles);
  // The system an OGC WKT text describes becomes the source, with its
  // units; false (nothing changed) when PROJ cannot read it.
  bool set_projection_from_wkt(const char* text, size_t size);
  // Where a file's system came from.
  enum class CrsFrom { none, geo_keys, wkt };
  // The source from a file's header: its WKT for point types 6 to 10 or
  // when the WKT bit is set, else its geo keys; the other kind when the
  // first is missing or unreadable. With neither, no projection and metres.
  // `name`, when given, is the file the header belongs to, which the
  // warnings about its keys name.
  CrsFrom set_source_from_header(const LASheader& header, const char* name = nullptr);
  void set_source_horizontal_units_to_meter();
  // An input without geo keys: no projection known for its points.
  void clear_source_projection() { source_.projection = ProjectionDescription(); }
  void set_source_vertical_units_to_meter();

  // Geo keys (and double parameters) describing a side; false without a projection.
  bool get_geo_keys(bool source, std::vector<GeoKeyEntry>& keys, std::vector<F64>& doubles) const;

  // The OGC WKT describing a side, its units and heights; false without a
  // projection or when PROJ cannot write it.
  bool get_wkt(bool source, std::string& wkt) const;
  // The EPSG code of the vertical system a side's records state: that of
  // its heights' datum in the side's unit for heights, 0 when PROJ knows
  // none (a code it does not know is not passed on).
  int stated_vertical_code(bool source) const;

  // Its options, one line each with what it does.
  static OptionHelpTable help();
  void usage() const;

  // A conversion of points in the source's units to points in the target's,
  // for sides whose systems PROJ knows; nothing after printing one error.
  std::unique_ptr<Reprojection> make_reprojection() const;
  // Factors the points are multiplied with before (source) and after
  // (target) the conversion, when their units are not those of the system.
  F64 horizontal_to_system(bool source) const;
  // Metres of the source's elevations in the target's elevation units.
  F64 vertical_scale() const { return source_.vertical_factor * target_.vertical_factor; }
  // The same for elevations: before the conversion (source) and after it
  // (target). Heights that keep their datum are only scaled, after it.
  F64 vertical_to_system(bool source) const;
  // The -target_precision and -target_elevation_precision values, 0 when not given.
  F64 target_precision() const { return target_precision_; }
  F64 target_elevation_precision() const { return target_elevation_precision_; }

 private:
  struct Options;  // the option table
  bool apply_datum(const char* option);

  struct Side {
    ProjectionDescription projection;
    F64 horizontal_factor = 1.0;
    F64 vertical_factor = 1.0;
    bool horizontal_set = false;
    bool vertical_set = false;
    int vertical_datum = 0;    // EPSG code of the vertical CS, 0 when unknown
    bool ellipsoidal = false;  // heights above the ellipsoid instead
    std::string geoid;         // the geoid model named, "geoid12b", or empty
    bool vertical_from_option = false;
    bool vertical_resolved = false;      // PROJ knows `vertical_datum`
    F64 vertical_unit = 1.0;             // metres per unit of the vertical CS
    std::string vertical_option;         // the option that set the heights
    bool vertical_unit_option = false;   // an -elevation_ option set the unit
    bool vertical_unit_assumed = false;  // no unit stated: that of x and y
    std::string option;                  // the option that set the projection
  };
  // Asks PROJ for the side's system; its unit becomes the side's unless
  // one was set explicitly. False when PROJ does not know it.
  bool resolve(Side& s, bool source);
  // The same for the side's vertical datum.
  bool resolve_vertical(Side& s, bool source);
  // Forgets what an earlier input said about its heights; the command
  // line's statements stay.
  static void forget_input_heights(Side& s);
  // Heights without a stated unit are in the unit of x and y.
  static void infer_vertical_unit(Side& s);
  static bool has_heights(const Side& s) { return s.ellipsoidal || s.vertical_datum > 0; }
  // The target's heights: its own, or the source's kept on the way.
  const Side& target_heights() const { return has_heights(target_) ? target_ : source_; }
  std::string definition_of(const Side& s) const;
  int geographic_code() const;
  const Side& side(bool source) const { return source ? source_ : target_; }
  Side& side(bool source) { return source ? source_ : target_; }
  int utm_code(int zone, bool north) const;

  Side source_;
  Side target_;
  int datum_ = 6326;      // geodetic datum code; WGS 84 to start with
  int ellipsoid_ = 7030;  // ellipsoid code of EPSG 4326
  F64 target_precision_ = 0.0;
  F64 target_elevation_precision_ = 0.0;
  mutable bool told_vertical_unit_ = false;
  bool told_unreadable_wkt_ = false;
  // The file whose geo keys are being read, for the warnings about them.
  std::string keys_of_;
};
