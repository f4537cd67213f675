// Reads a point file through the installed library and prints how many
// points it read, how many the header promised and sums of the coordinates.
#include <cstdio>

#include "trevalon/las/io/lasreader_factory.hpp"

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: count_points FILE\n");
    return 1;
  }
  LASreaderFactory f;
  f.add_file_name(argv[1]);
  auto r = f.open();
  if (!r) return 1;
  long long n = 0, sx = 0, sy = 0, sz = 0;
  while (r->read_point()) {
    n++;
    sx += r->point.X;
    sy += r->point.Y;
    sz += r->point.Z;
  }
  std::printf("read %lld header %lld sums %lld %lld %lld\n", n,
              static_cast<long long>(r->point_count), sx, sy, sz);
  return 0;
}
