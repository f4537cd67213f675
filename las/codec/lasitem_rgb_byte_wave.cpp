/*
 * Entropy coding of the RGB12 item (two versions), the BYTE item (two versions) and version 1 of
 * WAVEPACKET13. Each state type holds the last item and its models; start resets the models and
 * copies a raw first item as the reference. Every encode and decode pair codes the same symbols in
 * the same order, predicting each record from the last one and storing it as the new reference.
 * The constructors are templates, instantiated for both the encoder and the decoder, so both sides
 * build models of the same sizes.
 */
#include <cstring>

#include "las/codec/lasitem_compressed.hpp"
#include "las/core/unaligned.hpp"

using unaligned::load;
using unaligned::store;

namespace {

// Clamps to 0..255: -3 gives 0 and 300 gives 255.
inline U32 clamp_byte(I32 v) {
  return v <= 0 ? 0 : (v >= 255 ? 255 : U32(v));
}
inline U32 lo(U16 v) {
  return v & 0xFF;
}
inline U32 hi(U16 v) {
  return v >> 8;
}

// Bits 0-5: which of the six colour bytes differ from the last colour.
inline U32 changed_bytes(const U16* p, const U16* q) {
  // Bit b is byte b of the colour: even bits are low bytes and odd bits high bytes, and b / 2 is
  // the channel. When only the high byte of green changed, the result is 8.
  return (lo(p[0]) != lo(q[0])) | ((hi(p[0]) != hi(q[0])) << 1) | ((lo(p[1]) != lo(q[1])) << 2) |
         ((hi(p[1]) != hi(q[1])) << 3) | ((lo(p[2]) != lo(q[2])) << 4) |
         ((hi(p[2]) != hi(q[2])) << 5);
}

// The six bytes become three U16 channels in host byte order.
inline void load_rgb(U16* out, const U8* item) {
  memcpy(out, item, 6);
}
inline void store_rgb(U8* item, const U16* in) {
  memcpy(item, in, 6);
}

}  // namespace

// ---- RGB12 state

namespace codec_detail {

// Version 1 uses 64 symbols for the six change bits and one coder context per byte.
template <class Coder>
Rgb12V1::Rgb12V1(Coder& coder) : byteUsed(coder.make_symbol_model(64)), ic(coder, 8, 6) {}
template Rgb12V1::Rgb12V1(EntropyEncoder&);
template Rgb12V1::Rgb12V1(EntropyDecoder&);

void Rgb12V1::start(const U8* item) {
  byteUsed.reset();
  ic.start();
  load_rgb(last, item);
}

// Version 2 uses 128 symbols: the six change bits plus bit 6, which marks a colour that is not
// grey. It has one difference model per byte.
template <class Coder>
Rgb12V2::Rgb12V2(Coder& coder)
    : byteUsed(coder.make_symbol_model(128)), diff{coder.make_symbol_model(256),
                                                   coder.make_symbol_model(256),
                                                   coder.make_symbol_model(256),
                                                   coder.make_symbol_model(256),
                                                   coder.make_symbol_model(256),
                                                   coder.make_symbol_model(256)} {}
template Rgb12V2::Rgb12V2(EntropyEncoder&);
template Rgb12V2::Rgb12V2(EntropyDecoder&);

void Rgb12V2::start(const U8* item) {
  byteUsed.reset();
  for (SymbolModel& m : diff) m.reset();
  load_rgb(last, item);
}

// ---- RGB12 version 1

bool encode(Rgb12V1& st, EntropyEncoder& encoder, const U8* item) {
  U16 p[3];
  load_rgb(p, item);
  const U32 symbol = changed_bytes(p, st.last);
  encoder.put_symbol(st.byteUsed, symbol);
  for (U32 b = 0; b < 6; b++) {
    if (symbol & (1u << b)) {
      // A shift of 0 selects the low byte of the channel and 8 the high byte.
      const U32 shift = (b & 1) * 8;
      st.ic.encode(I32((st.last[b / 2] >> shift) & 0xFF), I32((p[b / 2] >> shift) & 0xFF), b);
    }
  }
  memcpy(st.last, p, 6);
  return true;
}

void decode(Rgb12V1& st, EntropyDecoder& decoder, U8* item) {
  const U32 symbol = decoder.get_symbol(st.byteUsed);
  for (U32 b = 0; b < 6; b++) {
    if (symbol & (1u << b)) {
      const U32 shift = (b & 1) * 8;
      const U32 value = U32(st.ic.decode(I32((st.last[b / 2] >> shift) & 0xFF), b)) & 0xFF;
      // Only byte b of the last channel is replaced. With last 0x1234, b 1 and value 0xAB, the
      // channel becomes 0xAB34.
      st.last[b / 2] = U16((st.last[b / 2] & ~(0xFF << shift)) | (value << shift));
    }
  }
  store_rgb(item, st.last);
}

// ---- RGB12 version 2

bool encode(Rgb12V2& st, EntropyEncoder& encoder, const U8* item) {
  U16 p[3];
  load_rgb(p, item);
  U32 symbol = changed_bytes(p, st.last);
  // The colour counts as grey when all three channels have equal low and equal high bytes. Then
  // only red is coded, and the decoder copies red into green and blue.
  const bool colour =
      lo(p[0]) != lo(p[1]) || lo(p[0]) != lo(p[2]) || hi(p[0]) != hi(p[1]) || hi(p[0]) != hi(p[2]);
  if (colour) symbol |= 64;
  encoder.put_symbol(st.byteUsed, symbol);
  I32 dl = 0, dh = 0;
  if (symbol & 1) {
    dl = I32(lo(p[0])) - I32(lo(st.last[0]));
    // The difference is sent modulo 256. With last 250 and new 5, dl is -245 and the symbol is 11;
    // the decoder adds 11 to 250 and truncates to 5.
    encoder.put_symbol(st.diff[0], U8(dl));
  }
  if (symbol & 2) {
    dh = I32(hi(p[0])) - I32(hi(st.last[0]));
    encoder.put_symbol(st.diff[1], U8(dh));
  }
  if (colour) {
    if (symbol & 4) {
      // Green is predicted as last green plus red's change, clamped. With dl 10 and last green 250
      // the prediction is 255, so a green of 252 sends 253.
      encoder.put_symbol(st.diff[2], U8(I32(lo(p[1])) - I32(clamp_byte(dl + I32(lo(st.last[1]))))));
    }
    if (symbol & 16) {
      // Blue is predicted from the average of red's change and green's change, truncated toward
      // zero.
      const I32 e = (dl + I32(lo(p[1])) - I32(lo(st.last[1]))) / 2;
      encoder.put_symbol(st.diff[4], U8(I32(lo(p[2])) - I32(clamp_byte(e + I32(lo(st.last[2]))))));
    }
    // The order is low green, low blue, high green, high blue; the decoder reads the symbols in
    // that same order.
    if (symbol & 8) {
      encoder.put_symbol(st.diff[3], U8(I32(hi(p[1])) - I32(clamp_byte(dh + I32(hi(st.last[1]))))));
    }
    if (symbol & 32) {
      const I32 e = (dh + I32(hi(p[1])) - I32(hi(st.last[1]))) / 2;
      encoder.put_symbol(st.diff[5], U8(I32(hi(p[2])) - I32(clamp_byte(e + I32(hi(st.last[2]))))));
    }
  }
  memcpy(st.last, p, 6);
  return true;
}

void decode(Rgb12V2& st, EntropyDecoder& decoder, U8* item) {
  // All symbols are read through a local copy of the decoder state, which restore writes back
  // before the item is stored.
  EntropyDecoderState dec = decoder.save();
  const U32 symbol = dec.get_symbol(st.byteUsed);
  // Unchanged red bytes keep their last values and leave dl or dh at 0, as on the encoding side,
  // so green and blue are predicted from their own last values.
  U32 rl = lo(st.last[0]), rh = hi(st.last[0]);
  I32 dl = 0, dh = 0;
  if (symbol & 1) {
    rl = U8(dec.get_symbol(st.diff[0]) + rl);
    dl = I32(rl) - I32(lo(st.last[0]));
  }
  if (symbol & 2) {
    rh = U8(dec.get_symbol(st.diff[1]) + rh);
    dh = I32(rh) - I32(hi(st.last[0]));
  }
  U16 p[3];
  p[0] = U16(rl | (rh << 8));
  if (symbol & 64) {
    U32 gl = lo(st.last[1]), bl = lo(st.last[2]), gh = hi(st.last[1]), bh = hi(st.last[2]);
    if (symbol & 4) gl = U8(dec.get_symbol(st.diff[2]) + clamp_byte(dl + I32(lo(st.last[1]))));
    if (symbol & 16) {
      // The decoded green is used here, as the encoder used the new green, so both sides compute
      // the same prediction.
      const I32 e = (dl + I32(gl) - I32(lo(st.last[1]))) / 2;
      bl = U8(dec.get_symbol(st.diff[4]) + clamp_byte(e + I32(lo(st.last[2]))));
    }
    if (symbol & 8) gh = U8(dec.get_symbol(st.diff[3]) + clamp_byte(dh + I32(hi(st.last[1]))));
    if (symbol & 32) {
      const I32 e = (dh + I32(gh) - I32(hi(st.last[1]))) / 2;
      bh = U8(dec.get_symbol(st.diff[5]) + clamp_byte(e + I32(hi(st.last[2]))));
    }
    p[1] = U16(gl | (gh << 8));
    p[2] = U16(bl | (bh << 8));
  } else {
    p[1] = p[2] = p[0];
  }
  memcpy(st.last, p, 6);
  decoder.restore(dec);
  store_rgb(item, p);
}

// ---- BYTE

template <class Coder>
ByteV1::ByteV1(Coder& coder, U32 count) : number(count), last(count), ic(coder, 8, count) {}
template ByteV1::ByteV1(EntropyEncoder&, U32);
template ByteV1::ByteV1(EntropyDecoder&, U32);

void ByteV1::start(const U8* item) {
  ic.start();
  memcpy(last.data(), item, number);
}

template <class Coder>
ByteV2::ByteV2(Coder& coder, U32 count) : number(count), last(count) {
  models.reserve(count);
  for (U32 i = 0; i < count; i++) models.push_back(coder.make_symbol_model(256));
}
template ByteV2::ByteV2(EntropyEncoder&, U32);
template ByteV2::ByteV2(EntropyDecoder&, U32);

void ByteV2::start(const U8* item) {
  for (SymbolModel& m : models) m.reset();
  memcpy(last.data(), item, number);
}

bool encode(ByteV1& st, EntropyEncoder&, const U8* item) {
  // Each byte is predicted from the same byte of the last record, in context i.
  for (U32 i = 0; i < st.number; i++) st.ic.encode(st.last[i], item[i], i);
  memcpy(st.last.data(), item, st.number);
  return true;
}

void decode(ByteV1& st, EntropyDecoder&, U8* item) {
  for (U32 i = 0; i < st.number; i++) st.last[i] = U8(st.ic.decode(st.last[i], i));
  memcpy(item, st.last.data(), st.number);
}

bool encode(ByteV2& st, EntropyEncoder& encoder, const U8* item) {
  // The difference is sent modulo 256; the decoder adds it back with the same wrap.
  for (U32 i = 0; i < st.number; i++) encoder.put_symbol(st.models[i], U8(item[i] - st.last[i]));
  memcpy(st.last.data(), item, st.number);
  return true;
}

void decode(ByteV2& st, EntropyDecoder& decoder, U8* item) {
  for (U32 i = 0; i < st.number; i++)
    st.last[i] = U8(st.last[i] + decoder.get_symbol(st.models[i]));
  memcpy(item, st.last.data(), st.number);
}

// ---- WAVEPACKET13

namespace {

// Offsets within the 28 bytes after the descriptor index.
constexpr int kOffset = 0, kPacketSize = 8, kLocation = 12, kXt = 16;

}  // namespace

// Four offset models with four symbols each hold the offset cases, each chosen by the previous
// record's case.
template <class Coder>
Wavepacket13V1::Wavepacket13V1(Coder& coder)
    : index(coder.make_symbol_model(256)),
      offset{coder.make_symbol_model(4), coder.make_symbol_model(4), coder.make_symbol_model(4),
             coder.make_symbol_model(4)},
      icOffsetDiff(coder, 32, 1),
      icPacketSize(coder, 32, 1),
      icLocation(coder, 32, 1),
      icXYZ(coder, 32, 3) {}
template Wavepacket13V1::Wavepacket13V1(EntropyEncoder&);
template Wavepacket13V1::Wavepacket13V1(EntropyDecoder&);

void Wavepacket13V1::start(const U8* item) {
  index.reset();
  for (SymbolModel& m : offset) m.reset();
  icOffsetDiff.start();
  icPacketSize.start();
  icLocation.start();
  icXYZ.start();
  lastOffsetDiff = 0;
  lastOffsetSymbol = 0;
  // Only the 28 bytes after the index are kept; the index is coded without prediction.
  memcpy(last, item + 1, 28);
}

bool encode(Wavepacket13V1& st, EntropyEncoder& encoder, const U8* item) {
  const U8* p = item + 1;
  encoder.put_symbol(st.index, item[0]);
  const U64 offset = load<U64>(p + kOffset);
  const I64 d64 = I64(offset - load<U64>(st.last + kOffset));
  const U32 lastSize = U32(load<I32>(st.last + kPacketSize));
  U32 symbol;
  // Cases: 0 for the same offset, 1 when the offset advances by exactly the last packet size, 2
  // for any other difference that fits in I32 with a delta sent, and 3 for the raw 64-bit offset.
  if (d64 == I64(I32(d64))) {
    if (d64 == 0) {
      symbol = 0;
    } else if (d64 == I64(lastSize)) {
      symbol = 1;
    } else {
      symbol = 2;
    }
  } else {
    symbol = 3;
  }
  // The case is coded with the model of the previous case, and only then becomes the previous case
  // for the next record.
  encoder.put_symbol(st.offset[st.lastOffsetSymbol], symbol);
  st.lastOffsetSymbol = symbol;
  if (symbol == 2) {
    st.icOffsetDiff.encode(st.lastOffsetDiff, I32(d64), 0);
    st.lastOffsetDiff = I32(d64);
  } else if (symbol == 3) {
    encoder.put_raw64(offset);
  }
  st.icPacketSize.encode(load<I32>(st.last + kPacketSize), load<I32>(p + kPacketSize), 0);
  st.icLocation.encode(load<I32>(st.last + kLocation), load<I32>(p + kLocation), 0);
  for (U32 c = 0; c < 3; c++) {
    st.icXYZ.encode(load<I32>(st.last + kXt + 4 * c), load<I32>(p + kXt + 4 * c), c);
  }
  memcpy(st.last, p, 28);
  return true;
}

void decode(Wavepacket13V1& st, EntropyDecoder& decoder, U8* item) {
  item[0] = U8(decoder.get_symbol(st.index));
  const U32 symbol = decoder.get_symbol(st.offset[st.lastOffsetSymbol]);
  st.lastOffsetSymbol = symbol;
  const U64 lastOffset = load<U64>(st.last + kOffset);
  // Case 0 leaves the stored offset as it is. Case 1 adds the last size, read as I32 and widened
  // from U32, so it is added without a sign.
  if (symbol == 1) {
    store<U64>(st.last + kOffset, lastOffset + U32(load<I32>(st.last + kPacketSize)));
  } else if (symbol == 2) {
    st.lastOffsetDiff = st.icOffsetDiff.decode(st.lastOffsetDiff, 0);
    store<U64>(st.last + kOffset, lastOffset + U64(I64(st.lastOffsetDiff)));
  } else if (symbol == 3) {
    store<U64>(st.last + kOffset, decoder.get_raw64());
  }
  // Fields are decoded in place in the reference and then copied out behind the index.
  store<I32>(st.last + kPacketSize, st.icPacketSize.decode(load<I32>(st.last + kPacketSize), 0));
  store<I32>(st.last + kLocation, st.icLocation.decode(load<I32>(st.last + kLocation), 0));
  for (U32 c = 0; c < 3; c++) {
    store<I32>(st.last + kXt + 4 * c, st.icXYZ.decode(load<I32>(st.last + kXt + 4 * c), c));
  }
  memcpy(item + 1, st.last, 28);
}

}  // namespace codec_detail
