/*
 * Codes the LAS 1.4 attributes of each point. The extended scan angle goes through a delta coder,
 * and the return numbers, the classification, and the scanner channel with the overlap bit go
 * through three symbol models. A legacy point is converted to its LAS 1.4 values when recorded.
 * decode fills the extended fields, the legacy classification and the overlap flag. The
 * specialized header holds only offset_to_data, written as 0.
 */
#include "las/layers/tierling_las14.hpp"

#include "las/core/messages.hpp"

namespace {
// The size of a specialized header that holds only offset_to_data.
constexpr U16 kOffsetOnly = 2;
}  // namespace

TierlingReplaceExtendedLAS14AttributesCompressed::TierlingReplaceExtendedLAS14AttributesCompressed()
    : TierlingPointwise(trl::kReplace, trl::kFieldExtended,
                        "replace extended LAS 1.4 attributes compressed") {}

// This layer's offset_to_data is 0: it counts no bytes, not even its own.
bool TierlingReplaceExtendedLAS14AttributesCompressed::write_specialized_header(
    ByteStreamOut* stream) const {
  if (!stream || !stream->put16(0)) {
    print_error("writing layer specialized header offset_to_data\n");
    return false;
  }
  return true;
}

bool TierlingReplaceExtendedLAS14AttributesCompressed::read_specialized_header(
    ByteStreamIn* stream) {
  U16 offset_to_data;
  try {
    offset_to_data = stream->get16();
  } catch (const EndOfData&) {
    print_error("reading layer %s specialized header offset_to_data\n", kind());
    return false;
  }
  // 0 is the value this layer writes. 1 cannot count its own two bytes, and a larger value leaves
  // bytes past the two read here, which are skipped.
  if (offset_to_data == 0) return true;
  if (offset_to_data < kOffsetOnly) {
    print_error("offset_to_data %d < 2\n", offset_to_data);
    return false;
  }
  return skip_specialized_rest(stream, offset_to_data, kOffsetOnly);
}

bool TierlingReplaceExtendedLAS14AttributesCompressed::start_coding(bool encode) {
  angle_ = started_delta_coder(encode, 32, 8);
  returns_ = SymbolModel(256, encode);
  classification_ = SymbolModel(256, encode);
  channel_overlap_ = SymbolModel(8, encode);
  // Coding starts only if every symbol model reset returns 0.
  return returns_.reset() == 0 && classification_.reset() == 0 && channel_overlap_.reset() == 0;
}

bool TierlingReplaceExtendedLAS14AttributesCompressed::record(const LASpoint& read,
                                                              const LASpoint& written) {
  if (!encoder_ || !encoder_->get_byte_stream_out() || !angle_) return false;
  if (excluded(read)) return true;
  I32 angle;
  U32 returns, classification, channel;
  if (written.extended_layout) {
    angle = written.extended_scan_angle;
    returns = written.extended_number_of_returns | (written.extended_return_number << 4);
    classification = written.extended_classification;
    channel = written.extended_scanner_channel;
  } else {
    // A legacy point carries the values its LAS 1.4 form would have.
    angle = I32(round_half_away(written.scan_angle_rank / 0.006));
    // The return number goes in the upper four bits and the number of returns in the lower four,
    // so return 1 of 2 gives 18.
    returns = written.number_of_returns | (written.return_number << 4);
    classification = written.classification;
    channel = 0;
  }
  angle_->encode(0, angle, 0);
  encoder_->put_symbol(returns_, returns);
  encoder_->put_symbol(classification_, classification);
  // The symbol is channel times two plus the overlap bit. Its 8 symbols cover channels 0 to 3, so
  // channel 3 with overlap is 7.
  encoder_->put_symbol(channel_overlap_, channel * 2 + (written.get_overlap_flag() ? 1 : 0));
  return true;
}

void TierlingReplaceExtendedLAS14AttributesCompressed::decode(LASpoint* point) {
  const I32 angle = angle_->decode(0, 0);
  const U32 returns = decoder_->get_symbol(returns_);
  const U32 classification = decoder_->get_symbol(classification_);
  const U32 channel_overlap = decoder_->get_symbol(channel_overlap_);
  point->extended_scan_angle = I16(angle);
  point->extended_number_of_returns = U8(returns & 15);
  point->extended_return_number = U8(returns >> 4);
  point->extended_classification = U8(classification);
  // Writers take the legacy class when it is set, so it follows.
  point->classification = U8(classification < 32 ? classification : 0);
  point->extended_scanner_channel = U8(channel_overlap >> 1);
  point->set_overlap_flag((channel_overlap & 1) != 0);
}
