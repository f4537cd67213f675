// make_survey -o survey.las [-lines 4] [-points 100000] [-format 1] [-seed 1]
//             [-feet] [-zero_ids] [-channels 1] [-turn 90] [-split]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "las/core/messages.hpp"
#include "tools/survey_generator.hpp"

// Prints through print_message, so the destination follows whatever set_messages_to_stdout last
// chose.
static void usage(const char* name) {
  print_message(
      "usage: %s -o survey.las [-lines 4] [-points 100000] [-format 1]\n"
      "       [-seed 1] [-feet] [-zero_ids] [-channels 1] [-turn 90] [-split]\n"
      "writes a synthetic survey of parallel flightlines; with -split one file per line\n",
      name);
}

int main(int argc, char* argv[]) {
  // Installed as trevalon_synth: the usage names the program as it was called.
  const char* slash = argc > 0 ? strrchr(argv[0], '/') : nullptr;
  // For "/usr/bin/trevalon_synth" the slash search yields "trevalon_synth"; a bare "make_survey"
  // has no slash and is used whole.
  const char* program = argc > 0 ? (slash ? slash + 1 : argv[0]) : "make_survey";
  SurveySpec spec;
  const char* out = nullptr;
  bool split = false;
  // Options are read left to right, so a repeated option keeps its last value.
  for (int i = 1; i < argc; i++) {
    // An option that needs a value but comes last fails its branch and falls through to the
    // unknown-argument error.
    const bool has_value = i + 1 < argc;
    if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "-help") == 0) {
      // Asked for: read or paged on standard output.
      set_messages_to_stdout(true);
      usage(program);
      fflush(stdout);
      return 0;
    } else if (strcmp(argv[i], "-o") == 0 && has_value) {
      out = argv[++i];
    } else if (strcmp(argv[i], "-lines") == 0 && has_value) {
      // A non-numeric count parses as 0, which the check after the loop rejects.
      spec.flightlines = atoi(argv[++i]);
    } else if (strcmp(argv[i], "-points") == 0 && has_value) {
      spec.points = atoll(argv[++i]);
    } else if (strcmp(argv[i], "-format") == 0 && has_value) {
      spec.point_type = U8(atoi(argv[++i]));
    } else if (strcmp(argv[i], "-seed") == 0 && has_value) {
      spec.seed = U32(strtoul(argv[++i], nullptr, 10));
    } else if (strcmp(argv[i], "-channels") == 0 && has_value) {
      spec.scanner_channels = atoi(argv[++i]);
    } else if (strcmp(argv[i], "-turn") == 0 && has_value) {
      spec.turn_seconds = atof(argv[++i]);
    } else if (strcmp(argv[i], "-feet") == 0) {
      spec.in_feet = true;
    } else if (strcmp(argv[i], "-split") == 0) {
      split = true;
    } else if (strcmp(argv[i], "-zero_ids") == 0) {
      spec.zero_point_source = true;
    } else {
      // Any unrecognised word stops parsing at once with status 1.
      print_error("cannot understand argument '%s'\n", argv[i]);
      return 1;
    }
  }
  // A missing -o or an out-of-range count or format prints the usage and fails.
  if (!out || spec.flightlines < 1 || spec.points < 1 || spec.point_type > 10) {
    usage(program);
    return 1;
  }
  // With -split, "a.las" becomes "a_1.las", "a_2.las", ...
  const std::string name = out ? out : "";
  const size_t dot = name.rfind('.');
  // With -split, "out/a.las" gives base "out/a" and extension "las"; a name without a dot ignores
  // -split and writes one file under the given name.
  const bool ok = split && dot != std::string::npos
                      ? write_survey_split(spec, name.substr(0, dot), name.substr(dot + 1))
                      : write_survey(spec, name);
  if (!ok) {
    print_error("could not write survey '%s'\n", out);
    return 1;
  }
  return 0;
}
