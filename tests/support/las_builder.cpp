/*
 * Builds a LAS file byte by byte from a LasBuildSpec and writes it to a Sink. build first runs
 * summarize to gather return counts and the coordinate box. It then writes the header, the VLRs,
 * any user data, the point records, an optional waveform record and the EVLRs. fill_one produces
 * each record twice, once for the summary and once for output, so a custom fill must give the same
 * bytes for the same index. VectorSink collects bytes in memory for build_las, and FileSink
 * streams them to disk for write_las_file.
 */
#include "tests/support/las_builder.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Each put reports success, and build chains calls with && so the first failed write skips every
// later one. The numeric helpers copy the value's bytes in host order.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool put(const U8* data, size_t n) = 0;
  bool u8(U8 v) { return put(&v, 1); }
  bool u16(U16 v) { return put(reinterpret_cast<const U8*>(&v), 2); }
  bool u32(U32 v) { return put(reinterpret_cast<const U8*>(&v), 4); }
  bool u64(U64 v) { return put(reinterpret_cast<const U8*>(&v), 8); }
  bool f64(F64 v) { return put(reinterpret_cast<const U8*>(&v), 8); }
  // Pads with zero bytes up to width and cuts longer strings, so a string of width or more
  // characters carries no terminating zero.
  bool text(const std::string& s, size_t width) {
    std::vector<U8> field(width, 0);
    memcpy(field.data(), s.data(), std::min(width, s.size()));
    return put(field.data(), width);
  }
};

class VectorSink : public Sink {
 public:
  explicit VectorSink(std::vector<U8>& out) : out_(out) {}
  // Never reports failure.
  bool put(const U8* data, size_t n) override {
    out_.insert(out_.end(), data, data + n);
    return true;
  }

 private:
  std::vector<U8>& out_;
};

class FileSink : public Sink {
 public:
  explicit FileSink(FILE* f) : f_(f) {}
  // A short fwrite count counts as failure.
  bool put(const U8* data, size_t n) override { return fwrite(data, 1, n, f_) == n; }

 private:
  FILE* f_;
};

// Return counts are indexed by return number minus one. min and max hold stored integer
// coordinates and stay 0 when there are no points, so the written box is then just the offset.
struct Summary {
  U64 by_return[15] = {};
  I32 min[3] = {0, 0, 0};
  I32 max[3] = {0, 0, 0};
};

// A zero record_length selects the base size; a point type above 10 then gives 0.
U16 record_length_of(const LasBuildSpec& spec) {
  return spec.record_length ? spec.record_length : las_base_record_length(spec.point_type);
}

void fill_one(const LasBuildSpec& spec, I64 i, U8* record, U16 length) {
  // Zeroed first, so a custom fill only needs to set the bytes it cares about.
  memset(record, 0, length);
  if (spec.fill) {
    spec.fill(i, record);
  } else {
    fill_record(spec.point_type, length, i, record);
  }
}

Summary summarize(const LasBuildSpec& spec) {
  Summary s;
  const U16 length = record_length_of(spec);
  std::vector<U8> record(length);
  for (I64 i = 0; i < spec.num_points; i++) {
    fill_one(spec, i, record.data(), length);
    I32 xyz[3];
    memcpy(xyz, record.data(), 12);
    // The return number sits in the low bits of byte 14: three bits below type 6, four from 6 up.
    // Example from fill_record, type 1, i=7: byte 14 is 90, and 90 & 7 = 2. A value of 0 is not
    // counted.
    const int r = spec.point_type >= 6 ? (record[14] & 15) : (record[14] & 7);
    if (r >= 1 && r <= 15) s.by_return[r - 1]++;
    for (int a = 0; a < 3; a++) {
      // The first record seeds both bounds, so no sentinel is needed.
      if (i == 0 || xyz[a] < s.min[a]) s.min[a] = xyz[a];
      if (i == 0 || xyz[a] > s.max[a]) s.max[a] = xyz[a];
    }
  }
  return s;
}

// Writes 54 bytes (2+16+2+2+32), or 60 when extended, where the payload length is 64-bit; the
// 16-bit form keeps only the low 16 bits of the size.
bool write_record_header(Sink& out, const BuiltRecord& r, bool extended) {
  bool ok = out.u16(r.reserved) && out.text(r.user_id, 16) && out.u16(r.record_id);
  ok = ok && (extended ? out.u64(r.data.size()) : out.u16(U16(r.data.size())));
  return ok && out.text(r.description, 32);
}

bool build(const LasBuildSpec& spec, Sink& out) {
  const U16 length = record_length_of(spec);
  const Summary s = summarize(spec);
  const U16 header_size =
      U16(las_fields_size(spec.version_minor) + spec.user_data_in_header.size());
  // Point data starts after the header, the after-header user data and every VLR with its 54-byte
  // header. For example, version 1.2 with one VLR of 10 bytes gives 227 + 64 = 291.
  U64 offset = header_size + spec.user_data_after_header.size();
  for (const BuiltRecord& r : spec.vlrs) offset += 54 + r.data.size();
  // A negative declared_points makes the header state the stored count; any other value lets a
  // test declare a mismatching count.
  const I64 declared = spec.declared_points < 0 ? spec.num_points : spec.declared_points;
  const bool extended = spec.point_type >= 6;
  const bool v14 = spec.version_minor >= 4;

  // The waveform record is written only for version 1.3, and the global encoding field is then 2.
  const bool waveform = spec.version_minor == 3 && !spec.waveform_data.empty();
  bool ok = out.text("LASF", 4) && out.u16(spec.file_source_ID) && out.u16(waveform ? 2 : 0);
  ok = ok && out.u32(0x01020304) && out.u16(0x0506) && out.u16(0x0708);
  const U8 guid4[8] = {9, 10, 11, 12, 13, 14, 15, 16};
  ok = ok && out.put(guid4, 8) && out.u8(1) && out.u8(spec.version_minor);
  ok = ok && out.text("builder system", 32) && out.text("builder software", 32);
  ok = ok && out.u16(123) && out.u16(2024) && out.u16(header_size) && out.u32(U32(offset));
  ok = ok && out.u32(U32(spec.vlrs.size())) && out.u8(spec.point_type) && out.u16(length);
  // The 32-bit count and the five by-return counts are written as 0 for types 6 and up in 1.4, and
  // whenever the declared count exceeds 32 bits.
  const bool legacy_count = !(extended && v14) && declared <= I64(U32_MAX);
  ok = ok && out.u32(legacy_count ? U32(declared) : 0);
  for (int r = 0; r < 5; r++) ok = ok && out.u32(legacy_count ? U32(s.by_return[r]) : 0);
  for (int a = 0; a < 3; a++) ok = ok && out.f64(spec.scale[a]);
  for (int a = 0; a < 3; a++) ok = ok && out.f64(spec.offset[a]);
  for (int a = 0; a < 3; a++) {
    // Each axis stores max before min, both converted with scale and offset.
    ok = ok && out.f64(spec.scale[a] * s.max[a] + spec.offset[a]);
    ok = ok && out.f64(spec.scale[a] * s.min[a] + spec.offset[a]);
  }
  if (spec.version_minor >= 3) {
    // The waveform record directly follows the point records, so it starts at offset plus
    // num_points times length.
    ok = ok && out.u64(waveform ? offset + U64(spec.num_points) * length : 0);
  }
  if (v14) {
    // EVLRs also follow the points; with none, the start is 0.
    const U64 evlr_start = spec.evlrs.empty() ? 0 : offset + U64(spec.num_points) * length;
    ok = ok && out.u64(evlr_start) && out.u32(U32(spec.evlrs.size())) && out.u64(U64(declared));
    for (int r = 0; r < 15; r++) ok = ok && out.u64(s.by_return[r]);
  }
  if (!spec.user_data_in_header.empty()) {
    ok = ok && out.put(spec.user_data_in_header.data(), spec.user_data_in_header.size());
  }
  for (const BuiltRecord& r : spec.vlrs) {
    ok = ok && write_record_header(out, r, false);
    if (!r.data.empty()) ok = ok && out.put(r.data.data(), r.data.size());
  }
  if (!spec.user_data_after_header.empty()) {
    ok = ok && out.put(spec.user_data_after_header.data(), spec.user_data_after_header.size());
  }
  // Records in blocks, so that big files stream quickly.
  const I64 block = 4096;
  std::vector<U8> buffer(size_t(block) * length);
  // Stops after the first failed block; an earlier failure keeps the loop from starting.
  for (I64 i = 0; ok && i < spec.num_points; i += block) {
    // The last block may be shorter: 10000 points give blocks of 4096, 4096 and 1808.
    const I64 n = std::min(block, spec.num_points - i);
    for (I64 k = 0; k < n; k++) fill_one(spec, i + k, buffer.data() + k * length, length);
    ok = out.put(buffer.data(), size_t(n) * length);
  }
  if (waveform) {
    // Uses the extended record header, so the payload length is 64-bit.
    BuiltRecord r{"LASF_Spec", 65535, "waveform packets", spec.waveform_data};
    ok = ok && write_record_header(out, r, true) && out.put(r.data.data(), r.data.size());
  }
  if (v14) {
    for (const BuiltRecord& r : spec.evlrs) {
      ok = ok && write_record_header(out, r, true);
      if (!r.data.empty()) ok = ok && out.put(r.data.data(), r.data.size());
    }
  }
  return ok;
}

}  // namespace

U16 las_fields_size(U8 version_minor) {
  // Minor versions 2 and below share one size, and every minor above 3 gets the size of 4.
  return version_minor <= 2 ? 227 : (version_minor == 3 ? 235 : 375);
}

U16 las_base_record_length(U8 point_type) {
  static const U16 sizes[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
  // Point types above 10 give 0.
  return point_type <= 10 ? sizes[point_type] : 0;
}

// Writes the fields at their offsets for the point type, then fills bytes past that layout up to
// record_length with a pattern. The buffer must hold the whole layout even when record_length is
// smaller.
void fill_record(U8 point_type, U16 record_length, I64 index, U8* record) {
  // Integer fields derive from the index cut to 32 bits, while the time values use the full index.
  const U32 i = U32(index);
  // For example, index 3 gives x 23757, y 64187 and z 93.
  const I32 xyz[3] = {I32((i * 7919u) % 100000u), I32((i * 104729u) % 200000u) - 50000,
                      I32((i * 31u) % 5000u)};
  memcpy(record, xyz, 12);
  const U16 intensity = U16(i * 13u);
  memcpy(record + 12, &intensity, 2);
  size_t at;
  if (point_type <= 5) {
    // For example, i=7 gives 3 returns and return number 2.
    const U8 n = U8(1 + i % 5);
    const U8 r = U8(1 + (i / 5) % n);
    record[14] = U8(r | (n << 3) | ((i & 1) << 6) | ((i % 97 == 0) << 7));
    record[15] = U8((i % 19) | (((i / 3) & 7) << 5));
    record[16] = U8(I8(int(i % 61) - 30));
    record[17] = U8(i % 251);
    const U16 source = U16(1 + i % 4);
    memcpy(record + 18, &source, 2);
    at = 20;
    if (point_type != 0 && point_type != 2) {
      const F64 t = 1000.0 + index * 0.001;
      memcpy(record + at, &t, 8);
      at += 8;
    }
  } else {
    // Up to 15 returns, with the return number and the count in four bits each. For example, i=20
    // gives 6 returns and return number 2.
    const U8 n = U8(1 + i % 15);
    const U8 r = U8(1 + (i / 15) % n);
    record[14] = U8(r | (n << 4));
    record[15] = U8((i % 16) | (((i / 16) & 3) << 4) | ((i & 1) << 6) | ((i % 97 == 0) << 7));
    record[16] = U8(i % 256);
    record[17] = U8(i % 251);
    const I16 angle = I16(int(i % 30001) - 15000);
    memcpy(record + 18, &angle, 2);
    const U16 source = U16(1 + i % 4);
    memcpy(record + 20, &source, 2);
    const F64 t = 5000.0 + index * 0.001;
    memcpy(record + 22, &t, 8);
    at = 30;
  }
  const bool rgb = point_type == 2 || point_type == 3 || point_type == 5 || point_type == 7 ||
                   point_type == 8 || point_type == 10;
  if (rgb) {
    // Types 8 and 10 carry a fourth 16-bit channel.
    const int channels = (point_type == 8 || point_type == 10) ? 4 : 3;
    for (int c = 0; c < channels; c++) {
      const U16 v = U16(i * (c + 3));
      memcpy(record + at, &v, 2);
      at += 2;
    }
  }
  if (point_type == 4 || point_type == 5 || point_type == 9 || point_type == 10) {
    // 29 more bytes for types 4, 5, 9 and 10, filled with a counting pattern.
    for (int k = 0; k < 29; k++) record[at + k] = U8(i + k);
    at += 29;
  }
  // Runs only when record_length exceeds the layout size.
  for (size_t k = at; k < record_length; k++) record[k] = U8(i * 3 + k);
}

std::vector<U8> build_las(const LasBuildSpec& spec) {
  std::vector<U8> bytes;
  VectorSink sink(bytes);
  // The result is ignored because a VectorSink never fails.
  build(spec, sink);
  return bytes;
}

bool write_las_file(const std::string& path, const LasBuildSpec& spec) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  // The 1 MiB stdio buffer is declared before the sink, so it is still alive when fclose flushes
  // it in the return.
  std::vector<char> buffer(1 << 20);
  setvbuf(f, buffer.data(), _IOFBF, buffer.size());
  FileSink sink(f);
  const bool ok = build(spec, sink);
  // Reports failure if closing fails, including a failed final flush, even when every put
  // succeeded.
  return (fclose(f) == 0) && ok;
}

bool write_bytes_file(const std::string& path, const std::vector<U8>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  // An empty file has no data pointer to hand to fwrite.
  const bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return (fclose(f) == 0) && ok;
}

std::vector<U8> read_bytes_file(const std::string& path) {
  std::vector<U8> bytes;
  FILE* f = fopen(path.c_str(), "rb");
  // A file that cannot be opened yields an empty vector, the same as an empty file.
  if (!f) return bytes;
  U8 block[65536];
  size_t n;
  while ((n = fread(block, 1, sizeof(block), f)) > 0) bytes.insert(bytes.end(), block, block + n);
  fclose(f);
  return bytes;
}

// There is no bounds check, so at plus the field size must lie within b. Bytes are written in host
// order.
void put_u16(std::vector<U8>& b, size_t at, U16 v) {
  memcpy(b.data() + at, &v, 2);
}
void put_u32(std::vector<U8>& b, size_t at, U32 v) {
  memcpy(b.data() + at, &v, 4);
}
void put_u64(std::vector<U8>& b, size_t at, U64 v) {
  memcpy(b.data() + at, &v, 8);
}
