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
  std::unique_ptr<LASinterval> interval = std::make_unique<LASinterval>();
  bool have_interval = false;
};
