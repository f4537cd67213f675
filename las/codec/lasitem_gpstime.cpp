#include <cstring>

#include "las/codec/lasitem_compressed.hpp"
#include "las/core/unaligned.hpp"

using unaligned::load;
using unaligned::store;

namespace {

// Times are bit patterns; their differences wrap like the patterns do.
inline I64 diff64(I64 a, I64 b) {
  return I64(U64(a) - U64(b));
}
inline I64 add64(I64 a, I32 d) {
  return I64(U64(a) + U64(I64(d)));
}
inline bool fits32(I64 d) {
  return d == I64(I32(d));
}
inline I32 mul32(I32 q, I32 d) {
  return I32(U32(q) * U32(d));
}

// The multiplier of the last difference that comes closest to d, rounded
// half away from zero. Kept in 64 bits: the quotient can exceed 2^31.
inline I64 multiplier(I32 d, I32 lastDiff) {
  const F32 x = F32(d) / F32(lastDiff);
  const F64 rounded = (x >= 0.0f) ? F64(x) + 0.5 : F64(x) - 0.5;
  return I64(rounded);
}

// The v1 multiplier: truncated in single precision, limited to 0..509.
inline U32 multiplier_v1(I32 d, I32 lastDiff) {
  const F32 x = F32(d) / F32(lastDiff) + 0.5f;
  if (!(x > 0.0f)) return 0;
  if (x >= 509.0f) return 509;
  return U32(x);
}

// Symbols of the version 2 models.
constexpr U32 kV2Multi = 516, kV2Zero = 6;
constexpr U32 kV2MultiUnchanged = 511, kV2MultiFull = 512;
constexpr U32 kV2ZeroUnchanged = 0, kV2ZeroDiff = 1, kV2ZeroFull = 2;

}  // namespace

// ---- the state of both versions

namespace codec_detail {

template <class Coder>
Gpstime11V1::Gpstime11V1(Coder& coder)
    : multi(coder.make_symbol_model(512)), zero(coder.make_symbol_model(3)), ic(coder, 32, 6) {}
template Gpstime11V1::Gpstime11V1(EntropyEncoder&);
template Gpstime11V1::Gpstime11V1(EntropyDecoder&);

void Gpstime11V1::start(const U8* item) {
  multi.reset();
  zero.reset();
  ic.start();
  lastDiff = 0;
  extreme = 0;
  lastTime = load<I64>(item);
}

template <class Coder>
Gpstime11V2::Gpstime11V2(Coder& coder)
    : multi(coder.make_symbol_model(kV2Multi)),
      zero(coder.make_symbol_model(kV2Zero)),
      ic(coder, 32, 9) {}
template Gpstime11V2::Gpstime11V2(EntropyEncoder&);
template Gpstime11V2::Gpstime11V2(EntropyDecoder&);

void Gpstime11V2::start(const U8* item) {
  multi.reset();
  zero.reset();
  ic.start();
  current = lastMade = 0;
  for (int i = 0; i < 4; i++) {
    lastTime[i] = 0;
    lastDiff[i] = 0;
    extreme[i] = 0;
  }
  lastTime[0] = load<I64>(item);
}

void Gpstime11V2::new_sequence(I64 time) {
  lastMade = (lastMade + 1) & 3;
  current = lastMade;
  lastDiff[current] = 0;
  extreme[current] = 0;
  lastTime[current] = time;
}

// ---- version 1

bool encode(Gpstime11V1& st, EntropyEncoder& encoder, const U8* item) {
  const I64 time = load<I64>(item);
  const I64 d64 = diff64(time, st.lastTime);
  if (st.lastDiff == 0) {
    if (time == st.lastTime) {
      encoder.put_symbol(st.zero, 0);
    } else if (fits32(d64)) {
      encoder.put_symbol(st.zero, 1);
      st.ic.encode(0, I32(d64), 0);
      st.lastDiff = I32(d64);
    } else {
      encoder.put_symbol(st.zero, 2);
      encoder.put_raw64(U64(time));
    }
  } else if (time == st.lastTime) {
    encoder.put_symbol(st.multi, 511);
  } else if (fits32(d64)) {
    const I32 d = I32(d64);
    const U32 q = multiplier_v1(d, st.lastDiff);
    encoder.put_symbol(st.multi, q);
    bool extreme_step = false;
    if (q == 1) {
      st.ic.encode(st.lastDiff, d, 1);
      st.lastDiff = d;
      st.extreme = 0;
    } else if (q == 0) {
      st.ic.encode(st.lastDiff / 4, d, 2);
      extreme_step = true;
    } else {
      st.ic.encode(mul32(I32(q), st.lastDiff), d, q < 10 ? 3 : (q < 50 ? 4 : 5));
      extreme_step = (q == 509);
    }
    if (extreme_step && ++st.extreme > 3) {
      st.lastDiff = d;
      st.extreme = 0;
    }
  } else {
    encoder.put_symbol(st.multi, 510);
    encoder.put_raw64(U64(time));
  }
  st.lastTime = time;
  return true;
}

void decode(Gpstime11V1& st, EntropyDecoder& decoder, U8* item) {
  if (st.lastDiff == 0) {
    const U32 symbol = decoder.get_symbol(st.zero);
    if (symbol == 1) {
      const I32 d = st.ic.decode(0, 0);
      st.lastDiff = d;
      st.lastTime = add64(st.lastTime, d);
    } else if (symbol == 2) {
      st.lastTime = I64(decoder.get_raw64());
    }
  } else {
    const U32 q = decoder.get_symbol(st.multi);
    if (q < 510) {
      I32 d;
      bool extreme_step = false;
      if (q == 1) {
        d = st.ic.decode(st.lastDiff, 1);
        st.lastDiff = d;
        st.extreme = 0;
      } else if (q == 0) {
        d = st.ic.decode(st.lastDiff / 4, 2);
        extreme_step = true;
      } else {
        d = st.ic.decode(mul32(I32(q), st.lastDiff), q < 10 ? 3 : (q < 50 ? 4 : 5));
        extreme_step = (q == 509);
      }
      if (extreme_step && ++st.extreme > 3) {
        st.lastDiff = d;
        st.extreme = 0;
      }
      st.lastTime = add64(st.lastTime, d);
    } else if (q == 510) {
      st.lastTime = I64(decoder.get_raw64());
    }
  }
  store<I64>(item, st.lastTime);
}

// ---- version 2

bool encode(Gpstime11V2& st, EntropyEncoder& encoder, const U8* item) {
  const I64 time = load<I64>(item);
  // A switch lands on a sequence the time fits, so this runs at most twice.
  for (;;) {
    const U32 c = st.current;
    const I64 d64 = diff64(time, st.lastTime[c]);
    const I32 lastDiff = st.lastDiff[c];
    if (time == st.lastTime[c]) {
      encoder.put_symbol(lastDiff ? st.multi : st.zero,
                         lastDiff ? kV2MultiUnchanged : kV2ZeroUnchanged);
      return true;
    }
    if (fits32(d64)) {
      const I32 d = I32(d64);
      if (lastDiff == 0) {
        encoder.put_symbol(st.zero, kV2ZeroDiff);
        st.ic.encode(0, d, 0);
        st.lastDiff[c] = d;
        st.extreme[c] = 0;
      } else {
        const I64 q = multiplier(d, lastDiff);
        bool extreme_step = false;
        if (q == 1) {
          encoder.put_symbol(st.multi, 1);
          st.ic.encode(lastDiff, d, 1);
          st.extreme[c] = 0;
        } else if (q >= 2 && q <= 499) {
          encoder.put_symbol(st.multi, U32(q));
          st.ic.encode(mul32(I32(q), lastDiff), d, q < 10 ? 2 : 3);
        } else if (q >= 500) {
          encoder.put_symbol(st.multi, 500);
          st.ic.encode(mul32(500, lastDiff), d, 4);
          extreme_step = true;
        } else if (q >= -9 && q <= -1) {
          encoder.put_symbol(st.multi, U32(500 - q));
          st.ic.encode(mul32(I32(q), lastDiff), d, 5);
        } else if (q <= -10) {
          encoder.put_symbol(st.multi, 510);
          st.ic.encode(mul32(-10, lastDiff), d, 6);
          extreme_step = true;
        } else {
          encoder.put_symbol(st.multi, 0);
          st.ic.encode(0, d, 7);
          extreme_step = true;
        }
        if (extreme_step && ++st.extreme[c] > 3) {
          st.lastDiff[c] = d;
          st.extreme[c] = 0;
        }
      }
      st.lastTime[c] = time;
      return true;
    }
    U32 i = 1;
    while (i <= 3 && !fits32(diff64(time, st.lastTime[(c + i) & 3]))) i++;
    if (i <= 3) {
      encoder.put_symbol(lastDiff ? st.multi : st.zero,
                         lastDiff ? kV2MultiFull + i : kV2ZeroFull + i);
      st.current = (c + i) & 3;
      continue;
    }
    encoder.put_symbol(lastDiff ? st.multi : st.zero, lastDiff ? kV2MultiFull : kV2ZeroFull);
    st.ic.encode(I32(st.lastTime[st.current] >> 32), I32(time >> 32), 8);
    encoder.put_raw32(U32(U64(time)));
    st.new_sequence(time);
    return true;
  }
}

namespace {

void read_new_sequence(codec_detail::Gpstime11V2& s, EntropyDecoderState& dec) {
  const I32 high = s.ic.decode(dec, I32(s.lastTime[s.current] >> 32), 8);
  const U32 low = dec.get_raw32();
  s.new_sequence(I64((U64(U32(high)) << 32) | low));
}

}  // namespace

void decode(Gpstime11V2& st, EntropyDecoder& decoder, U8* item) {
  EntropyDecoderState dec = decoder.save();
  // A writer switches sequences at most once per time; a longer chain only
  // comes from a corrupt chunk.
  for (U32 switches = 0;; switches++) {
    if (switches > 1) throw DecodingError();
    const U32 c = st.current;
    const I32 lastDiff = st.lastDiff[c];
    if (lastDiff == 0) {
      const U32 symbol = dec.get_symbol(st.zero);
      if (symbol == kV2ZeroDiff) {
        const I32 d = st.ic.decode(dec, 0, 0);
        st.lastDiff[c] = d;
        st.extreme[c] = 0;
        st.lastTime[c] = add64(st.lastTime[c], d);
      } else if (symbol == kV2ZeroFull) {
        read_new_sequence(st, dec);
      } else if (symbol > kV2ZeroFull) {
        st.current = (c + symbol - kV2ZeroFull) & 3;
        continue;
      }
    } else {
      const U32 symbol = dec.get_symbol(st.multi);
      if (symbol < kV2MultiUnchanged) {
        I32 d;
        bool extreme_step = false;
        if (symbol == 1) {
          d = st.ic.decode(dec, lastDiff, 1);
          st.extreme[c] = 0;
        } else if (symbol == 0) {
          d = st.ic.decode(dec, 0, 7);
          extreme_step = true;
        } else if (symbol < 500) {
          d = st.ic.decode(dec, mul32(I32(symbol), lastDiff), symbol < 10 ? 2 : 3);
        } else if (symbol == 500) {
          d = st.ic.decode(dec, mul32(500, lastDiff), 4);
          extreme_step = true;
        } else if (symbol < 510) {
          d = st.ic.decode(dec, mul32(500 - I32(symbol), lastDiff), 5);
        } else {
          d = st.ic.decode(dec, mul32(-10, lastDiff), 6);
          extreme_step = true;
        }
        if (extreme_step && ++st.extreme[c] > 3) {
          st.lastDiff[c] = d;
          st.extreme[c] = 0;
        }
        st.lastTime[c] = add64(st.lastTime[c], d);
      } else if (symbol == kV2MultiFull) {
        read_new_sequence(st, dec);
      } else if (symbol > kV2MultiFull) {
        st.current = (c + symbol - kV2MultiFull) & 3;
        continue;
      }
    }
    break;
  }
  store<I64>(item, st.lastTime[st.current]);
  decoder.restore(dec);
}

}  // namespace codec_detail
