// Point-wise compression of point formats 1 and 3: points per second through
// the record streams, and the compressed size as a fraction of the records.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

#include "bench/survey_records.hpp"
#include "tests/las/codec/codec_test_util.hpp"
#include "tests/support/test_data.hpp"

using namespace codec_test;

namespace {

constexpr U32 kPoints = 500000;

// Each record's items are written straight from the raw buffer through per-item pointers, so the
// encode loop copies nothing into a point.
struct Workload {
  Vorzak config;
  U16 recordLength = 0;
  std::vector<U8> records;  // raw records back to back
  // itemPointers[i][j] points at item j of record i inside records; these pointers stay valid only
  // while records is not resized.
  std::vector<std::vector<const U8*>> itemPointers;
  std::vector<U8> compressed;
};

void prepare(Workload& w, U8 type, U16 length, const std::vector<Record>& records) {
  w.config = makeConfig(type, length, 2, 2, 50000);
  w.recordLength = length;
  w.records.clear();
  // Every record is appended before any pointer is taken, because an append may move the buffer.
  for (const Record& r : records) w.records.insert(w.records.end(), r.begin(), r.end());
  w.itemPointers.assign(records.size(), {});
  for (size_t i = 0; i < records.size(); i++) {
    // Records are assumed to be exactly length bytes each: with length 28, record 2 starts at byte
    // 56, and its second item starts at 56 plus the first item's size.
    size_t offset = i * length;
    for (const LASitem& item : w.config.items) {
      w.itemPointers[i].push_back(w.records.data() + offset);
      offset += item.size;
    }
  }
  // The compressed form is built once here from the Record vectors and is what BM_Decode reads in
  // every iteration.
  w.compressed = encode(w.config.items, &w.config, records).bytes;
}

// The point records of a shared LAS sample with their type and length;
// empty when the shared folder or the file is missing.
std::vector<Record> sampleFile(const char* name, U8& type, U16& length) {
  const std::string dir = shared_las_dir();
  std::vector<Record> records;
  // On failure the result is empty, though type and length may already have been set by the read.
  if (dir.empty() || !read_las_records(dir + "/" + name, type, length, records)) return {};
  return records;
}

// A real sample repeated, shifted in X and time, up to kPoints records.
std::vector<Record> repeatedSample(const char* name, U8 type) {
  U8 fileType = 0;
  U16 length = 0;
  const std::vector<Record> sample = sampleFile(name, fileType, length);
  // A sample is rejected if its type differs or its records carry extra bytes, since the workload
  // is prepared with the base record length.
  if (sample.empty() || fileType != type || length != base_point_size(type)) return {};
  std::vector<Record> records;
  records.reserve(kPoints);
  for (U32 round = 0; records.size() < kPoints; round++) {
    for (const Record& r : sample) {
      if (records.size() == kPoints) break;
      // Each round shifts X, bytes 0 to 3, by 100000 units and the GPS time, bytes 20 to 27, by
      // 1000 s; in round 2, for example, X gains 200000 and the time gains 2000 s, so repeated
      // copies do not coincide.
      Record copy = r;
      U32 x;
      memcpy(&x, &copy[0], 4);
      x += round * 100000u;
      memcpy(&copy[0], &x, 4);
      F64 t;
      memcpy(&t, &copy[20], 8);
      t += 1000.0 * round;
      memcpy(&copy[20], &t, 8);
      records.push_back(std::move(copy));
    }
  }
  return records;
}

// Source 0: the tests' noisy survey-like pattern (random intensities,
// classes and returns); source 1: a real sample repeated (vegetation_1_3.las
// for type 1, 4_6_crop.las for type 3); source 2: the survey generator's
// flightlines.
const Workload& workload(U8 type, int source) {
  // One workload per type and source: type 1 uses row 0 and any other type row 1. Empty records
  // mark a workload not yet built, so a source that yields nothing is tried again on every call.
  static Workload workloads[2][3];
  Workload& w = workloads[type == 1 ? 0 : 1][source];
  if (w.records.empty()) {
    const U16 length = base_point_size(type);
    std::vector<Record> records =
        source == 2   ? bench_data::surveyRecords(type, kPoints)
        : source == 1 ? repeatedSample(type == 1 ? "vegetation_1_3.las" : "4_6_crop.las", type)
                      : makeRecords(type, length, Pattern::Realistic, kPoints, 42);
    if (!records.empty()) prepare(w, type, length, records);
  }
  return w;
}

void encodeAll(const Workload& w, ByteStreamOutArrayLE& out) {
  LASrecordWriter writer;
  writer.configure(U32(w.config.items.size()), w.config.items.data(), &w.config);
  writer.attach(&out);
  for (const auto& pointers : w.itemPointers) writer.write_record(pointers.data());
  writer.finish();
}

void BM_Encode(benchmark::State& state) {
  const Workload& w = workload(U8(state.range(0)), int(state.range(1)));
  if (w.records.empty()) {
    state.SkipWithError("shared LAS samples not found");
    return;
  }
  // The output is pre-sized to the raw record bytes and reset in each iteration, so after the loop
  // out.size() is the size of one encoding, which the fraction uses.
  ByteStreamOutArrayLE out(I64(w.records.size()));
  for (auto _ : state) {
    out.reset();
    encodeAll(w, out);
    benchmark::DoNotOptimize(out.data());
  }
  const double points = double(w.itemPointers.size());
  state.SetItemsProcessed(state.iterations() * I64(points));
  // kIsRate divides the total point count by the elapsed time, giving points per second under its
  // own name.
  state.counters["points_per_s"] =
      benchmark::Counter(points * state.iterations(), benchmark::Counter::kIsRate);
  // For example, 500000 records of 28 bytes make 14000000 raw bytes; an output of 7000000 bytes
  // gives a fraction of 0.5.
  state.counters["fraction"] = double(out.size()) / double(w.records.size());
}

void BM_Decode(benchmark::State& state) {
  const Workload& w = workload(U8(state.range(0)), int(state.range(1)));
  if (w.records.empty()) {
    state.SkipWithError("shared LAS samples not found");
    return;
  }
  LASscaleOffset so;
  LASpoint point;
  point.init_items(&so, w.config.items, nullptr);
  U64 check = 0;
  for (auto _ : state) {
    // A new stream and reader in each iteration make every pass start decoding at the first byte
    // of w.compressed.
    ByteStreamInArrayLE in(w.compressed.data(), I64(w.compressed.size()));
    LASrecordReader reader;
    reader.configure(U32(w.config.items.size()), w.config.items.data(), &w.config);
    reader.attach(&in);
    for (size_t i = 0; i < w.itemPointers.size(); i++) {
      if (!reader.read_record(point.item_targets.data())) {
        // The reader's error text becomes the skip message, and returning ends this benchmark.
        state.SkipWithError(reader.error_text().c_str());
        return;
      }
      check += U32(point.X);
    }
  }
  benchmark::DoNotOptimize(check);
  const double points = double(w.itemPointers.size());
  state.SetItemsProcessed(state.iterations() * I64(points));
  state.counters["points_per_s"] =
      benchmark::Counter(points * state.iterations(), benchmark::Counter::kIsRate);
}

// Types 1 and 3 crossed with sources 0, 1 and 2 register six runs of each benchmark.
BENCHMARK(BM_Encode)->ArgsProduct({{1, 3}, {0, 1, 2}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->ArgsProduct({{1, 3}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

// The shared samples: compressed size as a fraction of their point records.
void BM_SharedSample(benchmark::State& state, const char* name) {
  U8 type = 0;
  U16 length = 0;
  const std::vector<Record> records = sampleFile(name, type, length);
  if (records.empty()) {
    state.SkipWithError("shared sample not found");
    return;
  }
  // Each run builds its own uncached workload before the timing loop, so preparation is not
  // measured.
  Workload w;
  prepare(w, type, length, records);
  ByteStreamOutArrayLE out;
  for (auto _ : state) {
    out.reset();
    encodeAll(w, out);
  }
  state.SetItemsProcessed(state.iterations() * I64(records.size()));
  // The point count is reported because it differs from file to file.
  state.counters["points"] = double(records.size());
  state.counters["fraction"] = double(out.size()) / double(w.records.size());
}

// Each capture passes a file name, and a run whose file is missing skips itself.
BENCHMARK_CAPTURE(BM_SharedSample, simple, "simple.las");
BENCHMARK_CAPTURE(BM_SharedSample, autzen, "autzen.las");
BENCHMARK_CAPTURE(BM_SharedSample, extrabytes, "extrabytes.las");
BENCHMARK_CAPTURE(BM_SharedSample, crop_4_6, "4_6_crop.las");
BENCHMARK_CAPTURE(BM_SharedSample, vegetation_1_3, "vegetation_1_3.las");
BENCHMARK_CAPTURE(BM_SharedSample, simple1_3, "simple1_3.las");
BENCHMARK_CAPTURE(BM_SharedSample, epsg_4326, "epsg_4326.las");
BENCHMARK_CAPTURE(BM_SharedSample, prec3, "prec3.las");

}  // namespace
