// Compressed item codecs of the legacy point record formats (versions 1
// and 2): each predicts an item from the previous record's and codes what
// differs into the record stream's one entropy coder.
#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "las/codec/entropy_coder.hpp"
#include "las/codec/gpstime_sequences.hpp"
#include "las/codec/int_delta_coder.hpp"
#include "las/codec/lasreaditem.hpp"
#include "las/codec/laswriteitem.hpp"

namespace codec_detail {

// The median of the last five values, kept sorted.
class RunningMedian5 {
 public:
  void reset() {
    v_[0] = v_[1] = v_[2] = v_[3] = v_[4] = 0;
    high_ = true;
  }
  I32 median() const { return v_[2]; }
  inline void add(I32 x);

 private:
  I32 v_[5] = {0, 0, 0, 0, 0};
  bool high_ = true;
};

inline void RunningMedian5::add(I32 x) {
  // x joins the lower or the upper half (alternating as the median moves)
  // and pushes out the far end of the other. Both outcomes are worked out by
  // min and max and one is kept by a mask: the choice is as good as random.
  const I32 w0 = v_[0], w1 = v_[1], w2 = v_[2], w3 = v_[3], w4 = v_[4];
  const I32 keepLow = -I32(high_);  // all ones: x joins the lower half
  auto pick = [keepLow](I32 low, I32 high) { return (low & keepLow) | (high & ~keepLow); };
  v_[0] = pick(std::min(w0, x), std::min(w1, x));
  v_[1] = pick(std::min(w1, std::max(x, w0)), std::max(w1, std::min(x, w2)));
  v_[2] = pick(std::min(w2, std::max(x, w1)), std::max(w2, std::min(x, w3)));
  v_[3] = pick(std::max(w2, std::min(x, w3)), std::max(w3, std::min(x, w4)));
  v_[4] = pick(std::max(w3, x), std::max(w4, x));
  high_ = (x < w2) | (!high_ & (x == w2));
}

// 256-symbol models selected by a byte, each made on first use and reset
// for every chunk in which it is used.
class LazySymbolModels {
 public:
  explicit LazySymbolModels(const EntropyEncoder&) : encodeOnly_(true) {}
  explicit LazySymbolModels(const EntropyDecoder&) : encodeOnly_(false) {}
  void new_chunk() { stamp_++; }
  SymbolModel& get(U32 index) {
    Entry& e = entries_[index];
    if (e.stamp != stamp_) {
      if (!e.model) e.model = std::make_unique<SymbolModel>(256, encodeOnly_);
      e.model->reset();
      e.stamp = stamp_;
    }
    return *e.model;
  }

 private:
  struct Entry {
    std::unique_ptr<SymbolModel> model;
    U32 stamp = 0;
  };
  bool encodeOnly_;
  U32 stamp_ = 1;
  std::array<Entry, 256> entries_;
};

extern const U8 kReturnContext[8][8];
extern const U8 kReturnDistance[8][8];

// The state of each item, one struct for the writer and the reader alike:
// models, last values, and what a chunk starts from. `Coder` is the
// EntropyEncoder or the EntropyDecoder; its constructor is instantiated for
// both beside the item's coding, and so are its encode and decode.

struct Point10V1 {
  template <class Coder>
  explicit Point10V1(Coder& coder);
  void start(const U8* item);
  friend bool encode(Point10V1& st, EntropyEncoder& encoder, const U8* item);
  friend void decode(Point10V1& st, EntropyDecoder& decoder, U8* item);

  U8 last[20];
  I32 lastXDiff[3], lastYDiff[3];
  U32 ring = 0;
  IntDeltaCoder icDx, icDy, icZ, icIntensity, icScanAngle, icPointSource;
  SymbolModel changed;
  LazySymbolModels bitByte, classification, userData;
};

struct Point10V2 {
  template <class Coder>
  explicit Point10V2(Coder& coder);
  void start(const U8* item);
  friend bool encode(Point10V2& st, EntropyEncoder& encoder, const U8* item);
  friend void decode(Point10V2& st, EntropyDecoder& decoder, U8* item);

  U8 last[20];
  U16 lastIntensity[16];
  RunningMedian5 lastXDiff[16], lastYDiff[16];
  I32 lastHeight[8];
  SymbolModel changed;
  IntDeltaCoder icIntensity;
  SymbolModel scanAngle[2];
  IntDeltaCoder icPointSource;
  LazySymbolModels bitByte, classification, userData;
  IntDeltaCoder icDx, icDy, icZ;
};

struct Gpstime11V1 {
  template <class Coder>
  explicit Gpstime11V1(Coder& coder);
  void start(const U8* item);
  friend bool encode(Gpstime11V1& st, EntropyEncoder& encoder, const U8* item);
  friend void decode(Gpstime11V1& st, EntropyDecoder& decoder, U8* item);

  I64 lastTime = 0;
  I32 lastDiff = 0;
  I32 extreme = 0;
  SymbolModel multi, zero;
  IntDeltaCoder ic;
};

struct Gpstime11V2 {
  template <class Coder>
  explicit Gpstime11V2(Coder& coder) : seq(coder) {}
  void start(const U8* item);
  friend bool encode(Gpstime11V2& st, EntropyEncoder& encoder, const U8* item);
  friend void decode(Gpstime11V2& st, EntropyDecoder& decoder, U8* item);

  GpsTimeSequences<1> seq;
};

struct Rgb12V1 {
  template <class Coder>
  explicit Rgb12V1(Coder& coder);
  void start(const U8* item);
  friend bool encode(Rgb12V1& st, EntropyEncoder& encoder, const U8* item);
  friend void decode(Rgb12V1& st, EntropyDecoder& decoder, U8* item);

  U16 last[3];
  SymbolModel byteUsed;
  IntDeltaCoder ic;
};

struct Rgb12V2 {
  template <class Coder>
  explicit Rgb12V2(Coder& coder);
  void start(const U8* item);
  friend bool encode(Rgb12V2& st, EntropyEncoder& encoder, const U8* item);
  friend void decode(Rgb12V2& st, EntropyDecoder& decoder, U8* item);

  U16 last[3];
  SymbolModel byteUsed;
  SymbolModel diff[6];  // red low, red high, green low, green high, blue low, blue high
};

struct ByteV1 {
  template <class Coder>
  ByteV1(Coder& coder, U32 count);
  void start(const U8* item);
  friend bool encode(ByteV1& st, EntropyEncoder& encoder, const U8* item);
  friend void decode(ByteV1& st, EntropyDecoder& decoder, U8* item);

  U32 number;
  std::vector<U8> last;
  IntDeltaCoder ic;
};

struct ByteV2 {
  template <class Coder>
  ByteV2(Coder& coder, U32 count);
  void start(const U8* item);
  friend bool encode(ByteV2& st, EntropyEncoder& encoder, const U8* item);
  friend void decode(ByteV2& st, EntropyDecoder& decoder, U8* item);

  U32 number;
  std::vector<U8> last;
  std::vector<SymbolModel> models;
};

struct Wavepacket13V1 {
  template <class Coder>
  explicit Wavepacket13V1(Coder& coder);
  void start(const U8* item);
  friend bool encode(Wavepacket13V1& st, EntropyEncoder& encoder, const U8* item);
  friend void decode(Wavepacket13V1& st, EntropyDecoder& decoder, U8* item);

  U8 last[28];  // the packet after its descriptor index
  I32 lastOffsetDiff = 0;
  U32 lastOffsetSymbol = 0;
  SymbolModel index;
  SymbolModel offset[4];
  IntDeltaCoder icOffsetDiff, icPacketSize, icLocation, icXYZ;
};

}  // namespace codec_detail

// A compressed item writer or reader over its item's state, which every
// chunk starts afresh from its first record. The coding itself is the
// state's encode and decode, reached without another virtual call.
template <class State>
class StatefulWriteItem final : public LASwriteItemCompressed {
 public:
  template <class... Extra>
  explicit StatefulWriteItem(EntropyEncoder& encoder, Extra... extra)
      : enc_(encoder), s_(encoder, extra...) {}
  bool start_chunk(const U8* item, U32&) override {
    s_.start(item);
    return true;
  }
  bool write_item(const U8* item, U32&) override { return encode(s_, enc_, item); }

 private:
  EntropyEncoder& enc_;
  State s_;
};

template <class State>
class StatefulReadItem final : public LASreadItemCompressed {
 public:
  template <class... Extra>
  explicit StatefulReadItem(EntropyDecoder& decoder, Extra... extra)
      : dec_(decoder), s_(decoder, extra...) {}
  bool start_chunk(U8* item, U32&) override {
    s_.start(item);
    return true;
  }
  void read_item(U8* item, U32&) override { decode(s_, dec_, item); }

 private:
  EntropyDecoder& dec_;
  State s_;
};

// The codecs that are used by name outside the item factory.
using LASwriteItemCompressed_POINT10_v2 = StatefulWriteItem<codec_detail::Point10V2>;
using LASreadItemCompressed_POINT10_v2 = StatefulReadItem<codec_detail::Point10V2>;
using LASwriteItemCompressed_GPSTIME11_v2 = StatefulWriteItem<codec_detail::Gpstime11V2>;
using LASreadItemCompressed_GPSTIME11_v2 = StatefulReadItem<codec_detail::Gpstime11V2>;
using LASwriteItemCompressed_RGB12_v2 = StatefulWriteItem<codec_detail::Rgb12V2>;
using LASreadItemCompressed_RGB12_v2 = StatefulReadItem<codec_detail::Rgb12V2>;
