// The reader factory's side of the non-LAS point formats: which reader
// class a kind of input gets, with the rescale and reoffset variants.
#include <memory>

#include "las/core/messages.hpp"
#include "las/formats/lasreader_asc.hpp"
#include "las/formats/lasreader_bil.hpp"
#include "las/formats/lasreader_bin.hpp"
#include "las/formats/lasreader_dtm.hpp"
#include "las/formats/lasreader_ply.hpp"
#include "las/formats/lasreader_qfit.hpp"
#include "las/formats/lasreader_shp.hpp"
#include "las/io/lasreader_factory.hpp"
#include "las/io/lasreader_merged.hpp"

namespace {

// The plain reader or its rescale, reoffset or rescalereoffset variant.
template <class Plain>
std::unique_ptr<LASreaderSide> variant(bool rescale, const F64* s, bool reoffset, const F64* o) {
  // Both requests give the combined variant; the scale array s and the offset array o are each
  // read as x, y, z only when their own flag is set.
  if (rescale && reoffset) {
    return std::make_unique<LASreaderRescaleReoffset<Plain>>(s[0], s[1], s[2], o[0], o[1], o[2]);
  }
  if (rescale) return std::make_unique<LASreaderRescale<Plain>>(s[0], s[1], s[2]);
  if (reoffset) return std::make_unique<LASreaderReoffset<Plain>>(o[0], o[1], o[2]);
  // With neither flag set the plain reader is made and neither array is read.
  return std::make_unique<Plain>();
}

// For a reader without rescale or reoffset variants.
template <class Plain>
std::unique_ptr<LASreaderSide> plain(bool, const F64*, bool, const F64*) {
  // Scale and offset requests are dropped for this format: the plain reader comes back whatever
  // the flags say.
  return std::make_unique<Plain>();
}

template <class Reader>
bool is_a(const LASreader* reader) {
  // Matches by runtime type through dynamic_cast; a reader of an unrelated class gives null and
  // the table walk moves on.
  return dynamic_cast<const Reader*>(reader) != nullptr;
}

template <class Reader>
bool open_as(LASreader* reader, const char* name, bool) {
  // The downcast is only right when the reader came from this row's make or was matched by this
  // row's is; the comma flag is ignored here.
  return static_cast<Reader*>(reader)->open(name);
}

bool open_asc(LASreader* reader, const char* name, bool comma_not_point) {
  // Only the ASC row passes comma_not_point on to its reader's open.
  return static_cast<LASreaderASC*>(reader)->open(name, comma_not_point);
}

// One row per side format: how its reader is made, told apart from the
// others and opened (false after the reader's message).
struct SideReader {
  LASinputKind kind;
  std::unique_ptr<LASreaderSide> (*make)(bool rescale, const F64* scale, bool reoffset,
                                         const F64* offset);
  bool (*is)(const LASreader* reader);
  bool (*open)(LASreader* reader, const char* name, bool comma_not_point);
};

// The kind lookup takes the row with that kind and the reader lookup the first row whose is
// matches, so the row order decides which row a reader is taken for when several match.
const SideReader kSideReaders[] = {
    {LASinputKind::BIN, variant<LASreaderBIN>, is_a<LASreaderBIN>, open_as<LASreaderBIN>},
    {LASinputKind::QFIT, variant<LASreaderQFIT>, is_a<LASreaderQFIT>, open_as<LASreaderQFIT>},
    {LASinputKind::ASC, variant<LASreaderASC>, is_a<LASreaderASC>, open_asc},
    {LASinputKind::BIL, variant<LASreaderBIL>, is_a<LASreaderBIL>, open_as<LASreaderBIL>},
    {LASinputKind::SHP, variant<LASreaderSHP>, is_a<LASreaderSHP>, open_as<LASreaderSHP>},
    {LASinputKind::DTM, variant<LASreaderDTM>, is_a<LASreaderDTM>, open_as<LASreaderDTM>},
    {LASinputKind::PLY, plain<LASreaderPLY>, is_a<LASreaderPLY>, open_as<LASreaderPLY>},
};

// A kind missing from the table gives null, which open_side reports as unsupported.
const SideReader* side_reader(LASinputKind kind) {
  for (const SideReader& row : kSideReaders) {
    if (row.kind == kind) return &row;
  }
  return nullptr;
}

// A reader of none of the listed classes gives null, which reopen_side turns into -1.
const SideReader* side_reader(const LASreader* reader) {
  for (const SideReader& row : kSideReaders) {
    if (row.is(reader)) return &row;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<LASreader> LASreaderFactory::open_side(int kind, const std::string& name) {
  // The int is cast straight to LASinputKind; for a kind without a row both the kind's name and
  // the file name are reported and nothing is opened.
  const SideReader* row = side_reader(LASinputKind(kind));
  if (row == nullptr) {
    print_error("reading %s files is not supported\n", las_input_kind_name(LASinputKind(kind)));
    print_error("cannot open %s with file name '%s'\n", las_input_reader_name(LASinputKind(kind)),
                name.c_str());
    return nullptr;
  }
  // The factory's own rescale and reoffset settings pick the variant for every side format that
  // has one.
  std::unique_ptr<LASreaderSide> reader =
      row->make(use_rescale, scale_factor, use_reoffset, offset);
  const char* kind_name = las_input_reader_name(row->kind);
  // If open fails the new reader is destroyed on return, so nothing half-opened reaches the
  // caller.
  if (!row->open(reader.get(), name.c_str(), comma_not_point)) {
    print_error("cannot open %s with file name '%s'\n", kind_name, name.c_str());
    return nullptr;
  }
  // Only the formats that can be read in any order take a spatial index.
  if (reader->get_format() == 3 || reader->get_format() == 4) reader->load_index(name.c_str());
  // Each file gets the current flightline number as its source ID, cut to 16 bits: 70000 would be
  // stored as 4464.
  if (files_are_flightlines) reader->header.file_source_ID = U16(current_flightline);
  attach(reader.get(), true);
  // Ownership of the opened reader passes to wrap.
  return wrap(std::move(reader), kind_name, false);
}

// Reopens an existing reader under current_name with the same steps as open_side: -1 when the
// reader is not one of these formats, 0 when opening fails, 1 on success.
int LASreaderFactory::reopen_side(LASreader* reader) {
  const SideReader* row = side_reader(reader);
  if (row == nullptr) return -1;
  const char* kind_name = las_input_reader_name(row->kind);
  if (!row->open(reader, current_name.c_str(), comma_not_point)) {
    print_error("cannot reopen %s with file name '%s'\n", kind_name, current_name.c_str());
    return 0;
  }
  // The index is loaded again on each reopen, for the same formats as in open_side.
  if (reader->get_format() == 3 || reader->get_format() == 4) {
    reader->load_index(current_name.c_str());
  }
  if (files_are_flightlines) reader->header.file_source_ID = U16(current_flightline);
  return 1;
}
