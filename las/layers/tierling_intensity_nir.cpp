/*
 * Codes one 16-bit point field as byte differences against the previous value. It serves the
 * intensity layer, which replaces that field in place, and the NIR layer, which adds it.
 * ByteDiffCoder holds the last value and three symbol models. The layer template reads the coder's
 * mode from two header bytes and starts the coder when coding starts. For NIR it also widens the
 * header and each point, so the field exists before decode writes it.
 */
#include "las/layers/tierling_intensity_nir.hpp"

#include "las/core/messages.hpp"
#include "las/layers/tierling_rgb.hpp"

namespace trl {

const char* const kByteCoderFlags[3] = {"uses_both_bytes", "uses_lower_byte", "zero_excluded"};

void ByteDiffCoder::start(bool encode_only) {
  start_symbol_models(encode_only, {{&changed_, 4}, {&low_, 256}, {&high_, 256}});
  last_ = 0;
}

void ByteDiffCoder::encode(EntropyEncoder& encoder, U16 value) {
  const U32 lo = value & 0xFF, hi = value >> 8;
  const U32 last_lo = last_ & 0xFF, last_hi = last_ >> 8;
  if (both_) {
    // Bit 0 marks a changed lower byte and bit 1 a changed upper byte. Each changed byte is coded
    // as its difference modulo 256, so going from 0x1234 to 0x1250 codes symbol 1 and then a low
    // difference of 0x1C.
    const U32 changed = (lo != last_lo ? 1u : 0u) | (hi != last_hi ? 2u : 0u);
    encoder.put_symbol(changed_, changed);
    if (changed & 1) encoder.put_symbol(low_, U8(lo - last_lo));
    if (changed & 2) encoder.put_symbol(high_, U8(hi - last_hi));
  } else if (lower_) {
    encoder.put_symbol(low_, U8(lo - last_lo));
  } else {
    encoder.put_symbol(high_, U8(hi - last_hi));
  }
  last_ = value;
}

U16 ByteDiffCoder::decode(EntropyDecoder& decoder) {
  U32 lo = last_ & 0xFF, hi = last_ >> 8;
  if (both_) {
    const U32 changed = decoder.get_symbol(changed_);
    if (changed & 1) lo = U8(lo + decoder.get_symbol(low_));
    if (changed & 2) hi = U8(hi + decoder.get_symbol(high_));
  } else if (lower_) {
    lo = U8(lo + decoder.get_symbol(low_));
    hi = 0;
  } else {
    hi = U8(hi + decoder.get_symbol(high_));
    lo = 0;
  }
  last_ = U16(lo | (hi << 8));
  return last_;
}

}  // namespace trl

template <typename Field>
TierlingWord16Compressed<Field>::TierlingWord16Compressed(bool uses_both_bytes,
                                                          bool uses_lower_byte)
    : TierlingPointwise(Field::kType, Field::kFields, Field::kKind, trl::kAddCoderTexts),
      coder_(uses_both_bytes, uses_lower_byte) {}

template <typename Field>
bool TierlingWord16Compressed<Field>::write_specialized_header(ByteStreamOut* stream) const {
  const U8 flags[2] = {U8(coder_.uses_both_bytes()), U8(coder_.uses_lower_byte())};
  return write_byte_fields(stream, kind(), flags, trl::kByteCoderFlags, 2);
}

template <typename Field>
bool TierlingWord16Compressed<Field>::read_specialized_header(ByteStreamIn* stream) {
  U8 flags[2];
  if (!read_byte_fields(stream, kind(), flags, trl::kByteCoderFlags, 2)) return false;
  coder_.configure(flags[0] != 0, flags[1] != 0);
  return true;
}

template <typename Field>
bool TierlingWord16Compressed<Field>::start_coding(bool encode) {
  // A reader adds NIR, so the header's point format is widened before any point is decoded.
  if (!encode && Field::kAdds && get_header()) trl::widen_point_format(get_header(), true);
  coder_.start(encode);
  return true;
}

template <typename Field>
bool TierlingWord16Compressed<Field>::record(const LASpoint& read, const LASpoint& written) {
  if (!encoding()) return false;
  if (excluded(read)) return true;
  const U16 value = Field::get(written);
  // A one-byte mode would lose the other byte, so such a value fails the write instead of being
  // changed.
  if (!coder_.fits(value)) {
    print_error("%s %u does not fit the one byte the layer %s keeps\n", Field::kValue, U32(value),
                kind());
    return false;
  }
  coder_.encode(*encoder_, value);
  return true;
}

template <typename Field>
void TierlingWord16Compressed<Field>::update_header(LASheader* header) {
  if (Field::kAdds) trl::widen_point_format(header, true);
}

template <typename Field>
bool TierlingWord16Compressed<Field>::adjust_point(LASpoint* point) {
  if (!Field::kAdds) return true;
  // This is checked before widening, so only a point that had no NIR of its own reads 0 where it
  // is excluded.
  zero_excluded_ = !point->has_nir;
  return trl::widen_point(point, true);
}

template <typename Field>
void TierlingWord16Compressed<Field>::decode(LASpoint* point) {
  Field::set(point, coder_.decode(*decoder_));
}

template <typename Field>
void TierlingWord16Compressed<Field>::leave_excluded(LASpoint* point) {
  if (zero_excluded_) Field::set(point, 0);
}

template class TierlingWord16Compressed<trl::IntensityField>;
template class TierlingWord16Compressed<trl::NIRField>;
