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

// One item codec over its implementation, which keeps the layers and the
// per-channel state. The member bodies live beside the layer plumbing and are
// instantiated once per item by that item's file.
template <class Impl>
class LayeredWriteItem : public LASwriteItemCompressed {
 public:
  ~LayeredWriteItem() override;
  bool start_chunk(const U8* item, U32& context) override;
  bool write_item(const U8* item, U32& context) override;
  bool write_layer_sizes() override;
  bool write_layer_bytes() override;
  U64 pending_layer_bytes() const override;

 protected:
  explicit LayeredWriteItem(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// `chunk_end` (see LASreadItemCompressed) bounds the layer sizes.
template <class Impl>
class LayeredReadItem : public LASreadItemCompressed {
 public:
  ~LayeredReadItem() override;
  void read_item(U8* item, U32& context) override;
  bool read_layer_sizes() override;
  bool start_chunk(U8* item, U32& context) override;

 protected:
  explicit LayeredReadItem(std::unique_ptr<Impl> impl);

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

// ---- writers. The v4 classes are the v3 codecs with the version 4 context rule.

class LASwriteItemCompressed_POINT14_v3 : public LayeredWriteItem<point14::Point14Writer> {
 public:
  explicit LASwriteItemCompressed_POINT14_v3(EntropyEncoder& encoder);

 protected:
  LASwriteItemCompressed_POINT14_v3(EntropyEncoder& encoder, bool version4);
};

class LASwriteItemCompressed_POINT14_v4 final : public LASwriteItemCompressed_POINT14_v3 {
 public:
  explicit LASwriteItemCompressed_POINT14_v4(EntropyEncoder& encoder)
      : LASwriteItemCompressed_POINT14_v3(encoder, true) {}
};

class LASwriteItemCompressed_RGB14_v3 : public LayeredWriteItem<point14::RgbWriter> {
 public:
  explicit LASwriteItemCompressed_RGB14_v3(EntropyEncoder& encoder);

 protected:
  LASwriteItemCompressed_RGB14_v3(EntropyEncoder& encoder, bool nir, bool version4);
};

class LASwriteItemCompressed_RGB14_v4 final : public LASwriteItemCompressed_RGB14_v3 {
 public:
  explicit LASwriteItemCompressed_RGB14_v4(EntropyEncoder& encoder)
      : LASwriteItemCompressed_RGB14_v3(encoder, false, true) {}
};

class LASwriteItemCompressed_RGBNIR14_v3 : public LASwriteItemCompressed_RGB14_v3 {
 public:
  explicit LASwriteItemCompressed_RGBNIR14_v3(EntropyEncoder& encoder)
      : LASwriteItemCompressed_RGB14_v3(encoder, true, false) {}

 protected:
  LASwriteItemCompressed_RGBNIR14_v3(EntropyEncoder& encoder, bool version4)
      : LASwriteItemCompressed_RGB14_v3(encoder, true, version4) {}
};

class LASwriteItemCompressed_RGBNIR14_v4 final : public LASwriteItemCompressed_RGBNIR14_v3 {
 public:
  explicit LASwriteItemCompressed_RGBNIR14_v4(EntropyEncoder& encoder)
      : LASwriteItemCompressed_RGBNIR14_v3(encoder, true) {}
};

class LASwriteItemCompressed_WAVEPACKET14_v3 : public LayeredWriteItem<point14::WavepacketWriter> {
 public:
  explicit LASwriteItemCompressed_WAVEPACKET14_v3(EntropyEncoder& encoder);

 protected:
  LASwriteItemCompressed_WAVEPACKET14_v3(EntropyEncoder& encoder, bool version4);
};

class LASwriteItemCompressed_WAVEPACKET14_v4 final : public LASwriteItemCompressed_WAVEPACKET14_v3 {
 public:
  explicit LASwriteItemCompressed_WAVEPACKET14_v4(EntropyEncoder& encoder)
      : LASwriteItemCompressed_WAVEPACKET14_v3(encoder, true) {}
};

class LASwriteItemCompressed_BYTE14_v3 : public LayeredWriteItem<point14::ByteWriter> {
 public:
  LASwriteItemCompressed_BYTE14_v3(EntropyEncoder& encoder, U32 number);

 protected:
  LASwriteItemCompressed_BYTE14_v3(EntropyEncoder& encoder, U32 number, bool version4);
};

class LASwriteItemCompressed_BYTE14_v4 final : public LASwriteItemCompressed_BYTE14_v3 {
 public:
  LASwriteItemCompressed_BYTE14_v4(EntropyEncoder& encoder, U32 number)
      : LASwriteItemCompressed_BYTE14_v3(encoder, number, true) {}
};

// ---- readers

class LASreadItemCompressed_POINT14_v3 : public LayeredReadItem<point14::Point14Reader> {
 public:
  LASreadItemCompressed_POINT14_v3(EntropyDecoder& decoder, U32 layerSelection);

 protected:
  LASreadItemCompressed_POINT14_v3(EntropyDecoder& decoder, U32 layerSelection, bool version4);
};

class LASreadItemCompressed_POINT14_v4 final : public LASreadItemCompressed_POINT14_v3 {
 public:
  LASreadItemCompressed_POINT14_v4(EntropyDecoder& decoder, U32 layerSelection)
      : LASreadItemCompressed_POINT14_v3(decoder, layerSelection, true) {}
};

class LASreadItemCompressed_RGB14_v3 : public LayeredReadItem<point14::RgbReader> {
 public:
  LASreadItemCompressed_RGB14_v3(EntropyDecoder& decoder, U32 layerSelection);

 protected:
  LASreadItemCompressed_RGB14_v3(EntropyDecoder& decoder, U32 layerSelection, bool nir,
                                 bool version4);
};

class LASreadItemCompressed_RGB14_v4 final : public LASreadItemCompressed_RGB14_v3 {
 public:
  LASreadItemCompressed_RGB14_v4(EntropyDecoder& decoder, U32 layerSelection)
      : LASreadItemCompressed_RGB14_v3(decoder, layerSelection, false, true) {}
};

class LASreadItemCompressed_RGBNIR14_v3 : public LASreadItemCompressed_RGB14_v3 {
 public:
  LASreadItemCompressed_RGBNIR14_v3(EntropyDecoder& decoder, U32 layerSelection)
      : LASreadItemCompressed_RGB14_v3(decoder, layerSelection, true, false) {}

 protected:
  LASreadItemCompressed_RGBNIR14_v3(EntropyDecoder& decoder, U32 layerSelection, bool version4)
      : LASreadItemCompressed_RGB14_v3(decoder, layerSelection, true, version4) {}
};

class LASreadItemCompressed_RGBNIR14_v4 final : public LASreadItemCompressed_RGBNIR14_v3 {
 public:
  LASreadItemCompressed_RGBNIR14_v4(EntropyDecoder& decoder, U32 layerSelection)
      : LASreadItemCompressed_RGBNIR14_v3(decoder, layerSelection, true) {}
};

class LASreadItemCompressed_WAVEPACKET14_v3 : public LayeredReadItem<point14::WavepacketReader> {
 public:
  LASreadItemCompressed_WAVEPACKET14_v3(EntropyDecoder& decoder, U32 layerSelection);

 protected:
  LASreadItemCompressed_WAVEPACKET14_v3(EntropyDecoder& decoder, U32 layerSelection, bool version4);
};

class LASreadItemCompressed_WAVEPACKET14_v4 final : public LASreadItemCompressed_WAVEPACKET14_v3 {
 public:
  LASreadItemCompressed_WAVEPACKET14_v4(EntropyDecoder& decoder, U32 layerSelection)
      : LASreadItemCompressed_WAVEPACKET14_v3(decoder, layerSelection, true) {}
};

class LASreadItemCompressed_BYTE14_v3 : public LayeredReadItem<point14::ByteReader> {
 public:
  LASreadItemCompressed_BYTE14_v3(EntropyDecoder& decoder, U32 number, U32 layerSelection);

 protected:
  LASreadItemCompressed_BYTE14_v3(EntropyDecoder& decoder, U32 number, U32 layerSelection,
                                  bool version4);
};

class LASreadItemCompressed_BYTE14_v4 final : public LASreadItemCompressed_BYTE14_v3 {
 public:
  LASreadItemCompressed_BYTE14_v4(EntropyDecoder& decoder, U32 number, U32 layerSelection)
      : LASreadItemCompressed_BYTE14_v3(decoder, number, layerSelection, true) {}
};
