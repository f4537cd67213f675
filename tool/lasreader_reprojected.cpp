/*
 * Wraps another LASreader and hands out its points reprojected by PROJ. open adopts the inner
 * reader, takes the unit factors between the file units and the projection's own units, then
 * fit_header derives the output quantization and bounds, the interpolation is set up, and the
 * header's coordinate system records are replaced. refill reads up to 4096 inner points, converts
 * their coordinates in one call, and keeps the converted values beside copies of the points.
 * fetch_point then hands them out one at a time under the new quantization. reproject_input
 * decides whether wrapping is needed at all.
 */
#include "tool/lasreader_reprojected.hpp"

#include <algorithm>
#include <cinttypes>
#include <cmath>

#include "las/core/messages.hpp"
#include "proj/projection_converter.hpp"

namespace {

// Points converted per call into PROJ: its set-up cost is spread over them.
constexpr size_t kBatch = 4096;

// The offset a text reader chooses for values between `min` and `max`.
F64 chosen_offset(F64 min, F64 max, F64 scale) {
  // NaN, reversed or near-overflow bounds get offset 0.
  if (!(min > -2e307 && max < 2e307 && min <= max)) return 0.0;
  // With bounds 500000 to 600000 and scale 0.01: 1.1e8 / 2e7 = 5.5, truncated to 5, times 1e7 ×
  // 0.01 gives 500000.
  return std::trunc((min + max) / scale / 20000000.0) * 10000000.0 * scale;
}

}  // namespace

LASreaderReprojected::LASreaderReprojected() = default;
LASreaderReprojected::~LASreaderReprojected() = default;

bool LASreaderReprojected::open(std::unique_ptr<LASreader> reader,
                                const ProjectionConverter& converter, const char* name) {
  name_ = name ? name : "";
  // The unit factors must be read before fit_header, which samples the box through them and
  // reprojection_.
  if (!adopt(std::move(reader), "reprojected input")) return false;
  reprojection_ = converter.make_reprojection();
  if (!reprojection_) return false;
  to_system_ = converter.horizontal_to_system(true);
  from_system_ = converter.horizontal_to_system(false);
  z_to_system_ = converter.vertical_to_system(true);
  z_from_system_ = converter.vertical_to_system(false);
  point_count = inner->point_count;
  fit_header(converter);
  // The quantization in the target system's own units.
  const F64 scale[3] = {header.x_scale_factor / from_system_, header.y_scale_factor / from_system_,
                        header.z_scale_factor / z_from_system_};
  const F64 offset[3] = {header.x_offset / from_system_, header.y_offset / from_system_,
                         header.z_offset / z_from_system_};
  // Heights between the input's lowest and highest, in the source system.
  const F64 z0 = inner->header.min_z * z_to_system_, z1 = inner->header.max_z * z_to_system_;
  reprojection_->interpolate(scale, offset, std::min(z0, z1), std::max(z0, z1));
  if (!state_target_crs(converter)) return false;
  // The points take the header's new quantization.
  if (!point.init_items(&header, inner->point.items, &header)) {
    print_error("cannot set up the points of the reprojected input\n");
    return false;
  }
  batch_.clear();
  // Any batch point that cannot be set up fails the whole open.
  for (size_t i = 0; i < kBatch; i++) {
    batch_.push_back(std::make_unique<LASpoint>());
    if (!batch_.back()->init_items(&inner->header, inner->point.items, &inner->header)) {
      print_error("cannot set up the points of the reprojected input\n");
      return false;
    }
  }
  x_.assign(kBatch, 0.0);
  y_.assign(kBatch, 0.0);
  z_.assign(kBatch, 0.0);
  restart();
  return true;
}

bool LASreaderReprojected::state_target_crs(const ProjectionConverter& converter) {
  // Every record of the input's system goes, whoever wrote it: an output
  // that names two systems is read in the wrong one by someone.
  header.remove_crs_records();
  // So do the records that place the points in it: a tile's bounds, the
  // box before a buffer was added and the grid of a raster's points.
  header.vlr_parcelgrid.reset();
  header.vlr_lasoriginal.reset();
  // The loop removes every copy of the record, not just the first.
  while (header.remove_vlr("Raster VZK", 7113)) {
  }
  // The low six bits give the point format; formats 6 and above get WKT, the others GeoTIFF keys.
  if ((header.point_data_format & 0x3F) >= 6) {
    std::string wkt;
    if (!converter.get_wkt(false, wkt)) {
      print_error("PROJ cannot state the target projection as WKT\n");
      return false;
    }
    return header.set_wkt(wkt);
  }
  std::vector<GeoKeyEntry> keys;
  std::vector<F64> doubles;
  if (!converter.get_geo_keys(false, keys, doubles)) return false;
  std::vector<LASvlrKeyEntry> entries;
  for (const GeoKeyEntry& k : keys) {
    entries.push_back(LASvlrKeyEntry{k.key_id, k.tiff_tag_location, k.count, k.value_offset});
  }
  if (!header.set_geo_keys(I32(entries.size()), entries.data())) return false;
  // The double parameters are optional; an empty set writes nothing more.
  return doubles.empty() || header.set_geo_double_params(I32(doubles.size()), doubles.data());
}

void LASreaderReprojected::fit_header(const ProjectionConverter& converter) {
  const LASheader& in = inner->header;
  // The box is sampled along its edges and inside: a projection bends it.
  constexpr int kSteps = 8;
  // Both the lowest and the highest elevation: a geoid moves them apart.
  constexpr size_t kSamples = 2 * (kSteps + 1) * (kSteps + 1);
  F64 min_x = HUGE_VAL, min_y = HUGE_VAL, max_x = -HUGE_VAL, max_y = -HUGE_VAL;
  F64 min_z = HUGE_VAL, max_z = -HUGE_VAL;
  F64 xs[kSamples], ys[kSamples], zs[kSamples];
  size_t n = 0;
  // 2 heights × 9 × 9 grid positions give 162 samples.
  for (const F64 z : {in.min_z, in.max_z}) {
    for (int i = 0; i <= kSteps; i++) {
      for (int j = 0; j <= kSteps; j++) {
        xs[n] = (in.min_x + (in.max_x - in.min_x) * i / kSteps) * to_system_;
        ys[n] = (in.min_y + (in.max_y - in.min_y) * j / kSteps) * to_system_;
        zs[n] = z * z_to_system_;
        n++;
      }
    }
  }
  size_t failed = 0;
  // If conversion fails, the x and y bounds stay untouched and the offsets fall back to 0 at 966.
  const bool converted = reprojection_->convert(xs, ys, zs, n, &failed);
  for (size_t k = 0; converted && k < n; k++) {
    min_x = std::min(min_x, xs[k] * from_system_);
    max_x = std::max(max_x, xs[k] * from_system_);
    min_y = std::min(min_y, ys[k] * from_system_);
    max_y = std::max(max_y, ys[k] * from_system_);
    min_z = std::min(min_z, zs[k] * z_from_system_);
    max_z = std::max(max_z, zs[k] * z_from_system_);
  }
  const bool degrees = converter.horizontal_unit_code(false) == 9000;
  // A positive target precision wins; otherwise unit code 9000 gets 1e-7 and any other unit gets
  // 0.01.
  const F64 xy = converter.target_precision() > 0.0 ? converter.target_precision()
                 : degrees                          ? 1e-7
                                                    : 0.01;
  const F64 z =
      converter.target_elevation_precision() > 0.0 ? converter.target_elevation_precision() : 0.01;
  header.x_scale_factor = header.y_scale_factor = xy;
  header.z_scale_factor = z;
  if (!converted) {
    const F64 factor = z_to_system_ * z_from_system_;
    // Without conversion, the heights keep the input's range, passed through both factors.
    min_z = std::min(in.min_z * factor, in.max_z * factor);
    max_z = std::max(in.min_z * factor, in.max_z * factor);
  }
  if (converted) {
    header.x_offset = chosen_offset(min_x, max_x, xy);
    header.y_offset = chosen_offset(min_y, max_y, xy);
    header.min_x = min_x;
    header.max_x = max_x;
    header.min_y = min_y;
    header.max_y = max_y;
  } else {
    // An empty or odd box: the points set the box when they are written.
    header.x_offset = header.y_offset = 0.0;
  }
  header.z_offset = chosen_offset(min_z, max_z, z);
  header.min_z = min_z;
  header.max_z = max_z;
}

void LASreaderReprojected::restart() {
  filled_ = next_ = 0;
  delivered_ = 0;
  points_read = 0;
  clear_status();
}

bool LASreaderReprojected::refill() {
  filled_ = next_ = 0;
  // A batch ends when it is full or when the inner reader has no more points.
  while (filled_ < batch_.size() && inner->read_point()) {
    const LASpoint& p = inner->point;
    batch_[filled_]->copy_from(p);
    x_[filled_] = p.get_x() * to_system_;
    y_[filled_] = p.get_y() * to_system_;
    z_[filled_] = p.get_z() * z_to_system_;
    filled_++;
  }
  // The inner reader's status is taken before the empty check, so a failure on its first read
  // still shows.
  take_status(*inner);
  if (filled_ == 0) return false;
  size_t bad = 0;
  // bad indexes the failing point within the batch; with 8192 points already delivered, a bad
  // value of 5 names point 8197.
  if (!reprojection_->convert(x_.data(), y_.data(), z_.data(), filled_, &bad)) {
    const LASpoint& p = *batch_[bad];
    print_error("cannot reproject point %" PRId64 " (%.10g %.10g %.10g) of '%s'\n",
                delivered_ + I64(bad), p.get_x(), p.get_y(), p.get_z(),
                name_.empty() ? "piped file" : name_.c_str());
    // The rest of the batch is dropped; the reader reports failure from here on.
    filled_ = 0;
    set_failed();
    return false;
  }
  return true;
}

bool LASreaderReprojected::fetch_point() {
  // Each time the batch is used up, another one is read and converted.
  if (next_ == filled_ && !refill()) return false;
  const size_t k = next_++;
  // The attributes come from the inner point; only x, y and z are replaced.
  point.copy_from(*batch_[k]);
  // set_x and its kin fail when the value does not fit the header's scale and offset.
  if (!point.set_x(x_[k] * from_system_) || !point.set_y(y_[k] * from_system_) ||
      !point.set_z(z_[k] * z_from_system_)) {
    print_error("reprojected point %" PRId64
                " (%.10g %.10g %.10g) of '%s' does not fit the "
                "output's quantization\n",
                delivered_, x_[k] * from_system_, y_[k] * from_system_, z_[k] * z_from_system_,
                name_.empty() ? "piped file" : name_.c_str());
    set_failed();
    filled_ = next_ = 0;
    return false;
  }
  // delivered_ counts handed-out points so that error messages can number a point across batches.
  delivered_++;
  points_read++;
  return true;
}

std::unique_ptr<LASreader> reproject_input(std::unique_ptr<LASreader> reader,
                                           ProjectionConverter& converter, bool source_given,
                                           const char* name) {
  // Without a target projection, the reader passes through unchanged.
  if (!reader || !converter.has_projection(false)) return reader;
  // The source system comes from the header unless one was given; if none is found, there is no
  // reader at all.
  if (!source_given && converter.set_source_from_header(reader->header, name) ==
                           ProjectionConverter::CrsFrom::none) {
    print_error("no projection known for the points of '%s'. give one to reproject them\n",
                (name && name[0]) ? name : "stdin");
    return nullptr;
  }
  auto reprojected = std::make_unique<LASreaderReprojected>();
  if (!reprojected->open(std::move(reader), converter, name)) return nullptr;
  return reprojected;
}
