// The compiled part of the Python module: reading a point file into a numpy
// structured array, writing one back, and running the tool in this process.
// Failures come back as the text of the first error line printed; the
// Python part raises them.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "las/codec/chunk_pipeline.hpp"
#include "las/core/bytestream_out.hpp"
#include "las/core/lasheader.hpp"
#include "las/core/lasitem.hpp"
#include "las/core/messages.hpp"
#include "las/core/platform.hpp"
#include "las/formats/side_format_registry.hpp"
#include "las/io/lasreader.hpp"
#include "las/io/laswriter.hpp"
#include "las/io/laswriter_factory.hpp"
#include "point_records.hpp"
#include "proj/projection_converter.hpp"
#include "tool/point_program.hpp"
#include "tool/trevalon_driver.hpp"
#include "tool/trevalon_options.hpp"

namespace py = pybind11;

namespace {

// The message listener and the codec's thread cap belong to the process:
// one call of the module at a time (taken with the interpreter lock let go).
std::mutex g_calls;

// Hears the first error line printed while it lives.
class ErrorCapture {
 public:
  ErrorCapture() {
    first_.clear();
    heard_ = false;
    set_message_listener(hear);
  }
  ~ErrorCapture() { set_message_listener(nullptr); }
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;

  // The line as printed, without its line end; `fallback` is printed first
  // when no error line was.
  std::string line(const char* fallback) const {
    bool heard;
    {
      std::lock_guard<std::mutex> one(mutex_);
      heard = heard_;
    }
    if (!heard) print_error("%s\n", fallback);
    std::lock_guard<std::mutex> one(mutex_);
    std::string text = first_;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return "ERROR: " + text;
  }

 private:
  static void hear(MessageKind kind, const char* text) {
    // The codec's worker threads may print too.
    std::lock_guard<std::mutex> one(mutex_);
    if (kind != MessageKind::ERROR || heard_) return;
    first_ = text;
    heard_ = true;
  }
  static std::mutex mutex_;
  static std::string first_;
  static bool heard_;
};
std::mutex ErrorCapture::mutex_;
std::string ErrorCapture::first_;
bool ErrorCapture::heard_ = false;

// An argument vector over copies of `words`, whose first is the program name.
class Arguments {
 public:
  explicit Arguments(std::vector<std::string> words) : words_(std::move(words)) {
    for (std::string& word : words_) pointers_.push_back(&word[0]);
    pointers_.push_back(nullptr);
  }
  int argc() const { return int(words_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

// Input, filter, transform and projection options as the programs take them.
class ReadProgram : public PointProgram {
 public:
  ReadProgram() : PointProgram("trevalon.read") {}

 protected:
  void print_help() const override {}
};

// Texts of the header's fixed fields hold any byte: Latin-1 keeps every one.
py::str latin1(const char* text, size_t size) {
  return py::reinterpret_steal<py::str>(PyUnicode_DecodeLatin1(text, Py_ssize_t(size), nullptr));
}

// Error lines quote what damaged files hold, which need not be UTF-8.
py::str error_text(const std::string& line) {
  return py::reinterpret_steal<py::str>(
      PyUnicode_DecodeUTF8(line.data(), Py_ssize_t(line.size()), "backslashreplace"));
}

template <size_t N>
py::str fixed_text(const char (&field)[N]) {
  return latin1(field, strnlen(field, N));
}

py::tuple triple(F64 x, F64 y, F64 z) {
  return py::make_tuple(x, y, z);
}

py::dict record_to_dict(const LASvlrRecord& r) {
  py::dict d;
  d["reserved"] = int(r.reserved);
  d["user_id"] = fixed_text(r.user_id);
  d["record_id"] = int(r.record_id);
  d["description"] = fixed_text(r.description);
  d["data"] = py::bytes(reinterpret_cast<const char*>(r.data.data()), r.data.size());
  return d;
}

py::list records_to_list(const std::vector<LASvlrRecord>& records) {
  py::list list;
  for (const LASvlrRecord& r : records) list.append(record_to_dict(r));
  return list;
}

// The system of the points as OGC WKT, from the WKT record or the geo keys;
// false when the header states none PROJ knows.
bool crs_wkt(const LASheader& header, std::string* wkt) {
  ProjectionConverter converter;
  return converter.set_source_from_header(header) != ProjectionConverter::CrsFrom::none &&
         converter.get_wkt(true, *wkt);
}

// The stored payload of a record the header keeps as a field: what its own
// writer puts after the record header.
template <typename Record>
py::object payload_of(const Record& record) {
  ByteStreamOutArrayLE out;
  I64 position = 0;
  bool written = false;
  if constexpr (std::is_same_v<Record, LASvlrLasoriginal>) {
    written = record.write(&out, &position);
  } else {
    written = record.write(&out);
  }
  const I64 start = LASvlrRecord::kVlrHeaderSize;
  if (!written || out.size() != start + Record::kSize) return py::none();
  return py::bytes(reinterpret_cast<const char*>(out.data() + start), size_t(Record::kSize));
}

py::dict header_to_dict(const LASheader& h, I64 points, const std::string* wkt) {
  py::dict d;
  d["point_format"] = int(h.point_data_format);
  d["version"] = std::to_string(h.version_major) + "." + std::to_string(h.version_minor);
  d["scales"] = triple(h.x_scale_factor, h.y_scale_factor, h.z_scale_factor);
  d["offsets"] = triple(h.x_offset, h.y_offset, h.z_offset);
  d["mins"] = triple(h.min_x, h.min_y, h.min_z);
  d["maxs"] = triple(h.max_x, h.max_y, h.max_z);
  d["point_count"] = points;
  if (wkt) {
    d["crs_wkt"] = py::reinterpret_steal<py::str>(
        PyUnicode_DecodeUTF8(wkt->data(), Py_ssize_t(wkt->size()), "replace"));
  } else {
    d["crs_wkt"] = py::none();
  }
  d["vlrs"] = records_to_list(h.vlrs);
  d["evlrs"] = records_to_list(h.evlrs);
  d["file_source_id"] = int(h.file_source_ID);
  d["global_encoding"] = int(h.global_encoding);
  d["system_identifier"] = fixed_text(h.system_identifier);
  d["generating_software"] = fixed_text(h.generating_software);
  d["creation_day"] = int(h.file_creation_day);
  d["creation_year"] = int(h.file_creation_year);
  d["user_data_after_header"] =
      py::bytes(reinterpret_cast<const char*>(h.user_data_after_header.data()),
                std::min<size_t>(h.user_data_after_header.size(), h.user_data_after_header_size));
  d["user_data_in_header"] =
      py::bytes(reinterpret_cast<const char*>(h.user_data_in_header.data()),
                std::min<size_t>(h.user_data_in_header.size(), h.user_data_in_header_size));
  // The reader keeps these two records as header fields, not among the vlrs:
  // their payloads, so that a write puts them back.
  d["tiling_record"] = h.vlr_parcelgrid ? payload_of(*h.vlr_parcelgrid) : py::object(py::none());
  d["original_record"] =
      h.vlr_lasoriginal ? payload_of(*h.vlr_lasoriginal) : py::object(py::none());
  // The waveform packets a LAS 1.3 file keeps after its points; LAS 1.4
  // keeps them among the evlrs.
  d["waveform_record"] = h.waveform_data_packet_record
                             ? py::object(record_to_dict(*h.waveform_data_packet_record))
                             : py::object(py::none());
  return d;
}

py::dtype row_dtype(const PointRows& rows) {
  py::list names, formats, offsets;
  for (const RowField& f : rows.fields()) {
    names.append(f.name);
    const std::string type = std::string(f.size == 1 ? "|" : "<") + f.kind + std::to_string(f.size);
    if (f.count == 1) {
      formats.append(type);
    } else {
      formats.append(py::make_tuple(type, py::make_tuple(f.count)));
    }
    offsets.append(f.offset);
  }
  py::dict spec;
  spec["names"] = names;
  spec["formats"] = formats;
  spec["offsets"] = offsets;
  spec["itemsize"] = rows.row_size();
  return py::dtype::from_args(spec);
}

// What a read hands back to the interpreter.
struct ReadResult {
  std::string error;
  PointRows rows;
  std::unique_ptr<std::vector<U8>> data;
  I64 count = 0;
  LASheader header;
  bool has_wkt = false;
  std::string wkt;
  bool interrupted = false;
};

// Every so many points a long call looks whether the interpreter has a
// signal to handle (Ctrl-C); its handler's exception ends the call.
constexpr I64 kSignalCheckPoints = I64(1) << 16;

bool interrupted() {
  py::gil_scoped_acquire locked;
  return PyErr_CheckSignals() != 0;
}

// Rows allocated before the first point: the header's count, but no more
// than this many bytes, so that a damaged count cannot claim the memory.
constexpr I64 kFirstAllocation = I64(256) << 20;

void read_into(Arguments& arguments, ReadResult& result) {
  ErrorCapture capture;
  // Decoded on every core, whatever a run before asked for.
  set_codec_threads(0);
  ReadProgram program;
  switch (program.parse(arguments.argc(), arguments.argv(), {}, {})) {
    case PointProgram::Parse::RUN:
      break;
    case PointProgram::Parse::EXIT_OK:
      result.error = capture.line("nothing read");
      return;
    case PointProgram::Parse::EXIT_ERROR:
      result.error = capture.line("the options are not understood");
      return;
  }
  if (program.readers.get_file_count() > 1 && !program.readers.is_merged()) {
    print_error("'%s' names %zu files. read one at a time or merged\n",
                program.readers.get_file_name(0), program.readers.get_file_count());
    result.error = capture.line("");
    return;
  }
  std::unique_ptr<LASreader> reader = program.open_next();
  if (!reader) {
    result.error = capture.line("no input");
    return;
  }
  result.rows.describe(reader->point, reader->header);
  const I64 row_size = result.rows.row_size();
  I64 capacity = std::max<I64>(1, std::min(reader->point_count, kFirstAllocation / row_size));
  result.data = std::make_unique<std::vector<U8>>(size_t(capacity * row_size));
  I64 count = 0;
  for (bool again = false;; again = true) {
    count = 0;
    while (reader->read_point()) {
      if (count % kSignalCheckPoints == kSignalCheckPoints - 1 && interrupted()) {
        result.interrupted = true;
        return;
      }
      if (count == capacity) {
        capacity *= 2;
        result.data->resize(size_t(capacity * row_size));
      }
      result.rows.from_point(reader->point, result.data->data() + count * row_size);
      count++;
    }
    // A file whose later points did not fit the quantization of its first
    // is read on with one chosen from all points: read once more, its rows
    // all share that one.
    if (again || !reader->requantized() || reader->failed() || program.readers.is_piped()) break;
    if (!program.readers.reopen(reader.get())) {
      result.error = capture.line("");
      return;
    }
  }
  const std::string name = program.input_name();
  if (reader->failed()) {
    result.error = capture.line(("reading points of '" + name + "' failed.").c_str());
  } else if (reader->truncated()) {
    print_shortfall(name.c_str(), reader->shortfall_read(), reader->shortfall_claimed());
    result.error = capture.line("");
  } else if (reader->requantized()) {
    print_error(
        "'%s' changed its quantization while it was read. give it with '-populate' or with "
        "'-rescale' and '-reoffset'\n",
        name.c_str());
    result.error = capture.line("");
  }
  if (!result.error.empty()) return;
  // Most of the rows unused (a filter, an area): give their memory back.
  result.data->resize(size_t(count * row_size));
  if (count < capacity / 2) result.data->shrink_to_fit();
  result.count = count;
  result.header.copy_from(reader->header);
  reader->close();
  result.has_wkt = crs_wkt(result.header, &result.wkt);
}

py::object read_file(std::vector<std::string> options) {
  options.insert(options.begin(), "trevalon.read");
  Arguments arguments(std::move(options));
  ReadResult result;
  {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> one(g_calls);
    read_into(arguments, result);
  }
  if (result.interrupted) throw py::error_already_set();
  if (!result.error.empty()) return error_text(result.error);
  py::dtype dtype = row_dtype(result.rows);
  std::vector<U8>* data = result.data.release();
  py::capsule owner(data, [](void* p) { delete static_cast<std::vector<U8>*>(p); });
  py::array points(dtype, {py::ssize_t(result.count)}, {py::ssize_t(result.rows.row_size())},
                   data->data(), owner);
  return py::make_tuple(
      points, header_to_dict(result.header, result.count, result.has_wkt ? &result.wkt : nullptr));
}

// ---- writing

// A record as the Python part hands it over, copied out of the interpreter's
// objects so that the header can be made without holding its lock.
struct RecordSpec {
  std::string user_id;
  U16 record_id = 0;
  std::string description;
  std::string data;
  U16 reserved = 0;
};

// What a header dict says, in plain types. Header dicts arrive checked and
// with plain types (the Python part sees to that): records as (user_id,
// record_id, description, data, reserved) with bytes.
struct HeaderSpec {
  U8 format = 0;
  U8 version_minor = 2;
  F64 scales[3] = {};
  F64 offsets[3] = {};
  U16 file_source_id = 0;
  U16 global_encoding = 0;
  U16 creation_day = 0;
  U16 creation_year = 0;
  std::unique_ptr<std::string> system_identifier;
  std::unique_ptr<std::string> generating_software;
  std::vector<RecordSpec> vlrs;
  std::vector<RecordSpec> evlrs;
  std::unique_ptr<RecordSpec> waveform_record;
  std::unique_ptr<std::string> crs_wkt;
  std::string user_data_after_header;
  std::string user_data_in_header;
  std::unique_ptr<std::string> tiling_record;
  std::unique_ptr<std::string> original_record;
};

RecordSpec record_spec(const py::handle& item) {
  const py::tuple r = item.cast<py::tuple>();
  return {r[0].cast<std::string>(), r[1].cast<U16>(), r[2].cast<std::string>(),
          r[3].cast<std::string>(), r[4].cast<U16>()};
}

std::unique_ptr<std::string> optional_text(const py::dict& d, const char* key) {
  if (d[key].is_none()) return nullptr;
  return std::make_unique<std::string>(d[key].cast<std::string>());
}

HeaderSpec spec_from_dict(const py::dict& d) {
  HeaderSpec s;
  s.format = d["point_format"].cast<U8>();
  s.version_minor = d["version_minor"].cast<U8>();
  const py::tuple scales = d["scales"].cast<py::tuple>();
  const py::tuple offsets = d["offsets"].cast<py::tuple>();
  for (size_t i = 0; i < 3; i++) {
    s.scales[i] = scales[i].cast<F64>();
    s.offsets[i] = offsets[i].cast<F64>();
  }
  s.file_source_id = d["file_source_id"].cast<U16>();
  s.global_encoding = d["global_encoding"].cast<U16>();
  s.creation_day = d["creation_day"].cast<U16>();
  s.creation_year = d["creation_year"].cast<U16>();
  s.system_identifier = optional_text(d, "system_identifier");
  s.generating_software = optional_text(d, "generating_software");
  for (const py::handle& item : d["vlrs"].cast<py::list>()) s.vlrs.push_back(record_spec(item));
  for (const py::handle& item : d["evlrs"].cast<py::list>()) s.evlrs.push_back(record_spec(item));
  if (!d["waveform_record"].is_none()) {
    s.waveform_record = std::make_unique<RecordSpec>(record_spec(d["waveform_record"]));
  }
  s.crs_wkt = optional_text(d, "crs_wkt");
  s.user_data_after_header = d["user_data_after_header"].cast<std::string>();
  s.user_data_in_header = d["user_data_in_header"].cast<std::string>();
  s.tiling_record = optional_text(d, "tiling_record");
  s.original_record = optional_text(d, "original_record");
  return s;
}

LASvlrRecord extended_record(const RecordSpec& r) {
  LASvlrRecord record;
  record.reserved = r.reserved;
  record.set_user_id(r.user_id.c_str());
  record.record_id = r.record_id;
  record.set_description(r.description.c_str());
  record.record_length_after_header = r.data.size();
  record.data.assign(r.data.begin(), r.data.end());
  return record;
}

void add_records(const std::vector<RecordSpec>& records, bool extended, LASheader& h,
                 std::string* error) {
  for (const RecordSpec& r : records) {
    if (extended) {
      h.evlrs.push_back(extended_record(r));
      continue;
    }
    std::vector<U8> bytes(r.data.begin(), r.data.end());
    if (h.add_vlr(r.user_id.c_str(), r.record_id, std::move(bytes), r.description.c_str(), true)) {
      h.vlrs.back().reserved = r.reserved;
    } else if (error->empty()) {
      *error = "VLR '" + r.user_id + "' " + std::to_string(r.record_id) +
               " does not fit before the points (at most 65535 bytes)";
    }
  }
}

template <size_t N>
void set_text(char (&field)[N], const std::string& text) {
  memset(field, 0, N);
  memcpy(field, text.data(), std::min(N, text.size()));
}

// The header a spec describes, with a record length for `tail` bytes beyond
// the described extra bytes; false with the reason.
bool header_from_spec(const HeaderSpec& s, I64 tail, LASheader& h, std::string* error) {
  const U8 format = s.format;
  h.version_major = 1;
  h.version_minor = s.version_minor;
  h.header_size = LASheader::fields_size(h.version_minor);
  h.offset_to_point_data = h.header_size;
  h.point_data_format = format;
  h.x_scale_factor = s.scales[0];
  h.y_scale_factor = s.scales[1];
  h.z_scale_factor = s.scales[2];
  h.x_offset = s.offsets[0];
  h.y_offset = s.offsets[1];
  h.z_offset = s.offsets[2];
  // What the programs' outputs say of themselves, unless the dict says.
  set_text(h.system_identifier, kSystemIdentifier);
  set_text(h.generating_software, kGeneratingSoftware);
  h.file_source_ID = s.file_source_id;
  h.global_encoding = s.global_encoding;
  h.file_creation_day = s.creation_day;
  h.file_creation_year = s.creation_year;
  if (s.system_identifier) set_text(h.system_identifier, *s.system_identifier);
  if (s.generating_software) set_text(h.generating_software, *s.generating_software);
  add_records(s.vlrs, false, h, error);
  add_records(s.evlrs, true, h, error);
  if (!error->empty()) return false;
  if (s.waveform_record) {
    h.waveform_data_packet_record =
        std::make_unique<LASvlrRecord>(extended_record(*s.waveform_record));
  }
  const std::string& after = s.user_data_after_header;
  if (!after.empty()) {
    if (I64(h.offset_to_point_data) + I64(after.size()) > I64(U32_MAX)) {
      *error = "header['user_data_after_header'] does not fit before the points";
      return false;
    }
    h.user_data_after_header.assign(after.begin(), after.end());
    h.user_data_after_header_size = U32(after.size());
    h.offset_to_point_data += U32(after.size());
  }
  const std::string& in_header = s.user_data_in_header;
  if (!in_header.empty()) {
    if (I64(h.header_size) + I64(in_header.size()) > 65535) {
      *error = "header['user_data_in_header'] makes a header longer than 65535 bytes";
      return false;
    }
    h.user_data_in_header.assign(in_header.begin(), in_header.end());
    h.user_data_in_header_size = U32(in_header.size());
    h.header_size = U16(h.header_size + in_header.size());
    h.offset_to_point_data += U32(in_header.size());
  }
  // Records the programs keep as header fields; the writer adds their room.
  if (s.tiling_record) {
    h.vlr_parcelgrid = std::make_unique<LASvlrParcelgrid>();
    if (!h.vlr_parcelgrid->parse(
            std::vector<U8>(s.tiling_record->begin(), s.tiling_record->end()))) {
      *error = "header['tiling_record'] must be 28 bytes";
      return false;
    }
  }
  if (s.original_record) {
    h.vlr_lasoriginal = std::make_unique<LASvlrLasoriginal>();
    if (!h.vlr_lasoriginal->parse(
            std::vector<U8>(s.original_record->begin(), s.original_record->end()))) {
      *error = "header['original_record'] must be 176 bytes";
      return false;
    }
  }
  h.number_of_extended_variable_length_records = U32(h.evlrs.size());
  h.refresh_views();
  // A system given as WKT alone becomes its record.
  if (s.crs_wkt && h.vlr_geo_keys == nullptr && h.wkt_coordinate_system == nullptr &&
      !h.set_wkt(*s.crs_wkt)) {
    *error = "the WKT of header['crs_wkt'] does not fit into a VLR";
    return false;
  }
  const I64 length = I64(base_point_size(format)) + h.get_attributes_size() + tail;
  if (length > 65535) {
    *error = "the points' records would be longer than 65535 bytes";
    return false;
  }
  h.point_data_record_length = U16(length);
  return true;
}

// The rows of the points a header describes.
bool rows_of(const LASheader& h, LASpoint& point, PointRows& rows, std::string* error) {
  ErrorCapture capture;
  if (!point.init_layout(&h, h.point_data_format, h.point_data_record_length, &h)) {
    *error = capture.line("the header describes no point layout");
    return false;
  }
  rows.describe(point, h);
  return true;
}

// The header and rows a dict describes, made by the library without the
// interpreter's lock and one call at a time, as its messages are the
// process's.
struct Layout {
  LASheader header;
  LASpoint point;
  PointRows rows;
  std::string error;
};

bool layout_of(const HeaderSpec& spec, I64 tail, Layout& layout) {
  return header_from_spec(spec, tail, layout.header, &layout.error) &&
         rows_of(layout.header, layout.point, layout.rows, &layout.error);
}

py::object point_dtype(const py::dict& d, I64 tail) {
  const HeaderSpec spec = spec_from_dict(d);
  Layout layout;
  bool ok;
  {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> one(g_calls);
    ok = layout_of(spec, tail, layout);
  }
  if (!ok) return error_text(layout.error);
  return row_dtype(layout.rows);
}

// The described extra-bytes attributes of a header's points, by their field
// names: (name, data type, count, scales, offsets, no-data values or None).
py::object extra_attributes(const py::dict& d) {
  const HeaderSpec spec = spec_from_dict(d);
  Layout layout;
  bool ok;
  {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> one(g_calls);
    ok = layout_of(spec, 0, layout);
  }
  if (!ok) return error_text(layout.error);
  py::list list;
  for (const RowField& f : layout.rows.fields()) {
    if (f.attribute < 0) continue;
    const LASextraAttribute& a = layout.header.attributes[size_t(f.attribute)];
    if (a.data_type < 1 || a.data_type > 30) continue;
    const int base = (a.data_type - 1) % 10;
    py::list scales, offsets, no_data;
    for (int i = 0; i < f.count && i < 3; i++) {
      scales.append(a.has_scale() ? a.scale[i] : 1.0);
      offsets.append(a.has_offset() ? a.offset[i] : 0.0);
      // Stored as the base type's 64-bit kind: U64, I64 or F64.
      if (base >= 8) {
        F64 v;
        memcpy(&v, a.no_data[i], 8);
        no_data.append(v);
      } else if (base % 2 == 0) {
        U64 v;
        memcpy(&v, a.no_data[i], 8);
        no_data.append(v);
      } else {
        I64 v;
        memcpy(&v, a.no_data[i], 8);
        no_data.append(v);
      }
    }
    list.append(
        py::make_tuple(f.name, int(a.data_type), f.count, py::tuple(scales), py::tuple(offsets),
                       (a.options & 1) ? py::object(py::tuple(no_data)) : py::object(py::none())));
  }
  return list;
}

enum class Written { ok, failed, interrupted };

Written write_rows(const std::string& path, const U8* data, I64 count, Layout& layout) {
  LASheader& h = layout.header;
  const PointRows& rows = layout.rows;
  LASpoint& point = layout.point;
  std::string* error = &layout.error;
  ErrorCapture capture;
  LASwriterFactory writers;
  if (!writers.set_file_name(path.c_str()) ||
      (writers.get_format() != LASwriterFactory::FORMAT_LAS &&
       writers.get_format() != LASwriterFactory::FORMAT_VZK)) {
    *error = capture.line(("'" + path + "' is named neither .las nor .vzk").c_str());
    return Written::failed;
  }
  h.number_of_point_records = (h.point_data_format < 6 && count <= I64(U32_MAX)) ? U32(count) : 0;
  h.extended_number_of_point_records = U64(count);
  std::unique_ptr<LASwriter> writer = writers.open(&h);
  if (!writer) {
    *error = capture.line(("cannot write '" + path + "'").c_str());
    return Written::failed;
  }
  bool ok = true;
  for (I64 i = 0; i < count && ok; i++) {
    if (i % kSignalCheckPoints == kSignalCheckPoints - 1 && interrupted()) {
      writer->discard();
      return Written::interrupted;
    }
    rows.to_point(data + i * rows.row_size(), point);
    ok = writer->write_point(&point);
    writer->update_inventory(&point);
  }
  if (ok) ok = writer->update_header(&h, true) && writer->close() >= 0;
  if (!ok) {
    writer->discard();
    *error = capture.line(("writing '" + path + "' failed").c_str());
    return Written::failed;
  }
  return Written::ok;
}

py::object write_file(const std::string& path, const py::array& points, const py::dict& d,
                      I64 tail) {
  const HeaderSpec spec = spec_from_dict(d);
  // Held by the call, so the rows stay where they are while it runs.
  const py::array rows = points;
  Layout layout;
  Written written = Written::failed;
  {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> one(g_calls);
    if (layout_of(spec, tail, layout)) {
      const I64 row_size = layout.rows.row_size();
      // The Python part gave them the header's dtype; what is read must be there.
      if (rows.ndim() != 1 || rows.itemsize() != row_size ||
          (rows.shape(0) > 1 && rows.strides(0) != row_size)) {
        layout.error = "the points must be one contiguous row after the other";
      } else {
        written = write_rows(path, static_cast<const U8*>(rows.data()), rows.shape(0), layout);
      }
    }
  }
  if (written == Written::interrupted) throw py::error_already_set();
  if (written == Written::failed) return error_text(layout.error);
  return py::none();
}

// ---- the tool

int run_tool(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "trevalon");
  Arguments argv(std::move(arguments));
  py::gil_scoped_release unlocked;
  std::lock_guard<std::mutex> one(g_calls);
  // The tool installs its own interrupt handler; the interpreter's come back.
  platform::KeptInterruptHandlers kept;
  const int code = trevalon_main(argv.argc(), argv.argv());
  // What the run set for the process, as it was before it.
  set_codec_threads(0);
  set_messages_to_stdout(false);
  set_message_listener(nullptr);
  fflush(stdout);
  fflush(stderr);
  return code;
}

}  // namespace

PYBIND11_MODULE(_trevalon, m) {
  m.doc() = "Point files read into numpy arrays and written back, and the tool run in-process.";
  register_side_formats();
  m.def("read", &read_file, py::arg("arguments"),
        "Reads the input the arguments name: (points, header), or the error line.");
  m.def("point_dtype", &point_dtype, py::arg("header"), py::arg("tail"),
        "The dtype of the points a header describes, or why it describes none.");
  m.def("extra_attributes", &extra_attributes, py::arg("header"),
        "The described extra-bytes attributes: (name, data type, count, scales, offsets, "
        "no-data values or None), or why the header describes no points.");
  m.def("write", &write_file, py::arg("path"), py::arg("points"), py::arg("header"),
        py::arg("tail"), "Writes the points: None, or the error line.");
  m.def("run", &run_tool, py::arg("arguments"),
        "Runs the tool with the arguments: its exit status.");
}
