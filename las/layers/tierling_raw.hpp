// The raw coders: a dictionary of small values packed into bits, and the
// base of the layers that store plain integers, packed bits or dictionary
// codes.
#pragma once

#include <vector>

#include "las/core/bytestream_in.hpp"
#include "las/core/bytestream_out.hpp"
#include "las/layers/tierling.hpp"

namespace trl {
// Values packed LSB-first into 32-bit words with a growing dictionary: the
// first value goes out with the value width; after it, each value is the
// index of an earlier one, or the index one past the dictionary followed by
// the new value. The index width grows by a bit whenever the dictionary size
// reaches a power of two.
class RawDictionary {
 public:
  // Value widths of 1 to 16 bits; false for others. Starts empty.
  bool init(U32 value_bits);
  U32 size() const { return U32(values_.size()); }

 protected:
  // Appends a value that is new, growing the index width when due.
  void add(U32 value);
  U32 value_bits_ = 0;
  U32 index_bits_ = 0;
  std::vector<U32> values_;
};

class RawDictionaryWriter : public RawDictionary {
 public:
  // As the base's, with an empty value-to-index table.
  bool init(U32 value_bits);
  // False when the stream refused a word. The value must fit the width.
  bool write(ByteStreamOut* stream, U32 value);

 private:
  std::vector<I32> index_of_;  // by value, -1 while not in the dictionary
};

class RawDictionaryReader : public RawDictionary {
 public:
  // Throws EndOfData past the stream's end and DecodingError on an index
  // that no dictionary of this width can have.
  U32 read(ByteStreamIn* stream);
};
}  // namespace trl

// Raw layers replace one field of every point the ignore rules leave.
class TierlingRaw : public Tierling {
 public:
  bool apply(LASpoint* point) final;
  // The specialized header is the one byte max_value_bits.
  bool write_specialized_header(ByteStreamOut* stream) const override;
  bool read_specialized_header(ByteStreamIn* stream) override;

 protected:
  TierlingRaw(U32 fields, const char* kind, U8 max_value_bits);
  bool start_writing_data(ByteStreamOut* data) final;
  bool end_writing_data() final;
  bool start_reading_data(ByteStreamIn* data) final;
  // Called once the data stream is attached for writing (write) or reading.
  virtual bool start_values(bool write) = 0;
  // May throw EndOfData or DecodingError.
  virtual void read_value(ByteStreamIn* stream, LASpoint* point) = 0;

  const char* kind() const { return kind_; }
  U8 max_value_bits_;

 private:
  const char* kind_;
};
