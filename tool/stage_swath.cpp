/*
 * Carries the swath separation pass of one input between stages as a file, and turns any full set
 * of such files into the swath images. write_stage_swath lays down a header (a fixed part, then
 * the unit, geo keys, double and text parameters, guarded by a header CRC), then one record per
 * tile of per-cell count, height sum and intensity sum, and an end marker followed by a CRC of all
 * tile records. SwathFileReader checks the whole header in open and then hands out tiles one by
 * one through next_tile, checking their order, their range and the tiles' CRC.
 * make_swath_images_from_stages opens one reader per file, checks that the files share one run and
 * cover each input once, ranks them by ID and then order, and merges their tiles in the images'
 * order into a SwathImageMaker; seal_stage_swath recomputes both checksums of a file held in
 * memory.
 */
#include "tool/stage_swath.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "las/core/checksum.hpp"
#include "las/core/messages.hpp"
#include "las/core/platform.hpp"

// Layout, all numbers little-endian, version 1:
//
//   header   "TRVSWATH"          8 bytes magic
//            U32 version         1
//            U32 header_crc      CRC-32 of the header, this field counted as zero
//            U64 settings        what the file was made from (StagePrint)
//            U64 inputs
//            U32 input_count     inputs of the whole run
//            U32 order           the input it was made from
//            U32 flags           bit 0: the input was read, bit 1: it holds sums
//            U32 id              its flightline ID
//            F64 pixel_size, F64 threshold, F64 rmsdz_limit
//            I32 quality_level
//            U32 intensity_min, U32 intensity_max   of every point read
//            I32 min_column, min_row, max_column, max_row   of its sums
//            U8 n, n bytes       unit of the heights (n < 64)
//            U32 n, n x 4 U16    geo keys (id, location, count, value)
//            U32 n, n x F64      their double parameters
//            U32 n, n bytes      their text parameters
//   tiles    each: U32 1, I32 tile_row, I32 tile_column (signed, of 16 x 16
//            pixels; rows descending, within a row columns ascending), then
//            256 cells of U32 count, F64 sum of heights, U64 sum of intensities
//   end      U32 0, U32 CRC-32 of all tile records, nothing after it.

namespace {

constexpr char kMagic[8] = {'T', 'R', 'V', 'S', 'W', 'A', 'T', 'H'};
constexpr U32 kVersion = 1;
// The header CRC sits right after the 8-byte magic and the 4-byte version.
constexpr size_t kCrcAt = 12;
// 8 + 4 + 4 + 8 + 8 + 4 x 4 + 3 x 8 + 4 + 2 x 4 + 4 x 4 = 100 bytes, from the magic to the last
// bound.
constexpr size_t kFixedBytes = 100;  // the header up to the unit
// 63, so the unit's length fits the n < 64 that the layout allows and the reader's fixed buffer.
constexpr size_t kMaxText = 63;
constexpr U32 kMaxKeys = 65535;
constexpr U32 kMaxAscii = 1u << 20;
constexpr U32 kCells = SwathTileCells::kCells;
// Each record is 12 bytes of marker, row and column, then 20 bytes per cell (U32 + F64 + U64);
// with the 256 cells of the layout that is 5132 bytes.
constexpr size_t kTileBytes = 12 + size_t(kCells) * 20;

void put(std::string& b, const void* p, size_t n) {
  b.append(static_cast<const char*>(p), n);
}
// Writes v little-endian whatever the host's order, by copying its bits into a U64 and shifting
// out one byte at a time; floating values go out as their bit pattern, and T must be at most 8
// bytes.
template <typename T>
void put(std::string& b, T v) {
  for (size_t k = 0; k < sizeof(T); k++) {
    U64 bits = 0;
    memcpy(&bits, &v, sizeof(T));
    b.push_back(char((bits >> (8 * k)) & 0xFF));
  }
}
// Undoes put: gathers sizeof(T) little-endian bytes from p and copies the bits back into a T.
template <typename T>
T get(const U8* p) {
  U64 bits = 0;
  for (size_t k = 0; k < sizeof(T); k++) bits |= U64(p[k]) << (8 * k);
  T v;
  memcpy(&v, &bits, sizeof(T));
  return v;
}

// The CRC of the whole header as if its own 4 bytes were zero, so the writer and the reader get
// the same value whether or not the field is already filled; bytes must hold at least 16 bytes.
U32 header_crc(const std::string& bytes) {
  U32 crc = crc32_update(0, bytes.data(), kCrcAt);
  const U8 zero[4] = {0, 0, 0, 0};
  crc = crc32_update(crc, zero, 4);
  return crc32_update(crc, bytes.data() + kCrcAt + 4, bytes.size() - kCrcAt - 4);
}

// What one file says of its input.
struct SwathFileHeader {
  StagePrint print;
  U32 input_count = 0;
  U32 order = 0;
  bool read = false;
  bool has_sums = false;
  U16 id = 0;
  SwathSeparation::Settings settings;
  // An empty range (minimum above maximum) until a read file sets it.
  U32 intensity_min = 65535, intensity_max = 0;
  I32 min_column = 0, min_row = 0, max_column = 0, max_row = 0;
  GeoReference where;
};

class SwathFileReader {
 public:
  ~SwathFileReader() {
    if (file_) fclose(file_);
  }
  bool open(const std::string& name);
  const SwathFileHeader& header() const { return header_; }
  // The next tile; false at the end (failed() tells whether that was an
  // error, then said in one line).
  bool next_tile(I32* row, I32* column, SwathTileCells* cells);
  bool failed() const { return failed_; }
  const std::string& name() const { return name_; }

 private:
  bool fail(const char* why) {
    print_error("'%s' is not a swath stage file: %s\n", name_.c_str(), why);
    failed_ = true;
    return false;
  }
  // With keep set, every byte read is also appended there, so open gathers the whole header for
  // its CRC as it goes.
  bool read(void* p, size_t n, std::string* keep) {
    if (fread(p, 1, n, file_) != n) return false;
    if (keep) keep->append(static_cast<const char*>(p), n);
    return true;
  }
  FILE* file_ = nullptr;
  std::string name_;
  SwathFileHeader header_;
  U32 tiles_crc_ = 0;
  // have_key_ stays false until the first tile, so the first tile is never compared against
  // last_row_ and last_column_.
  bool have_key_ = false, done_ = false, failed_ = false;
  I32 last_row_ = 0, last_column_ = 0;
  std::vector<U8> record_;
};

bool SwathFileReader::open(const std::string& name) {
  name_ = name;
  file_ = fopen(name.c_str(), "rb");
  if (!file_) {
    print_error("cannot open '%s': %s\n", name.c_str(), platform::error_text(errno));
    failed_ = true;
    return false;
  }
  // head starts with the fixed part and grows with each variable part, so at the end it holds
  // exactly the bytes the header CRC covers.
  std::string head(kFixedBytes, '\0');
  if (fread(&head[0], 1, kFixedBytes, file_) != kFixedBytes) return fail("truncated header");
  const U8* h = reinterpret_cast<const U8*>(head.data());
  if (memcmp(h, kMagic, sizeof(kMagic)) != 0) return fail("wrong magic");
  if (get<U32>(h + 8) != kVersion) return fail("unknown version");
  // The variable parts, each checked against a bound before it is read.
  U8 n8 = 0;
  char text[kMaxText];
  // The length is checked against kMaxText before the read, so text can never overflow.
  if (!read(&n8, 1, &head) || n8 > kMaxText || !read(text, n8, &head)) return fail("bad unit");
  U8 word[4];
  if (!read(word, 4, &head)) return fail("truncated header");
  const U32 keys = get<U32>(word);
  if (keys > kMaxKeys) return fail("bad key count");
  // At most 65535 keys of 8 bytes, so the buffer stays under 512 KiB whatever the count field
  // says.
  std::vector<U8> buffer(size_t(keys) * 8);
  if (!read(buffer.data(), buffer.size(), &head)) return fail("truncated keys");
  if (!read(word, 4, &head)) return fail("truncated header");
  const U32 doubles = get<U32>(word);
  if (doubles > kMaxKeys) return fail("bad parameter count");
  buffer.resize(size_t(doubles) * 8);
  if (!read(buffer.data(), buffer.size(), &head)) return fail("truncated parameters");
  if (!read(word, 4, &head)) return fail("truncated header");
  const U32 ascii = get<U32>(word);
  if (ascii > kMaxAscii) return fail("bad text length");
  buffer.resize(ascii);
  if (!read(buffer.data(), buffer.size(), &head)) return fail("truncated text");
  // The appends may have moved head's storage, so h is taken again before use.
  h = reinterpret_cast<const U8*>(head.data());
  // No field is trusted until the checksum matches.
  if (get<U32>(h + kCrcAt) != header_crc(head)) return fail("checksum mismatch in its header");

  SwathFileHeader& f = header_;
  f.print.settings = get<U64>(h + 16);
  f.print.inputs = get<U64>(h + 24);
  f.input_count = get<U32>(h + 32);
  f.order = get<U32>(h + 36);
  const U32 flags = get<U32>(h + 40);
  const U32 id = get<U32>(h + 44);
  // Flags above 3 would set unknown bits; order must be below input_count (with 4 inputs, order 4
  // is rejected), which keeps seen[h.order] in range later.
  if (flags > 3 || id > 0xFFFF || f.order >= f.input_count) return fail("bad input record");
  f.read = (flags & 1) != 0;
  f.has_sums = (flags & 2) != 0;
  if (f.has_sums && !f.read) return fail("bad input record");
  f.id = U16(id);
  f.settings.pixel_size = get<F64>(h + 48);
  f.settings.threshold = get<F64>(h + 56);
  f.settings.rmsdz_limit = get<F64>(h + 64);
  f.settings.quality_level = get<I32>(h + 72);
  f.intensity_min = get<U32>(h + 76);
  f.intensity_max = get<U32>(h + 80);
  f.min_column = get<I32>(h + 84);
  f.min_row = get<I32>(h + 88);
  f.max_column = get<I32>(h + 92);
  f.max_row = get<I32>(h + 96);
  // Only a file that was read needs a usable pixel size; the test also rejects NaN, since NaN >
  // 0.0 is false.
  if (f.read && (!std::isfinite(f.settings.pixel_size) || !(f.settings.pixel_size > 0.0))) {
    return fail("bad pixel size");
  }
  // Both limits must fit a U16, as make_swath_images_from_stages narrows them to one.
  if (f.intensity_min > 65535 || f.intensity_max > 65535) return fail("bad intensity range");
  if (f.has_sums && (f.min_column > f.max_column || f.min_row > f.max_row)) {
    return fail("bad bounds");
  }
  // The variable parts are walked again in head, whose lengths were all bounded and read above, so
  // no further checks are needed; each p += 4 skips a count already held.
  const U8* p = h + kFixedBytes;
  f.settings.unit.assign(reinterpret_cast<const char*>(p + 1), p[0]);
  p += 1 + p[0];
  p += 4;
  for (U32 k = 0; k < keys; k++, p += 8) {
    f.where.keys.push_back(
        GeoReference::Key{get<U16>(p), get<U16>(p + 2), get<U16>(p + 4), get<U16>(p + 6)});
  }
  p += 4;
  for (U32 k = 0; k < doubles; k++, p += 8) f.where.doubles.push_back(get<F64>(p));
  p += 4;
  f.where.ascii.assign(reinterpret_cast<const char*>(p), ascii);
  // One buffer serves every tile record of the file.
  record_.resize(kTileBytes);
  return true;
}

bool SwathFileReader::next_tile(I32* row, I32* column, SwathTileCells* cells) {
  // After the end marker or an error, every further call returns false without reading.
  if (failed_ || done_ || !file_) return false;
  U8 word[4];
  if (fread(word, 1, 4, file_) != 4) return fail("truncated tile");
  // The marker is counted in the tiles' CRC, the zero end marker included, as the writer does.
  tiles_crc_ = crc32_update(tiles_crc_, word, 4);
  const U32 marker = get<U32>(word);
  if (marker == 0) {
    done_ = true;
    U8 trailer[4];
    if (fread(trailer, 1, 4, file_) != 4) return fail("truncated end");
    if (get<U32>(trailer) != tiles_crc_) return fail("checksum mismatch in its tiles");
    // The end must be the last byte of the file.
    if (fgetc(file_) != EOF) return fail("bytes after the end");
    return false;
  }
  // A marker other than 1, or any tile in a file that says it holds no sums, is an error.
  if (marker != 1 || !header_.has_sums) return fail("bad tile marker");
  if (fread(record_.data(), 1, kTileBytes - 4, file_) != kTileBytes - 4) {
    return fail("truncated tile");
  }
  tiles_crc_ = crc32_update(tiles_crc_, record_.data(), kTileBytes - 4);
  *row = get<I32>(record_.data());
  *column = get<I32>(record_.data() + 4);
  // The images' order: rows from north to south, in a row west to east.
  if (have_key_ && !(*row < last_row_ || (*row == last_row_ && *column > last_column_))) {
    return fail("tiles out of order");
  }
  // Tile indices stay within I32 >> 4 (134217727 at most), so tile times 16 plus 15 still fits an
  // I32 pixel index.
  if (*row < (I32_MIN >> 4) || *row > (I32_MAX >> 4) || *column < (I32_MIN >> 4) ||
      *column > (I32_MAX >> 4)) {
    return fail("tile out of the grid");
  }
  have_key_ = true;
  last_row_ = *row;
  last_column_ = *column;
  // The cells follow the row and the column; the marker was read before the record.
  const U8* c = record_.data() + 8;
  for (U32 i = 0; i < kCells; i++, c += 20) {
    cells->count[i] = get<U32>(c);
    cells->z_sum[i] = get<F64>(c + 4);
    cells->intensity_sum[i] = get<U64>(c + 12);
  }
  return true;
}

// Exact comparison, doubles included: files of one run carry the values of the same settings.
bool same_settings(const SwathSeparation::Settings& a, const SwathSeparation::Settings& b) {
  return a.pixel_size == b.pixel_size && a.threshold == b.threshold &&
         a.rmsdz_limit == b.rmsdz_limit && a.quality_level == b.quality_level && a.unit == b.unit;
}

}  // namespace

// A null swath gives a file for an input that was not read: no sums, no tiles, only the end
// marker.
bool write_stage_swath(const std::string& name, const StagePrint& print, U32 order, U32 input_count,
                       SwathSeparation* swath, const GeoReference& where) {
  SwathSeparation::Ranked ranked;
  if (swath) ranked = swath->rank_lines();
  // A first pass has its own file's sums only.
  const bool read = swath && swath->lines_begun() > 0;
  const bool has_sums = read && !ranked.lines.empty();
  SwathSeparation::Settings settings;
  if (swath) settings = swath->settings();
  std::string b;
  put(b, kMagic, sizeof(kMagic));
  put<U32>(b, kVersion);
  // A zero placeholder for the header CRC, filled in once the header is complete.
  put<U32>(b, 0);
  put<U64>(b, print.settings);
  put<U64>(b, print.inputs);
  put<U32>(b, input_count);
  put<U32>(b, order);
  put<U32>(b, (read ? 1u : 0u) | (has_sums ? 2u : 0u));
  // With sums, the ID of the first ranked line; otherwise the swath's last ID, or 0 without a
  // swath.
  put<U32>(b, has_sums ? ranked.ids[0] : (swath ? swath->last_id() : 0));
  put<F64>(b, settings.pixel_size);
  put<F64>(b, settings.threshold);
  put<F64>(b, settings.rmsdz_limit);
  put<I32>(b, settings.quality_level);
  // An input that was not read stores the empty range 65535..0, which leaves a later minimum and
  // maximum unchanged.
  put<U32>(b, read ? swath->intensity_min() : 65535u);
  put<U32>(b, read ? swath->intensity_max() : 0u);
  // These bounds are written whatever rank_lines gave; the reader checks them only when the file
  // holds sums.
  put<I32>(b, ranked.min_column);
  put<I32>(b, ranked.min_row);
  put<I32>(b, ranked.max_column);
  put<I32>(b, ranked.max_row);
  // Cut to 63 bytes, so the length fits the reader's limit and its U8.
  const std::string unit = settings.unit.substr(0, kMaxText);
  put<U8>(b, U8(unit.size()));
  put(b, unit.data(), unit.size());
  // Each count is clamped to the reader's limit, and only that many entries are written, so the
  // file can always be read back.
  put<U32>(b, U32(std::min<size_t>(where.keys.size(), kMaxKeys)));
  for (size_t k = 0; k < where.keys.size() && k < kMaxKeys; k++) {
    put<U16>(b, where.keys[k].id);
    put<U16>(b, where.keys[k].location);
    put<U16>(b, where.keys[k].count);
    put<U16>(b, where.keys[k].value_offset);
  }
  put<U32>(b, U32(std::min<size_t>(where.doubles.size(), kMaxKeys)));
  for (size_t k = 0; k < where.doubles.size() && k < kMaxKeys; k++) put<F64>(b, where.doubles[k]);
  const size_t ascii = std::min<size_t>(where.ascii.size(), kMaxAscii);
  put<U32>(b, U32(ascii));
  put(b, where.ascii.data(), ascii);
  const U32 crc = header_crc(b);
  for (int k = 0; k < 4; k++) b[kCrcAt + size_t(k)] = char((crc >> (8 * k)) & 0xFF);

  platform::OutputFile out;
  FILE* file = out.create(name, "wb");
  if (!file) {
    print_error("cannot create '%s': %s\n", name.c_str(), platform::error_text(errno));
    return false;
  }
  bool ok = fwrite(b.data(), 1, b.size(), file) == b.size();
  U32 tiles_crc = 0;
  if (ok && has_sums) {
    std::string t;
    // The callback gets the cells of the ranked lines; as a first pass holds only its own file's
    // sums, cells[0] is written.
    ok = swath->visit_tiles(
        ranked, [&](I32 column, I32 row, const std::vector<const SwathTileCells*>& cells) {
          t.clear();
          put<U32>(t, 1);
          // Row before column, as the reader expects, although the callback takes the column
          // first.
          put<I32>(t, row);
          put<I32>(t, column);
          const SwathTileCells& c = *cells[0];
          for (U32 i = 0; i < kCells; i++) {
            put<U32>(t, c.count[i]);
            put<F64>(t, c.z_sum[i]);
            put<U64>(t, c.intensity_sum[i]);
          }
          tiles_crc = crc32_update(tiles_crc, t.data(), t.size());
          return fwrite(t.data(), 1, t.size(), file) == t.size();
        });
  }
  // The end marker is written even without tiles, so the reader always meets marker 0 and the
  // trailing CRC.
  if (ok) {
    std::string end;
    put<U32>(end, 0);
    // The zero marker is counted before its CRC is appended.
    tiles_crc = crc32_update(tiles_crc, end.data(), 4);
    put<U32>(end, tiles_crc);
    ok = fwrite(end.data(), 1, end.size(), file) == end.size();
  }
  if (!ok) {
    print_error("writing '%s' failed: %s\n", name.c_str(), platform::error_text(errno));
    return false;
  }
  return out.commit();
}

// The header's length is found by reading its counts with the reader's limits; false when a count
// is too large or the bytes end early.
bool seal_stage_swath(std::string& bytes) {
  // The header's length follows from its counts, read as the reader reads them.
  size_t at = kFixedBytes;
  const auto word = [&](U32* v) {
    if (bytes.size() < at + 4) return false;
    *v = get<U32>(reinterpret_cast<const U8*>(bytes.data()) + at);
    at += 4;
    return true;
  };
  if (bytes.size() < at + 1) return false;
  // Skips the unit's length byte and its text.
  at += 1 + U8(bytes[at]);
  U32 keys = 0, doubles = 0, ascii = 0;
  if (!word(&keys) || keys > kMaxKeys) return false;
  at += size_t(keys) * 8;
  if (!word(&doubles) || doubles > kMaxKeys) return false;
  at += size_t(doubles) * 8;
  if (!word(&ascii) || ascii > kMaxAscii) return false;
  at += ascii;
  // The whole header must be present before its CRC is taken.
  if (bytes.size() < at) return false;
  const U32 crc = header_crc(bytes.substr(0, at));
  for (int k = 0; k < 4; k++) bytes[kCrcAt + size_t(k)] = char((crc >> (8 * k)) & 0xFF);
  // The tiles' checksum covers every record up to the end marker.
  const size_t tiles = at;
  // Walks the records by their markers until one is not 1; a record running past the end is caught
  // by the next word() call.
  U32 marker = 1;
  while (marker == 1) {
    if (!word(&marker)) return false;
    if (marker == 1) at += kTileBytes - 4;
  }
  if (bytes.size() < at + 4) return false;
  // For a header of H bytes and two tiles, the CRC covers H to H + 2 x kTileBytes + 4, the end
  // marker included, and is stored right after it.
  const U32 tiles_crc = crc32_update(0, bytes.data() + tiles, at - tiles);
  for (int k = 0; k < 4; k++) bytes[at + size_t(k)] = char((tiles_crc >> (8 * k)) & 0xFF);
  return true;
}

bool make_swath_images_from_stages(const std::vector<std::string>& files, const StagePrint& print,
                                   U32 input_count, const std::string& dz_name,
                                   const std::string& count_name, const std::string& ssi_name,
                                   SwathSummary* summary) {
  std::vector<std::unique_ptr<SwathFileReader>> readers;
  const SwathFileHeader* first = nullptr;
  // One flag per input of the run, to find both doubles and gaps.
  std::vector<bool> seen(input_count, false);
  U16 intensity_min = 65535, intensity_max = 0;
  for (const std::string& name : files) {
    auto reader = std::make_unique<SwathFileReader>();
    // open has already printed its own error.
    if (!reader->open(name)) return false;
    const SwathFileHeader& h = reader->header();
    if (h.input_count != input_count) {
      print_error("'%s' was made for a run of %u inputs, not %u\n", name.c_str(), h.input_count,
                  input_count);
      return false;
    }
    // The file keeps the hashes of the settings, not their words.
    if (h.print.settings != print.settings || h.print.inputs != print.inputs) {
      print_error("'%s' was made %s than this command line has\n", name.c_str(),
                  h.print.settings != print.settings ? "with other settings" : "from other inputs");
      return false;
    }
    // h.order is below input_count here, since open rejects larger orders and input_count was just
    // matched.
    if (seen[h.order]) {
      print_error("input %u has more than one swath stage file\n", h.order);
      return false;
    }
    seen[h.order] = true;
    // An input that was not read only counts toward coverage; its reader is dropped here.
    if (!h.read) continue;
    if (!first) {
      // first points into a reader's header; the reader lives in a unique_ptr, so the pointer
      // survives later push_backs.
      first = &h;
    } else if (!same_settings(h.settings, first->settings)) {
      // readers.front() is the reader first came from, since the first read file is pushed first.
      print_error("'%s' and '%s' were made with other swath settings\n", name.c_str(),
                  readers.front()->name().c_str());
      return false;
    }
    // Both values fit a U16, as open rejects anything above 65535.
    intensity_min = std::min<U16>(intensity_min, U16(h.intensity_min));
    intensity_max = std::max<U16>(intensity_max, U16(h.intensity_max));
    readers.push_back(std::move(reader));
  }
  if (std::find(seen.begin(), seen.end(), false) != seen.end()) {
    print_error("the swath stage files do not cover every input of the run\n");
    return false;
  }
  // With no input read, the summary's settings are left as they were.
  if (first) {
    summary->unit = first->settings.unit;
    summary->pixel_size = first->settings.pixel_size;
    summary->threshold = first->settings.threshold;
    summary->quality_level = first->settings.quality_level;
    summary->rmsdz_limit = first->settings.rmsdz_limit;
  }
  // Ranks as one process gives them: by ID, then by input order.
  std::vector<SwathFileReader*> ranked;
  for (const auto& r : readers) {
    if (r->header().has_sums) ranked.push_back(r.get());
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](SwathFileReader* a, SwathFileReader* b) {
    return a->header().id != b->header().id ? a->header().id < b->header().id
                                            : a->header().order < b->header().order;
  });
  // No file with sums: a warning, success, and no images.
  if (ranked.empty()) {
    print_warning(
        "no point fit for the swath separation images (last returns, not withheld, not "
        "noise). none written\n");
    return true;
  }
  std::vector<U16> ids;
  I32 c0 = 0, r0 = 0, c1 = 0, r1 = 0;
  for (size_t k = 0; k < ranked.size(); k++) {
    const SwathFileHeader& h = ranked[k]->header();
    ids.push_back(h.id);
    // The first ranked file sets the bounds, every later one widens them.
    c0 = k ? std::min(c0, h.min_column) : h.min_column;
    r0 = k ? std::min(r0, h.min_row) : h.min_row;
    c1 = k ? std::max(c1, h.max_column) : h.max_column;
    r1 = k ? std::max(r1, h.max_row) : h.max_row;
  }
  SwathImageMaker maker;
  // first is set here, since holding sums requires that the input was read.
  if (!maker.begin(first->settings, ids, c0, r0, c1, r1, intensity_min, intensity_max, dz_name,
                   count_name, ssi_name, first->where)) {
    return false;
  }
  // One tile of every file at a time, merged in the images' order.
  struct Head {
    bool has = false;
    I32 row = 0, column = 0;
    std::unique_ptr<SwathTileCells> cells = std::make_unique<SwathTileCells>();
  };
  std::vector<Head> heads(ranked.size());
  for (size_t k = 0; k < ranked.size(); k++) {
    // Loads the first tile of each file; failed() tells an error apart from a file without tiles.
    heads[k].has = ranked[k]->next_tile(&heads[k].row, &heads[k].column, heads[k].cells.get());
    heads[k].cells->line = U32(k);
    if (ranked[k]->failed()) {
      maker.discard();
      return false;
    }
  }
  std::vector<const SwathTileCells*> cells;
  for (;;) {
    bool any = false;
    I32 row = 0, column = 0;
    for (const Head& h : heads) {
      if (!h.has) continue;
      // Picks the highest row and, within it, the lowest column among the heads: the first tile in
      // the images' order. With heads at (5, 2), (5, 1) and (4, 0) it picks (5, 1).
      if (!any || h.row > row || (h.row == row && h.column < column)) {
        row = h.row;
        column = h.column;
      }
      any = true;
    }
    if (!any) break;
    cells.clear();
    // Every file holding that tile contributes its cells in rank order.
    for (const Head& h : heads) {
      if (h.has && h.row == row && h.column == column) cells.push_back(h.cells.get());
    }
    if (!maker.tile(column, row, cells)) return false;
    // Only the heads that were used move on, so the others keep their tile for a later round.
    for (size_t k = 0; k < heads.size(); k++) {
      Head& h = heads[k];
      if (!h.has || h.row != row || h.column != column) continue;
      h.has = ranked[k]->next_tile(&h.row, &h.column, h.cells.get());
      h.cells->line = U32(k);
      if (ranked[k]->failed()) {
        maker.discard();
        return false;
      }
    }
  }
  // finish fills the summary from the merged images.
  return maker.finish(summary);
}
