// GPS time coding over four sequences, shared by the legacy GPS time item and
// the POINT14 point item: a time is coded as a multiple of its sequence's last
// difference, as a switch to another sequence it is close to, or in full as
// the start of a new sequence in place of the oldest.
#pragma once

#include "las/codec/entropy_coder.hpp"
#include "las/codec/int_delta_coder.hpp"

namespace codec_detail {

// `Unchanged` is 1 where a repeated time has a symbol of its own (the legacy
// item codes every record's time), 0 where the caller codes only times that
// changed; the other symbols follow it.
template <U32 Unchanged>
struct GpsTimeSequences {
  static constexpr U32 kZeroDiff = Unchanged;
  static constexpr U32 kZeroFull = Unchanged + 1;
  static constexpr U32 kMultiFull = 511 + Unchanged;

  template <class Coder>
  explicit GpsTimeSequences(Coder& coder)
      : multi(coder.make_symbol_model(kMultiFull + 4)),
        zero(coder.make_symbol_model(kZeroFull + 4)),
        ic(coder, 32, 9) {}

  void start(I64 time);
  void encode(EntropyEncoder& encoder, I64 time);
  // Throws DecodingError on a chain of switches no writer makes.
  I64 decode(EntropyDecoderState& dec);

  U32 current = 0;
  U32 lastMade = 0;
  I64 lastTime[4] = {};
  I32 lastDiff[4] = {};
  I32 extreme[4] = {};
  SymbolModel multi, zero;
  IntDeltaCoder ic;

 private:
  // Makes a sequence starting at `time` current, in place of the oldest.
  void new_sequence(I64 time);
};

extern template struct GpsTimeSequences<0>;
extern template struct GpsTimeSequences<1>;

}  // namespace codec_detail
