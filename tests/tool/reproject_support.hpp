// Helpers of the reprojection tests: PROJ's own conversions, surveys
// written in other systems, and the points of a written file.
#pragma once

#include <gtest/gtest.h>
#include <proj.h>
#include <proj_experimental.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "las/io/lasreader_las.hpp"
#include "las/io/laswriter_las.hpp"
#include "tools/survey_generator.hpp"

// One PROJ conversion, east (or longitude) first.
class ProjPair {
 public:
  ProjPair(const char* from, const char* to) : ctx_(proj_context_create()) {
    PJ* raw = proj_create_crs_to_crs(ctx_, from, to, nullptr);
    if (raw) {
      pj_ = proj_normalize_for_visualization(ctx_, raw);
      proj_destroy(raw);
    }
  }
  ~ProjPair() {
    if (pj_) proj_destroy(pj_);
    proj_context_destroy(ctx_);
  }
  bool ok() const { return pj_ != nullptr; }
  void convert(double& x, double& y) const {
    PJ_COORD c = proj_coord(x, y, 0, 0);
    c = proj_trans(pj_, PJ_FWD, c);
    x = c.xy.x;
    y = c.xy.y;
  }

 private:
  PJ_CONTEXT* ctx_;
  PJ* pj_ = nullptr;
};

// One PROJ conversion with heights, east first: a system given as "3D:..."
// is the horizontal one with ellipsoidal heights.
class ProjHeights {
 public:
  ProjHeights(const char* from, const char* to) : ctx_(proj_context_create()) {
    PJ* a = make(from);
    PJ* b = make(to);
    if (a && b) {
      PJ* raw = proj_create_crs_to_crs_from_pj(ctx_, a, b, nullptr, nullptr);
      if (raw) {
        pj_ = proj_normalize_for_visualization(ctx_, raw);
        proj_destroy(raw);
      }
    }
    if (a) proj_destroy(a);
    if (b) proj_destroy(b);
  }
  ~ProjHeights() {
    if (pj_) proj_destroy(pj_);
    proj_context_destroy(ctx_);
  }
  bool ok() const { return pj_ != nullptr; }
  void convert(double& x, double& y, double& z) const {
    PJ_COORD c = proj_coord(x, y, z, 0);
    c = proj_trans(pj_, PJ_FWD, c);
    x = c.xyz.x;
    y = c.xyz.y;
    z = c.xyz.z;
  }

 private:
  PJ* make(const char* definition) {
    if (strncmp(definition, "3D:", 3) != 0) return proj_create(ctx_, definition);
    PJ* flat = proj_create(ctx_, definition + 3);
    if (!flat) return nullptr;
    PJ* raised = proj_crs_promote_to_3D(ctx_, nullptr, flat);
    proj_destroy(flat);
    return raised;
  }
  PJ_CONTEXT* ctx_;
  PJ* pj_ = nullptr;
};

// How a survey is written in another system.
// A system as PROJ writes it in the WKT dialect most LAS files carry.
inline std::string wkt_of(const char* definition) {
  PJ_CONTEXT* ctx = proj_context_create();
  PJ* crs = proj_create(ctx, definition);
  std::string text;
  if (crs) {
    const char* const options[] = {"MULTILINE=NO", nullptr};
    const char* wkt = proj_as_wkt(ctx, crs, PJ_WKT1_GDAL, options);
    if (wkt) text = wkt;
    proj_destroy(crs);
  }
  proj_context_destroy(ctx);
  return text;
}

struct ConvertedSurvey {
  const char* system = "EPSG:32611";  // of the written coordinates
  std::vector<LASvlrKeyEntry> keys;   // geo keys stated, none when empty
  std::vector<F64> doubles;           // their double parameters
  std::string wkt;                    // WKT stated, none when empty
  U8 point_type = 1;                  // 6 and up are written as LAS 1.4
  F64 scale = 0.01;
  F64 z_factor = 1.0;  // metres per unit of the stored heights
  I64 points = 2000;
  F64 fine = 0.0;
  // Where the generator's coordinates are taken to lie: its own UTM zone 11
  // north, or another system whose area the written one covers.
  const char* home = "EPSG:32611";
  // Adds other records to the header before it is written.
  std::function<void(LASheader&)> more;
};

// The generator's survey written in another system: coordinates converted
// by PROJ, quantized with `scale`, offsets near the data, and the given geo
// keys and WKT. With `fine` every coordinate also moves by up to a
// centimetre and is stored in quanta of `fine`, so that converted points
// do not all share one fraction of the output's quantum.
inline bool write_converted_survey(const std::string& path, const ConvertedSurvey& c) {
  SurveySpec spec;
  spec.points = c.points;
  spec.point_type = c.point_type;
  LASheader source;
  make_survey_header(spec, source);
  ProjPair pair(c.home, c.system);
  if (!pair.ok()) return false;
  double cx = 500300.0, cy = 4000300.0;
  pair.convert(cx, cy);
  LASheader header;
  make_survey_header(spec, header);
  const F64 fine = c.fine, z_factor = c.z_factor;
  header.x_scale_factor = header.y_scale_factor = fine > 0.0 ? fine : c.scale;
  if (fine > 0.0) header.z_scale_factor = fine;
  header.x_offset = std::round(cx);
  header.y_offset = std::round(cy);
  header.remove_vlr("LASF_Projection", 34735);
  if (!c.keys.empty() && !header.set_geo_keys(I32(c.keys.size()), c.keys.data())) return false;
  if (!c.doubles.empty() &&
      !header.set_geo_double_params(I32(c.doubles.size()), c.doubles.data())) {
    return false;
  }
  if (!c.wkt.empty() && !header.set_wkt(c.wkt)) return false;
  // Older point types carry a WKT only beside their keys, without the bit.
  if (c.point_type < 6) header.global_encoding &= U16(~16u);
  if (c.more) c.more(header);
  LASpoint in, out;
  if (!in.init_layout(&source, source.point_data_format, source.point_data_record_length,
                      nullptr) ||
      !out.init_layout(&header, header.point_data_format, header.point_data_record_length,
                       nullptr)) {
    return false;
  }
  LASwriterLAS writer;
  if (!writer.open(path.c_str(), &header)) return false;
  bool ok = true;
  U64 k = 0;
  generate_survey(spec, in, [&](const LASpoint& p) {
    double x = p.get_x(), y = p.get_y(), z = p.get_z() / z_factor;
    if (fine > 0.0) {
      k++;
      x += F64((k * 7919) % 1000) * 1e-5;
      y += F64((k * 104729) % 1000) * 1e-5;
      z += F64((k * 1299709) % 1000) * 1e-5;
    }
    pair.convert(x, y);
    out.copy_from(p);
    ok = out.set_x(x) && out.set_y(y) && out.set_z(z) && writer.write_point(&out);
    writer.update_inventory(&out);
    return ok;
  });
  ok = ok && writer.update_header(&header, true);
  writer.close();
  return ok;
}

// The same with the usual choices given in order.
inline bool write_converted_survey(const std::string& path, const char* system,
                                   const std::vector<LASvlrKeyEntry>& keys, F64 scale, F64 z_factor,
                                   I64 points, F64 fine = 0.0) {
  ConvertedSurvey c;
  c.system = system;
  c.keys = keys;
  c.scale = scale;
  c.z_factor = z_factor;
  c.points = points;
  c.fine = fine;
  return write_converted_survey(path, c);
}

struct Points {
  LASheader header;
  std::vector<F64> x, y, z;
  std::vector<I32> X, Y, Z;
  std::vector<U8> classification;
};

inline bool read_points(const std::string& path, Points& p) {
  LASreaderLAS reader;
  if (!reader.open(path.c_str())) return false;
  while (reader.read_point()) {
    const LASpoint& q = reader.point;
    p.x.push_back(q.get_x());
    p.y.push_back(q.get_y());
    p.z.push_back(q.get_z());
    p.X.push_back(q.X);
    p.Y.push_back(q.Y);
    p.Z.push_back(q.Z);
    p.classification.push_back(q.classification);
  }
  p.header.copy_from(reader.header);
  return !reader.failed();
}

inline int geo_key(const LASheader& h, U16 id) {
  for (U32 k = 0; h.geo_key_entries && k < h.geo_key_count; k++) {
    if (h.geo_key_entries[k].key_id == id) return h.geo_key_entries[k].value_offset;
  }
  return -1;
}

inline double marked_share(const Points& in, const Points& out) {
  size_t marked = 0;
  for (size_t i = 0; i < in.classification.size(); i++) {
    if (in.classification[i] != out.classification[i]) marked++;
  }
  return in.classification.empty() ? 0.0 : double(marked) / double(in.classification.size());
}

inline int error_lines(const std::string& err) {
  int n = 0;
  for (size_t at = err.find("ERROR: "); at != std::string::npos; at = err.find("ERROR: ", at + 1))
    n++;
  return n;
}

constexpr F64 kSurveyFoot = 0.3048006096012;
