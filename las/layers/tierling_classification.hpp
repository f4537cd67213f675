// Layers that replace the classification of every point: coded as indices
// into a list of classes, or raw as dictionary codes.
#pragma once

#include <vector>

#include "las/layers/tierling_pointwise.hpp"
#include "las/layers/tierling_raw.hpp"

// The 5-bit class as an index into a list of target classes, or a symbol
// for "unchanged" when that is allowed.
class TierlingReplaceClassificationCompressed : public TierlingPointwise {
 public:
  TierlingReplaceClassificationCompressed();
  // An empty list stands for the 32 classes 0 to 31; at most 255 entries.
  TierlingReplaceClassificationCompressed(std::vector<U8> classes, bool allow_unchanged);
  bool record(const LASpoint& read, const LASpoint& written) override;
  bool write_specialized_header(ByteStreamOut* stream) const override;
  bool read_specialized_header(ByteStreamIn* stream) override;

  const std::vector<U8>& get_classes() const { return classes_; }
  bool get_allow_unchanged() const { return allow_unchanged_; }

 protected:
  bool start_coding(bool encode_only) override;
  void decode(LASpoint* point) override;

 private:
  BitModel& bit_model(U32 context);
  SymbolModel& symbol_model(U32 context);

  std::vector<U8> classes_;  // as stored; empty means 0-31
  bool allow_unchanged_ = false;
  std::vector<U8> targets_;    // the classes the indices refer to
  std::vector<I32> index_of_;  // by 5-bit class, -1 when not a target
  U32 num_symbols_ = 0;
  U32 unchanged_ = 0;
  U32 previous_ = 0;
  std::vector<BitModel> bit_models_;
  std::vector<SymbolModel> symbol_models_;
  std::vector<U8> ready_;
};

// The 5-bit class as a dictionary code with 8-bit values.
class TierlingReplaceClassificationRaw : public TierlingRaw {
 public:
  TierlingReplaceClassificationRaw();
  bool record(const LASpoint& read, const LASpoint& written) override;

 protected:
  bool start_values(bool write) override;
  void read_value(ByteStreamIn* stream, LASpoint* point) override;

 private:
  trl::RawDictionaryWriter writer_;
  trl::RawDictionaryReader reader_;
};
