// Chunks decoded ahead and compressed on worker threads: points per second
// through the record streams by thread count (the benchmark's argument).
// On a machine shared with other work, compare the thread counts of one run.
#include <benchmark/benchmark.h>

#include "tests/las/codec/codec_test_util.hpp"

using namespace codec_test;

namespace {

constexpr U32 kPoints = 400000;

struct Workload {
  Vorzak config;
  std::vector<Record> records;
  std::vector<U8> compressed;
};

const Workload& workload() {
  // The lambda runs once, on the first call, and both benchmarks share its result; that first call
  // happens before either timing loop starts, so generating and encoding the records is never
  // measured.
  static const Workload w = [] {
    Workload made;
    made.config = makeConfig(1, 28, Vorzak::POINTWISE_CHUNKED, 2, 50000);
    made.records = makeRecords(1, 28, Pattern::Realistic, kPoints, 7);
    // The compressed bytes come from the same config the decode benchmark later hands to its
    // reader, so the two must stay in step.
    made.compressed = encode(made.config.items, &made.config, made.records).bytes;
    return made;
  }();
  return w;
}

void BM_DecodeChunks(benchmark::State& state) {
  const Workload& w = workload();
  LASscaleOffset so;
  LASpoint p;
  // The reader writes each decoded item through p's item_targets, so p must be initialised with
  // the same items as the config.
  p.init_items(&so, w.config.items, nullptr);
  for (auto _ : state) {
    // A fresh reader in each iteration puts thread setup, configure and attach inside the measured
    // time; the thread count comes from the argument, 1, 2 or 4.
    LASrecordReader reader;
    reader.set_threads(U32(state.range(0)));
    reader.set_record_count(kPoints);
    ByteStreamInArrayLE in(w.compressed.data(), I64(w.compressed.size()));
    reader.configure(U32(w.config.items.size()), w.config.items.data(), &w.config);
    reader.attach(&in);
    I64 sum = 0;
    for (U32 i = 0; i < kPoints; i++) {
      if (!reader.read_record(p.item_targets.data())) state.SkipWithError("decoding failed");
      // Summing X gives the decoded points a use that DoNotOptimize can pin.
      sum += p.X;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
// Wall-clock time is used because worker threads do the compression, and the main thread's CPU
// time alone would not show their work.
BENCHMARK(BM_DecodeChunks)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeChunks(benchmark::State& state) {
  const Workload& w = workload();
  LASscaleOffset so;
  LASpoint p;
  p.init_items(&so, w.config.items, nullptr);
  // One output buffer, sized to the compressed data plus 4096 bytes of slack, is reused and reset
  // in each iteration.
  ByteStreamOutArrayLE out(I64(w.compressed.size()) + 4096);
  for (auto _ : state) {
    LASrecordWriter writer;
    writer.set_threads(U32(state.range(0)));
    out.reset();
    writer.configure(U32(w.config.items.size()), w.config.items.data(), &w.config);
    writer.attach(&out);
    for (const Record& r : w.records) {
      // restore copies the record's bytes into p's fields, which the writer then reads through
      // item_targets.
      restore(p, r);
      writer.write_record(p.item_targets.data());
    }
    if (!writer.finish()) state.SkipWithError("encoding failed");
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_EncodeChunks)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
