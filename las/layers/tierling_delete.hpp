// The layer that deletes points.
#pragma once

#include "las/io/laswriter.hpp"
#include "las/layers/tierling_pointwise.hpp"

// The deleted marker, in the context of the previous point's. Keeps an
// inventory of the points that remain, which becomes the header's counts
// and bounds.
class TierlingDeletePointsCompressed : public TierlingPointwise {
 public:
  TierlingDeletePointsCompressed();
  bool record(const LASpoint& read, const LASpoint& written) override;
  bool last_point_deleted() const override { return last_deleted_; }

  const LASwriterInventory& get_inventory() const { return inventory_; }

 protected:
  bool start_coding(bool encode) override;
  void decode(LASpoint* point) override;
  void update_header(LASheader* header) override;

 private:
  BitModel models_[2];
  U32 previous_ = 0;
  bool last_deleted_ = false;
  LASwriterInventory inventory_;
};
