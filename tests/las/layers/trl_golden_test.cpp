// Layers files as users keep them: small TRL files written once and checked
// in with the point files they apply to (tests/data/trl). The reader of today
// must apply them as they were written, and the writer of today must write
// the same bytes, so that a change of the format made alike in writer and
// reader cannot pass unnoticed.
//
// Set TREVALON_UPDATE_GOLDEN=1 to write the files anew after a deliberate
// change of the format; the tests then fail once, naming what they rewrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "las/core/lasignore.hpp"
#include "las/io/lasreader_las.hpp"
#include "las/layers/amendor.hpp"
#include "las/layers/lasapply.hpp"
#include "tests/support/las_builder.hpp"
#include "tests/support/test_data.hpp"

namespace {

const std::string kData = std::string(TREVALON_TEST_DATA_DIR) + "/trl/";

bool updating() {
  const char* update = getenv("TREVALON_UPDATE_GOLDEN");
  return update && update[0] == '1';
}

// One layer: what the Amendor is told, and how it changes point i of the
// points it sees (deleted points of earlier layers are not seen).
struct Layer {
  const char* field;  // "delete" or a replace_field name
  std::vector<F64> parameters;
  std::function<void(I64 i, LASpoint& p)> change;
};

struct Golden {
  const char* name;  // name.las, name.trl and name.txt in the data folder
  U8 point_type;
  std::vector<Layer> layers;  // one Amendor session each, appended in order
};

// Layer values followed by ignore rules of the given classes.
std::vector<F64> with_rules(std::vector<F64> values, std::vector<U32> classes) {
  LASignore rules;
  for (U32 c : classes) rules.add_class(c);
  rules.encode(values);
  return values;
}

const std::vector<Golden>& goldens() {
  static const std::vector<Golden> all = {
      {"legacy",
       1,
       {
           // As -classify_as 12 writes it, with -ignore_class 7 2 as its rules.
           {"classification", with_rules({1, 12, 1}, {7, 2}),
            [](I64 i, LASpoint& p) {
              // The layer leaves the points its rules ignore as they are.
              if (i % 3 == 0 && p.classification != 7 && p.classification != 2) {
                p.assign_class(12);
              }
            }},
           {"withheld_flag", {}, [](I64 i, LASpoint& p) { p.set_withheld_flag(i % 4 == 1); }},
           {"user_data", {}, [](I64 i, LASpoint& p) { p.user_data = U8(i * 37 % 256); }},
           {"delete", {}, [](I64 i, LASpoint& p) { p.marked_deleted = i % 5 == 4; }},
           {"intensity", {1, 0}, [](I64 i, LASpoint& p) { p.intensity = U16(40000 + 301 * i); }},
       }},
      {"extended",
       6,
       {
           {"overlap_flag", {}, [](I64 i, LASpoint& p) { p.set_overlap_flag(i % 3 == 0); }},
           {"classification",
            {2, 12, 17, 1},
            [](I64 i, LASpoint& p) {
              if (i % 4 == 0) p.assign_class(12);
              if (i % 4 == 1) p.assign_class(17);
            }},
           {"delete", {}, [](I64 i, LASpoint& p) { p.marked_deleted = i % 6 == 5; }},
           {"Z", {}, [](I64 i, LASpoint& p) { p.Z += I32(100 * i - 900); }},
       }},
  };
  return all;
}

std::string las_of(const Golden& g) {
  return kData + g.name + ".las";
}

// The fields the layers change and those that must stay, one line a point;
// the class from the field the point type stores it in.
std::string describe(const LASpoint& p) {
  std::ostringstream s;
  s << p.X << ' ' << p.Y << ' ' << p.Z << ' ' << p.intensity << ' '
    << int(p.is_extended() ? p.extended_classification : U8(p.classification)) << ' '
    << int(p.withheld_flag != 0) << ' ' << int(p.get_overlap_flag()) << ' ' << int(p.user_data)
    << ' ' << p.point_source_ID << ' ' << p.gps_time << '\n';
  return s.str();
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return bool(out);
}

// Writes the layers of `g` over its points into `directory`, one Amendor
// session per layer, each over the points the earlier layers leave.
void write_layers(const Golden& g, const std::string& directory) {
  const std::string las = las_of(g);
  for (size_t k = 0; k < g.layers.size(); k++) {
    SCOPED_TRACE(k);
    const Layer& layer = g.layers[k];
    auto plain = std::make_unique<LASreaderLAS>();
    ASSERT_TRUE(plain->open(las.c_str()));
    std::unique_ptr<LASreader> reader = std::move(plain);
    if (k > 0) {
      auto apply = std::make_unique<LASapply>();
      apply->set_directory(directory.c_str());
      ASSERT_TRUE(apply->open(las.c_str(), std::move(reader), 65536));
      ASSERT_TRUE(apply->load(I32(k)));
      reader = std::move(apply);
    }
    LASheader out;
    out.copy_from(reader->header);
    snprintf(out.system_identifier, sizeof(out.system_identifier), "golden layer %d", int(k));
    Amendor amendor(&out);
    amendor.set_directory(directory.c_str());
    const F64* params = layer.parameters.empty() ? nullptr : layer.parameters.data();
    const U32 n = U32(layer.parameters.size());
    const std::string description = std::string("golden ") + layer.field;
    ASSERT_TRUE(std::string(layer.field) == "delete"
                    ? amendor.delete_points(0x30, description.c_str(), n, params)
                    : amendor.replace_field(layer.field, 0x30, description.c_str(), n, params));
    ASSERT_TRUE(amendor.open(las.c_str(), reader.get(), k > 0, false, 65536));
    LASpoint scratch;
    ASSERT_TRUE(scratch.init_items(&out, reader->point.items, &out));
    I64 i = 0;
    while (reader->read_point()) {
      scratch.copy_from(reader->point);
      layer.change(i++, scratch);
      ASSERT_TRUE(amendor.write_point(&scratch));
    }
    ASSERT_GT(amendor.close(), 0);
  }
}

// The points with every layer's change applied in order, by the rules
// above over the plain points: the model the stored values were checked
// against when they were written.
std::string modelled(const Golden& g) {
  LASreaderLAS reader;
  EXPECT_TRUE(reader.open(las_of(g).c_str()));
  std::vector<I64> seen(g.layers.size(), 0);
  std::string text;
  while (reader.read_point()) {
    LASpoint& p = reader.point;
    p.marked_deleted = 0;
    bool deleted = false;
    for (size_t k = 0; k < g.layers.size() && !deleted; k++) {
      g.layers[k].change(seen[k]++, p);
      deleted = p.marked_deleted != 0;
    }
    if (!deleted) text += describe(p);
  }
  return text;
}

// Makes the point files when they are missing, and only then: they are the
// fixed ground the layers stand on.
void make_points_if_missing(const Golden& g) {
  if (!updating() || std::ifstream(las_of(g)).good()) return;
  LasBuildSpec spec;
  spec.point_type = g.point_type;
  spec.version_minor = g.point_type >= 6 ? 4 : 2;
  spec.num_points = 30;
  ASSERT_TRUE(write_las_file(las_of(g), spec));
}

TEST(TrlGolden, StoredLayersApplyAsWhenTheyWereWritten) {
  for (const Golden& g : goldens()) {
    SCOPED_TRACE(g.name);
    make_points_if_missing(g);
    const std::string expected_file = kData + g.name + ".txt";
    if (updating()) {
      TempDir dir;
      write_layers(g, dir.path());
      ASSERT_TRUE(
          write_text(kData + g.name + ".trl", read_text(dir.file(std::string(g.name) + ".trl"))));
      ASSERT_TRUE(write_text(expected_file, modelled(g)));
      ADD_FAILURE() << "rewrote " << g.name << ".trl and " << g.name << ".txt";
    }
    // The stored values are the model's, and the reader of today applies
    // the stored layers to them.
    const std::string expected = read_text(expected_file);
    ASSERT_FALSE(expected.empty()) << expected_file;
    EXPECT_EQ(expected, modelled(g));
    auto plain = std::make_unique<LASreaderLAS>();
    ASSERT_TRUE(plain->open(las_of(g).c_str()));
    LASapply apply;
    apply.set_directory(kData.c_str());
    ASSERT_TRUE(apply.open(las_of(g).c_str(), std::move(plain), 65536));
    ASSERT_TRUE(apply.load(I32(g.layers.size())));
    EXPECT_EQ(apply.get_loaded_layers(), g.layers.size());
    std::string got;
    while (apply.read_point()) got += describe(apply.point);
    EXPECT_FALSE(apply.failed());
    EXPECT_EQ(got, expected);
    // The counts a deleting layer stores are those delivered.
    const I64 lines = I64(std::count(expected.begin(), expected.end(), '\n'));
    EXPECT_EQ(apply.point_count, lines);
    EXPECT_STREQ(apply.header.system_identifier,
                 ("golden layer " + std::to_string(g.layers.size() - 1)).c_str());
  }
}

TEST(TrlGolden, TheWriterWritesTheStoredBytes) {
  for (const Golden& g : goldens()) {
    SCOPED_TRACE(g.name);
    TempDir dir;
    write_layers(g, dir.path());
    const std::string ours = read_text(dir.file(std::string(g.name) + ".trl"));
    const std::string stored = read_text(kData + g.name + ".trl");
    ASSERT_FALSE(stored.empty());
    ASSERT_EQ(ours.size(), stored.size());
    size_t at = 0;
    while (at < ours.size() && ours[at] == stored[at]) at++;
    EXPECT_EQ(at, ours.size()) << "first differing byte at " << at;
  }
}

}  // namespace
