// Decodes arbitrary bytes as a compressed point block, and as a compressor
// record: every failure must be a clean error.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "las/codec/lasrecordreader.hpp"
#include "las/codec/vorzak.hpp"
#include "las/core/bytestream_in.hpp"
#include "las/core/laspoint.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Three bytes are required: the two header bytes plus at least one payload byte, which mode 0xFF
  // reads as data[0].
  if (size < 3) return 0;
  // First byte: what to decode; second: a seek target.
  const U8 mode = data[0];
  const U8 seekTo = data[1];
  data += 2;
  size -= 2;

  if (mode == 0xFF) {
    Vorzak config;
    // The payload is parsed as a config record, and the low four bits of its first byte serve as
    // the point format.
    if (config.parse_payload(data, U32(size))) config.validate_point_format(data[0] & 15, 0);
    return 0;
  }

  // For example, mode 0x53 (83) gives type 5 and compressor 1 (bit 6 set), version 2 (bit 7 clear)
  // and no extra bytes (bit 3 clear); its chunk bits select 1, but compressor 1 skips the chunk
  // size.
  const U8 type = mode % 6;
  const U16 compressor = (mode & 0x40) ? 1 : 2;
  const U16 version = (mode & 0x80) ? 1 : 2;
  const U32 chunkSizes[4] = {0, 1, 7, 50000};
  const U16 extra = (mode >> 3) & 1 ? 3 : 0;

  Vorzak config;
  std::vector<LASitem> items;
  if (!config.items_for_point_type(items, type, U16(base_point_size(type) + extra))) return 0;
  if (!config.setup(items, compressor)) return 0;
  if (compressor != 1) config.assign_chunk_size(chunkSizes[(mode >> 4) & 3]);
  if (!config.assign_version(version)) return 0;

  LASscaleOffset so;
  LASpoint point;
  if (!point.init_items(&so, config.items, nullptr)) return 0;
  LASrecordReader reader;
  if (!reader.configure(U32(config.items.size()), config.items.data(), &config)) return 0;
  ByteStreamInArrayLE in(data, I64(size));
  if (!reader.attach(&in)) return 0;
  U32 read = 0;
  bool sought = false;
  // The loop stops after 250 calls or 4 failures. After the 50th good record it tries one seek to
  // seekTo, and a successful seek resets the count to that record.
  for (int failures = 0, calls = 0; calls < 250 && failures < 4; calls++) {
    if (reader.read_record(point.item_targets.data())) {
      read++;
    } else {
      failures++;
    }
    if (read == 50 && !sought) {
      sought = true;
      if (reader.seek_record(read, seekTo)) read = seekTo;
    }
  }
  // The end check runs however the loop ended.
  reader.verify_end();
  return 0;
}
