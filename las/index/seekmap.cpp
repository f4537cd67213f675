/*
 * Reads, writes and queries a spatial index made of a quadtree of cells and the intervals of point
 * runs in each cell. read takes the signature, version, tree and intervals in that order, marks
 * every interval cell in the tree, and reads a fingerprint only for version 1; write emits the
 * same order and picks the version from whether a fingerprint is present. Each query runs the same
 * three steps: startQuery forgets the last selection, the tree collects the cells it meets, and
 * selectFound selects and merges their intervals for seekNext to walk. belongs_to and sample_crc
 * compare the fingerprint with the point file as it is now.
 */
#include "las/index/seekmap.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "las/core/bytestream_in.hpp"
#include "las/core/bytestream_out.hpp"
#include "las/core/checksum.hpp"
#include "las/core/messages.hpp"
#include "las/core/platform.hpp"
#include "las/index/index_io.hpp"

// Only the last three characters are replaced: "a.LAS" gives "a.SKX" and "a.las" gives "a.skx",
// but "b.LAS.las" stays lower-case because it also holds ".las". A name shorter than three
// characters gets "skx" appended, so "ab" gives "abskx" and a null name gives "skx".
std::string Seekmap::indexNameFor(const char* point_file_name) {
  std::string name = point_file_name ? point_file_name : "";
  if (name.size() < 3) return name + "skx";
  const bool upper =
      (name.find(".LAS") != std::string::npos || name.find(".VZK") != std::string::npos) &&
      name.find(".las") == std::string::npos && name.find(".vzk") == std::string::npos;
  name.replace(name.size() - 3, 3, upper ? "SKX" : "skx");
  return name;
}

bool Seekmap::readFor(const char* point_file_name) {
  const std::string name = indexNameFor(point_file_name);
  // The deleter closes the file on every return below.
  std::unique_ptr<FILE, int (*)(FILE*)> file(platform::open_file(name.c_str(), "rb"), fclose);
  // A missing index is the normal case and stays silent; a message appears only when the file
  // exists but cannot be opened.
  if (!file) {
    if (platform::file_exists(name.c_str())) {
      print_message("ERROR (Seekmap): cannot read '%s'\n", name.c_str());
    }
    return false;
  }
  // Parsed from memory: the file is read in one go rather than field by field.
  std::vector<U8> bytes;
  U8 block[65536];
  size_t got;
  while ((got = fread(block, 1, sizeof(block), file.get())) > 0) {
    bytes.insert(bytes.end(), block, block + got);
  }
  // fread returns 0 both at the end of the file and on an error; ferror tells them apart.
  if (ferror(file.get())) {
    print_message("ERROR (Seekmap): cannot read '%s'\n", name.c_str());
    return false;
  }
  ByteStreamInArrayLE stream(bytes.data(), I64(bytes.size()));
  return read(&stream);
}

namespace {

// Version 1 indexes carry a SeekmapPrint after their intervals; version 0
// ones end there.
constexpr U32 kVersionWithPrint = 1;

// Turns the stream's EndOfData into false, so that read_print can chain its fields with && and
// stop at the first short one.
bool get8(ByteStreamIn* stream, void* value) {
  try {
    stream->read64LE(static_cast<U8*>(value));
    return true;
  } catch (const EndOfData&) {
    return false;
  }
}

// The field order must match write_print exactly.
bool read_print(ByteStreamIn* stream, SeekmapPrint* p) {
  p->present = true;
  return get8(stream, &p->point_count) && get8(stream, &p->min_x) && get8(stream, &p->min_y) &&
         get8(stream, &p->max_x) && get8(stream, &p->max_y) && get8(stream, &p->file_size) &&
         index_io::get4(stream, &p->sample_crc);
}

bool write_print(ByteStreamOut* stream, const SeekmapPrint& p) {
  return stream->write64LE(reinterpret_cast<const U8*>(&p.point_count)) &&
         stream->write64LE(reinterpret_cast<const U8*>(&p.min_x)) &&
         stream->write64LE(reinterpret_cast<const U8*>(&p.min_y)) &&
         stream->write64LE(reinterpret_cast<const U8*>(&p.max_x)) &&
         stream->write64LE(reinterpret_cast<const U8*>(&p.max_y)) &&
         stream->write64LE(reinterpret_cast<const U8*>(&p.file_size)) &&
         index_io::put4(stream, &p.sample_crc);
}

}  // namespace

// Every member is reset first, so that nothing of an earlier index survives into this one.
bool Seekmap::read(ByteStreamIn* stream) {
  tree = LASquadtree();
  fingerprint = SeekmapPrint();
  interval = std::make_unique<LASinterval>(1000);
  have_interval = false;
  full = total = cells = 0;
  if (!index_io::expect_signature(stream, "Seekmap", "signature", "SKXF")) return false;
  U32 version;
  if (!index_io::get4(stream, &version, "Seekmap", "version")) return false;
  if (!tree.read(stream)) {
    print_message("ERROR (Seekmap): cannot read LASspatial (LASquadtree)\n");
    return false;
  }
  if (!interval->read(stream)) {
    print_message("ERROR (Seekmap): reading LASinterval\n");
    return false;
  }
  // levelOffset[levels + 1] is the first cell index past the deepest level, so every valid cell
  // index is below it.
  const U32 last_cell = tree.levelOffset[tree.levels + 1];
  for (const auto& entry : interval->getCells()) {
    // A cell deeper than the tree's levels could never be found by a query.
    if (U32(entry.first) >= last_cell) {
      print_message("ERROR (Seekmap): cell index %d is beyond the %u levels of the quadtree\n",
                    entry.first, tree.levels);
      // An empty interval set makes startQuery return false, so that no query runs against the
      // rejected index.
      interval = std::make_unique<LASinterval>(1000);
      return false;
    }
    // Marking the ancestors of the cell lets the tree's descent reach it.
    tree.markCell(U32(entry.first));
  }
  // Only version 1 reads a print; any other version number reads as one without a print.
  if (version == kVersionWithPrint && !read_print(stream, &fingerprint)) {
    print_message("ERROR (Seekmap): reading fingerprint\n");
    interval = std::make_unique<LASinterval>(1000);
    return false;
  }
  return true;
}

bool Seekmap::write(ByteStreamOut* stream) const {
  // Because the version follows the presence of a print, read gets back exactly what is written
  // here.
  const U32 version = fingerprint.present ? kVersionWithPrint : 0;
  return index_io::put_signature(stream, "SKXF") && index_io::put4(stream, &version) &&
         tree.write(stream) && interval->write(stream) &&
         (!fingerprint.present || write_print(stream, fingerprint));
}

bool Seekmap::sample_crc(const char* file_name, I64 size, U32* crc) {
  constexpr I64 kBlock = 4096;
  constexpr I64 kBlocks = 64;
  std::unique_ptr<FILE, int (*)(FILE*)> file(platform::open_file(file_name, "rb"), fclose);
  // A negative size makes no sense as a sample range and is refused.
  if (!file || size < 0) return false;
  std::vector<U8> block(kBlock);
  U32 sum = 0;
  // With up to 64 blocks of 4096 bytes (262144 bytes) the file is read whole in 4096-byte chunks.
  // For example, 10000 bytes are read as 4096, 4096 and 1808.
  if (size <= kBlock * kBlocks) {
    // Small files are read whole.
    for (I64 at = 0; at < size; at += kBlock) {
      const size_t n = size_t(std::min(kBlock, size - at));
      if (fread(block.data(), 1, n, file.get()) != n) return false;
      sum = crc32_update(sum, block.data(), n);
    }
  } else {
    for (I64 k = 0; k < kBlocks; k++) {
      // The blocks are spaced so that the first one starts at 0 and the last one ends at size. For
      // example, with size 1000000 the step is (1000000 - 4096) / 63 = 15808, so block 63 starts
      // at 995904 and ends at exactly 1000000.
      const I64 at = (size - kBlock) / (kBlocks - 1) * k;
      if (!platform::seek(file.get(), at) ||
          fread(block.data(), 1, size_t(kBlock), file.get()) != size_t(kBlock)) {
        return false;
      }
      sum = crc32_update(sum, block.data(), size_t(kBlock));
    }
  }
  *crc = sum;
  return true;
}

bool Seekmap::belongs_to(const char* point_file_name, I64 point_count, F64 min_x, F64 min_y,
                         F64 max_x, F64 max_y) const {
  const std::string name = indexNameFor(point_file_name);
  const char* why = nullptr;
  I64 file_size = 0, file_time = 0, index_size = 0, index_time = 0;
  const SeekmapPrint& p = fingerprint;
  U32 crc = 0;
  // Both modification times are needed for the age check, so a failure to look at either file
  // rejects the index.
  if (!platform::file_size_and_time(point_file_name, &file_size, &file_time) ||
      !platform::file_size_and_time(name.c_str(), &index_size, &index_time)) {
    why = "cannot look at both files";
  } else if (file_time > index_time) {
    // Written after its index: whatever it holds now, the index cannot know.
    why = "the point file is newer than its index";
  } else if (p.present && p.point_count != point_count) {
    why = "it was made for another point count";
  } else if (p.present &&
             (p.min_x != min_x || p.min_y != min_y || p.max_x != max_x || p.max_y != max_y)) {
    why = "it was made for another bounding box";
  } else if (!p.present && (max_x < F64(tree.min_x) || min_x > F64(tree.max_x) ||
                            max_y < F64(tree.min_y) || min_y > F64(tree.max_y))) {
    // Older indexes know only their quadtree's box, which holds every point.
    why = "the bounding box lies outside the index";
  } else if (p.present && p.file_size != 0 && p.file_size != file_size) {
    why = "it was made for a file of another size";
  } else if (p.present && p.file_size != 0 &&
             (!sample_crc(point_file_name, file_size, &crc) || crc != p.sample_crc)) {
    why = "it was made for other contents";
  }
  if (!why) return true;
  print_warning("spatial index '%s' does not belong to '%s': %s. reading without it\n",
                name.c_str(), point_file_name, why);
  return false;
}

bool Seekmap::fits(I64 point_count) const {
  // lastPoint is a zero-based point number. For example, 100 points allow a last point of 99, and
  // 100 fails.
  const I64 last = interval->lastPoint();
  if (last >= point_count) {
    print_message("ERROR (Seekmap): interval end %lld is beyond the %lld points of the file\n",
                  static_cast<long long>(last), static_cast<long long>(point_count));
    return false;
  }
  return true;
}

bool Seekmap::selectFound() {
  // cells counts the cells the tree found, even those that turn out to hold no interval.
  cells = U32(tree.getResultCells().size());
  if (cells == 0) return false;
  for (U32 c : tree.getResultCells()) interval->selectCell(I32(c));
  // The cells found may carry no intervals at all, so a selection can still be empty here.
  if (!interval->hasSelection()) return false;
  interval->merge();
  // full and total come from the merged selection and describe only this query.
  full = interval->getMergedFull();
  total = interval->getMergedTotal();
  return true;
}

bool Seekmap::startQuery() {
  // Clearing have_interval makes seekNext begin at the first interval of the new selection rather
  // than continue an old one.
  have_interval = false;
  interval->merge();  // forgets an earlier selection
  // An index without cells holds no points; its tree is not descended.
  return !interval->getCells().empty();
}

bool Seekmap::intersectRectangle(F64 r_min_x, F64 r_min_y, F64 r_max_x, F64 r_max_y) {
  if (!startQuery()) return false;
  tree.intersectRectangle(r_min_x, r_min_y, r_max_x, r_max_y);
  return selectFound();
}

bool Seekmap::intersectTile(F32 ll_x, F32 ll_y, F32 size) {
  if (!startQuery()) return false;
  tree.intersectTile(ll_x, ll_y, size);
  return selectFound();
}

bool Seekmap::intersectCircle(F64 center_x, F64 center_y, F64 radius) {
  if (!startQuery()) return false;
  tree.intersectCircle(center_x, center_y, radius);
  return selectFound();
}
