// Which reader class a kind of input gets, with the rescale and reoffset
// variants, and which writer a side output format gets.
#include "las/formats/side_format_registry.hpp"

#include <memory>

#include "las/core/error_hold.hpp"
#include "las/core/messages.hpp"
#include "las/formats/lasreader_asc.hpp"
#include "las/formats/lasreader_bil.hpp"
#include "las/formats/lasreader_bin.hpp"
#include "las/formats/lasreader_dtm.hpp"
#include "las/formats/lasreader_ply.hpp"
#include "las/formats/lasreader_qfit.hpp"
#include "las/formats/lasreader_shp.hpp"
#include "las/formats/lasreader_txt.hpp"
#include "las/formats/laswriter_bin.hpp"
#include "las/formats/laswriter_qfit.hpp"
#include "las/formats/laswriter_txt.hpp"
#include "las/formats/laswriter_wrl.hpp"
#include "las/io/lasreader_merged.hpp"
#include "las/io/laswriter_factory.hpp"
#include "las/io/side_format_hooks.hpp"

namespace {

// The reader, asked for the requested quantization before it opens.
template <class Plain>
std::unique_ptr<LASreader> requantized(const LASsideInput& input) {
  // Each request goes in only when its flag is set, so a reader can get a rescale without a
  // reoffset or the other way round; the three values are handed on in the order of the array.
  const LASquantizationRequest& q = input.quantization;
  auto reader = std::make_unique<Plain>();
  if (q.use_rescale)
    reader->request_rescale(q.scale_factor[0], q.scale_factor[1], q.scale_factor[2]);
  if (q.use_reoffset) reader->request_reoffset(q.offset[0], q.offset[1], q.offset[2]);
  return reader;
}

// The PLY reader corrects intensities as text input does.
std::unique_ptr<LASreader> ply(const LASsideInput& input) {
  std::unique_ptr<LASreader> reader = requantized<LASreaderPLY>(input);
  // The downcast holds because requantized<LASreaderPLY> just made this object, and
  // input.text.intensity is the same setting the text reader gets through set_settings.
  static_cast<LASreaderPLY*>(reader.get())->set_intensity_correction(input.text.intensity);
  return reader;
}

// The text reader takes the requests and its settings itself.
std::unique_ptr<LASreader> text(const LASsideInput& input) {
  // Unlike the other rows, the whole quantization request is handed over as it is, not split into
  // request_rescale and request_reoffset calls, and it is set before open as well.
  auto reader = std::make_unique<LASreaderTXT>();
  reader->set_settings(input.text);
  reader->set_quantization(input.quantization);
  return reader;
}

// Tells a reader's row by its dynamic type; since side_reader scans from the top and dynamic_cast
// also matches derived classes, the first row whose type a reader is or derives from wins.
template <class Reader>
bool is_a(const LASreader* reader) {
  return dynamic_cast<const Reader*>(reader) != nullptr;
}

// For readers whose open takes only the name: the input settings are ignored, and the same
// function fills the reopen column of those rows.
template <class Reader>
bool open_as(LASreader* reader, const char* name, const LASsideInput&) {
  return static_cast<Reader*>(reader)->open(name);
}

// Serves as both open and reopen for ASC, so comma_not_point is given again on every reopen.
bool open_asc(LASreader* reader, const char* name, const LASsideInput& input) {
  return static_cast<LASreaderASC*>(reader)->open(name, input.comma_not_point);
}

// A file is read twice when populating; standard input once, with the
// header completed as points are read.
bool open_txt(LASreader* reader, const char* name, const LASsideInput& input) {
  // The downcast is valid because open_txt only sits in the TXT row, whose make function builds a
  // LASreaderTXT.
  auto* txt = static_cast<LASreaderTXT*>(reader);
  if (name == nullptr) {
    return txt->open(stdin, nullptr, 0, input.text_parse_string(), input.skip_lines);
  }
  return txt->open(name, 0, input.text_parse_string(), input.skip_lines, input.populate_header);
}

// Reopen hands on only the name: neither the parse string, skip_lines nor populate_header is
// passed again.
bool reopen_txt(LASreader* reader, const char* name, const LASsideInput&) {
  return static_cast<LASreaderTXT*>(reader)->reopen(name);
}

// One row per side format: how its reader is made, told apart from the
// others, opened and opened again (false after the reader's message).
struct SideReader {
  // The key that side_reader(kind) looks up; each kind appears in one row only.
  LASinputKind kind;
  std::unique_ptr<LASreader> (*make)(const LASsideInput& input);
  bool (*is)(const LASreader* reader);
  bool (*open)(LASreader* reader, const char* name, const LASsideInput& input);
  bool (*reopen)(LASreader* reader, const char* name, const LASsideInput& input);
};

// Eight rows, one per kind; lookups by kind find at most one, while lookups by reader depend on
// this order through is_a.
const SideReader kSideReaders[] = {
    {LASinputKind::BIN, requantized<LASreaderBIN>, is_a<LASreaderBIN>, open_as<LASreaderBIN>,
     open_as<LASreaderBIN>},
    {LASinputKind::QFIT, requantized<LASreaderQFIT>, is_a<LASreaderQFIT>, open_as<LASreaderQFIT>,
     open_as<LASreaderQFIT>},
    {LASinputKind::ASC, requantized<LASreaderASC>, is_a<LASreaderASC>, open_asc, open_asc},
    {LASinputKind::BIL, requantized<LASreaderBIL>, is_a<LASreaderBIL>, open_as<LASreaderBIL>,
     open_as<LASreaderBIL>},
    {LASinputKind::SHP, requantized<LASreaderSHP>, is_a<LASreaderSHP>, open_as<LASreaderSHP>,
     open_as<LASreaderSHP>},
    {LASinputKind::DTM, requantized<LASreaderDTM>, is_a<LASreaderDTM>, open_as<LASreaderDTM>,
     open_as<LASreaderDTM>},
    {LASinputKind::PLY, ply, is_a<LASreaderPLY>, open_as<LASreaderPLY>, open_as<LASreaderPLY>},
    {LASinputKind::TXT, text, is_a<LASreaderTXT>, open_txt, reopen_txt},
};

// A linear scan; nullptr for any kind not listed, LAS among them, which open_reader turns into two
// error lines.
const SideReader* side_reader(LASinputKind kind) {
  for (const SideReader& row : kSideReaders) {
    if (row.kind == kind) return &row;
  }
  return nullptr;
}

// Maps a reader that already exists back to its row; nullptr for readers of no listed type, which
// reader_kind reports as LAS and reopen_reader refuses.
const SideReader* side_reader(const LASreader* reader) {
  for (const SideReader& row : kSideReaders) {
    if (row.is(reader)) return &row;
  }
  return nullptr;
}

// Only the formats that can be read in any order take a spatial index.
void load_index_if_seekable(LASreader* reader, const char* name) {
  // Only readers reporting format 3 or 4 reach load_index, which gets the same name the reader was
  // opened with.
  if (reader->get_format() == 3 || reader->get_format() == 4) reader->load_index(name);
}

std::unique_ptr<LASreader> open_reader(LASinputKind kind, const char* name,
                                       const LASsideInput& input) {
  const SideReader* row = side_reader(kind);
  // Used in messages only; a nullptr name still goes to the open functions, where open_txt reads
  // standard input.
  const char* shown = name ? name : "stdin";
  // Nothing is made for an unlisted kind: one line names the format, one the reader and the file.
  if (row == nullptr) {
    print_error("reading %s files is not supported\n", las_input_kind_name(kind));
    print_error("cannot open %s with file name '%s'\n", las_input_reader_name(kind), shown);
    return nullptr;
  }
  // The reader is made, and its quantization requests set, before the open call below.
  std::unique_ptr<LASreader> reader = row->make(input);
  {
    // The reader's own line says what failed: one line.
    ErrorHold hold;
    // The hold covers only the open call; on failure it reports the shown name and the kind with
    // false as its last argument, and the half-made reader is freed by the unique_ptr on return.
    if (!row->open(reader.get(), name, input)) {
      hold.failed_to_open(shown, las_input_kind_name(kind), false);
      return nullptr;
    }
  }
  // Standard input is never indexed: only a named input reaches load_index_if_seekable.
  if (name) load_index_if_seekable(reader.get(), name);
  return reader;
}

// Readers of no listed type, LAS readers among them, come back as LAS.
LASinputKind reader_kind(const LASreader* reader) {
  const SideReader* row = side_reader(reader);
  return row ? row->kind : LASinputKind::LAS;
}

// Returns false without a message for readers not in the table; otherwise the row's reopen
// decides, with one error line on failure.
bool reopen_reader(LASreader* reader, const char* name, const LASsideInput& input) {
  const SideReader* row = side_reader(reader);
  if (row == nullptr) return false;
  if (!row->reopen(reader, name, input)) {
    print_error("cannot reopen %s with file name '%s'\n", las_input_reader_name(row->kind), name);
    return false;
  }
  // A successful reopen gets the same index step as the first open.
  load_index_if_seekable(reader, name);
  return true;
}

// Opens `writer` on the file `name`, or on standard output when nullptr.
template <class Writer, class... Args>
bool open_on(Writer& writer, const char* name, const LASheader* header, Args... args) {
  // Example: name "a.txt" calls open("a.txt", header, args...), while nullptr calls open(stdout,
  // header, args...) with the same extra arguments.
  return name ? writer.open(name, header, args...) : writer.open(stdout, header, args...);
}

// The text writer's settings go in before it opens, the RGB scale after.
std::unique_ptr<LASwriter> open_txt_writer(const char* name, const LASheader* header,
                                           const LASsideOutput& output) {
  auto writer = std::make_unique<LASwriterTXT>();
  writer->set_pts(output.pts);
  writer->set_ptx(output.ptx);
  // Empty strings become nullptr, so the writer is given no parse string or separator at all
  // rather than an empty one.
  const char* parse = output.parse_string.empty() ? nullptr : output.parse_string.c_str();
  const char* sep = output.separator.empty() ? nullptr : output.separator.c_str();
  if (!open_on(*writer, name, header, parse, sep)) return nullptr;
  // The RGB scale is set only after a successful open, and only when it differs from 1.
  if (output.scale_rgb != 1.0f) writer->set_scale_rgb(output.scale_rgb);
  return writer;
}

std::unique_ptr<LASwriter> make_writer(I32 format, const char* name, const LASheader* header,
                                       const LASsideOutput& output) {
  switch (format) {
    case LASwriterFactory::FORMAT_BIN: {
      auto bin = std::make_unique<LASwriterBIN>();
      // The version string is passed even when empty; only the file open also gets 262144.
      const char* version = output.bin_version.c_str();
      const bool opened =
          name ? bin->open(name, header, version, 262144) : bin->open(stdout, header, version);
      return opened ? std::move(bin) : nullptr;
    }
    case LASwriterFactory::FORMAT_QFIT: {
      auto qfit = std::make_unique<LASwriterQFIT>();
      // Both opens get 40; only the file open also gets 65536.
      const bool opened =
          name ? qfit->open(name, header, 40, 65536) : qfit->open(stdout, header, 40);
      return opened ? std::move(qfit) : nullptr;
    }
    case LASwriterFactory::FORMAT_WRL: {
      auto wrl = std::make_unique<LASwriterWRL>();
      const char* parse = output.parse_string.empty() ? nullptr : output.parse_string.c_str();
      return open_on(*wrl, name, header, parse) ? std::move(wrl) : nullptr;
    }
    case LASwriterFactory::FORMAT_TXT:
      return open_txt_writer(name, header, output);
    // Any other format yields nullptr after a line naming its extension; open_writer then adds its
    // own line.
    default:
      print_error("writing %s files is not supported\n", LASwriterFactory::extension_of(format));
      return nullptr;
  }
}

std::unique_ptr<LASwriter> open_writer(I32 format, const char* name, const LASheader* header,
                                       const LASsideOutput& output, const char* writer_name) {
  // make_writer prints its own messages first; this line names writer_name with the file, or
  // stdout when name is nullptr.
  std::unique_ptr<LASwriter> writer = make_writer(format, name, header, output);
  if (writer) return writer;
  if (name) {
    print_error("cannot open %s with file name '%s'\n", writer_name, name);
  } else {
    print_error("cannot open %s to stdout\n", writer_name);
  }
  return nullptr;
}

}  // namespace

// The functions of the anonymous namespace reach las/io only through these four hooks, handed over
// together in one call.
void register_side_formats() {
  LASsideFormatHooks hooks;
  hooks.open_reader = open_reader;
  hooks.reader_kind = reader_kind;
  hooks.reopen_reader = reopen_reader;
  hooks.open_writer = open_writer;
  set_side_format_hooks(hooks);
}
