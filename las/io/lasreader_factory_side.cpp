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
  if (rescale && reoffset) {
    return std::make_unique<LASreaderRescaleReoffset<Plain>>(s[0], s[1], s[2], o[0], o[1], o[2]);
  }
  if (rescale) return std::make_unique<LASreaderRescale<Plain>>(s[0], s[1], s[2]);
  if (reoffset) return std::make_unique<LASreaderReoffset<Plain>>(o[0], o[1], o[2]);
  return std::make_unique<Plain>();
}

// Opens `reader` on `name` by its class; false after the reader's message.
bool open_by_class(LASreader* reader, const char* name, bool comma_not_point) {
  if (auto* bin = dynamic_cast<LASreaderBIN*>(reader)) return bin->open(name);
  if (auto* asc = dynamic_cast<LASreaderASC*>(reader)) return asc->open(name, comma_not_point);
  if (auto* bil = dynamic_cast<LASreaderBIL*>(reader)) return bil->open(name);
  if (auto* shp = dynamic_cast<LASreaderSHP*>(reader)) return shp->open(name);
  if (auto* dtm = dynamic_cast<LASreaderDTM*>(reader)) return dtm->open(name);
  if (auto* ply = dynamic_cast<LASreaderPLY*>(reader)) return ply->open(name);
  if (auto* qfit = dynamic_cast<LASreaderQFIT*>(reader)) return qfit->open(name);
  return false;
}

const char* reader_name(const LASreader* reader) {
  if (dynamic_cast<const LASreaderBIN*>(reader)) return "lasreaderbin";
  if (dynamic_cast<const LASreaderQFIT*>(reader)) return "lasreaderqfit";
  if (dynamic_cast<const LASreaderASC*>(reader)) return "lasreaderasc";
  if (dynamic_cast<const LASreaderBIL*>(reader)) return "lasreaderbil";
  if (dynamic_cast<const LASreaderSHP*>(reader)) return "lasreadershp";
  if (dynamic_cast<const LASreaderDTM*>(reader)) return "lasreaderdtm";
  if (dynamic_cast<const LASreaderPLY*>(reader)) return "lasreaderply";
  return nullptr;
}

}  // namespace

std::unique_ptr<LASreader> LASreaderFactory::open_side(int kind, const std::string& name) {
  std::unique_ptr<LASreaderSide> reader;
  switch (LASinputKind(kind)) {
    case LASinputKind::BIN:
      reader = variant<LASreaderBIN>(use_rescale, scale_factor, use_reoffset, offset);
      break;
    case LASinputKind::QFIT:
      reader = variant<LASreaderQFIT>(use_rescale, scale_factor, use_reoffset, offset);
      break;
    case LASinputKind::ASC:
      reader = variant<LASreaderASC>(use_rescale, scale_factor, use_reoffset, offset);
      break;
    case LASinputKind::BIL:
      reader = variant<LASreaderBIL>(use_rescale, scale_factor, use_reoffset, offset);
      break;
    case LASinputKind::SHP:
      reader = variant<LASreaderSHP>(use_rescale, scale_factor, use_reoffset, offset);
      break;
    case LASinputKind::DTM:
      reader = variant<LASreaderDTM>(use_rescale, scale_factor, use_reoffset, offset);
      break;
    case LASinputKind::PLY:  // no rescale or reoffset variants
      reader = std::make_unique<LASreaderPLY>();
      break;
    default:
      print_error("reading %s files is not supported\n", las_input_kind_name(LASinputKind(kind)));
      print_error("cannot open %s with file name '%s'\n", las_input_reader_name(LASinputKind(kind)),
                  name.c_str());
      return nullptr;
  }
  if (!open_by_class(reader.get(), name.c_str(), comma_not_point)) {
    print_error("cannot open %s with file name '%s'\n", reader_name(reader.get()), name.c_str());
    return nullptr;
  }
  // Only the formats that can be read in any order take a spatial index.
  if (reader->get_format() == 3 || reader->get_format() == 4) reader->load_index(name.c_str());
  if (files_are_flightlines) reader->header.file_source_ID = U16(current_flightline);
  attach(reader.get(), true);
  const char* kind_name = reader_name(reader.get());
  return wrap(std::move(reader), kind_name, false);
}

int LASreaderFactory::reopen_side(LASreader* reader) {
  const char* kind_name = reader_name(reader);
  if (kind_name == nullptr) return -1;
  if (!open_by_class(reader, current_name.c_str(), comma_not_point)) {
    print_error("cannot reopen %s with file name '%s'\n", kind_name, current_name.c_str());
    return 0;
  }
  if (reader->get_format() == 3 || reader->get_format() == 4) {
    reader->load_index(current_name.c_str());
  }
  if (files_are_flightlines) reader->header.file_source_ID = U16(current_flightline);
  return 1;
}
