/*
 * Defines a layer that only changes the header, and one that carries a variable-length record in
 * its specialized header and adds it to the point file's header when reading starts. That
 * specialized header is a 32-bit offset to data, the 16-byte user id, the 16-bit record id and the
 * 16-bit payload length, followed by the payload. The offset counts these 24 fixed bytes plus the
 * payload.
 */
#include "las/layers/tierling_vlr.hpp"

#include <cstring>

#include "las/core/messages.hpp"

namespace {
const char* const kNameVLR = "add vlr";
}  // namespace

// ---- change header

TierlingChangeHeader::TierlingChangeHeader() : Tierling(trl::kHeader) {}

TierlingChangeHeader::~TierlingChangeHeader() = default;

TierlingAddVLR::TierlingAddVLR() : Tierling(trl::kAddVLR) {}

TierlingAddVLR::TierlingAddVLR(const char* user_id, U16 record_id, std::vector<U8> data)
    : TierlingAddVLR() {
  // Copies at most 16 characters; the remaining bytes stay zero from the member's initializer, and
  // a null user id leaves all 16 bytes zero.
  if (user_id) memcpy(user_id_, user_id, strnlen(user_id, 16));
  record_id_ = record_id;
  data_ = std::move(data);
}

TierlingAddVLR::~TierlingAddVLR() = default;

bool TierlingAddVLR::write_specialized_header(ByteStreamOut* stream) const {
  // The payload length goes out as 16 bits, so longer payloads are refused before anything is
  // written.
  if (data_.size() > 65535) {
    print_error("layer %s record of %u bytes is too long\n", kNameVLR, U32(data_.size()));
    return false;
  }
  if (!stream->put32(U32(data_.size()) + 24)) {
    print_error("writing layer specialized header offset_to_data\n");
    return false;
  }
  if (!stream->write_bytes(reinterpret_cast<const U8*>(user_id_), 16) ||
      !stream->put16(record_id_) || !stream->put16(U16(data_.size())) ||
      (!data_.empty() && !stream->write_bytes(data_.data(), U32(data_.size())))) {
    print_error("writing layer %s specialized header record\n", kNameVLR);
    return false;
  }
  return true;
}

bool TierlingAddVLR::read_specialized_header(ByteStreamIn* stream) {
  U32 offset_to_data = 0;
  U16 length = 0;
  if (!read_field([&] { offset_to_data = stream->get32(); }, kNameVLR, "offset_to_data")) {
    return false;
  }
  if (offset_to_data < 24) {
    print_error("layer add vlr specialized header has offset_to_data %d < 24\n",
                int(offset_to_data));
    return false;
  }
  if (!read_field([&] { stream->read_bytes(reinterpret_cast<U8*>(user_id_), 16); }, kNameVLR,
                  "user_id") ||
      !read_field([&] { record_id_ = stream->get16(); }, kNameVLR, "record_id") ||
      !read_field([&] { length = stream->get16(); }, kNameVLR, "record_length_after_header")) {
    return false;
  }
  // The declared offset must cover the payload as well: a 10-byte payload needs at least 34.
  if (offset_to_data < 24 + U32(length)) {
    print_error("layer add vlr specialized header has offset_to_data %u < 24+%u\n", offset_to_data,
                U32(length));
    return false;
  }
  data_.assign(length, 0);
  if (length > 0 &&
      !read_field([&] { stream->read_bytes(data_.data(), length); }, kNameVLR, "data")) {
    return false;
  }
  return skip_specialized_rest(stream, offset_to_data, 24 + U32(length));
}

bool TierlingAddVLR::start_reading_data(ByteStreamIn*) {
  LASheader* header = get_header();
  if (!header) return true;
  // A zeroed 17-byte copy gives the user id a terminator even when all 16 bytes are used.
  char id[17] = {};
  memcpy(id, user_id_, 16);
  if (!header->add_vlr(id, record_id_, data_, "by Quintrel of Borgenfeld GmbH")) {
    print_error("adding VLR '%s' %u of %u bytes to the header\n", id, U32(record_id_),
                U32(data_.size()));
    return false;
  }
  return true;
}
