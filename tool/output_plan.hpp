// The names of every file a run writes, decided once before any point is
// read: each input's output (with -o, -odir, -odix, -ocut, the format and
// the numbering of names that equal an input), its layers file, the overlap
// images and the reports. A run on one process, the copies of a -cores batch
// and the tasks of a run over many machines all take their names from a
// plan; none derives a name again. Making the plan finds the collisions: an
// output that is an input, or two files of the run with one name.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

class LASwriterFactory;

// An output's name without its extension: what the files beside it are
// named after.
std::string output_stem(const std::string& output);
// The swath separation images beside an output: `kind` "dz", "count" or "ssi".
std::string swath_image_name(const std::string& output, const char* kind);

// Whether new files can be made in the directory `path` names (when
// `is_directory`) or holds: checked before any point is read, so that a
// run does not fail at its end. False after one error line that calls it
// the `what` directory.
bool directory_takes_files(const std::string& path, bool is_directory, const char* what);
// The same for where a run's outputs go: the layers files' directory (with
// `layers`), that of -o or -odir, or else the first input's.
bool output_directory_takes_files(const LASwriterFactory& writers, bool layers,
                                  const std::string& layers_directory, const char* first_input);

class OutputPlan {
 public:
  enum class Mode { PER_INPUT, FILES_ARE_FLIGHTLINES, MERGED };

  struct Settings {
    Mode mode = Mode::PER_INPUT;
    // -otrl: each input gets a layers file (named after the input, in
    // `layers_directory` when set) instead of a point file.
    bool layers = false;
    std::string layers_directory;
    // -image: an overlap image and its world file beside each output, or one
    // for the run named after its first output.
    bool image = false;
    // -swath_separation: its three GeoTIFFs, placed as the overlap image.
    bool swath = false;
    // Further files the run writes under names of their own, with what
    // they are for the messages ("the report").
    std::vector<std::pair<std::string, std::string>> others;
    // Files the run reads besides its inputs (a stage's rasters), with what
    // they are: no file of the run may replace them either.
    std::vector<std::pair<std::string, std::string>> read;
    // Outputs decided by the run that started this one, by input index:
    // taken as they are.
    std::map<size_t, std::string> given;
    // Whether a derived name changed away from its input's is said (once per
    // run: a task of a run planned already keeps quiet).
    bool tell = true;
  };

  // Names the outputs of `inputs` in their order: the first takes the
  // writer factory's name when one is set, the others derive theirs from
  // their input through the factory (which keeps its first name). Standard
  // output and the null output get no name. An empty input is standard
  // input. False after one "ERROR: ..." line when the plan holds a
  // collision or a name cannot be made.
  bool make(const std::vector<std::string>& inputs, LASwriterFactory& writers,
            const Settings& settings);

  size_t size() const { return outputs_.size(); }
  const std::string& input(size_t index) const { return inputs_[index]; }
  // The point file or layers file input `index` writes, "" when none (standard
  // output, the null output, or a merged input after the first).
  const std::string& output(size_t index) const { return outputs_[index]; }
  // Written as it is (a device or a pipe): no temporary name, no image.
  bool in_place(size_t index) const { return in_place_[index] != 0; }
  // The output the run's one image is named after (files as flightlines,
  // merged): the first output there is, "" when none.
  const std::string& first_output() const;
  // After a refused plan: the name two files of the run (or one and an
  // input) would have shared.
  const std::string& clash() const { return clash_; }

  // The same refusal for a run that names its files itself (tiles): none of
  // `files` (name, what it is for the messages) may be an input or share
  // its name with another. False after one "ERROR: ..." line.
  static bool claim_files(const std::vector<std::string>& inputs,
                          const std::vector<std::pair<std::string, std::string>>& files);

 private:
  std::string clash_;
  std::vector<std::string> inputs_;
  std::vector<std::string> outputs_;
  std::vector<char> in_place_;
};
