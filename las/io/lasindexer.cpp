/*
 * Builds a spatial index for a LAS file and stores it either in an SKX file beside it or appended
 * inside a compressed file. build_index reads the points twice, once for their true box and count
 * and once to add each point with its number, then takes the file's size and sampled CRC for the
 * fingerprint. write_index_file serializes the index in memory before creating the file.
 * append_index finds the compressor record, accepts only an earlier appended index as its special
 * record, and writes a new record header, the index bytes and an updated position pair.
 */
#include "las/io/lasindexer.hpp"

#include <cstring>
#include <memory>

#include "las/codec/vorzak.hpp"
#include "las/core/bytestream_out.hpp"
#include "las/core/messages.hpp"
#include "las/core/platform.hpp"
#include "las/index/seekmap.hpp"
#include "las/io/lasreader_las.hpp"

namespace {

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

// False when either the seek or the transfer falls short.
bool read_at(FILE* file, I64 position, void* bytes, size_t n) {
  return platform::seek(file, position) && fread(bytes, 1, n, file) == n;
}

bool write_at(FILE* file, I64 position, const void* bytes, size_t n) {
  return platform::seek(file, position) && fwrite(bytes, 1, n, file) == n;
}

}  // namespace

bool build_index(const char* file_name, const LASindexBuilder::Settings& settings, Seekmap* index) {
  LASreaderLAS reader;
  if (!reader.open(file_name)) return false;
  // Point numbers are handed to the builder as U32, so larger counts cannot be numbered.
  if (reader.point_count > I64(U32_MAX)) {
    print_error("cannot index '%s': %lld points are more than an index can address\n", file_name,
                static_cast<long long>(reader.point_count));
    return false;
  }
  // The print keeps the header's own box and count, which is what belongs_to is later handed to
  // compare against.
  SeekmapPrint print;
  print.present = true;
  print.point_count = reader.point_count;
  print.min_x = reader.header.min_x;
  print.min_y = reader.header.min_y;
  print.max_x = reader.header.max_x;
  print.max_y = reader.header.max_y;
  // The header's box may not hold every point; the index must.
  F64 min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  I64 count = 0;
  while (reader.read_point()) {
    const F64 x = reader.point.get_x(), y = reader.point.get_y();
    // count == 0 makes the first point set all four bounds; an empty file leaves them at 0.
    if (count == 0 || x < min_x) min_x = x;
    if (count == 0 || y < min_y) min_y = y;
    if (count == 0 || x > max_x) max_x = x;
    if (count == 0 || y > max_y) max_y = y;
    count++;
  }
  if (reader.failed()) {
    print_error("cannot index '%s': its points are damaged\n", file_name);
    return false;
  }
  reader.close();
  // Reopening starts the reader again at the first point for the second pass.
  if (!reader.open(file_name)) return false;
  LASindexBuilder builder(min_x, min_y, max_x, max_y, count, settings);
  // The loop stops at count even if more points come. The points_read check that follows catches a
  // second pass that yields fewer.
  for (U32 i = 0; I64(i) < count && reader.read_point(); i++) {
    builder.add(i, reader.point.get_x(), reader.point.get_y());
  }
  if (reader.failed() || reader.points_read != count) {
    print_error("cannot index '%s': reading it again gave other points\n", file_name);
    return false;
  }
  builder.finish(index);
  I64 modified = 0;
  // The sampled extent is the file's whole current size, the same extent belongs_to later samples.
  if (!platform::file_size_and_time(file_name, &print.file_size, &modified) ||
      !Seekmap::sample_crc(file_name, print.file_size, &print.sample_crc)) {
    print_error("cannot index '%s': cannot read it a third time\n", file_name);
    return false;
  }
  index->set_print(print);
  return true;
}

bool write_index_file(const char* file_name, const Seekmap& index) {
  const std::string name = Seekmap::indexNameFor(file_name);
  ByteStreamOutArrayLE bytes;
  // Serializing first means that a failed write() never creates or truncates the SKX file.
  if (!index.write(&bytes)) return false;
  File file(platform::open_file(name.c_str(), "wb"), fclose);
  if (!file) {
    print_error("cannot open '%s' for write\n", name.c_str());
    return false;
  }
  // fflush makes a write error show here rather than only when the file is closed.
  if (fwrite(bytes.data(), 1, size_t(bytes.size()), file.get()) != size_t(bytes.size()) ||
      fflush(file.get()) != 0) {
    print_error("cannot write '%s'\n", name.c_str());
    return false;
  }
  return true;
}

bool append_index(const char* file_name, Seekmap& index) {
  // The file changes by the appending: its bytes cannot be sampled ahead.
  SeekmapPrint print = index.print();
  // A file_size of 0 tells belongs_to to skip the size and CRC checks.
  print.file_size = 0;
  print.sample_crc = 0;
  index.set_print(print);
  File file(platform::open_file(file_name, "r+b"), fclose);
  if (!file) {
    print_error("cannot open '%s' for update\n", file_name);
    return false;
  }
  FILE* f = file.get();
  U8 head[104];
  if (!read_at(f, 0, head, sizeof(head)) || memcmp(head, "LASF", 4) != 0) {
    print_error("'%s' is not a LAS file\n", file_name);
    return false;
  }
  U16 header_size;
  U32 offset_to_points, number_of_vlrs;
  // The header size, the offset to the points and the record count are copied from fixed positions
  // in the first 104 bytes.
  memcpy(&header_size, head + 94, 2);
  memcpy(&offset_to_points, head + 96, 4);
  memcpy(&number_of_vlrs, head + 100, 4);
  platform::seek(f, 0, SEEK_END);
  const I64 file_size = platform::tell(f);
  // Find the compressor record, whose payload says where the special records are.
  I64 at = header_size;
  I64 payload = -1;
  // Each record is a 54-byte header followed by `length` payload bytes. The walk stops at the
  // record count or when the next header would reach into the points.
  for (U32 k = 0; k < number_of_vlrs && at + 54 <= I64(offset_to_points); k++) {
    U8 vlr[54];
    if (!read_at(f, at, vlr, sizeof(vlr))) break;
    U16 length;
    memcpy(&length, vlr + 20, 2);
    if (strncmp(reinterpret_cast<const char*>(vlr + 2), Vorzak::USER_ID, 16) == 0) {
      payload = at + 54;
      // The pair read below lies 16 bytes into the payload, so the payload must hold at least 32
      // bytes and end before the points.
      if (length < 32 || payload + 32 > I64(offset_to_points)) payload = -1;
      break;
    }
    at += 54 + I64(length);
  }
  if (payload < 0) {
    print_error("'%s' is not compressed; its index goes into an SKX file\n", file_name);
    return false;
  }
  I64 special[2];
  if (!read_at(f, payload + 16, special, sizeof(special))) {
    print_error("cannot read the compressor record of '%s'\n", file_name);
    return false;
  }
  I64 position = file_size;
  if (special[0] > 0) {
    // Only an index appended before, as the one record at the end, is replaced.
    char user_id[16];
    U16 record_id = 0;
    U64 length = 0;
    // The file is accepted only when it holds exactly one special record that starts at or after
    // the points, has room for its 60-byte header, matches the user id and record id written
    // below, and whose length ends exactly at the end of the file. Only then is it overwritten in
    // place.
    const bool ours =
        special[0] == 1 && special[1] >= I64(offset_to_points) && special[1] <= file_size - 60 &&
        read_at(f, special[1] + 2, user_id, 16) && read_at(f, special[1] + 18, &record_id, 2) &&
        read_at(f, special[1] + 20, &length, 8) && strncmp(user_id, "Quintrel", 16) == 0 &&
        record_id == 30 && U64(special[1]) + 60 + length == U64(file_size);
    if (!ours) {
      print_error("'%s' carries other special records; not appending an index\n", file_name);
      return false;
    }
    position = special[1];
  }
  ByteStreamOutArrayLE bytes;
  if (!index.write(&bytes)) return false;
  // The 60-byte header is zeroed first so that unused bytes and string padding are 0; the user id,
  // record id, length and description go at the offsets the check above reads.
  U8 record[60] = {};
  strncpy(reinterpret_cast<char*>(record + 2), "Quintrel", 16);
  const U16 record_id = 30;
  const U64 length = U64(bytes.size());
  memcpy(record + 18, &record_id, 2);
  memcpy(record + 20, &length, 8);
  strncpy(reinterpret_cast<char*>(record + 28), "spatial index", 32);
  const I64 updated[2] = {1, position};
  // Truncating first means that a shorter new index leaves no tail of the old one. The position
  // pair is written only after the record and its bytes, and fflush brings out write errors before
  // the file is closed.
  if (!platform::truncate_file(f, position) || !write_at(f, position, record, sizeof(record)) ||
      fwrite(bytes.data(), 1, size_t(bytes.size()), f) != size_t(bytes.size()) ||
      !write_at(f, payload + 16, updated, sizeof(updated)) || fflush(f) != 0) {
    print_error("cannot append the index to '%s'\n", file_name);
    return false;
  }
  return true;
}
