// The input options of the command line, one row each: the row names the
// option and the function that reads its values and applies them.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "las/core/lasignore.hpp"
#include "las/core/messages.hpp"
#include "las/core/option_scan.hpp"
#include "las/filter/lasfilter.hpp"
#include "las/io/lasreader_factory.hpp"
#include "las/io/option_words.hpp"
#include "las/transform/lastransform.hpp"

namespace {

// The upper limit for -io_ibuffer; at 1073741824 bytes it still fits the I32 the factory stores,
// so the cast in io_ibuffer keeps the value.
constexpr U32 kMaxIoBuffer = 1u << 30;

// Whether an optional value of -iadd_attribute is there: a non-zero value,
// or, where zero is allowed, the text "0" or "0.0".
bool optional_value(const char* text, bool zero_allowed, F64* value) {
  *value = atof(text);
  // atof gives 0 for text that is not a number, so any non-zero result counts as a value; a word
  // such as "foo" yields 0 and falls through to the zero test.
  if (*value != 0.0) return true;
  // A zero counts only where zero is allowed and only as exactly "0" or "0.0"; "0.00" or a word
  // ends the optional values.
  return zero_allowed && (strcmp(text, "0") == 0 || strcmp(text, "0.0") == 0);
}

// The messages of the reader's options name a bad value this way.
constexpr const char* kNotValid = ", but '%s' is not a valid %s.";

}  // namespace

// Each function reads one option's values through the OptionScan and writes them into the
// factory's private members, which this nested struct may reach. kRows pairs every option name
// with its function.
struct LASreaderFactory::Options {
  using Row = FactoryOptionRow<LASreaderFactory>;
  // A row holds either a function or a bool member of the factory with a value for it, as the rows
  // below show.
  static const Row kRows[];

  // Rescaling: which axes, and the texts of the option's messages.
  struct Rescale {
    // from is the first axis index (0 for x, 2 for z) and count the number of values that follow
    // the option.
    int from, count;
    const char* missing;  // what follows "needs" when values are missing
    const char* head;     // what follows "needs" when a value is bad
  };

  // Serves both -i and -neighbors: every following argument is a file name until one starts with
  // '-'. For "-i a.las b.las -merged" k stops at 3 and two arguments are taken.
  static bool files(LASreaderFactory& f, OptionScan& scan) {
    const bool neighbor = scan.is("neighbors");
    int k = 1;
    int added = 0;
    // A name beginning with '-' cannot be given here, since it ends the list.
    for (; scan.has(k) && scan.arg(k)[0] != '-'; k++) {
      // Empty arguments are skipped, but k still counts them, so take() consumes them too.
      if (scan.arg(k)[0] == '\0') continue;
      const bool ok = neighbor ? f.add_neighbor_file_name(scan.arg(k), f.unique)
                               : f.add_file_name(scan.arg(k), f.unique);
      // The first name that cannot be added ends the parse; names added before it stay in the
      // list.
      if (!ok) return false;
      added++;
    }
    // Also reached when only empty arguments followed the option.
    if (added == 0) {
      print_error("'%s' needs at least 1 argument: file_name or wild_card\n", scan.option());
      return false;
    }
    // k - 1 is the number of arguments after the option, names and empty ones alike.
    scan.take(k - 1);
    return true;
  }

  // Each query option hands its area to one of the factory's setters.
  static bool inside_tile(LASreaderFactory& f, OptionScan& scan) {
    static const char* const kNames[] = {"ll_x", "ll_y", "size"};
    OptionValues v;
    scan.set_bad_value_text(kNotValid);
    if (!scan.need(3, "ll_x ll_y size") || !scan.values("fff", v, kNames)) return false;
    // The negated comparison also refuses NaN; the size must be positive and finite, while the
    // corner is not checked beyond being a number.
    if (!(v.f[2] > 0) || !std::isfinite(v.f[2])) {
      return scan.fail(", but %f is not valid a size.", double(v.f[2]));
    }
    f.set_inside_tile(v.f[0], v.f[1], v.f[2]);
    return true;
  }

  static bool inside_circle(LASreaderFactory& f, OptionScan& scan) {
    static const char* const kNames[] = {"center_x", "center_y", "radius"};
    OptionValues v;
    scan.set_bad_value_text(kNotValid);
    if (!scan.need(3, "center_x center_y radius") || !scan.values("lll", v, kNames)) return false;
    // As for the tile size: NaN, zero, negative and infinite radii are refused.
    if (!(v.lf[2] > 0) || !std::isfinite(v.lf[2])) {
      return scan.fail(", but %lf is not valid a radius.", v.lf[2]);
    }
    f.set_inside_circle(v.lf[0], v.lf[1], v.lf[2]);
    return true;
  }

  static bool inside_rectangle(LASreaderFactory& f, OptionScan& scan) {
    static const char* const kNames[] = {"min_x", "min_y", "max_x", "max_y"};
    OptionValues v;
    scan.set_bad_value_text(kNotValid);
    if (!scan.need(4, "min_x min_y max_x max_y") || !scan.values("llll", v, kNames)) return false;
    // The negated comparisons refuse equal bounds and NaN, so "-inside 630000 4834000 630000
    // 4836000" fails on the x pair.
    if (!(v.lf[0] < v.lf[2])) {
      return scan.fail(", but %lf / %lf are not a valid min_x / max_x pair.", v.lf[0], v.lf[2]);
    }
    if (!(v.lf[1] < v.lf[3])) {
      return scan.fail(", but %lf / %lf are not a valid min_y / max_y pair.", v.lf[1], v.lf[3]);
    }
    f.set_inside_rectangle(v.lf[0], v.lf[1], v.lf[2], v.lf[3]);
    return true;
  }

  // Three required values, then up to five optional numbers in the order scale, offset, pre_scale,
  // pre_offset, no_data. For "9 height desc 0.01 0 foo", scale becomes 0.01, offset takes "0"
  // (zero allowed), and "foo" ends the list, so five arguments are taken.
  static bool add_attribute(LASreaderFactory& f, OptionScan& scan) {
    if (!scan.need(3, "data_type name description")) return false;
    std::vector<ExtraAttribute>& attributes = f.side_input.text.attributes;
    // The limit is checked before anything is read, so the 33rd attribute fails and the earlier 32
    // remain.
    if (attributes.size() >= kMaxExtraAttributes) {
      print_error("'%s' cannot add more than %d extra attributes\n", scan.option(),
                  int(kMaxExtraAttributes));
      return false;
    }
    ExtraAttribute a;
    // atoi gives 0 for a non-numeric type; the type is not checked here.
    a.data_type = atoi(scan.arg(1));
    a.name = scan.arg(2);
    a.description = scan.arg(3);
    int used = 3;
    F64 v;
    F64* targets[5] = {&a.scale, &a.offset, &a.pre_scale, &a.pre_offset, &a.no_data};
    // Scale and pre_scale may not be zero: a zero there ends the optional values rather than being
    // stored.
    static const bool zero_allowed[5] = {false, true, false, true, true};
    // Stops when the arguments run out; values not given keep the ExtraAttribute defaults.
    for (int k = 0; k < 5 && scan.has(used + 1); k++) {
      if (!optional_value(scan.arg(used + 1), zero_allowed[k], &v)) break;
      *targets[k] = v;
      used++;
    }
    attributes.push_back(a);
    scan.take(used);
    return true;
  }

  static bool parse_string(LASreaderFactory& f, OptionScan& scan) {
    if (!take_word(scan, "string", f.side_input.parse_string)) return false;
    // Set only after the string was read, so a failed -iparse leaves the flag as it was.
    f.side_input.has_parse_string = true;
    return true;
  }

  // A positive count that must not be written with a sign.
  static bool count_value(OptionScan& scan, const char* names, const char* what, U32 max, U32* n) {
    // Shared by -iskip and -io_ibuffer; max is the largest count accepted, 0xFFFFFFFF for -iskip,
    // so there any non-zero count passes.
    scan.set_bad_value_text(" but '%s' is not a valid %s.");
    if (!scan.need(1, names) || !scan.value(1, "%u", n, what)) return false;
    // Text that starts with '-' is refused whatever number it was read as, as are 0 and values
    // above max.
    if (*n == 0 || *n > max || scan.arg(1)[0] == '-') return scan.fail(" but %u is not valid.", *n);
    return true;
  }

  static bool skip(LASreaderFactory& f, OptionScan& scan) {
    return count_value(scan, "number_of_lines", "number", 0xFFFFFFFFu, &f.side_input.skip_lines);
  }

  static bool io_ibuffer(LASreaderFactory& f, OptionScan& scan) {
    U32 n = 0;
    if (!count_value(scan, "size", "size", kMaxIoBuffer, &n)) return false;
    // n is at most 2^30 here, so it fits in I32 unchanged.
    f.io_ibuffer_size = I32(n);
    return true;
  }

  // One function for four options: the "itranslate" prefix picks translate or scale, and the full
  // name picks intensity or scan angle. For "-iscale_scan_angle 0.5" both tests are false, so
  // text.scan_angle.scale becomes 0.5.
  static bool intensity_or_angle(LASreaderFactory& f, OptionScan& scan) {
    const bool translate = scan.starts_with("itranslate");
    const char* what = translate ? "translation" : "scale";
    F32 v = 0;
    scan.set_bad_value_text(" but '%s' is not valid.");
    if (!scan.need(1, what) || !scan.value(1, "%f", &v, what)) return false;
    // Zero is refused for a translation as well as for a scale.
    if (v == 0.0f || !std::isfinite(v)) return scan.fail(" but %f is not valid.", double(v));
    LAStextSettings& text = f.side_input.text;
    const bool intensity = scan.is(translate ? "itranslate_intensity" : "iscale_intensity");
    LAStextCorrection& correction = intensity ? text.intensity : text.scan_angle;
    (translate ? correction.translate : correction.scale) = v;
    return true;
  }

  static bool text_kind(LASreaderFactory& f, OptionScan& scan) {
    // -itxt, -ipts and -iptx all mark standard input as text; the latter two also select their
    // flavor.
    f.itxt = true;
    if (scan.is("ipts")) f.side_input.text.pts = true;
    if (scan.is("iptx")) f.side_input.text.ptx = true;
    return true;
  }

  // The side readers' switches, which are not members of the factory itself.
  template <bool LASsideInput::*Flag, bool On>
  static bool side_switch(LASreaderFactory& f, OptionScan&) {
    // The member and its value are fixed per row, so this one template serves -comma_not_point,
    // -populate and -do_not_populate.
    f.side_input.*Flag = On;
    return true;
  }

  // Values are written to v[from] onwards and the other axes stay 0, which set_scale_factor treats
  // as leaving that axis alone. "-rescale_z 0.001" uses from 2 and count 1, reads arg(1) into v[2]
  // and passes {0, 0, 0.001}.
  static bool rescale_axes(LASreaderFactory& f, OptionScan& scan, const Rescale& r) {
    static const char* const kNames[3] = {"rescale_x", "rescale_y", "rescale_z"};
    const char* option = scan.option();
    // All values must be present before any is read, so a short list sets nothing.
    if (!scan.has(r.count)) {
      print_error("'%s' needs %s\n", option, r.missing);
      return false;
    }
    F64 v[3] = {0, 0, 0};
    for (int k = r.from; k < r.from + r.count; k++) {
      const char* text = scan.arg(1 + k - r.from);
      if (sscanf(text, "%lf", &v[k]) != 1) {
        print_error("'%s' needs %s, but '%s' is not a valid %s\n", option, r.head, text, kNames[k]);
        return false;
      }
      // Zero is refused because it would mean "leave this axis alone" to set_scale_factor; NaN and
      // infinity are refused too.
      if (v[k] == 0.0 || !std::isfinite(v[k])) {
        print_error("'%s' needs %s, but %lf is not a valid %s\n", option, r.head, v[k], kNames[k]);
        return false;
      }
    }
    // Arguments are taken only after every value passed, so a failure consumes nothing here.
    f.set_scale_factor(v);
    scan.take(r.count);
    return true;
  }

  static bool rescale(LASreaderFactory& f, OptionScan& scan) {
    static const Rescale kAll = {0, 3, "3 arguments: rescale_x rescale_y rescale_z",
                                 "3 arguments: rescale_x rescale_y rescale_z"};
    static const Rescale kXY = {0, 2, "2 argument: rescale_x rescale_y",
                                "3 arguments: rescale_x rescale_y"};
    static const Rescale kZ = {2, 1, "1 argument: rescale_z", "1 argument: rescale_z"};
    // The exact name picks the axes; any other name reaching this function, which in kRows is only
    // -rescale_z, gets z alone.
    return rescale_axes(f, scan, scan.is("rescale") ? kAll : scan.is("rescale_xy") ? kXY : kZ);
  }

  // All three offsets are required; unlike rescaling, zero is a valid offset, and only non-finite
  // values are refused.
  static bool reoffset(LASreaderFactory& f, OptionScan& scan) {
    static const char* const kNames[3] = {"reoffset_x", "reoffset_y", "reoffset_z"};
    scan.set_bad_value_text(", but '%s' is not a valid %s");
    if (!scan.need(3, "reoffset_x, reoffset_y, reoffset_z")) return false;
    F64 v[3];
    for (int k = 0; k < 3; k++) {
      if (!scan.value(1 + k, "%lf", &v[k], kNames[k])) return false;
      if (!std::isfinite(v[k])) return scan.refuse_value(1 + k, kNames[k]);
    }
    f.set_offset(v);
    return true;
  }

  static bool list_of_files(LASreaderFactory& f, OptionScan& scan) {
    if (!scan.need(1, "list_of_files")) return false;
    // A list that cannot be added stops the parse with this message.
    if (!f.add_list_of_files(scan.arg(1), f.unique)) {
      print_error("cannot load list of files '%s'\n", scan.arg(1));
      return false;
    }
    return true;
  }

  static bool neighbor_list(LASreaderFactory& f, OptionScan& scan) {
    // Checks for the list name itself and takes it only after the list was added.
    if (!scan.has(1)) {
      print_error("'%s' needs at least 1 argument: file_name\n", scan.option());
      return false;
    }
    if (!f.add_neighbor_list_of_files(scan.arg(1), f.unique)) {
      print_error("cannot load neighbor list of files '%s'\n", scan.arg(1));
      return false;
    }
    scan.take(1);
    return true;
  }

  // The start value is taken only when it begins with a digit 1 to 9: "-faf 100" starts at 100,
  // while "-faf" or "-faf 0" starts at 1 and leaves the next argument for other parsers.
  static bool flightlines(LASreaderFactory& f, OptionScan& scan) {
    // The start value is optional and never starts with 0.
    if (scan.has(1) && scan.arg(1)[0] >= '1' && scan.arg(1)[0] <= '9') {
      f.files_are_flightlines = atoi(scan.arg(1));
      scan.take(1);
    } else {
      f.files_are_flightlines = 1;
    }
    return true;
  }

  static bool flightline_index(LASreaderFactory& f, OptionScan& scan) {
    if (!scan.need(1, "index")) return false;
    // Stored zero-based: "-faf_index 3" stores 2, and finish_parse adds 1 again in its messages.
    // The value is not range-checked here.
    f.files_are_flightlines_index = atoi(scan.arg(1)) - 1;
    return true;
  }

  static bool buffered(LASreaderFactory& f, OptionScan& scan) {
    F32 v = 0;
    scan.set_bad_value_text(". but '%s' is not a valid %s");
    if (!scan.need(1, "buffer_size") || !scan.value(1, "%f", &v, "buffer_size")) return false;
    // The negated comparison also refuses NaN; the buffer must be positive and finite.
    if (!(v > 0) || !std::isfinite(v)) return scan.fail(", but %f is not valid", double(v));
    f.buffer_size = v;
    return true;
  }

  static bool temp_files(LASreaderFactory& f, OptionScan& scan) {
    // The base name is only stored.
    return take_word(scan, "base name", f.temp_file_base);
  }
};

// find_option_row looks options up here by name; several names share a function, which tells them
// apart with scan.is or starts_with, and -inside and -inside_rectangle are plain aliases.
const LASreaderFactory::Options::Row LASreaderFactory::Options::kRows[] = {
    {"i", files, nullptr, false},
    {"neighbors", files, nullptr, false},
    {"inside_tile", inside_tile, nullptr, false},
    {"inside_circle", inside_circle, nullptr, false},
    {"inside", inside_rectangle, nullptr, false},
    {"inside_rectangle", inside_rectangle, nullptr, false},
    {"iadd_attribute", add_attribute, nullptr, false},
    {"iadd_extra", add_attribute, nullptr, false},
    {"iparse", parse_string, nullptr, false},
    {"iskip", skip, nullptr, false},
    {"io_ibuffer", io_ibuffer, nullptr, false},
    {"itranslate_intensity", intensity_or_angle, nullptr, false},
    {"iscale_intensity", intensity_or_angle, nullptr, false},
    {"itranslate_scan_angle", intensity_or_angle, nullptr, false},
    {"iscale_scan_angle", intensity_or_angle, nullptr, false},
    {"ipts", text_kind, nullptr, false},
    {"iptx", text_kind, nullptr, false},
    {"itxt", text_kind, nullptr, false},
    {"rescale", rescale, nullptr, false},
    {"rescale_xy", rescale, nullptr, false},
    {"rescale_z", rescale, nullptr, false},
    {"reoffset", reoffset, nullptr, false},
    {"auto_reoffset", nullptr, &LASreaderFactory::auto_reoffset, true},
    {"unique", nullptr, &LASreaderFactory::unique, true},
    {"comma_not_point", side_switch<&LASsideInput::comma_not_point, true>, nullptr, false},
    {"stdin", nullptr, &LASreaderFactory::use_stdin, true},
    {"stored", nullptr, &LASreaderFactory::stored, true},
    {"lof", list_of_files, nullptr, false},
    {"apply_file_source_ID", nullptr, &LASreaderFactory::apply_file_source_ID, true},
    {"files_are_flightlines", flightlines, nullptr, false},
    {"faf", flightlines, nullptr, false},
    {"faf_index", flightline_index, nullptr, false},
    {"merged", nullptr, &LASreaderFactory::merged, true},
    {"buffered", buffered, nullptr, false},
    {"temp_files", temp_files, nullptr, false},
    {"neighbors_lof", neighbor_list, nullptr, false},
    {"pipe_on", nullptr, &LASreaderFactory::pipe_on, true},
    {"populate", side_switch<&LASsideInput::populate_header, true>, nullptr, false},
    {"do_not_populate", side_switch<&LASsideInput::populate_header, false>, nullptr, false},
};

namespace {

// Rows whose option text is nullptr carry a section title for the rows after them.
const OptionHelp kInputHelp[] = {
    {nullptr, "Inputs (LAS, VZK and side formats: text, BIN, SHP, QI, ASC, BIL, DTM, PLY):"},
    {"-i lidar.las", "read this file; several names and wildcards may follow (-i tiles/*.vzk)"},
    {"-lof file_list.txt", "read the files named in this list, one per line"},
    {"-unique", "list a file named twice only once"},
    {"-stdin", "read LAS or VZK from standard input"},
    {"-merged", "read all inputs as one input with one output"},
    {"-files_are_flightlines", "every input file is one flightline, numbered from 1 (also -faf)"},
    {"-faf 100", "the same, numbered from 100"},
    {"-faf -faf_index 3", "the first file is numbered as the third would be (here 3)"},
    {"-apply_file_source_ID", "every input file is one flightline, numbered by its file source ID"},
    {"-buffered 25", "read this far into the other inputs' points around each tile"},
    {"-neighbors more/*.las -buffered 25",
     "files only read for -buffered points, never processed themselves"},
    {"-neighbors_lof neighbors.txt -buffered 25", "the same from a list of files"},
    {"-temp_files tmp", "accepted for compatibility; buffer points are kept in memory"},
    {"-stored", "keep piped points in memory, so that they can be read more than once"},
    {"-pipe_on", "also pass every point read on to standard output as LAS"},
    {"-io_ibuffer 262144", "bytes of the input buffer"},
    {nullptr, "Quantization of the points read:"},
    {"-rescale 0.01 0.01 0.001", "read x, y and z into these scale factors"},
    {"-rescale_xy 0.01 0.01", "the same for x and y only"},
    {"-rescale_z 0.01", "the same for z only"},
    {"-reoffset 600000 4000000 0", "read the points into these offsets"},
    {"-auto_reoffset", "offsets near the points' centre, in steps of ten million stored units"},
    {nullptr, "Text and other side formats:"},
    {"-iparse xyzti", "the columns of a text input (x y z gps_time intensity ...)"},
    {"-iskip 2", "skip this many lines at the start of a text input"},
    {"-itxt", "read the inputs as text whatever their names; -ipts, -iptx: PTS, PTX"},
    {"-comma_not_point", "the text uses commas as decimal separators"},
    {"-populate", "read a text input once first to fill its header's counts and box"},
    {"-do_not_populate", "do not (the default): counts and box come from the points as read"},
    {"-iadd_attribute 9 height \"height above ground\"",
     "a text column of extra bytes: data type, name, description [scale offset ...]"},
    {"-itranslate_intensity 1024", "add this to the intensities read from text"},
    {"-iscale_intensity 0.5", "multiply the intensities read from text by this"},
    {"-itranslate_scan_angle -90", "add this to the scan angles read from text"},
    {"-iscale_scan_angle 0.5", "multiply the scan angles read from text by this"},
    {nullptr, "Area queries (read only these points; a spatial index (.skx) makes it fast):"},
    {"-inside 630000 4834000 631000 4836000",
     "points inside this rectangle (min_x min_y max_x max_y)"},
    {"-inside_tile 631000 4834000 1000",
     "points inside the square tile of this lower-left corner and size"},
    {"-inside_circle 630250 4834750 100", "points within this radius of this centre"},
};

}  // namespace

OptionHelpTable LASreaderFactory::help() {
  return help_table(kInputHelp);
}

void LASreaderFactory::usage() const {
  print_option_help(help());
}

// Walks every argument, skipping blanked ones and non-options; options not in kRows are left for
// the filter, the transform and other parsers. Combinations are checked only after the whole walk,
// so option order does not matter to finish_parse.
bool LASreaderFactory::parse(int argc, char* argv[], bool allow_ignore) {
  ArgCursor args(argc, argv);
  for (int i = 1; i < argc; i++) {
    if (args.blank(i)) continue;
    const char* arg = argv[i];
    if (arg[0] != '-') continue;
    // Prints the help of input, filter, transform and, if allowed, ignore options and returns true
    // without running finish_parse or attaching a filter or transform.
    if (args.is(i, "-h")) {
      usage();
      LASfilter().usage();
      LAStransform().usage();
      if (allow_ignore) LASignore().usage();
      return true;
    }
    if (strncmp(arg, "-ignore_", 8) == 0) {
      if (!allow_ignore) {
        print_error("this tool does not process '-ignore_xxxx' options\n");
        return false;
      }
      // Created on the first -ignore_ option; all later ones go to the same object.
      if (!ignore) ignore = std::make_unique<LASignore>();
      // The index is passed so the ignore parser can move past the values it consumed.
      if (!ignore->parse(argc, argv, &i)) return false;
      continue;
    }
    // arg + 1 drops the leading '-' to match the names in kRows.
    const Options::Row* row = find_option_row(Options::kRows, arg + 1);
    if (row == nullptr) {
      // An unknown name starting with "-inside" is an error here and not left to other parsers.
      if (strncmp(arg, "-inside", 7) == 0) {
        print_error("unknown '-inside' option '%s'\n", arg);
        return false;
      }
      continue;
    }
    if (!apply_option_row(*this, args, i, *row)) return false;
  }
  return finish_parse(argc, argv);
}

bool LASreaderFactory::finish_parse(int argc, char* argv[]) {
  // Rules that ended up empty are dropped, so get_ignore returns nullptr.
  if (ignore && ignore->is_empty()) ignore.reset();
  // Neighbors need at most one main file and a positive -buffered size; with no main file the
  // count check passes.
  if (!neighbors.empty()) {
    if (files.size() > 1) {
      print_error("neighbors only supported for one buffered input file, not for %d\n",
                  int(files.size()));
      return false;
    }
    if (buffer_size <= 0) {
      print_error("neighbors only make sense when used with '-buffered 50' or similar\n");
      return false;
    }
  }
  if (pipe_on) {
    // Both would write a point file to standard output, interleaved.
    for (int i = 1; i < argc; i++) {
      if (strcmp(argv[i], "-stdout") == 0) {
        print_error("'-pipe_on' cannot be combined with '-stdout'\n");
        return false;
      }
    }
  }
  // Only warnings; parsing goes on. With start 65000 and -faf_index 601 (stored 600) the sum 65600
  // exceeds 65535 and the second warning prints index 601.
  if (files_are_flightlines) {
    if (files_are_flightlines >= 65536) {
      print_warning("files_are_flightlines start value %d is too large\n", files_are_flightlines);
    } else if (I64(files_are_flightlines) + files_are_flightlines_index > 65535) {
      print_warning("files_are_flightlines start value %d plus index %d is too large\n",
                    files_are_flightlines, files_are_flightlines_index + 1);
    }
  }
  // Checked even when files_are_flightlines is off.
  if (I64(files_are_flightlines_index) + 1 >= 65536) {
    print_warning("files_are_flightlines_index index value %d is too large\n",
                  files_are_flightlines_index + 1);
  }
  // The filter and the transform take their options last, after the input options were consumed.
  return attach_filter_and_transform(argc, argv);
}
