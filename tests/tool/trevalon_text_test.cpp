// Text points through the built binary: text in, LAS out and LAS in, text
// out, with the messages a user sees.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "las/core/checksum.hpp"
#include "las/core/platform.hpp"
#include "las/io/lasreader_las.hpp"
#include "las/io/laswriter_las.hpp"
#include "tests/support/test_data.hpp"
#include "tests/tool/run_tool.hpp"

namespace {

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Loaded {
  bool opened = false;
  U8 type = 0;
  U16 length = 0;
  U8 minor = 0;
  I64 count = 0;
  F64 x_scale = 0, y_scale = 0, z_scale = 0;
  std::vector<std::vector<F64>> rows;  // x y z intensity class ext_class user psid
};

Loaded load(const std::string& path) {
  Loaded l;
  LASreaderLAS reader;
  if (!reader.open(path.c_str())) return l;
  l.opened = true;
  const LASheader& h = reader.header;
  l.type = h.point_data_format;
  l.length = h.point_data_record_length;
  l.minor = h.version_minor;
  l.count = h.number_of_point_records ? I64(h.number_of_point_records)
                                      : I64(h.extended_number_of_point_records);
  l.x_scale = h.x_scale_factor;
  l.y_scale = h.y_scale_factor;
  l.z_scale = h.z_scale_factor;
  while (reader.read_point()) {
    const LASpoint& p = reader.point;
    l.rows.push_back({p.get_x(), p.get_y(), p.get_z(), F64(p.intensity), F64(p.classification),
                      F64(p.extended_classification), F64(p.user_data), F64(p.point_source_ID)});
  }
  return l;
}

}  // namespace

// The parse string alone chooses the point type and the record size.
TEST(TrevalonText, ParseStringChoosesPointType) {
  struct Case {
    const char* parse;
    const char* line;
    std::vector<std::string> extra;
    U8 type;
    U16 length;
  };
  const Case cases[] = {
      {"xyzti", "1 2 3 4.5 100\n", {}, 1, 28},
      {"xyzRGB", "1 2 3 10 20 30\n", {}, 2, 26},
      {"xyztRGBI", "1 2 3 4 10 20 30 40\n", {}, 8, 38},
      {"xyzo", "1 2 3 1\n", {}, 6, 30},
      {"xyz01",
       "1 2 3 -7 2.5\n",
       {"-iadd_attribute", "4", "height", "signed short", "-iadd_attribute", "9", "width", "float"},
       0,
       26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parse);
    TempDir dir;
    write_text(dir.file("in.txt"), c.line);
    std::vector<std::string> args = {"-i", "in.txt", "-iparse", c.parse, "-o", "out.las"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult r = run_tool(args, dir.path());
    ASSERT_EQ(r.code, 0) << r.err;
    const Loaded l = load(dir.file("out.las"));
    ASSERT_TRUE(l.opened);
    EXPECT_EQ(l.type, c.type);
    EXPECT_EQ(l.length, c.length);
    EXPECT_EQ(l.minor, c.type >= 6 ? 4 : 2);
    ASSERT_EQ(l.rows.size(), 1u);
    EXPECT_EQ(l.rows[0][0], 1.0);
    EXPECT_EQ(l.rows[0][2], 3.0);
  }
}

// Columns may be separated by blanks, tabs, commas and semicolons in one line.
TEST(TrevalonText, MixedSeparatorsAndDegrees) {
  TempDir dir;
  write_text(dir.file("in.txt"), "-119.5, 45.25; 3.5\n-119.25\t45.75 ,4.5\n");
  const RunResult r = run_tool({"-i", "in.txt", "-iparse", "xyz", "-o", "out.las"}, dir.path());
  ASSERT_EQ(r.code, 0) << r.err;
  const Loaded l = load(dir.file("out.las"));
  ASSERT_EQ(l.rows.size(), 2u);
  EXPECT_EQ(l.x_scale, 1e-7);
  EXPECT_EQ(l.y_scale, 1e-7);
  EXPECT_EQ(l.z_scale, 0.01);
  EXPECT_NEAR(l.rows[0][0], -119.5, 1e-9);
  EXPECT_NEAR(l.rows[0][1], 45.25, 1e-9);
  EXPECT_NEAR(l.rows[1][2], 4.5, 1e-9);
  EXPECT_EQ(r.err.find("cannot parse"), std::string::npos) << r.err;
}

// Values beyond what a field holds are stored as the nearest value that
// fits, each with its warning; unparseable lines are skipped, not stored.
TEST(TrevalonText, ClampsWithWarnings) {
  struct Case {
    const char* parse;
    const char* line;
    int column;
    F64 expected;
    const char* warning;
  };
  const Case cases[] = {
      {"xyzi", "1 2 3 70000\n", 3, 65535,
       "WARNING: intensity 70000 is out of range of unsigned short\n"},
      {"xyzi", "1 2 3 -5\n", 3, 0, "WARNING: intensity -5 is out of range of unsigned short\n"},
      {"xyztc", "1 2 3 0 40\n", 4, 31,
       "WARNING: classification 40 is larger than 31. clamping ...\n"},
      {"xyzoc", "1 2 3 0 40\n", 5, 40, ""},
      {"xyzoc", "1 2 3 0 40\n", 4, 0, ""},
      {"xyzoc", "1 2 3 0 300\n", 5, 255,
       "WARNING: extended classification 300 is larger than 255. clamping ...\n"},
      {"xyzc", "1 2 3 -4\n", 4, 0, "WARNING: classification -4 is negative. zeroing ...\n"},
      {"xyzu", "1 2 3 256\n", 6, 255, "WARNING: user data 256 is out of range of unsigned char\n"},
      {"xyzp", "1 2 3 -1\n", 7, 0,
       "WARNING: point source ID -1 is out of range of unsigned short\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.parse) + " " + c.line);
    TempDir dir;
    write_text(dir.file("in.txt"), c.line);
    const RunResult r = run_tool({"-i", "in.txt", "-iparse", c.parse, "-o", "out.las"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.err;
    const Loaded l = load(dir.file("out.las"));
    ASSERT_EQ(l.rows.size(), 1u);
    EXPECT_EQ(l.rows[0][c.column], c.expected);
    if (*c.warning) {
      EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err.find("WARNING: c"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("WARNING: e"), std::string::npos) << r.err;
    }
  }
}

// Lines that cannot be points are skipped with one warning each: a
// non-finite coordinate, a missing column and a line longer than the line
// buffer, which is never read as two points.
TEST(TrevalonText, BadLinesAreSkippedWhole) {
  TempDir dir;
  std::string long_line = "5 6 7";
  long_line += std::string(600, ' ');
  long_line += "8 9 10";
  write_text(dir.file("in.txt"), "1 2 3\ninf 2 3\n1 nan 3\n4 5\n" + long_line + "\n2 3 4\n");
  const RunResult r = run_tool({"-i", "in.txt", "-iparse", "xyz", "-o", "out.las"}, dir.path());
  ASSERT_EQ(r.code, 0) << r.err;
  const Loaded l = load(dir.file("out.las"));
  ASSERT_EQ(l.rows.size(), 2u);
  EXPECT_EQ(l.count, 2);
  EXPECT_EQ(l.rows[1][0], 2.0);
  EXPECT_NE(r.err.find("WARNING: cannot parse 'inf 2 3' with 'xyz'. skipping ...\n"),
            std::string::npos);
  EXPECT_NE(r.err.find("WARNING: cannot parse '4 5' with 'xyz'. skipping ...\n"),
            std::string::npos);
  EXPECT_NE(r.err.find("WARNING: line 5 is longer than 511 characters. skipping ...\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("'8 9 10'"), std::string::npos);
}

// Inputs that cannot be opened fail the run with their own error line.
TEST(TrevalonText, RefusedAtOpen) {
  struct Case {
    std::vector<std::string> args;
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {{"-iparse", "xyz(12)", "-iadd_attribute", "1", "a", "a", "-iadd_attribute", "1", "b", "b"},
       "1 2 3 4\n",
       "ERROR: extra bytes attribute '12' was not described.\n"},
      {{"-iparse", "xyz1", "-iadd_attribute", "1", "a", "a"},
       "1 2 3 4\n",
       "ERROR: extra bytes attribute '1' was not described.\n"},
      {{"-iparse", "xyz(3"},
       "1 2 3 4\n",
       "ERROR: extra bytes attribute '3' misses closing bracket.\n"},
      {{"-iparse", "xyz("},
       "1 2 3 4\n",
       "ERROR: parse string opening bracket '(' misses extra bytes index.\n"},
      {{"-iparse", "xyzQ"}, "1 2 3 4\n", "ERROR: unknown symbol 'Q' in parse string. valid are\n"},
      {{"-iparse", "xyz0", "-iadd_attribute", "11", "big", "none"},
       "1 2 3 4\n",
       "ERROR: attribute 0 has unknown data type 11\n"},
      {{"-iparse", "xyzirrrrrrrrrrrr", "-ipts"},
       "1\n1 2 3 4\n",
       "ERROR: parse string 'xyzirrrrrrrrrrrr' is longer than the 15 characters a PTS header "
       "can hold\n"},
      {{"-iparse", "xyz", "-ipts"},
       "many\n1 2 3\n",
       "ERROR: parsing number of points for '-itps'\n"},
      {{"-iparse", "xyz"}, "a b c\n", "ERROR: could not parse any lines with 'xyz'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir dir;
    write_text(dir.file("in.txt"), c.text);
    std::vector<std::string> args = {"-i", "in.txt", "-o", "out.las"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run_tool(args, dir.path());
    EXPECT_EQ(r.code, 1);
    // One error line: the reader's reason.
    const size_t at = r.err.find(c.message);
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("ERROR: ", at + 1), std::string::npos) << r.err;
    EXPECT_FALSE(platform::file_exists(dir.file("out.las").c_str()));
  }
}

// A PTS count line states the count; without populate the header takes it
// and a short file warns at its end and fails the run.
TEST(TrevalonText, PtsCountLine) {
  TempDir dir;
  write_text(dir.file("in.pts"), "1000\n1001 2002 3 2100\n4004 5005 6 2200\n");
  const RunResult r =
      run_tool({"-i", "in.pts", "-ipts", "-iparse", "xyzi", "-o", "out.las"}, dir.path());
  // What could be read is written, but the run lost points.
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("WARNING: end-of-file after 2 of 1000 points\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("ERROR: 'in.pts' holds only 2 of the 1000 points it claims. 998 points "
                       "are missing\n"),
            std::string::npos)
      << r.err;
  const Loaded l = load(dir.file("out.las"));
  ASSERT_EQ(l.rows.size(), 2u);
  EXPECT_EQ(l.count, 2);  // what was written, patched at close
  // The PTS record goes with the points, so the text writer finds it again,
  // and the intensities come back as they were.
  const RunResult back = run_tool({"-i", "out.las", "-o", "back.pts", "-opts"}, dir.path());
  ASSERT_EQ(back.code, 0) << back.err;
  EXPECT_EQ(read_text(dir.file("back.pts")),
            "2       \n1001.00 2002.00 3.00 2100\n4004.00 5005.00 6.00 2200\n");
}

// Populate reads the file once more for the header: the count, the box and
// quantization centred on the points.
TEST(TrevalonText, Populate) {
  TempDir dir;
  write_text(dir.file("in.txt"), "500000 4000000 10 1\n500100 4000200 20 2\n500050 4000100 15 1\n");
  const RunResult r =
      run_tool({"-i", "in.txt", "-iparse", "xyzr", "-populate", "-o", "out.las"}, dir.path());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("counted 3 points in populate pass.\n"), std::string::npos) << r.err;
  const Loaded l = load(dir.file("out.las"));
  ASSERT_EQ(l.rows.size(), 3u);
  EXPECT_EQ(l.count, 3);
  EXPECT_EQ(l.x_scale, 0.01);
  EXPECT_EQ(l.rows[1][1], 4000200.0);
}

// Text from standard input is read in one pass; the tool keeps the points
// for its second pass.
TEST(TrevalonText, StandardInput) {
  TempDir dir;
  const RunResult r = run_tool({"-stdin", "-itxt", "-iparse", "xyzi", "-o", "out.las"}, dir.path(),
                               "1 2 3 10\n4 5 6 20\n7 8 9 30\n");
  ASSERT_EQ(r.code, 0) << r.err;
  const Loaded l = load(dir.file("out.las"));
  ASSERT_EQ(l.rows.size(), 3u);
  EXPECT_EQ(l.count, 3);
  EXPECT_EQ(l.rows[2][3], 30.0);
}

// A RAR archive (format 1.5 to 4) holding `name` stored as it is: no free
// program writes one, and stored data needs no more than the block layout.
std::vector<U8> stored_rar(const std::string& name, const std::string& data) {
  std::vector<U8> archive = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
  const auto put16 = [](std::vector<U8>& v, size_t x) { v.insert(v.end(), {U8(x), U8(x >> 8)}); };
  const auto put32 = [](std::vector<U8>& v, size_t x) {
    v.insert(v.end(), {U8(x), U8(x >> 8), U8(x >> 16), U8(x >> 24)});
  };
  // A block: the low half of the CRC-32 of the rest of its header, then that.
  const auto block = [&](const std::vector<U8>& head) {
    put16(archive, crc32_update(0, head.data(), head.size()) & 0xFFFF);
    archive.insert(archive.end(), head.begin(), head.end());
  };
  std::vector<U8> main = {0x73};
  put16(main, 0);
  put16(main, 13);
  put16(main, 0);
  put32(main, 0);
  block(main);
  std::vector<U8> file = {0x74};
  put16(file, 0x8000);  // a data block follows
  put16(file, 32 + name.size());
  put32(file, data.size());  // packed
  put32(file, data.size());  // unpacked
  file.push_back(3);         // made on Unix
  put32(file, crc32_update(0, data.data(), data.size()));
  put32(file, 0x50210000);              // 1 January 2020
  file.insert(file.end(), {20, 0x30});  // version 2.0, stored
  put16(file, name.size());
  put32(file, 0100644);
  file.insert(file.end(), name.begin(), name.end());
  block(file);
  archive.insert(archive.end(), data.begin(), data.end());
  block({0x7B, 0x00, 0x40, 0x07, 0x00});  // the end of the archive
  return archive;
}

// Runs a program, no shell between, and returns what it wrote to standard
// output; false when it could not be started or failed.
bool output_of(const std::vector<std::string>& argv, std::string* out) {
  platform::PipeProcess process;
  if (!process.start(argv)) return false;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), process.output())) > 0) out->append(buffer, n);
  return process.close() == 0;
}

// Where the search path finds `program`, or "".
std::string on_path(const std::string& program) {
  const char* path = getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string found = dir + "/" + program;
    if (!dir.empty() && access(found.c_str(), X_OK) == 0) return found;
  }
  return "";
}

struct Archive {
  const char* extension;              // of in.txt<extension>
  std::vector<std::string> programs;  // the tool reads it through one of, in order
  std::vector<std::string> make;      // the command that makes it; empty: made here
};

void PrintTo(const Archive& a, std::ostream* os) {
  *os << a.extension;
}

class TrevalonArchive : public testing::TestWithParam<Archive> {};

// Text in an archive is read through its program, or the next one when the
// first cannot start or fails before giving anything; without any, the run
// stops on one line naming them.
TEST_P(TrevalonArchive, ReadThroughItsProgramOrNamesItWhenMissing) {
  const Archive& a = GetParam();
  TempDir dir;
  const std::string text = "1 2 3\n4 5 6\n7.5 8 9\n";
  write_text(dir.file("in.txt"), text);
  const std::string name = std::string("in.txt") + a.extension;

  // Always: a PATH without the programs.
  write_text(dir.file(name), "not really");
  TempDir empty;
  const RunResult missing =
      run_program(TREVALON_BINARY, {"-i", name, "-iparse", "xyz", "-o", "out.las"}, dir.path(), "",
                  nullptr, {"PATH=" + empty.path()});
  EXPECT_EQ(missing.code, 1);
  std::string programs;
  for (size_t k = 0; k < a.programs.size(); k++) {
    programs += (k == 0 ? "" : k + 1 == a.programs.size() ? "' or '" : "', '") + a.programs[k];
  }
  const std::string named = "ERROR: cannot start '" + programs + "' to read '" + name + "'\n";
  EXPECT_EQ(missing.err, named);
  EXPECT_FALSE(platform::file_exists(dir.file("out.las").c_str()));

  std::remove(dir.file(name).c_str());
  if (a.make.empty()) {
    const std::vector<U8> rar = stored_rar("in.txt", text);
    write_text(dir.file(name), std::string(rar.begin(), rar.end()));
  } else {
    std::vector<std::string> make = a.make;
    for (std::string& word : make) {
      if (word.rfind("in.txt", 0) == 0) word = dir.file(word);
    }
    if (on_path(make[0]).empty()) GTEST_SKIP() << "'" << make[0] << "' is not installed here";
    std::string ignored;
    ASSERT_TRUE(output_of(make, &ignored)) << make[0];
  }
  // One of the programs must be there, and the first one there print the
  // member as the tool asks it to.
  std::string first;
  for (const std::string& p : a.programs) {
    if (first.empty()) first = on_path(p);
  }
  if (first.empty()) GTEST_SKIP() << "none of the programs is installed here";
  if (first == on_path("unrar")) {
    // Another program of that name may take these words otherwise (and
    // extract into the directory it runs in).
    std::string shown;
    const RunResult probe = run_program(first, {"p", "-inul", name}, dir.path(), "", &shown);
    if (probe.code != 0 || shown != text) {
      GTEST_SKIP() << "the 'unrar' here does not print a member ('unrar p')";
    }
  }
  const RunResult r = run_tool({"-i", name, "-iparse", "xyz", "-o", "out.las"}, dir.path());
  ASSERT_EQ(r.code, 0) << r.err;
  const Loaded l = load(dir.file("out.las"));
  ASSERT_EQ(l.rows.size(), 3u);
  EXPECT_EQ(l.count, 3);
  EXPECT_EQ(l.rows[2][0], 7.5);
  EXPECT_EQ(l.rows[2][2], 9.0);

  // The first program there but failing: the next one reads the file.
  if (a.programs.size() < 2) return;
  const std::string next = on_path(a.programs[1]);
  if (next.empty()) GTEST_SKIP() << "'" << a.programs[1] << "' is not installed here";
  TempDir bin;
  write_text(bin.file(a.programs[0]), "#!/bin/sh\necho 'cannot read this' >&2\nexit 3\n");
  ASSERT_EQ(chmod(bin.file(a.programs[0]).c_str(), 0755), 0);
  ASSERT_EQ(symlink(next.c_str(), bin.file(a.programs[1]).c_str()), 0);
  const RunResult fell_back =
      run_program(TREVALON_BINARY, {"-i", name, "-iparse", "xyz", "-o", "again.las"}, dir.path(),
                  "", nullptr, {"PATH=" + bin.path()});
  ASSERT_EQ(fell_back.code, 0) << fell_back.err;
  EXPECT_EQ(load(dir.file("again.las")).rows.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, TrevalonArchive,
    testing::Values(Archive{".gz", {"gzip"}, {"gzip", "-k", "in.txt"}},
                    Archive{".zip", {"unzip"}, {"zip", "-q", "in.txt.zip", "in.txt"}},
                    Archive{
                        ".7z", {"7z"}, {"7z", "a", "-bd", "-bso0", "-bsp0", "in.txt.7z", "in.txt"}},
                    Archive{".rar", {"unrar", "bsdtar"}, {}}),
    [](const testing::TestParamInfo<Archive>& info) {
      return std::string(info.param.extension + 1);
    });

// A compressed input cut short: its decompressor stops with an error after
// the lines it could give. Those are written, and the run fails.
TEST(TrevalonText, CompressedInputCutShortFailsTheRun) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 40000; i++) {
    text += std::to_string(i % 1000) + "." + std::to_string(10 + i % 90) + " " +
            std::to_string(i / 1000) + ".5 " + std::to_string(i % 50) + "\n";
  }
  write_text(dir.file("in.txt"), text);
  std::string ignored;
  ASSERT_TRUE(output_of({"gzip", "-k", dir.file("in.txt")}, &ignored));
  const std::string whole = read_text(dir.file("in.txt.gz"));
  write_text(dir.file("cut.txt.gz"), whole.substr(0, whole.size() / 2));
  for (const char* populate : {"", "-populate"}) {
    SCOPED_TRACE(populate);
    std::vector<std::string> args = {"-i", "cut.txt.gz", "-iparse", "xyz", "-o", "out.las"};
    if (*populate) args.push_back(populate);
    const RunResult r = run_tool(args, dir.path());
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("WARNING: 'gzip' ended with exit code 1 while reading 'cut.txt.gz'\n"),
              std::string::npos)
        << r.err;
    const std::string last = "ERROR: not all points of 'cut.txt.gz' could be read\n";
    ASSERT_GE(r.err.size(), last.size());
    EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last);
    // What the decompressor gave is written.
    const Loaded l = load(dir.file("out.las"));
    EXPECT_GT(l.count, 1000);
    EXPECT_LT(l.count, 40000);
    EXPECT_EQ(I64(l.rows.size()), l.count);
    std::remove(dir.file("out.las").c_str());
  }
}

// The text writer: coordinates in the notation of their scale factor,
// empty fields, colour scaling and the PTS and PTX layouts.
TEST(TrevalonText, WriterNotation) {
  TempDir dir;
  write_text(dir.file("in.txt"), "512.3 604.5 6.75 255 7\n");
  // Quantization 0.01 from the reader's default; 0.25 through -rescale.
  ASSERT_EQ(run_tool({"-i", "in.txt", "-iparse", "xyzRi", "-o", "a.las"}, dir.path()).code, 0);
  ASSERT_EQ(run_tool({"-i", "in.txt", "-iparse", "xyzRi", "-rescale", "0.25", "0.25", "0.25", "-o",
                      "b.las"},
                     dir.path())
                .code,
            0);
  struct Case {
    const char* input;
    std::vector<std::string> args;
    const char* expected;
  };
  const Case cases[] = {
      {"a.las", {"-oparse", "xyz"}, "512.30 604.50 6.75\n"},
      {"b.las", {"-oparse", "xyz"}, "512.25 604.5 6.75\n"},
      {"a.las", {"-oparse", "xsz"}, "512.30  6.75\n"},
      {"a.las", {"-oparse", "xR", "-oscale_rgb", "0.5"}, "512.30 127.50\n"},
      {"a.las", {"-oparse", "xyzi", "-osep", "comma"}, "512.30,604.50,6.75,7\n"},
      {"a.las", {"-oparse", "XYZ", "-osep", "semicolon"}, "51230;60450;675\n"},
      {"a.las", {"-oparse", "Mmxi", "-osep", "tab"}, "1\t0\t512.30\t7\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    std::vector<std::string> args = {"-i", c.input, "-o", "out.txt"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run_tool(args, dir.path());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_text(dir.file("out.txt")), c.expected);
  }
  const RunResult bad = run_tool({"-i", "a.las", "-o", "bad.txt", "-osep", "pipe"}, dir.path());
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("ERROR: unknown seperator 'pipe'\n"), std::string::npos) << bad.err;
  const RunResult symbol = run_tool({"-i", "a.las", "-o", "bad.txt", "-oparse", "xyQ"}, dir.path());
  EXPECT_EQ(symbol.code, 1);
  EXPECT_NE(symbol.err.find("ERROR: unknown symbol 'Q' in parse string. valid are\n"),
            std::string::npos);
  EXPECT_FALSE(platform::file_exists(dir.file("bad.txt").c_str()));
}

// PTX headers come back from the record the reader kept; without one the
// writer says so and writes PTS.
TEST(TrevalonText, PtxHeaderAndFallback) {
  TempDir dir;
  const std::string ptx =
      "2\n1\n10 20 30\n1 0 0\n0 1 0\n0 0 1\n1 0 0 0\n0 1 0 0\n0 0 1 0\n10 20 30 1\n"
      "1001 2002 3 0.5\n4004 5005 6 0.25\n";
  write_text(dir.file("in.ptx"), ptx);
  RunResult r = run_tool({"-i", "in.ptx", "-iptx", "-iparse", "xyzi", "-o", "mid.las"}, dir.path());
  ASSERT_EQ(r.code, 0) << r.err;
  r = run_tool({"-i", "mid.las", "-optx", "-o", "out.ptx"}, dir.path());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(read_text(dir.file("out.ptx")),
            "2     \n1     \n10 20 30\n1 0 0\n0 1 0\n0 0 1\n1 0 0 0\n0 1 0 0\n0 0 1 0\n"
            "10 20 30 1\n1001.00 2002.00 3.00 0.5\n4004.00 5005.00 6.00 0.25\n");

  write_text(dir.file("plain.txt"), "1001 2002 3 4\n");
  ASSERT_EQ(run_tool({"-i", "plain.txt", "-iparse", "xyzi", "-o", "plain.las"}, dir.path()).code,
            0);
  r = run_tool({"-i", "plain.las", "-optx", "-oparse", "xyzi", "-o", "fallback.ptx"}, dir.path());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(
      r.err.find("WARNING: found no VLR with PTX info.\n         outputting PTS instead ...\n"),
      std::string::npos)
      << r.err;
  EXPECT_EQ(read_text(dir.file("fallback.ptx")), "1       \n1001.00 2002.00 3.00 -2044\n");
}

// Scanner files read by name or from standard input, written back in their
// own layout and read again: the layout is found from the columns either
// way, and every intensity comes back as it was read (PTX keeps them as
// fractions of 4095, PTS less 2048).
TEST(TrevalonText, ScannerLayoutsRoundTrip) {
  TempDir dir;
  const std::string ptx_header =
      "5\n1\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n";
  write_text(dir.file("in.ptx"),
             ptx_header +
                 "1 2 3 0 10 20 30\n2 2 3 0.000244 1 2 3\n3 2 3 0.034921 0 0 0\n"
                 "4 2 3 1 255 0 9\n5 2 3 16.003663 7 8 9\n");
  write_text(dir.file("in.pts"),
             "5\n1 2 3 -2048 10 20 30\n2 2 3 -2047 1 2 3\n3 2 3 -1905 0 0 0\n"
             "4 2 3 2047 255 0 9\n5 2 3 63487 7 8 9\n");
  const std::vector<F64> intensities = {0, 1, 143, 4095, 65535};
  struct Case {
    const char* kind;
    bool from_stdin;
  };
  const Case cases[] = {{"ptx", false}, {"ptx", true}, {"pts", false}, {"pts", true}};
  for (const Case& c : cases) {
    const std::string kind = c.kind;
    SCOPED_TRACE(kind + (c.from_stdin ? " from stdin" : " by name"));
    const std::string in = "in." + kind;
    std::vector<std::string> args = {"-i" + kind, "-o", "a.las"};
    if (c.from_stdin) {
      args.insert(args.begin(), "-stdin");
    } else {
      args.insert(args.begin(), {"-i", in});
    }
    RunResult r = run_tool(args, dir.path(), c.from_stdin ? read_text(dir.file(in)) : "");
    ASSERT_EQ(r.code, 0) << r.err;
    const Loaded first = load(dir.file("a.las"));
    ASSERT_EQ(first.rows.size(), intensities.size());
    EXPECT_EQ(first.type, 2);  // colours found in the columns
    for (size_t k = 0; k < intensities.size(); k++) {
      EXPECT_EQ(first.rows[k][3], intensities[k]) << k;
    }
    const std::string back = "back." + kind;
    std::remove(dir.file(back).c_str());
    r = run_tool({"-i", "a.las", "-o" + kind, "-o", back}, dir.path());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("outputting PTS instead"), std::string::npos) << r.err;
    std::remove(dir.file("b.las").c_str());
    r = run_tool({"-i", back, "-i" + kind, "-o", "b.las"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.err;
    const Loaded second = load(dir.file("b.las"));
    ASSERT_EQ(second.rows.size(), first.rows.size());
    for (size_t k = 0; k < first.rows.size(); k++) {
      if (kind == "pts") {
        EXPECT_EQ(second.rows[k], first.rows[k]) << k;
        continue;
      }
      // PTX keeps three decimals of intensity / 4095: within half of 0.001
      // of it, two units at most.
      std::vector<F64> row = second.rows[k];
      EXPECT_NEAR(row[3], first.rows[k][3], 2.0) << k;
      row[3] = first.rows[k][3];
      EXPECT_EQ(row, first.rows[k]) << k;
    }
    std::remove(dir.file("a.las").c_str());
  }
}

// A survey in local metres: the first point lies within what could be
// degrees, so its quantization holds only some 214 units around it.
static std::string local_metres_text(std::vector<std::vector<F64>>* expected) {
  std::string text = "x y z p\n";
  for (int k = 0; k < 60; k++) {
    const F64 x = 0.5 + k * 5.0, y = 0.25 + (k % 7) * 40.0, z = 10.0 + k * 0.01;
    const int line = 1 + (k % 2);
    char row[96];
    snprintf(row, sizeof(row), "%.2f %.2f %.2f %d\n", x, y, z, line);
    text += row;
    expected->push_back({x, y, z, F64(line)});
  }
  return text;
}

// No point is dropped: a file is read again with the quantization of all
// points, standard input stops with an error unless one is given.
TEST(TrevalonText, PointsBeyondTheFirstPointsQuantizationAreKept) {
  std::vector<std::vector<F64>> expected;
  const std::string text = local_metres_text(&expected);
  const char* refit =
      "WARNING: point at 30.5 240.25 10.06 does not fit the quantization chosen "
      "from the first point. choosing it from all points ...\n";
  struct Case {
    const char* label;
    std::vector<std::string> args;
    bool from_stdin;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"file", {"-i", "in.txt"}, false, 0, refit},
      {"file, populated", {"-i", "in.txt", "-populate"}, false, 0, "counted 60 points"},
      {"stdin",
       {"-stdin", "-itxt"},
       true,
       1,
       "ERROR: point at 30.5 240.25 10.06 does not fit the quantization chosen from the first "
       "point. give one that fits with '-rescale' and '-reoffset'\n"},
      {"stdin with a quantization that fits",
       {"-stdin", "-itxt", "-rescale", "0.01", "0.01", "0.01", "-reoffset", "0", "0", "0"},
       true,
       0,
       ""},
      {"file with a scale that fits no offset",
       {"-i", "in.txt", "-rescale", "0.00000001", "0.00000001", "0.01"},
       false,
       1,
       "does not fit the quantization of the points. give one that fits with '-rescale' and "
       "'-reoffset'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    write_text(dir.file("in.txt"), text);
    std::vector<std::string> args = c.args;
    for (const char* a : {"-iparse", "xyzp", "-o", "out.las"}) args.push_back(a);
    const RunResult r = run_tool(args, dir.path(), c.from_stdin ? text : "");
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.code != 0) {
      EXPECT_FALSE(platform::file_exists(dir.file("out.las").c_str()));
      continue;
    }
    const Loaded l = load(dir.file("out.las"));
    EXPECT_EQ(l.count, 60);
    ASSERT_EQ(l.rows.size(), expected.size());
    for (size_t k = 0; k < expected.size(); k++) {
      for (int a = 0; a < 3; a++) EXPECT_NEAR(l.rows[k][a], expected[k][a], 1e-6) << k;
      EXPECT_EQ(l.rows[k][7], expected[k][3]) << k;
    }
  }
}

// A binary file read as text: each line that cannot be parsed is shown as
// a short excerpt with its bytes escaped, never as raw bytes.
TEST(TrevalonText, UnparseableBinaryIsShownEscapedAndShort) {
  TempDir dir;
  std::string junk = "\x01\x02\xff\xfe\\";
  junk += std::string(300, 'q');
  write_text(dir.file("in.txt"), "1 2 3\n" + junk + "\n4 5 6\n");
  const RunResult r = run_tool({"-i", "in.txt", "-iparse", "xyz", "-o", "out.las"}, dir.path());
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string shown = "WARNING: cannot parse '\\x01\\x02\\xFF\\xFE\\\\" +
                            std::string(22, 'q') + "...' with 'xyz'. skipping ...\n";
  EXPECT_NE(r.err.find(shown), std::string::npos) << r.err;
  for (const char c : r.err) {
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << int(static_cast<unsigned char>(c));
  }
  EXPECT_EQ(load(dir.file("out.las")).rows.size(), 2u);
}

// A program that writes in one pass has copied the header before the
// quantization changed: a file is written once more under the quantization
// of all points, as -populate chooses it; what went to a stream cannot be
// taken back, and the output is refused rather than stored in a
// quantization its header does not state.
TEST(TrevalonText, OnePassConversionWritesAgainWhenTheQuantizationChanges) {
  std::vector<std::vector<F64>> expected;
  TempDir dir;
  write_text(dir.file("in.txt"), local_metres_text(&expected));
  const RunResult p = run_program(
      TREVALON_CONVERT_BINARY,
      {"-i", "in.txt", "-iparse", "xyzp", "-populate", "-o", "populated.las"}, dir.path());
  ASSERT_EQ(p.code, 0) << p.err;
  const RunResult r = run_program(TREVALON_CONVERT_BINARY,
                                  {"-i", "in.txt", "-iparse", "xyzp", "-o", "out.las"}, dir.path());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("does not fit the quantization chosen from the first point. choosing it "
                       "from all points ...\n"),
            std::string::npos)
      << r.err;
  const Loaded l = load(dir.file("out.las"));
  ASSERT_EQ(l.rows.size(), expected.size());
  for (size_t k = 0; k < expected.size(); k++) {
    for (int a = 0; a < 3; a++) EXPECT_NEAR(l.rows[k][a], expected[k][a], 1e-6) << k;
    EXPECT_EQ(l.rows[k][7], expected[k][3]) << k;
  }
  EXPECT_EQ(read_text(dir.file("out.las")), read_text(dir.file("populated.las")));

  // Standard output, and a device written where it is.
  const std::vector<std::string> streams[] = {{"-olas", "-stdout"}, {"-o", "/dev/stdout"}};
  for (const std::vector<std::string>& to : streams) {
    SCOPED_TRACE(to[1]);
    std::vector<std::string> args = {"-i", "in.txt", "-iparse", "xyzp"};
    args.insert(args.end(), to.begin(), to.end());
    std::string out;
    const RunResult s = run_program(TREVALON_CONVERT_BINARY, args, dir.path(), "", &out);
    EXPECT_EQ(s.code, 1) << s.err;
    EXPECT_NE(s.err.find("ERROR: 'in.txt' changed its quantization while it was written. output "
                         "removed. give it with '-populate' or with '-rescale' and '-reoffset'\n"),
              std::string::npos)
        << s.err;
  }
}
