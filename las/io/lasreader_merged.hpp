// Many point files of one format read as one input with one merged header.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "las/io/lasreader.hpp"

class LASreaderLAS;

// The kinds of point input, told apart by the file's signature or else its name.
enum class LASinputKind { LAS, BIN, SHP, ASC, BIL, DTM, PLY, QFIT, TXT };

// LAS for a file that starts with the signature "LASF", whatever its name;
// otherwise the kind of the first of these substrings found anywhere in the
// name: ".las"/".vzk" (and upper case), ".bin", ".shp", ".asc", ".bil",
// ".dtm", ".ply", ".qi"; anything else is text.
LASinputKind las_input_kind(const char* name);
// "LAS", "BIN", ... as used in messages.
const char* las_input_kind_name(LASinputKind kind);
// "lasreaderlas", "lasreaderbin", ... as used in messages.
const char* las_input_reader_name(LASinputKind kind);
// Whether the name names a file that opens for reading; false after an error.
bool las_input_readable(const char* name);

class LASreaderMerged : public LASreader {
 public:
  LASreaderMerged();
  ~LASreaderMerged() override;

  // False (after an error) for a name that cannot be opened for reading or
  // whose kind differs from the files already added.
  bool add_file_name(const char* name);
  bool add_file_name(const char* name, U32 file_ID);
  size_t get_file_count() const { return names.size(); }

  // Scale factors of 0 leave that axis as the files have it.
  void set_scale_factor(F64 x, F64 y, F64 z);
  void set_offset(F64 x, F64 y, F64 z);
  void set_io_ibuffer_size(I32 size) { io_ibuffer_size = size; }
  // The point source operation of the transform set with set_transform gets
  // each file's flightline number (start + file index, or file ID + 1).
  void set_files_are_flightlines(I32 start) { files_are_flightlines = start; }
  void set_apply_file_source_ID(bool on) { apply_file_source_ID = on; }
  // Layers each file opened from now on decodes (bits of LAS_FIELD_*; x and
  // y always): a pass that needs only some fields skips decoding the rest.
  void set_layer_selection(U32 selection) { layer_selection = selection; }

  bool open();
  bool reopen();

  I32 get_format() const override;
  // Kept here and handed to each file's reader when it is opened.
  void set_filter(LASfilter* filter) override;
  void set_transform(LAStransform* transform) override;
  // Kept here and handed to each file's reader; files whose box the area
  // misses are not opened. The header states a tile's upper bounds a
  // thousandth of a step short of its edges.
  bool set_area_query(const AreaQuery& area) override;
  bool seek(I64) override { return false; }
  ByteStreamIn* get_stream() const override { return nullptr; }
  void close(bool close_stream = true) override;

  // Whether the files are read into other scale factors or offsets.
  bool is_rescaled() const { return rescale; }
  bool is_reoffset() const { return reoffset; }

 protected:
  bool fetch_point() override;

 private:
  bool add(const char* name, bool with_id, U32 file_ID);
  void drop_file(size_t index);
  bool open_next_file();
  // Back to the first point of the first file, none of them open.
  void start_over();
  // Whether a file's scale factors, offsets and box can be merged.
  bool mergeable(const LASheader& h, I64 count, const char* name) const;
  // The merged box grows to hold the file's; differing scale factors or
  // offsets mark the files for requantizing.
  void grow_by(const LASheader& h);
  // Warns once per kind about point types, sizes and attributes that differ
  // from the first file's.
  void warn_on_layout(const LASheader& h, bool compare_attributes);
  // Puts the requested scale factors and offsets into the merged header.
  bool take_requested_quantization();
  bool fit_quantization();
  std::unique_ptr<LASreaderLAS> make_reader() const;

  std::vector<std::string> names;
  // Files left out (unreadable, of another kind, not mergeable): their
  // points are missing, which ends the reading as a short input does.
  std::vector<std::string> skipped;
  std::vector<U32> file_ids;
  bool with_ids = false;
  bool kind_set = false;
  LASinputKind kind = LASinputKind::LAS;
  std::vector<AreaBox> boxes;
  std::unique_ptr<LASreaderLAS> reader;
  bool reader_open = false;
  size_t next_file = 0;

  F64 requested_scale[3] = {0, 0, 0};
  F64 requested_offset[3] = {0, 0, 0};
  bool requested_reoffset = false;
  I32 io_ibuffer_size = 262144;
  I32 files_are_flightlines = 0;
  bool apply_file_source_ID = false;
  U32 layer_selection = 0xFFFFFFFF;

  bool rescale = false;
  bool reoffset = false;
  bool warned_point_type = false;
  bool warned_point_size = false;
  bool warned_attributes = false;

  LASfilter* kept_filter = nullptr;
  LAStransform* kept_transform = nullptr;
};
