#include "las/index/seekmap.hpp"

#include <cstring>
#include <vector>

#include "las/core/bytestream_in.hpp"
#include "las/core/messages.hpp"
#include "las/core/platform.hpp"
#include "las/index/index_io.hpp"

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
  std::unique_ptr<FILE, int (*)(FILE*)> file(platform::open_file(name.c_str(), "rb"), fclose);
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
  if (ferror(file.get())) {
    print_message("ERROR (Seekmap): cannot read '%s'\n", name.c_str());
    return false;
  }
  ByteStreamInArrayLE stream(bytes.data(), I64(bytes.size()));
  return read(&stream);
}

bool Seekmap::read(ByteStreamIn* stream) {
  tree = LASquadtree();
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
  const U32 last_cell = tree.levelOffset[tree.levels + 1];
  for (const auto& entry : interval->getCells()) {
    // A cell deeper than the tree's levels could never be found by a query.
    if (U32(entry.first) >= last_cell) {
      print_message("ERROR (Seekmap): cell index %d is beyond the %u levels of the quadtree\n",
                    entry.first, tree.levels);
      interval = std::make_unique<LASinterval>(1000);
      return false;
    }
    tree.markCell(U32(entry.first));
  }
  return true;
}

bool Seekmap::write(ByteStreamOut* stream) const {
  const U32 version = 0;
  return index_io::put_signature(stream, "SKXF") && index_io::put4(stream, &version) &&
         tree.write(stream) && interval->write(stream);
}

bool Seekmap::fits(I64 point_count) const {
  const I64 last = interval->lastPoint();
  if (last >= point_count) {
    print_message("ERROR (Seekmap): interval end %lld is beyond the %lld points of the file\n",
                  static_cast<long long>(last), static_cast<long long>(point_count));
    return false;
  }
  return true;
}

bool Seekmap::selectFound() {
  cells = U32(tree.getResultCells().size());
  if (cells == 0) return false;
  for (U32 c : tree.getResultCells()) interval->selectCell(I32(c));
  if (!interval->hasSelection()) return false;
  interval->merge();
  full = interval->getMergedFull();
  total = interval->getMergedTotal();
  return true;
}

bool Seekmap::startQuery() {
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
