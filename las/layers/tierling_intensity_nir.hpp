// Layers over one 16-bit field of every point, coded as byte differences
// against the previous value: the intensity they replace and the near
// infrared they add. One template serves both.
#pragma once

#include "las/codec/entropy_coder.hpp"
#include "las/layers/tierling_pointwise.hpp"

namespace trl {
// The one-byte flags of the byte-coded layers' specialized headers; only
// the colour layer has the third.
extern const char* const kByteCoderFlags[3];

// A 16-bit value coded as byte differences against the previous value:
// both bytes behind a symbol that says which changed, or only one byte.
class ByteDiffCoder {
 public:
  ByteDiffCoder(bool uses_both_bytes, bool uses_lower_byte)
      : both_(uses_both_bytes), lower_(uses_lower_byte) {}
  void configure(bool uses_both_bytes, bool uses_lower_byte) {
    both_ = uses_both_bytes;
    lower_ = uses_lower_byte;
  }
  bool uses_both_bytes() const { return both_; }
  bool uses_lower_byte() const { return lower_; }
  // True when the value keeps nothing in the byte that is not coded.
  bool fits(U16 value) const { return both_ || (lower_ ? value < 256 : (value & 0xFF) == 0); }

  // Previous value 0 and fresh models.
  void start(bool encode_only);
  void encode(EntropyEncoder& encoder, U16 value);
  U16 decode(EntropyDecoder& decoder);

 private:
  bool both_;
  bool lower_;
  U16 last_ = 0;
  SymbolModel changed_;  // bit 0 lower byte, bit 1 upper byte
  SymbolModel low_;
  SymbolModel high_;
};

// The fields the template is made for.
struct IntensityField {
  static constexpr U32 kType = kReplace;
  static constexpr U32 kFields = kFieldIntensity;
  static constexpr const char* kKind = "replace intensity";
  static constexpr const char* kValue = "intensity";
  // Replaced in place: the point layout stays.
  static constexpr bool kAdds = false;
  static U16 get(const LASpoint& point) { return point.intensity; }
  static void set(LASpoint* point, U16 value) { point->intensity = value; }
};

struct NIRField {
  static constexpr U32 kType = kAdd;
  static constexpr U32 kFields = kFieldNIR;
  static constexpr const char* kKind = "add NIR compressed";
  static constexpr const char* kValue = "NIR";
  // Widens the point layout and format by colour and near infrared.
  static constexpr bool kAdds = true;
  static U16 get(const LASpoint& point) { return point.rgb[3]; }
  static void set(LASpoint* point, U16 value) { point->rgb[3] = value; }
};
}  // namespace trl

template <typename Field>
class TierlingWord16Compressed : public TierlingPointwise {
 public:
  // Both bytes: lossless for every value.
  TierlingWord16Compressed() : TierlingWord16Compressed(true, false) {}
  TierlingWord16Compressed(bool uses_both_bytes, bool uses_lower_byte);

  bool uses_both_bytes() const { return coder_.uses_both_bytes(); }
  bool uses_lower_byte() const { return coder_.uses_lower_byte(); }

  bool record(const LASpoint& read, const LASpoint& written) override;
  bool adjust_point(LASpoint* point) override;
  bool write_specialized_header(ByteStreamOut* stream) const override;
  bool read_specialized_header(ByteStreamIn* stream) override;

 protected:
  bool start_coding(bool encode) override;
  void decode(LASpoint* point) override;
  void leave_excluded(LASpoint* point) override;
  void update_header(LASheader* header) override;

 private:
  trl::ByteDiffCoder coder_;
  // An added field the point file lacks: excluded points read as 0 instead
  // of showing the last point's value.
  bool zero_excluded_ = false;
};

extern template class TierlingWord16Compressed<trl::IntensityField>;
extern template class TierlingWord16Compressed<trl::NIRField>;

// Replaces the intensity of every point.
using TierlingReplaceIntensityCompressed = TierlingWord16Compressed<trl::IntensityField>;
// Adds near infrared. Points the ignore rules exclude read as 0 when the
// point file has no NIR of its own.
using TierlingAddNIRCompressed = TierlingWord16Compressed<trl::NIRField>;
