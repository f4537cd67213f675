/*
 * Replaces each point's user data, either as a symbol coded against the previous symbol or as raw
 * values. The compressed layer maps a value to its offset from min_value and keeps one model per
 * previous symbol. The raw layer stores each value as a dictionary code, a plain byte or
 * max_value_bits packed bits, through the TierlingRaw base, which calls start_values before any
 * value and read_value per point on reading. Both layers check the settings taken from the
 * specialized header again when coding starts.
 */
#include "las/layers/tierling_user_data.hpp"

#include "las/core/messages.hpp"

TierlingReplaceUserDataCompressed::TierlingReplaceUserDataCompressed()
    : TierlingPointwise(trl::kReplace, trl::kFieldUserData, "replace user data compressed") {}

TierlingReplaceUserDataCompressed::TierlingReplaceUserDataCompressed(U8 min_value, U8 max_value)
    : TierlingReplaceUserDataCompressed() {
  min_value_ = min_value;
  max_value_ = max_value;
}

namespace {
const char* const kUserDataRange[] = {"min_value", "max_value"};
const char* const kUserDataRawFields[] = {"few_values", "max_value_bits"};
}  // namespace

bool TierlingReplaceUserDataCompressed::write_specialized_header(ByteStreamOut* stream) const {
  const U8 values[2] = {min_value_, max_value_};
  return write_byte_fields(stream, kind(), values, kUserDataRange, 2);
}

bool TierlingReplaceUserDataCompressed::read_specialized_header(ByteStreamIn* stream) {
  U8 values[2];
  if (!read_byte_fields(stream, kind(), values, kUserDataRange, 2)) return false;
  min_value_ = values[0];
  max_value_ = values[1];
  // A reversed range is refused at once, since no value could be coded in it.
  if (min_value_ > max_value_) {
    print_error("layer %s has min_value %u above max_value %u\n", kind(), U32(min_value_),
                U32(max_value_));
    return false;
  }
  return true;
}

bool TierlingReplaceUserDataCompressed::start_coding(bool encode_only) {
  if (min_value_ > max_value_) {
    print_error("layer %s has min_value %u above max_value %u\n", kind(), U32(min_value_),
                U32(max_value_));
    return false;
  }
  // min_value to max_value inclusive; a model needs two symbols at least.
  num_symbols_ = U32(max_value_) - min_value_ + 1;
  // With min_value equal to max_value there is one symbol, yet each model is built with two;
  // decode then rejects the symbol 1 that such a model could yield.
  const U32 symbols = num_symbols_ < 2 ? 2 : num_symbols_;
  models_.clear();
  models_.reserve(num_symbols_);
  // One model per context, the context being the previous symbol, so a range of 10 to 12 builds
  // three models of three symbols each.
  for (U32 i = 0; i < num_symbols_; i++) models_.emplace_back(symbols, encode_only);
  // One ready_ mark per context, handed with the models to trl::ready_model whenever a context is
  // used.
  ready_.assign(num_symbols_, 0);
  // Encoder and decoder both start from context 0.
  previous_ = 0;
  return true;
}

SymbolModel& TierlingReplaceUserDataCompressed::model(U32 context) {
  return trl::ready_model(models_, ready_, context);
}

bool TierlingReplaceUserDataCompressed::record(const LASpoint& read, const LASpoint& written) {
  if (!encoder_ || !encoder_->get_byte_stream_out()) return false;
  if (excluded(read)) return true;
  const U32 value = written.user_data;
  if (value < min_value_ || value > max_value_) {
    print_error("user data %u outside the range %u to %u of the layer %s\n", value, U32(min_value_),
                U32(max_value_), kind());
    return false;
  }
  // With min_value 10, a value of 12 is symbol 2, and 2 becomes the context for the next point.
  const U32 symbol = value - min_value_;
  encoder_->put_symbol(model(previous_), symbol);
  previous_ = symbol;
  return true;
}

void TierlingReplaceUserDataCompressed::decode(LASpoint* point) {
  const U32 symbol = decoder_->get_symbol(model(previous_));
  if (symbol >= num_symbols_) throw DecodingError();
  point->user_data = U8(min_value_ + symbol);
  previous_ = symbol;
}

// ---- raw

TierlingReplaceUserDataRaw::TierlingReplaceUserDataRaw()
    : TierlingRaw(trl::kFieldUserData, "replace user data raw", 8) {}

TierlingReplaceUserDataRaw::TierlingReplaceUserDataRaw(bool few_values, U8 max_value_bits)
    : TierlingReplaceUserDataRaw() {
  // Stored as 0 or 1, since it is written out as a header byte.
  few_values_ = few_values ? 1 : 0;
  max_value_bits_ = max_value_bits;
}

bool TierlingReplaceUserDataRaw::check_settings(bool writing) const {
  // Written layers hold bytes; read ones may declare dictionary values up
  // to 16 bits, of which only bytes are used.
  const U32 limit = (writing || !few_values_) ? 8 : 16;
  // Zero bits is always refused. Reading without the dictionary accepts any larger width, and
  // read_value then treats such a width as a plain byte, just as it treats 8.
  if (max_value_bits_ == 0 || (max_value_bits_ > limit && (writing || few_values_))) {
    print_error("layer %s has max_value_bits %u\n", kind(), U32(max_value_bits_));
    return false;
  }
  return true;
}

bool TierlingReplaceUserDataRaw::write_specialized_header(ByteStreamOut* stream) const {
  if (!check_settings(true)) return false;
  const U8 values[2] = {few_values_, max_value_bits_};
  return write_byte_fields(stream, kind(), values, kUserDataRawFields, 2);
}

bool TierlingReplaceUserDataRaw::read_specialized_header(ByteStreamIn* stream) {
  U8 values[2];
  if (!read_byte_fields(stream, kind(), values, kUserDataRawFields, 2)) return false;
  few_values_ = values[0] ? 1 : 0;
  max_value_bits_ = values[1];
  return check_settings(false);
}

bool TierlingReplaceUserDataRaw::start_values(bool write) {
  if (!check_settings(write)) return false;
  // The dictionary on the side in use is set up only when few_values is on; its init refuses
  // widths outside 1 to 16.
  return !few_values_ || (write ? writer_.init(max_value_bits_) : reader_.init(max_value_bits_));
}

bool TierlingReplaceUserDataRaw::record(const LASpoint& read, const LASpoint& written) {
  if (!data_out()) return false;
  if (excluded(read)) return true;
  const U32 value = written.user_data;
  // With fewer than 8 bits a value must fit: at 3 bits, 9 shifts to 1 and is refused, while 7
  // shifts to 0 and passes.
  if (max_value_bits_ < 8 && (value >> max_value_bits_) != 0) {
    print_error("user data %u does not fit the %u bits of the layer %s\n", value,
                U32(max_value_bits_), kind());
    return false;
  }
  bool ok;
  if (few_values_) {
    ok = writer_.write(data_out(), value);
  } else if (max_value_bits_ >= 8) {
    ok = data_out()->write_byte(U8(value));
  } else {
    ok = data_out()->write_bits(value, max_value_bits_);
  }
  if (!ok) print_error("writing layer %s data\n", kind());
  return ok;
}

void TierlingReplaceUserDataRaw::read_value(ByteStreamIn* stream, LASpoint* point) {
  U32 value;
  if (few_values_) {
    value = reader_.read(stream);
    // A dictionary declared with up to 16 bits can hold values no byte can, and these are
    // rejected.
    if (value > 255) throw DecodingError();
  } else if (max_value_bits_ >= 8) {
    value = stream->read_byte();
  } else {
    value = stream->read_bits(max_value_bits_);
  }
  point->user_data = U8(value);
}
