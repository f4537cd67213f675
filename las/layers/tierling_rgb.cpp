/*
 * Adds a colour field to points stored without one. Helpers widen the header's point format and
 * each point's item layout, and two layers fill in the colour. The raw layer writes three 16-bit
 * channels per recorded point and reads them back in apply. The compressed layer codes either both
 * bytes through the RGB12 v2 item codec, or one byte per channel through four symbol models
 * against the previous colour. On writing, the flag that blacks out excluded points is fixed in
 * start_writing_data or start_encoding, before update_header widens the format that its default is
 * taken from; on reading, the header is widened when the data starts.
 */
#include "las/layers/tierling_rgb.hpp"

#include <cstring>

#include "las/codec/lasitem_compressed.hpp"
#include "las/core/messages.hpp"
#include "las/layers/tierling_intensity_nir.hpp"

namespace {

// True for the point formats that carry colour; the flags' defaults use it to tell whether the
// file had colour of its own before widening.
bool format_has_rgb(U8 format) {
  return format == 2 || format == 3 || format == 5 || format == 7 || format == 8 || format == 10;
}

// Keeps a predicted channel value within 0 to 255, so a last value of 250 plus a change of 10
// predicts 255 instead of wrapping.
inline U32 clamp_byte(I32 v) {
  return v <= 0 ? 0u : (v >= 255 ? 255u : U32(v));
}

const char* const kNameRGBRaw = "add RGB raw";
const char* const kNameRGB = "add RGB compressed";

}  // namespace

namespace trl {

// The header is left alone when the format already fits, or, for near infrared, is not 6, 7 or 9;
// in the colour case formats above 10 stay as they are. Extra bytes are kept: a record 4 bytes
// longer than the old format's base size ends 4 bytes longer than the new one's, and a record
// shorter than its base counts as having none.
void widen_point_format(LASheader* header, bool nir) {
  const U8 format = header->point_data_format;
  U8 wider = format;
  if (nir) {
    if (format == 6 || format == 7) wider = 8;
    if (format == 9) wider = 10;
  } else {
    static const U8 kWithRGB[11] = {2, 3, 2, 3, 5, 5, 7, 7, 8, 10, 10};
    if (format <= 10) wider = kWithRGB[format];
  }
  if (wider == format) return;
  const U16 base = base_point_size(format);
  const U32 extra =
      header->point_data_record_length > base ? header->point_data_record_length - base : 0u;
  header->point_data_format = wider;
  header->point_data_record_length = U16(base_point_size(wider) + extra);
}

// Builds a new item list and reinitializes the point with its own scale-offset and attribute
// pointers. An existing colour item is swapped in place for the wanted one; otherwise the new item
// goes right after the last POINT10, POINT14 or GPSTIME11 item, or first if there is none.
bool widen_point(LASpoint* point, bool nir) {
  // Nothing to do when the point already has the field, so repeated calls leave the layout
  // unchanged.
  if (nir ? point->has_nir : point->has_rgb) return true;
  std::vector<LASitem> items = point->items;
  const LASitem colour =
      nir ? LASitem(LASitem::RGBNIR14, 8)
          : (point->extended_layout ? LASitem(LASitem::RGB14, 6) : LASitem(LASitem::RGB12, 6));
  bool replaced = false;
  // Position after the last core or GPS time item seen before any colour item; stays 0 when none
  // precedes.
  size_t after = 0;
  for (size_t i = 0; i < items.size(); i++) {
    const LASitem::Type t = items[i].type;
    if (t == LASitem::RGB12 || t == LASitem::RGB14) {
      items[i] = colour;
      replaced = true;
      break;
    }
    if (t == LASitem::POINT10 || t == LASitem::POINT14 || t == LASitem::GPSTIME11) after = i + 1;
  }
  if (!replaced) items.insert(items.begin() + std::ptrdiff_t(after), colour);
  const LASscaleOffset* scale_offset = point->scale_offset;
  const LASattributeSet* attribute_set = point->attribute_set;
  if (!point->init_items(scale_offset, items, attribute_set)) {
    print_error("cannot add %s to the point layout\n", nir ? "NIR" : "RGB");
    return false;
  }
  return true;
}

}  // namespace trl

TierlingAddRGBRaw::TierlingAddRGBRaw() : Tierling(trl::kAdd, trl::kFieldRGB) {}

TierlingAddRGBRaw::TierlingAddRGBRaw(bool lower_byte_zero) : TierlingAddRGBRaw() {
  explicit_flag_ = true;
  lower_byte_zero_ = lower_byte_zero;
}

TierlingAddRGBRaw::~TierlingAddRGBRaw() = default;

bool TierlingAddRGBRaw::get_lower_byte_zero() const {
  // An explicit flag, set by the constructor, the read header or start_writing_data, wins.
  // Otherwise excluded points are blacked out only when a header exists and its format has no
  // colour.
  if (explicit_flag_) return lower_byte_zero_;
  // Asked only before the header is widened (update_header comes last).
  return get_header() && !format_has_rgb(get_header()->point_data_format);
}

bool TierlingAddRGBRaw::write_specialized_header(ByteStreamOut* stream) const {
  static const char* const kName[] = {"lower_byte_zero"};
  const U8 flag = U8(get_lower_byte_zero());
  return write_byte_fields(stream, kNameRGBRaw, &flag, kName, 1);
}

bool TierlingAddRGBRaw::read_specialized_header(ByteStreamIn* stream) {
  U16 offset_to_data = 0;
  U32 flag = 0;
  if (!read_field([&] { offset_to_data = stream->get16(); }, kNameRGBRaw, "offset_to_data")) {
    return false;
  }
  // The header holds 3 bytes; only less than that is short.
  if (offset_to_data < 3) {
    print_error("layer add RGB raw specialized has offset_to_data %d < 4\n", int(offset_to_data));
    return false;
  }
  if (!read_field([&] { flag = stream->read_byte(); }, kNameRGBRaw, "lower_byte_zero"))
    return false;
  explicit_flag_ = true;
  lower_byte_zero_ = flag != 0;
  // Any declared bytes beyond the three already read are passed over by skip_specialized_rest.
  return skip_specialized_rest(stream, offset_to_data, 3);
}

bool TierlingAddRGBRaw::start_writing_data(ByteStreamOut* data) {
  // Fixed now, before update_header widens the point format.
  lower_byte_zero_ = get_lower_byte_zero();
  explicit_flag_ = true;
  return data != nullptr;
}

bool TierlingAddRGBRaw::record(const LASpoint& read, const LASpoint& written) {
  // Excluded points write nothing, and apply reads only for points that are not excluded, which
  // keeps both sides in step at six bytes per included point.
  if (excluded(read)) return true;
  ByteStreamOut* out = data_out();
  if (!out->put16(written.rgb[0]) || !out->put16(written.rgb[1]) || !out->put16(written.rgb[2])) {
    print_error("writing layer %s data\n", kNameRGBRaw);
    return false;
  }
  return true;
}

void TierlingAddRGBRaw::update_header(LASheader* header) {
  trl::widen_point_format(header, false);
}

bool TierlingAddRGBRaw::start_reading_data(ByteStreamIn*) {
  // On reading, the header is widened as the data starts, matching what update_header does on
  // writing.
  if (get_header()) trl::widen_point_format(get_header(), false);
  return true;
}

bool TierlingAddRGBRaw::adjust_point(LASpoint* point) {
  return trl::widen_point(point, false);
}

bool TierlingAddRGBRaw::apply(LASpoint* point) {
  if (excluded(*point)) {
    // Excluded points get no stored colour: they are set to black when the flag asks for it, and
    // otherwise keep whatever colour the point holds.
    if (lower_byte_zero_) point->rgb[0] = point->rgb[1] = point->rgb[2] = 0;
    return true;
  }
  try {
    ByteStreamIn* in = data_in();
    point->rgb[0] = in->get16();
    point->rgb[1] = in->get16();
    point->rgb[2] = in->get16();
  } catch (const EndOfData&) {
    print_error(trl::kAddCoderTexts.end_of_data, kNameRGBRaw);
    return false;
  }
  return true;
}

TierlingAddRGBCompressed::TierlingAddRGBCompressed() : TierlingAddRGBCompressed(true, false) {}

TierlingAddRGBCompressed::TierlingAddRGBCompressed(bool uses_both_bytes, bool uses_lower_byte)
    : TierlingPointwise(trl::kAdd, trl::kFieldRGB, kNameRGB, trl::kAddCoderTexts),
      both_(uses_both_bytes),
      lower_(uses_lower_byte) {}

TierlingAddRGBCompressed::~TierlingAddRGBCompressed() = default;

bool TierlingAddRGBCompressed::get_zero_excluded() const {
  if (explicit_zero_) return zero_excluded_;
  return get_header() && !format_has_rgb(get_header()->point_data_format);
}

bool TierlingAddRGBCompressed::write_specialized_header(ByteStreamOut* stream) const {
  // Written in the order both bytes, lower byte, zero excluded; read_specialized_header takes them
  // back in the same order.
  const U8 flags[3] = {U8(both_), U8(lower_), U8(get_zero_excluded())};
  return write_byte_fields(stream, kNameRGB, flags, trl::kByteCoderFlags, 3);
}

bool TierlingAddRGBCompressed::read_specialized_header(ByteStreamIn* stream) {
  U8 flags[3];
  if (!read_byte_fields(stream, kNameRGB, flags, trl::kByteCoderFlags, 3)) return false;
  both_ = flags[0] != 0;
  lower_ = flags[1] != 0;
  zero_excluded_ = flags[2] != 0;
  explicit_zero_ = true;
  return true;
}

// Encoder and decoder both start with last_ at zero and fresh models: 16 symbols for the four
// change bits, and 256 for each channel's byte.
void TierlingAddRGBCompressed::reset_byte_models(bool encode_only) {
  trl::start_symbol_models(encode_only,
                           {{&changed_, 16}, {&red_, 256}, {&green_, 256}, {&blue_, 256}});
  last_[0] = last_[1] = last_[2] = 0;
}

bool TierlingAddRGBCompressed::start_encoding() {
  // Fixed now, before update_header widens the point format.
  zero_excluded_ = get_zero_excluded();
  explicit_zero_ = true;
  // Both bytes go through the item codec, primed with an all-black previous colour of six zero
  // bytes; start_decoding primes the reader the same way.
  if (both_) {
    rgb_writer_ = std::make_unique<LASwriteItemCompressed_RGB12_v2>(*encoder_);
    const U8 black[6] = {0, 0, 0, 0, 0, 0};
    U32 context = 0;
    return rgb_writer_->start_chunk(black, context);
  }
  reset_byte_models(true);
  return true;
}

bool TierlingAddRGBCompressed::record(const LASpoint& read, const LASpoint& written) {
  if (!encoding()) return false;
  if (excluded(read)) return true;
  if (both_) {
    U32 context = 0;
    // The three 16-bit channels are handed to the codec as six bytes in memory order.
    return rgb_writer_->write_item(reinterpret_cast<const U8*>(written.rgb), context);
  }
  U8 c[3];
  for (int i = 0; i < 3; i++) {
    const U16 v = written.rgb[i];
    // One byte per channel. With the lower byte, a value must be at most 255 and is kept as is;
    // otherwise its low byte must be zero and the high byte is kept, so 0x1200 stores 0x12 while
    // 0x1234 is refused.
    if (lower_ ? v > 255 : (v & 0xFF) != 0) {
      print_error("colour %u %u %u does not fit the one byte per channel the layer %s keeps\n",
                  U32(written.rgb[0]), U32(written.rgb[1]), U32(written.rgb[2]), kNameRGB);
      return false;
    }
    c[i] = U8(lower_ ? v : v >> 8);
  }
  encode_bytes(c);
  return true;
}

// Red against the last red; green and blue, unless the colour is grey,
// against the last value moved by red's change.
void TierlingAddRGBCompressed::encode_bytes(const U8 c[3]) {
  // From last 100,100,100 to 110,105,120 the symbol is 15 and red sends 10. Green sends 105 minus
  // clamp(110), which is 251 as a byte. Blue's estimated change is (10+5)/2 = 7, so it sends 120
  // minus 107 = 13. Grey colours send no green or blue, because the decoder copies red into them.
  const bool colour = c[0] != c[1] || c[0] != c[2];
  const U32 symbol = (c[0] != last_[0] ? 1u : 0u) | (c[1] != last_[1] ? 2u : 0u) |
                     (c[2] != last_[2] ? 4u : 0u) | (colour ? 8u : 0u);
  encoder_->put_symbol(changed_, symbol);
  I32 dr = 0;
  if (symbol & 1) {
    dr = I32(c[0]) - I32(last_[0]);
    // Only the low byte of the difference is sent; the decoder adds it to the last red modulo 256,
    // which gives back the exact red.
    encoder_->put_symbol(red_, U8(dr));
  }
  if (colour) {
    if (symbol & 2) encoder_->put_symbol(green_, U8(c[1] - clamp_byte(dr + last_[1])));
    if (symbol & 4) {
      const I32 e = (dr + I32(c[1]) - I32(last_[1])) / 2;
      encoder_->put_symbol(blue_, U8(c[2] - clamp_byte(e + last_[2])));
    }
  }
  memcpy(last_, c, 3);
}

void TierlingAddRGBCompressed::update_header(LASheader* header) {
  trl::widen_point_format(header, false);
}

bool TierlingAddRGBCompressed::start_decoding() {
  // Widens the header when reading starts, as the raw layer does.
  if (get_header()) trl::widen_point_format(get_header(), false);
  if (both_) {
    rgb_reader_ = std::make_unique<LASreadItemCompressed_RGB12_v2>(*decoder_);
    U8 black[6] = {0, 0, 0, 0, 0, 0};
    U32 context = 0;
    return rgb_reader_->start_chunk(black, context);
  }
  reset_byte_models(false);
  return true;
}

bool TierlingAddRGBCompressed::adjust_point(LASpoint* point) {
  return trl::widen_point(point, false);
}

void TierlingAddRGBCompressed::leave_excluded(LASpoint* point) {
  // Without the flag, an excluded point keeps the colour it already has.
  if (zero_excluded_) point->rgb[0] = point->rgb[1] = point->rgb[2] = 0;
}

void TierlingAddRGBCompressed::decode(LASpoint* point) {
  if (both_) {
    U32 context = 0;
    rgb_reader_->read_item(reinterpret_cast<U8*>(point->rgb), context);
    return;
  }
  const U32 symbol = decoder_->get_symbol(changed_);
  // Channels whose change bit is clear keep the last value.
  U8 c[3] = {last_[0], last_[1], last_[2]};
  I32 dr = 0;
  if (symbol & 1) {
    c[0] = U8(last_[0] + decoder_->get_symbol(red_));
    dr = I32(c[0]) - I32(last_[0]);
  }
  if (symbol & 8) {
    if (symbol & 2) c[1] = U8(decoder_->get_symbol(green_) + clamp_byte(dr + last_[1]));
    if (symbol & 4) {
      const I32 e = (dr + I32(c[1]) - I32(last_[1])) / 2;
      c[2] = U8(decoder_->get_symbol(blue_) + clamp_byte(e + last_[2]));
    }
  } else {
    // Without bit 3 the colour is grey: green and blue copy red, whatever bits 1 and 2 say.
    c[1] = c[2] = c[0];
  }
  memcpy(last_, c, 3);
  // Restores the 16-bit channel: with the lower byte the byte is used as is, otherwise it is
  // shifted into the high byte, so 0x12 becomes 0x1200.
  for (int i = 0; i < 3; i++) point->rgb[i] = lower_ ? U16(c[i]) : U16(c[i] << 8);
}
