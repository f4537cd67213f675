#include "las/layers/tierling_delete.hpp"

TierlingDeletePointsCompressed::TierlingDeletePointsCompressed()
    : TierlingPointwise(trl::kDelete, trl::kFieldAll, "delete points compressed") {}

bool TierlingDeletePointsCompressed::start_coding(bool encode) {
  for (BitModel& m : models_) reset_bit_model(encode, m);
  previous_ = 0;
  if (encode) {
    last_deleted_ = false;
    inventory_ = LASwriterInventory();
  }
  return true;
}

bool TierlingDeletePointsCompressed::record(const LASpoint& read, const LASpoint& written) {
  last_deleted_ = false;
  if (!encoder_ || !encoder_->get_byte_stream_out()) return false;
  // A point the ignore rules leave is never deleted on reading, so it stays
  // visible to later layers and counts, whatever its marker says.
  if (excluded(read)) {
    inventory_.add(&written);
    return true;
  }
  const U32 bit = written.marked_deleted ? 1 : 0;
  encoder_->put_bit(models_[previous_], bit);
  previous_ = bit;
  last_deleted_ = bit != 0;
  if (!bit) inventory_.add(&written);
  return true;
}

void TierlingDeletePointsCompressed::decode(LASpoint* point) {
  const U32 bit = decoder_->get_bit(models_[previous_]);
  if (bit) point->marked_deleted = 1;
  previous_ = bit;
}

void TierlingDeletePointsCompressed::update_header(LASheader* header) {
  if (header) trl::put_inventory(header, inventory_);
}
