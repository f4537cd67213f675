/*
 * Binds the coder to one side, derives its class count and wrap range, and on the first start
 * builds one class model per context and one residual model per class, resetting them all on every
 * start.
 */
#include "las/codec/int_delta_coder.hpp"

IntDeltaCoder::IntDeltaCoder(EntropyEncoder& encoder, U32 valueBits, U32 contextCount,
                             U32 modelledBits, U32 valueRange)
    : encoder_(&encoder),
      valueBits_(valueBits),
      contextCount_(contextCount),
      modelledBits_(modelledBits),
      valueRange_(valueRange) {
  derive();
}

IntDeltaCoder::IntDeltaCoder(EntropyDecoder& decoder, U32 valueBits, U32 contextCount,
                             U32 modelledBits, U32 valueRange)
    : decoder_(&decoder),
      valueBits_(valueBits),
      contextCount_(contextCount),
      modelledBits_(modelledBits),
      valueRange_(valueRange) {
  derive();
}

// For example a range of 10 gives four bits and no power of two, so maxClass_ is 4 and corrections
// wrap into -5..4; a range of 8 gives class 3 and -4..3.
void IntDeltaCoder::derive() {
  if (valueRange_ != 0) {
    U32 bits = 0;
    for (U32 v = valueRange_; v; v >>= 1) bits++;
    const bool power_of_two = (valueRange_ & (valueRange_ - 1)) == 0;
    maxClass_ = power_of_two ? bits - 1 : bits;
    wrapRange_ = valueRange_;
    wrapMin_ = -I32(valueRange_ >> 1);
    wrapMax_ = I32(U32(wrapMin_) + valueRange_ - 1);
  } else if (valueBits_ >= 1 && valueBits_ <= 31) {
    maxClass_ = valueBits_;
    wrapRange_ = 1u << valueBits_;
    wrapMin_ = -I32(wrapRange_ >> 1);
    wrapMax_ = I32(U32(wrapMin_) + wrapRange_ - 1);
  } else {
    // Full 32-bit values never wrap, since wrapRange_ 0 leaves decoded sums unchanged.
    maxClass_ = 32;
    wrapRange_ = 0;
    wrapMin_ = I32_MIN;
    wrapMax_ = I32_MAX;
  }
}

void IntDeltaCoder::make_and_reset_models(bool encodeOnly) {
  if (classModels_.empty()) {
    classModels_.reserve(contextCount_);
    for (U32 i = 0; i < contextCount_; i++) classModels_.emplace_back(maxClass_ + 1, encodeOnly);
    residualModels_.reserve(maxClass_ + 1);
    // A placeholder keeps residualModels_ indexed by class; class 0 codes through residualBit_.
    residualModels_.emplace_back();
    for (U32 i = 1; i <= maxClass_; i++) {
      // With modelledBits_ 8, class 12 gets a 256-symbol model and four raw bits.
      const U32 bits = i < modelledBits_ ? i : modelledBits_;
      residualModels_.emplace_back(1u << bits, encodeOnly);
    }
  }
  for (SymbolModel& m : classModels_) m.reset();
  residualBit_.reset();
  for (U32 i = 1; i <= maxClass_; i++) residualModels_[i].reset();
}

void IntDeltaCoder::start_encoding() {
  make_and_reset_models(true);
}
void IntDeltaCoder::start_decoding() {
  make_and_reset_models(false);
}
