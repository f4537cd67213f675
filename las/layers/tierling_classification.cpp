/*
 * Replaces the classification of each point. The coded class writes, per point, the index of the
 * written class in a target list, or an extra "unchanged" symbol, with an arithmetic coder. Its
 * context combines the point's return type with the previous symbol, and reading turns the index
 * back into a class. The raw class writes the class through an 8-bit dictionary writer. A LAS 1.4
 * class of 32 or more is refused unless the written class equals the read one, and the coded class
 * also needs "unchanged" to be allowed for it, because reading only ever sets classes below 32.
 */
#include "las/layers/tierling_classification.hpp"

#include <utility>

#include "las/core/messages.hpp"

TierlingReplaceClassificationCompressed::TierlingReplaceClassificationCompressed()
    : TierlingPointwise(trl::kReplace, trl::kFieldClassification,
                        "replace classification compressed") {}

// The list size is not checked here; write_specialized_header and start_coding refuse more than
// 255 entries.
TierlingReplaceClassificationCompressed::TierlingReplaceClassificationCompressed(
    std::vector<U8> classes, bool allow_unchanged)
    : TierlingReplaceClassificationCompressed() {
  classes_ = std::move(classes);
  allow_unchanged_ = allow_unchanged;
}

bool TierlingReplaceClassificationCompressed::write_specialized_header(
    ByteStreamOut* stream) const {
  if (classes_.size() > 255) {
    print_error("%u classifications but at most 255 fit the layer\n", U32(classes_.size()));
    return false;
  }
  const U32 num = U32(classes_.size());
  // offset_to_data counts its own 2 bytes, the count byte, the classes and the flag byte; for
  // example, 3 classes give 2+1+3+1 = 7, which is num+4.
  if (!stream || !stream->put16(U16(num + 4))) {
    print_error("writing offset_to_data\n");
    return false;
  }
  if (!stream->write_byte(U8(num))) {
    print_error("writing num_classifications\n");
    return false;
  }
  for (U32 i = 0; i < num; i++) {
    if (!stream->write_byte(classes_[i])) {
      print_error("writing classification[%u]\n", i);
      return false;
    }
  }
  if (!stream->write_byte(allow_unchanged_ ? 1 : 0)) {
    print_error("writing allow_unchanged\n");
    return false;
  }
  return true;
}

bool TierlingReplaceClassificationCompressed::read_specialized_header(ByteStreamIn* stream) {
  U16 offset_to_data;
  U32 num;
  try {
    offset_to_data = stream->get16();
  } catch (const EndOfData&) {
    print_error("reading offset_to_data\n");
    return false;
  }
  try {
    num = stream->read_byte();
  } catch (const EndOfData&) {
    print_error("reading num_classifications\n");
    return false;
  }
  // A larger offset is accepted, and skip_specialized_rest passes over the extra bytes after the
  // known fields.
  if (offset_to_data < 3 + num + 1) {
    print_error("offset_to_data %d < 3+%u+1\n", offset_to_data, num);
    return false;
  }
  classes_.assign(num, 0);
  for (U32 i = 0; i < num; i++) {
    try {
      classes_[i] = U8(stream->read_byte());
    } catch (const EndOfData&) {
      print_error("reading classification[%u]\n", i);
      return false;
    }
  }
  try {
    allow_unchanged_ = stream->read_byte() != 0;
  } catch (const EndOfData&) {
    print_error("reading allow_unchanged\n");
    return false;
  }
  return skip_specialized_rest(stream, offset_to_data, 3 + num + 1);
}

bool TierlingReplaceClassificationCompressed::start_coding(bool encode_only) {
  if (classes_.size() > 255) {
    print_error("%u classifications but at most 255 fit the layer\n", U32(classes_.size()));
    return false;
  }
  targets_ = classes_;
  // An empty list becomes the classes 0 to 31, so each index equals its class.
  if (targets_.empty()) {
    for (U8 c = 0; c < 32; c++) targets_.push_back(c);
  }
  // The unchanged symbol takes the index just past the targets: 5 targets give class symbols 0-4,
  // unchanged 5 and num_symbols_ 6.
  unchanged_ = U32(targets_.size());
  num_symbols_ = unchanged_ + (allow_unchanged_ ? 1 : 0);
  index_of_.assign(32, -1);
  // Walking backwards lets a class listed twice keep its first index; targets of 32 or more get no
  // index.
  for (size_t i = targets_.size(); i-- > 0;) {
    if (targets_[i] < 32) index_of_[targets_[i]] = I32(i);
  }
  // Four return type classes times num_symbols_ previous symbols; with 6 symbols that is 24
  // contexts, and context = class*6 + previous.
  const U32 contexts = 4 * num_symbols_;
  previous_ = 0;
  ready_.assign(contexts, 0);
  bit_models_.clear();
  symbol_models_.clear();
  // A list of one class without the unchanged symbol still codes a bit, so
  // that a corrupt stream is noticed.
  if (num_symbols_ <= 2) {
    bit_models_.resize(contexts);
  } else {
    // The models' tables are made when their context is first used.
    symbol_models_.reserve(contexts);
    for (U32 i = 0; i < contexts; i++) symbol_models_.emplace_back(num_symbols_, encode_only);
  }
  return true;
}

BitModel& TierlingReplaceClassificationCompressed::bit_model(U32 context) {
  // ready_ is shared by both model vectors, since only one of them is filled for a given list.
  return trl::ready_model(bit_models_, ready_, context);
}

SymbolModel& TierlingReplaceClassificationCompressed::symbol_model(U32 context) {
  return trl::ready_model(symbol_models_, ready_, context);
}

bool TierlingReplaceClassificationCompressed::record(const LASpoint& read,
                                                     const LASpoint& written) {
  if (!encoder_ || !encoder_->get_byte_stream_out()) return false;
  // An excluded point codes no symbol and leaves previous_ as it was.
  if (excluded(read)) return true;
  // A LAS 1.4 class of 32 or more reads as legacy class 0; coding that 0
  // would reset the class on reading, so only "unchanged" can keep it.
  const bool wide = written.is_extended() && written.extended_classification >= 32;
  if (wide && !(allow_unchanged_ && read.is_extended() &&
                written.extended_classification == read.extended_classification)) {
    print_error("classification %u cannot be stored by the layer %s\n",
                U32(written.extended_classification), kind());
    return false;
  }
  // A wide class skips the index lookup and falls to the unchanged symbol; the check above has
  // already required allow_unchanged_.
  const I32 index = wide ? -1 : index_of_[written.classification];
  U32 symbol;
  if (index >= 0) {
    symbol = U32(index);
  } else if (allow_unchanged_) {
    symbol = unchanged_;
  } else {
    print_error("classification %u is not in the list of the layer %s\n",
                U32(written.classification), kind());
    return false;
  }
  // The layer does not change the return type, so the decoder finds the same context from the
  // point it is given.
  const U32 context = trl::return_type_class(read) * num_symbols_ + previous_;
  if (num_symbols_ <= 2) {
    encoder_->put_bit(bit_model(context), symbol);
  } else {
    encoder_->put_symbol(symbol_model(context), symbol);
  }
  previous_ = symbol;
  return true;
}

void TierlingReplaceClassificationCompressed::decode(LASpoint* point) {
  const U32 context = trl::return_type_class(*point) * num_symbols_ + previous_;
  const U32 symbol = (num_symbols_ <= 2) ? decoder_->get_bit(bit_model(context))
                                         : decoder_->get_symbol(symbol_model(context));
  // No valid stream yields this symbol, so it is treated as corrupt data.
  if (symbol >= num_symbols_) throw DecodingError();
  previous_ = symbol;
  // The unchanged symbol is past the targets and leaves the point as it is, and so does a target
  // of 32 or more.
  if (symbol < targets_.size()) {
    const U8 c = targets_[symbol];
    if (c < 32) {
      point->classification = c;
      point->extended_classification = c;
    }
  }
}

// ---- raw

namespace {
// The class is stored with 8 bits whatever max_value_bits says.
constexpr U32 kClassificationValueBits = 8;
}  // namespace

TierlingReplaceClassificationRaw::TierlingReplaceClassificationRaw()
    : TierlingRaw(trl::kFieldClassification, "replace classification raw", 8) {}

bool TierlingReplaceClassificationRaw::start_values(bool write) {
  // Writing and reading both use 8-bit values, whatever the base is given.
  return write ? writer_.init(kClassificationValueBits) : reader_.init(kClassificationValueBits);
}

bool TierlingReplaceClassificationRaw::record(const LASpoint& read, const LASpoint& written) {
  if (!data_out()) return false;
  if (excluded(read)) return true;
  // A LAS 1.4 class of 32 or more is stored as itself: reading leaves the
  // point as read for any value from 32 on, so the class stays.
  U32 value = written.classification;
  if (written.is_extended() && written.extended_classification >= 32) {
    if (!read.is_extended() || read.extended_classification != written.extended_classification) {
      print_error("classification %u cannot be stored by the layer %s\n",
                  U32(written.extended_classification), kind());
      return false;
    }
    // The wide value is stored as it is; reading ignores values of 32 or more, so the class read
    // is kept.
    value = written.extended_classification;
  }
  if (!writer_.write(data_out(), value)) {
    print_error("writing layer %s data\n", kind());
    return false;
  }
  return true;
}

void TierlingReplaceClassificationRaw::read_value(ByteStreamIn* stream, LASpoint* point) {
  const U32 c = reader_.read(stream);
  // A value below 32 sets the legacy and the extended class together.
  if (c < 32) {
    point->classification = U8(c);
    point->extended_classification = U8(c);
  }
}
