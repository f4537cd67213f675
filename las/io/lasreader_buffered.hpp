// One tile read together with the points of its neighbouring files that lie
// within a buffer distance around it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "las/core/bytestream_in.hpp"
#include "las/core/bytestream_out.hpp"
#include "las/io/lasreader_las.hpp"
#include "las/io/lasreader_wrapper.hpp"

class LASreaderFactory;
class LASreadItemRaw;
class LASwriteItemRaw;

// The inner reader is the tile's.
class LASreaderBuffered : public LASreaderWrapper {
 public:
  LASreaderBuffered();
  ~LASreaderBuffered() override;

  void set_buffer_size(F32 size) { buffer_size = size; }
  // Whether to say how many buffer points were added.
  void set_verbose(bool on) { verbose = on; }
  // False (after an error) for a name that cannot be opened for reading.
  bool set_file_name(const char* name);
  bool add_neighbor_file_name(const char* name);
  // Passed on to the readers of the tile and of the neighbours.
  void set_scale_factor(const F64* scale);
  void set_offset(const F64* offset);
  void set_auto_reoffset(bool on);
  void set_io_ibuffer_size(I32 size);
  // Layers the tile and the neighbours decode when opened (bits of
  // LAS_FIELD_*; x and y always). Reopening the tile decodes everything;
  // buffer points kept over a reopen keep the layers they were read with.
  void set_layer_selection(U32 selection);

  bool open();
  // Starts over; the buffer points stay.
  bool reopen();
  // Drops the buffer points and restores the tile's own counts and box, so
  // that an output header describes the tile alone.
  bool remove_buffer();
  U32 get_buffer_point_count() const { return buffer_points; }

  // Handed to the readers of the tile and of the neighbours.
  void set_filter(LASfilter* filter) override;
  void set_transform(LAStransform* transform) override;
  // Tested here, on tile and buffer points alike.
  bool set_area_query(const AreaQuery& area) override;

 protected:
  bool fetch_point() override;

 private:
  // Reads the neighbours' points within the buffer into it and counts them
  // into the header.
  bool add_buffer_points();
  void pack_point();
  void unpack_point(U32 index);
  // Fits the box into the header's quantization, changing it if needed.
  bool fit_quantization(const F64* mins, const F64* maxs);
  // Back to the first point: the tile's, then the buffer's.
  void start_over();

  std::unique_ptr<LASreaderFactory> tile_factory;
  std::unique_ptr<LASreaderFactory> neighbor_factory;
  std::string tile_name;
  std::string first_neighbor;
  F32 buffer_size = 0.0f;
  bool verbose = false;

  static constexpr U32 kPointsPerBlock = 10000;
  std::vector<std::unique_ptr<U8[]>> blocks;
  U32 record_size = 0;
  U32 buffer_points = 0;
  U32 buffer_next = 0;
  bool tile_done = false;

  std::vector<std::unique_ptr<LASwriteItemRaw>> packers;
  std::vector<std::unique_ptr<LASreadItemRaw>> unpackers;
  ByteStreamOutArrayLE pack_stream;
  ByteStreamInArrayLE unpack_stream{nullptr, 0};

  // Points of the tile and buffer move into a quantization that holds the
  // enlarged box, when the tile's own does not.
  LASrequantizer requantizer;
  bool requantize = false;
};
