// Text points: writing and reading 10 million points of "xyzti" on one
// core, in points per second. The write runs first and leaves the file the
// read measures.
#include <benchmark/benchmark.h>

#include <string>

#include "las/core/lasheader.hpp"
#include "las/core/platform.hpp"
#include "las/formats/lasreader_txt.hpp"
#include "las/formats/laswriter_txt.hpp"
#include "tests/support/test_data.hpp"

namespace {

constexpr I64 kPoints = 10000000;

// The function-local static in files() makes both benchmarks use one path, and the temporary
// directory lasts until the program exits.
struct Files {
  TempDir dir;
  // This initializer relies on dir being declared first, so dir exists before text is built.
  std::string text = dir.file("points.txt");
};

Files& files() {
  static Files f;
  return f;
}

void BM_WriteText(benchmark::State& state) {
  LASheader header;
  header.point_data_format = 1;
  header.point_data_record_length = 28;
  header.x_offset = 500000;
  header.y_offset = 4000000;
  LASpoint point;
  point.init_layout(&header, 1, 28, &header);
  Rand15 rand;
  for (auto _ : state) {
    LASwriterTXT writer;
    if (!writer.open(files().text.c_str(), &header, "xyzti")) {
      state.SkipWithError("cannot open the text output");
      return;
    }
    for (I64 i = 0; i < kPoints; i++) {
      // X follows the position within a row of 100000 points and Y follows the row number; i =
      // 250001 gives X = 350007 and Y = 22, each plus noise.
      point.X = I32(i % 100000) * 7 + rand.next();
      point.Y = I32(i / 100000) * 11 + rand.next();
      point.Z = 10000 + rand.next();
      // Times rise by 1e-5 s per point, so the ten million points span 100 s.
      point.gps_time = 400000.0 + F64(i) * 1e-5;
      point.intensity = U16(rand.next());
      writer.write_point(&point);
    }
    if (writer.close() < 0) state.SkipWithError("writing failed");
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
// A single iteration writes the file once, and registering it before the read makes it run first
// in the default order.
BENCHMARK(BM_WriteText)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReadText(benchmark::State& state) {
  // If the write benchmark is filtered out or fails, the file is absent and the read skips.
  if (!platform::file_exists(files().text.c_str())) {
    state.SkipWithError("the write benchmark makes the file");
    return;
  }
  I64 points = 0;
  for (auto _ : state) {
    LASreaderTXT reader;
    if (!reader.open(files().text.c_str(), 0, "xyzti")) {
      state.SkipWithError("cannot open the text input");
      return;
    }
    while (reader.read_point()) points++;
    reader.close();
  }
  // points accumulates across all iterations, so it is compared with iterations times kPoints.
  if (points != state.iterations() * kPoints) state.SkipWithError("points went missing");
  state.SetItemsProcessed(points);
}
BENCHMARK(BM_ReadText)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
