// Layers that replace the Z of every point: coded against the last Z of the
// same return type, or raw as 32 or 16 bits.
#pragma once

#include <memory>

#include "las/codec/int_delta_coder.hpp"
#include "las/layers/tierling_pointwise.hpp"
#include "las/layers/tierling_raw.hpp"

// Z against the last Z of the same return type. The header's z bounds follow
// the Z values the points end up with.
class TierlingReplaceZCompressed : public TierlingPointwise {
 public:
  TierlingReplaceZCompressed();
  bool record(const LASpoint& read, const LASpoint& written) override;

 protected:
  bool start_coding(bool encode) override;
  void decode(LASpoint* point) override;
  void update_header(LASheader* header) override;

 private:
  std::unique_ptr<IntDeltaCoder> coder_;
  I32 last_[4] = {0, 0, 0, 0};
  bool have_z_ = false;
  I32 min_z_ = 0, max_z_ = 0;
};

// Z as a 32-bit integer, or clamped to 16 bits when max_value_bits is not 32.
class TierlingReplaceZRaw : public TierlingRaw {
 public:
  // 32 bits: every Z is stored exactly.
  TierlingReplaceZRaw();
  explicit TierlingReplaceZRaw(U8 max_value_bits);
  bool record(const LASpoint& read, const LASpoint& written) override;

 protected:
  bool start_values(bool write) override;
  void read_value(ByteStreamIn* stream, LASpoint* point) override;
  void update_header(LASheader* header) override;

 private:
  bool have_z_ = false;
  I32 min_z_ = 0, max_z_ = 0;
};
