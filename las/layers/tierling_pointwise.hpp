// The base of the entropy-coded layers: one coder over the layer data,
// models made or reset when coding starts, one value decoded per point the
// ignore rules leave to the layer.
#pragma once

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "las/codec/entropy_coder.hpp"
#include "las/codec/int_delta_coder.hpp"
#include "las/layers/tierling.hpp"

namespace trl {
// The error lines of a coded layer, each with the layer's kind for its %s.
// The flag, classification, user data, Z, LAS 1.4 and delete layers word
// them one way; intensity, colour, NIR and differences the other.
struct CoderTexts {
  const char* start_encoder;
  const char* finish_encoder;
  const char* start_decoder;
  const char* end_of_data;
  const char* corrupt;
};
extern const CoderTexts kFieldCoderTexts;
extern const CoderTexts kAddCoderTexts;

// A model is made ready the first time its context is used.
template <typename Model>
Model& ready_model(std::vector<Model>& models, std::vector<U8>& ready, U32 context) {
  Model& m = models[context];
  if (!ready[context]) {
    m.reset();
    ready[context] = 1;
  }
  return m;
}

// Symbol models made with their symbol counts on the first start of a coder
// and only reset on later ones.
inline void start_symbol_models(bool encode_only,
                                std::initializer_list<std::pair<SymbolModel*, U32>> models) {
  for (const auto& m : models) {
    if (m.first->numSymbols == 0) *m.first = SymbolModel(m.second, encode_only);
    m.first->reset();
  }
}
}  // namespace trl

// Every coded layer derives from this: it owns the coder, starts and ends
// it, and decodes one value per point on reading.
class TierlingPointwise : public Tierling {
 public:
  bool apply(LASpoint* point) final;

 protected:
  TierlingPointwise(U32 type, U32 fields, const char* kind,
                    const trl::CoderTexts& texts = trl::kFieldCoderTexts);
  bool start_writing_data(ByteStreamOut* data) final;
  bool end_writing_data() final;
  bool start_reading_data(ByteStreamIn* data) final;
  // Models are (re)set here, once the encoder (encode) or else the decoder
  // is started.
  virtual bool start_coding(bool encode) = 0;
  // Decodes the next point's value; may throw EndOfData or DecodingError.
  virtual void decode(LASpoint* point) = 0;
  // What a point the ignore rules exclude gets instead; by default nothing.
  virtual void leave_excluded(LASpoint*) {}

  // The encoder is started: points may be recorded.
  bool encoding() const { return encoder_ && encoder_->get_byte_stream_out(); }
  // A delta coder on the started encoder or decoder, itself started.
  std::unique_ptr<IntDeltaCoder> started_delta_coder(bool encode, U32 bits, U32 contexts);
  void reset_bit_model(bool encode, BitModel& m) {
    if (encode) {
      encoder_->reset_bit_model(m);
    } else {
      decoder_->reset_bit_model(m);
    }
  }
  const char* kind() const { return kind_; }
  std::unique_ptr<EntropyEncoder> encoder_;
  std::unique_ptr<EntropyDecoder> decoder_;

 private:
  const char* kind_;
  const trl::CoderTexts& texts_;
};

// One member of a layer family whose members differ only in the value their
// constructor is given (a flag, the axes).
template <typename Family, auto kValue>
class TierlingFamilyMember : public Family {
 public:
  TierlingFamilyMember() : Family(kValue) {}
};
