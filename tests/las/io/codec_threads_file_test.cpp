// Whole files through the reader and writer with one thread and with every
// core the codec may use: the written files are the same bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "las/codec/chunk_pipeline.hpp"
#include "las/core/platform.hpp"
#include "las/io/lasreader_las.hpp"
#include "las/io/laswriter_las.hpp"
#include "tests/support/las_builder.hpp"
#include "tests/support/test_data.hpp"

namespace {

// Copies every point of `from` to `to` with `compressor` and a small chunk
// size, so that even the small samples have several chunks.
bool copy_file(const std::string& from, const std::string& to, U32 compressor) {
  testing::internal::CaptureStderr();
  bool ok = false;
  {
    LASreaderLAS reader;
    LASwriterLAS writer;
    if (reader.open(from.c_str()) && writer.open(to.c_str(), &reader.header, compressor, 2, 1000)) {
      ok = true;
      while (ok && reader.read_point()) ok = writer.write_point(&reader.point);
      ok = ok && !reader.failed() && writer.close() >= 0;
    }
  }
  testing::internal::GetCapturedStderr();
  return ok;
}

struct ThreadsReset {
  ~ThreadsReset() { set_codec_threads(0); }
};

TEST(CodecThreadsFiles, OutputsAreTheSameBytesForOneTwoAndFourThreads) {
  const std::string dir = shared_vzk_dir();
  if (dir.empty()) GTEST_SKIP() << "sample compressed files not found (../shared/testdata/vzk)";
  ThreadsReset reset;
  TempDir temp;
  // point types 1, 3 and 6 to 10
  struct Sample {
    const char* name;
    U32 compressor;
  };
  // point types 1, 3 and 6 to 10
  const Sample kSamples[] = {{"syn_f1", 2}, {"syn_f3", 2}, {"syn_f6", 3}, {"syn_f7", 3},
                             {"syn_f8", 3}, {"syn_f9", 3}, {"syn_f10", 3}};
  for (const Sample& sample : kSamples) {
    SCOPED_TRACE(sample.name);
    const std::string vzk = dir + "/" + sample.name + ".vzk";
    const std::string las = dir + "/" + sample.name + ".las";
    const U32 compressor = sample.compressor;
    // The chunked file the first run writes with one thread is read next.
    const std::string chunked = temp.file("1coded.vzk");
    struct Run {
      const std::string& from;
      const char* to;
      U32 compressor;
    } runs[] = {{las, "coded.vzk", compressor},
                {chunked, "decoded.las", 0},
                {chunked, "again.vzk", compressor},
                {vzk, "golden.las", 0}};
    for (const Run& run : runs) {
      SCOPED_TRACE(run.to);
      std::vector<U8> one;
      for (U32 threads : {1u, 2u, 4u}) {
        set_codec_threads(threads);
        const std::string out = temp.file(std::to_string(threads) + run.to);
        ASSERT_TRUE(copy_file(run.from, out, run.compressor)) << threads << " threads";
        const std::vector<U8> bytes = read_bytes_file(out);
        ASSERT_GT(bytes.size(), 227u);
        if (threads == 1) {
          one = bytes;
        } else {
          EXPECT_TRUE(bytes == one) << threads << " threads";
        }
      }
    }
  }
}

}  // namespace
