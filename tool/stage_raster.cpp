#include "tool/stage_raster.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "las/core/checksum.hpp"
#include "las/core/messages.hpp"
#include "las/core/platform.hpp"
#include "raster/lasraster.hpp"

// Layout, all numbers little-endian, version 3:
//
//   header   "TRVSTAGE"          8 bytes magic
//            U32 version         3; a later version may add fields
//            U32 header_crc      CRC-32 of the header and the input table,
//                                this field counted as zero
//            U32 step            the grid step's float bits
//            U32 flags           bit 0: entire overlap
//            U32 input_count     inputs of the whole run
//            U32 line_count      inputs this file covers (1 ... input_count)
//            U64 tile_count
//            U64 settings        what the file was made from (StagePrint)
//            U64 inputs
//            U8 n, n bytes       units (n < 64)
//            U8 n, n bytes       where the units came from (n < 64)
//            U32 n, n bytes      the settings' options, each ended by '\n'
//                                (n <= 1 MiB)
//   lines    line_count records of 84 bytes, orders strictly ascending:
//            U32 order, U32 flags (bit 0 skipped, bit 1 has bounds), U32 id,
//            I32 min_column, min_row, max_column, max_row,
//            I32 lowest_abs_angle, highest_abs_angle,
//            I64 points_read, points_excluded, filled_cells, points,
//            cells_covered, cells_won
//   tiles    tile_count records, keys (column << 32 | row) strictly ascending:
//            U32 tile_column, U32 tile_row, U32 n (1 ... 10000), then n cells
//            of 16 bytes, cell indices strictly ascending:
//            U32 cell (column + 100 * row in the tile), U32 best order,
//            U32 covering, I32 value
//   trailer  U32 tiles_crc       CRC-32 of all tile records
//   and nothing after it.
//
// Nothing in it depends on how the inputs were grouped or in what order they
// were combined: the lines and tiles are sorted, the counts are integers.

namespace {

constexpr char kMagic[8] = {'T', 'R', 'V', 'S', 'T', 'A', 'G', 'E'};
constexpr U32 kVersion = 3;
constexpr size_t kFixedBytes = 56;  // the header up to the units
constexpr size_t kCrcAt = 12;       // where header_crc lies
constexpr size_t kLineBytes = 84;
constexpr size_t kCellBytes = 16;
constexpr size_t kMaxText = 63;
constexpr U32 kMaxOptionsText = 1u << 20;
// More inputs than this in one run is a damaged count, not a survey.
constexpr U32 kMaxInputs = 1u << 20;
constexpr U32 kNone = 0xFFFFFFFFu;
constexpr U32 kTile = LASraster::TILE_SIZE;

class Bytes {
 public:
  void u8(U8 v) { data_.push_back(char(v)); }
  void u32(U32 v) {
    for (int k = 0; k < 4; k++) data_.push_back(char((v >> (8 * k)) & 0xFF));
  }
  void i32(I32 v) { u32(U32(v)); }
  void u64(U64 v) {
    for (int k = 0; k < 8; k++) data_.push_back(char((v >> (8 * k)) & 0xFF));
  }
  void i64(I64 v) { u64(U64(v)); }
  void text(const std::string& s) {
    const size_t n = std::min(s.size(), kMaxText);
    u8(U8(n));
    data_.append(s, 0, n);
  }
  void raw(const char* p, size_t n) { data_.append(p, n); }
  const std::string& data() const { return data_; }
  void clear() { data_.clear(); }

 private:
  std::string data_;
};

U32 get_u32(const U8* p) {
  return U32(p[0]) | (U32(p[1]) << 8) | (U32(p[2]) << 16) | (U32(p[3]) << 24);
}
U64 get_u64(const U8* p) {
  return U64(get_u32(p)) | (U64(get_u32(p + 4)) << 32);
}

U32 float_bits(F32 v) {
  U32 bits;
  memcpy(&bits, &v, 4);
  return bits;
}

inline U64 tile_key(U32 column, U32 row) {
  return (U64(column) << 32) | U64(row);
}

void put_header(Bytes& b, const StageGrid& grid, const std::vector<StageLine>& lines, U64 tiles) {
  b.raw(kMagic, sizeof(kMagic));
  b.u32(kVersion);
  b.u32(0);  // header_crc, set by seal_header
  b.u32(float_bits(grid.step));
  b.u32(grid.entire_overlap ? 1u : 0u);
  b.u32(grid.input_count);
  b.u32(U32(lines.size()));
  b.u64(tiles);
  b.u64(grid.print.settings);
  b.u64(grid.print.inputs);
  b.text(grid.units);
  b.text(grid.units_from);
  std::string options;
  for (const std::string& o : grid.print.options) options += o + "\n";
  b.u32(U32(options.size()));
  b.raw(options.data(), options.size());
  for (const StageLine& l : lines) {
    b.u32(l.order);
    b.u32((l.skipped ? 1u : 0u) | (l.has_bounds ? 2u : 0u));
    b.u32(l.stats.id);
    b.i32(l.min_column);
    b.i32(l.min_row);
    b.i32(l.max_column);
    b.i32(l.max_row);
    b.i32(l.stats.lowest_abs_angle);
    b.i32(l.stats.highest_abs_angle);
    b.i64(l.points_read);
    b.i64(l.points_excluded);
    b.i64(l.filled_cells);
    b.i64(l.stats.points);
    b.i64(l.stats.cells_covered);
    b.i64(l.stats.cells_won);
  }
}

void put_u32_at(char* p, U32 v) {
  for (int k = 0; k < 4; k++) p[k] = char((v >> (8 * k)) & 0xFF);
}

// The header's CRC over all of it with its own field as zero.
U32 header_crc(const char* bytes, size_t size) {
  U32 crc = crc32_update(0, bytes, kCrcAt);
  const U8 zero[4] = {0, 0, 0, 0};
  crc = crc32_update(crc, zero, 4);
  return crc32_update(crc, bytes + kCrcAt + 4, size - kCrcAt - 4);
}

// Writes the header with a tile count to be patched, the tiles, then the
// header again with the final counts: both have the same size.
class StageRasterWriter {
 public:
  bool open(const std::string& name, const StageGrid& grid, const std::vector<StageLine>& lines) {
    name_ = name;
    FILE* f = out_.create(name, "wb");
    if (!f) {
      print_error("cannot create '%s': %s\n", name.c_str(), platform::error_text(errno));
      return false;
    }
    Bytes b;
    put_header(b, grid, lines, 0);
    return put(b);
  }
  // The header is written again at the end with the counts and its CRC.
  // Only covered cells are written; a tile without any is left out.
  bool tile(const StageTile& tile) {
    U32 n = 0;
    for (const StageCell& c : tile.cells) n += c.covering > 0 ? 1 : 0;
    if (n == 0) return true;
    buffer_.clear();
    buffer_.u32(tile.tile_column);
    buffer_.u32(tile.tile_row);
    buffer_.u32(n);
    for (U32 k = 0; k < StageTile::kCells; k++) {
      const StageCell& c = tile.cells[k];
      if (c.covering == 0) continue;
      buffer_.u32(k);
      buffer_.u32(c.best);
      buffer_.u32(c.covering);
      buffer_.i32(c.value);
    }
    tiles_++;
    tiles_crc_ = crc32_update(tiles_crc_, buffer_.data().data(), buffer_.data().size());
    return put(buffer_);
  }
  bool finish(const StageGrid& grid, const std::vector<StageLine>& lines) {
    Bytes trailer;
    trailer.u32(tiles_crc_);
    if (!put(trailer)) return false;
    Bytes b;
    put_header(b, grid, lines, tiles_);
    std::string bytes = b.data();
    put_u32_at(&bytes[kCrcAt], header_crc(bytes.data(), bytes.size()));
    b.clear();
    b.raw(bytes.data(), bytes.size());
    if (fseek(out_.file(), 0, SEEK_SET) != 0 || !put(b)) return false;
    return out_.commit();
  }

 private:
  bool put(const Bytes& b) {
    if (fwrite(b.data().data(), 1, b.data().size(), out_.file()) != b.data().size()) {
      print_error("writing '%s' failed: %s\n", name_.c_str(), platform::error_text(errno));
      out_.discard();
      return false;
    }
    return true;
  }
  platform::OutputFile out_;
  std::string name_;
  Bytes buffer_;
  U64 tiles_ = 0;
  U32 tiles_crc_ = 0;
};

// The counts that follow from the cells: covered and won per input.
void count_cells(const StageTile& tile, std::vector<StageLine>& lines, bool entire_overlap,
                 const std::vector<U32>& line_of_order) {
  for (const StageCell& c : tile.cells) {
    if (c.covering == 0) continue;
    const bool won = entire_overlap ? c.covering == 1 : true;
    if (won) lines[line_of_order[c.best]].stats.cells_won++;
  }
}

}  // namespace

void StageRasterReader::Closer::operator()(FILE* f) const {
  if (f) fclose(f);
}

StageRasterReader::StageRasterReader() = default;
StageRasterReader::~StageRasterReader() = default;

bool StageRasterReader::fail(const char* why) {
  print_error("'%s' is not a raster of a stage: %s\n", name_.c_str(), why);
  failed_ = true;
  file_.reset();
  return false;
}

bool StageRasterReader::open(const std::string& name) {
  name_ = name;
  tiles_crc_ = 0;
  file_.reset(fopen(name.c_str(), "rb"));
  if (!file_) {
    print_error("cannot open '%s': %s\n", name.c_str(), platform::error_text(errno));
    failed_ = true;
    return false;
  }
  FILE* f = file_.get();
  if (fseeko(f, 0, SEEK_END) != 0) return fail("cannot find its size");
  const off_t size = ftello(f);
  if (size < 0 || fseeko(f, 0, SEEK_SET) != 0) return fail("cannot find its size");
  // The header and the input table are read whole and checked against
  // their CRC before any value in them is trusted.
  std::string head(kFixedBytes, '\0');
  if (fread(&head[0], 1, kFixedBytes, f) != kFixedBytes) return fail("truncated header");
  const U8* h = reinterpret_cast<const U8*>(head.data());
  if (memcmp(h, kMagic, sizeof(kMagic)) != 0) return fail("wrong magic");
  if (get_u32(h + 8) != kVersion) return fail("unknown version");
  const U32 input_count = get_u32(h + 24);
  const U32 line_count = get_u32(h + 28);
  if (input_count == 0 || input_count > kMaxInputs) return fail("bad input count");
  if (line_count == 0 || line_count > input_count) return fail("bad count of inputs");
  for (int k = 0; k < 2; k++) {
    U8 n;
    char buffer[kMaxText];
    if (fread(&n, 1, 1, f) != 1 || n > kMaxText) return fail("bad units");
    if (fread(buffer, 1, n, f) != n) return fail("truncated header");
    head.push_back(char(n));
    head.append(buffer, n);
  }
  U8 length[4];
  if (fread(length, 1, 4, f) != 4) return fail("truncated header");
  const U32 options_size = get_u32(length);
  if (options_size > kMaxOptionsText || U64(options_size) > U64(size) - U64(ftello(f))) {
    return fail("bad settings");
  }
  const size_t options_at = head.size() + 4;
  head.append(reinterpret_cast<const char*>(length), 4);
  head.resize(options_at + options_size);
  if (fread(&head[options_at], 1, options_size, f) != options_size) {
    return fail("truncated header");
  }
  // Sizes are checked against the file before anything is allocated.
  const U64 rest = U64(size) - U64(ftello(f));
  if (U64(line_count) * kLineBytes + 4 > rest) return fail("truncated input table");
  const size_t table_at = head.size();
  head.resize(table_at + size_t(line_count) * kLineBytes);
  if (fread(&head[table_at], 1, head.size() - table_at, f) != head.size() - table_at) {
    return fail("truncated input table");
  }
  h = reinterpret_cast<const U8*>(head.data());
  if (get_u32(h + kCrcAt) != header_crc(head.data(), head.size())) {
    return fail("checksum mismatch in its header");
  }
  const U32 step_bits = get_u32(h + 16);
  memcpy(&grid_.step, &step_bits, 4);
  if (!std::isfinite(grid_.step) || !(grid_.step > 0.0f)) return fail("bad step");
  const U32 flags = get_u32(h + 20);
  if (flags > 1) return fail("unknown flags");
  grid_.entire_overlap = flags == 1;
  grid_.input_count = input_count;
  tiles_left_ = get_u64(h + 32);
  grid_.print.settings = get_u64(h + 40);
  grid_.print.inputs = get_u64(h + 48);
  const U8* text = h + kFixedBytes;
  grid_.units.assign(reinterpret_cast<const char*>(text + 1), text[0]);
  text += 1 + text[0];
  grid_.units_from.assign(reinterpret_cast<const char*>(text + 1), text[0]);
  grid_.print.options.clear();
  const std::string options = head.substr(options_at, options_size);
  for (size_t at = 0; at < options.size();) {
    const size_t end = options.find('\n', at);
    if (end == std::string::npos) return fail("bad settings");
    grid_.print.options.push_back(options.substr(at, end - at));
    at = end + 1;
  }
  if (stage_settings_hash(grid_.print.options) != grid_.print.settings) {
    return fail("bad settings");
  }
  if (tiles_left_ > (rest - U64(line_count) * kLineBytes - 4) / 12) return fail("bad tile count");
  lines_.resize(line_count);
  for (U32 k = 0; k < line_count; k++) {
    const U8* record = h + table_at + size_t(k) * kLineBytes;
    StageLine& l = lines_[k];
    l.order = get_u32(record);
    const U32 line_flags = get_u32(record + 4);
    const U32 id = get_u32(record + 8);
    if (l.order >= grid_.input_count || (k > 0 && l.order <= lines_[k - 1].order)) {
      return fail("inputs out of order");
    }
    if (line_flags > 3 || id > 0xFFFF) return fail("bad input record");
    l.skipped = (line_flags & 1) != 0;
    l.has_bounds = (line_flags & 2) != 0;
    l.stats.id = U16(id);
    l.min_column = I32(get_u32(record + 12));
    l.min_row = I32(get_u32(record + 16));
    l.max_column = I32(get_u32(record + 20));
    l.max_row = I32(get_u32(record + 24));
    l.stats.lowest_abs_angle = I32(get_u32(record + 28));
    l.stats.highest_abs_angle = I32(get_u32(record + 32));
    l.points_read = I64(get_u64(record + 36));
    l.points_excluded = I64(get_u64(record + 44));
    l.filled_cells = I64(get_u64(record + 52));
    l.stats.points = I64(get_u64(record + 60));
    l.stats.cells_covered = I64(get_u64(record + 68));
    l.stats.cells_won = I64(get_u64(record + 76));
    if (l.points_read < 0 || l.points_excluded < 0 || l.filled_cells < 0 || l.stats.points < 0 ||
        l.stats.cells_covered < 0 || l.stats.cells_won < 0) {
      return fail("negative count");
    }
    if (l.has_bounds && (l.skipped || l.min_column > l.max_column || l.min_row > l.max_row)) {
      return fail("bad bounds");
    }
  }
  covering_max_ = 0;
  for (const StageLine& l : lines_) covering_max_ += l.skipped ? 0 : 1;
  if (tiles_left_ == 0) return check_trailer();
  return true;
}

bool StageRasterReader::check_trailer() {
  FILE* f = file_.get();
  U8 trailer[4];
  if (fread(trailer, 1, 4, f) != 4) return fail("truncated tile");
  if (get_u32(trailer) != tiles_crc_) return fail("checksum mismatch in its tiles");
  // Nothing may follow.
  if (fgetc(f) != EOF) return fail("bytes after the last tile");
  return true;
}

bool StageRasterReader::next_tile(StageTile& tile) {
  if (failed_ || !file_ || tiles_left_ == 0) return false;
  FILE* f = file_.get();
  U8 head[12];
  if (fread(head, 1, sizeof(head), f) != sizeof(head)) return fail("truncated tile");
  tiles_crc_ = crc32_update(tiles_crc_, head, sizeof(head));
  tile.tile_column = get_u32(head);
  tile.tile_row = get_u32(head + 4);
  const U32 n = get_u32(head + 8);
  const U64 key = tile_key(tile.tile_column, tile.tile_row);
  if (tile.tile_column >= LASraster::TILE_INDEX_COUNT ||
      tile.tile_row >= LASraster::TILE_INDEX_COUNT) {
    return fail("tile out of the grid");
  }
  if (have_key_ && key <= last_key_) return fail("tiles out of order");
  if (n == 0 || n > StageTile::kCells) return fail("bad cell count");
  last_key_ = key;
  have_key_ = true;
  tile.cells.assign(StageTile::kCells, StageCell());
  U8 record[kCellBytes];
  I64 previous = -1;
  for (U32 k = 0; k < n; k++) {
    if (fread(record, 1, kCellBytes, f) != kCellBytes) return fail("truncated tile");
    tiles_crc_ = crc32_update(tiles_crc_, record, kCellBytes);
    const U32 cell = get_u32(record);
    StageCell c;
    c.best = get_u32(record + 4);
    c.covering = get_u32(record + 8);
    c.value = I32(get_u32(record + 12));
    if (cell >= StageTile::kCells || I64(cell) <= previous) return fail("cells out of order");
    previous = cell;
    I32 column, row;
    if (!stage_cell_position(tile, cell, &column, &row)) return fail("cell out of the grid");
    if (c.covering == 0 || c.covering > covering_max_) return fail("bad covering count");
    // The best must be an input of this file with cells.
    auto it = std::lower_bound(lines_.begin(), lines_.end(), c.best,
                               [](const StageLine& l, U32 order) { return l.order < order; });
    if (it == lines_.end() || it->order != c.best || it->skipped) return fail("unknown input");
    tile.cells[cell] = c;
  }
  tiles_left_--;
  if (tiles_left_ == 0 && !check_trailer()) return false;
  return true;
}

bool stage_cell_position(const StageTile& tile, U32 cell, I32* column, I32* row) {
  const U64 c = U64(tile.tile_column) * kTile + cell % kTile;
  const U64 r = U64(tile.tile_row) * kTile + cell / kTile;
  if (c > 0xFFFFFFFFu || r > 0xFFFFFFFFu) return false;
  *column = I32(U32(c));
  *row = I32(U32(r));
  return true;
}

bool stage_bounds(const std::vector<StageLine>& lines, I32* min_column, I32* min_row,
                  I32* max_column, I32* max_row) {
  bool have = false;
  for (const StageLine& l : lines) {
    if (!l.has_bounds) continue;
    if (!have) {
      *min_column = l.min_column;
      *min_row = l.min_row;
      *max_column = l.max_column;
      *max_row = l.max_row;
      have = true;
    } else {
      *min_column = std::min(*min_column, l.min_column);
      *min_row = std::min(*min_row, l.min_row);
      *max_column = std::max(*max_column, l.max_column);
      *max_row = std::max(*max_row, l.max_row);
    }
  }
  return have;
}

bool write_stage_raster(const std::string& name, const StageGrid& grid, const StageLine& line,
                        LASraster* raster) {
  std::vector<StageLine> lines = {line};
  lines[0].stats.cells_covered = 0;
  lines[0].stats.cells_won = 0;
  lines[0].stats.marked = 0;
  lines[0].has_bounds = false;
  if (raster && raster->has_tiles()) {
    lines[0].has_bounds = true;
    lines[0].min_column = raster->get_min_column();
    lines[0].min_row = raster->get_min_row();
    lines[0].max_column = raster->get_max_column();
    lines[0].max_row = raster->get_max_row();
  }
  StageRasterWriter writer;
  if (!writer.open(name, grid, lines)) return false;
  if (raster && raster->has_tiles()) {
    std::vector<U64> keys;
    // Stage tiles are of the default side whatever the raster's own: each
    // raster tile lies within at most two of them along each axis.
    const U64 side = raster->get_tile_size();
    for (const auto& t : raster->tile_indices()) {
      const U64 u0 = U64(t.first) * side, v0 = U64(t.second) * side;
      const U64 u1 = std::min<U64>(u0 + side - 1, 0xFFFFFFFFu);
      const U64 v1 = std::min<U64>(v0 + side - 1, 0xFFFFFFFFu);
      for (U64 u : {u0, u1}) {
        for (U64 v : {v0, v1}) keys.push_back(tile_key(U32(u / kTile), U32(v / kTile)));
      }
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    const std::vector<U32> line_of_order(size_t(line.order) + 1, 0);
    StageTile tile;
    for (U64 key : keys) {
      tile.tile_column = U32(key >> 32);
      tile.tile_row = U32(key);
      tile.cells.assign(StageTile::kCells, StageCell());
      for (U32 cell = 0; cell < StageTile::kCells; cell++) {
        I32 column, row, value;
        if (!stage_cell_position(tile, cell, &column, &row)) continue;
        if (!raster->get_value(column, row, &value)) continue;
        tile.cells[cell] = StageCell{line.order, 1, value};
        lines[0].stats.cells_covered++;
      }
      count_cells(tile, lines, grid.entire_overlap, line_of_order);
      if (!writer.tile(tile)) return false;
    }
    if (raster->get_storage_errors() != 0) {
      print_error("the raster of '%s' could not be read back\n", name.c_str());
      return false;
    }
  }
  return writer.finish(grid, lines);
}

namespace {

// Other spellings of an option, under the name settings are compared by.
const char* const kSpellings[][2] = {
    {"faf", "files_are_flightlines"},
    {"inside", "inside_rectangle"},
    {"iadd_extra", "iadd_attribute"},
    {"keep_classification", "keep_class"},
    {"drop_classification", "drop_class"},
    {"keep_extended_classification", "keep_extended_class"},
    {"drop_extended_classification", "drop_extended_class"},
    {"first_only", "keep_first"},
    {"last_only", "keep_last"},
    {"keep_scan_angle_between", "keep_scan_angle"},
    {"keep_gps_time_between", "keep_gps_time"},
};

bool is_option_word(const std::string& w) {
  return w.size() > 1 && w[0] == '-' && (isalpha(static_cast<unsigned char>(w[1])) || w[1] == '_');
}

// How many words after `i` an option that changes nothing of the outputs
// takes; -1 for any other option.
int neutral_values(const std::string& name) {
  static const char* const kWithout[] = {"v", "verbose", "vv", "very_verbose", "quiet", "wait"};
  static const char* const kWithOne[] = {"cores", "codec_threads", "otrl_command_line", "lof"};
  for (const char* n : kWithout) {
    if (name == n) return 0;
  }
  for (const char* n : kWithOne) {
    if (name == n) return 1;
  }
  return -1;
}

std::string canonical_name(std::string name) {
  // The filters look "gpstime" up as "gps_time".
  const size_t at = name.find("gpstime");
  if (at != std::string::npos) name.replace(at, 7, "gps_time");
  for (const auto& spelling : kSpellings) {
    if (name == spelling[0]) return spelling[1];
  }
  return name;
}

// A number as every parser reads it, so that "2" and "2.0" agree.
std::string canonical_value(const std::string& value) {
  char* end = nullptr;
  const double number = strtod(value.c_str(), &end);
  if (value.empty() || end == value.c_str() || *end != '\0' || !std::isfinite(number)) {
    return value;
  }
  char text[40];
  snprintf(text, sizeof(text), "%.17g", number);
  return text;
}

std::string option_name(const std::string& option) {
  return option.substr(0, option.find(' '));
}

}  // namespace

std::vector<std::string> stage_settings(const std::vector<std::string>& words) {
  std::vector<std::string> options;
  for (size_t i = 0; i < words.size(); i++) {
    if (!is_option_word(words[i])) {
      // A word no option took: compared as it is.
      options.push_back(canonical_value(words[i]));
      continue;
    }
    const std::string name = canonical_name(words[i].substr(1));
    size_t end = i + 1;
    while (end < words.size() && !is_option_word(words[end])) end++;
    const int neutral = name == "i" ? int(end - i - 1) : neutral_values(name);
    if (neutral < 0) {
      std::string option = "-" + name;
      for (size_t k = i + 1; k < end; k++) option += " " + canonical_value(words[k]);
      options.push_back(option);
      i = end - 1;
    } else {
      // Its own values go; words beyond them are no part of it.
      i += std::min(size_t(neutral), end - i - 1);
    }
  }
  return options;
}

U64 stage_settings_hash(const std::vector<std::string>& options) {
  U64 hash = kHashStart;
  for (const std::string& o : options) hash = hash64_text(hash, o + "\n");
  return hash;
}

bool stage_print_matches(const std::string& name, const StagePrint& made, const StagePrint& run) {
  if (made.settings != run.settings || made.options != run.options) {
    // What each side has that the other has not, as many times as it has it.
    std::vector<std::string> only_made = made.options, only_run;
    for (const std::string& o : run.options) {
      const auto found = std::find(only_made.begin(), only_made.end(), o);
      if (found == only_made.end()) {
        only_run.push_back(o);
      } else {
        only_made.erase(found);
      }
    }
    const char* file = name.c_str();
    const char* other = "'%s' was made with other settings than this command line has: ";
    std::string why;
    for (const std::string& m : only_made) {
      for (const std::string& r : only_run) {
        if (why.empty() && option_name(m) == option_name(r)) {
          why = "it has '" + m + "' where this command line has '" + r + "'";
        }
      }
    }
    if (!why.empty()) {
    } else if (!only_made.empty()) {
      why = "it has '" + only_made[0] + "', this command line does not";
    } else if (!only_run.empty()) {
      why = "this command line has '" + only_run[0] + "', it does not";
    } else {
      size_t k = 0;
      while (k < made.options.size() && made.options[k] == run.options[k]) k++;
      why = "the same options in another order, from '" +
            (k < run.options.size() ? run.options[k] : std::string()) + "' on";
    }
    print_error((std::string(other) + "%s\n").c_str(), file, why.c_str());
    return false;
  }
  if (made.inputs != run.inputs) {
    print_error("'%s' was made from other inputs than this command line names\n", name.c_str());
    return false;
  }
  return true;
}

bool seal_stage_raster(std::string& bytes) {
  if (bytes.size() < kFixedBytes + 2 + 4) return false;
  const U8* h = reinterpret_cast<const U8*>(bytes.data());
  size_t end = kFixedBytes;
  for (int k = 0; k < 2 && end < bytes.size(); k++) end += 1 + h[end];
  if (end + 4 > bytes.size()) return false;
  end += 4 + get_u32(h + end);
  end += size_t(get_u32(h + 28)) * kLineBytes;
  if (end + 4 > bytes.size()) return false;
  put_u32_at(&bytes[kCrcAt], header_crc(bytes.data(), end));
  const size_t trailer = bytes.size() - 4;
  put_u32_at(&bytes[trailer], crc32_update(0, bytes.data() + end, trailer - end));
  return true;
}

bool combine_stage_rasters(const std::string& output, const std::vector<std::string>& inputs,
                           U32 input_count, bool entire_overlap, const StagePrint& print) {
  std::vector<std::unique_ptr<StageRasterReader>> readers;
  std::vector<StageLine> lines;
  StageGrid grid;
  for (const std::string& name : inputs) {
    readers.push_back(std::make_unique<StageRasterReader>());
    StageRasterReader& r = *readers.back();
    if (!r.open(name)) return false;
    // The command line of this run must be the one the file was made by.
    if (r.grid().input_count != input_count) {
      print_error("'%s' was made for a run of %u inputs, not %u\n", name.c_str(),
                  r.grid().input_count, input_count);
      return false;
    }
    if (r.grid().entire_overlap != entire_overlap) {
      print_error("'%s' was made %s '-entire_overlap'\n", name.c_str(),
                  r.grid().entire_overlap ? "with" : "without");
      return false;
    }
    if (!stage_print_matches(name, r.grid().print, print)) return false;
    if (readers.size() == 1) {
      grid = r.grid();
    } else {
      const StageGrid& g = r.grid();
      const char* differs = nullptr;
      if (float_bits(g.step) != float_bits(grid.step)) differs = "step";
      if (g.units != grid.units || g.units_from != grid.units_from) differs = "units";
      if (differs) {
        print_error("'%s' and '%s' were made with a different %s\n", name.c_str(),
                    inputs[0].c_str(), differs);
        return false;
      }
    }
    lines.insert(lines.end(), r.lines().begin(), r.lines().end());
  }
  std::sort(lines.begin(), lines.end(),
            [](const StageLine& a, const StageLine& b) { return a.order < b.order; });
  for (size_t k = 1; k < lines.size(); k++) {
    if (lines[k].order == lines[k - 1].order) {
      print_error("input %u is in more than one of the rasters to combine\n", lines[k].order);
      return false;
    }
  }
  // Won cells follow from the combined cells; covered cells stay each input's own.
  std::vector<U32> line_of_order(grid.input_count, kNone);
  for (size_t k = 0; k < lines.size(); k++) {
    lines[k].stats.cells_won = 0;
    line_of_order[lines[k].order] = U32(k);
  }
  StageRasterWriter writer;
  if (!writer.open(output, grid, lines)) return false;
  // One tile per input at a time, merged in ascending tile order.
  std::vector<StageTile> current(readers.size());
  std::vector<bool> has(readers.size());
  for (size_t k = 0; k < readers.size(); k++) {
    has[k] = readers[k]->next_tile(current[k]);
    if (readers[k]->failed()) return false;
  }
  StageTile merged;
  for (;;) {
    bool any = false;
    U64 key = 0;
    for (size_t k = 0; k < readers.size(); k++) {
      if (!has[k]) continue;
      const U64 kk = tile_key(current[k].tile_column, current[k].tile_row);
      if (!any || kk < key) key = kk;
      any = true;
    }
    if (!any) break;
    merged.tile_column = U32(key >> 32);
    merged.tile_row = U32(key);
    merged.cells.assign(StageTile::kCells, StageCell());
    for (size_t k = 0; k < readers.size(); k++) {
      if (!has[k] || tile_key(current[k].tile_column, current[k].tile_row) != key) continue;
      for (U32 cell = 0; cell < StageTile::kCells; cell++) {
        const StageCell& c = current[k].cells[cell];
        if (c.covering == 0) continue;
        StageCell& m = merged.cells[cell];
        // The smaller value wins, on a tie the earlier input.
        if (m.covering == 0 || c.value < m.value || (c.value == m.value && c.best < m.best)) {
          m.best = c.best;
          m.value = c.value;
        }
        m.covering += c.covering;
      }
      has[k] = readers[k]->next_tile(current[k]);
      if (readers[k]->failed()) return false;
    }
    count_cells(merged, lines, grid.entire_overlap, line_of_order);
    if (!writer.tile(merged)) return false;
  }
  return writer.finish(grid, lines);
}
