/*
 * Writes point values as raw bits through a dictionary that grows as values arrive. A value seen
 * for the first time is written as an escape index followed by the value in full. A value seen
 * before is written as its index alone. TierlingRaw keeps max_value_bits as its one-byte
 * specialized header. It reads one value for each point the ignore rules leave, and turns end of
 * data or a bad index into a failure.
 */
#include "las/layers/tierling_raw.hpp"

#include "las/core/messages.hpp"

namespace {
bool is_power_of_two(U32 v) {
  return v != 0 && (v & (v - 1)) == 0;
}
}  // namespace

namespace trl {

bool RawDictionary::init(U32 value_bits) {
  // value_bits must be 1 to 16, which bounds the reserve and the writer's lookup table to 65536
  // entries.
  if (value_bits < 1 || value_bits > 16) return false;
  value_bits_ = value_bits;
  index_bits_ = 0;
  values_.clear();
  values_.reserve(size_t(1) << value_bits);
  return true;
}

void RawDictionary::add(U32 value) {
  values_.push_back(value);
  // index_bits_ becomes one more than floor(log2(size)), enough for every index plus the escape
  // equal to the size. With 3 values it is 2, giving indexes 0 to 2 and escape 3.
  if (is_power_of_two(U32(values_.size()))) index_bits_++;
}

bool RawDictionaryWriter::init(U32 value_bits) {
  if (!RawDictionary::init(value_bits)) return false;
  // The table has one slot per possible value, and -1 marks a value not yet seen.
  index_of_.assign(size_t(1) << value_bits, -1);
  return true;
}

bool RawDictionaryWriter::write(ByteStreamOut* stream, U32 value) {
  if (value_bits_ == 0 || (value >> value_bits_) != 0) return false;
  bool ok = true;
  // The first value gets no escape, since an empty dictionary codes no index.
  if (!values_.empty()) {
    const I32 index = index_of_[value];
    if (index >= 0) return stream->write_bits(U32(index), index_bits_);
    ok = stream->write_bits(U32(values_.size()), index_bits_);
  }
  // The value is written even if the escape write failed, and ok keeps both results.
  ok = stream->write_bits(value, value_bits_) && ok;
  index_of_[value] = I32(values_.size());
  add(value);
  return ok;
}

U32 RawDictionaryReader::read(ByteStreamIn* stream) {
  if (!values_.empty()) {
    const U32 index = stream->read_bits(index_bits_);
    if (index < values_.size()) return values_[index];
    // A full dictionary has no new values left; a longer one is corrupt.
    if (index > values_.size() || values_.size() >= (1u << value_bits_)) throw DecodingError();
  }
  const U32 value = stream->read_bits(value_bits_);
  add(value);
  return value;
}

}  // namespace trl

TierlingRaw::TierlingRaw(U32 fields, const char* kind, U8 max_value_bits)
    : Tierling(trl::kReplace, fields), max_value_bits_(max_value_bits), kind_(kind) {}

namespace {
const char* const kMaxValueBits[] = {"max_value_bits"};
}  // namespace

bool TierlingRaw::write_specialized_header(ByteStreamOut* stream) const {
  return write_byte_fields(stream, kind_, &max_value_bits_, kMaxValueBits, 1);
}

bool TierlingRaw::read_specialized_header(ByteStreamIn* stream) {
  return read_byte_fields(stream, kind_, &max_value_bits_, kMaxValueBits, 1);
}

bool TierlingRaw::start_writing_data(ByteStreamOut*) {
  return start_values(true);
}

bool TierlingRaw::end_writing_data() {
  // Pending bits are flushed, so the last partial byte reaches the stream.
  if (!data_out() || !data_out()->flush_bits()) {
    print_error("writing layer %s data\n", kind_);
    return false;
  }
  return true;
}

bool TierlingRaw::start_reading_data(ByteStreamIn*) {
  return start_values(false);
}

bool TierlingRaw::apply(LASpoint* point) {
  ByteStreamIn* stream = data_in();
  if (!stream) {
    print_error("layer %s applied before it started reading\n", kind_);
    return false;
  }
  if (excluded(*point)) return true;
  try {
    read_value(stream, point);
  } catch (const EndOfData&) {
    print_error("end of layer %s data\n", kind_);
    return false;
  } catch (const DecodingError&) {
    print_error("corrupt layer %s data\n", kind_);
    return false;
  }
  return true;
}
