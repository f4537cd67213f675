// Chunks decoded ahead and compressed on worker threads: the bytes and
// records are those of one thread, and faults are found and told alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/las/codec/codec_test_util.hpp"
#include "tests/las/codec/point14_test_util.hpp"

namespace {

using Record = std::vector<U8>;

struct Case {
  std::string name;
  Vorzak config;
  std::vector<Record> records;
  bool extended;  // point types 6-10: stored records move through the raw items
};

void load(const Case& c, LASpoint& p, const Record& r) {
  if (c.extended) {
    p14test::loadRecord(p, r);
  } else {
    codec_test::restore(p, r);
  }
}

Record store(const Case& c, const LASpoint& p) {
  return c.extended ? p14test::storeRecord(p) : codec_test::snapshot(p);
}

// Every point type, with and without extra bytes, in chunks of `chunk`
// records (0: adaptive) over `count` records, so that the last chunk is short.
std::vector<Case> everyType(U32 chunk, U32 count) {
  std::vector<Case> cases;
  const U16 legacySize[] = {20, 28, 26, 34, 57, 63};
  for (U8 type = 0; type <= 5; type++) {
    for (U16 extra : {0, 3}) {
      Case c;
      c.name = "type " + std::to_string(type) + " extra " + std::to_string(extra);
      const U16 size = U16(legacySize[type] + extra);
      c.config = codec_test::makeConfig(type, size, Vorzak::POINTWISE_CHUNKED, 2, chunk);
      c.records = codec_test::makeRecords(type, size, codec_test::Pattern::Realistic, count, type);
      c.extended = false;
      cases.push_back(c);
    }
  }
  for (U8 type = 6; type <= 10; type++) {
    for (U16 extra : {0, 3}) {
      for (U16 version : {3, 4}) {
        Case c;
        c.name = "type " + std::to_string(type) + " extra " + std::to_string(extra) + " version " +
                 std::to_string(version);
        const std::vector<LASitem> items = p14test::itemsFor(type, extra, version);
        c.config = p14test::layeredConfig(items, chunk);
        c.records = p14test::makeRecords(items, p14test::Pattern::Channels, count, type);
        c.extended = true;
        cases.push_back(c);
      }
    }
  }
  return cases;
}

std::vector<U8> encodeWith(const Case& c, U32 threads, U32 endChunkEvery = 0) {
  LASscaleOffset so;
  LASpoint p;
  p.init_items(&so, c.config.items, nullptr);
  LASrecordWriter writer;
  writer.set_threads(threads);
  ByteStreamOutArrayLE out;
  EXPECT_TRUE(writer.configure(U32(c.config.items.size()), c.config.items.data(), &c.config));
  EXPECT_TRUE(writer.attach(&out));
  for (size_t i = 0; i < c.records.size(); i++) {
    load(c, p, c.records[i]);
    EXPECT_TRUE(writer.write_record(p.item_targets.data()));
    if (endChunkEvery && (i + 1) % endChunkEvery == 0) {
      EXPECT_TRUE(writer.end_chunk());
    }
  }
  EXPECT_TRUE(writer.finish());
  return std::vector<U8>(out.data(), out.data() + out.size());
}

// What a reader gives: the records, and each failure with the number of
// records before it; reading goes on after failures, as far as it can.
struct Reading {
  std::vector<Record> records;
  std::vector<std::string> events;
  bool operator==(const Reading& o) const { return records == o.records && events == o.events; }
};

Reading readWith(const Case& c, const std::vector<U8>& bytes, U32 threads,
                 const std::vector<U32>& seeks = {}) {
  LASscaleOffset so;
  LASpoint p;
  p.init_items(&so, c.config.items, nullptr);
  LASrecordReader reader;
  reader.set_threads(threads);
  reader.set_record_count(c.records.size());
  ByteStreamInArrayLE in(bytes.data(), I64(bytes.size()));
  Reading r;
  EXPECT_TRUE(reader.configure(U32(c.config.items.size()), c.config.items.data(), &c.config));
  EXPECT_TRUE(reader.attach(&in));
  U32 current = 0;
  size_t nextSeek = 0;
  U32 failures = 0;
  while (current < c.records.size() && failures < 6) {
    // A seek pair: after reading up to seeks[k], jump to seeks[k + 1].
    if (nextSeek + 1 < seeks.size() && current == seeks[nextSeek]) {
      const U32 target = seeks[nextSeek + 1];
      nextSeek += 2;
      if (!reader.seek_record(current, target)) {
        r.events.push_back("seek refused at " + std::to_string(current));
        break;
      }
      current = target;
      continue;
    }
    if (reader.read_record(p.item_targets.data())) {
      r.records.push_back(store(c, p));
      current++;
    } else {
      r.events.push_back(std::to_string(current) + ": " + reader.error_text());
      failures++;
      if (reader.error_text().compare(0, 11, "end-of-file") == 0) break;
      current++;
    }
  }
  if (!reader.verify_end()) r.events.push_back("end: " + reader.error_text());
  reader.detach();
  return r;
}

TEST(ChunkThreads, BytesAndRecordsAreThoseOfOneThread) {
  struct Chunking {
    U32 size;
    U32 endEvery;
  };
  // Fixed chunks with a short last one; adaptive chunks of varying length.
  const Chunking kChunkings[] = {{300, 0}, {0, 170}};
  for (const Chunking& chunking : kChunkings) {
    for (const Case& c : everyType(chunking.size, 2000)) {
      SCOPED_TRACE(c.name + " chunk " + std::to_string(chunking.size));
      const std::vector<U8> one = encodeWith(c, 1, chunking.endEvery);
      for (U32 threads : {2u, 4u}) {
        EXPECT_EQ(encodeWith(c, threads, chunking.endEvery), one) << threads << " threads";
      }
      for (U32 threads : {1u, 2u, 4u}) {
        const Reading r = readWith(c, one, threads);
        EXPECT_TRUE(r.events.empty()) << threads << " threads: " << r.events.front();
        EXPECT_TRUE(r.records == c.records) << threads << " threads";
      }
    }
  }
}

TEST(ChunkThreads, SeeksWhileDecodingAheadGiveTheSameRecords) {
  const std::vector<Case> cases = everyType(250, 3000);
  // forward within a chunk, back, far ahead, into the last chunk
  const std::vector<U32> seeks = {10, 40, 600, 120, 130, 2100, 2300, 2999};
  for (const Case& c : {cases[3], cases[cases.size() - 1]}) {
    SCOPED_TRACE(c.name);
    const std::vector<U8> bytes = encodeWith(c, 1);
    std::vector<Record> expected;
    for (const auto& range :
         {std::make_pair(0, 10), std::make_pair(40, 600), std::make_pair(120, 130),
          std::make_pair(2100, 2300), std::make_pair(2999, 3000)}) {
      expected.insert(expected.end(), c.records.begin() + range.first,
                      c.records.begin() + range.second);
    }
    const Reading one = readWith(c, bytes, 1, seeks);
    EXPECT_TRUE(one.events.empty());
    EXPECT_TRUE(one.records == expected);
    for (U32 threads : {2u, 4u}) EXPECT_TRUE(readWith(c, bytes, threads, seeks) == one) << threads;
  }
}

// Damage inside a middle chunk: the same records and the same failures, at
// the same records, whatever the number of threads.
TEST(ChunkThreads, DamageInAMiddleChunkIsToldAsWithOneThread) {
  const std::vector<Case> cases = everyType(400, 4000);
  struct Damage {
    const char* what;
    I64 at;  // from the start of chunk 5; negative: from its end
    U8 value;
  };
  const Damage kDamages[] = {
      {"first raw record", 2, 0x55},        {"start of the coded bytes", 40, 0xFF},
      {"middle of the chunk", 700, 0x00},   {"last bytes", -3, 0xA5},
      {"layered count or sizes", 35, 0x7F},
  };
  for (const Case& c : {cases[2], cases[7], cases[14], cases[cases.size() - 1]}) {
    const std::vector<U8> good = encodeWith(c, 1);
    // Chunk starts: the table after a full read.
    LASrecordReader probe;
    ByteStreamInArrayLE in(good.data(), I64(good.size()));
    LASscaleOffset so;
    LASpoint p;
    p.init_items(&so, c.config.items, nullptr);
    probe.set_threads(1);
    ASSERT_TRUE(probe.configure(U32(c.config.items.size()), c.config.items.data(), &c.config));
    ASSERT_TRUE(probe.attach(&in));
    ASSERT_TRUE(probe.read_record(p.item_targets.data()));
    const std::vector<I64> starts = probe.chunk_starts();
    ASSERT_EQ(starts.size(), 11u);
    bool anyFailure = false;
    for (const Damage& d : kDamages) {
      SCOPED_TRACE(c.name + ", " + d.what);
      std::vector<U8> bad = good;
      const I64 at = d.at >= 0 ? starts[5] + d.at : starts[6] + d.at;
      bad[size_t(at)] ^= d.value ? d.value : 0xFF;
      const Reading one = readWith(c, bad, 1);
      anyFailure = anyFailure || !one.events.empty();
      for (U32 threads : {2u, 4u}) {
        const Reading many = readWith(c, bad, threads);
        EXPECT_EQ(many.events, one.events) << threads;
        EXPECT_TRUE(many.records == one.records) << threads;
      }
      // Chunks before the damage decode untouched.
      ASSERT_GE(one.records.size(), 2000u);
      EXPECT_TRUE(std::equal(one.records.begin(), one.records.begin() + 2000, c.records.begin()));
    }
    EXPECT_TRUE(anyFailure) << c.name;
  }
}

}  // namespace
