// Item writers: one per item of a stored point record. Raw writers copy the
// bytes; compressed writers code them into an entropy-coded chunk.
#pragma once

#include "las/core/types.hpp"

class LASwriteItem {
 public:
  // False when the stream refuses the bytes.
  virtual bool write_item(const U8* item, U32& context) = 0;
  virtual ~LASwriteItem() = default;
};

class LASwriteItemCompressed : public LASwriteItem {
 public:
  // Called with the raw first record of every chunk.
  virtual bool start_chunk(const U8* item, U32& context) = 0;
  // Layered codecs emit their per-layer byte counts, then the layer bytes.
  virtual bool write_layer_sizes() { return true; }
  virtual bool write_layer_bytes() { return true; }
  // Bytes held back in layers that are not yet on the stream; lets the record
  // writer keep a chunk below the 32-bit size limit of the chunk table.
  virtual U64 pending_layer_bytes() const { return 0; }
};
