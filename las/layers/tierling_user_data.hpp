// Layers that replace the user data of every point: coded within a range of
// values, or raw as dictionary codes, packed bits or plain bytes.
#pragma once

#include <vector>

#include "las/layers/tierling_pointwise.hpp"
#include "las/layers/tierling_raw.hpp"

// User data minus a minimum as a symbol, in the context of the previous one.
class TierlingReplaceUserDataCompressed : public TierlingPointwise {
 public:
  TierlingReplaceUserDataCompressed();
  TierlingReplaceUserDataCompressed(U8 min_value, U8 max_value);
  bool record(const LASpoint& read, const LASpoint& written) override;
  bool write_specialized_header(ByteStreamOut* stream) const override;
  bool read_specialized_header(ByteStreamIn* stream) override;

 protected:
  bool start_coding(bool encode_only) override;
  void decode(LASpoint* point) override;

 private:
  SymbolModel& model(U32 context);

  U8 min_value_ = 0;
  U8 max_value_ = 255;
  U32 num_symbols_ = 0;
  U32 previous_ = 0;
  std::vector<SymbolModel> models_;
  std::vector<U8> ready_;
};

// User data as dictionary codes (few values), packed bits or plain bytes.
class TierlingReplaceUserDataRaw : public TierlingRaw {
 public:
  // Dictionary codes of 8-bit values: cheap for the few distinct values
  // user data usually holds, and able to store any byte.
  TierlingReplaceUserDataRaw();
  // Values must fit max_value_bits (1 to 8 bits; 8 stores plain bytes
  // when few_values is off).
  TierlingReplaceUserDataRaw(bool few_values, U8 max_value_bits);
  bool record(const LASpoint& read, const LASpoint& written) override;
  bool write_specialized_header(ByteStreamOut* stream) const override;
  bool read_specialized_header(ByteStreamIn* stream) override;

 protected:
  bool start_values(bool write) override;
  void read_value(ByteStreamIn* stream, LASpoint* point) override;

 private:
  bool check_settings(bool writing) const;

  U8 few_values_ = 1;
  trl::RawDictionaryWriter writer_;
  trl::RawDictionaryReader reader_;
};
