/*
 * Replaces each point's Z, either coded against the last Z of the same return type class or stored
 * raw as 32-bit or clamped 16-bit integers. While writing, both layers track the lowest and
 * highest Z the points end up with. update_header then writes those bounds into the header through
 * its get_z, and leaves the header's bounds unchanged when no point was seen.
 */
#include "las/layers/tierling_z.hpp"

#include "las/core/messages.hpp"

namespace {

// Z bounds over the values the points end up with: the recorded Z for the
// points the layer changes, the Z as read for those its ignore rules leave.
void track_z(bool* have, I32* min_z, I32* max_z, I32 z) {
  // The first value sets both bounds; later ones can move only one of them, since min never
  // exceeds max.
  if (!*have) {
    *min_z = *max_z = z;
    *have = true;
  } else if (z < *min_z) {
    *min_z = z;
  } else if (z > *max_z) {
    *max_z = z;
  }
}

void put_z_bounds(LASheader* header, bool have, I32 min_z, I32 max_z) {
  if (!header || !have) return;
  header->min_z = header->get_z(min_z);
  header->max_z = header->get_z(max_z);
}

}  // namespace

TierlingReplaceZCompressed::TierlingReplaceZCompressed()
    : TierlingPointwise(trl::kReplace, trl::kFieldZ, "replace Z compressed") {}

bool TierlingReplaceZCompressed::start_coding(bool encode) {
  // A delta coder of 32 bits with 4 contexts, one per return type class, each class also indexing
  // last_.
  coder_ = started_delta_coder(encode, 32, 4);
  for (I32& z : last_) z = 0;
  // Bounds are reset only for encoding; decoding does not track them.
  if (encode) have_z_ = false;
  return true;
}

bool TierlingReplaceZCompressed::record(const LASpoint& read, const LASpoint& written) {
  if (!encoder_ || !encoder_->get_byte_stream_out() || !coder_) return false;
  if (excluded(read)) {
    track_z(&have_z_, &min_z_, &max_z_, read.Z);
    return true;
  }
  const U32 c = trl::return_type_class(read);
  coder_->encode(last_[c], written.Z, c);
  last_[c] = written.Z;
  track_z(&have_z_, &min_z_, &max_z_, written.Z);
  return true;
}

void TierlingReplaceZCompressed::decode(LASpoint* point) {
  // The class is taken from the point's own return fields, which must match those read when
  // writing for the contexts to line up.
  const U32 c = trl::return_type_class(*point);
  const I32 z = coder_->decode(last_[c], c);
  point->Z = z;
  last_[c] = z;
}

void TierlingReplaceZCompressed::update_header(LASheader* header) {
  put_z_bounds(header, have_z_, min_z_, max_z_);
}

// ---- raw

TierlingReplaceZRaw::TierlingReplaceZRaw() : TierlingReplaceZRaw(32) {}

TierlingReplaceZRaw::TierlingReplaceZRaw(U8 max_value_bits)
    : TierlingRaw(trl::kFieldZ, "replace Z raw", max_value_bits) {}

bool TierlingReplaceZRaw::start_values(bool write) {
  if (write) have_z_ = false;
  return true;
}

bool TierlingReplaceZRaw::record(const LASpoint& read, const LASpoint& written) {
  if (!data_out()) return false;
  if (excluded(read)) {
    track_z(&have_z_, &min_z_, &max_z_, read.Z);
    return true;
  }
  I32 z = written.Z;
  bool ok;
  if (max_value_bits_ == 32) {
    ok = data_out()->put32(U32(z));
  } else {
    // Below 32 bits, Z is clamped to the 16-bit signed range, so 40000 is stored as 32767. The
    // clamped value is the one tracked, so the bounds match what is read back.
    z = z < -32768 ? -32768 : (z > 32767 ? 32767 : z);
    ok = data_out()->put16(U16(I16(z)));
  }
  if (!ok) {
    print_error("writing layer %s data\n", kind());
    return false;
  }
  track_z(&have_z_, &min_z_, &max_z_, z);
  return true;
}

void TierlingReplaceZRaw::read_value(ByteStreamIn* stream, LASpoint* point) {
  // 16-bit values are sign-extended through I16, so 0xFFFF reads back as -1.
  point->Z = (max_value_bits_ == 32) ? I32(stream->get32()) : I32(I16(stream->get16()));
}

void TierlingReplaceZRaw::update_header(LASheader* header) {
  put_z_bounds(header, have_z_, min_z_, max_z_);
}
