// Layers that change only the header: its modifications alone, or an added
// variable-length record.
#pragma once

#include <vector>

#include "las/layers/tierling.hpp"

// Only header modifications, no point data.
class TierlingChangeHeader : public Tierling {
 public:
  TierlingChangeHeader();
  ~TierlingChangeHeader() override;
};

// Adds a variable-length record to the header on reading.
class TierlingAddVLR : public Tierling {
 public:
  TierlingAddVLR();
  // `user_id` is cut to 16 characters; a payload over 65535 bytes cannot be
  // written.
  TierlingAddVLR(const char* user_id, U16 record_id, std::vector<U8> data);
  ~TierlingAddVLR() override;

  // The 16 user id bytes, zero-padded and not terminated.
  const char* get_user_id() const { return user_id_; }
  U16 get_record_id() const { return record_id_; }
  const std::vector<U8>& get_data() const { return data_; }

  bool write_specialized_header(ByteStreamOut* stream) const override;
  bool read_specialized_header(ByteStreamIn* stream) override;

 protected:
  bool start_reading_data(ByteStreamIn* data) override;

 private:
  char user_id_[16] = {};
  U16 record_id_ = 0;
  std::vector<U8> data_;
};
