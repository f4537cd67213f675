#include "tool/trevalon_options.hpp"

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

constexpr size_t kCommandLineLimit = 4096;

bool starts_with(const char* text, const char* prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

// A class code is a whole number 0-255: atoi would read "abc" as 0 and take
// 300 or -1, which no class byte can hold.
bool parse_class_code(const char* option, const char* text, I32* code) {
  char* end = nullptr;
  const long value = strtol(text, &end, 10);
  if (end == text || *end != '\0' || !isdigit(static_cast<unsigned char>(text[0])) || value > 255) {
    print_error("'%s' needs 1 argument: classification code but '%s' is not a valid code\n", option,
                text);
    return false;
  }
  *code = I32(value);
  return true;
}

}  // namespace

void preprocess_arguments(int argc, char* argv[], TrevalonOptions& options) {
  bool assemble = false;
  for (int i = 1; i < argc; i++) {
    if (static_cast<unsigned char>(argv[i][0]) == 0x96) argv[i][0] = '-';
    if (strcmp(argv[i], "-feet") == 0) options.feet = true;
    if (starts_with(argv[i], "-otrl")) assemble = true;
  }
  if (!assemble) return;
  std::string text;
  for (int i = 0; i < argc; i++) {
    if (i) text += ' ';
    text += argv[i];
  }
  // The layers store at most this much; cut at a whole byte, never beyond.
  if (text.size() > kCommandLineLimit - 1) text.resize(kCommandLineLimit - 1);
  options.command_line = text;
}

namespace {

// The tool's messages name a bad value this way.
constexpr const char* kInNotValid = " but '%s' in not a valid %s";

using Parse = ToolParse (*)(OptionScan& scan, TrevalonOptions& options);

// One tool option: a flag to set, or a parse of its own.
struct ToolRow {
  const char* name;  // without the leading dash
  Parse parse;       // null: sets flag
  bool TrevalonOptions::*flag;
};

ToolParse help(OptionScan&, TrevalonOptions&) {
  print_version();
  print_usage();
  return ToolParse::EXIT_OK;
}

ToolParse version(OptionScan&, TrevalonOptions&) {
  print_version();
  return ToolParse::EXIT_OK;
}

ToolParse very_verbose(OptionScan&, TrevalonOptions& options) {
  options.verbose = true;
  options.very_verbose = true;
  return ToolParse::RUN;
}

ToolParse not_compiled(OptionScan& scan, TrevalonOptions&) {
  if (scan.is("gui")) {
    print_warning("not compiled with GUI support. ignoring '-gui' ...\n");
  } else if (scan.is("cpu64")) {
    print_warning("not compiled with 64 bit support. ignoring '-cpu64' ...\n");
  } else {
    print_warning("not compiled with multi-core batching. ignoring '-cores' ...\n");
    // Its count, whatever it is, goes with it.
    if (scan.has(1)) scan.take(1);
  }
  return ToolParse::RUN;
}

ToolParse step(OptionScan& scan, TrevalonOptions& options) {
  F32 value;
  scan.set_bad_value_text(kInNotValid);
  if (!scan.need(1, "value") || !scan.value(1, "%f", &value, "value")) {
    return ToolParse::EXIT_ERROR;
  }
  if (!std::isfinite(value)) {
    scan.refuse_value(1, "value");
    return ToolParse::EXIT_ERROR;
  }
  if (value <= 0.0f) {
    scan.fail(" but %g in not a valid value", double(value));
    return ToolParse::EXIT_ERROR;
  }
  options.step = value;
  return ToolParse::RUN;
}

ToolParse classify_as(OptionScan& scan, TrevalonOptions& options) {
  if (!scan.need(1, "classification code")) return ToolParse::EXIT_ERROR;
  if (!parse_class_code(scan.arg(0), scan.arg(1), &options.classify_as))
    return ToolParse::EXIT_ERROR;
  return ToolParse::RUN;
}

ToolParse recovery_interval(OptionScan& scan, TrevalonOptions& options) {
  scan.set_bad_value_text(kInNotValid);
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

ToolParse codec_threads(OptionScan& scan, TrevalonOptions& options) {
  U32 threads;
  scan.set_bad_value_text(kInNotValid);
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
    {"cores", not_compiled, nullptr},
    {"cpu64", not_compiled, nullptr},
    {"codec_threads", codec_threads, nullptr},
    {"step", step, nullptr},
    {"flag_as_withheld", nullptr, &TrevalonOptions::flag_as_withheld},
    {"flag_as_overlap", nullptr, &TrevalonOptions::flag_as_overlap},
    {"remove_overage", nullptr, &TrevalonOptions::remove_overage},
    {"classify_as", classify_as, nullptr},
    {"entire_overlap", nullptr, &TrevalonOptions::entire_overlap},
    {"recover_flightlines", nullptr, &TrevalonOptions::recover_flightlines},
    {"recover_flightlines_interval", recovery_interval, nullptr},
    {"itrldir", layers_directory, nullptr},
    {"otrldir", layers_directory, nullptr},
    {"itrl", apply_layers, nullptr},
};

// Any other option of the layers families only switches them on.
const ToolRow kToolPrefixRows[] = {
    {"itrl", nullptr, &TrevalonOptions::apply_layers},
    {"otrl", nullptr, &TrevalonOptions::write_layers},
};

const ToolRow* find_tool_row(const char* word) {
  if (const ToolRow* row = find_option_row(kToolRows, word)) return row;
  for (const ToolRow& row : kToolPrefixRows) {
    if (starts_with(word, row.name)) return &row;
  }
  return nullptr;
}

}  // namespace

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
      options.*(row->flag) = true;
    } else {
      const ToolParse result = row->parse(scan, options);
      if (result != ToolParse::RUN) return result;
    }
    i = scan.consume();
  }
  return ToolParse::RUN;
}

void print_version() {
  print_message("trevalon (Quintrel) version 200304\n");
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
  print_message("  -codec_threads N : decompress and compress with at most N threads\n");
  print_message("                     (default: every core available)\n");
}
