/*
 * Reads trevalon's own command-line options into a TrevalonOptions and prints its version, usage
 * and help. preprocess_arguments first makes an early pass over raw argv for values needed before
 * any parser can fail. When a word starting with -otrl appears, it also joins the command line
 * that layers files record, with stage options stripped by without_stage_options.
 * parse_tool_options then walks the arguments still not blank in an ArgCursor and looks each
 * option up in a table of rows. Each row either sets a bool member or calls its parse function
 * with an OptionScan; RUN means go on, and any other ToolParse ends parsing and is passed to the
 * caller. The stage parsers take as many values per option as stage_values counts when stripping
 * them, and set_stage allows at most one stage per run.
 */
#include "tool/trevalon_options.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "las/core/argcursor.hpp"
#include "las/core/messages.hpp"
#include "las/core/option_scan.hpp"

const char* const kSystemIdentifier = "trevalon by the trevalon team";
const char* const kGeneratingSoftware = "trevalon64 (200304)";

namespace {

// Bounds the command line that layers files store: both preprocess_arguments and
// recorded_command_line cut their text to kCommandLineLimit - 1 = 4095 bytes.
constexpr size_t kCommandLineLimit = 4096;

// An empty prefix matches any text. find_tool_row uses this for the layers prefixes.
bool starts_with(const char* text, const char* prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

// A class code is a whole number 0-255: atoi would read "abc" as 0 and take
// 300 or -1, which no class byte can hold.
bool parse_class_code(const char* option, const char* text, I32* code) {
  char* end = nullptr;
  const long value = strtol(text, &end, 10);
  // Worked cases: "" and "abc" leave end at text, and "12x" leaves end at 'x'. "-1" and "+5" fail
  // the first-digit test, and "300" exceeds 255. An overflowing text gives LONG_MAX, which the
  // same 255 bound refuses.
  if (end == text || *end != '\0' || !isdigit(static_cast<unsigned char>(text[0])) || value > 255) {
    print_error("'%s' needs 1 argument: classification code but '%s' is not a valid code\n", option,
                text);
    return false;
  }
  *code = I32(value);
  return true;
}

// How many values follow the stage option at args[i]; -1 when it is none.
int stage_values(const std::vector<std::string>& args, size_t i) {
  const std::string& a = args[i];
  // left is how many words follow args[i]. Every count below is capped by it, so the caller's i +=
  // values never steps past the end. Example: "-stage_input" as the last word gives left 0 and so
  // 0 values.
  const int left = int(args.size() - 1 - i);
  if (a == "-stage_plan") return 0;
  if (a == "-stage_input" || a == "-stage_part" || a == "-planned_output") return std::min(1, left);
  if (a == "-stage_first_pass" || a == "-stage_second_pass") return std::min(2, left);
  if (a == "-stage_swath") {
    int n = 0;
    while (n < left && args[i + size_t(n) + 1][0] != '-') n++;
    return n;
  }
  if (a != "-stage_decide" && a != "-stage_report") return -1;
  // -stage_decide and -stage_report take their first word (the output) whatever it starts with,
  // then further words up to a dash. Example: "-stage_decide d.trs r0.trs -v" gives 2 and leaves
  // -v in place.
  int n = left > 0 ? 1 : 0;
  while (n < left && args[i + size_t(n) + 1][0] != '-') n++;
  return n;
}

}  // namespace

// Copies args without any stage option and the values stage_values counts for it. When
// without_report is set, -report and the word after it are dropped too; a -report that is the last
// word has no value and is kept. Example: {"trevalon","-i","a.las","-stage_input","3","-otrl"}
// gives {"trevalon","-i","a.las","-otrl"}.
std::vector<std::string> without_stage_options(const std::vector<std::string>& args,
                                               bool without_report) {
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); i++) {
    const int values = stage_values(args, i);
    if (values >= 0) {
      // This skips the values; the loop's own i++ then skips the option itself.
      i += size_t(values);
    } else if (without_report && args[i] == "-report" && i + 1 < args.size()) {
      i++;
    } else {
      out.push_back(args[i]);
    }
  }
  return out;
}

void preprocess_arguments(int argc, char* argv[], TrevalonOptions& options) {
  bool assemble = false;
  for (int i = 1; i < argc; i++) {
    // The first byte is replaced in argv itself, before any comparison here or in later parsers.
    // An argument starting with that byte is therefore matched as an option by all of them.
    if (static_cast<unsigned char>(argv[i][0]) == 0x96) argv[i][0] = '-';
    // -feet is only noted here. It has no row in kToolRows, so it must be consumed before
    // parse_tool_options runs, or that function reports it as not understood.
    if (strcmp(argv[i], "-feet") == 0) options.feet = true;
    // Known before any parser may fail, so that the report tells why.
    if (strcmp(argv[i], "-report") == 0 && i + 1 < argc) options.report_file = argv[i + 1];
    // Any word starting with -otrl, such as -otrl, -otrldir or -otrl_command_line, switches on
    // assembling the command line.
    if (starts_with(argv[i], "-otrl")) assemble = true;
  }
  if (!assemble) return;
  // The layers of a stage record the command line of the whole run.
  std::string text;
  // The joined text starts with argv[0] and keeps every non-stage word in order, separated by
  // single spaces. A word that contains spaces is not quoted.
  const std::vector<std::string> words =
      without_stage_options(std::vector<std::string>(argv, argv + argc));
  for (size_t i = 0; i < words.size(); i++) {
    if (i) text += ' ';
    text += words[i];
  }
  // The layers store at most this much; cut at a whole byte, never beyond.
  if (text.size() > kCommandLineLimit - 1) text.resize(kCommandLineLimit - 1);
  options.command_line = text;
}

namespace {

// The tool's messages name a bad value this way.
constexpr const char* kIsNotValid = " but '%s' is not a valid %s";

using Parse = ToolParse (*)(OptionScan& scan, TrevalonOptions& options);

// One tool option: a flag to set, or a parse of its own.
struct ToolRow {
  const char* name;  // without the leading dash
  Parse parse;       // null: sets flag
  // The member set to true when parse is null. In every row that has a parse function, it is
  // nullptr and unused.
  bool TrevalonOptions::*flag;
};

// Returning EXIT_OK makes parse_tool_options stop at once and hand EXIT_OK to its caller, so
// options after -h are never looked at.
ToolParse help(OptionScan&, TrevalonOptions&) {
  print_version();
  print_usage();
  print_tool_help();
  return ToolParse::EXIT_OK;
}

ToolParse version(OptionScan&, TrevalonOptions&) {
  print_version();
  return ToolParse::EXIT_OK;
}

// -vv implies -v, so both flags are set.
ToolParse very_verbose(OptionScan&, TrevalonOptions& options) {
  options.verbose = true;
  options.very_verbose = true;
  return ToolParse::RUN;
}

// Only the gui and cpu64 rows point here, so any option other than -gui is warned about as -cpu64.
// The option is ignored and parsing goes on.
ToolParse not_compiled(OptionScan& scan, TrevalonOptions&) {
  if (scan.is("gui")) {
    print_warning("not compiled with GUI support. ignoring '-gui' ...\n");
  } else {
    print_warning("not compiled with 64 bit support. ignoring '-cpu64' ...\n");
  }
  return ToolParse::RUN;
}

// More copies than this at once would only compete for the same cores.
constexpr U32 kMaxCores = 256;

// Accepts 1 through kMaxCores: -cores 4 stores 4, while -cores 0 and -cores 300 are refused with
// the shared bad-value text. Testing value < 1 first keeps the U32 cast from turning -1 into a
// huge count.
ToolParse cores(OptionScan& scan, TrevalonOptions& options) {
  scan.set_bad_value_text(kIsNotValid);
  I32 value = 0;
  if (!scan.need(1, "number") || !scan.value(1, "%d", &value, "number")) {
    return ToolParse::EXIT_ERROR;
  }
  if (value < 1 || U32(value) > kMaxCores) {
    scan.refuse_value(1, "number");
    return ToolParse::EXIT_ERROR;
  }
  options.cores = U32(value);
  return ToolParse::RUN;
}

ToolParse step(OptionScan& scan, TrevalonOptions& options) {
  F32 value;
  scan.set_bad_value_text(kIsNotValid);
  if (!scan.need(1, "value") || !scan.value(1, "%f", &value, "value")) {
    return ToolParse::EXIT_ERROR;
  }
  // NaN fails every comparison, so without this test it would pass value <= 0.0f and be stored.
  if (!std::isfinite(value)) {
    scan.refuse_value(1, "value");
    return ToolParse::EXIT_ERROR;
  }
  if (value <= 0.0f) {
    // As typed: a value too small for a float reads as 0.
    scan.fail(" but %g is not a valid value", strtod(scan.arg(1), nullptr));
    return ToolParse::EXIT_ERROR;
  }
  options.step = value;
  return ToolParse::RUN;
}

ToolParse raster_memory(OptionScan& scan, TrevalonOptions& options) {
  F32 value;
  scan.set_bad_value_text(kIsNotValid);
  if (!scan.need(1, "number") || !scan.value(1, "%f", &value, "number")) {
    return ToolParse::EXIT_ERROR;
  }
  // Beyond a terabyte is a typing error, not a machine.
  if (!std::isfinite(value) || value <= 0.0f || value > 1048576.0f) {
    scan.refuse_value(1, "number");
    return ToolParse::EXIT_ERROR;
  }
  options.raster_memory = value;
  return ToolParse::RUN;
}

// The pixel size for the swath separation images, read as a double. It must be finite and above 0.
// A stored positive value also triggers the warning at the end of parse_tool_options when
// -swath_separation is absent.
ToolParse ssi_step(OptionScan& scan, TrevalonOptions& options) {
  F64 value;
  scan.set_bad_value_text(kIsNotValid);
  if (!scan.need(1, "value") || !scan.value(1, "%lf", &value, "value")) {
    return ToolParse::EXIT_ERROR;
  }
  if (!std::isfinite(value) || value <= 0.0) {
    scan.refuse_value(1, "value");
    return ToolParse::EXIT_ERROR;
  }
  options.ssi_step = value;
  return ToolParse::RUN;
}

// ql_given records that -ql was typed at all, since 0 is itself a valid level. parse_tool_options
// reads it for its warning.
ToolParse quality_level(OptionScan& scan, TrevalonOptions& options) {
  I32 value = 0;
  scan.set_bad_value_text(kIsNotValid);
  if (!scan.need(1, "level") || !scan.value(1, "%d", &value, "level")) {
    return ToolParse::EXIT_ERROR;
  }
  if (value < 0 || value > 2 || !scan.digit_at(1)) {
    scan.refuse_value(1, "level");
    return ToolParse::EXIT_ERROR;
  }
  options.ql = value;
  options.ql_given = true;
  return ToolParse::RUN;
}

// parse_class_code prints its own message naming arg(0), the option as typed, so only the presence
// of a value is checked here.
ToolParse classify_as(OptionScan& scan, TrevalonOptions& options) {
  if (!scan.need(1, "classification code")) return ToolParse::EXIT_ERROR;
  if (!parse_class_code(scan.arg(0), scan.arg(1), &options.classify_as))
    return ToolParse::EXIT_ERROR;
  return ToolParse::RUN;
}

// The gap is read with atof, which turns text like "abc" into 0. !(interval > 0.0f) refuses that,
// along with 0, negatives and NaN. A valid interval also switches on recover_flightlines, so
// -recover_flightlines need not be given.
ToolParse recovery_interval(OptionScan& scan, TrevalonOptions& options) {
  scan.set_bad_value_text(kIsNotValid);
  if (!scan.need(1, "interval size")) return ToolParse::EXIT_ERROR;
  const F32 interval = F32(atof(scan.arg(1)));
  if (!(interval > 0.0f) || !std::isfinite(interval)) {
    scan.refuse_value(1, "value");
    return ToolParse::EXIT_ERROR;
  }
  options.recovery_interval = interval;
  options.recover_flightlines = true;
  return ToolParse::RUN;
}

// The thread count must be at least 1. 0 is refused alongside the wrapped negative counts handled
// below.
ToolParse codec_threads(OptionScan& scan, TrevalonOptions& options) {
  U32 threads;
  scan.set_bad_value_text(kIsNotValid);
  if (!scan.need(1, "number") || !scan.value(1, "%u", &threads, "number")) {
    return ToolParse::EXIT_ERROR;
  }
  // The conversion would take "-1" for a huge count.
  if (threads == 0 || !scan.digit_at(1)) {
    scan.refuse_value(1, "number");
    return ToolParse::EXIT_ERROR;
  }
  options.codec_threads = threads;
  return ToolParse::RUN;
}

// Serves both -itrldir and -otrldir. Each sets its own directory and also switches on applying or
// writing layers, so the plain -itrl or -otrl need not be given.
ToolParse layers_directory(OptionScan& scan, TrevalonOptions& options) {
  if (!scan.need(1, "directory name")) return ToolParse::EXIT_ERROR;
  if (scan.is("itrldir")) {
    options.apply_layers = true;
    options.layers_input_directory = scan.arg(1);
  } else {
    options.write_layers = true;
    options.layers_output_directory = scan.arg(1);
  }
  return ToolParse::RUN;
}

// The count is taken only when it looks like a number, so a following option is not swallowed.
// Example: -itrl 2 stores 2 and takes it, and -itrl -1 stores -1. -itrl -v leaves -v to be parsed
// on its own, and layers_to_apply keeps whatever it held.
ToolParse apply_layers(OptionScan& scan, TrevalonOptions& options) {
  options.apply_layers = true;
  // An optional count: a number, possibly negative, but never a file name.
  const char* next = scan.has(1) ? scan.arg(1) : "";
  if ((next[0] >= '0' && next[0] <= '9') || (next[0] == '-' && next[1] >= '0' && next[1] <= '9')) {
    options.layers_to_apply = atoi(next);
    scan.take(1);
  }
  return ToolParse::RUN;
}

// A copy of the tool in a batch records the batch's command line in its
// layers, so that they are the ones a run one input at a time writes.
ToolParse recorded_command_line(OptionScan& scan, TrevalonOptions& options) {
  // This text replaces any command_line that preprocess_arguments assembled, should this parser
  // run after it, and is cut to the same 4095 bytes.
  if (!scan.need(1, "text")) return ToolParse::EXIT_ERROR;
  options.write_layers = true;
  options.command_line = scan.arg(1);
  if (options.command_line.size() > kCommandLineLimit - 1) {
    options.command_line.resize(kCommandLineLimit - 1);
  }
  return ToolParse::RUN;
}

// The same path preprocess_arguments already noted. This row makes -report a known option here.
ToolParse report(OptionScan& scan, TrevalonOptions& options) {
  if (!scan.need(1, "file name")) return ToolParse::EXIT_ERROR;
  options.report_file = scan.arg(1);
  return ToolParse::RUN;
}

// A task's report part goes here, so that the run's own -report stays on
// the command line that layers files record.
ToolParse stage_part(OptionScan& scan, TrevalonOptions& options) {
  if (!scan.need(1, "file name")) return ToolParse::EXIT_ERROR;
  options.stage_part = scan.arg(1);
  return ToolParse::RUN;
}

// The output name the run that started this one planned for the input
// this one writes: taken as it is.
ToolParse planned_output(OptionScan& scan, TrevalonOptions& options) {
  if (!scan.need(1, "file_name")) return ToolParse::EXIT_ERROR;
  options.planned_output = scan.arg(1);
  return ToolParse::RUN;
}

// The input index of a stage: a whole number, checked against the inputs
// once they are known.
bool stage_index(OptionScan& scan, TrevalonOptions& options) {
  scan.set_bad_value_text(kIsNotValid);
  U32 index = 0;
  // The digit test comes before the %u conversion, so -1 is refused rather than wrapping to a huge
  // index.
  if (!scan.digit_at(1)) return scan.refuse_value(1, "index");
  if (!scan.value(1, "%u", &index, "index")) return false;
  options.stage_index = index;
  return true;
}

// Allows one stage per run. The first stage option is remembered in stage_option, so a second one
// is reported by both names, for example '-stage_plan' and '-stage_input'.
bool set_stage(OptionScan& scan, TrevalonOptions& options, TrevalonOptions::Stage stage) {
  if (options.stage != TrevalonOptions::Stage::NONE) {
    print_error("only one stage per run. '%s' and '%s' cannot be combined\n",
                options.stage_option.c_str(), scan.option());
    return false;
  }
  options.stage = stage;
  options.stage_option = scan.option();
  return true;
}

// Each branch reads its values only after set_stage has claimed the run's stage. take() then
// records how many words after the option were used, matching the counts stage_values strips from
// recorded command lines.
ToolParse stage(OptionScan& scan, TrevalonOptions& options) {
  using Stage = TrevalonOptions::Stage;
  if (scan.is("stage_plan")) {
    return set_stage(scan, options, Stage::PLAN) ? ToolParse::RUN : ToolParse::EXIT_ERROR;
  }
  if (scan.is("stage_input")) {
    if (!set_stage(scan, options, Stage::INPUT) || !scan.need(1, "index") ||
        !stage_index(scan, options)) {
      return ToolParse::EXIT_ERROR;
    }
    scan.take(1);
    return ToolParse::RUN;
  }
  if (scan.is("stage_first_pass") || scan.is("stage_second_pass")) {
    // Both passes take an input index and then a file in arg(2). Example: -stage_first_pass 3
    // r3.trs gives stage_index 3 and stage_file r3.trs.
    const Stage which = scan.is("stage_first_pass") ? Stage::FIRST_PASS : Stage::SECOND_PASS;
    if (!set_stage(scan, options, which) || !scan.need(2, "index file_name") ||
        !stage_index(scan, options)) {
      return ToolParse::EXIT_ERROR;
    }
    options.stage_file = scan.arg(2);
    scan.take(2);
    return ToolParse::RUN;
  }
  // -stage_decide and -stage_report: the output, then the parts up to the
  // next option.
  const Stage which = scan.is("stage_decide") ? Stage::DECIDE : Stage::REPORT;
  // A second word starting with '-' ends the parts at once, leaving stage_inputs empty, which is
  // refused below.
  if (!set_stage(scan, options, which) || !scan.need(2, "output input")) {
    return ToolParse::EXIT_ERROR;
  }
  options.stage_file = scan.arg(1);
  // n counts the words taken: 1 for the output plus one per part. Example: -stage_decide d.trs
  // r0.trs r1.trs -v gives stage_file d.trs, parts r0.trs and r1.trs, and take(3), leaving -v to
  // be parsed next.
  int n = 1;
  while (scan.has(n + 1) && scan.arg(n + 1)[0] != '-') {
    options.stage_inputs.push_back(scan.arg(n + 1));
    n++;
  }
  if (options.stage_inputs.empty()) {
    scan.fail(" but no input follows '%s'", scan.arg(1));
    return ToolParse::EXIT_ERROR;
  }
  scan.take(n);
  return ToolParse::RUN;
}

// The swath sums of every first pass, for the task that makes the images.
ToolParse stage_swath(OptionScan& scan, TrevalonOptions& options) {
  // Collects every following word up to the next one starting with '-', and at least one is
  // required. Example: -stage_swath r0.trs.ssw r1.trs.ssw takes two.
  int n = 0;
  while (scan.has(n + 1) && scan.arg(n + 1)[0] != '-') {
    options.stage_swath.push_back(scan.arg(n + 1));
    n++;
  }
  if (n == 0) {
    scan.fail(" but no file follows");
    return ToolParse::EXIT_ERROR;
  }
  scan.take(n);
  return ToolParse::RUN;
}

// Rows are looked up by the exact option name without its dash. A row with a parse function calls
// it; a row without one sets its flag. -gui and -cpu64 share not_compiled, -itrldir and -otrldir
// share layers_directory, and all six stage names share stage.
const ToolRow kToolRows[] = {
    {"h", help, nullptr},
    {"help", help, nullptr},
    {"version", version, nullptr},
    {"v", nullptr, &TrevalonOptions::verbose},
    {"verbose", nullptr, &TrevalonOptions::verbose},
    {"vv", very_verbose, nullptr},
    {"very_verbose", very_verbose, nullptr},
    {"quiet", nullptr, &TrevalonOptions::quiet},
    {"wait", nullptr, &TrevalonOptions::wait},
    {"gui", not_compiled, nullptr},
    {"cores", cores, nullptr},
    {"cpu64", not_compiled, nullptr},
    {"codec_threads", codec_threads, nullptr},
    {"step", step, nullptr},
    {"step_in_degrees", nullptr, &TrevalonOptions::step_in_degrees},
    {"raster_memory", raster_memory, nullptr},
    {"flag_as_withheld", nullptr, &TrevalonOptions::flag_as_withheld},
    {"flag_as_overlap", nullptr, &TrevalonOptions::flag_as_overlap},
    {"remove_overage", nullptr, &TrevalonOptions::remove_overage},
    {"classify_as", classify_as, nullptr},
    {"entire_overlap", nullptr, &TrevalonOptions::entire_overlap},
    {"recover_flightlines", nullptr, &TrevalonOptions::recover_flightlines},
    {"recover_flightlines_interval", recovery_interval, nullptr},
    {"itrldir", layers_directory, nullptr},
    {"otrldir", layers_directory, nullptr},
    {"otrl_command_line", recorded_command_line, nullptr},
    {"itrl", apply_layers, nullptr},
    {"report", report, nullptr},
    {"image", nullptr, &TrevalonOptions::image},
    {"swath_separation", nullptr, &TrevalonOptions::swath_separation},
    {"ssi_step", ssi_step, nullptr},
    {"ql", quality_level, nullptr},
    {"stage_plan", stage, nullptr},
    {"stage_input", stage, nullptr},
    {"stage_first_pass", stage, nullptr},
    {"stage_decide", stage, nullptr},
    {"stage_second_pass", stage, nullptr},
    {"stage_report", stage, nullptr},
    {"stage_part", stage_part, nullptr},
    {"stage_swath", stage_swath, nullptr},
    {"planned_output", planned_output, nullptr},
};

// Any other option of the layers families only switches them on.
const ToolRow kToolPrefixRows[] = {
    {"itrl", nullptr, &TrevalonOptions::apply_layers},
    {"otrl", nullptr, &TrevalonOptions::write_layers},
};

// Exact rows are searched first, so -itrl, -itrldir, -otrldir and -otrl_command_line get their own
// parsers. Only words with no exact row fall to the prefix rows, so -otrl, or any other word
// starting with otrl or itrl, just sets write_layers or apply_layers.
const ToolRow* find_tool_row(const char* word) {
  if (const ToolRow* row = find_option_row(kToolRows, word)) return row;
  for (const ToolRow& row : kToolPrefixRows) {
    if (starts_with(word, row.name)) return &row;
  }
  return nullptr;
}

}  // namespace

// Each option gets an OptionScan over the words after it. i then moves to what scan.consume()
// reports, so values a parser took are not seen again as options. Words blank in the ArgCursor are
// skipped. A word that does not start with '-', or names no row, ends parsing with an error.
ToolParse parse_tool_options(int argc, char* argv[], TrevalonOptions& options) {
  ArgCursor args(argc, argv);
  for (int i = 1; i < argc; i++) {
    if (args.blank(i)) continue;
    const ToolRow* row = argv[i][0] == '-' ? find_tool_row(argv[i] + 1) : nullptr;
    if (row == nullptr) {
      print_error("cannot understand argument '%s'\n", argv[i]);
      return ToolParse::EXIT_ERROR;
    }
    OptionScan scan(args, i);
    if (row->parse == nullptr) {
      // A flag row can only set its member to true; nothing here clears it.
      options.*(row->flag) = true;
    } else {
      const ToolParse result = row->parse(scan, options);
      if (result != ToolParse::RUN) return result;
    }
    i = scan.consume();
  }
  // Options that only refine another say so when it is missing.
  if (!options.swath_separation) {
    for (const char* given :
         {options.ssi_step > 0.0 ? "-ssi_step" : nullptr, options.ql_given ? "-ql" : nullptr}) {
      if (given) print_warning("no '-swath_separation' given. '%s' has no effect.\n", given);
    }
  }
  return ToolParse::RUN;
}

// Looks for exact matches anywhere in argv, even where the word is the value of another option, so
// '-report -h' also counts.
bool asks_for_help(int argc, char* argv[]) {
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "-help") == 0) return true;
  }
  return false;
}

void print_version() {
  print_message("trevalon (Quintrel) version 200304\n");
}

namespace {

// The tool's own options by group, one line each.
const OptionHelp kToolHelp[] = {
    {nullptr, "marking (the first given of remove, withheld, overlap, class applies):"},
    {"-classify_as 12", "overage points get this class (the default, 12)"},
    {"-flag_as_withheld", "overage points get the withheld flag"},
    {"-flag_as_overlap", "overage points get the LAS 1.4 overlap flag (point types 6-10)"},
    {"-remove_overage", "overage points are not written"},
    {"-entire_overlap", "mark every point where two or more flightlines meet, best one too"},
    {nullptr, "flightlines (default: the point source ID within each input):"},
    {"-files_are_flightlines", "every input file is one flightline (also -faf)"},
    {"-apply_file_source_ID", "the same, numbered by the files' source IDs"},
    {"-recover_flightlines", "number flightlines by gaps in GPS time (IDs missing)"},
    {"-recover_flightlines_interval 10", "the same, with this gap in seconds"},
    {"-merged", "read all inputs as one survey with one output"},
    {nullptr, "grid:"},
    {"-step 1", "cell size in the points' units (tripled when they are in feet)"},
    {"", "what decides, per flightline and cell: a point also counts in the"},
    {"", "cells up to half a step north and east of it (2x2 sub-cells); the cell"},
    {"", "keeps the smallest absolute scan angle of its points; an empty cell is"},
    {"", "filled with the mean of its filled neighbours when five or more of the"},
    {"", "eight have a value. Each cell goes to the flightline with the smallest"},
    {"", "absolute scan angle there, ties to the flightline seen first; a point"},
    {"", "is overage when its own cell went to another flightline"},
    {"-step_in_degrees", "-step is in degrees, not meters, for points in longitude and latitude"},
    {"-feet", "the points are in feet whatever their geo keys say"},
    {"-raster_memory 512",
     "megabytes of grid tiles a decision keeps in memory; more spill to files"},
    {"-ignore_class 7", "leave these points out of the decision, unmarked (-h lists all)"},
    {nullptr, "layers (record the marks beside the input instead of a copy):"},
    {"-otrl", "write name.trl beside each input, no point file"},
    {"-otrldir dir", "write the layers files into this directory"},
    {"-itrl", "read each input with its name.trl applied"},
    {"-itrldir dir", "look for the layers files to apply in this directory"},
    {nullptr, "output extras:"},
    {"-report run.json", "write a JSON report of the run: counts per flightline, times"},
    {"-image", "a PNG of the decision grid and its world file beside each output"},
    {"-swath_separation", "GeoTIFFs of the height differences where flightlines overlap"},
    {"", "beside each output (_dz.tif, _count.tif, _ssi.tif), from last returns"},
    {"-ssi_step 2", "their pixel size (default: the decision's step)"},
    {"-ql 2", "quality level 0, 1 or 2 for their colour classes and RMSDz limit"},
    {"-v", "say what is done, with a table of the flightlines per input"},
    {"-vv", "say more: grid size, filled cells"},
    {"-quiet", "leave out the note that layers files may change between versions"},
    {nullptr, "speed:"},
    {"-buffered 25", "read this far into neighbouring tiles so tile edges decide alike"},
    {"-cores 4", "several inputs at once, where this build supports it"},
    {"-codec_threads 2", "decompress and compress with at most this many threads (default:"},
    {"", "every core available)"},
    {nullptr, "stages (one run spread over many machines, outputs as on one):"},
    {"-stage_plan", "print the run's inputs and outputs as JSON, read no points"},
    {"-stage_input 3", "per-input mode: process only input 3 (counted from 0)"},
    {"-stage_first_pass 3 r3.trs", "files as flightlines: raster of input 3 to r3.trs"},
    {"-stage_decide d.trs r0.trs r1.trs", "combine rasters or decisions into d.trs"},
    {"-stage_second_pass 3 d.trs", "mark and write input 3 by the decision d.trs"},
    {"-stage_report run.json p0.json", "merge the tasks' -report parts into one report"},
    {"-stage_part p3.json", "with -report: this task's part of the report to p3.json"},
    {"-stage_swath r0.trs.ssw r1.trs.ssw", "the second pass that draws the swath separation"},
    {"", "images: the swath sums its first passes wrote beside their rasters"},
    {"-planned_output o3.las", "the output name -stage_plan gave the task's input"},
};

}  // namespace

// In kToolHelp, a null name starts a group and an empty name continues the text of the row before
// it.
void print_tool_help() {
  print_message("trevalon's own options:\n");
  print_option_help(help_table(kToolHelp));
  print_message("examples:\n");
  print_message("trevalon -i tile.las -o tile_marked.las -v\n");
  print_message("trevalon -i tiles/*.las -odir marked -olas -report run.json -image\n");
  print_message("trevalon -i line_*.las -files_are_flightlines -odix _marked\n");
  print_message("trevalon -i tile1.las tile2.las -merged -o merged.las\n");
}

void print_usage() {
  print_message("usage:\n");
  print_message("trevalon -i tile.las -o out.las\n");
  print_message("trevalon -i tile.vzk -o out.vzk -feet\n");
  print_message("trevalon -i tile.las -o out.vzk -flag_as_withheld\n");
  print_message("trevalon -i tile.las -o out.vzk -flag_as_overlap\n");
  print_message("trevalon -i tile.vzk -o out.las -remove_overage\n");
  print_message("trevalon -i tile.vzk -o out.las -classify_as 18\n");
  print_message("trevalon -i *.las -files_are_flightlines\n");
  print_message("trevalon -i tile.vzk -o out.vzk -codec_threads 1\n");
  print_message("trevalon -h\n");
}
