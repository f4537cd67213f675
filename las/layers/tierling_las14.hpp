// The layer that replaces the LAS 1.4 attributes of every point.
#pragma once

#include <memory>

#include "las/codec/int_delta_coder.hpp"
#include "las/layers/tierling_pointwise.hpp"

// Extended scan angle, return numbers, extended classification, scanner
// channel and overlap flag of LAS 1.4 points.
class TierlingReplaceExtendedLAS14AttributesCompressed : public TierlingPointwise {
 public:
  TierlingReplaceExtendedLAS14AttributesCompressed();
  bool record(const LASpoint& read, const LASpoint& written) override;
  bool write_specialized_header(ByteStreamOut* stream) const override;
  bool read_specialized_header(ByteStreamIn* stream) override;

 protected:
  bool start_coding(bool encode) override;
  void decode(LASpoint* point) override;

 private:
  std::unique_ptr<IntDeltaCoder> angle_;
  SymbolModel returns_;
  SymbolModel classification_;
  SymbolModel channel_overlap_;
};
