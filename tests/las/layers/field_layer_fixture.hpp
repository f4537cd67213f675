// Tables of points as read and as written for the layers that replace a
// field, and the record they give.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "las/core/bytestream_in.hpp"
#include "las/core/bytestream_out.hpp"
#include "las/layers/tierling.hpp"
#include "las/layers/trl_file.hpp"

namespace field_layer {

// One point of a test table: the point as read and, where it differs, as
// written.
struct Sample {
  U8 r = 1, n = 1;
  U8 cls = 1;
  U8 withheld = 0, synthetic = 0, keypoint = 0, overlap = 0;
  U8 user_data = 0;
  I32 Z = 0;
  I16 angle = 0;
  U8 channel = 0;
  U8 ext_class = 1;
  U8 deleted = 0;
};

inline void fill(LASpoint& p, const Sample& s) {
  p.X = I32(U32(s.Z) * 3u);
  p.Y = I32(0u - U32(s.Z));
  p.Z = s.Z;
  p.return_number = s.r & 7;
  p.number_of_returns = s.n & 7;
  p.classification = s.cls & 31;
  p.synthetic_flag = s.synthetic;
  p.keypoint_flag = s.keypoint;
  p.user_data = s.user_data;
  p.marked_deleted = s.deleted;
  p.extended_classification_flags = U8(s.synthetic | (s.keypoint << 1));
  p.set_withheld_flag(s.withheld);
  p.set_overlap_flag(s.overlap);
  p.extended_scan_angle = s.angle;
  p.extended_scanner_channel = s.channel & 3;
  p.extended_classification = s.ext_class;
  p.extended_return_number = s.r & 15;
  p.extended_number_of_returns = s.n & 15;
}

struct Fixture {
  LASheader header;
  LASpoint read, written, applied;
  explicit Fixture(U8 minor = 2) {
    header.version_minor = minor;
    header.point_data_format = minor >= 4 ? 6 : 1;
    header.point_data_record_length = minor >= 4 ? 30 : 28;
    header.z_scale_factor = 0.01;
    const U8 type = header.point_data_format;
    const U16 size = header.point_data_record_length;
    EXPECT_TRUE(read.init_layout(&header, type, size, nullptr));
    EXPECT_TRUE(written.init_layout(&header, type, size, nullptr));
    EXPECT_TRUE(applied.init_layout(&header, type, size, nullptr));
  }
};

// Writes a layer record: start_writing on the stream itself or buffered,
// one record per pair, done_writing.
inline std::vector<U8> write_layer(Tierling& layer, Fixture& f, const std::vector<Sample>& reads,
                                   const std::vector<Sample>& writes, bool buffered = false) {
  ByteStreamOutArrayLE out;
  layer.set_header(&f.header);
  EXPECT_TRUE(layer.start_writing(buffered ? nullptr : &out));
  for (size_t i = 0; i < reads.size(); i++) {
    fill(f.read, reads[i]);
    fill(f.written, writes[i]);
    EXPECT_TRUE(layer.record(f.read, f.written)) << "point " << i;
  }
  EXPECT_TRUE(layer.done_writing(&out));
  return std::vector<U8>(out.data(), out.data() + out.size());
}

// Reads the layer back and applies it to the points as read; returns
// whether every point applied.
struct ReadBack {
  std::unique_ptr<Tierling> layer;
  std::unique_ptr<ByteStreamInArrayLE> in;
};
inline ReadBack open_layer(const std::vector<U8>& bytes, LASheader* header) {
  ReadBack rb;
  rb.in = std::make_unique<ByteStreamInArrayLE>(bytes.data(), I64(bytes.size()));
  rb.layer = trl::read_tierling(rb.in.get(), header);
  if (rb.layer && !rb.layer->start_reading(rb.in.get())) rb.layer.reset();
  return rb;
}

template <typename Check>
void apply_all(const std::vector<U8>& bytes, Fixture& f, const std::vector<Sample>& reads,
               Check check) {
  LASheader scratch;
  ReadBack rb = open_layer(bytes, &scratch);
  ASSERT_TRUE(rb.layer);
  for (size_t i = 0; i < reads.size(); i++) {
    fill(f.applied, reads[i]);
    ASSERT_TRUE(rb.layer->apply(&f.applied)) << "point " << i;
    check(i, f.applied);
  }
}

// Where the specialized header of a record without modifications and
// description begins: after the fixed header and the ignore words.
inline size_t specialized_at(const Tierling& layer) {
  return trl::kLayerHeaderSize + 4 * size_t(__builtin_popcount(layer.get_flags() & 0xFF));
}

inline std::vector<Sample> varied_returns(size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Sample> v(count);
  for (Sample& s : v) {
    s.n = U8(1 + rng() % 5);
    s.r = U8(1 + rng() % s.n);
    s.cls = U8(rng() % 8);
    s.Z = I32(rng() % 20000) - 5000;
  }
  return v;
}

}  // namespace field_layer
