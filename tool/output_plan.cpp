/*
 * Decides and checks every file name of a run before any point is read. OutputPlan::make first
 * derives each input's output through the writer factory, the layers naming or a given name. It
 * then records the inputs and read files in a Claims map and claims each output, image, world file
 * and swath image in turn, stopping at the first clash. claim_files runs the same claims for a run
 * that names its files itself, and the free functions name the files beside an output and check
 * that its directory takes new files.
 */
#include "tool/output_plan.hpp"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "las/core/messages.hpp"
#include "las/core/platform.hpp"
#include "las/io/laswriter_factory.hpp"
#include "las/layers/trl_file.hpp"
#include "tool/overlap_image.hpp"

namespace {

std::string quoted(const std::string& name) {
  // An empty name stands for standard input in messages.
  return "'" + (name.empty() ? std::string("stdin") : name) + "'";
}

// Every file of the run by what it names on disk, with what it is for the
// messages.
class Claims {
 public:
  explicit Claims(std::string& clash) : clash_(clash) {}
  void input(const std::string& name, const std::string& what = "the input ") {
    // Inputs are recorded without checks; a repeated input keeps its first entry, since emplace
    // does not overwrite.
    if (!name.empty()) claims_.emplace(platform::file_key(name), what + quoted(name));
  }
  // False after the error when `name` is taken.
  bool claim(const std::string& name, const std::string& what) {
    if (name.empty()) return true;
    // A key already present, whether an input, a read file or an earlier claim, is refused with
    // the description of what first held it.
    const auto placed = claims_.emplace(platform::file_key(name), what);
    if (!placed.second) {
      print_error("%s would replace %s\n", what.c_str(), placed.first->second.c_str());
      // clash_ refers to the plan's own string, so the refused name stays available through
      // OutputPlan::clash().
      clash_ = name;
      return false;
    }
    // Found now, not by a rename that fails after every point was read.
    if (name.back() == '/' || platform::is_directory(name.c_str())) {
      print_error("%s names a directory\n", what.c_str());
      clash_ = name;
      return false;
    }
    return true;
  }

 private:
  std::string& clash_;
  std::map<std::string, std::string> claims_;
};

}  // namespace

bool OutputPlan::make(const std::vector<std::string>& inputs, LASwriterFactory& writers,
                      const Settings& settings) {
  inputs_ = inputs;
  // Every slot starts empty, so standard output, the null output and merged inputs after the first
  // end with no name.
  outputs_.assign(inputs.size(), std::string());
  in_place_.assign(inputs.size(), 0);
  // Copied before the loop clears the factory's name to derive the others.
  const std::string named = writers.get_file_name() ? writers.get_file_name() : "";
  const bool no_files = writers.get_use_stdout() || writers.get_use_nil();
  bool made = true;
  for (size_t k = 0; k < inputs.size(); k++) {
    // Names given are taken as they are, but the others are derived as if
    // none were: a numbered name depends on those before it.
    const auto given = settings.given.find(k);
    const bool tell = settings.tell && given == settings.given.end();
    if (settings.layers) {
      if (!inputs[k].empty()) {
        outputs_[k] = trl::file_name(inputs[k], settings.layers_directory.c_str());
      }
    } else if (settings.mode == Mode::MERGED && k > 0) {
      // One output for all, named after the first input.
    } else if (k == 0 && !named.empty()) {
      outputs_[k] = named;
    } else if (!no_files) {
      // Cleared so that a non-null get_file_name afterwards can only come from this make_file_name
      // call.
      writers.set_file_name(nullptr);
      if (writers.make_file_name(inputs[k].c_str(), -1, tell) && writers.get_file_name()) {
        outputs_[k] = writers.get_file_name();
      } else {
        // A failure is remembered but the loop goes on so every slot is filled; make returns false
        // right after the loop.
        made = false;
      }
    }
    // A given name overrides whatever the branches above chose, even under layers or merging.
    if (given != settings.given.end()) outputs_[k] = given->second;
    in_place_[k] = platform::written_in_place(outputs_[k]);
  }
  // The factory keeps the name it was given, for whoever opens with it.
  if (named.empty()) {
    writers.set_file_name(nullptr);
  } else {
    writers.set_planned_name(named);
  }
  if (!made) return false;

  // Cleared so clash() reports only this plan's refusal.
  clash_.clear();
  Claims claims(clash_);
  // Inputs and read files are placed first, so any output that names one of them is refused.
  for (const std::string& input : inputs_) claims.input(input);
  for (const auto& read : settings.read) claims.input(read.first, read.second + " ");
  const char* kind = settings.layers ? "the layers file " : "the output ";
  // Outputs are claimed in input order: when two share a name, the error names the later one.
  for (size_t k = 0; k < size(); k++) {
    const std::string of = " of " + quoted(inputs_[k]);
    if (!claims.claim(outputs_[k], kind + quoted(outputs_[k]) + of)) return false;
  }
  // Images beside each output, or one set for the run beside its first output.
  const bool one = settings.mode != Mode::PER_INPUT;
  for (size_t k = 0; k < size() && (settings.image || settings.swath); k++) {
    // Merged and flightline runs make one image set, named after the first non-empty output.
    if (one && k > 0) break;
    const std::string& base = one ? first_output() : outputs_[k];
    if (base.empty() || platform::written_in_place(base)) {
      // The images are named after a file: asked for, they must not go missing.
      const std::string options = settings.image && settings.swath
                                      ? "'-image' and '-swath_separation' name their images"
                                  : settings.image ? "'-image' names its image"
                                                   : "'-swath_separation' names its images";
      const std::string output = !base.empty()              ? quoted(base) + " is a device or pipe"
                                 : writers.get_use_stdout() ? "standard output has no name"
                                                            : "the null output has no name";
      print_error("%s after the output file, but %s. give an output file with '-o'\n",
                  options.c_str(), output.c_str());
      return false;
    }
    const std::string of = one ? std::string(" of the run") : " of " + quoted(inputs_[k]);
    if (settings.image) {
      const std::string png = overlap_image_name(base, "png");
      const std::string pgw = overlap_image_name(base, "pgw");
      if (!claims.claim(png, "the overlap image " + quoted(png) + of) ||
          !claims.claim(pgw, "the world file " + quoted(pgw) + of)) {
        return false;
      }
    }
    if (settings.swath) {
      // One GeoTIFF per kind, named from the output's stem: out.laz gives out_dz.tif,
      // out_count.tif and out_ssi.tif.
      for (const char* kind : {"dz", "count", "ssi"}) {
        const std::string tif = swath_image_name(base, kind);
        if (!claims.claim(tif, "the swath separation image " + quoted(tif) + of)) return false;
      }
    }
  }
  // Extra files are claimed last, so when a report names an output or an image, the report is the
  // one refused.
  for (const auto& other : settings.others) {
    if (!claims.claim(other.first, other.second + " " + quoted(other.first))) return false;
  }
  return true;
}

bool OutputPlan::claim_files(const std::vector<std::string>& inputs,
                             const std::vector<std::pair<std::string, std::string>>& files) {
  std::string clash;
  Claims claims(clash);
  for (const std::string& input : inputs) claims.input(input);
  for (const auto& file : files) {
    if (!claims.claim(file.first, file.second + " " + quoted(file.first))) return false;
  }
  return true;
}

// Only a dot after the last slash starts an extension: dir.v2/cloud stays dir.v2/cloud, while
// cloud.laz gives cloud.
std::string output_stem(const std::string& output) {
  const size_t slash = output.find_last_of('/');
  const size_t dot = output.find_last_of('.');
  const bool has_extension =
      dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return has_extension ? output.substr(0, dot) : output;
}

std::string swath_image_name(const std::string& output, const char* kind) {
  return output_stem(output) + "_" + kind + ".tif";
}

const std::string& OutputPlan::first_output() const {
  // Static, so the returned reference stays valid when no output has a name.
  static const std::string kNone;
  for (const std::string& output : outputs_) {
    if (!output.empty()) return output;
  }
  return kNone;
}

bool directory_takes_files(const std::string& path, bool is_directory, const char* what) {
  std::string directory = path;
  if (!is_directory) {
    const size_t slash = directory.find_last_of('/');
    // A bare file name lives in the current directory; a name directly under the root, such as
    // /x.laz, leaves an empty prefix, which becomes /.
    directory = slash == std::string::npos ? "." : directory.substr(0, slash);
    if (directory.empty()) directory = "/";
  }
  // Reached only by an empty path given as a directory, which is accepted unchecked.
  if (directory.empty()) return true;
  // Making files needs both write and search permission on the directory.
  if (access(directory.c_str(), W_OK | X_OK) != 0) {
    print_error("cannot write to %s directory '%s': %s\n", what, directory.c_str(),
                platform::error_text(errno));
    return false;
  }
  return true;
}

bool output_directory_takes_files(const LASwriterFactory& writers, bool layers,
                                  const std::string& layers_directory, const char* first_input) {
  // Standard output and the null output make no file, so there is nothing to check.
  if (writers.get_use_stdout() || writers.get_use_nil()) return true;
  if (layers) {
    // With layers but no layers directory, the check falls through to the first input's directory.
    if (!layers_directory.empty()) return directory_takes_files(layers_directory, true, "output");
  } else if (writers.get_file_name()) {
    return directory_takes_files(writers.get_file_name(), false, "output");
  } else if (writers.get_directory()) {
    return directory_takes_files(writers.get_directory(), true, "output");
  }
  // Without a first input the check passes; otherwise the directory holding it is checked.
  return !first_input || directory_takes_files(first_input, false, "output");
}
