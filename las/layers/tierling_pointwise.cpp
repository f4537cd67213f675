/*
 * Runs the entropy coder that every coded layer shares. Writing starts the encoder and then the
 * layer's start_coding, and reading does the same with the decoder. apply hands each point not
 * excluded to the layer's decode and turns the coder's exceptions into logged failures. The two
 * CoderTexts sets supply the two wordings of those errors.
 */
#include "las/layers/tierling_pointwise.hpp"

#include "las/core/messages.hpp"

namespace trl {
const CoderTexts kFieldCoderTexts = {
    "starting encoder of layer %s\n", "finishing encoder of layer %s\n",
    "reading start of layer %s data\n", "end of layer %s data\n", "corrupt layer %s data\n"};
const CoderTexts kAddCoderTexts = {"starting the encoder of layer %s\n",
                                   "writing the data of layer %s\n", "layer %s has no data\n",
                                   "layer %s data is truncated or corrupt\n",
                                   "layer %s data is truncated or corrupt\n"};
}  // namespace trl

TierlingPointwise::TierlingPointwise(U32 type, U32 fields, const char* kind,
                                     const trl::CoderTexts& texts)
    : Tierling(type, fields, trl::kCompressionPointwise), kind_(kind), texts_(texts) {}

bool TierlingPointwise::start_writing_data(ByteStreamOut* data) {
  // The encoder is made once and started again on each write.
  if (!encoder_) encoder_ = std::make_unique<EntropyEncoder>();
  if (!encoder_->start(data)) {
    print_error(texts_.start_encoder, kind_);
    return false;
  }
  return start_coding(true);
}

bool TierlingPointwise::end_writing_data() {
  if (!encoder_ || !encoder_->finish()) {
    print_error(texts_.finish_encoder, kind_);
    return false;
  }
  return true;
}

bool TierlingPointwise::start_reading_data(ByteStreamIn* data) {
  if (!decoder_) decoder_ = std::make_unique<EntropyDecoder>();
  try {
    decoder_->start(data);
  } catch (const EndOfData&) {
    print_error(texts_.start_decoder, kind_);
    // Dropping the decoder after a failed start makes apply refuse every point instead of decoding
    // from a bad stream.
    decoder_.reset();
    return false;
  }
  if (!start_coding(false)) {
    decoder_.reset();
    return false;
  }
  return true;
}

bool TierlingPointwise::apply(LASpoint* point) {
  if (!decoder_) {
    print_error("layer %s applied before it started reading\n", kind_);
    return false;
  }
  // Excluded points are not decoded, so the models advance only over the points the writer
  // recorded.
  if (excluded(*point)) {
    leave_excluded(point);
    return true;
  }
  try {
    decode(point);
  } catch (const EndOfData&) {
    print_error(texts_.end_of_data, kind_);
    return false;
  } catch (const DecodingError&) {
    print_error(texts_.corrupt, kind_);
    return false;
  }
  return true;
}

std::unique_ptr<IntDeltaCoder> TierlingPointwise::started_delta_coder(bool encode, U32 bits,
                                                                      U32 contexts) {
  // Must be called after the matching coder is started, as start_coding is.
  if (encode) {
    auto coder = std::make_unique<IntDeltaCoder>(*encoder_, bits, contexts);
    coder->start_encoding();
    return coder;
  }
  auto coder = std::make_unique<IntDeltaCoder>(*decoder_, bits, contexts);
  coder->start_decoding();
  return coder;
}
