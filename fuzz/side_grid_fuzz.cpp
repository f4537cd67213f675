// Reads arbitrary bytes as a grid, shape or vertex-list side format: the
// first byte picks the reader (ASCII grid, ASCII grid with decimal commas,
// raster with a fixed description, DTM, shapefile, PLY) and whether the
// points are rescaled, reoffset or both; the rest is the file. Every failure
// must be a clean error and no reader may deliver more points than it
// announced.
//
//   side_grid_fuzz -max_len=65536 -close_fd_mask=2 -malloc_limit_mb=1024 /tmp/corpus
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "las/formats/lasreader_asc.hpp"
#include "las/formats/lasreader_bil.hpp"
#include "las/formats/lasreader_dtm.hpp"
#include "las/formats/lasreader_ply.hpp"
#include "las/formats/lasreader_shp.hpp"

namespace {

constexpr I64 kMaxPoints = 20000;

bool write_file(const std::string& name, const void* data, size_t size) {
  FILE* f = fopen(name.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = size == 0 || fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && written;
}

// Reads every point twice, as the tool does after a first look.
template <class Reader, class Open>
void read_all(Reader& reader, Open open, bool announced_is_final) {
  for (int pass = 0; pass < 2; pass++) {
    if (!open()) return;
    I64 n = 0;
    while (n < kMaxPoints && reader.read_point()) n++;
    if (announced_is_final && n > reader.point_count) abort();
    reader.close();
  }
}

// The requantizations the reader factory asks for, chosen by `variant`.
void request(LASreaderSide& reader, int variant) {
  if (variant & 1) reader.request_rescale(0.001, 0.001, 0.1);
  if (variant & 2) reader.request_reoffset(1000.0, -2000.0, 0.0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string base = std::string("/tmp/side_grid_fuzz_") + std::to_string(getpid());
  const int kind = data[0] % 6;
  const int variant = (data[0] / 6) % 4;
  const char* const kExtensions[6] = {".asc", ".asc", ".bil", ".dtm", ".shp", ".ply"};
  const std::string name = base + kExtensions[kind];
  if (!write_file(name, data + 1, size - 1)) return 0;
  if (kind <= 1) {
    LASreaderASC reader;
    request(reader, variant);
    read_all(
        reader, [&] { return reader.open(name.c_str(), kind == 1); }, true);
  } else if (kind == 2) {
    const char hdr[] = "ncols 7\nnrows 5\nnbands 2\nnbits 16\npixeltype signedint\nnodata 0\n";
    if (write_file(base + ".hdr", hdr, sizeof(hdr) - 1)) {
      LASreaderBIL reader;
      request(reader, variant);
      read_all(
          reader, [&] { return reader.open(name.c_str()); }, true);
    }
    remove((base + ".hdr").c_str());
  } else if (kind == 3) {
    LASreaderDTM reader;
    request(reader, variant);
    read_all(
        reader, [&] { return reader.open(name.c_str()); }, true);
  } else if (kind == 5) {
    LASreaderPLY reader;
    request(reader, variant);
    read_all(
        reader, [&] { return reader.open(name.c_str()); }, true);
  } else {
    // The shapefile's count is an estimate until the end.
    LASreaderSHP reader;
    request(reader, variant);
    read_all(
        reader, [&] { return reader.open(name.c_str()); }, false);
  }
  remove(name.c_str());
  return 0;
}
