// Reads bytes as a spatial index and, when they pass, asks it the area
// queries a reader would: the whole box, a corner tile and a circle, then
// walks the merged runs. Seeds come from skx_seeds.
#include <cstddef>
#include <cstdint>

#include "las/core/bytestream_in.hpp"
#include "las/index/seekmap.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteStreamInArrayLE stream(data, I64(size));
  Seekmap index;
  if (!index.read(&stream)) return 0;
  index.fits(I64(1) << 32);
  const LASquadtree& tree = index.quadtree();
  const F64 x0 = tree.min_x, y0 = tree.min_y, x1 = tree.max_x, y1 = tree.max_y;
  const F64 w = x1 - x0, h = y1 - y0;
  auto walk = [&](bool found) {
    U32 start, end;
    U64 runs = 0;
    while (found && index.intervals().nextInterval(&start, &end)) {
      if (end < start) __builtin_trap();
      runs++;
    }
    return runs;
  };
  walk(index.intersectRectangle(x0 - 1, y0 - 1, x1 + 1, y1 + 1));
  walk(index.intersectRectangle(x0 + w / 3, y0 + h / 3, x0 + w / 2, y0 + h / 2));
  walk(index.intersectTile(F32(x0), F32(y0), F32(w / 4)));
  walk(index.intersectCircle(x0 + w / 2, y0 + h / 2, w / 5));
  return 0;
}
