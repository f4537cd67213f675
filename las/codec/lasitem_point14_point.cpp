/*
 * Compresses and decompresses POINT14 records into nine separate layers, so a reader can skip the
 * layers it did not ask for. A record's byte image becomes a Fields value, through
 * load_for_writing on the write side or load_decoded on the raw first record read back. Each field
 * is predicted from the last record of the same scanner channel, and the reader turns the result
 * back into bytes with store. Point14Codec keeps one Point14Context per channel, built on first
 * use and re-initialised at each chunk start. start_chunk must run before write_item or read_item,
 * because it sets the current channel and its last record.
 */
#include <cstddef>
#include <cstring>

#include "las/codec/lasitem_compressed.hpp"
#include "las/codec/lasitem_point14_layers.hpp"
#include "las/core/laspoint.hpp"

namespace point14 {

using codec_detail::RunningMedian5;

namespace {

// Context of the x/y predictions by return number (column) and number of
// returns (row).
constexpr U8 kReturnContext[16][16] = {
    {0, 1, 2, 3, 4, 5, 3, 4, 4, 5, 5, 5, 5, 5, 5, 5},
    {1, 0, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
    {2, 1, 2, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3},
    {3, 3, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {5, 3, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {3, 3, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4},
    {5, 3, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4},
    {5, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 4, 4, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5},
};

// Absolute gap between the number of returns and the return number, capped at 7 so it can index
// the eight-entry lastHeight array; for example n=3, r=1 gives 2, and n=2, r=12 gives 7.
inline U32 return_distance(U32 n, U32 r) {
  const U32 d = (n > r) ? n - r : r - n;
  return d < 7 ? d : 7;
}

}  // namespace

// ---------------------------------------------------------------- POINT14

namespace {

// One entry per layer, each with its own entropy coder; POINT14_LAYERS is the count (9) and sizes
// the per-layer arrays.
enum Point14Layer : U32 {
  XY,
  Z_LAYER,
  CLASSIFICATION,
  FLAGS,
  INTENSITY,
  SCAN_ANGLE,
  USER_DATA,
  POINT_SOURCE,
  GPS_TIME,
  POINT14_LAYERS
};

// The fields of a stored POINT14 record.
struct Fields {
  I32 X = 0;
  I32 Y = 0;
  I32 Z = 0;
  U16 intensity = 0;
  U8 returnNumber = 0;
  U8 numberOfReturns = 0;
  U8 flags = 0;  // classification flags bits 0-3, scan direction bit 4, edge bit 5
  U8 channel = 0;
  U8 classification = 0;
  U8 userData = 0;
  I16 scanAngle = 0;
  U16 pointSource = 0;
  // Kept as raw bits so that equality and NaN checks work on the exact pattern rather than on the
  // double's value.
  U64 gpsTime = 0;  // bit pattern
  // Whether this record's GPS time differed from its reference; it feeds changed_values_index for
  // the next record.
  bool gpsChanged = false;
  I8 scan_angle_rank = 0;  // the legacy scan angle, kept by readers
};

// The legacy scan angle in whole degrees.
inline I8 scan_angle_rank(I16 scanAngle) {
  // One scan-angle unit is 0.006 degree, so 15000 gives 90; values past the I8 range saturate, so
  // 25000 gives 150, which is clamped to 127.
  I64 rank = round_half_away(F32(scanAngle) * 0.006f);
  if (rank < -128) rank = -128;
  if (rank > 127) rank = 127;
  return I8(rank);
}

// The codecs address the point's fields through its byte image: the POINT10
// image in bytes 0-19, then the extended fields (bit fields in bytes 22 and
// 24), then the GPS time.
static_assert(offsetof(LASpoint, extended_scan_angle) == 20, "extended scan angle");
static_assert(offsetof(LASpoint, extended_classification) == 23, "extended classification");
static_assert(offsetof(LASpoint, marked_deleted) == 25, "extended returns in byte 24");
// Offset of the 8-byte GPS time inside the point image, past the extended bytes 20 to 24.
constexpr size_t kGpsTimeAt = offsetof(LASpoint, gps_time);

// What the raw POINT14 writer stores for a point, so that a chunk's raw first
// record and its coded records agree whatever mix of legacy and extended
// fields the point carries.
inline void load_for_writing(const U8* item, Fields& f) {
  memcpy(&f.X, item, 4);
  memcpy(&f.Y, item + 4, 4);
  memcpy(&f.Z, item + 8, 4);
  memcpy(&f.intensity, item + 12, 2);
  // Legacy classification bits 5-7 become flag bits 0-2, and legacy return-byte bits 6-7 become
  // flag bits 4-5.
  const U32 legacyReturns = item[14];
  const U32 legacyClass = item[15];
  const U32 extended = item[22];
  U32 flags = (legacyClass >> 5) | ((legacyReturns >> 6) << 4);
  // When either low bit of byte 22 is set, the extended fields in bytes 20 to 24 are used;
  // otherwise everything is derived from the legacy bytes.
  if (extended & 3) {
    // Bit 7 of byte 22 becomes flag bit 3.
    flags |= (extended >> 4) & 8;
    f.channel = U8((extended >> 2) & 3);
    // A nonzero legacy class takes precedence over the extended class byte.
    f.classification = (legacyClass & 31) ? U8(legacyClass & 31) : item[23];
    f.returnNumber = item[24] & 15;
    f.numberOfReturns = item[24] >> 4;
    memcpy(&f.scanAngle, item + 20, 2);
  } else {
    f.channel = 0;
    f.classification = U8(legacyClass & 31);
    // The legacy return byte packs the return number in bits 0-2 and the number of returns in bits
    // 3-5.
    f.returnNumber = U8(legacyReturns & 7);
    f.numberOfReturns = U8((legacyReturns >> 3) & 7);
    // Converts the legacy rank, in degrees, to scan-angle units; for example a rank of 90 gives
    // 15000.
    f.scanAngle = I16(round_half_away(F32(I8(item[16])) / 0.006f));
  }
  f.flags = U8(flags);
  f.userData = item[17];
  memcpy(&f.pointSource, item + 18, 2);
  memcpy(&f.gpsTime, item + kGpsTimeAt, 8);
}

// The stored fields of a point that the raw POINT14 reader just filled.
inline void load_decoded(const U8* item, Fields& f) {
  memcpy(&f.X, item, 4);
  memcpy(&f.Y, item + 4, 4);
  memcpy(&f.Z, item + 8, 4);
  memcpy(&f.intensity, item + 12, 2);
  // Here the flag bits come only from byte 22 bits 4-7 and byte 14 bits 6-7, because the raw
  // reader has already filled the extended bytes.
  f.flags = U8((item[22] >> 4) | ((item[14] >> 6) << 4));
  f.channel = U8((item[22] >> 2) & 3);
  f.classification = item[23];
  f.returnNumber = item[24] & 15;
  f.numberOfReturns = item[24] >> 4;
  memcpy(&f.scanAngle, item + 20, 2);
  // The rank is recomputed from the scan angle rather than read from byte 16, so that decoded
  // records derive it the same way.
  f.scan_angle_rank = scan_angle_rank(f.scanAngle);
  f.userData = item[17];
  memcpy(&f.pointSource, item + 18, 2);
  memcpy(&f.gpsTime, item + kGpsTimeAt, 8);
}

// Fills the legacy and extended fields of a point as the raw reader does.
inline void store(const Fields& f, U8* item) {
  U8 image[25];
  memcpy(image, &f.X, 4);
  memcpy(image + 4, &f.Y, 4);
  memcpy(image + 8, &f.Z, 4);
  memcpy(image + 12, &f.intensity, 2);
  U32 r = f.returnNumber;
  U32 n = f.numberOfReturns;
  const U32 extendedReturns = r | (n << 4);
  // The legacy fields have only 3 bits, so n saturates at 7 and r is kept if it is 6 or less, else
  // becomes 7 for a last return and 6 otherwise; for example r=9, n=12 gives r=6, n=7, and r=12,
  // n=12 gives r=7.
  if (n > 7) {
    r = (r <= 6) ? r : (r >= n ? 7 : 6);
    n = 7;
  } else {
    r &= 7;
  }
  image[14] = U8(r | (n << 3) | (U32(f.flags >> 4) << 6));
  // Classes of 32 and above do not fit the 5-bit legacy field and are stored there as 0; flag bits
  // 0-2 fill bits 5-7.
  image[15] = U8((f.classification < 32 ? f.classification : 0) | ((f.flags & 7u) << 5));
  image[16] = U8(f.scan_angle_rank);
  image[17] = f.userData;
  memcpy(image + 18, &f.pointSource, 2);
  memcpy(image + 20, &f.scanAngle, 2);
  // Keeps byte 22's existing low two bits while writing the channel into bits 2-3 and flag bits
  // 0-3 into bits 4-7.
  image[22] = U8((item[22] & 3) | (f.channel << 2) | ((f.flags & 15u) << 4));
  image[23] = f.classification;
  image[24] = U8(extendedReturns);
  memcpy(item, image, 25);
  memcpy(item + kGpsTimeAt, &f.gpsTime, 8);
}

// Selects one of the 8 change-mask models: add 1 if the last record was a first return, 2 if it
// was a last return, and 4 if its GPS time changed; a single return with a new time gives 7.
inline U32 changed_values_index(const Fields& last) {
  return U32(last.returnNumber == 1) + 2 * U32(last.returnNumber >= last.numberOfReturns) +
         4 * U32(last.gpsChanged);
}

// NaN is the only value that compares unequal to itself.
bool is_na_npattern(U64 bits) {
  F64 v;
  memcpy(&v, &bits, 8);
  return v != v;
}

}  // namespace

// The coding state of one scanner channel.
template <class Coder>
struct Point14Context {
  // The XY coder serves as the factory for every symbol model, including those of other layers;
  // the z, intensity and other delta coders bind to their own layers.
  explicit Point14Context(Coder* const* layer)
      : x(*layer[XY], 32, 2),
        y(*layer[XY], 32, 22),
        z(*layer[Z_LAYER], 32, 20),
        intensity(*layer[INTENSITY], 16, 4),
        scanAngle(*layer[SCAN_ANGLE], 16, 2),
        pointSource(*layer[POINT_SOURCE], 16, 1),
        gps(*layer[GPS_TIME]) {
    const Coder& c = *layer[XY];
    make_models(changedValues, 8, 128, c);
    scannerChannel = c.make_symbol_model(3);
    make_models(numberOfReturns, 16, 16, c);
    make_models(returnNumber, 16, 16, c);
    returnNumberSameTime = c.make_symbol_model(13);
    make_models(classification, 64, 256, c);
    make_models(flags, 64, 64, c);
    make_models(userData, 64, 256, c);
  }

  // Resets every model and seeds the height and intensity predictors and the GPS sequence from the
  // chunk's first record; gpsChanged is cleared so the next change mask is chosen as if the time
  // had not moved.
  void init(const Fields& item) {
    for (SymbolModel& m : changedValues) m.reset();
    scannerChannel.reset();
    // These arrays are made on demand through lazy() when first used, so only the entries already
    // built are reset.
    for (SymbolModel& m : numberOfReturns) reset_if_made(m);
    for (SymbolModel& m : returnNumber) reset_if_made(m);
    returnNumberSameTime.reset();
    x.start();
    y.start();
    z.start();
    for (SymbolModel& m : classification) reset_if_made(m);
    for (SymbolModel& m : flags) reset_if_made(m);
    for (SymbolModel& m : userData) reset_if_made(m);
    intensity.start();
    scanAngle.start();
    pointSource.start();
    for (RunningMedian5& m : medianX) m.reset();
    for (RunningMedian5& m : medianY) m.reset();
    for (I32& h : lastHeight) h = item.Z;
    for (U16& i : lastIntensity) i = item.intensity;
    gps.start(I64(item.gpsTime));
    last = item;
    last.gpsChanged = false;
    // Marks the context live for this chunk; release clears the flag but keeps the allocated
    // models.
    in_use = true;
  }

  bool in_use = false;
  Fields last;
  // Indexed by 2*cpr+g, which ranges over 0 to 7.
  U16 lastIntensity[8] = {};
  // Indexed by 2*m+g; m is at most 5, so the index stays within 0 to 11.
  RunningMedian5 medianX[12];
  RunningMedian5 medianY[12];
  // Indexed by return_distance, so 0 to 7.
  I32 lastHeight[8] = {};

  SymbolModel changedValues[8];
  SymbolModel scannerChannel;
  SymbolModel numberOfReturns[16];
  SymbolModel returnNumber[16];
  SymbolModel returnNumberSameTime;
  IntDeltaCoder x;
  IntDeltaCoder y;
  IntDeltaCoder z;
  SymbolModel classification[64];
  SymbolModel flags[64];
  SymbolModel userData[64];
  IntDeltaCoder intensity;
  IntDeltaCoder scanAngle;
  IntDeltaCoder pointSource;
  codec_detail::GpsTimeSequences<0> gps;
};

// Holds one lazily created context per scanner channel; there are four slots, which matches the
// 2-bit channel field.
template <class Coder, class Layers>
class Point14Contexts {
 public:
  using Context = Point14Context<Coder>;
  explicit Point14Contexts(Layers& layers) : layers_(layers) {}

  // Dereferences without a check, so the caller must have called init for this channel first.
  Context& operator[](U32 c) { return *contexts_[c]; }
  bool in_use(U32 c) const { return contexts_[c] && contexts_[c]->in_use; }
  void release() {
    for (auto& c : contexts_) {
      if (c) c->in_use = false;
    }
  }
  // The first use of a channel gathers one coder per layer and builds the context; later chunks
  // only re-initialise it.
  void init(U32 c, const Fields& item) {
    if (!contexts_[c]) {
      Coder* coders[POINT14_LAYERS];
      for (U32 i = 0; i < POINT14_LAYERS; i++) coders[i] = &layers_.encoder_or_decoder(i);
      contexts_[c] = std::make_unique<Context>(coders);
    }
    contexts_[c]->init(item);
  }

 private:
  Layers& layers_;
  std::unique_ptr<Context> contexts_[4];
};

struct Point14OutLayers : OutLayers {
  Point14OutLayers() : OutLayers(POINT14_LAYERS, 2) {}
  EntropyEncoder& encoder_or_decoder(U32 i) { return encoder(i); }
};

struct Point14InLayers : InLayers {
  Point14InLayers() : InLayers(POINT14_LAYERS) {}
  EntropyDecoder& encoder_or_decoder(U32 i) { return decoder(i); }
};

// What the writer and the reader of POINT14 both hold: the layers, the
// models of each scanner channel and the channel of the last record.
template <class Coder, class Layers>
class Point14Codec {
 public:
  // contexts_ is given layers_ by reference; it is declared after layers_, so layers_ is
  // constructed first.
  Point14Codec(Coder& main, bool version4) : main_(main), version4_(version4), contexts_(layers_) {}
  Layers& layers() { return layers_; }
  const Layers& layers() const { return layers_; }
  Coder& main() { return main_; }

 protected:
  // A chunk starts from the fields of its first record.
  void start_from(const Fields& f, U32& context) {
    // The first record's channel becomes the current one and is reported through context.
    current_ = f.channel;
    context = current_;
    contexts_.init(current_, f);
  }

  Coder& main_;
  const bool version4_;
  Layers layers_;
  Point14Contexts<Coder, Layers> contexts_;
  U32 current_ = 0;
};

class Point14Writer : public Point14Codec<EntropyEncoder, Point14OutLayers> {
 public:
  Point14Writer(EntropyEncoder& main, const LayeredOptions& options)
      : Point14Codec(main, options.version4) {}

  // Releasing first means any channel not yet seen in this chunk starts from fresh models when it
  // first appears.
  bool start_chunk(const U8* item, U32& context) {
    contexts_.release();
    Fields f;
    load_for_writing(item, f);
    start_from(f, context);
    return true;
  }

  bool write_item(const U8* item, U32& context);

 private:
  using Context = Point14Context<EntropyEncoder>;
};

bool Point14Writer::write_item(const U8* item, U32& context) {
  Fields P;
  load_for_writing(item, P);
  EntropyEncoder& xy = layers_.encoder(XY);
  Context* ctx = &contexts_[current_];
  const U32 cN = P.channel;
  const bool switched = (cN != current_);
  const Fields& L = ctx->last;
  // Change bits are judged against the target channel's last record when switching to a channel
  // already in use, and otherwise against the current channel's last record.
  const Fields& R0 = (switched && contexts_.in_use(cN)) ? contexts_[cN].last : L;

  // Mask bits: 0-1 give the return-number step, 2 the number of returns, 3 the scan angle, 4 the
  // GPS time, 5 the point source, and 6 a channel switch.
  U32 changed = 0;
  if (switched) changed |= 64;
  if (P.pointSource != R0.pointSource) changed |= 32;
  // Compared as doubles, so a repeated NaN counts as a change; differing
  // patterns count too, or -0.0 after 0.0 would lose its sign.
  const bool g = (P.gpsTime != R0.gpsTime) || is_na_npattern(P.gpsTime);
  if (g) changed |= 16;
  if (P.scanAngle != R0.scanAngle) changed |= 8;
  if (P.numberOfReturns != R0.numberOfReturns) changed |= 4;
  const U32 r = P.returnNumber;
  const U32 n = P.numberOfReturns;
  if (r == R0.returnNumber) {
  } else if (r == ((R0.returnNumber + 1u) & 15u)) {
    changed |= 1;
  } else if (r == ((R0.returnNumber + 15u) & 15u)) {
    changed |= 2;
  } else {
    changed |= 3;
  }
  // The model is chosen from the record before any switch, as the reader also does before it
  // learns the new channel.
  xy.put_symbol(ctx->changedValues[changed_values_index(L)], changed);

  if (switched) {
    // Codes the forward channel distance minus one, modulo 4; going from channel 3 to channel 1
    // gives (1-3-1)&3 = 1, and the reader computes (3+1+1)&3 = 1.
    xy.put_symbol(ctx->scannerChannel, (cN - current_ - 1) & 3);
    // A channel seen for the first time is seeded with the record just coded on the old channel.
    if (!contexts_.in_use(cN)) contexts_.init(cN, L);
    current_ = cN;
    ctx = &contexts_[cN];
    if (!version4_) context = cN;
  }
  if (version4_) context = current_;
  // R is now the target channel's last record; its return number and number of returns match R0's
  // in every case.
  const Fields& R = ctx->last;

  if (changed & 4) xy.put_symbol(lazy(ctx->numberOfReturns[R.numberOfReturns]), n);
  if ((changed & 3) == 3) {
    if (g) {
      xy.put_symbol(lazy(ctx->returnNumber[R.returnNumber]), r);
    } else {
      // Steps 0, +1 and -1 already have codes, so r-R.r lies between 2 and 14 and maps to symbols
      // 0 to 12, which matches the model's 13 symbols.
      xy.put_symbol(ctx->returnNumberSameTime, (r - R.returnNumber - 2) & 15);
    }
  }

  const U32 m = kReturnContext[n][r];
  const U32 l = return_distance(n, r);
  const U32 s = (n == 1);
  const U32 i = 2 * m + g;
  // Differences are taken in unsigned arithmetic so that wrap-around is well defined; the reader
  // adds them back the same way.
  const I32 dx = I32(U32(P.X) - U32(R.X));
  // Each context predicts its delta from a running median of the last deltas seen in that context.
  ctx->x.encode(ctx->medianX[i].median(), dx, s);
  ctx->medianX[i].add(dx);
  const U32 kx = ctx->x.last_class();
  const I32 dy = I32(U32(P.Y) - U32(R.Y));
  // The y context comes from x's magnitude class, rounded down to even and capped at 20, plus the
  // single-return bit; kx=7 gives 6+s, and kx=25 gives 20+s.
  ctx->y.encode(ctx->medianY[i].median(), dy, (kx < 20 ? (kx & ~1u) : 20) + s);
  ctx->medianY[i].add(dy);
  const U32 ky = ctx->y.last_class();

  const U32 kxy = kx + ky;
  // For example kx+ky=13 gives context 6+s, and any sum from 36 up gives 18+s; the prediction is
  // the last height at the same return distance.
  ctx->z.encode(ctx->lastHeight[l], P.Z, (kxy < 36 ? 2 * (kxy / 4) : 18) + s);
  ctx->lastHeight[l] = P.Z;

  // 2 for a first return, plus 1 for a last return; a single return gives 3.
  const U32 cpr = 2 * U32(r == 1) + U32(r >= n);
  // The model index is twice the previous class modulo 64, plus 1 for a single return; previous
  // class 2 with a single return uses model 5.
  layers_.encoder(CLASSIFICATION)
      .put_symbol(lazy(ctx->classification[((2u * R.classification) & 63u) + (cpr == 3)]),
                  P.classification);
  // Classification, flags, intensity and user data are coded on every record, but their layer is
  // flagged changed only when a value differs from the reference.
  if (P.classification != R.classification) layers_[CLASSIFICATION].changed = true;

  layers_.encoder(FLAGS).put_symbol(lazy(ctx->flags[R.flags]), P.flags);
  if (P.flags != R.flags) layers_[FLAGS].changed = true;

  const U32 li = 2 * cpr + g;
  ctx->intensity.encode(ctx->lastIntensity[li], P.intensity, cpr);
  ctx->lastIntensity[li] = P.intensity;
  if (P.intensity != R.intensity) layers_[INTENSITY].changed = true;

  if (changed & 8) {
    // The GPS-change bit serves as the scan-angle context.
    ctx->scanAngle.encode(R.scanAngle, P.scanAngle, g);
    layers_[SCAN_ANGLE].changed = true;
  }

  layers_.encoder(USER_DATA).put_symbol(lazy(ctx->userData[R.userData / 4]), P.userData);
  if (P.userData != R.userData) layers_[USER_DATA].changed = true;

  if (changed & 32) {
    ctx->pointSource.encode(R.pointSource, P.pointSource, 0);
    layers_[POINT_SOURCE].changed = true;
  }

  if (g) {
    layers_[GPS_TIME].changed = true;
    ctx->gps.encode(layers_.encoder(GPS_TIME), I64(P.gpsTime));
  }

  // Stores what was coded, along with whether the time changed, for the next record's mask model
  // and predictions.
  ctx->last = P;
  ctx->last.gpsChanged = g;
  return true;
}

class Point14Reader : public Point14Codec<EntropyDecoder, Point14InLayers> {
 public:
  Point14Reader(EntropyDecoder& main, U32 selection, const LayeredOptions& options)
      : Point14Codec(main, options.version4) {
    // XY maps to ALL because it is always decoded.
    const U32 bits[POINT14_LAYERS] = {layer_select::ALL,
                                      layer_select::Z,
                                      layer_select::CLASSIFICATION,
                                      layer_select::FLAGS,
                                      layer_select::INTENSITY,
                                      layer_select::SCAN_ANGLE,
                                      layer_select::USER_DATA,
                                      layer_select::POINT_SOURCE,
                                      layer_select::GPS_TIME};
    // Every record needs its x and y (and with them channel and returns),
    // whatever else the reader asks for.
    for (U32 i = 0; i < POINT14_LAYERS; i++) {
      layers_[i].requested = (i == 0) || (selection & bits[i]) != 0;
    }
  }

  // The raw reader has already filled item with the chunk's first record.
  bool start_chunk(U8* item, U32& context) {
    contexts_.release();
    Fields f;
    load_decoded(item, f);
    start_from(f, context);
    return true;
  }

  void read_item(U8* item, U32& context);

 private:
  using Context = Point14Context<EntropyDecoder>;
  // One value of a layer that codes a single number per record, through a
  // local copy of the layer's coder state.
  I32 decode_in(U32 layer, IntDeltaCoder& coder, I32 prediction, U32 context) {
    EntropyDecoder& dec = layers_.decoder(layer);
    EntropyDecoderState state = dec.save();
    const I32 value = coder.decode(state, prediction, context);
    dec.restore(state);
    return value;
  }
};

void Point14Reader::read_item(U8* item, U32& context) {
  // Every record codes into the XY layer, so a chunk of more than one record
  // without it is corrupt.
  if (!layers_.decode(XY)) throw DecodingError();
  // Works on a local copy of the XY decoder state and writes it back after y, because the later
  // fields use their own layers.
  EntropyDecoderState xy = layers_.decoder(XY).save();
  Context* ctx = &contexts_[current_];
  // Uses the model picked from the record before any switch, in step with the writer.
  const U32 changed = xy.get_symbol(ctx->changedValues[changed_values_index(ctx->last)]);

  if (changed & 64) {
    const U32 cN = (current_ + xy.get_symbol(ctx->scannerChannel) + 1) & 3;
    if (!contexts_.in_use(cN)) contexts_.init(cN, ctx->last);
    current_ = cN;
    ctx = &contexts_[cN];
    // init copied the previous channel's record, so its channel field is corrected here.
    ctx->last.channel = U8(cN);
    if (!version4_) context = cN;
  }
  if (version4_) context = current_;
  const Fields& R = ctx->last;
  // P starts as the reference, so the fields of skipped or unchanged layers keep the previous
  // record's values.
  Fields P = R;

  if (changed & 4)
    P.numberOfReturns = U8(xy.get_symbol(lazy(ctx->numberOfReturns[R.numberOfReturns])));
  switch (changed & 3) {
    case 0:
      break;
    case 1:
      P.returnNumber = (R.returnNumber + 1) & 15;
      break;
    case 2:
      P.returnNumber = (R.returnNumber + 15) & 15;
      break;
    default:
      if (changed & 16) {
        P.returnNumber = U8(xy.get_symbol(lazy(ctx->returnNumber[R.returnNumber])));
      } else {
        P.returnNumber = U8((R.returnNumber + xy.get_symbol(ctx->returnNumberSameTime) + 2) & 15);
      }
      break;
  }
  const U32 r = P.returnNumber;
  const U32 n = P.numberOfReturns;
  const U32 g = (changed >> 4) & 1;
  const U32 m = kReturnContext[n][r];
  const U32 l = return_distance(n, r);
  const U32 s = (n == 1);
  const U32 i = 2 * m + g;

  const I32 dx = ctx->x.decode(xy, ctx->medianX[i].median(), s);
  P.X = I32(U32(R.X) + U32(dx));
  ctx->medianX[i].add(dx);
  const U32 kx = ctx->x.last_class();
  const I32 dy = ctx->y.decode(xy, ctx->medianY[i].median(), (kx < 20 ? (kx & ~1u) : 20) + s);
  layers_.decoder(XY).restore(xy);
  P.Y = I32(U32(R.Y) + U32(dy));
  ctx->medianY[i].add(dy);
  const U32 ky = ctx->y.last_class();

  // If the Z layer is skipped, P.Z stays at the reference value and lastHeight is not updated.
  if (layers_.decode(Z_LAYER)) {
    const U32 kxy = kx + ky;
    P.Z = decode_in(Z_LAYER, ctx->z, ctx->lastHeight[l], (kxy < 36 ? 2 * (kxy / 4) : 18) + s);
    ctx->lastHeight[l] = P.Z;
  }

  const U32 cpr = 2 * U32(r == 1) + U32(r >= n);
  if (layers_.decode(CLASSIFICATION)) {
    P.classification = U8(
        layers_.decoder(CLASSIFICATION)
            .get_symbol(lazy(ctx->classification[((2u * R.classification) & 63u) + (cpr == 3)])));
  }
  if (layers_.decode(FLAGS)) {
    P.flags = U8(layers_.decoder(FLAGS).get_symbol(lazy(ctx->flags[R.flags])));
  }
  if (layers_.decode(INTENSITY)) {
    const U32 li = 2 * cpr + g;
    P.intensity = U16(decode_in(INTENSITY, ctx->intensity, ctx->lastIntensity[li], cpr));
    ctx->lastIntensity[li] = P.intensity;
  }
  if ((changed & 8) && layers_.decode(SCAN_ANGLE)) {
    // Goes through U16 so that the 16-bit pattern of the decoded value is kept as a signed angle.
    P.scanAngle = I16(U16(decode_in(SCAN_ANGLE, ctx->scanAngle, R.scanAngle, g)));
    // Keeps the legacy rank in step with the new angle; an unchanged angle keeps R's rank.
    P.scan_angle_rank = scan_angle_rank(P.scanAngle);
  }
  if (layers_.decode(USER_DATA)) {
    P.userData = U8(layers_.decoder(USER_DATA).get_symbol(lazy(ctx->userData[R.userData / 4])));
  }
  if ((changed & 32) && layers_.decode(POINT_SOURCE)) {
    P.pointSource = U16(decode_in(POINT_SOURCE, ctx->pointSource, R.pointSource, 0));
  }
  if ((changed & 16) && layers_.decode(GPS_TIME)) {
    EntropyDecoder& dec = layers_.decoder(GPS_TIME);
    EntropyDecoderState state = dec.save();
    P.gpsTime = U64(ctx->gps.decode(state));
    dec.restore(state);
  }

  // store does not read gpsChanged, so setting it afterwards affects only the next record's mask
  // model.
  store(P, item);
  P.gpsChanged = (g != 0);
  ctx->last = P;
}

}  // namespace point14

using namespace point14;

template class LayeredWriteItem<Point14Writer>;
template class LayeredReadItem<Point14Reader>;
