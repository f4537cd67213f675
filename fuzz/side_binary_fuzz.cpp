// Reads arbitrary bytes as a binary side-format point file: the first byte
// picks the reader (even: the "CXYZ" point files, odd: QFIT) and whether the
// first reading rescales, reoffsets or both; the rest is the file. Every failure must be a clean
// error; a file that opened must deliver at most the points its header counts, and whatever the
// writer of that format makes of them must open again.
//
//   side_binary_fuzz -max_len=65536 -close_fd_mask=2 -malloc_limit_mb=1024 /tmp/corpus
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "las/formats/lasreader_bin.hpp"
#include "las/formats/lasreader_qfit.hpp"
#include "las/formats/laswriter_bin.hpp"
#include "las/formats/laswriter_qfit.hpp"

namespace {

constexpr I64 kMaxPoints = 5000;

// A file of the process's own with the given bytes; empty name on failure.
std::string write_temporary(const uint8_t* data, size_t size, const char* suffix) {
  std::string name = std::string("/tmp/side_binary_fuzz_") + std::to_string(getpid()) + suffix;
  FILE* f = fopen(name.c_str(), "wb");
  if (f == nullptr) return "";
  const bool written = size == 0 || fwrite(data, 1, size, f) == size;
  if (fclose(f) != 0 || !written) return "";
  return name;
}

template <class Reader>
void read_all(const std::string& name, int variant) {
  Reader reader;
  if (variant & 1) reader.request_rescale(0.0001, 0.0001, 0.01);
  if (variant & 2) reader.request_reoffset(-50.0, 40.0, 10.0);
  if (!reader.open(name.c_str())) return;
  I64 n = 0;
  while (n < kMaxPoints && reader.read_point()) n++;
  if (n > reader.point_count) abort();
  reader.close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool qfit = data[0] & 1;
  const int variant = (data[0] >> 2) & 3;
  const std::string name = write_temporary(data + 1, size - 1, qfit ? ".qi" : ".bin");
  if (name.empty()) return 0;
  if (qfit) {
    read_all<LASreaderQFIT>(name, variant);
    LASreaderQFIT reader;
    // Written back under the reader's header, the points must open again.
    if (reader.open(name.c_str())) {
      const std::string out = name + ".out.qi";
      LASwriterQFIT writer;
      if (writer.open(out.c_str(), &reader.header, 0)) {
        I64 n = 0;
        while (n < kMaxPoints && reader.read_point() && writer.write_point(&reader.point)) n++;
        writer.close();
        LASreaderQFIT again;
        if (!again.open(out.c_str())) abort();
      }
      remove(out.c_str());
    }
  } else {
    read_all<LASreaderBIN>(name, variant);
    LASreaderBIN reader;
    if (reader.open(name.c_str())) {
      const std::string out = name + ".out.bin";
      LASwriterBIN writer;
      if (writer.open(out.c_str(), &reader.header, (data[0] & 2) ? "ts16" : "ts8")) {
        I64 n = 0;
        while (n < kMaxPoints && reader.read_point() && writer.write_point(&reader.point)) n++;
        writer.close();
        LASreaderBIN again;
        if (!again.open(out.c_str())) abort();
      }
      remove(out.c_str());
    }
  }
  remove(name.c_str());
  return 0;
}
