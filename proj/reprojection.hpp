// Coordinate reference systems and conversions between them, from PROJ.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "las/core/types.hpp"

struct GeoKeyEntry;

// What PROJ tells about one coordinate reference system.
struct CrsFacts {
  bool geographic = false;  // degrees of longitude and latitude
  bool geocentric = false;
  F64 unit_to_metre = 1.0;  // of the horizontal axes; 0 for degrees
  int epsg_code = 0;        // of the whole system, 0 when it has none
};

// Resolves `definition` ("EPSG:2994", a "+proj=..." text, ...); false when
// PROJ cannot make a coordinate reference system of it. Prints nothing.
bool describe_crs(const std::string& definition, CrsFacts* facts);

// Whether PROJ knows `code` as a vertical system; `*unit_to_metre` is then
// the unit of its heights. Prints nothing.
bool describe_vertical_crs(int code, F64* unit_to_metre);

// The vertical system of PROJ's catalogue with the datum and direction of
// the vertical system `code` and heights in `unit_to_metre` metres: `code`
// itself when its unit is that, else a sibling such as NAVD88 height for
// NAVD88 height (ftUS); 0 when there is none or PROJ does not know `code`.
// Prints nothing.
int vertical_crs_in_unit(int code, F64 unit_to_metre);

// The system `horizontal` with heights: above the vertical system
// `vertical_code`, or with code 0 above the ellipsoid of its own datum.
// Empty when PROJ cannot make such a system. Prints nothing.
std::string crs_with_heights(const std::string& horizontal, int vertical_code);

// What PROJ reads in a coordinate system's OGC WKT.
struct WktCrs {
  // The horizontal part as a definition PROJ reads back, with the datum
  // shift the text states kept, so that conversions are those of the text.
  std::string horizontal;
  bool has_vertical = false;         // the text names a vertical system
  int vertical_code = 0;             // its EPSG code, 0 when it has none
  F64 vertical_unit_to_metre = 1.0;  // of its heights
};

// False when PROJ makes no horizontal (geographic, projected or
// geocentric) system of `wkt`. Prints nothing.
bool read_wkt_crs(const std::string& wkt, WktCrs* crs);

// The OGC WKT (the dialect most LAS readers know, else PROJ's newer one)
// of the system `horizontal` with its x and y in `horizontal_unit` metres
// (0 keeps the system's own unit; degrees stay degrees) and heights in
// `vertical_unit` metres, above the vertical system `vertical_code` or, with
// 0, of no named datum: the heights are then stated only when their unit is
// not that of x and y. Empty when PROJ cannot write it. Prints nothing.
std::string crs_as_wkt(const std::string& horizontal, F64 horizontal_unit, int vertical_code,
                       F64 vertical_unit);

// A PROJ definition of a user-defined system given by geo keys, through
// libgeotiff, on the datum (or geographic system) the keys name; empty
// when the keys do not describe one it can read.
std::string crs_from_geo_keys(int number_of_keys, const GeoKeyEntry* keys, const char* ascii,
                              int ascii_length, const F64* doubles, int number_of_doubles);

// A conversion from one system to another, set up once and applied to
// batches of points. x is east (or longitude), y north (or latitude).
class Reprojection {
 public:
  ~Reprojection();
  Reprojection(const Reprojection&) = delete;
  Reprojection& operator=(const Reprojection&) = delete;

  // Nothing after printing one error when PROJ finds no conversion. With
  // `heights` the systems carry heights of different datums, and a
  // conversion that would leave them as they are (PROJ's fallback when a
  // geoid grid is missing) is refused with one error naming the grid.
  // Non-empty `grids` allow only conversions through a grid whose name
  // holds one of them (a geoid model asked for by name).
  static std::unique_ptr<Reprojection> create(const std::string& source, const std::string& target,
                                              bool heights = false,
                                              const std::vector<std::string>& grids = {});

  // Converts the n points in place; false when a point cannot be converted,
  // with `*failed` the index of the first such point (its values are lost).
  bool convert(F64* x, F64* y, F64* z, size_t n, size_t* failed);

  // Between two horizontal systems, points may be interpolated between
  // exact conversions at the corners of small cells, for results quantized
  // with `scale` and `offset` (x, y and z, in the target system's units): a
  // cell whose centre is off by more than a thousandth of the scale, a cell
  // with a corner PROJ cannot convert, and a value that lands near a
  // rounding edge are converted exactly instead, so that every point
  // quantizes as PROJ's own conversion does. Between horizontal systems z
  // stays as it is. In a conversion of heights the cells span the heights
  // from `lowest` to `highest` (source system units) too: corners at both
  // ends, the centre checked at both ends and half way up, and heights
  // outside that range go through PROJ. Returns whether it is on.
  bool interpolate(const F64 scale[3], const F64 offset[3], F64 lowest, F64 highest);

 private:
  Reprojection() = default;
  struct State;
  std::unique_ptr<State> state_;
};

// Metres along the meridian per degree of latitude at `latitude` (degrees),
// on the WGS 84 ellipsoid.
F64 metres_per_degree_of_latitude(F64 latitude);
// Metres of one degree of longitude along the parallel at this latitude
// (WGS84).
F64 metres_per_degree_of_longitude(F64 latitude);
