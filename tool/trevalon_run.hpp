// The run of the tool, shared by the driver and the staged run: its state
// and the steps both are made of.
#pragma once

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "las/core/messages.hpp"
#include "las/io/lasreader_factory.hpp"
#include "las/io/laswriter_factory.hpp"
#include "proj/projection_converter.hpp"
#include "tool/flightline_recovery.hpp"
#include "tool/output_header.hpp"
#include "tool/output_plan.hpp"
#include "tool/overage_decision.hpp"
#include "tool/overlap_image.hpp"
#include "tool/progress.hpp"
#include "tool/run_report.hpp"
#include "tool/swath_separation.hpp"
#include "tool/trevalon_options.hpp"

class LASreader;
class LASreaderLAS;
class LASwriter;
class LASheader;
struct StagePrint;

// Sentinel of run_* results: go on with the run.
constexpr int kContinue = -1;
// Every layer of the TRL file.
constexpr I32 kAllLayers = INT_MAX;

class TrevalonRun {
 public:
  TrevalonRun(int argc, char* argv[]) : argc_(argc), argv_(argv) {}
  int run();

 private:
  int startup();
  // Names every file the run writes, before any point is read; false after
  // one error when two of them, or one and an input, are one file.
  bool make_plan();
  bool prompt_for_files();
  // `one`: only the next input of the list (a stage's input).
  int run_per_input(bool one = false);
  // -cores over several inputs of a per-input run: copies of the tool, one
  // per input. kContinue when the inputs must run one at a time instead.
  int run_batched();
  int run_files_as_flightlines();
  // One input of per-input mode; kContinue, or the exit code that ends the run.
  int process_input(std::unique_ptr<LASreader> reader, double start);
  // Reads every point once to number the flightlines; the caller reopens.
  bool recover_flightlines(LASreader& reader, const char* name, FlightlineRecovery& recovery,
                           bool* recovered);
  // With -itrl: the reader wrapped in a LASapply that loads `count` layers,
  // or, when the layers file cannot be opened or loaded, the plain reader.
  std::unique_ptr<LASreader> apply_layers(std::unique_ptr<LASreader> reader,
                                          const std::string& name, I32 count, bool again);
  // Back to the first point; a reader with layers is opened anew.
  // Without `keep_buffer` a buffered reader drops its neighbours' points:
  // they help the decision but are never written.
  bool reopen_input(std::unique_ptr<LASreader>& reader, const std::string& name, I32 count,
                    bool keep_buffer);
  // Units of this input from its geo keys or WKT (or the command line's
  // projection): true when not in metres.
  // `name` is the input's, for warnings about its keys.
  bool input_in_feet(const LASheader& header, const char* name = nullptr);
  // The header of a LAS or VZK input, read without a message; false for
  // other formats and files that cannot be read.
  static bool peek_header(const char* name, LASreaderLAS& peek);
  // Before a batch: looks up what every copy would look up on its own.
  void warm_up_batch();
  // Merged inputs share the first file's grid: a later file in other units
  // is told once.
  void warn_merged_units(const LASheader& merged, F32 step);
  // `tell`: the warnings about the units (not when an earlier input is
  // looked at again for the grid it decided).
  F32 step_for(const LASheader& header, const char* name, bool tell = true);
  // With a target projection: the reader wrapped so that its points arrive
  // in the target; nothing after printing an error. Without one: `reader`.
  std::unique_ptr<LASreader> reproject(std::unique_ptr<LASreader> reader, const char* name);
  bool reprojecting() const { return projection_.has_projection(false); }
  // The layers a compressed input decodes in the first pass: what the
  // rasters, the ignore rules, the recovery, the filter and the transform
  // read. The second pass decodes everything.
  U32 first_pass_layers() const;
  // Opens the next input for the first pass with only those layers. With
  // `keep_records` a compressed input opened alone keeps the records its
  // first whole pass decodes for the passes after it.
  std::unique_ptr<LASreader> open_for_first_pass(bool keep_records = false);
  // The next input; null after one error line.
  std::unique_ptr<LASreader> open_input();
  OverageDecision::Settings overage_settings(F32 step, bool files_are_flightlines) const;
  // A point writer, or with -otrl an Amendor over `reader` (then `header`
  // must outlive the writer).
  std::unique_ptr<LASwriter> open_output(LASheader& header, const char* input_name,
                                         const LASreader& reader);
  std::unique_ptr<LASwriter> open_amendor(LASheader& header, const char* input_name,
                                          const LASreader& reader);
  // Closes the writer; a failed output is removed so that no file claims
  // points it does not hold (a layers file keeps only its earlier layers).
  // False when the output could not be finished.
  bool finish_output(std::unique_ptr<LASwriter> writer, const LASheader& header, bool ok);
  bool flag_as_overlap_skips(const LASreader& reader, const char* name) const;
  // FAILED and TILE_FAILED end only this input; the others end the run
  // with exit code 1. TILE_FAILED: a raster has said why, nothing more to say.
  enum class PassResult { OK, FAILED, TILE_FAILED, LOOKUP_FAILED, STOPPED };
  // First pass over one input: every point goes into the rasters, by its
  // recovered flightline when `recovery` is given.
  PassResult rasterize(LASreader& reader, OverageDecision& overage, FlightlineRecovery* recovery);
  // Between the passes: the decision, with its timing messages.
  void decide(OverageDecision& overage, double start, double* clock,
              const OverageDecision::CellVisitor& visit);
  // Second pass over one input: opens its output, then marks and writes.
  // Without `judge` (an input the marking skips) every point passes unchanged.
  // `file`, when given, gets the output's name, point type and marks.
  PassResult write_marked(LASreader& reader, OverageDecision& overage, const std::string& name,
                          FlightlineRecovery* recovery, bool judge = true,
                          ReportFile* file = nullptr);
  // Judges, marks and writes every point, then finishes the output (removed
  // when the pass failed).
  PassResult mark_and_write(LASreader& reader, OverageDecision& overage,
                            std::unique_ptr<LASwriter> writer, LASheader& header,
                            const std::string& name, FlightlineRecovery* recovery, bool judge);
  // Standard output cannot be patched: its header holds the input's counts,
  // right only when every point read is written unmoved.
  bool counts_known_in_advance() const;
  // Files as flightlines: the first pass over every input into `overage`
  // (made with the first input's step); kContinue or the exit code.
  int rasterize_files(std::unique_ptr<OverageDecision>& overage, std::unique_ptr<LASreader>& piped);
  // The first pass of the next input: its raster, or its place in skipped_.
  // The first input that is not skipped decides `step` and makes `overage`.
  int rasterize_file(std::unique_ptr<OverageDecision>& overage, std::unique_ptr<LASreader>& piped,
                     ReportDecision& report, F32* step);
  // The second pass of the inputs from the next one on (`one`: only it);
  // `index` is the list index of the next.
  int write_files(OverageDecision& overage, std::unique_ptr<LASreader>& piped, size_t index = 0,
                  bool one = false);
  int end(int code);
  // Where this process writes its report: none, a task's part or the run's.
  const std::string& own_report_file() const;
  // Once per run, after a first pass: a step far out of scale with the
  // density of the points it read.
  void check_grid_scale(const OverageDecision& overage, I64 points);
  // Before the first pass: a grid so fine that its tiles would need many
  // times the decision's memory is refused in one line (true), and so are
  // swath separation images too large for their pixels. With files as
  // flightlines (`faf`) the images span every input read so far.
  bool refuse_fine_grid(const LASheader& header, F32 step, const char* name, bool faf);
  // The step of a decision and where its units came from, for the report.
  void report_units(ReportDecision& report, F32 step);
  // Between the passes: the decision with the image gathered when asked for.
  void decide_with_image(OverageDecision& overage, ReportDecision& report, double start,
                         double* clock);
  // The swath separation of a decision with this step: pixel size, unit
  // of the heights, threshold and limit of the quality level.
  SwathSeparation::Settings swath_settings(F32 step, bool files_are_flightlines) const;
  // The coordinate system the swath separation images carry: the command
  // line's, the input's geo keys, or keys made for its WKT or the target.
  GeoReference swath_reference(const LASheader& header);
  // Makes swath_ for a decision; the returned guard drops it before the
  // decision (whose memory budget it shares) goes.
  struct SwathScope {
    std::unique_ptr<SwathSeparation>& swath;
    ~SwathScope() { swath.reset(); }
  };
  void start_swath(OverageDecision& overage, const LASheader& header, F32 step, bool faf);
  // After the second pass: its images and statistics into `report`.
  void finish_swath(ReportDecision& report, const std::string& image_base);
  // After the second pass: flightlines, image and summary.
  void finish_decision(OverageDecision& overage, ReportDecision& report,
                       const std::string& image_base);
  static void on_message(MessageKind kind, const char* text);
  // After a pass over `reader`: an input that ended before the points it
  // claims is kept, once per input, for the end of the run.
  void note_shortfall(const LASreader& reader, const std::string& name);
  // At the end of the run: one error line per input kept by note_shortfall;
  // the exit code becomes 1 when there was one.
  int tell_shortfalls(int code);

  // ---- the stages of a run spread over many machines (trevalon_stages.cpp)
  int run_stage();
  int stage_plan();
  int stage_input();
  int stage_first_pass();
  int stage_decide();
  int stage_second_pass();
  int stage_report();
  // Files as flightlines: makes `overage` with the grid of the first input
  // not skipped, unless that is input `index`; then seeks to it.
  bool stage_grid_from_earlier(size_t index, std::unique_ptr<OverageDecision>& overage,
                               ReportDecision& report, F32* step);
  // The output name the whole run gives input `index`, "" when none.
  std::string planned_output(size_t index);
  // What the stage files of this run are made from; false after one error
  // line when an input cannot be looked at.
  bool stage_print(StagePrint* print);
  // Whether -flag_as_overlap skips inputs of this point type (no message).
  bool flag_as_overlap_skips_type(U8 point_data_format) const;

  int argc_;
  char** argv_;
  // The command line as given (after the en dash repair), for the report and
  // the copies of a batch.
  std::vector<std::string> arguments_;
  bool prompted_ = false;
  TrevalonOptions options_;
  ProjectionConverter projection_;
  LASreaderFactory readers_;
  LASwriterFactory writers_;
  bool projection_given_ = false;
  OutputHeader output_header_;
  // Where the system of the input last looked at came from.
  ProjectionConverter::CrsFrom crs_from_ = ProjectionConverter::CrsFrom::none;
  bool told_assumed_units_ = false;
  bool units_in_feet_ = false;
  bool failed_ = false;
  bool warned_estimates_ = false;
  // Files as flightlines: per input in list order, whether the marking skips it.
  std::vector<bool> skipped_;
  // Inputs -flag_as_overlap could not mark, named in the closing line.
  std::vector<std::string> skipped_names_;
  OutputPlan plan_;
  size_t output_index_ = 0;  // the plan's index of the input being written
  std::string output_name_;  // of the output being written
  RunReport report_;
  Progress progress_;
  OverlapImage image_;
  bool image_ready_ = false;
  // -swath_separation: the sums of the decision being made, and the
  // system its images carry.
  std::unique_ptr<SwathSeparation> swath_;
  GeoReference swath_where_;
  // Files as flightlines: the box of the inputs' headers so far (min x,
  // min y, max x, max y), which one set of images spans.
  std::vector<F64> swath_box_;
  bool warned_scale_ = false;
  // Inputs that ended short, in the order met: name, points read, points
  // claimed (-1 where unknown).
  struct Shortfall {
    std::string input;
    I64 read, claimed;
  };
  std::vector<Shortfall> shortfalls_;
  // Files as flightlines: table index of the input being written.
  I32 written_line_ = -1;
  static TrevalonRun* active_;  // the run that hears the messages
};

inline const char* or_piped(const char* name) {
  return (name && name[0]) ? name : "stdin";
}
