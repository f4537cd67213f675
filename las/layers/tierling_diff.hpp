// Layers that move points by integer coordinate differences.
#pragma once

#include <memory>

#include "las/codec/int_delta_coder.hpp"
#include "las/layers/tierling_pointwise.hpp"

// The differences per return-type class against the previous ones of that
// class; the three members differ in the axes they code.
class TierlingDiffCompressed : public TierlingPointwise {
 public:
  ~TierlingDiffCompressed() override;

  bool record(const LASpoint& read, const LASpoint& written) override;

 protected:
  // `fields` is trl::kFieldXY, kFieldZ or kFieldXYZ.
  explicit TierlingDiffCompressed(U32 fields);
  bool start_coding(bool encode) override;
  void decode(LASpoint* point) override;

 private:
  bool xy_;
  bool z_;
  U32 z_context_;
  U32 contexts_;
  std::unique_ptr<IntDeltaCoder> coder_;
  // The previous difference per return-type class.
  I32 last_dx_[4] = {0, 0, 0, 0};
  I32 last_dy_[4] = {0, 0, 0, 0};
  I32 last_dz_[4] = {0, 0, 0, 0};
};

using TierlingDiffXYCompressed = TierlingFamilyMember<TierlingDiffCompressed, trl::kFieldXY>;
using TierlingDiffZCompressed = TierlingFamilyMember<TierlingDiffCompressed, trl::kFieldZ>;
using TierlingDiffXYZCompressed = TierlingFamilyMember<TierlingDiffCompressed, trl::kFieldXYZ>;
