/*
 * Codes the 29-byte wave packet item of extended points in layer 0 of a layered chunk, predicting
 * each record from the last item of the selected context. Each record sends the descriptor index
 * as a symbol, then one of four offset cases, with a delta or the raw 64 bits where the case needs
 * it, then packet size, location and x, y, z as integer deltas against the last values. Writer and
 * reader must make the same coder calls in the same order with the same contexts and models. Both
 * store the new item as the reference for the next record. The reader hands out the reference
 * unchanged when layer 0 is not decoded.
 */
#include <cstddef>
#include <cstring>

#include "las/codec/lasitem_point14_layers.hpp"

namespace point14 {

// ---- WAVEPACKET14

namespace {

// The item unpacked. Byte 0 is the index, bytes 1-8 the offset and 9-12 the size, with location,
// x, y and z at 13, 17, 21 and 25. The fields lie unaligned in the item, so every field moves by
// memcpy.
struct Wavepacket {
  U8 index;
  U64 offset;
  U32 size;
  I32 location, x, y, z;  // float bit patterns
};

inline void get_wavepacket(const U8* item, Wavepacket& w) {
  w.index = item[0];
  memcpy(&w.offset, item + 1, 8);
  memcpy(&w.size, item + 9, 4);
  memcpy(&w.location, item + 13, 4);
  memcpy(&w.x, item + 17, 4);
  memcpy(&w.y, item + 21, 4);
  memcpy(&w.z, item + 25, 4);
}

inline void put_wavepacket(U8* item, const Wavepacket& w) {
  item[0] = w.index;
  memcpy(item + 1, &w.offset, 8);
  memcpy(item + 9, &w.size, 4);
  memcpy(item + 13, &w.location, 4);
  memcpy(item + 17, &w.x, 4);
  memcpy(item + 21, &w.y, 4);
  memcpy(item + 25, &w.z, 4);
}

}  // namespace

// Coding state of one context: the symbol models, the delta coders and a copy of the last item
// that each record is predicted from.
template <class Coder>
struct WavepacketContext {
  explicit WavepacketContext(Coder& coder)
      : offsetDiff(coder, 32, 1),
        packetSize(coder, 32, 1),
        location(coder, 32, 1),
        xyz(coder, 32, 3) {
    index = coder.make_symbol_model(256);
    make_models(offset, 4, 4, coder);
  }
  // Must run before the first coded record of a context. It resets every model and takes `item` as
  // the reference, and lastOffsetSymbol 0 makes the first record use the first of the four offset
  // models.
  void init(const U8* item) {
    index.reset();
    for (SymbolModel& m : offset) m.reset();
    offsetDiff.start();
    packetSize.start();
    location.start();
    xyz.start();
    memcpy(last_, item, 29);
    lastOffsetDiff = 0;
    lastOffsetSymbol = 0;
    in_use = true;
  }
  U8* last() { return last_; }

  bool in_use = false;
  I32 lastOffsetDiff = 0;
  U32 lastOffsetSymbol = 0;
  SymbolModel index;
  // One model per previous offset case, so the case of one record predicts the case of the next.
  SymbolModel offset[4];
  IntDeltaCoder offsetDiff;
  IntDeltaCoder packetSize;
  IntDeltaCoder location;
  IntDeltaCoder xyz;

 private:
  U8 last_[29] = {};
};

class WavepacketWriter : public ItemCodec<WavepacketContext<EntropyEncoder>, WriterLayers> {
 public:
  WavepacketWriter(EntropyEncoder& main, const LayeredOptions& options)
      : ItemCodec(
            main,
            [this] {
              return std::make_unique<WavepacketContext<EntropyEncoder>>(layers_.encoder(0));
            },
            1, 29, options.version4) {}

  bool write_item(const U8* item, U32& context) {
    WavepacketContext<EntropyEncoder>& M = select(context);
    U8* last = reference();
    EntropyEncoder& enc = layers_.encoder(0);
    if (memcmp(item, last, 29) != 0) layers_[0].changed = true;
    Wavepacket P, Q;
    get_wavepacket(item, P);
    get_wavepacket(last, Q);
    enc.put_symbol(M.index, P.index);
    // The difference is taken in wrapping U64 arithmetic and read as signed. With last offset 1000
    // and size 200, an offset of 1000 gives case 0, 1200 gives case 1 with nothing more sent, and
    // 1050 gives case 2 and a delta of 50. A difference outside the I32 range gives case 3 and the
    // raw offset.
    const I64 d64 = I64(P.offset - Q.offset);
    U32 sym = 3;
    if (fits_i32(d64)) {
      if (d64 == 0) {
        sym = 0;
      } else if (d64 == I64(Q.size)) {
        sym = 1;
      } else {
        sym = 2;
      }
    }
    // The model is picked by the previous record's case; the reader picks the same one before it
    // updates lastOffsetSymbol.
    enc.put_symbol(M.offset[M.lastOffsetSymbol], sym);
    if (sym == 2) {
      // The delta is coded against the previous delta, not against zero, so a constant step costs
      // little.
      M.offsetDiff.encode(M.lastOffsetDiff, I32(d64), 0);
      M.lastOffsetDiff = I32(d64);
    } else if (sym == 3) {
      enc.put_raw64(P.offset);
    }
    M.lastOffsetSymbol = sym;
    M.packetSize.encode(I32(Q.size), I32(P.size), 0);
    // Location and x, y, z are coded as the integers their bit patterns form. Contexts 0 to 2 keep
    // the three axes apart in the one xyz coder.
    M.location.encode(Q.location, P.location, 0);
    M.xyz.encode(Q.x, P.x, 0);
    M.xyz.encode(Q.y, P.y, 1);
    M.xyz.encode(Q.z, P.z, 2);
    // The reference is updated only after every field is coded against the old one.
    memcpy(last, item, 29);
    return true;
  }
};

class WavepacketReader : public ItemCodec<WavepacketContext<EntropyDecoder>, InLayers> {
 public:
  WavepacketReader(EntropyDecoder& main, U32 selection, const LayeredOptions& options)
      : ItemCodec(
            main,
            [this] {
              return std::make_unique<WavepacketContext<EntropyDecoder>>(layers_.decoder(0));
            },
            1, 29, options.version4) {
    // Layer 0 is requested only when the selection has the WAVEPACKET bit.
    layers_[0].requested = (selection & layer_select::WAVEPACKET) != 0;
  }

  void read_item(U8* item, U32& context) {
    WavepacketContext<EntropyDecoder>& M = select(context);
    U8* last = reference();
    if (layers_.decode(0)) {
      EntropyDecoder& dec = layers_.decoder(0);
      Wavepacket P, Q;
      get_wavepacket(last, Q);
      P.index = U8(dec.get_symbol(M.index));
      const U32 sym = dec.get_symbol(M.offset[M.lastOffsetSymbol]);
      if (sym == 0) {
        P.offset = Q.offset;
      } else if (sym == 1) {
        P.offset = Q.offset + Q.size;
      } else if (sym == 2) {
        M.lastOffsetDiff = M.offsetDiff.decode(M.lastOffsetDiff, 0);
        // The delta is sign-extended before the wrapping add, so a negative delta moves the offset
        // back.
        P.offset = Q.offset + U64(I64(M.lastOffsetDiff));
      } else {
        P.offset = dec.get_raw64();
      }
      M.lastOffsetSymbol = sym;
      P.size = U32(M.packetSize.decode(I32(Q.size), 0));
      P.location = M.location.decode(Q.location, 0);
      P.x = M.xyz.decode(Q.x, 0);
      P.y = M.xyz.decode(Q.y, 1);
      P.z = M.xyz.decode(Q.z, 2);
      // The decoded packet becomes the next record's reference.
      put_wavepacket(last, P);
    }
    // This copy runs on both paths, so a record whose layer is not decoded repeats the reference.
    memcpy(item, last, 29);
  }
};

}  // namespace point14

using namespace point14;

// Instantiates the layered item templates for both codecs in this file.
template class LayeredWriteItem<WavepacketWriter>;
template class LayeredReadItem<WavepacketReader>;
