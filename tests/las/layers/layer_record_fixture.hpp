// Writing a layer record over generated points and reading it back as the
// layer-applying reader does.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "las/core/bytestream_in.hpp"
#include "las/core/bytestream_out.hpp"
#include "las/layers/tierling.hpp"
#include "las/layers/trl_file.hpp"

namespace layer_record {

using Fill = std::function<void(int i, LASpoint& read, LASpoint& written)>;
using Setup = std::function<void(int i, LASpoint& point)>;

inline void set_format(LASheader& h, U8 format) {
  h.point_data_format = format;
  h.point_data_record_length = base_point_size(format);
  h.version_minor = format >= 6 ? 4 : 2;
  h.header_size = format >= 6 ? 375 : 227;
  h.offset_to_point_data = h.header_size;
}

// Return numbers that walk through all four return-type classes.
inline void set_returns(LASpoint& p, int i) {
  static const U8 kReturns[4][2] = {{1, 1}, {1, 3}, {3, 3}, {2, 3}};
  p.return_number = kReturns[i % 4][0];
  p.number_of_returns = kReturns[i % 4][1];
}

// Writes a layer over n points, directly into the TRL stream or buffered
// first, and returns the bytes of the layer record.
inline std::vector<U8> write_layer(Tierling& layer, LASheader& header, int n, const Fill& fill,
                                   bool buffered = false) {
  LASpoint read, written;
  EXPECT_TRUE(read.init_layout(&header, header.point_data_format, header.point_data_record_length,
                               nullptr));
  EXPECT_TRUE(written.init_layout(&header, header.point_data_format,
                                  header.point_data_record_length, nullptr));
  layer.set_header(&header);
  ByteStreamOutArrayLE out;
  EXPECT_TRUE(layer.start_writing(buffered ? nullptr : &out));
  for (int i = 0; i < n; i++) {
    read.clear_values();
    written.clear_values();
    fill(i, read, written);
    EXPECT_TRUE(layer.record(read, written)) << "point " << i;
  }
  EXPECT_TRUE(layer.done_writing(&out));
  return std::vector<U8>(out.data(), out.data() + out.size());
}

// The reading side as the layer-applying reader drives it: the point is set
// up from the header before the layer is loaded.
struct Loaded {
  explicit Loaded(std::vector<U8> record, U8 format) : bytes(std::move(record)) {
    set_format(header, format);
    EXPECT_TRUE(point.init_layout(&header, header.point_data_format,
                                  header.point_data_record_length, nullptr));
    in = std::make_unique<ByteStreamInArrayLE>(bytes.data(), I64(bytes.size()));
    layer = trl::read_tierling(in.get(), &header);
  }
  bool start() { return layer && layer->start_reading(in.get()) && layer->adjust_point(&point); }
  // Applies the layer to n points set up as read; false at the first failure.
  bool apply_all(int n, const Setup& setup, const std::function<void(int, LASpoint&)>& check) {
    for (int i = 0; i < n; i++) {
      point.clear_values();
      setup(i, point);
      if (!layer->apply(&point)) return false;
      check(i, point);
    }
    return true;
  }

  std::vector<U8> bytes;
  LASheader header;
  LASpoint point;
  std::unique_ptr<ByteStreamInArrayLE> in;
  std::unique_ptr<Tierling> layer;
};

// Where the specialized header begins in a record written without header
// modifications, ignore rules or description.
constexpr size_t kSpecialized = 44;

inline U64 record_size(const std::vector<U8>& bytes) {
  U64 size;
  memcpy(&size, bytes.data(), 8);
  return size;
}

// Declares `extra` more specialized header bytes than the class knows and
// puts that many bytes of junk after the known fields.
inline std::vector<U8> with_longer_specialized(std::vector<U8> bytes, U32 known, U32 extra,
                                               bool wide_offset) {
  const size_t at = kSpecialized + known;
  bytes.insert(bytes.begin() + std::ptrdiff_t(at), extra, U8(0xA5));
  if (wide_offset) {
    U32 offset;
    memcpy(&offset, &bytes[kSpecialized], 4);
    offset += extra;
    memcpy(&bytes[kSpecialized], &offset, 4);
  } else {
    U16 offset;
    memcpy(&offset, &bytes[kSpecialized], 2);
    offset = U16(offset + extra);
    memcpy(&bytes[kSpecialized], &offset, 2);
  }
  const U64 size = record_size(bytes) + extra;
  memcpy(bytes.data(), &size, 8);
  return bytes;
}

inline std::vector<U8> with_offset_to_data(std::vector<U8> bytes, U32 offset, bool wide_offset) {
  if (wide_offset) {
    memcpy(&bytes[kSpecialized], &offset, 4);
  } else {
    const U16 narrow = U16(offset);
    memcpy(&bytes[kSpecialized], &narrow, 2);
  }
  return bytes;
}

}  // namespace layer_record
