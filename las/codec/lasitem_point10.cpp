#include <cstring>

#include "las/codec/lasitem_compressed.hpp"

using codec_detail::read_as;
using codec_detail::write_as;

using codec_detail::kReturnContext;
using codec_detail::kReturnDistance;

namespace codec_detail {

const U8 kReturnContext[8][8] = {
    {15, 14, 13, 12, 11, 10, 9, 8},  {14, 0, 1, 3, 6, 10, 10, 9},
    {13, 1, 2, 4, 7, 11, 11, 10},    {12, 3, 4, 5, 8, 12, 12, 11},
    {11, 6, 7, 8, 9, 13, 13, 12},    {10, 10, 11, 12, 13, 14, 14, 13},
    {9, 10, 11, 12, 13, 14, 15, 14}, {8, 9, 10, 11, 12, 13, 14, 15},
};

const U8 kReturnDistance[8][8] = {
    {0, 1, 2, 3, 4, 5, 6, 7}, {1, 0, 1, 2, 3, 4, 5, 6}, {2, 1, 0, 1, 2, 3, 4, 5},
    {3, 2, 1, 0, 1, 2, 3, 4}, {4, 3, 2, 1, 0, 1, 2, 3}, {5, 4, 3, 2, 1, 0, 1, 2},
    {6, 5, 4, 3, 2, 1, 0, 1}, {7, 6, 5, 4, 3, 2, 1, 0},
};

}  // namespace codec_detail

namespace {

inline I32 diff(I32 a, I32 b) {
  return I32(U32(a) - U32(b));
}
inline I32 add(I32 a, I32 b) {
  return I32(U32(a) + U32(b));
}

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

}  // namespace codec_detail

// ---- version 1

bool LASwriteItemCompressed_POINT10_v1::write_item(const U8* item, U32&) {
  const I32 dx = diff(read_as<I32>(item + kX), read_as<I32>(s_.last + kX));
  const I32 dy = diff(read_as<I32>(item + kY), read_as<I32>(s_.last + kY));
  s_.icDx.encode(median3(s_.lastXDiff), dx, 0);
  const U32 kx = s_.icDx.last_class();
  s_.icDy.encode(median3(s_.lastYDiff), dy, kx < 19 ? kx : 19);
  const U32 k = kx + s_.icDy.last_class();
  s_.icZ.encode(read_as<I32>(s_.last + kZ), read_as<I32>(item + kZ), k < 38 ? k / 2 : 19);

  const U16 intensity = read_as<U16>(item + kIntensity);
  const U16 lastIntensity = read_as<U16>(s_.last + kIntensity);
  const U16 source = read_as<U16>(item + kPointSource);
  const U16 lastSource = read_as<U16>(s_.last + kPointSource);
  const U32 changed =
      ((intensity != lastIntensity) << 5) | ((item[kReturnByte] != s_.last[kReturnByte]) << 4) |
      ((item[kClass] != s_.last[kClass]) << 3) | ((item[kScanAngle] != s_.last[kScanAngle]) << 2) |
      ((item[kUserData] != s_.last[kUserData]) << 1) | (source != lastSource);
  enc_.put_symbol(s_.changed, changed);
  if (changed) {
    if (changed & 32) s_.icIntensity.encode(lastIntensity, intensity, 0);
    if (changed & 16) enc_.put_symbol(s_.bitByte.get(s_.last[kReturnByte]), item[kReturnByte]);
    if (changed & 8) enc_.put_symbol(s_.classification.get(s_.last[kClass]), item[kClass]);
    if (changed & 4) {
      s_.icScanAngle.encode(I8(s_.last[kScanAngle]), I8(item[kScanAngle]), k < 6 ? 1 : 0);
    }
    if (changed & 2) enc_.put_symbol(s_.userData.get(s_.last[kUserData]), item[kUserData]);
    if (changed & 1) s_.icPointSource.encode(lastSource, source, 0);
  }
  s_.lastXDiff[s_.ring] = dx;
  s_.lastYDiff[s_.ring] = dy;
  s_.ring = (s_.ring == 2) ? 0 : s_.ring + 1;
  memcpy(s_.last, item, 20);
  return true;
}

void LASreadItemCompressed_POINT10_v1::read_item(U8* item, U32&) {
  const I32 dx = s_.icDx.decode(median3(s_.lastXDiff), 0);
  const U32 kx = s_.icDx.last_class();
  const I32 dy = s_.icDy.decode(median3(s_.lastYDiff), kx < 19 ? kx : 19);
  const U32 k = kx + s_.icDy.last_class();
  write_as<I32>(s_.last + kX, add(read_as<I32>(s_.last + kX), dx));
  write_as<I32>(s_.last + kY, add(read_as<I32>(s_.last + kY), dy));
  write_as<I32>(s_.last + kZ, s_.icZ.decode(read_as<I32>(s_.last + kZ), k < 38 ? k / 2 : 19));

  const U32 changed = dec_.get_symbol(s_.changed);
  if (changed) {
    if (changed & 32) {
      write_as<U16>(s_.last + kIntensity,
                    U16(s_.icIntensity.decode(read_as<U16>(s_.last + kIntensity), 0)));
    }
    if (changed & 16) {
      s_.last[kReturnByte] = U8(dec_.get_symbol(s_.bitByte.get(s_.last[kReturnByte])));
    }
    if (changed & 8) s_.last[kClass] = U8(dec_.get_symbol(s_.classification.get(s_.last[kClass])));
    if (changed & 4) {
      s_.last[kScanAngle] = U8(s_.icScanAngle.decode(I8(s_.last[kScanAngle]), k < 6 ? 1 : 0));
    }
    if (changed & 2) {
      s_.last[kUserData] = U8(dec_.get_symbol(s_.userData.get(s_.last[kUserData])));
    }
    if (changed & 1) {
      write_as<U16>(s_.last + kPointSource,
                    U16(s_.icPointSource.decode(read_as<U16>(s_.last + kPointSource), 0)));
    }
  }
  s_.lastXDiff[s_.ring] = dx;
  s_.lastYDiff[s_.ring] = dy;
  s_.ring = (s_.ring == 2) ? 0 : s_.ring + 1;
  memcpy(item, s_.last, 20);
}

// ---- version 2

bool LASwriteItemCompressed_POINT10_v2::write_item(const U8* item, U32&) {
  const U32 returnByte = item[kReturnByte];
  const U32 r = returnByte & 7;
  const U32 n = (returnByte >> 3) & 7;
  const U32 m = kReturnContext[n][r];
  const U32 l = kReturnDistance[n][r];
  const U32 s = (n == 1);
  const U16 intensity = read_as<U16>(item + kIntensity);
  const U16 source = read_as<U16>(item + kPointSource);
  const U16 lastSource = read_as<U16>(s_.last + kPointSource);
  const U32 changed =
      ((returnByte != s_.last[kReturnByte]) << 5) | ((intensity != s_.lastIntensity[m]) << 4) |
      ((item[kClass] != s_.last[kClass]) << 3) | ((item[kScanAngle] != s_.last[kScanAngle]) << 2) |
      ((item[kUserData] != s_.last[kUserData]) << 1) | (source != lastSource);
  enc_.put_symbol(s_.changed, changed);
  if (changed) {
    if (changed & 32) enc_.put_symbol(s_.bitByte.get(s_.last[kReturnByte]), returnByte);
    if (changed & 16) {
      s_.icIntensity.encode(s_.lastIntensity[m], intensity, m < 3 ? m : 3);
      s_.lastIntensity[m] = intensity;
    }
    if (changed & 8) enc_.put_symbol(s_.classification.get(s_.last[kClass]), item[kClass]);
    if (changed & 4) {
      enc_.put_symbol(s_.scanAngle[(returnByte >> 6) & 1],
                      U8(item[kScanAngle] - s_.last[kScanAngle]));
    }
    if (changed & 2) enc_.put_symbol(s_.userData.get(s_.last[kUserData]), item[kUserData]);
    if (changed & 1) s_.icPointSource.encode(lastSource, source, 0);
  }
  const I32 dx = diff(read_as<I32>(item + kX), read_as<I32>(s_.last + kX));
  s_.icDx.encode(s_.lastXDiff[m].median(), dx, s);
  s_.lastXDiff[m].add(dx);
  const U32 kx = s_.icDx.last_class();
  const I32 dy = diff(read_as<I32>(item + kY), read_as<I32>(s_.last + kY));
  s_.icDy.encode(s_.lastYDiff[m].median(), dy, (kx < 20 ? (kx & ~1u) : 20) + s);
  s_.lastYDiff[m].add(dy);
  const U32 kxy = kx + s_.icDy.last_class();
  const I32 z = read_as<I32>(item + kZ);
  s_.icZ.encode(s_.lastHeight[l], z, (kxy < 36 ? 2 * (kxy / 4) : 18) + s);
  s_.lastHeight[l] = z;
  memcpy(s_.last, item, 20);
  return true;
}

void LASreadItemCompressed_POINT10_v2::read_item(U8* item, U32&) {
  EntropyDecoderState d = dec_.save();
  const U32 changed = d.get_symbol(s_.changed);
  U32 m, l, s;
  if (changed) {
    if (changed & 32) {
      s_.last[kReturnByte] = U8(d.get_symbol(s_.bitByte.get(s_.last[kReturnByte])));
    }
    const U32 r = s_.last[kReturnByte] & 7;
    const U32 n = (s_.last[kReturnByte] >> 3) & 7;
    m = kReturnContext[n][r];
    l = kReturnDistance[n][r];
    s = (n == 1);
    if (changed & 16) {
      s_.lastIntensity[m] = U16(s_.icIntensity.decode(d, s_.lastIntensity[m], m < 3 ? m : 3));
    }
    write_as<U16>(s_.last + kIntensity, s_.lastIntensity[m]);
    if (changed & 8) s_.last[kClass] = U8(d.get_symbol(s_.classification.get(s_.last[kClass])));
    if (changed & 4) {
      s_.last[kScanAngle] =
          U8(s_.last[kScanAngle] + d.get_symbol(s_.scanAngle[(s_.last[kReturnByte] >> 6) & 1]));
    }
    if (changed & 2) {
      s_.last[kUserData] = U8(d.get_symbol(s_.userData.get(s_.last[kUserData])));
    }
    if (changed & 1) {
      write_as<U16>(s_.last + kPointSource,
                    U16(s_.icPointSource.decode(d, read_as<U16>(s_.last + kPointSource), 0)));
    }
  } else {
    const U32 r = s_.last[kReturnByte] & 7;
    const U32 n = (s_.last[kReturnByte] >> 3) & 7;
    m = kReturnContext[n][r];
    l = kReturnDistance[n][r];
    s = (n == 1);
    write_as<U16>(s_.last + kIntensity, s_.lastIntensity[m]);
  }
  const I32 dx = s_.icDx.decode(d, s_.lastXDiff[m].median(), s);
  s_.lastXDiff[m].add(dx);
  write_as<I32>(s_.last + kX, add(read_as<I32>(s_.last + kX), dx));
  const U32 kx = s_.icDx.last_class();
  const I32 dy = s_.icDy.decode(d, s_.lastYDiff[m].median(), (kx < 20 ? (kx & ~1u) : 20) + s);
  s_.lastYDiff[m].add(dy);
  write_as<I32>(s_.last + kY, add(read_as<I32>(s_.last + kY), dy));
  const U32 kxy = kx + s_.icDy.last_class();
  const I32 z = s_.icZ.decode(d, s_.lastHeight[l], (kxy < 36 ? 2 * (kxy / 4) : 18) + s);
  s_.lastHeight[l] = z;
  write_as<I32>(s_.last + kZ, z);
  memcpy(item, s_.last, 20);
  dec_.restore(d);
}
