/*
 * Codes RGB, or RGB plus near-infrared, as byte differences from a reference record, with the
 * colour in layer 0 and NIR in layer 1 so that each can be requested on its own. Both sides pick
 * an RgbContext through select and a reference record through reference. They code or decode
 * against that reference and then overwrite it with the current record. Green and blue are
 * predicted from red's change, and a grey colour sends red alone.
 */
#include <cstddef>
#include <cstring>

#include "las/codec/lasitem_point14_layers.hpp"

namespace point14 {

// ---- RGB14 and RGBNIR14

struct RgbContext {
  // Records are 6 bytes for RGB and 8 with NIR; the NIR models are built only when NIR is present.
  RgbContext(bool nir, bool encodeOnly, U32 size) : nir_(nir), size_(size) {
    byteUsed = SymbolModel(128, encodeOnly);
    for (SymbolModel& m : diff) m = SymbolModel(256, encodeOnly);
    if (nir) {
      nirUsed = SymbolModel(4, encodeOnly);
      nirLow = SymbolModel(256, encodeOnly);
      nirHigh = SymbolModel(256, encodeOnly);
    }
  }
  void init(const U8* item) {
    byteUsed.reset();
    for (SymbolModel& m : diff) m.reset();
    if (nir_) {
      nirUsed.reset();
      nirLow.reset();
      nirHigh.reset();
    }
    // The context starts from the record's own bytes, so the next record is coded against it.
    memcpy(last_, item, size_);
    in_use = true;
  }
  U8* last() { return last_; }

  bool in_use = false;
  SymbolModel byteUsed;
  SymbolModel diff[6];  // red low, red high, green low, green high, blue low, blue high
  SymbolModel nirUsed;
  SymbolModel nirLow;
  SymbolModel nirHigh;

 private:
  bool nir_;
  U32 size_;
  // Eight bytes fit the larger of the two record sizes.
  U8 last_[8] = {};
};

namespace {

inline void get_rgb(const U8* item, U32 v[4], U32 count) {
  // Each channel is two bytes, low byte first.
  for (U32 i = 0; i < count; i++) v[i] = U32(item[2 * i]) | (U32(item[2 * i + 1]) << 8);
}
inline void put_rgb(U8* item, const U32 v[4], U32 count) {
  for (U32 i = 0; i < count; i++) {
    item[2 * i] = U8(v[i]);
    item[2 * i + 1] = U8(v[i] >> 8);
  }
}

// Codes colour P against Q; returns the byte-use symbol.
U32 encode_rgb(EntropyEncoder& enc, RgbContext& M, const U32* Q, const U32* P) {
  const I32 prl = P[0] & 255, prh = P[0] >> 8, pgl = P[1] & 255, pgh = P[1] >> 8;
  const I32 pbl = P[2] & 255, pbh = P[2] >> 8;
  const I32 qrl = Q[0] & 255, qrh = Q[0] >> 8, qgl = Q[1] & 255, qgh = Q[1] >> 8;
  const I32 qbl = Q[2] & 255, qbh = Q[2] >> 8;
  U32 sym = 0;
  if (prl != qrl) sym |= 1;
  if (prh != qrh) sym |= 2;
  if (pgl != qgl) sym |= 4;
  if (pgh != qgh) sym |= 8;
  if (pbl != qbl) sym |= 16;
  if (pbh != qbh) sym |= 32;
  // Bit 6 is set when green or blue differs from red in either byte; without it the reader copies
  // red into green and blue.
  if (prl != pgl || prl != pbl || prh != pgh || prh != pbh) sym |= 64;
  enc.put_symbol(M.byteUsed, sym);
  I32 dl = 0;
  I32 dh = 0;
  if (sym & 1) {
    dl = prl - qrl;
    enc.put_symbol(M.diff[0], fold(dl));
  }
  if (sym & 2) {
    dh = prh - qrh;
    enc.put_symbol(M.diff[1], fold(dh));
  }
  if (sym & 64) {
    // Green low is predicted from the previous green plus red's low-byte change, clamped to a
    // byte; dl=10 with qgl=250 predicts 255, and dl is 0 when red low did not change.
    if (sym & 4) enc.put_symbol(M.diff[2], fold(pgl - clamp_byte(dl + qgl)));
    if (sym & 16) {
      // Blue is predicted from its previous value plus the average of red's and green's changes; a
      // red change of 4 and a green change of 8 give e=6.
      const I32 e = (dl + pgl - qgl) / 2;
      enc.put_symbol(M.diff[4], fold(pbl - clamp_byte(e + qbl)));
    }
    if (sym & 8) enc.put_symbol(M.diff[3], fold(pgh - clamp_byte(dh + qgh)));
    if (sym & 32) {
      const I32 e = (dh + pgh - qgh) / 2;
      enc.put_symbol(M.diff[5], fold(pbh - clamp_byte(e + qbh)));
    }
  }
  // The symbol is nonzero whenever any byte differs from Q or the colour is not grey.
  return sym;
}

void decode_rgb(EntropyDecoderState& dec, RgbContext& M, const U32* Q, U32* P) {
  const U32 sym = dec.get_symbol(M.byteUsed);
  const I32 qrl = Q[0] & 255, qrh = Q[0] >> 8, qgl = Q[1] & 255, qgh = Q[1] >> 8;
  const I32 qbl = Q[2] & 255, qbh = Q[2] >> 8;
  I32 rl = qrl;
  I32 rh = qrh;
  // Each decoded symbol is added to the reference byte and wrapped to 8 bits.
  if (sym & 1) rl = I32((dec.get_symbol(M.diff[0]) + U32(qrl)) & 255);
  if (sym & 2) rh = I32((dec.get_symbol(M.diff[1]) + U32(qrh)) & 255);
  P[0] = U32(rl | (rh << 8));
  if (sym & 64) {
    const I32 dl = rl - qrl;
    const I32 dh = rh - qrh;
    I32 gl = qgl, bl = qbl, gh = qgh, bh = qbh;
    if (sym & 4) gl = I32((dec.get_symbol(M.diff[2]) + U32(clamp_byte(dl + qgl))) & 255);
    if (sym & 16) {
      // Uses the decoded green, which equals the pgl the writer used.
      const I32 e = (dl + gl - qgl) / 2;
      bl = I32((dec.get_symbol(M.diff[4]) + U32(clamp_byte(e + qbl))) & 255);
    }
    if (sym & 8) gh = I32((dec.get_symbol(M.diff[3]) + U32(clamp_byte(dh + qgh))) & 255);
    if (sym & 32) {
      const I32 e = (dh + gh - qgh) / 2;
      bh = I32((dec.get_symbol(M.diff[5]) + U32(clamp_byte(e + qbh))) & 255);
    }
    P[1] = U32(gl | (gh << 8));
    P[2] = U32(bl | (bh << 8));
  } else {
    // For a grey colour, green and blue equal red.
    P[1] = P[2] = P[0];
  }
}

}  // namespace

class RgbWriter : public ItemCodec<RgbContext, WriterLayers> {
 public:
  RgbWriter(EntropyEncoder& main, const LayeredOptions& options)
      : ItemCodec(
            main,
            [nir = options.nir] { return std::make_unique<RgbContext>(nir, true, nir ? 8 : 6); },
            options.nir ? 2 : 1, options.nir ? 8 : 6, options.version4),
        nir_(options.nir) {}

  bool write_item(const U8* item, U32& context) {
    RgbContext& M = select(context);
    U8* last = reference();
    U32 P[4], Q[4];
    get_rgb(item, P, nir_ ? 4 : 3);
    get_rgb(last, Q, nir_ ? 4 : 3);
    if (encode_rgb(layers_.encoder(0), M, Q, P)) layers_[0].changed = true;
    if (nir_) {
      EntropyEncoder& enc = layers_.encoder(1);
      // Bit 0 marks a changed NIR low byte and bit 1 a changed high byte.
      const U32 sym = U32((P[3] & 255) != (Q[3] & 255)) | (U32((P[3] >> 8) != (Q[3] >> 8)) << 1);
      enc.put_symbol(M.nirUsed, sym);
      if (sym & 1) enc.put_symbol(M.nirLow, fold(I32(P[3] & 255) - I32(Q[3] & 255)));
      if (sym & 2) enc.put_symbol(M.nirHigh, fold(I32(P[3] >> 8) - I32(Q[3] >> 8)));
      if (sym) layers_[1].changed = true;
    }
    // The reference becomes the current record for the next prediction.
    memcpy(last, item, size_);
    return true;
  }

 private:
  const bool nir_;
};

class RgbReader : public ItemCodec<RgbContext, InLayers> {
 public:
  RgbReader(EntropyDecoder& main, U32 selection, const LayeredOptions& options)
      : ItemCodec(
            main,
            [nir = options.nir] { return std::make_unique<RgbContext>(nir, false, nir ? 8 : 6); },
            options.nir ? 2 : 1, options.nir ? 8 : 6, options.version4),
        nir_(options.nir) {
    layers_[0].requested = (selection & layer_select::RGB) != 0;
    if (nir_) layers_[1].requested = (selection & layer_select::NIR) != 0;
  }

  void read_item(U8* item, U32& context) {
    RgbContext& M = select(context);
    U8* last = reference();
    U32 P[4], Q[4];
    get_rgb(last, Q, nir_ ? 4 : 3);
    // P starts as the reference, so skipped layers repeat the previous values.
    memcpy(P, Q, sizeof(P));
    if (layers_.decode(0)) {
      EntropyDecoderState dec = layers_.decoder(0).save();
      decode_rgb(dec, M, Q, P);
      layers_.decoder(0).restore(dec);
    }
    if (nir_ && layers_.decode(1)) {
      EntropyDecoder& dec = layers_.decoder(1);
      const U32 sym = dec.get_symbol(M.nirUsed);
      U32 low = Q[3] & 255;
      U32 high = Q[3] >> 8;
      if (sym & 1) low = (dec.get_symbol(M.nirLow) + low) & 255;
      if (sym & 2) high = (dec.get_symbol(M.nirHigh) + high) & 255;
      P[3] = low | (high << 8);
    }
    // The reference is updated first and then copied out, so the next record predicts from what
    // was just decoded.
    put_rgb(last, P, nir_ ? 4 : 3);
    memcpy(item, last, size_);
  }

 private:
  const bool nir_;
};

}  // namespace point14

using namespace point14;

template class LayeredWriteItem<RgbWriter>;
template class LayeredReadItem<RgbReader>;
