/*
 * Stores coordinate changes as per-point differences, written minus read, with a delta coder that
 * predicts each difference from the previous one of the same return type class. One class serves
 * three field codes: XY uses contexts 0-3 for X and 4-7 for Y, Z alone uses 0-3, and XYZ adds Z at
 * 8-11. Both sides compute in unsigned 32 bits, so the differences and their re-application wrap.
 */
#include "las/layers/tierling_diff.hpp"

namespace {
const char* diff_name(U32 fields) {
  return fields == trl::kFieldXY ? "diff XY" : (fields == trl::kFieldZ ? "diff Z" : "diff XYZ");
}
U32 diff_contexts(U32 fields) {
  return fields == trl::kFieldXY ? 8 : (fields == trl::kFieldZ ? 4 : 12);
}
}  // namespace

TierlingDiffCompressed::TierlingDiffCompressed(U32 fields)
    : TierlingPointwise(trl::kDiff, fields, diff_name(fields), trl::kAddCoderTexts),
      xy_(fields != trl::kFieldZ),
      z_(fields != trl::kFieldXY),
      z_context_(fields == trl::kFieldZ ? 0 : 8),
      contexts_(diff_contexts(fields)) {}

TierlingDiffCompressed::~TierlingDiffCompressed() = default;

bool TierlingDiffCompressed::start_coding(bool encode) {
  coder_ = started_delta_coder(encode, 32, contexts_);
  // One slot per return type class, set to zero at each start so that both sides begin alike.
  for (int c = 0; c < 4; c++) last_dx_[c] = last_dy_[c] = last_dz_[c] = 0;
  return true;
}

bool TierlingDiffCompressed::record(const LASpoint& read, const LASpoint& written) {
  if (!encoding() || !coder_) return false;
  if (excluded(read)) return true;
  const U32 c = trl::return_type_class(read);
  // Differences wrap in 32 bits, like the coordinates they move.
  if (xy_) {
    // Read X 100 and written X 95 give dx -5; decoding adds it back through U32 and gets 95 again.
    const I32 dx = I32(U32(written.X) - U32(read.X));
    const I32 dy = I32(U32(written.Y) - U32(read.Y));
    coder_->encode(last_dx_[c], dx, c);
    coder_->encode(last_dy_[c], dy, 4 + c);
    last_dx_[c] = dx;
    last_dy_[c] = dy;
  }
  if (z_) {
    const I32 dz = I32(U32(written.Z) - U32(read.Z));
    coder_->encode(last_dz_[c], dz, z_context_ + c);
    last_dz_[c] = dz;
  }
  return true;
}

void TierlingDiffCompressed::decode(LASpoint* point) {
  const U32 c = trl::return_type_class(*point);
  if (xy_) {
    last_dx_[c] = coder_->decode(last_dx_[c], c);
    last_dy_[c] = coder_->decode(last_dy_[c], 4 + c);
    point->X = I32(U32(point->X) + U32(last_dx_[c]));
    point->Y = I32(U32(point->Y) + U32(last_dy_[c]));
  }
  if (z_) {
    last_dz_[c] = coder_->decode(last_dz_[c], z_context_ + c);
    point->Z = I32(U32(point->Z) + U32(last_dz_[c]));
  }
}
