#include <cstring>

#include "las/codec/lasitem_compressed.hpp"

using codec_detail::read_as;
using codec_detail::write_as;

namespace {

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
  return (lo(p[0]) != lo(q[0])) | ((hi(p[0]) != hi(q[0])) << 1) | ((lo(p[1]) != lo(q[1])) << 2) |
         ((hi(p[1]) != hi(q[1])) << 3) | ((lo(p[2]) != lo(q[2])) << 4) |
         ((hi(p[2]) != hi(q[2])) << 5);
}

inline void load_rgb(U16* out, const U8* item) {
  memcpy(out, item, 6);
}
inline void store_rgb(U8* item, const U16* in) {
  memcpy(item, in, 6);
}

}  // namespace

// ---- RGB12 state

namespace codec_detail {

template <class Coder>
Rgb12V1::Rgb12V1(Coder& coder) : byteUsed(coder.make_symbol_model(64)), ic(coder, 8, 6) {}
template Rgb12V1::Rgb12V1(EntropyEncoder&);
template Rgb12V1::Rgb12V1(EntropyDecoder&);

void Rgb12V1::start(const U8* item) {
  byteUsed.reset();
  ic.start();
  load_rgb(last, item);
}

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

}  // namespace codec_detail

// ---- RGB12 version 1

bool LASwriteItemCompressed_RGB12_v1::write_item(const U8* item, U32&) {
  U16 p[3];
  load_rgb(p, item);
  const U32 symbol = changed_bytes(p, s_.last);
  enc_.put_symbol(s_.byteUsed, symbol);
  for (U32 b = 0; b < 6; b++) {
    if (symbol & (1u << b)) {
      const U32 shift = (b & 1) * 8;
      s_.ic.encode(I32((s_.last[b / 2] >> shift) & 0xFF), I32((p[b / 2] >> shift) & 0xFF), b);
    }
  }
  memcpy(s_.last, p, 6);
  return true;
}

void LASreadItemCompressed_RGB12_v1::read_item(U8* item, U32&) {
  const U32 symbol = dec_.get_symbol(s_.byteUsed);
  for (U32 b = 0; b < 6; b++) {
    if (symbol & (1u << b)) {
      const U32 shift = (b & 1) * 8;
      const U32 value = U32(s_.ic.decode(I32((s_.last[b / 2] >> shift) & 0xFF), b)) & 0xFF;
      s_.last[b / 2] = U16((s_.last[b / 2] & ~(0xFF << shift)) | (value << shift));
    }
  }
  store_rgb(item, s_.last);
}

// ---- RGB12 version 2

bool LASwriteItemCompressed_RGB12_v2::write_item(const U8* item, U32&) {
  U16 p[3];
  load_rgb(p, item);
  U32 symbol = changed_bytes(p, s_.last);
  const bool colour =
      lo(p[0]) != lo(p[1]) || lo(p[0]) != lo(p[2]) || hi(p[0]) != hi(p[1]) || hi(p[0]) != hi(p[2]);
  if (colour) symbol |= 64;
  enc_.put_symbol(s_.byteUsed, symbol);
  I32 dl = 0, dh = 0;
  if (symbol & 1) {
    dl = I32(lo(p[0])) - I32(lo(s_.last[0]));
    enc_.put_symbol(s_.diff[0], U8(dl));
  }
  if (symbol & 2) {
    dh = I32(hi(p[0])) - I32(hi(s_.last[0]));
    enc_.put_symbol(s_.diff[1], U8(dh));
  }
  if (colour) {
    if (symbol & 4) {
      enc_.put_symbol(s_.diff[2], U8(I32(lo(p[1])) - I32(clamp_byte(dl + I32(lo(s_.last[1]))))));
    }
    if (symbol & 16) {
      const I32 e = (dl + I32(lo(p[1])) - I32(lo(s_.last[1]))) / 2;
      enc_.put_symbol(s_.diff[4], U8(I32(lo(p[2])) - I32(clamp_byte(e + I32(lo(s_.last[2]))))));
    }
    if (symbol & 8) {
      enc_.put_symbol(s_.diff[3], U8(I32(hi(p[1])) - I32(clamp_byte(dh + I32(hi(s_.last[1]))))));
    }
    if (symbol & 32) {
      const I32 e = (dh + I32(hi(p[1])) - I32(hi(s_.last[1]))) / 2;
      enc_.put_symbol(s_.diff[5], U8(I32(hi(p[2])) - I32(clamp_byte(e + I32(hi(s_.last[2]))))));
    }
  }
  memcpy(s_.last, p, 6);
  return true;
}

void LASreadItemCompressed_RGB12_v2::read_item(U8* item, U32&) {
  EntropyDecoderState dec = dec_.save();
  const U32 symbol = dec.get_symbol(s_.byteUsed);
  U32 rl = lo(s_.last[0]), rh = hi(s_.last[0]);
  I32 dl = 0, dh = 0;
  if (symbol & 1) {
    rl = U8(dec.get_symbol(s_.diff[0]) + rl);
    dl = I32(rl) - I32(lo(s_.last[0]));
  }
  if (symbol & 2) {
    rh = U8(dec.get_symbol(s_.diff[1]) + rh);
    dh = I32(rh) - I32(hi(s_.last[0]));
  }
  U16 p[3];
  p[0] = U16(rl | (rh << 8));
  if (symbol & 64) {
    U32 gl = lo(s_.last[1]), bl = lo(s_.last[2]), gh = hi(s_.last[1]), bh = hi(s_.last[2]);
    if (symbol & 4) gl = U8(dec.get_symbol(s_.diff[2]) + clamp_byte(dl + I32(lo(s_.last[1]))));
    if (symbol & 16) {
      const I32 e = (dl + I32(gl) - I32(lo(s_.last[1]))) / 2;
      bl = U8(dec.get_symbol(s_.diff[4]) + clamp_byte(e + I32(lo(s_.last[2]))));
    }
    if (symbol & 8) gh = U8(dec.get_symbol(s_.diff[3]) + clamp_byte(dh + I32(hi(s_.last[1]))));
    if (symbol & 32) {
      const I32 e = (dh + I32(gh) - I32(hi(s_.last[1]))) / 2;
      bh = U8(dec.get_symbol(s_.diff[5]) + clamp_byte(e + I32(hi(s_.last[2]))));
    }
    p[1] = U16(gl | (gh << 8));
    p[2] = U16(bl | (bh << 8));
  } else {
    p[1] = p[2] = p[0];
  }
  memcpy(s_.last, p, 6);
  dec_.restore(dec);
  store_rgb(item, p);
}

// ---- BYTE

namespace codec_detail {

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

}  // namespace codec_detail

bool LASwriteItemCompressed_BYTE_v1::write_item(const U8* item, U32&) {
  for (U32 i = 0; i < s_.number; i++) s_.ic.encode(s_.last[i], item[i], i);
  memcpy(s_.last.data(), item, s_.number);
  return true;
}

void LASreadItemCompressed_BYTE_v1::read_item(U8* item, U32&) {
  for (U32 i = 0; i < s_.number; i++) s_.last[i] = U8(s_.ic.decode(s_.last[i], i));
  memcpy(item, s_.last.data(), s_.number);
}

bool LASwriteItemCompressed_BYTE_v2::write_item(const U8* item, U32&) {
  for (U32 i = 0; i < s_.number; i++) enc_.put_symbol(s_.models[i], U8(item[i] - s_.last[i]));
  memcpy(s_.last.data(), item, s_.number);
  return true;
}

void LASreadItemCompressed_BYTE_v2::read_item(U8* item, U32&) {
  for (U32 i = 0; i < s_.number; i++) s_.last[i] = U8(s_.last[i] + dec_.get_symbol(s_.models[i]));
  memcpy(item, s_.last.data(), s_.number);
}

// ---- WAVEPACKET13

namespace {

// Offsets within the 28 bytes after the descriptor index.
constexpr int kOffset = 0, kPacketSize = 8, kLocation = 12, kXt = 16;

}  // namespace

namespace codec_detail {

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
  memcpy(last, item + 1, 28);
}

}  // namespace codec_detail

bool LASwriteItemCompressed_WAVEPACKET13_v1::write_item(const U8* item, U32&) {
  const U8* p = item + 1;
  enc_.put_symbol(s_.index, item[0]);
  const U64 offset = read_as<U64>(p + kOffset);
  const I64 d64 = I64(offset - read_as<U64>(s_.last + kOffset));
  const U32 lastSize = U32(read_as<I32>(s_.last + kPacketSize));
  U32 symbol;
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
  enc_.put_symbol(s_.offset[s_.lastOffsetSymbol], symbol);
  s_.lastOffsetSymbol = symbol;
  if (symbol == 2) {
    s_.icOffsetDiff.encode(s_.lastOffsetDiff, I32(d64), 0);
    s_.lastOffsetDiff = I32(d64);
  } else if (symbol == 3) {
    enc_.put_raw64(offset);
  }
  s_.icPacketSize.encode(read_as<I32>(s_.last + kPacketSize), read_as<I32>(p + kPacketSize), 0);
  s_.icLocation.encode(read_as<I32>(s_.last + kLocation), read_as<I32>(p + kLocation), 0);
  for (U32 c = 0; c < 3; c++) {
    s_.icXYZ.encode(read_as<I32>(s_.last + kXt + 4 * c), read_as<I32>(p + kXt + 4 * c), c);
  }
  memcpy(s_.last, p, 28);
  return true;
}

void LASreadItemCompressed_WAVEPACKET13_v1::read_item(U8* item, U32&) {
  item[0] = U8(dec_.get_symbol(s_.index));
  const U32 symbol = dec_.get_symbol(s_.offset[s_.lastOffsetSymbol]);
  s_.lastOffsetSymbol = symbol;
  const U64 lastOffset = read_as<U64>(s_.last + kOffset);
  if (symbol == 1) {
    write_as<U64>(s_.last + kOffset, lastOffset + U32(read_as<I32>(s_.last + kPacketSize)));
  } else if (symbol == 2) {
    s_.lastOffsetDiff = s_.icOffsetDiff.decode(s_.lastOffsetDiff, 0);
    write_as<U64>(s_.last + kOffset, lastOffset + U64(I64(s_.lastOffsetDiff)));
  } else if (symbol == 3) {
    write_as<U64>(s_.last + kOffset, dec_.get_raw64());
  }
  write_as<I32>(s_.last + kPacketSize,
                s_.icPacketSize.decode(read_as<I32>(s_.last + kPacketSize), 0));
  write_as<I32>(s_.last + kLocation, s_.icLocation.decode(read_as<I32>(s_.last + kLocation), 0));
  for (U32 c = 0; c < 3; c++) {
    write_as<I32>(s_.last + kXt + 4 * c, s_.icXYZ.decode(read_as<I32>(s_.last + kXt + 4 * c), c));
  }
  memcpy(item + 1, s_.last, 28);
}
