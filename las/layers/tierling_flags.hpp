// Layers that replace one of the withheld, synthetic, keypoint and overlap
// flags of every point.
#pragma once

#include "las/layers/tierling_pointwise.hpp"

// Withheld, synthetic, keypoint and overlap flags: one bit per point, in the
// context of the return type and the previous point's bit.
class TierlingReplaceFlagCompressed : public TierlingPointwise {
 public:
  enum Flag { WITHHELD, SYNTHETIC, KEYPOINT, OVERLAP };
  bool record(const LASpoint& read, const LASpoint& written) override;

  static U32 get_flag(const LASpoint& point, Flag flag);
  static void set_flag(LASpoint* point, Flag flag, U32 bit);

 protected:
  explicit TierlingReplaceFlagCompressed(Flag flag);
  bool start_coding(bool encode) override;
  void decode(LASpoint* point) override;

 private:
  Flag flag_;
  BitModel models_[8];
  U32 previous_ = 0;
};

// Each flag's layer takes its field and kind from the flag.
using TierlingReplaceWithheldFlagCompressed =
    TierlingFamilyMember<TierlingReplaceFlagCompressed, TierlingReplaceFlagCompressed::WITHHELD>;
using TierlingReplaceSyntheticFlagCompressed =
    TierlingFamilyMember<TierlingReplaceFlagCompressed, TierlingReplaceFlagCompressed::SYNTHETIC>;
using TierlingReplaceKeypointFlagCompressed =
    TierlingFamilyMember<TierlingReplaceFlagCompressed, TierlingReplaceFlagCompressed::KEYPOINT>;
using TierlingReplaceOverlapFlagCompressed =
    TierlingFamilyMember<TierlingReplaceFlagCompressed, TierlingReplaceFlagCompressed::OVERLAP>;
