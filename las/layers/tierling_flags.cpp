/*
 * Replaces one flag of each point with an entropy-coded bit. The Flag given to the constructor
 * picks the layer's field and kind and which flag get_flag and set_flag touch. Each bit is coded
 * with one of eight models, chosen by the point's return-type class and the previous coded bit.
 */
#include "las/layers/tierling_flags.hpp"

namespace {
struct FlagLayer {
  U32 fields;
  const char* kind;
};
// By Flag.
const FlagLayer kFlagLayers[] = {
    {trl::kFieldWithheld, "replace withheld flag compressed"},
    {trl::kFieldSynthetic, "replace synthetic flag compressed"},
    {trl::kFieldKeypoint, "replace keypoint flag compressed"},
    {trl::kFieldOverlap, "replace overlap flag compressed"},
};
}  // namespace

// kFlagLayers is indexed by the Flag value, so its rows must stay in enum order.
TierlingReplaceFlagCompressed::TierlingReplaceFlagCompressed(Flag flag)
    : TierlingPointwise(trl::kReplace, kFlagLayers[flag].fields, kFlagLayers[flag].kind),
      flag_(flag) {}

U32 TierlingReplaceFlagCompressed::get_flag(const LASpoint& point, Flag flag) {
  switch (flag) {
    case WITHHELD:
      return point.withheld_flag;
    case SYNTHETIC:
      return point.synthetic_flag;
    case KEYPOINT:
      return point.keypoint_flag;
    case OVERLAP:
      return point.get_overlap_flag() ? 1 : 0;
  }
  return 0;
}

// The legacy flag bits and their LAS 1.4 copies change together, so that
// either layout writes the new value.
void TierlingReplaceFlagCompressed::set_flag(LASpoint* point, Flag flag, U32 bit) {
  const U8 on = bit ? 1 : 0;
  switch (flag) {
    case WITHHELD:
      point->set_withheld_flag(on);
      break;
    case SYNTHETIC:
      point->synthetic_flag = on;
      // Mask 14 keeps bits 1 to 3 and puts the synthetic bit in bit 0. Mask 13 below keeps bits 0,
      // 2 and 3 and puts the keypoint bit in bit 1.
      point->extended_classification_flags = U8((point->extended_classification_flags & 14) | on);
      break;
    case KEYPOINT:
      point->keypoint_flag = on;
      point->extended_classification_flags =
          U8((point->extended_classification_flags & 13) | (on << 1));
      break;
    case OVERLAP:
      point->set_overlap_flag(on);
      break;
  }
}

bool TierlingReplaceFlagCompressed::start_coding(bool encode) {
  // Every model and the previous bit are reset, so each coding pass starts in the same context.
  for (BitModel& m : models_) reset_bit_model(encode, m);
  previous_ = 0;
  return true;
}

bool TierlingReplaceFlagCompressed::record(const LASpoint& read, const LASpoint& written) {
  if (!encoder_ || !encoder_->get_byte_stream_out()) return false;
  if (excluded(read)) return true;
  const U32 bit = get_flag(written, flag_);
  // The model index is class times two plus the previous bit, so class 2 after a set bit uses
  // model 5. Excluded points leave previous_ unchanged, here and in decode alike.
  encoder_->put_bit(models_[trl::return_type_class(read) * 2 + previous_], bit);
  previous_ = bit;
  return true;
}

void TierlingReplaceFlagCompressed::decode(LASpoint* point) {
  const U32 bit = decoder_->get_bit(models_[trl::return_type_class(*point) * 2 + previous_]);
  set_flag(point, flag_, bit);
  previous_ = bit;
}
