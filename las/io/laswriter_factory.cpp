/*
 * Turns command-line output options into a format and an output file name, then opens the matching
 * writer. parse walks argv and applies each row of the option table, whose handlers call the
 * setters; set_file_name, set_directory, set_cut and set_appendix each rewrite the current
 * file_name, so the order of the options matters. make_file_name derives a name from an input name
 * or a number, and swaps in a temporary name when the result would be the input itself. open then
 * picks a null, file or standard-output LAS writer, or hands the other formats to the side
 * writers.
 */
#include "las/io/laswriter_factory.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "las/core/argcursor.hpp"
#include "las/core/lasheader.hpp"
#include "las/core/messages.hpp"
#include "las/core/option_scan.hpp"
#include "las/core/platform.hpp"
#include "las/io/laswriter_las.hpp"
#include "las/io/option_words.hpp"
#include "las/io/side_format_hooks.hpp"

namespace {

// Index of the first character of the file part of a path.
size_t base_start(const std::string& name) {
  // Only '/' separates directories here; in "a/b.las" the slash is at index 1, so the file part
  // starts at 2.
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

// The '.' that starts the extension: the last one in the file part.
size_t extension_dot(const std::string& name) {
  const size_t dot = name.rfind('.');
  // A dot inside a directory name, as in "d.x/name", lies before the file part and counts as no
  // extension.
  if (dot == std::string::npos || dot < base_start(name)) return std::string::npos;
  return dot;
}

// A whole decimal number within [min, max].
bool parse_integer(const char* text, long min, long max, I32* value) {
  // errno is cleared so that a range error from strtol is not mistaken for one left by an earlier
  // call.
  errno = 0;
  char* end = nullptr;
  const long v = strtol(text, &end, 10);
  if (end == text || errno != 0 || v < min || v > max) return false;
  while (*end == ' ' || *end == '\t') end++;
  if (*end != '\0') return false;
  *value = I32(v);
  return true;
}

// Upper bound of an I/O buffer size: 2^30 bytes.
constexpr I32 kMaxIoBuffer = 1 << 30;

// One row per format, in the order of their numbers: the file extension and
// the writer class that messages name.
struct FormatRow {
  const char* extension;
  const char* writer_name;
};
// Row k serves format number k, because extension_of and open index the table directly; the first
// two rows are both LAS, and the static_assert keeps one row for each number up to FORMAT_TXT.
constexpr FormatRow kFormats[] = {
    {"las", "laswriterlas"}, {"las", "laswriterlas"}, {"vzk", "laswriterlas"},
    {"bin", "laswriterbin"}, {"qi", "laswriterqfit"}, {"wrl", "laswriterwrl"},
    {"txt", "laswritertxt"},
};
static_assert(sizeof(kFormats) / sizeof(kFormats[0]) == LASwriterFactory::FORMAT_TXT + 1,
              "a row for every format");

}  // namespace

const char* LASwriterFactory::extension_of(I32 f) {
  // Numbers outside the table give "las" instead of an index past its end.
  return f >= FORMAT_NONE && f <= FORMAT_TXT ? kFormats[f].extension : "las";
}

// The output options, one row each: a flag to set, or the function that
// reads the option's values.
struct LASwriterFactory::Options {
  using Row = FactoryOptionRow<LASwriterFactory>;
  static const Row kRows[];

  // A whole decimal number within [min, max]; "is not valid" otherwise.
  static bool integer(OptionScan& scan, const char* names, long min, long max, I32* value) {
    scan.set_bad_value_text(" but '%s' is not valid");
    if (!scan.need(1, names)) return false;
    return parse_integer(scan.arg(1), min, max, value) || scan.refuse_value(1, names);
  }

  static bool file_name(LASwriterFactory& f, OptionScan& scan) {
    return scan.need(1, "file_name") && f.set_file_name(scan.arg(1));
  }

  static bool directory(LASwriterFactory& f, OptionScan& scan) {
    if (!scan.need(1, "directory")) return false;
    if (!f.set_directory(scan.arg(1))) {
      print_error("'%s' is not a valid directory\n", scan.arg(1));
      return false;
    }
    return true;
  }

  static bool appendix(LASwriterFactory& f, OptionScan& scan) {
    if (!scan.need(1, "appendix")) return false;
    f.set_appendix(scan.arg(1));
    return true;
  }

  static bool cut(LASwriterFactory& f, OptionScan& scan) {
    I32 count = 0;
    // The count goes through set_cut, so a file name that is already set is cut at once.
    return integer(scan, "number of characters to cut", 0, INT_MAX, &count) && f.set_cut(count);
  }

  static bool chunk_size(LASwriterFactory& f, OptionScan& scan) {
    // Parsed straight into the member; the range [0, INT_MAX] matches the check in set_chunk_size.
    return integer(scan, "number_points", 0, INT_MAX, &f.chunk_size);
  }

  static bool io_buffer(LASwriterFactory& f, OptionScan& scan) {
    I32 size = 0;
    scan.set_bad_value_text(" but '%s' is not a valid %s");
    if (!scan.need(1, "size")) return false;
    // Sizes from 1 byte to 2^30 are accepted, the same range set_io_buffer_size checks.
    if (!parse_integer(scan.arg(1), 1, kMaxIoBuffer, &size)) return scan.refuse_value(1, "size");
    f.io_buffer_size = size;
    return true;
  }

  static bool format(LASwriterFactory& f, OptionScan& scan) {
    static const char* const kNames[] = {"olas", "ovzk", "obin", "oqi", "owrl"};
    // One handler serves several switches: the option's own name picks format k + 1, so -olas
    // gives 1 and -owrl gives 5.
    for (I32 k = 0; k < 5; k++) {
      if (scan.is(kNames[k])) f.set_format(k + 1);
    }
    return true;
  }

  // "-obin ts16" asks for the newer BIN records; a version text is a word
  // beginning with "ts", so a file name after -obin is never taken.
  static bool bin_format(LASwriterFactory& f, OptionScan& scan) {
    f.set_format(FORMAT_BIN);
    if (scan.has(1) && strncmp(scan.arg(1), "ts", 2) == 0) {
      f.side_output.bin_version = scan.arg(1);
      scan.take(1);
    }
    return true;
  }

  static bool text_format(LASwriterFactory& f, OptionScan&) {
    // Unlike set_format, this leaves the extension of an already set file name as it is.
    f.format = FORMAT_TXT;
    f.format_specified = true;
    return true;
  }

  static bool nil(LASwriterFactory& f, OptionScan&) {
    // open tests use_nil before a file name or -stdout, so -nil wins whichever of them comes
    // later.
    f.use_nil = true;
    f.use_stdout = false;
    return true;
  }

  static bool parse_string(LASwriterFactory& f, OptionScan& scan) {
    return take_word(scan, "string", f.side_output.parse_string);
  }

  static bool separator(LASwriterFactory& f, OptionScan& scan) {
    return take_word(scan, "separator", f.side_output.separator);
  }

  static bool scale_rgb(LASwriterFactory& f, OptionScan& scan) {
    if (!scan.need(1, "scale")) return false;
    f.side_output.scale_rgb = F32(atof(scan.arg(1)));
    return true;
  }

  // The side writers' switches, which are not members of the factory itself.
  template <bool LASsideOutput::*Flag>
  static bool side_switch(LASwriterFactory& f, OptionScan&) {
    // Flag points to a bool member of LASsideOutput, so this one template makes a handler for each
    // such switch (-opts, -optx).
    f.side_output.*Flag = true;
    return true;
  }
};

// Each row gives the option name without its dash, then either a handler or a bool member of the
// factory with the value to store in it; -native and -compatible share native, so the later of the
// two wins.
const LASwriterFactory::Options::Row LASwriterFactory::Options::kRows[] = {
    {"o", file_name, nullptr, false},
    {"odir", directory, nullptr, false},
    {"odix", appendix, nullptr, false},
    {"ocut", cut, nullptr, false},
    {"oforce", nullptr, &LASwriterFactory::force, true},
    {"native", nullptr, &LASwriterFactory::native, true},
    {"compatible", nullptr, &LASwriterFactory::native, false},
    {"olas", format, nullptr, false},
    {"ovzk", format, nullptr, false},
    {"obin", bin_format, nullptr, false},
    {"oqi", format, nullptr, false},
    {"owrl", format, nullptr, false},
    {"otxt", text_format, nullptr, false},
    {"stdout", nullptr, &LASwriterFactory::use_stdout, true},
    {"nil", nil, nullptr, false},
    {"chunk_size", chunk_size, nullptr, false},
    {"oparse", parse_string, nullptr, false},
    {"osep", separator, nullptr, false},
    {"oscale_rgb", scale_rgb, nullptr, false},
    {"opts", side_switch<&LASsideOutput::pts>, nullptr, false},
    {"optx", side_switch<&LASsideOutput::ptx>, nullptr, false},
    {"io_obuffer", io_buffer, nullptr, false},
};

bool LASwriterFactory::parse(int argc, char* argv[]) {
  ArgCursor args(argc, argv);
  for (int i = 1; i < argc; i++) {
    if (args.blank(i)) continue;
    // -h prints the output help and ends parsing with success, so the options after it are not
    // applied.
    if (args.is(i, "-h")) {
      usage();
      return true;
    }
    // Words that do not start with '-', and options not in the table, are left for other parsers;
    // only a failing handler stops the loop.
    const Options::Row* row =
        argv[i][0] == '-' ? find_option_row(Options::kRows, argv[i] + 1) : nullptr;
    if (row == nullptr) continue;  // not an output option
    if (!apply_option_row(*this, args, i, *row)) return false;
  }
  return true;
}

namespace {

const OptionHelp kOutputHelp[] = {
    {nullptr, "Outputs:"},
    {"-o lidar.las",
     "write this file; its extension chooses the format (.las .vzk .txt .bin .qi .wrl)"},
    {"-odir marked", "write outputs into this directory (must exist), named after their inputs"},
    {"-odix _classified", "add this to the names derived from the inputs"},
    {"-ocut 2", "cut this many characters from the end of the names derived"},
    {"-olas", "write LAS; -ovzk compressed LAS, -otxt text, -obin BIN, -oqi QFIT, -owrl VRML"},
    {"-oforce", "keep a derived name equal to its input's name (else it is changed)"},
    {"-stdout", "write LAS or VZK to standard output"},
    {"-nil", "write nothing (a run for its messages or report)"},
    {"-chunk_size 50000", "VZK: points per chunk (0: one chunk)"},
    {"-native", "VZK: the layered compression LAS 1.4 types need (the default)"},
    {"-compatible", "VZK: the older compression (point types 0-5 only)"},
    {"-io_obuffer 262144", "bytes of the output buffer"},
    {nullptr, "Text outputs:"},
    {"-oparse xyzti", "the columns of a text output (x y z gps_time intensity ...)"},
    {"-osep comma",
     "separator of text columns: comma, tab, space, colon, hyphen, dot or semicolon"},
    {"-oscale_rgb 0.00390625", "multiply colours written as text by this"},
    {"-opts", "write PTS (text with a header line)"},
    {"-optx", "write PTX (text with a scanner header)"},
};

}  // namespace

OptionHelpTable LASwriterFactory::help() {
  return help_table(kOutputHelp);
}

void LASwriterFactory::usage() const {
  print_option_help(help());
}

bool LASwriterFactory::set_chunk_size(I32 size) {
  if (size < 0) return false;
  chunk_size = size;
  return true;
}

bool LASwriterFactory::set_io_buffer_size(I32 size) {
  if (size < 1 || size > kMaxIoBuffer) return false;
  io_buffer_size = size;
  return true;
}

bool LASwriterFactory::apply_directory(std::string& name) const {
  // A path written in place is left alone. With the directory "out", the name "a/b.las" becomes
  // "out/b.las": the input's own directory is replaced.
  if (!has_directory || platform::written_in_place(name)) return true;
  std::string joined = directory;
  // An empty directory is the current one.
  if (!joined.empty() && joined.back() != '/') joined += '/';
  name = joined + name.substr(base_start(name));
  return true;
}

bool LASwriterFactory::apply_cut(std::string& name) const {
  if (cut == 0 || platform::written_in_place(name)) return true;
  // The cut takes characters from the end of the file part, before the extension: cutting 2 from
  // "dir/tile_01.las" gives "dir/tile_.las".
  const size_t dot = extension_dot(name);
  const size_t end = dot == std::string::npos ? name.size() : dot;
  const size_t length = end - base_start(name);
  // Cutting the whole file part would leave a name that is only an extension.
  if (size_t(cut) >= length) {
    print_error("cannot cut %d characters from the name '%s'\n", cut, name.c_str());
    return false;
  }
  name.erase(end - size_t(cut), size_t(cut));
  return true;
}

void LASwriterFactory::apply_appendix(std::string& name) const {
  if (appendix.empty() || platform::written_in_place(name)) return;
  const size_t dot = extension_dot(name);
  // The appendix goes before the extension: "_c" turns "a.las" into "a_c.las", and a name without
  // an extension simply ends with it.
  if (dot == std::string::npos) {
    name += appendix;
  } else {
    name.insert(dot, appendix);
  }
}

bool LASwriterFactory::set_file_name(const char* name) {
  file_name.clear();
  if (name == nullptr) return true;
  std::string n = name;
  while (!n.empty() && n.back() == ' ') n.pop_back();
  if (n.empty()) return true;
  // A device or pipe is written where it is: no extension, directory, cut
  // or appendix makes a regular file of it. A name of a directory is kept
  // as it is, for the plan to refuse.
  if (platform::written_in_place(n) || n.back() == '/') {
    file_name = n;
    return true;
  }
  const size_t dot = extension_dot(n);
  // dot + 4 >= size means at most three characters follow the dot, so "a.las" keeps its extension
  // while "a.backup" gets the format's extension appended, as in "a.backup.las".
  if (dot != std::string::npos && dot + 4 >= n.size()) {
    // Without an explicit format, the extension picks one by substring, in all lower case or all
    // upper case only; any other extension, mixed case included, means text.
    if (!format_specified) {
      const std::string extension = n.substr(dot + 1);
      auto has = [&](const char* a, const char* b) {
        return extension.find(a) != std::string::npos || extension.find(b) != std::string::npos;
      };
      if (has("vzk", "VZK")) {
        format = FORMAT_VZK;
      } else if (has("las", "LAS")) {
        format = FORMAT_LAS;
      } else if (has("bin", "BIN")) {
        format = FORMAT_BIN;
      } else if (has("qi", "QI")) {
        format = FORMAT_QFIT;
      } else if (has("wrl", "WRL")) {
        format = FORMAT_WRL;
      } else {
        format = FORMAT_TXT;
      }
    }
  } else {
    n += '.';
    n += extension_of(format);
  }
  // The directory comes first, then the cut, then the appendix, so the cut works on the name
  // before the appendix is added and never removes it.
  apply_directory(n);
  if (!apply_cut(n)) return false;
  apply_appendix(n);
  file_name = n;
  return true;
}

bool LASwriterFactory::set_format(I32 f) {
  if (f < FORMAT_NONE || f > FORMAT_TXT) return false;
  format = f;
  format_specified = true;
  // An earlier file name gets the new extension: "a.txt" followed by -olas becomes "a.las"; a name
  // without an extension stays as it is.
  if (!file_name.empty() && !platform::written_in_place(file_name)) {
    const size_t dot = extension_dot(file_name);
    if (dot != std::string::npos) {
      file_name.resize(dot + 1);
      file_name += extension_of(format);
    }
  }
  return true;
}

bool LASwriterFactory::set_directory(const char* dir) {
  directory.clear();
  has_directory = false;
  if (dir == nullptr) return true;
  // These characters only trigger a warning; the name is still taken.
  if (strchr(dir, ';') || strchr(dir, '"')) {
    print_warning("specified '-odir' seems to contain a substring '\"' or ';'.\n");
    print_message("         if the directory name is given in quotes it must not end\n");
    print_message("         with a backslash, which would escape the closing quote.\n");
    print_message("         write it as -odir \"D:\\data\" and not -odir \"D:\\data\\\".\n");
  }
  directory = dir;
  // Keep "/" itself: it names the root.
  if (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  has_directory = true;
  // The directory is applied to a name already set before it is checked; an empty directory passes
  // the check and makes apply_directory keep only the file part.
  if (!file_name.empty()) apply_directory(file_name);
  return directory.empty() || platform::is_directory(directory.c_str());
}

bool LASwriterFactory::set_appendix(const char* text) {
  appendix = text ? text : "";
  if (!file_name.empty()) apply_appendix(file_name);
  return true;
}

bool LASwriterFactory::set_cut(I32 count) {
  if (count < 0) {
    print_error("cannot cut %d characters from a name\n", count);
    return false;
  }
  cut = count;
  if (!file_name.empty()) return apply_cut(file_name);
  return true;
}

bool LASwriterFactory::is_protected(const std::string& name, std::string* which) const {
  // Each protected input is compared with platform::same_file; which receives the first match.
  for (const std::string& input : protected_files) {
    if (platform::same_file(name.c_str(), input.c_str())) {
      if (which) *which = input;
      return true;
    }
  }
  return false;
}

std::string LASwriterFactory::temp_name(const std::string& input) {
  const char* extension = extension_of(format);
  // Tries temp.las, then temp_2.las, temp_3.las and so on (with the format's extension), skipping
  // names already handed out, the input itself and any protected input.
  for (int k = 1;; k++) {
    std::string name =
        k == 1 ? std::string("temp.") + extension : "temp_" + std::to_string(k) + "." + extension;
    // Every input that is derived onto itself gets its own temporary name.
    if (temp_names_used.count(name) || name == input ||
        platform::same_file(name.c_str(), input.c_str()) || is_protected(name, nullptr)) {
      continue;
    }
    temp_names_used.insert(name);
    return name;
  }
}

void LASwriterFactory::set_planned_name(const std::string& name) {
  file_name = name;
}

bool LASwriterFactory::writes_in_place() const {
  return !file_name.empty() && platform::written_in_place(file_name);
}

bool LASwriterFactory::make_file_name(const char* input_name, I32 number, bool tell) {
  const char* extension = extension_of(format);
  std::string name;
  const bool have_input = input_name != nullptr && input_name[0] != '\0';
  // A negative number derives the name from the input's name; any other number is written into the
  // digits of a name.
  if (number < 0) {
    if (!have_input) {
      name = std::string("output.") + extension;
    } else {
      name = input_name;
      const size_t dot = extension_dot(name);
      if (dot != std::string::npos) name.resize(dot);
      // The extension is already stripped, so the cut takes characters from the end of the stem,
      // as apply_cut does.
      if (cut) {
        const size_t length = name.size() - base_start(name);
        if (size_t(cut) >= length) {
          print_error("cannot cut %d characters from the name '%s'\n", cut, input_name);
          return false;
        }
        name.resize(name.size() - size_t(cut));
      }
      if (!appendix.empty()) {
        name += appendix;
      } else if (!has_directory && cut == 0 && number == -1) {
        name += "_1";
      }
      name += '.';
      name += extension;
    }
  } else {
    if (have_input) {
      name = input_name;
      if (!apply_cut(name)) return false;
    } else if (!file_name.empty()) {
      name = file_name;
    } else {
      // The seven zeros of this placeholder hold numbers up to 9999999; its extension is replaced
      // below.
      name = "output_0000000.xxx";
    }
    size_t dot = extension_dot(name);
    if (dot == std::string::npos) dot = name.size();
    // Every digit before the extension is rewritten, so that no digit of an
    // earlier number survives.
    I64 rest = number;
    const size_t first = base_start(name);
    // Digits are written from the right: 42 written into "tile_000.las" gives "tile_042.las". Only
    // the run of digits just before the extension is used, and a name without one keeps its text.
    for (size_t k = dot; k > first && name[k - 1] >= '0' && name[k - 1] <= '9'; k--) {
      name[k - 1] = char('0' + rest % 10);
      rest /= 10;
    }
    // Leftover digits mean the number did not fit: 123 written into "t_9.las" gives "t_3.las" and
    // a warning, and that name is still used.
    if (rest != 0) {
      print_warning("file name number %d too big to store in '%s'. use more digits.\n", number,
                    name.c_str());
    }
    name.resize(dot);
    name += '.';
    name += extension;
  }
  apply_directory(name);
  // Unless -oforce is given, a derived name equal to the input, by text or by same_file, is
  // replaced with a temporary name; tell only decides whether the warning is printed.
  if (have_input && !force &&
      (name == input_name || platform::same_file(name.c_str(), input_name))) {
    const std::string changed = temp_name(input_name);
    if (tell) {
      print_warning("generated output name '%s'\n", input_name);
      print_message("         identical to input name. changed to '%s'.\n", changed.c_str());
      print_message("         you can override this safety measure with '-oforce'.\n");
    }
    name = changed;
  }
  file_name = name;
  return true;
}

std::unique_ptr<LASwriter> LASwriterFactory::open(const LASheader* header) {
  // Only VZK is compressed: native selects compressor 3 and -compatible selects 2; every other
  // format gets 0.
  const U32 compressor = (format == FORMAT_VZK) ? (native ? 3 : 2) : 0;
  const bool las_format = format == FORMAT_NONE || format == FORMAT_LAS || format == FORMAT_VZK;
  // Precedence: -nil first, then a file name, then -stdout.
  if (use_nil) {
    auto writer = std::make_unique<LASwriterLAS>();
    if (!writer->open_nil(header, compressor, 2, chunk_size)) {
      print_error("cannot open laswriterlas to NULL\n");
      return nullptr;
    }
    return writer;
  }
  if (!file_name.empty()) {
    if (format < FORMAT_NONE || format > FORMAT_TXT) {
      print_error("unknown format %d\n", format);
      return nullptr;
    }
    std::string input;
    // Opening for writing truncates, and an input may still be read later.
    if (is_protected(file_name, &input)) {
      print_error("output file '%s' is the input file '%s'. refusing to overwrite it.\n",
                  file_name.c_str(), input.c_str());
      return nullptr;
    }
    // Formats other than LAS and VZK go to the side writers, together with the writer name used in
    // messages.
    if (!las_format)
      return open_side_format(file_name.c_str(), header, kFormats[format].writer_name);
    auto writer = std::make_unique<LASwriterLAS>();
    if (!writer->open(file_name.c_str(), header, compressor, 2, chunk_size, io_buffer_size)) {
      print_error("cannot open laswriterlas with file name '%s'\n", file_name.c_str());
      return nullptr;
    }
    return writer;
  }
  if (use_stdout) {
    if (format < FORMAT_NONE || format > FORMAT_TXT) {
      print_error("unknown format %d\n", format);
      return nullptr;
    }
    if (!las_format) return open_side_format(nullptr, header, kFormats[format].writer_name);
    auto writer = std::make_unique<LASwriterLAS>();
    if (!writer->open(stdout, header, compressor, 2, chunk_size)) {
      print_error("cannot open laswriterlas to stdout\n");
      return nullptr;
    }
    return writer;
  }
  print_error("no laswriter output specified\n");
  return nullptr;
}

std::unique_ptr<LASwriter> LASwriterFactory::open_side_format(const char* name,
                                                              const LASheader* header,
                                                              const char* writer_name) {
  return open_side_writer(format, name, header, side_output, writer_name);
}
