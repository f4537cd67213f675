// An -inside_tile query over about 1% of a 20-million-point survey, read
// through the indexer's index and without it, in one run. The surveys and
// their indexes are made once, before the first measurement: LAS with an
// SKX file beside it, VZK with the index stored inside.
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
  std::string file;
  F32 ll_x = 0, ll_y = 0, size = 0;
  bool ready = false;
  explicit Survey(bool vzk) : file(dir.file(vzk ? "survey.vzk" : "survey.las")) {
    SurveySpec spec;
    spec.flightlines = 8;
    spec.points = kPoints;
    Seekmap index;
    if (!write_survey(spec, file) || !build_index(file.c_str(), {}, &index) ||
        !(vzk ? append_index(file.c_str(), index) : write_index_file(file.c_str(), index))) {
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

Survey& survey(bool vzk) {
  static Survey las(false);
  if (!vzk) return las;
  static Survey compressed(true);
  return compressed;
}

void BM_InsideTile(benchmark::State& state) {
  Survey& s = survey(state.range(1) != 0);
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
      reader.load_index(s.file.c_str());  // the VZK one comes with the file
      if (!reader.get_index()) {
        state.SkipWithError("no index");
        return;
      }
    } else {
      reader.set_index(nullptr);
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

// Arguments: 1 reads through the index, 0 reads every point; 0 LAS, 1 VZK.
BENCHMARK(BM_InsideTile)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
