// An -inside_tile query over about 1% of a 20-million-point survey, read
// through the indexer's index and without it, in one run. The survey and
// its index are made once, before the first measurement.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "las/index/seekmap.hpp"
#include "las/io/lasindexer.hpp"
#include "las/io/lasreader_las.hpp"
#include "tests/support/test_data.hpp"
#include "tools/survey_generator.hpp"

namespace {

constexpr I64 kPoints = 20000000;

struct Survey {
  TempDir dir;
  std::string file = dir.file("survey.las");
  F32 ll_x = 0, ll_y = 0, size = 0;
  bool ready = false;
  Survey() {
    SurveySpec spec;
    spec.flightlines = 8;
    spec.points = kPoints;
    Seekmap index;
    if (!write_survey(spec, file) || !build_index(file.c_str(), {}, &index) ||
        !write_index_file(file.c_str(), index)) {
      fprintf(stderr, "cannot make the indexed survey '%s'\n", file.c_str());
      return;
    }
    LASreaderLAS reader;
    if (!reader.open(file.c_str())) return;
    const LASheader& h = reader.header;
    // A square of 1% of the box's area around its centre.
    size = F32(std::sqrt(0.01 * (h.max_x - h.min_x) * (h.max_y - h.min_y)));
    ll_x = F32((h.min_x + h.max_x) / 2 - size / 2);
    ll_y = F32((h.min_y + h.max_y) / 2 - size / 2);
    ready = true;
  }
};

Survey& survey() {
  static Survey s;
  return s;
}

void BM_InsideTile(benchmark::State& state) {
  Survey& s = survey();
  if (!s.ready) {
    state.SkipWithError("no survey");
    return;
  }
  const bool with_index = state.range(0) != 0;
  I64 delivered = 0;
  I64 scanned = 0;
  I64 runs = 0;
  for (auto _ : state) {
    LASreaderLAS reader;
    if (!reader.open(s.file.c_str())) {
      state.SkipWithError("cannot open the survey");
      return;
    }
    if (with_index) {
      reader.load_index(s.file.c_str());
      if (!reader.get_index()) {
        state.SkipWithError("no index");
        return;
      }
    }
    reader.inside_tile(s.ll_x, s.ll_y, s.size);
    delivered = 0;
    while (reader.read_point()) delivered++;
    scanned = with_index ? I64(reader.get_index()->getTotal()) : reader.point_count;
    runs = with_index ? I64(reader.get_index()->intervals().getMerged().size()) : 1;
    benchmark::DoNotOptimize(delivered);
  }
  state.counters["delivered"] = F64(delivered);
  state.counters["scanned"] = F64(scanned);
  state.counters["runs"] = F64(runs);
}

}  // namespace

// Argument: 1 reads through the index, 0 reads every point.
BENCHMARK(BM_InsideTile)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
