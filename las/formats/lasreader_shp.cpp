/*
 * Reads the point and multipoint shapes of a shapefile as LAS points, one record at a time. open
 * checks the big-endian file code and the little-endian version in the 100-byte main header. From
 * that header it takes the shape type, the bounding box and a point estimate, then prepares the
 * LAS header and point layout. fetch_point hands out the coordinates that read_record buffered for
 * one record, and calls read_record again whenever that buffer is used up. When the input ends,
 * the header's point counts are replaced by the number actually delivered.
 */
#include "las/formats/lasreader_shp.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "las/core/messages.hpp"

namespace {

I32 be_i32(const U8* b) {
  return I32((U32(b[0]) << 24) | (U32(b[1]) << 16) | (U32(b[2]) << 8) | U32(b[3]));
}
I32 le_i32(const U8* b) {
  return I32(U32(b[0]) | (U32(b[1]) << 8) | (U32(b[2]) << 16) | (U32(b[3]) << 24));
}
F64 le_f64(const U8* b) {
  U64 u = 0;
  // Builds the 64-bit pattern from byte 7 down to byte 0, so the result does not depend on the
  // host's byte order; memcpy then reinterprets those bits as a double.
  for (int k = 7; k >= 0; k--) u = (u << 8) | b[k];
  F64 v;
  memcpy(&v, &u, 8);
  return v;
}

// These types hold a point count and an array of points per record, not a single point.
bool multi(I32 type) {
  return type == 8 || type == 18 || type == 28;
}
// Only these types carry a z array; every other accepted type gets z 0 for each point.
bool with_z(I32 type) {
  return type == 11 || type == 18;
}

}  // namespace

bool LASreaderSHP::open(const char* file_name) {
  close(true);
  clear_status();
  header.reset();
  if (!open_file(file_name, 262144)) return false;
  struct stat info;
  // A failed stat leaves file_size 0, which makes the estimate 0 and makes read_record refuse
  // every record as not fitting the file.
  file_size = stat(file_name, &info) == 0 ? I64(info.st_size) : 0;
  U8 h[100];
  if (fread(h, 1, 100, file.get()) != 100) {
    print_error("reading shapefile header of '%s'\n", file_name);
    close(true);
    return false;
  }
  const I32 code = be_i32(h);
  if (code != 9994) {
    print_error("wrong shapefile code %d != 9994\n", code);
    close(true);
    return false;
  }
  // The file length counts 16-bit words and serves only the point estimate.
  const I32 length = be_i32(h + 24);
  const I32 version = le_i32(h + 28);
  if (version != 1000) {
    print_error("wrong shapefile version %d != 1000\n", version);
    close(true);
    return false;
  }
  shape_type = le_i32(h + 32);
  // Per type, the words taken before the first point and the words per point, so the estimate is
  // (words - base) / per; for type 1, a length of 92 words gives (92 - 50) / 14 = 3 points.
  static const I32 kTypes[6] = {1, 8, 11, 18, 21, 28};
  static const I32 kBase[6] = {50, 70, 50, 86, 50, 78};
  static const I32 kPer[6] = {14, 8, 22, 16, 18, 12};
  int t = 0;
  while (t < 6 && kTypes[t] != shape_type) t++;
  if (t == 6) {
    print_error("wrong shape type %d != 1,11,21,8,18,28\n", shape_type);
    close(true);
    return false;
  }
  // The estimate believes no more words than the file holds.
  const I64 words = std::min<I64>(length, file_size / 2);
  const I64 estimate = words > kBase[t] ? (words - kBase[t]) / kPer[t] : 0;

  fill_header_texts("LASreaderSHP", file_name);
  header.point_data_format = 0;
  header.point_data_record_length = 20;
  header.min_x = le_f64(h + 36);
  header.min_y = le_f64(h + 44);
  header.max_x = le_f64(h + 52);
  header.max_y = le_f64(h + 60);
  header.min_z = with_z(shape_type) ? le_f64(h + 68) : 0.0;
  header.max_z = with_z(shape_type) ? le_f64(h + 76) : 0.0;
  // The 32-bit count stays 0 when the estimate does not fit it, while the 64-bit count always
  // holds it.
  header.number_of_point_records = estimate < (I64(1) << 32) ? U32(estimate) : 0;
  header.extended_number_of_point_records = U64(estimate);
  choose_side_quantization(header);
  snap_side_bounding_box(header);
  // init_point_layout has already closed the reader when it returns false.
  if (!init_point_layout()) return false;
  point.return_number = 1;
  point.number_of_returns = 1;
  // Only an estimate; fetch_point replaces it with the delivered count once the input ends.
  point_count = estimate;
  next = available = 0;
  delivered = 0;
  start_reading();
  return true;
}

bool LASreaderSHP::read_record() {
  FILE* f = file.get();
  U8 head[8];
  if (fread(head, 1, 8, f) != 8) return false;
  const I32 number = be_i32(head);
  // The record header counts content in 16-bit words, so the count is doubled to get bytes.
  const I64 bytes = I64(be_i32(head + 4)) * 2;
  const I64 here = I64(ftell(f));
  // Fewer than 4 bytes cannot hold the shape type, and a length reaching past the file's end is
  // refused before the buffer grows.
  if (bytes < 4 || bytes > file_size - here) {
    print_error("shapefile record %d of %lld bytes does not fit the file\n", number,
                (long long)bytes);
    set_failed();
    return false;
  }
  // Grown only to a size the file really holds.
  if (content.size() < size_t(bytes)) content.resize(size_t(bytes));
  if (fread(content.data(), 1, size_t(bytes), f) != size_t(bytes)) return false;
  const U8* c = content.data();
  const I32 type = le_i32(c);
  // A differing type only warns: the record is still decoded by the file's shape type.
  if (type != shape_type) print_warning("wrong shape type %d != %d in record\n", type, shape_type);
  if (type == 0) {  // a null shape holds no point
    available = next = 0;
    return true;
  }
  I64 at = 4;
  I64 n = 1;
  // In a multipoint, a 32-byte box and a 4-byte count follow the type, so the points start at byte
  // 40.
  if (multi(shape_type)) {
    if (bytes < 40) {
      print_error("shapefile record %d too short for a multipoint\n", number);
      set_failed();
      return false;
    }
    n = le_i32(c + 36);
    at = 40;
  }
  // Each point needs 16 bytes of x and y, and 8 of z in z shapes.
  const I64 each = 16 + (with_z(shape_type) ? 8 : 0);
  // Type 18 puts a 16-byte z range between the xy array and the z array. For example, a 100-byte
  // type 18 record has room for (100 - 40 - 16) / 24 = 1 point.
  const I64 room = (bytes - at - (shape_type == 18 ? 16 : 0)) / each;
  if (n < 0 || n > room) {
    print_error("shapefile record %d claims %lld points but holds room for %lld\n", number,
                (long long)n, (long long)room);
    set_failed();
    return false;
  }
  // Three values per point; the buffer only grows and is reused across records.
  if (coordinates.size() < size_t(3 * n)) coordinates.resize(size_t(3 * n));
  for (I64 k = 0; k < n; k++) {
    coordinates[size_t(3 * k)] = le_f64(c + at + 16 * k);
    coordinates[size_t(3 * k + 1)] = le_f64(c + at + 16 * k + 8);
    coordinates[size_t(3 * k + 2)] = 0.0;
  }
  if (with_z(shape_type)) {
    // The z array follows all n xy pairs, plus the z range in type 18.
    I64 z_at = at + 16 * n + (shape_type == 18 ? 16 : 0);
    for (I64 k = 0; k < n; k++) coordinates[size_t(3 * k + 2)] = le_f64(c + z_at + 8 * k);
  }
  available = size_t(n);
  next = 0;
  return true;
}

bool LASreaderSHP::fetch_point() {
  // This is a loop because null shapes and multipoints with a count of 0 leave available at 0, so
  // the next record must be read.
  while (next >= available) {
    if (!file || !read_record()) {
      // The file's end fixes the count to what came.
      point_count = delivered;
      header.number_of_point_records = delivered < (I64(1) << 32) ? U32(delivered) : 0;
      header.extended_number_of_point_records = U64(delivered);
      return false;
    }
  }
  // Here next < available, so the point lies within what read_record filled.
  const F64* p = &coordinates[3 * next];
  next++;
  // The point is first stored in the file's quantization, then converted if a rescale or reoffset
  // took effect.
  quantizer.store(point, p[0], p[1], p[2]);
  requantize();
  delivered++;
  points_read++;
  return true;
}
