// Layers that add colour to every point: plain 16-bit values, or coded
// against the previous colour.
#pragma once

#include <memory>

#include "las/codec/lasitem_compressed.hpp"
#include "las/layers/tierling.hpp"
#include "las/layers/tierling_pointwise.hpp"

namespace trl {
// The point format that holds colour (and near infrared) besides what the
// header's holds; extra bytes stay. Legacy formats cannot hold near
// infrared and are left as they are.
void widen_point_format(LASheader* header, bool nir);
// Gives the point's layout a colour item, or a colour and near-infrared
// item. The point is empty at this time, so its values need not survive.
bool widen_point(LASpoint* point, bool nir);
}  // namespace trl

// Adds colour stored as three plain 16-bit values per point.
class TierlingAddRGBRaw : public Tierling {
 public:
  // The flag is chosen when writing: set when the point file has no colour
  // of its own, so that points the ignore rules exclude read as black.
  TierlingAddRGBRaw();
  explicit TierlingAddRGBRaw(bool lower_byte_zero);
  ~TierlingAddRGBRaw() override;

  bool get_lower_byte_zero() const;

  bool record(const LASpoint& read, const LASpoint& written) override;
  bool adjust_point(LASpoint* point) override;
  bool apply(LASpoint* point) override;
  bool write_specialized_header(ByteStreamOut* stream) const override;
  bool read_specialized_header(ByteStreamIn* stream) override;

 protected:
  bool start_writing_data(ByteStreamOut* data) override;
  bool start_reading_data(ByteStreamIn* data) override;
  void update_header(LASheader* header) override;

 private:
  bool explicit_flag_ = false;
  bool lower_byte_zero_ = false;
};

// Adds colour coded against the previous colour, with both bytes of each
// channel or only one.
class TierlingAddRGBCompressed : public TierlingPointwise {
 public:
  // Both bytes: lossless for every colour.
  TierlingAddRGBCompressed();
  TierlingAddRGBCompressed(bool uses_both_bytes, bool uses_lower_byte);
  ~TierlingAddRGBCompressed() override;

  bool uses_both_bytes() const { return both_; }
  bool uses_lower_byte() const { return lower_; }
  // The third flag: points the ignore rules exclude read as black. Set when
  // the point file has no colour of its own.
  bool get_zero_excluded() const;

  bool record(const LASpoint& read, const LASpoint& written) override;
  bool adjust_point(LASpoint* point) override;
  bool write_specialized_header(ByteStreamOut* stream) const override;
  bool read_specialized_header(ByteStreamIn* stream) override;

 protected:
  // Encoding and decoding start differently here: colour may be coded
  // through the item codec.
  bool start_coding(bool encode) override { return encode ? start_encoding() : start_decoding(); }
  void decode(LASpoint* point) override;
  void leave_excluded(LASpoint* point) override;
  void update_header(LASheader* header) override;

 private:
  bool start_encoding();
  bool start_decoding();
  void reset_byte_models(bool encode_only);
  void encode_bytes(const U8 c[3]);

  bool both_ = true;
  bool lower_ = false;
  bool explicit_zero_ = false;
  bool zero_excluded_ = false;
  std::unique_ptr<LASwriteItemCompressed_RGB12_v2> rgb_writer_;
  std::unique_ptr<LASreadItemCompressed_RGB12_v2> rgb_reader_;
  // One byte per channel.
  U8 last_[3] = {0, 0, 0};
  SymbolModel changed_;  // bit 0 red, 1 green, 2 blue changed; bit 3 not grey
  SymbolModel red_;
  SymbolModel green_;
  SymbolModel blue_;
};
