// Layered item codecs of the LAS 1.4 point types 6-10. Each codec codes its
// fields into several separate entropy-coded layers kept in memory until the
// chunk ends, so that a reader can skip the layers it does not need and an
// unchanged layer costs nothing. All coding state exists once per scanner
// channel, since points of a multi-channel scanner interleave.
//
// Version 4 differs from version 3 only in the context word handed to the
// items after POINT14 (the record's channel on every record rather than only
// on a record that switches channel) and in which last item those items
// predict from after a switch. Both are read; the writer chooses the version.
#pragma once

#include <memory>

#include "las/codec/entropy_coder.hpp"
#include "las/codec/lasreaditem.hpp"
#include "las/codec/laswriteitem.hpp"
#include "las/core/lasitem.hpp"

// Bits of the layer selection mask (set = decode). The XY layer of POINT14 and
// the bytes beyond the sixteenth of BYTE14 are always decoded.
namespace layer_select {
constexpr U32 Z = 1u << 0;
constexpr U32 CLASSIFICATION = 1u << 1;
constexpr U32 FLAGS = 1u << 2;
constexpr U32 INTENSITY = 1u << 3;
constexpr U32 SCAN_ANGLE = 1u << 4;
constexpr U32 USER_DATA = 1u << 5;
constexpr U32 POINT_SOURCE = 1u << 6;
constexpr U32 GPS_TIME = 1u << 7;
constexpr U32 RGB = 1u << 8;
constexpr U32 NIR = 1u << 9;
constexpr U32 WAVEPACKET = 1u << 10;
constexpr U32 BYTE0 = 1u << 16;  // byte i of BYTE14: BYTE0 << i, for i < 16
constexpr U32 ALL = 0xFFFFFFFFu;
}  // namespace layer_select

namespace point14 {
class Point14Writer;
class Point14Reader;
class RgbWriter;
class RgbReader;
class WavepacketWriter;
class WavepacketReader;
class ByteWriter;
class ByteReader;
}  // namespace point14

// What a layered codec is made with besides its coder (and a reader's layer
// selection).
struct LayeredOptions {
  U32 number = 0;         // BYTE14: the bytes of the item
  bool nir = false;       // RGB14 with near infrared (RGBNIR14)
  bool version4 = false;  // the version 4 context rule
};

// One item codec over its implementation, which keeps the layers and the
// per-channel state. The member bodies live beside the layer plumbing and are
// instantiated once per item by that item's file.
template <class Impl>
class LayeredWriteItem : public LASwriteItemCompressed {
 public:
  explicit LayeredWriteItem(EntropyEncoder& encoder, const LayeredOptions& options = {});
  ~LayeredWriteItem() override;
  bool start_chunk(const U8* item, U32& context) override;
  bool write_item(const U8* item, U32& context) override;
  bool write_layer_sizes() override;
  bool write_layer_bytes() override;
  U64 pending_layer_bytes() const override;

 private:
  std::unique_ptr<Impl> impl_;
};

// `chunk_end` (see LASreadItemCompressed) bounds the layer sizes.
template <class Impl>
class LayeredReadItem : public LASreadItemCompressed {
 public:
  LayeredReadItem(EntropyDecoder& decoder, U32 layerSelection, const LayeredOptions& options = {});
  ~LayeredReadItem() override;
  void read_item(U8* item, U32& context) override;
  bool read_layer_sizes() override;
  bool start_chunk(U8* item, U32& context) override;

 private:
  std::unique_ptr<Impl> impl_;
};

extern template class LayeredWriteItem<point14::Point14Writer>;
extern template class LayeredWriteItem<point14::RgbWriter>;
extern template class LayeredWriteItem<point14::WavepacketWriter>;
extern template class LayeredWriteItem<point14::ByteWriter>;
extern template class LayeredReadItem<point14::Point14Reader>;
extern template class LayeredReadItem<point14::RgbReader>;
extern template class LayeredReadItem<point14::WavepacketReader>;
extern template class LayeredReadItem<point14::ByteReader>;

// Version 4 of a layered codec: the version 3 one (made with the default
// options) with the version 4 context rule.
template <class Version3>
class LayeredVersion4 final : public Version3 {
 public:
  template <class Coder, class... Args>
  explicit LayeredVersion4(Coder& coder, Args... args)
      : Version3(coder, args..., version4_options()) {}

 private:
  static LayeredOptions version4_options() {
    LayeredOptions options;
    options.version4 = true;
    return options;
  }
};

// The codecs that are used by name outside the item factory.
using LASwriteItemCompressed_POINT14_v3 = LayeredWriteItem<point14::Point14Writer>;
using LASwriteItemCompressed_POINT14_v4 = LayeredVersion4<LASwriteItemCompressed_POINT14_v3>;
using LASreadItemCompressed_POINT14_v3 = LayeredReadItem<point14::Point14Reader>;
using LASreadItemCompressed_POINT14_v4 = LayeredVersion4<LASreadItemCompressed_POINT14_v3>;
using LASwriteItemCompressed_RGB14_v3 = LayeredWriteItem<point14::RgbWriter>;
using LASwriteItemCompressed_RGB14_v4 = LayeredVersion4<LASwriteItemCompressed_RGB14_v3>;
