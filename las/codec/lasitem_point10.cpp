/*
 * Codes the 20-byte point record in two versions, each keeping the previous record in `last` and
 * coding against it. X and Y are coded as differences predicted by a median of earlier
 * differences, and Z as a value predicted from an earlier Z. The other six fields are sent only
 * where a six-bit change mask marks them, and the residual classes of X and Y choose the contexts
 * of Y and Z. Version 2 keys its difference histories, intensity and heights by the return number
 * and return count. It codes the mask first, so the decoder knows the return byte before it needs
 * that key.
 */
#include <cstring>

#include "las/codec/lasitem_compressed.hpp"
#include "las/core/unaligned.hpp"

using unaligned::load;
using unaligned::store;

using codec_detail::kReturnContext;
using codec_detail::kReturnDistance;

namespace codec_detail {

// Indexed [number of returns][return number]. Each entry is one of 16 contexts choosing the
// version 2 difference histories and last intensities, which is why those arrays have 16 entries.
const U8 kReturnContext[8][8] = {
    {15, 14, 13, 12, 11, 10, 9, 8},  {14, 0, 1, 3, 6, 10, 10, 9},
    {13, 1, 2, 4, 7, 11, 11, 10},    {12, 3, 4, 5, 8, 12, 12, 11},
    {11, 6, 7, 8, 9, 13, 13, 12},    {10, 10, 11, 12, 13, 14, 14, 13},
    {9, 10, 11, 12, 13, 14, 15, 14}, {8, 9, 10, 11, 12, 13, 14, 15},
};

// Each entry is |number of returns - return number|, which selects one of the eight lastHeight
// slots.
const U8 kReturnDistance[8][8] = {
    {0, 1, 2, 3, 4, 5, 6, 7}, {1, 0, 1, 2, 3, 4, 5, 6}, {2, 1, 0, 1, 2, 3, 4, 5},
    {3, 2, 1, 0, 1, 2, 3, 4}, {4, 3, 2, 1, 0, 1, 2, 3}, {5, 4, 3, 2, 1, 0, 1, 2},
    {6, 5, 4, 3, 2, 1, 0, 1}, {7, 6, 5, 4, 3, 2, 1, 0},
};

}  // namespace codec_detail

namespace {

// Unsigned arithmetic makes the difference wrap modulo 2^32 instead of overflowing a signed
// integer.
inline I32 diff(I32 a, I32 b) {
  return I32(U32(a) - U32(b));
}
inline I32 add(I32 a, I32 b) {
  return I32(U32(a) + U32(b));
}

// Returns the middle of three values. For {5, 1, 3}, the first two tests fail and 1 < 3, so it
// returns 3.
inline I32 median3(const I32* v) {
  if (v[0] < v[1]) {
    if (v[1] < v[2]) return v[1];
    return v[0] < v[2] ? v[2] : v[0];
  }
  if (v[0] < v[2]) return v[0];
  return v[1] < v[2] ? v[2] : v[1];
}

// Offsets in the 20-byte record.
constexpr int kX = 0, kY = 4, kZ = 8, kIntensity = 12, kReturnByte = 14, kClass = 15,
              kScanAngle = 16, kUserData = 17, kPointSource = 18;

}  // namespace

// ---- the state of both versions

namespace codec_detail {

// In each integer coder the last argument equals the number of contexts its calls use. icDy and
// icZ take contexts 0..19, icScanAngle takes 0..1, and the rest take only 0.
template <class Coder>
Point10V1::Point10V1(Coder& coder)
    : icDx(coder, 32, 1),
      icDy(coder, 32, 20),
      icZ(coder, 32, 20),
      icIntensity(coder, 16, 1),
      icScanAngle(coder, 8, 2),
      icPointSource(coder, 16, 1),
      changed(coder.make_symbol_model(64)),
      bitByte(coder),
      classification(coder),
      userData(coder) {}
template Point10V1::Point10V1(EntropyEncoder&);
template Point10V1::Point10V1(EntropyDecoder&);

// Zeroed histories make the first median predictions 0. The copied record is the base for the
// chunk's second record.
void Point10V1::start(const U8* item) {
  for (int i = 0; i < 3; i++) lastXDiff[i] = lastYDiff[i] = 0;
  ring = 0;
  icDx.start();
  icDy.start();
  icZ.start();
  icIntensity.start();
  icScanAngle.start();
  icPointSource.start();
  changed.reset();
  bitByte.new_chunk();
  classification.new_chunk();
  userData.new_chunk();
  memcpy(last, item, 20);
}

template <class Coder>
Point10V2::Point10V2(Coder& coder)
    : changed(coder.make_symbol_model(64)),
      icIntensity(coder, 16, 4),
      scanAngle{coder.make_symbol_model(256), coder.make_symbol_model(256)},
      icPointSource(coder, 16, 1),
      bitByte(coder),
      classification(coder),
      userData(coder),
      icDx(coder, 32, 2),
      icDy(coder, 32, 22),
      icZ(coder, 32, 20) {}
template Point10V2::Point10V2(EntropyEncoder&);
template Point10V2::Point10V2(EntropyDecoder&);

void Point10V2::start(const U8* item) {
  for (int i = 0; i < 16; i++) {
    lastXDiff[i].reset();
    lastYDiff[i].reset();
    lastIntensity[i] = 0;
  }
  for (int i = 0; i < 8; i++) lastHeight[i] = 0;
  changed.reset();
  icIntensity.start();
  scanAngle[0].reset();
  scanAngle[1].reset();
  icPointSource.start();
  bitByte.new_chunk();
  classification.new_chunk();
  userData.new_chunk();
  icDx.start();
  icDy.start();
  icZ.start();
  memcpy(last, item, 20);
}

// ---- version 1

bool encode(Point10V1& st, EntropyEncoder& encoder, const U8* item) {
  // X and Y are predicted by the median of the last three differences.
  const I32 dx = diff(load<I32>(item + kX), load<I32>(st.last + kX));
  const I32 dy = diff(load<I32>(item + kY), load<I32>(st.last + kY));
  // kx, the residual class of X, picks the Y context, capped at 19. The sum of both classes picks
  // the Z context: kx = 4 and a Y class of 6 give k = 10, so context 5. Z is coded against the
  // last Z itself, not as a difference.
  st.icDx.encode(median3(st.lastXDiff), dx, 0);
  const U32 kx = st.icDx.last_class();
  st.icDy.encode(median3(st.lastYDiff), dy, kx < 19 ? kx : 19);
  const U32 k = kx + st.icDy.last_class();
  st.icZ.encode(load<I32>(st.last + kZ), load<I32>(item + kZ), k < 38 ? k / 2 : 19);

  const U16 intensity = load<U16>(item + kIntensity);
  const U16 lastIntensity = load<U16>(st.last + kIntensity);
  const U16 source = load<U16>(item + kPointSource);
  const U16 lastSource = load<U16>(st.last + kPointSource);
  // The mask bits are 32 intensity, 16 return byte, 8 classification, 4 scan angle, 2 user data
  // and 1 point source. A zero mask sends nothing further.
  const U32 changed =
      ((intensity != lastIntensity) << 5) | ((item[kReturnByte] != st.last[kReturnByte]) << 4) |
      ((item[kClass] != st.last[kClass]) << 3) | ((item[kScanAngle] != st.last[kScanAngle]) << 2) |
      ((item[kUserData] != st.last[kUserData]) << 1) | (source != lastSource);
  encoder.put_symbol(st.changed, changed);
  if (changed) {
    if (changed & 32) st.icIntensity.encode(lastIntensity, intensity, 0);
    // The byte fields use a model picked by their previous value, so every previous value has its
    // own distribution.
    if (changed & 16) encoder.put_symbol(st.bitByte.get(st.last[kReturnByte]), item[kReturnByte]);
    if (changed & 8) encoder.put_symbol(st.classification.get(st.last[kClass]), item[kClass]);
    if (changed & 4) {
      // The scan angle is coded as a signed byte, in context 1 when the X and Y classes sum below
      // 6.
      st.icScanAngle.encode(I8(st.last[kScanAngle]), I8(item[kScanAngle]), k < 6 ? 1 : 0);
    }
    if (changed & 2) encoder.put_symbol(st.userData.get(st.last[kUserData]), item[kUserData]);
    if (changed & 1) st.icPointSource.encode(lastSource, source, 0);
  }
  // The ring cycles 0, 1, 2, overwriting the oldest difference, so the next median includes this
  // one.
  st.lastXDiff[st.ring] = dx;
  st.lastYDiff[st.ring] = dy;
  st.ring = (st.ring == 2) ? 0 : st.ring + 1;
  memcpy(st.last, item, 20);
  return true;
}

// Mirrors encode step for step. Decoded fields are written into `last`, which is then copied out
// to the item.
void decode(Point10V1& st, EntropyDecoder& decoder, U8* item) {
  const I32 dx = st.icDx.decode(median3(st.lastXDiff), 0);
  const U32 kx = st.icDx.last_class();
  const I32 dy = st.icDy.decode(median3(st.lastYDiff), kx < 19 ? kx : 19);
  const U32 k = kx + st.icDy.last_class();
  store<I32>(st.last + kX, add(load<I32>(st.last + kX), dx));
  store<I32>(st.last + kY, add(load<I32>(st.last + kY), dy));
  store<I32>(st.last + kZ, st.icZ.decode(load<I32>(st.last + kZ), k < 38 ? k / 2 : 19));

  const U32 changed = decoder.get_symbol(st.changed);
  if (changed) {
    if (changed & 32) {
      store<U16>(st.last + kIntensity,
                 U16(st.icIntensity.decode(load<U16>(st.last + kIntensity), 0)));
    }
    if (changed & 16) {
      st.last[kReturnByte] = U8(decoder.get_symbol(st.bitByte.get(st.last[kReturnByte])));
    }
    if (changed & 8)
      st.last[kClass] = U8(decoder.get_symbol(st.classification.get(st.last[kClass])));
    if (changed & 4) {
      st.last[kScanAngle] = U8(st.icScanAngle.decode(I8(st.last[kScanAngle]), k < 6 ? 1 : 0));
    }
    if (changed & 2) {
      st.last[kUserData] = U8(decoder.get_symbol(st.userData.get(st.last[kUserData])));
    }
    if (changed & 1) {
      store<U16>(st.last + kPointSource,
                 U16(st.icPointSource.decode(load<U16>(st.last + kPointSource), 0)));
    }
  }
  st.lastXDiff[st.ring] = dx;
  st.lastYDiff[st.ring] = dy;
  st.ring = (st.ring == 2) ? 0 : st.ring + 1;
  memcpy(item, st.last, 20);
}

// ---- version 2

bool encode(Point10V2& st, EntropyEncoder& encoder, const U8* item) {
  // The low three bits are the return number r and the next three are the return count n. For
  // example r = 2 and n = 3 give m = 4 and l = 1. s is 1 only for single-return points and adds an
  // odd offset to the X, Y and Z contexts.
  const U32 returnByte = item[kReturnByte];
  const U32 r = returnByte & 7;
  const U32 n = (returnByte >> 3) & 7;
  const U32 m = kReturnContext[n][r];
  const U32 l = kReturnDistance[n][r];
  const U32 s = (n == 1);
  const U16 intensity = load<U16>(item + kIntensity);
  const U16 source = load<U16>(item + kPointSource);
  const U16 lastSource = load<U16>(st.last + kPointSource);
  // Unlike version 1, bit 32 is the return byte and bit 16 is intensity. Intensity is compared
  // with the last intensity of context m, not with the previous record.
  const U32 changed =
      ((returnByte != st.last[kReturnByte]) << 5) | ((intensity != st.lastIntensity[m]) << 4) |
      ((item[kClass] != st.last[kClass]) << 3) | ((item[kScanAngle] != st.last[kScanAngle]) << 2) |
      ((item[kUserData] != st.last[kUserData]) << 1) | (source != lastSource);
  encoder.put_symbol(st.changed, changed);
  if (changed) {
    if (changed & 32) encoder.put_symbol(st.bitByte.get(st.last[kReturnByte]), returnByte);
    if (changed & 16) {
      st.icIntensity.encode(st.lastIntensity[m], intensity, m < 3 ? m : 3);
      st.lastIntensity[m] = intensity;
    }
    if (changed & 8) encoder.put_symbol(st.classification.get(st.last[kClass]), item[kClass]);
    if (changed & 4) {
      // The scan angle is sent as its byte difference modulo 256, in one of two models chosen by
      // bit 6 of the return byte.
      encoder.put_symbol(st.scanAngle[(returnByte >> 6) & 1],
                         U8(item[kScanAngle] - st.last[kScanAngle]));
    }
    if (changed & 2) encoder.put_symbol(st.userData.get(st.last[kUserData]), item[kUserData]);
    if (changed & 1) st.icPointSource.encode(lastSource, source, 0);
  }
  const I32 dx = diff(load<I32>(item + kX), load<I32>(st.last + kX));
  st.icDx.encode(st.lastXDiff[m].median(), dx, s);
  st.lastXDiff[m].add(dx);
  const U32 kx = st.icDx.last_class();
  const I32 dy = diff(load<I32>(item + kY), load<I32>(st.last + kY));
  // The X class, made even and capped at 20, plus s picks the Y context: kx = 7 with s = 1 gives
  // context 7.
  st.icDy.encode(st.lastYDiff[m].median(), dy, (kx < 20 ? (kx & ~1u) : 20) + s);
  st.lastYDiff[m].add(dy);
  const U32 kxy = kx + st.icDy.last_class();
  const I32 z = load<I32>(item + kZ);
  // Z is predicted from the last Z with the same return distance l. kxy = 13 with s = 0 gives
  // context 6.
  st.icZ.encode(st.lastHeight[l], z, (kxy < 36 ? 2 * (kxy / 4) : 18) + s);
  st.lastHeight[l] = z;
  memcpy(st.last, item, 20);
  return true;
}

// Every read until the final restore must go through the local state copy d.
void decode(Point10V2& st, EntropyDecoder& decoder, U8* item) {
  EntropyDecoderState d = decoder.save();
  const U32 changed = d.get_symbol(st.changed);
  U32 m, l, s;
  if (changed) {
    if (changed & 32) {
      st.last[kReturnByte] = U8(d.get_symbol(st.bitByte.get(st.last[kReturnByte])));
    }
    const U32 r = st.last[kReturnByte] & 7;
    const U32 n = (st.last[kReturnByte] >> 3) & 7;
    m = kReturnContext[n][r];
    l = kReturnDistance[n][r];
    s = (n == 1);
    // Intensity is restored from lastIntensity[m] even when it is not flagged, because m may
    // differ from the previous record's m.
    if (changed & 16) {
      st.lastIntensity[m] = U16(st.icIntensity.decode(d, st.lastIntensity[m], m < 3 ? m : 3));
    }
    store<U16>(st.last + kIntensity, st.lastIntensity[m]);
    if (changed & 8) st.last[kClass] = U8(d.get_symbol(st.classification.get(st.last[kClass])));
    if (changed & 4) {
      st.last[kScanAngle] =
          U8(st.last[kScanAngle] + d.get_symbol(st.scanAngle[(st.last[kReturnByte] >> 6) & 1]));
    }
    if (changed & 2) {
      st.last[kUserData] = U8(d.get_symbol(st.userData.get(st.last[kUserData])));
    }
    if (changed & 1) {
      store<U16>(st.last + kPointSource,
                 U16(st.icPointSource.decode(d, load<U16>(st.last + kPointSource), 0)));
    }
  } else {
    // With no change the return byte is unchanged, but m, l and s must still be derived from it
    // for the coordinate contexts.
    const U32 r = st.last[kReturnByte] & 7;
    const U32 n = (st.last[kReturnByte] >> 3) & 7;
    m = kReturnContext[n][r];
    l = kReturnDistance[n][r];
    s = (n == 1);
    store<U16>(st.last + kIntensity, st.lastIntensity[m]);
  }
  // X, Y and Z follow the attributes here, in the same order the encoder coded them.
  const I32 dx = st.icDx.decode(d, st.lastXDiff[m].median(), s);
  st.lastXDiff[m].add(dx);
  store<I32>(st.last + kX, add(load<I32>(st.last + kX), dx));
  const U32 kx = st.icDx.last_class();
  const I32 dy = st.icDy.decode(d, st.lastYDiff[m].median(), (kx < 20 ? (kx & ~1u) : 20) + s);
  st.lastYDiff[m].add(dy);
  store<I32>(st.last + kY, add(load<I32>(st.last + kY), dy));
  const U32 kxy = kx + st.icDy.last_class();
  const I32 z = st.icZ.decode(d, st.lastHeight[l], (kxy < 36 ? 2 * (kxy / 4) : 18) + s);
  st.lastHeight[l] = z;
  store<I32>(st.last + kZ, z);
  memcpy(item, st.last, 20);
  decoder.restore(d);
}

}  // namespace codec_detail
