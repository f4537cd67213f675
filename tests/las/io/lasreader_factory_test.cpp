// Input options: what they consume and refuse, how names and list files
// become inputs, which reader each input gets, and the flightline numbering.
#include "las/io/lasreader_factory.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "las/core/bytestream_in.hpp"
#include "las/core/lasignore.hpp"
#include "las/filter/lasfilter.hpp"
#include "las/io/lasreader_las.hpp"
#include "las/io/lasreader_merged.hpp"
#include "las/io/lasreader_stored.hpp"
#include "las/io/laswriter_las.hpp"
#include "las/transform/lastransform.hpp"
#include "tests/las/io/input_files.hpp"
#include "tests/support/parse_words.hpp"

namespace {

using Parsed = ParsedWords<bool>;

// Hands the words to factory.parse as argc and argv through parse_words. The result holds ok, the
// unconsumed words in their order, and what was printed.
Parsed parse(LASreaderFactory& factory, const std::vector<std::string>& words) {
  return parse_words(words, [&](int argc, char** argv) { return factory.parse(argc, argv); });
}

// Input names, in the order the factory keeps them.
std::vector<std::string> names(const LASreaderFactory& f) {
  std::vector<std::string> out;
  for (const auto& file : f.get_files()) out.push_back(file.name);
  return out;
}

// Binary mode writes the text as given, so a CRLF in a list file reaches the parser unchanged.
void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Three files of 10 points at x 0.., 100.., 200.., file source IDs 11, 12, 13.
struct ThreeFiles {
  TempDir dir;
  std::string a, b, c;
  ThreeFiles() {
    for (int k = 0; k < 3; k++) {
      PointFile f;
      f.x0 = 100.0 * k;
      f.file_source_ID = U16(11 + k);
      // The files are named a.las, b.las and c.las; the nested conditional picks the member for k.
      const std::string path = write_point_file(dir, std::string(1, char('a' + k)) + ".las", f);
      (k == 0 ? a : k == 1 ? b : c) = path;
    }
  }
};

// The point source IDs of every input the factory opens, input by input.
std::vector<std::vector<U16>> source_ids(LASreaderFactory& factory) {
  // Loops while the factory reports another input. The break on a null reader ends the loop when
  // an open fails, even if has_next would still report more.
  std::vector<std::vector<U16>> out;
  while (factory.has_next()) {
    std::unique_ptr<LASreader> reader = factory.open();
    if (!reader) break;
    std::vector<U16> ids;
    for (const ReadPoint& p : read_all(reader.get())) ids.push_back(p.point_source_ID);
    out.push_back(ids);
  }
  return out;
}

// Input options are taken wherever they appear, and the words meant for the tool (-v, -o, -odix,
// -step and their values) are left in order. A bare -faf sets the flightline start to 1. The
// transform's command prints the translation with six decimals and also holds a set_point_source
// entry that no word here spells out.
TEST(LASreaderFactoryParse, ConsumesItsOptionsAndLeavesTheRest) {
  ThreeFiles t;
  LASreaderFactory factory;
  Parsed p = parse(factory, {"-v",          "-i",       t.a,
                             t.b,           "-o",       "out.las",
                             "-keep_class", "2",        "-translate_x",
                             "1",           "-merged",  "-inside",
                             "0",           "0",        "10",
                             "10",          "-rescale", "0.001",
                             "0.001",       "0.001",    "-faf",
                             "-odix",       "_x",       "-iparse",
                             "xyz",         "-stored",  "-io_ibuffer",
                             "4096",        "-step",    "2"});
  ASSERT_TRUE(p.ok) << p.messages;
  EXPECT_EQ(p.left, (std::vector<std::string>{"-v", "-o", "out.las", "-odix", "_x", "-step", "2"}));
  EXPECT_EQ(names(factory), (std::vector<std::string>{t.a, t.b}));
  EXPECT_TRUE(factory.is_merged());
  EXPECT_TRUE(factory.is_inside());
  EXPECT_TRUE(factory.is_stored());
  EXPECT_EQ(factory.get_files_are_flightlines(), 1);
  EXPECT_EQ(factory.get_io_ibuffer_size(), 4096);
  ASSERT_NE(factory.get_filter(), nullptr);
  ASSERT_NE(factory.get_transform(), nullptr);
  EXPECT_EQ(factory.get_transform()->get_command(), "-translate_x 1.000000 -set_point_source 0 ");
}

TEST(LASreaderFactoryParse, RefusesBadOptions) {
  TempDir dir;
  const std::string a = write_point_file(dir, "a.las", PointFile());
  const std::string b = write_point_file(dir, "b.las", PointFile());
  // Each case is parsed by a fresh factory and must fail with exactly the given output. Among
  // them: an option word after -i is not taken as a file name, equal min and max values count as
  // an invalid pair, ignore options are refused unless the tool allows them, and neighbours need
  // both -buffered and a single input.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-i"}, "ERROR: '-i' needs at least 1 argument: file_name or wild_card\n"},
      {{"-i", "-merged"}, "ERROR: '-i' needs at least 1 argument: file_name or wild_card\n"},
      {{"-i", dir.file("none.las")}, "ERROR: cannot find file '" + dir.file("none.las") + "'\n"},
      {{"-i", dir.path()}, "ERROR: '" + dir.path() + "' is a directory, not a file\n"},
      {{"-neighbors"}, "ERROR: '-neighbors' needs at least 1 argument: file_name or wild_card\n"},
      {{"-ignore_class", "2"}, "ERROR: this tool does not process '-ignore_xxxx' options\n"},
      {{"-inside_tile", "1", "2"}, "ERROR: '-inside_tile' needs 3 arguments: ll_x ll_y size\n"},
      {{"-inside_tile", "1", "y", "3"},
       "ERROR: '-inside_tile' needs 3 arguments: ll_x ll_y size, but 'y' is not a valid ll_y.\n"},
      {{"-inside_tile", "1", "2", "-3"},
       "ERROR: '-inside_tile' needs 3 arguments: ll_x ll_y size, but -3.000000 is not valid a "
       "size.\n"},
      {{"-inside_circle", "0", "0", "0"},
       "ERROR: '-inside_circle' needs 3 arguments: center_x center_y radius, but 0.000000 is not "
       "valid a radius.\n"},
      {{"-inside", "10", "0", "5", "10"},
       "ERROR: '-inside' needs 4 arguments: min_x min_y max_x max_y, but 10.000000 / 5.000000 are "
       "not a valid min_x / max_x pair.\n"},
      {{"-inside_rectangle", "0", "10", "5", "10"},
       "ERROR: '-inside_rectangle' needs 4 arguments: min_x min_y max_x max_y, but 10.000000 / "
       "10.000000 are not a valid min_y / max_y pair.\n"},
      {{"-inside", "0", "0", "5"}, "ERROR: '-inside' needs 4 arguments: min_x min_y max_x max_y\n"},
      {{"-inside_polygon", "a"}, "ERROR: unknown '-inside' option '-inside_polygon'\n"},
      {{"-rescale", "0.01", "0", "0.01"},
       "ERROR: '-rescale' needs 3 arguments: rescale_x rescale_y rescale_z, but 0.000000 is not a "
       "valid rescale_y\n"},
      {{"-rescale", "0.01", "0.01", "z"},
       "ERROR: '-rescale' needs 3 arguments: rescale_x rescale_y rescale_z, but 'z' is not a "
       "valid rescale_z\n"},
      {{"-rescale_xy", "0.01"}, "ERROR: '-rescale_xy' needs 2 argument: rescale_x rescale_y\n"},
      {{"-rescale_xy", "0.01", "q"},
       "ERROR: '-rescale_xy' needs 3 arguments: rescale_x rescale_y, but 'q' is not a valid "
       "rescale_y\n"},
      {{"-inside_tile", "1", "y", "5"},
       "ERROR: '-inside_tile' needs 3 arguments: ll_x ll_y size, but 'y' is not a valid ll_y.\n"},
      {{"-io_ibuffer", "big"},
       "ERROR: '-io_ibuffer' needs 1 argument: size but 'big' is not a valid size.\n"},
      {{"-i"}, "ERROR: '-i' needs at least 1 argument: file_name or wild_card\n"},
      {{"-rescale_z", "0"},
       "ERROR: '-rescale_z' needs 1 argument: rescale_z, but 0.000000 is not a valid rescale_z\n"},
      {{"-reoffset", "1", "2"},
       "ERROR: '-reoffset' needs 3 arguments: reoffset_x, reoffset_y, reoffset_z\n"},
      {{"-reoffset", "1", "x", "2"},
       "ERROR: '-reoffset' needs 3 arguments: reoffset_x, reoffset_y, reoffset_z, but 'x' is not "
       "a valid reoffset_y\n"},
      {{"-iskip", "0"}, "ERROR: '-iskip' needs 1 argument: number_of_lines but 0 is not valid.\n"},
      {{"-iskip", "many"},
       "ERROR: '-iskip' needs 1 argument: number_of_lines but 'many' is not a valid number.\n"},
      {{"-io_ibuffer", "0"}, "ERROR: '-io_ibuffer' needs 1 argument: size but 0 is not valid.\n"},
      {{"-io_ibuffer", "4000000000"},
       "ERROR: '-io_ibuffer' needs 1 argument: size but 4000000000 is not valid.\n"},
      {{"-itranslate_intensity", "0"},
       "ERROR: '-itranslate_intensity' needs 1 argument: translation but 0.000000 is not valid.\n"},
      {{"-iscale_scan_angle", "x"},
       "ERROR: '-iscale_scan_angle' needs 1 argument: scale but 'x' is not valid.\n"},
      {{"-iparse"}, "ERROR: '-iparse' needs 1 argument: string\n"},
      {{"-iadd_attribute", "1", "name"},
       "ERROR: '-iadd_attribute' needs 3 arguments: data_type name description\n"},
      {{"-buffered", "0"},
       "ERROR: '-buffered' needs 1 argument: buffer_size, but 0.000000 is not valid\n"},
      {{"-buffered", "wide"},
       "ERROR: '-buffered' needs 1 argument: buffer_size. but 'wide' is not a valid buffer_size\n"},
      {{"-faf_index"}, "ERROR: '-faf_index' needs 1 argument: index\n"},
      {{"-temp_files"}, "ERROR: '-temp_files' needs 1 argument: base name\n"},
      {{"-lof"}, "ERROR: '-lof' needs 1 argument: list_of_files\n"},
      {{"-lof", dir.file("none.txt")},
       "ERROR: cannot open '" + dir.file("none.txt") + "'\nERROR: cannot load list of files '" +
           dir.file("none.txt") + "'\n"},
      {{"-neighbors_lof"}, "ERROR: '-neighbors_lof' needs at least 1 argument: file_name\n"},
      {{"-i", a, b, "-neighbors", a, "-buffered", "5"},
       "ERROR: neighbors only supported for one buffered input file, not for 2\n"},
      {{"-i", a, "-neighbors", b},
       "ERROR: neighbors only make sense when used with '-buffered 50' or similar\n"},
      {{"-i", a, "-pipe_on", "-stdout"}, "ERROR: '-pipe_on' cannot be combined with '-stdout'\n"},
  };
  // The first argument labels a failing case. The message is compared whole, so an extra printed
  // line also fails the case.
  for (const Case& c : cases) {
    LASreaderFactory factory;
    Parsed p = parse(factory, c.args);
    EXPECT_FALSE(p.ok) << c.args[0];
    EXPECT_EQ(p.messages, c.message);
  }
}

// The third argument lets parse accept -ignore_xxxx options. Consumed words are blanked in place
// to empty strings rather than removed: argv 1 to 6 hold -i, the file, -ignore_class, 2, 7 and
// -stored, and -v stays at index 7.
TEST(LASreaderFactoryParse, IgnoreRulesWhenTheToolTakesThem) {
  ThreeFiles t;
  LASreaderFactory factory;
  OwnedArgs args({"-i", t.a, "-ignore_class", "2", "7", "-stored", "-v"});
  testing::internal::CaptureStderr();
  ASSERT_TRUE(factory.parse(args.argc(), args.argv(), true));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(std::string(args.argv()[7]), "-v");
  for (int i = 1; i < 7; i++) EXPECT_EQ(args.argv()[i][0], '\0');
  LASignore* rules = factory.get_ignore();
  ASSERT_NE(rules, nullptr);
  LASpoint point;
  point.classification = 7;
  // Class 7 was listed and class 3 was not.
  EXPECT_TRUE(rules->ignore(point));
  point.classification = 3;
  EXPECT_FALSE(rules->ignore(point));
  // Every reader handed out carries them, wrapped or not.
  std::unique_ptr<LASreader> reader = factory.open();
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->get_ignore(), rules);

  // Without ignore options the readers carry no rules.
  LASreaderFactory none;
  ASSERT_TRUE(parse(none, {"-i", t.a}).ok);
  EXPECT_EQ(none.open()->get_ignore(), nullptr);
}

// -iadd_attribute takes a type, a name and a description, then optional numbers. Here 0.01 and 0
// become the scale and the offset, and -keep_class stops the numbers and goes to the filter.
// no_data was not given, so it holds 2e307. For -iadd_extra the 5 after the 0 is not taken either.
TEST(LASreaderFactoryParse, ExtraAttributesForTextInput) {
  LASreaderFactory factory;
  Parsed p =
      parse(factory, {"-iadd_attribute", "4", "height", "above ground", "0.01", "0", "-keep_class",
                      "2", "-iadd_extra", "1", "echo", "echo width", "0", "5"});
  ASSERT_TRUE(p.ok) << p.messages;
  EXPECT_EQ(p.left, (std::vector<std::string>{"0", "5"}));
  EXPECT_NE(factory.get_filter(), nullptr);
  ASSERT_EQ(factory.get_extra_attributes().size(), 2u);
  const auto& first = factory.get_extra_attributes()[0];
  EXPECT_EQ(first.data_type, 4);
  EXPECT_EQ(first.name, "height");
  EXPECT_EQ(first.description, "above ground");
  EXPECT_EQ(first.scale, 0.01);
  EXPECT_EQ(first.offset, 0.0);
  EXPECT_EQ(first.no_data, 2e307);
  // A scale of 0 does not qualify, so it ends the attribute.
  EXPECT_EQ(factory.get_extra_attributes()[1].scale, 1.0);

  // 33 attributes of four words each; the 33rd must be refused with the limit of 32.
  std::vector<std::string> many;
  for (int k = 0; k < 33; k++) {
    for (const char* w : {"-iadd_attribute", "1", "a", "b"}) many.push_back(w);
  }
  LASreaderFactory full;
  Parsed q = parse(full, many);
  EXPECT_FALSE(q.ok);
  EXPECT_EQ(q.messages, "ERROR: '-iadd_attribute' cannot add more than 32 extra attributes\n");
}

// A directory named d.las is matched by the pattern and must be skipped; x[1].las puts brackets
// into a name.
TEST(LASreaderFactoryNames, WildcardsListsAndUnique) {
  TempDir dir;
  for (const char* n : {"b.las", "a.las", "c.las", "x[1].las"}) {
    write_point_file(dir, n, PointFile());
  }
  std::filesystem::create_directory(dir.file("d.las"));
  {
    LASreaderFactory factory;
    // A pattern that matches nothing only warns, and parsing still succeeds.
    Parsed p = parse(factory, {"-i", dir.file("*.las"), dir.file("none*.las")});
    ASSERT_TRUE(p.ok) << p.messages;
    EXPECT_EQ(p.messages, "WARNING: no file matches '" + dir.file("none*.las") + "'\n");
    // Sorted bytewise, the directory skipped, and a name that exists as it
    // stands is not read as a pattern.
    EXPECT_EQ(names(factory), (std::vector<std::string>{dir.file("a.las"), dir.file("b.las"),
                                                        dir.file("c.las"), dir.file("x[1].las")}));
  }
  {
    LASreaderFactory factory;
    ASSERT_TRUE(parse(factory, {"-i", dir.file("x[1].las")}).ok);
    EXPECT_EQ(names(factory), (std::vector<std::string>{dir.file("x[1].las")}));
  }
  {
    // -unique affects only the names listed after it: placed before -i it drops the duplicate,
    // placed after -i it leaves both.
    LASreaderFactory before;
    ASSERT_TRUE(parse(before, {"-unique", "-i", dir.file("a.las"), dir.file("a.las")}).ok);
    EXPECT_EQ(before.get_file_count(), 1u);
    LASreaderFactory after;
    ASSERT_TRUE(parse(after, {"-i", dir.file("a.las"), dir.file("a.las"), "-unique"}).ok);
    EXPECT_EQ(after.get_file_count(), 2u);
  }
  {
    // A list with boxes, IDs, plain names, patterns, blank lines and CRLF ends.
    const std::string list = dir.file("list.txt");
    // First line: ID 7, 1000 points and the box 0,0 to 100,100, ended by CRLF. Then a blank line.
    // Then ID 3, with a space before the name and blanks after it, which are trimmed. Then a
    // pattern that expands to c.las.
    write_text(list, "7,1000,0,0,100,100," + dir.file("a.las") + "\r\n\n3, " + dir.file("b.las") +
                         "  \t\n" + dir.file("c*.las") + "\n");
    LASreaderFactory factory;
    Parsed p = parse(factory, {"-lof", list});
    ASSERT_TRUE(p.ok) << p.messages;
    const auto& files = factory.get_files();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].name, dir.file("a.las"));
    EXPECT_TRUE(files[0].has_id && files[0].has_box);
    EXPECT_EQ(files[0].id, 7u);
    EXPECT_EQ(files[0].point_count, 1000);
    EXPECT_EQ(files[0].max_x, 100.0);
    EXPECT_EQ(files[1].name, dir.file("b.las"));
    EXPECT_TRUE(files[1].has_id && !files[1].has_box);
    EXPECT_EQ(files[1].id, 3u);
    EXPECT_EQ(files[2].name, dir.file("c.las"));
    EXPECT_FALSE(files[2].has_id);
  }
  {
    // Lines are not cut at any fixed length.
    std::string deep = dir.path();
    // Twelve directories of 200 characters make a path of more than 2400 characters, past 2048.
    for (int k = 0; k < 12; k++) deep += "/" + std::string(200, char('a' + k));
    std::filesystem::create_directories(deep);
    const std::string name = deep + "/deep.las";
    ASSERT_TRUE(write_las_file(name, point_file_spec(PointFile())));
    ASSERT_GT(name.size(), 2048u);
    const std::string list = dir.file("deep.txt");
    write_text(list, name + "\n");
    LASreaderFactory factory;
    Parsed p = parse(factory, {"-lof", list});
    ASSERT_TRUE(p.ok) << p.messages;
    EXPECT_EQ(names(factory), (std::vector<std::string>{name}));
  }
}

// Without -merged, each open yields a LASreaderLAS for the next name, and get_file_name follows
// the last one opened. After the last input, open returns null; rewind makes the first input
// available again.
TEST(LASreaderFactoryOpen, MergedOrOneByOne) {
  ThreeFiles t;
  LASreaderFactory separate;
  ASSERT_TRUE(parse(separate, {"-i", t.a, t.b}).ok);
  int inputs = 0;
  while (separate.has_next()) {
    std::unique_ptr<LASreader> reader = separate.open();
    ASSERT_NE(reader, nullptr);
    EXPECT_NE(dynamic_cast<LASreaderLAS*>(reader.get()), nullptr);
    EXPECT_EQ(read_all(reader.get()).size(), 10u);
    EXPECT_EQ(separate.get_file_name(), inputs ? t.b : t.a);
    inputs++;
  }
  EXPECT_EQ(inputs, 2);
  EXPECT_EQ(separate.open(), nullptr);
  separate.rewind();
  EXPECT_TRUE(separate.has_next());

  // -merged gives one LASreaderMerged for both files. Its count is the sum, 20, and no input is
  // left after it.
  LASreaderFactory merged;
  ASSERT_TRUE(parse(merged, {"-i", t.a, t.b, "-merged"}).ok);
  std::unique_ptr<LASreader> reader = merged.open();
  ASSERT_NE(reader, nullptr);
  EXPECT_NE(dynamic_cast<LASreaderMerged*>(reader.get()), nullptr);
  EXPECT_FALSE(merged.has_next());
  EXPECT_EQ(reader->point_count, 20);
  EXPECT_EQ(read_all(reader.get()).size(), 20u);
}

// -faf N numbers the inputs N, N+1 and so on, and a bare -faf starts at 1. -files_are_flightlines
// leaves the 0 unconsumed and starts at 1. -faf_index 4 is added to the start: 1 + 4 = 5.
// -apply_file_source_ID gives each point its file's header file_source_ID, 11 to 13.
TEST(LASreaderFactoryOpen, FlightlineNumbering) {
  ThreeFiles t;
  struct Case {
    std::vector<std::string> args;
    std::vector<U16> expected;  // per input, every point
    std::vector<std::string> left;
  } cases[] = {
      {{"-faf", "3", "-i", t.a, t.b, t.c}, {3, 4, 5}, {}},
      {{"-faf", "-i", t.a, t.b, t.c}, {1, 2, 3}, {}},
      {{"-files_are_flightlines", "0", "-i", t.a}, {1}, {"0"}},
      {{"-faf", "-faf_index", "4", "-i", t.a}, {5}, {}},
      {{"-apply_file_source_ID", "-i", t.a, t.b, t.c}, {11, 12, 13}, {}},
  };
  for (const Case& c : cases) {
    LASreaderFactory factory;
    Parsed p = parse(factory, c.args);
    ASSERT_TRUE(p.ok) << p.messages;
    EXPECT_EQ(p.left, c.left);
    std::vector<std::vector<U16>> got = source_ids(factory);
    ASSERT_EQ(got.size(), c.expected.size()) << c.args[0];
    for (size_t k = 0; k < got.size(); k++) {
      // All ten points of input k must carry the number expected for that input.
      EXPECT_EQ(got[k], std::vector<U16>(10, c.expected[k])) << c.args[0] << " input " << k;
    }
  }
  // The header carries the flightline number too.
  LASreaderFactory factory;
  ASSERT_TRUE(parse(factory, {"-faf", "7", "-i", t.a, t.b}).ok);
  // The first reader is dropped at once; only the second input's number, 7 + 1 = 8, is checked, in
  // its header.
  factory.open();
  std::unique_ptr<LASreader> second = factory.open();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->header.file_source_ID, 8);
  // Reopening keeps the number of the input reopened.
  ASSERT_TRUE(factory.reopen(second.get()));
  EXPECT_EQ(read_all(second.get())[0].point_source_ID, 8);

  // Merged inputs number their files the same way, or by their IDs.
  LASreaderFactory merged;
  // The merged header's file_source_ID is 0, while the points take 1, 2 or 3 by file.
  ASSERT_TRUE(parse(merged, {"-faf", "-merged", "-i", t.a, t.b, t.c}).ok);
  std::unique_ptr<LASreader> all = merged.open();
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->header.file_source_ID, 0);
  std::vector<U16> ids;
  for (const ReadPoint& p : read_all(all.get())) ids.push_back(p.point_source_ID);
  // Ten 1s, then ten 2s, then ten 3s.
  std::vector<U16> expected(10, 1);
  expected.resize(20, 2);
  expected.resize(30, 3);
  EXPECT_EQ(ids, expected);

  const std::string list = t.dir.file("ids.txt");
  // Listed IDs 0, 1 and 2 with -faf give the same 1, 2, 3 as numbering by position.
  write_text(list, "0," + t.a + "\n1," + t.b + "\n2," + t.c + "\n");
  LASreaderFactory listed;
  ASSERT_TRUE(parse(listed, {"-faf", "-merged", "-lof", list}).ok);
  all = listed.open();
  ASSERT_NE(all, nullptr);
  ids.clear();
  for (const ReadPoint& p : read_all(all.get())) ids.push_back(p.point_source_ID);
  EXPECT_EQ(ids, expected);
}

// -h prints help and parsing still succeeds. rfind at position 0 checks that the output starts
// with the first line of the input help, and the finds check that the filter help and then the
// transform help follow.
TEST(LASreaderFactoryParse, Usage) {
  LASreaderFactory factory;
  Parsed p = parse(factory, {"-h", "-i", "whatever.las"});
  EXPECT_TRUE(p.ok);
  // The input options first, then those of the filter and transform.
  EXPECT_EQ(p.messages.rfind(LASreaderFactory::help().lines[0].text, 0), 0u) << p.messages;
  const size_t inside = p.messages.find("\n  -inside_circle ");
  const size_t filter = p.messages.find(LASfilter::help().lines[0].text);
  const size_t transform = p.messages.find(LAStransform::help().lines[0].text);
  EXPECT_LT(inside, filter);
  EXPECT_LT(filter, transform);
  EXPECT_NE(transform, std::string::npos);
}

// Each value exceeds 65535 and warns: 70000 alone, 65000 + 600 = 65600, and an index of 65536.
TEST(LASreaderFactoryParse, FlightlineWarnings) {
  LASreaderFactory big;
  EXPECT_EQ(parse(big, {"-faf", "70000"}).messages,
            "WARNING: files_are_flightlines start value 70000 is too large\n");
  LASreaderFactory sum;
  EXPECT_EQ(parse(sum, {"-faf", "65000", "-faf_index", "600"}).messages,
            "WARNING: files_are_flightlines start value 65000 plus index 600 is too large\n");
  LASreaderFactory index;
  EXPECT_EQ(parse(index, {"-faf_index", "65536"}).messages,
            "WARNING: files_are_flightlines_index index value 65536 is too large\n");
}

// The .las.txt file holds a LAS signature and is read as LAS despite its name. The .bin file of
// 100 'b' bytes has no signature, so its extension picks the BIN reader, whose header check fails.
TEST(LASreaderFactoryOpen, ReaderChosenByName) {
  TempDir dir;
  const std::string las_txt = write_point_file(dir, "survey.las.txt", PointFile());
  // Without the LAS signature the name decides.
  const std::string bin = dir.file("survey.bin");
  write_bytes_file(bin, std::vector<U8>(100, 'b'));
  LASreaderFactory factory;
  ASSERT_TRUE(parse(factory, {"-i", las_txt, bin}).ok);
  std::unique_ptr<LASreader> reader = factory.open();
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(read_all(reader.get()).size(), 10u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(factory.open(), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: corrupt BIN header. size != 56.\n");

  // Requantizing variants follow the options.
  struct Case {
    std::vector<std::string> args;
    F64 x_scale, x_offset;
  } cases[] = {
      {{"-rescale", "0.001", "0.001", "0.001"}, 0.001, 0.0},
      {{"-rescale_z", "0.001"}, 0.01, 0.0},
      {{"-reoffset", "5", "0", "0"}, 0.01, 5.0},
      {{"-rescale_xy", "0.1", "0.1", "-reoffset", "5", "0", "0"}, 0.1, 5.0},
  };
  for (const Case& c : cases) {
    LASreaderFactory f;
    std::vector<std::string> args = c.args;
    args.push_back("-i");
    args.push_back(las_txt);
    ASSERT_TRUE(parse(f, args).ok);
    std::unique_ptr<LASreader> r = f.open();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->header.x_scale_factor, c.x_scale) << c.args[0];
    EXPECT_EQ(r->header.x_offset, c.x_offset) << c.args[0];
    std::vector<ReadPoint> points = read_all(r.get());
    ASSERT_EQ(points.size(), 10u);
    EXPECT_NEAR(points[9].x, 9.0, 1e-9);
  }
}

// -inside 2 0 5 10 keeps x 2, 3 and 4; x 5, on the upper edge, is left out. The header bounds
// become the query's, min_x 2 and max_x 5, and reopen applies the query again.
TEST(LASreaderFactoryOpen, ReopenAndAreaQuery) {
  ThreeFiles t;
  LASreaderFactory factory;
  ASSERT_TRUE(parse(factory, {"-i", t.a, "-inside", "2", "0", "5", "10"}).ok);
  std::unique_ptr<LASreader> reader = factory.open();
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->header.min_x, 2.0);
  std::vector<ReadPoint> first = read_all(reader.get());
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].x, 2.0);
  ASSERT_TRUE(factory.reopen(reader.get()));
  std::vector<ReadPoint> second = read_all(reader.get());
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[2].x, 4.0);
  EXPECT_EQ(reader->header.max_x, 5.0);
  // A null reader is refused with a message.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(factory.reopen(nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: pointer to LASreader is NULL\n");
}

// The kinds rank rectangle over tile over circle, whatever their order. Points lie at (x, x % 3)
// for x 0 to 9. E.g. circle (6, 1) with radius 2 keeps (5, 2), (6, 0) and (7, 1), while (4, 1), at
// exactly 2, is left out, giving 3 points starting at 5. Tile 2, 0, 3 keeps x 2 to 4.
TEST(LASreaderFactoryOpen, RectangleBeatsTileBeatsCircleWhateverTheOrder) {
  struct Case {
    std::vector<std::string> query;
    AreaQuery::Kind kind;
    F64 first_x;
  };
  const std::vector<Case> cases = {
      {{"-inside_circle", "6", "1", "2", "-inside_tile", "2", "0", "3"}, AreaQuery::Kind::tile, 2},
      {{"-inside_tile", "2", "0", "3", "-inside_circle", "6", "1", "2"}, AreaQuery::Kind::tile, 2},
      {{"-inside_tile", "2", "0", "3", "-inside", "1", "0", "4", "10", "-inside_circle", "6", "1",
        "2"},
       AreaQuery::Kind::rectangle,
       1},
      {{"-inside", "1", "0", "4", "10", "-inside_tile", "2", "0", "3"},
       AreaQuery::Kind::rectangle,
       1},
      // A later one of the same kind replaces the earlier.
      {{"-inside", "1", "0", "4", "10", "-inside_rectangle", "3", "0", "6", "10"},
       AreaQuery::Kind::rectangle,
       3},
      {{"-inside_circle", "1", "1", "2", "-inside_circle", "6", "1", "2"},
       AreaQuery::Kind::circle,
       5},
  };
  ThreeFiles t;
  for (const Case& c : cases) {
    std::vector<std::string> words = {"-i", t.a};
    words.insert(words.end(), c.query.begin(), c.query.end());
    LASreaderFactory factory;
    ASSERT_TRUE(parse(factory, words).ok) << c.query[0];
    // The kind chosen at parse time must reach the opened reader.
    EXPECT_EQ(factory.get_area_query().kind(), c.kind) << c.query[0];
    std::unique_ptr<LASreader> reader = factory.open();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->get_area_query().kind(), c.kind) << c.query[0];
    // Each area holds three of the points (x, x % 3).
    std::vector<ReadPoint> points = read_all(reader.get());
    ASSERT_EQ(points.size(), 3u) << c.query[0];
    EXPECT_EQ(points[0].x, c.first_x) << c.query[0];
  }
}

// -stored keeps the transformed points in memory. The x 100 to 109 of b, shifted by 1, read as 101
// to 110, and after close and reopen they come back as stored, without a second shift.
TEST(LASreaderFactoryOpen, StoredInputIsReadTwice) {
  ThreeFiles t;
  LASreaderFactory factory;
  ASSERT_TRUE(parse(factory, {"-i", t.b, "-translate_x", "1", "-stored"}).ok);
  std::unique_ptr<LASreader> reader = factory.open();
  ASSERT_NE(reader, nullptr);
  ASSERT_NE(dynamic_cast<LASreaderStored*>(reader.get()), nullptr);
  std::vector<ReadPoint> first = read_all(reader.get());
  reader->close();
  ASSERT_TRUE(factory.reopen(reader.get()));
  std::vector<ReadPoint> second = read_all(reader.get());
  ASSERT_EQ(first.size(), 10u);
  ASSERT_EQ(second.size(), 10u);
  // Stored points were transformed once, and are not transformed again.
  for (size_t k = 0; k < 10; k++) {
    EXPECT_EQ(first[k].x, 101.0 + F64(k));
    EXPECT_EQ(second[k].x, first[k].x);
  }
}

// Standard input fed through a pipe, as a shell feeds it.
class PipedStdin {
 public:
  // Replaces file descriptor 0 with the read end of a fresh pipe, keeps the old one in saved_, and
  // feeds the bytes from a thread. SIGPIPE is ignored so that a write to a pipe nobody reads fails
  // instead of ending the process. clearerr drops any end-of-file or error flag stdin kept from
  // earlier use.
  explicit PipedStdin(std::vector<U8> bytes) : bytes_(std::move(bytes)) {
    signal(SIGPIPE, SIG_IGN);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    saved_ = dup(0);
    dup2(fds[0], 0);
    // fd 0 now refers to the pipe, so this extra descriptor for the read end is closed.
    close(fds[0]);
    clearerr(stdin);
    const int out = fds[1];
    writer_ = std::thread([this, out] {
      size_t at = 0;
      while (at < bytes_.size()) {
        const ssize_t n = write(out, bytes_.data() + at, bytes_.size() - at);
        if (n <= 0) break;
        at += size_t(n);
      }
      // Closing the write end lets the reader see end of file after the last byte.
      close(out);
    });
  }
  // Restoring fd 0 first closes the pipe's only read end. A writer blocked on a full pipe then
  // gets an error, leaves its loop and can be joined.
  ~PipedStdin() {
    dup2(saved_, 0);
    close(saved_);
    writer_.join();
    clearerr(stdin);
  }

 private:
  std::vector<U8> bytes_;
  int saved_ = -1;
  std::thread writer_;
};

TEST(LASreaderFactoryOpen, PipedInputIsStoredForASecondPass) {
  PointFile f;
  f.points = 3000;
  f.point_type = 3;
  // 3000 points of type 3, read straight from memory, give the values that both piped runs must
  // reproduce.
  const std::vector<U8> bytes = build_las(point_file_spec(f));
  LASreaderLAS direct;
  ASSERT_TRUE(direct.open(std::make_unique<ByteStreamInArrayLE>(bytes.data(), I64(bytes.size()))));
  const std::vector<ReadPoint> expected = read_all(&direct);
  {
    PipedStdin in(bytes);
    LASreaderFactory factory;
    ASSERT_TRUE(parse(factory, {"-stdin"}).ok);
    ASSERT_TRUE(factory.is_piped());
    // Stored is set after parsing; with it, the piped input is one input with no file name, and
    // reopen replays the stored points.
    factory.set_stored(true);
    ASSERT_TRUE(factory.has_next());
    std::unique_ptr<LASreader> reader = factory.open();
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(factory.has_next());
    EXPECT_EQ(factory.get_file_name(), nullptr);
    const std::vector<ReadPoint> first = read_all(reader.get());
    reader->close();
    ASSERT_TRUE(factory.reopen(reader.get()));
    const std::vector<ReadPoint> second = read_all(reader.get());
    ASSERT_EQ(first.size(), expected.size());
    ASSERT_EQ(second.size(), expected.size());
    for (size_t k = 0; k < expected.size(); k++) {
      EXPECT_EQ(first[k].x, expected[k].x);
      EXPECT_EQ(second[k].x, expected[k].x);
      EXPECT_EQ(second[k].point_source_ID, expected[k].point_source_ID);
    }
  }
  {
    PipedStdin in(bytes);
    LASreaderFactory factory;
    ASSERT_TRUE(parse(factory, {"-stdin"}).ok);
    std::unique_ptr<LASreader> reader = factory.open();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(read_all(reader.get()).size(), expected.size());
    // Without stored points, piped input cannot be read a second time, and reopen says so.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(factory.reopen(reader.get()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: cannot reopen lasreaderlas from stdin\n");
  }
}

// -buffered with two inputs still parses and reports buffered. Combined with -stdin it reports
// piped and not buffered.
TEST(LASreaderFactoryOpen, Queries) {
  ThreeFiles t;
  LASreaderFactory factory;
  ASSERT_TRUE(parse(factory, {"-i", t.a, t.b, "-buffered", "5", "-apply_file_source_ID"}).ok);
  EXPECT_TRUE(factory.is_buffered());
  EXPECT_FALSE(factory.is_piped());
  EXPECT_FALSE(factory.is_inside());
  EXPECT_TRUE(factory.get_apply_file_source_ID());
  EXPECT_EQ(factory.get_file_count(), 2u);
  LASreaderFactory one;
  ASSERT_TRUE(parse(one, {"-i", t.a, "-buffered", "5", "-stdin"}).ok);
  EXPECT_FALSE(one.is_buffered());
  EXPECT_TRUE(one.is_piped());
}

}  // namespace

// A compressed point type 6 file opened with a layer selection: the fields
// left out are not decoded, x, y and the selected ones are; a reopen for the
// next pass decodes everything again.
TEST(LASreaderFactoryOpen, LayerSelectionOnlyForTheFirstOpen) {
  TempDir dir;
  PointFile f;
  f.point_type = 6;
  f.version_minor = 4;
  f.points = 300;
  const std::string las = write_point_file(dir, "p6.las", f);
  const std::string vzk = dir.file("p6.vzk");
  {
    LASreaderLAS reader;
    LASwriterLAS writer;
    ASSERT_TRUE(reader.open(las.c_str()));
    // The compressed copy written here is the file the factory opens below.
    ASSERT_TRUE(writer.open(vzk.c_str(), &reader.header, 3, 2, 100));
    while (reader.read_point()) ASSERT_TRUE(writer.write_point(&reader.point));
    ASSERT_GE(writer.close(), 0);
  }
  struct Fields {
    I32 X, Y, Z;
    U16 intensity, point_source_ID;
    I16 scan_angle;
    U8 classification;
    F64 gps_time;
  };
  // Classification comes from effective_class and the scan angle from the extended field.
  auto read_fields = [](LASreader& reader) {
    std::vector<Fields> out;
    while (reader.read_point()) {
      const LASpoint& p = reader.point;
      out.push_back({p.X, p.Y, p.Z, p.intensity, p.point_source_ID, p.extended_scan_angle,
                     p.effective_class(), p.gps_time});
    }
    return out;
  };
  LASreaderLAS plain;
  ASSERT_TRUE(plain.open(las.c_str()));
  const std::vector<Fields> all = read_fields(plain);
  ASSERT_EQ(all.size(), 300u);

  LASreaderFactory factory;
  ASSERT_TRUE(parse(factory, {"-i", vzk}).ok);
  // Scan angle and point source are selected; the checks below require x and y to be decoded as
  // well.
  factory.set_layer_selection(LAS_FIELD_SCAN_ANGLE | LAS_FIELD_POINT_SOURCE);
  std::unique_ptr<LASreader> reader = factory.open();
  ASSERT_NE(reader, nullptr);
  const std::vector<Fields> first = read_fields(*reader);
  ASSERT_EQ(first.size(), all.size());
  // Each flag records whether any point differs in a field that was left out. One difference is
  // enough, since a field's default value can match some points.
  bool z_left = false, intensity_left = false, time_left = false, class_left = false;
  for (size_t i = 0; i < all.size(); i++) {
    ASSERT_EQ(first[i].X, all[i].X) << i;
    ASSERT_EQ(first[i].Y, all[i].Y) << i;
    ASSERT_EQ(first[i].scan_angle, all[i].scan_angle) << i;
    ASSERT_EQ(first[i].point_source_ID, all[i].point_source_ID) << i;
    z_left |= first[i].Z != all[i].Z;
    intensity_left |= first[i].intensity != all[i].intensity;
    time_left |= first[i].gps_time != all[i].gps_time;
    class_left |= first[i].classification != all[i].classification;
  }
  EXPECT_TRUE(z_left);
  EXPECT_TRUE(intensity_left);
  EXPECT_TRUE(time_left);
  EXPECT_TRUE(class_left);

  // The reopen decodes every field, so all points must match the plain file exactly.
  ASSERT_TRUE(factory.reopen(reader.get()));
  const std::vector<Fields> second = read_fields(*reader);
  ASSERT_EQ(second.size(), all.size());
  for (size_t i = 0; i < all.size(); i++) {
    const Fields& a = second[i];
    const Fields& b = all[i];
    ASSERT_TRUE(a.X == b.X && a.Y == b.Y && a.Z == b.Z && a.intensity == b.intensity &&
                a.point_source_ID == b.point_source_ID && a.scan_angle == b.scan_angle &&
                a.classification == b.classification && a.gps_time == b.gps_time)
        << i;
  }
}
