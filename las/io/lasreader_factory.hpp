// Input options of the command line: which files to read and how, turned
// into one reader per input. The factory owns the filter, the transform and
// the ignore rules and attaches them, with the area query, to every reader.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "las/core/option_scan.hpp"
#include "las/core/types.hpp"
#include "las/index/area_query.hpp"
// open() hands out readers: whoever holds one needs its full type.
#include "las/io/lasreader.hpp"
#include "las/io/record_cache.hpp"
#include "las/io/side_format_hooks.hpp"

class LASfilter;
class LAStransform;
class LASignore;
enum class LASinputKind;

class LASreaderFactory {
 public:
  // An extra attribute of text input, as the text reader takes it.
  using ExtraAttribute = LAStextAttribute;
  static constexpr size_t kMaxExtraAttributes = 32;

  // A file of the input list, with what a list file may tell about it.
  struct InputFile {
    std::string name;
    bool has_id = false;
    U32 id = 0;
    bool has_box = false;
    I64 point_count = 0;
    F64 min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  };

  LASreaderFactory();
  ~LASreaderFactory();
  LASreaderFactory(const LASreaderFactory&) = delete;
  LASreaderFactory& operator=(const LASreaderFactory&) = delete;

  // Consumes (blanks) the input options in argv[1..argc-1], then lets the
  // filter and the transform take theirs; "-ignore_" options only when
  // allowed. False after printing an error.
  bool parse(int argc, char* argv[], bool allow_ignore = false);
  // The input options.
  // Its options, one line each with what it does.
  static OptionHelpTable help();
  void usage() const;

  // A file remains, or standard input is selected and not yet opened.
  bool has_next() const;
  // Opens the next input, or the named file (then with reset_index the
  // list starts over afterwards). Nothing after an error or without input.
  std::unique_ptr<LASreader> open(const char* file_name = nullptr, bool reset_index = true);
  // Restarts a reader opened by this factory at its first point; unless
  // remain_buffered, a buffered reader drops its buffer points.
  bool reopen(LASreader* reader, bool remain_buffered = true);
  // Layers the LAS or VZK files opened by open() decode, also when merged or
  // buffered (bits of LAS_FIELD_*; x and y always). Reopening always decodes
  // everything, and so does a stored or piped-on input, whose points are
  // kept or passed on whole.
  void set_layer_selection(U32 selection) { layer_selection = selection; }
  // The LAS and VZK files open() reads alone by name (not merged, buffered,
  // stored or piped on) keep the records of a whole pass for the next one
  // (LASreaderLAS::keep_records); nullptr: they do not.
  void set_record_cache(const RecordCache::Settings* settings) {
    keep_records = settings != nullptr;
    if (settings) record_cache = *settings;
  }
  // The input last opened; nullptr for standard input or before any.
  const char* get_file_name() const;
  const char* get_file_name(size_t index) const;
  const std::vector<InputFile>& get_files() const { return files; }
  // The names of all input files, for protecting them from being overwritten.
  std::vector<std::string> get_file_names() const;
  size_t get_file_count() const { return files.size(); }
  size_t get_file_current() const { return file_current; }
  void rewind() { file_current = 0; }
  // The next open() reads input `index` of the list (no further than its end).
  void seek(size_t index) { file_current = index < files.size() ? index : files.size(); }

  bool is_piped() const { return use_stdin; }
  // A buffer size and more than one file or any neighbor.
  bool is_buffered() const;
  bool is_inside() const { return area_query.active(); }
  bool is_merged() const { return merged; }
  bool is_stored() const { return stored; }
  bool is_pipe_on() const { return pipe_on; }
  // The start value of files-are-flightlines, 0 when off.
  I32 get_files_are_flightlines() const { return files_are_flightlines; }
  I32 get_files_are_flightlines_index() const { return files_are_flightlines_index; }
  bool get_apply_file_source_ID() const { return apply_file_source_ID; }
  F32 get_buffer_size() const { return buffer_size; }
  I32 get_io_ibuffer_size() const { return io_ibuffer_size; }
  const std::vector<InputFile>& get_neighbors() const { return neighbors; }
  const std::vector<ExtraAttribute>& get_extra_attributes() const {
    return side_input.text.attributes;
  }

  // Adds files for a name, a literal file first, else the files a wildcard
  // matches (sorted). A literal name naming no file is an error; a wildcard
  // matching none only warns.
  bool add_file_name(const char* name, bool unique = false);
  // Adds one file as named (no wildcard), with its ID and optionally its box.
  bool add_file_name(const char* name, U32 id, bool unique = false);
  bool add_file_name(const char* name, U32 id, I64 point_count, F64 min_x, F64 min_y, F64 max_x,
                     F64 max_y, bool unique = false);
  bool add_list_of_files(const char* list_name, bool unique = false);
  bool add_neighbor_file_name(const char* name, bool unique = false);
  bool add_neighbor_list_of_files(const char* list_name, bool unique = false);

  void set_merged(bool on) { merged = on; }
  void set_stored(bool on) { stored = on; }
  void set_pipe_on(bool on) { pipe_on = on; }
  void set_piped(bool on) { use_stdin = on; }
  void set_buffer_size(F32 size) { buffer_size = size; }
  // Verbose readers say more about what they do (buffering).
  void set_verbose(bool on) { verbose = on; }
  void set_io_ibuffer_size(I32 size) { io_ibuffer_size = size; }
  void set_files_are_flightlines(I32 start) { files_are_flightlines = start; }
  void set_files_are_flightlines_index(I32 offset) { files_are_flightlines_index = offset; }
  void set_apply_file_source_ID(bool on) { apply_file_source_ID = on; }
  // Scale factors of 0 leave that axis alone; nullptr turns rescaling off.
  void set_scale_factor(const F64* scale) { side_input.quantization.set_scale_factor(scale); }
  // nullptr turns reoffsetting off.
  void set_offset(const F64* offset) { side_input.quantization.set_offset(offset); }
  void set_auto_reoffset(bool on) { auto_reoffset = on; }
  // Of several area queries the rectangle is used, else the tile, else the
  // circle, whatever their order; a later one of the same kind replaces it.
  void set_inside_tile(F32 ll_x, F32 ll_y, F32 size);
  void set_inside_circle(F64 center_x, F64 center_y, F64 radius);
  void set_inside_rectangle(F64 min_x, F64 min_y, F64 max_x, F64 max_y);
  const AreaQuery& get_area_query() const { return area_query; }
  // Uses a filter or transform owned elsewhere (nullptr for none).
  void set_filter(LASfilter* filter);
  void set_transform(LAStransform* transform);

  LASfilter* get_filter() const { return filter; }
  LAStransform* get_transform() const { return transform; }
  // The ignore rules, or nullptr when none were given.
  LASignore* get_ignore() const { return ignore.get(); }

 private:
  bool add_file(InputFile file, bool unique, std::vector<InputFile>& list);
  bool add_name(const char* name, bool unique, std::vector<InputFile>& list);
  bool add_list(const char* list_name, bool unique, std::vector<InputFile>& list);
  struct Options;  // the option table, in lasreader_factory_options.cpp

  bool finish_parse(int argc, char* argv[]);
  bool attach_filter_and_transform(int argc, char* argv[]);
  std::unique_ptr<LASreader> open_merged();
  std::unique_ptr<LASreader> open_buffered(const char* main_name);
  // The main file's box (min_x, min_y, max_x, max_y), from its list entry or
  // else from its header, when any input has a box to compare it with.
  bool main_box(const char* main_name, F64 box[4]) const;
  std::unique_ptr<LASreader> open_single(const std::string& name);
  std::unique_ptr<LASreader> open_stdin();
  // Readers of the formats other than LAS and VZK, by the kind of the name
  // (standard input when name is nullptr).
  std::unique_ptr<LASreader> open_side_format(LASinputKind kind, const char* name);
  // False after the message when a side reader cannot read its input again.
  bool reopen_side_format(LASinputKind kind, LASreader* reader);
  std::unique_ptr<class LASreaderLAS> make_las_reader() const;
  std::unique_ptr<LASreader> wrap(std::unique_ptr<LASreader> reader, const char* kind_name,
                                  bool from_stdin);
  void attach(LASreader* reader, bool with_query);
  void choose_query(const AreaQuery& area);
  void set_query(LASreader* reader);
  void set_flightline(U32 number);

  I32 io_ibuffer_size = 262144;
  std::vector<InputFile> files;
  size_t file_current = 0;
  std::string current_name;
  std::vector<InputFile> neighbors;
  bool unique = false;
  bool merged = false;
  bool stored = false;
  bool pipe_on = false;
  bool use_stdin = false;
  bool stdin_opened = false;
  F32 buffer_size = 0.0f;
  bool verbose = false;
  I32 files_are_flightlines = 0;
  I32 files_are_flightlines_index = -1;
  I64 current_flightline = 0;  // of the input last opened
  bool apply_file_source_ID = false;

  // The rescale and reoffset requests and what the side readers take.
  LASsideInput side_input;
  bool auto_reoffset = false;
  bool itxt = false;  // standard input is text
  std::string temp_file_base;

  AreaQuery area_query;

  std::unique_ptr<LASfilter> owned_filter;
  std::unique_ptr<LAStransform> owned_transform;
  LASfilter* filter = nullptr;
  LAStransform* transform = nullptr;
  std::unique_ptr<LASignore> ignore;
  U32 layer_selection = 0xFFFFFFFF;
  bool keep_records = false;
  RecordCache::Settings record_cache;
  U32 opening_layers() const { return stored || pipe_on ? 0xFFFFFFFFu : layer_selection; }
};
