// A compressed file read twice by one reader: the second pass reads the
// records the first one kept, and gets every byte the decoder gives; where
// the records cannot be kept or trusted, it decodes again.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "las/codec/lasitem_point14.hpp"
#include "las/codec/lasitem_raw.hpp"
#include "las/core/bytestream_out.hpp"
#include "las/core/platform.hpp"
#include "las/io/lasreader_las.hpp"
#include "las/io/laswriter_las.hpp"
#include "tests/support/las_builder.hpp"
#include "tests/support/test_data.hpp"

namespace {

// `points` records of `type` built by the test helper, their intensities
// changed by `salt`, compressed by the library's writer with small chunks.
bool write_vzk(const std::string& las, const std::string& vzk, U8 type, I64 points, U8 salt = 0) {
  LasBuildSpec spec;
  spec.version_minor = type >= 6 ? 4 : 2;
  spec.point_type = type;
  spec.num_points = points;
  spec.fill = [type, salt](I64 index, U8* record) {
    fill_record(type, las_base_record_length(type), index, record);
    record[12] ^= salt;
  };
  if (!write_las_file(las, spec)) return false;
  testing::internal::CaptureStderr();
  bool ok = false;
  {
    LASreaderLAS reader;
    LASwriterLAS writer;
    if (reader.open(las.c_str()) &&
        writer.open(vzk.c_str(), &reader.header, type >= 6 ? 3 : 2, 2, 1000)) {
      ok = true;
      while (ok && reader.read_point()) ok = writer.write_point(&reader.point);
      ok = ok && !reader.failed() && writer.close() >= 0;
    }
  }
  testing::internal::GetCapturedStderr();
  return ok;
}

// Every stored item byte of every point read from here on, and the count.
// A POINT14 item place is the start of the point, padding included: it is
// compared as the record it is stored as.
std::vector<U8> read_rest(LASreaderLAS& reader, I64* count) {
  std::vector<U8> bytes;
  ByteStreamOutArrayLE stored;
  LASwriteItemRaw_POINT14_LE point14;
  point14.init(&stored);
  *count = 0;
  while (reader.read_point()) {
    const LASpoint& p = reader.point;
    for (U32 i = 0; i < p.num_items(); i++) {
      if (p.items[i].type == LASitem::POINT14) {
        U32 context = 0;
        stored.reset();
        EXPECT_TRUE(point14.write_item(p.item_targets[i], context));
        bytes.insert(bytes.end(), stored.data(), stored.data() + stored.size());
      } else {
        bytes.insert(bytes.end(), p.item_targets[i], p.item_targets[i] + p.items[i].size);
      }
    }
    (*count)++;
  }
  return bytes;
}

std::vector<std::string> kept_files(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.compare(0, 5, "taemp") == 0) names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

class RecordCacheTest : public testing::Test {
 protected:
  TempDir files;
  TempDir spill;
};

TEST_F(RecordCacheTest, TheSecondPassReadsTheKeptRecordsAsDecoded) {
  // LAS 1.4 point records are decoded again: their item place is no byte
  // image of the stored record.
  const struct {
    U8 type;
    bool kept;
  } kTypes[] = {{0, true}, {1, true}, {3, true}, {5, true}, {6, false}, {8, false}, {10, false}};
  for (const auto& t : kTypes) {
    SCOPED_TRACE(int(t.type));
    const std::string vzk = files.file("t" + std::to_string(t.type) + ".vzk");
    ASSERT_TRUE(write_vzk(files.file("t.las"), vzk, t.type, 5000));
    LASreaderLAS decoded;
    ASSERT_TRUE(decoded.open(vzk.c_str()));
    I64 expected_count = 0;
    const std::vector<U8> expected = read_rest(decoded, &expected_count);
    ASSERT_EQ(expected_count, 5000);

    RecordCache::Settings settings;
    settings.directory = spill.path();
    {
      LASreaderLAS reader;
      reader.keep_records(settings);
      ASSERT_TRUE(reader.open(vzk.c_str()));
      EXPECT_FALSE(reader.reads_kept_records());
      I64 count = 0;
      EXPECT_TRUE(read_rest(reader, &count) == expected);
      // Two more passes, as after a recovery pass: both from the records.
      for (int pass = 0; pass < 2; pass++) {
        reader.close();
        ASSERT_EQ(kept_files(spill.path()).size(), t.kept ? 1u : 0u);
        ASSERT_TRUE(reader.open(vzk.c_str()));
        EXPECT_EQ(reader.reads_kept_records(), t.kept);
        EXPECT_TRUE(read_rest(reader, &count) == expected) << "pass " << pass;
        EXPECT_EQ(count, 5000);
        EXPECT_FALSE(reader.failed());
      }
    }
    EXPECT_TRUE(kept_files(spill.path()).empty());
  }
}

// What happens between the two passes over a file, and whether the second
// may read kept records.
struct Case {
  const char* name;
  U8 type;
  void (*between)(LASreaderLAS& reader, const std::string& vzk, const std::string& other);
  U32 layers;  // decoded in the first pass
  bool kept;
};

void read_all(LASreaderLAS& reader, const std::string&, const std::string&) {
  I64 count = 0;
  read_rest(reader, &count);
}

const Case kCases[] = {
    {"whole pass", 1, read_all, 0xFFFFFFFFu, true},
    {"stopped before the end", 1,
     [](LASreaderLAS& reader, const std::string&, const std::string&) {
       for (int i = 0; i < 4000; i++) reader.read_point();
     },
     0xFFFFFFFFu, false},
    {"seek in the pass", 1,
     [](LASreaderLAS& reader, const std::string&, const std::string&) {
       reader.seek(3000);
       read_all(reader, "", "");
     },
     0xFFFFFFFFu, false},
    {"source replaced", 1,
     [](LASreaderLAS& reader, const std::string& vzk, const std::string& other) {
       read_all(reader, "", "");
       reader.close();
       ASSERT_EQ(rename(other.c_str(), vzk.c_str()), 0);
     },
     0xFFFFFFFFu, false},
    {"some layers decoded", 6, read_all, layer_select::SCAN_ANGLE, false},
};

TEST_F(RecordCacheTest, RecordsNotKeptWholeAreDecodedAgain) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string vzk = files.file("c.vzk");
    const std::string other = files.file("other.vzk");
    ASSERT_TRUE(write_vzk(files.file("c.las"), vzk, c.type, 5000));
    // As many points of other intensities: the next pass must read these.
    ASSERT_TRUE(write_vzk(files.file("o.las"), other, c.type, 5000, 0x55));
    RecordCache::Settings settings;
    settings.directory = spill.path();
    LASreaderLAS reader;
    reader.keep_records(settings);
    ASSERT_TRUE(reader.open(vzk.c_str(), 262144, false, c.layers));
    c.between(reader, vzk, other);
    reader.close();
    ASSERT_TRUE(reader.open(vzk.c_str()));
    EXPECT_EQ(reader.reads_kept_records(), c.kept);
    LASreaderLAS decoded;
    ASSERT_TRUE(decoded.open(vzk.c_str()));
    I64 count = 0;
    I64 expected_count = 0;
    EXPECT_TRUE(read_rest(reader, &count) == read_rest(decoded, &expected_count));
    EXPECT_EQ(count, 5000);
  }
  EXPECT_TRUE(kept_files(spill.path()).empty());
}

TEST_F(RecordCacheTest, NoPlaceForTheRecordsMeansDecodingAgain) {
  const std::string vzk = files.file("n.vzk");
  ASSERT_TRUE(write_vzk(files.file("n.las"), vzk, 1, 3000));
  struct Where {
    const char* name;
    std::string directory;
    std::vector<std::string> avoid;
  } places[] = {
      {"missing directory", spill.file("missing"), {}},
      {"a file, not a directory", vzk, {}},
  };
  for (const Where& where : places) {
    SCOPED_TRACE(where.name);
    RecordCache::Settings settings;
    settings.directory = where.directory;
    settings.avoid = where.avoid;
    LASreaderLAS reader;
    reader.keep_records(settings);
    ASSERT_TRUE(reader.open(vzk.c_str()));
    I64 first = 0;
    const std::vector<U8> records = read_rest(reader, &first);
    reader.close();
    ASSERT_TRUE(reader.open(vzk.c_str()));
    EXPECT_FALSE(reader.reads_kept_records());
    I64 second = 0;
    EXPECT_TRUE(read_rest(reader, &second) == records);
    EXPECT_EQ(second, 3000);
  }
  EXPECT_TRUE(kept_files(spill.path()).empty());
}

TEST_F(RecordCacheTest, AHeaderCountNoDiskCouldHoldKeepsNothing) {
  const std::string source = files.file("s.las");
  ASSERT_TRUE(write_bytes_file(source, std::vector<U8>(100, 0)));
  LASitem item;
  item.type = LASitem::POINT10;
  item.size = 28;
  RecordCache::Settings settings;
  settings.directory = spill.path();
  RecordCache cache(settings);
  // Counts whose bytes would not even fit 64 bits.
  for (I64 count : {I64(1) << 60, INT64_MAX / 8, INT64_MAX}) {
    EXPECT_FALSE(cache.begin(source, count, {item})) << count;
  }
  EXPECT_TRUE(kept_files(spill.path()).empty());
}

TEST_F(RecordCacheTest, TheRecordsNeverTakeAnOutputsNameOrAnExistingFile) {
  const std::string vzk = files.file("a.vzk");
  ASSERT_TRUE(write_vzk(files.file("a.las"), vzk, 1, 2000));
  const std::string pid = std::to_string(platform::process_id());
  // The first name is an input of someone's, the second an output to come.
  const std::string existing = spill.file("taemp" + pid + ".records0.tmp");
  ASSERT_TRUE(write_bytes_file(existing, {'k', 'e', 'e', 'p'}));
  RecordCache::Settings settings;
  settings.directory = spill.path();
  settings.avoid = {spill.file("taemp" + pid + ".records1.tmp")};
  {
    LASreaderLAS reader;
    reader.keep_records(settings);
    ASSERT_TRUE(reader.open(vzk.c_str()));
    read_all(reader, "", "");
    reader.close();
    ASSERT_TRUE(reader.open(vzk.c_str()));
    EXPECT_TRUE(reader.reads_kept_records());
    std::vector<std::string> names = kept_files(spill.path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"taemp" + pid + ".records0.tmp",
                                               "taemp" + pid + ".records2.tmp"}));
  }
  const std::vector<U8> bytes = read_bytes_file(existing);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "keep");
  EXPECT_EQ(kept_files(spill.path()), std::vector<std::string>{"taemp" + pid + ".records0.tmp"});
}

}  // namespace
