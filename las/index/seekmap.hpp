// A spatial index read from an SKX file or from a compressed file: tells an
// area query which runs of points to read.
#pragma once

#include <memory>
#include <string>

#include "las/core/types.hpp"
#include "las/index/lasinterval.hpp"
#include "las/index/lasquadtree.hpp"

class ByteStreamIn;
class ByteStreamOut;

// What an index knows of the point file it was made for, so that an index
// left beside another version of that file is not trusted: the header's
// point count and box, and the file's size with a CRC-32 of samples of its
// bytes (size 0: no samples, as in an index stored inside its file).
struct SeekmapPrint {
  bool present = false;  // indexes of older versions carry none
  I64 point_count = 0;
  F64 min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  I64 file_size = 0;
  U32 sample_crc = 0;
};

class Seekmap {
 public:
  // The index file that belongs to a point file: its last three characters
  // become "skx", or "SKX" for upper-case names.
  static std::string indexNameFor(const char* point_file_name);

  // Reads the index beside a point file; false silently when there is none.
  bool readFor(const char* point_file_name);
  // Reads an index from a stream positioned at its signature.
  bool read(ByteStreamIn* stream);
  bool write(ByteStreamOut* stream) const;

  // True when at least one interval was selected.
  bool intersectRectangle(F64 r_min_x, F64 r_min_y, F64 r_max_x, F64 r_max_y);
  bool intersectTile(F32 ll_x, F32 ll_y, F32 size);
  bool intersectCircle(F64 center_x, F64 center_y, F64 radius);

  // Called before every point read of an area query; false ends the reading.
  // Any reader with seek(index) and points_read will do, so that the index
  // does not depend on the reader family.
  template <class Reader>
  bool seekNext(Reader& reader) {
    if (!have_interval) {
      if (!interval->nextInterval(&start, &end)) return false;
      have_interval = true;
      if (!reader.seek(I64(start))) {
        have_interval = false;
        return false;
      }
    }
    if (reader.points_read == I64(end)) have_interval = false;
    return true;
  }

  // False (with a message) when the intervals reach beyond `point_count`.
  bool fits(I64 point_count) const;

  // Whether the index read by readFor belongs to the point file as it is
  // now: not older than the file, and made for its point count, its box and
  // its bytes. False after one warning that says why.
  bool belongs_to(const char* point_file_name, I64 point_count, F64 min_x, F64 min_y, F64 max_x,
                  F64 max_y) const;
  // A CRC-32 of up to 64 blocks of 4 KiB spread evenly over the first
  // `size` bytes of a file (all of them when that is less); false when the
  // file cannot be read that far. Cheap next to a query, and records that
  // moved change it.
  static bool sample_crc(const char* file_name, I64 size, U32* crc);

  const SeekmapPrint& print() const { return fingerprint; }
  void set_print(const SeekmapPrint& p) { fingerprint = p; }

  U32 getFull() const { return full; }
  U32 getTotal() const { return total; }
  U32 getCells() const { return cells; }
  LASquadtree& quadtree() { return tree; }
  LASinterval& intervals() { return *interval; }

 private:
  // Forgets the last selection; false when the index holds no cells.
  bool startQuery();
  bool selectFound();

  U32 start = 0, end = 0;
  U32 full = 0, total = 0, cells = 0;
  LASquadtree tree;
  SeekmapPrint fingerprint;
  std::unique_ptr<LASinterval> interval = std::make_unique<LASinterval>();
  bool have_interval = false;
};
