// Reads bytes as the swath sums a first pass of a spread run hands the task
// that makes the images: the header, its geo keys and every tile, as they
// are and with their checksums set to fit, up to the three images.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "tool/stage_swath.hpp"

namespace {

void make_images(const std::string& base, const std::string& bytes) {
  const std::string path = base + ".ssw";
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) return;
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
  // The run's print and input count as the file states them, so that the
  // damage reaches past the checks that compare them.
  StagePrint print;
  U32 inputs = 1;
  if (bytes.size() >= 36) {
    memcpy(&print.settings, bytes.data() + 16, 8);
    memcpy(&print.inputs, bytes.data() + 24, 8);
    memcpy(&inputs, bytes.data() + 32, 4);
  }
  if (inputs >= 1 && inputs <= 64) {
    SwathSummary summary;
    make_swath_images_from_stages({path}, print, inputs, base + "_dz.tif", base + "_count.tif",
                                  base + "_ssi.tif", &summary);
  }
  for (const char* end : {".ssw", "_dz.tif", "_count.tif", "_ssi.tif"}) {
    remove((base + end).c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string base = "/tmp/swath_stage_fuzz." + std::to_string(long(getpid()));
  std::string bytes(reinterpret_cast<const char*>(data), size);
  make_images(base, bytes);
  if (seal_stage_swath(bytes)) make_images(base, bytes);
  return 0;
}
