/*
 * Reads LAS point files, plain or compressed, and the rescale and reoffset forms of that reader.
 * Opening parses the header, the variable-length records, the extended ones and a LAS 1.3 waveform
 * record, raises the point count from the bytes that follow, then builds the point layout and a
 * record reader attached to the stream. fetch_point then fills the point one record at a time
 * until end_of_points checks the end of the encoding. An optional record cache keeps the decoded
 * records of a named compressed file and reads them back on a later open. LASrequantizer
 * recomputes scale and offset per axis and converts each fetched point's integers, and refit_axis
 * widens a header's quantization to fit a bounding box.
 */
#include "las/io/lasreader_las.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "las/codec/lasrecordreader.hpp"
#include "las/codec/vorzak.hpp"
#include "las/core/bytestream_in.hpp"
#include "las/core/lasheader_fields.hpp"
#include "las/core/lasitem.hpp"
#include "las/core/messages.hpp"
#include "las/core/platform.hpp"
#include "las/index/seekmap.hpp"
#include "las/io/bytestream_buffered.hpp"
#include "las/io/file_opening.hpp"
#include "las/transform/lastransform.hpp"

namespace {

// Follows an error message with an indented extra line; used after the compressor and format
// errors in setup_point.
void print_contact() {
  print_message("       or contact the Quintrel support desk at Borgenfeld GmbH\n");
}

// Items taken from a file: one point item and first, fixed items with their
// sizes, at most one block of extra bytes.
bool check_items(const std::vector<LASitem>& items) {
  // A compressor record must list at least one item, as the first has to be the point item.
  if (items.empty()) {
    print_error("compressor record lists no items\n");
    return false;
  }
  int extra = 0;
  for (size_t i = 0; i < items.size(); i++) {
    const LASitem& item = items[i];
    // The point item is either of the two point types; the test below needs it true for item 0 and
    // false for every later item.
    const bool point_item = item.type == LASitem::POINT10 || item.type == LASitem::POINT14;
    // Unknown types are rejected before type_name or fixed_size are asked about them.
    if (!LASitem::known_type(item.type)) {
      print_error("item %d of the compressor record has unknown type %d\n", int(i), int(item.type));
      return false;
    }
    // Fails both when item 0 is not a point item and when a second point item follows: [POINT10,
    // POINT14] stops at item 1, and a list starting with an extra bytes item stops at item 0.
    if ((i == 0) != point_item) {
      print_error(
          "item %d of the compressor record is %s but the point item must come first, once\n",
          int(i), LASitem::type_name(item.type));
      return false;
    }
    // Extra bytes items have no fixed size; they need a nonzero one, and a second such item fails
    // because extra then reaches 2.
    if (item.type == LASitem::BYTE || item.type == LASitem::BYTE14) {
      if (item.size == 0 || ++extra > 1) {
        print_error("item %d of the compressor record is an invalid extra bytes item\n", int(i));
        return false;
      }
    } else if (item.size != LASitem::fixed_size(item.type)) {
      // Every other item must have exactly its type's fixed size.
      print_error("item %d of the compressor record is %s of %d bytes instead of %d\n", int(i),
                  LASitem::type_name(item.type), int(item.size),
                  int(LASitem::fixed_size(item.type)));
      return false;
    }
  }
  return true;
}

}  // namespace

LASreaderLAS::LASreaderLAS() = default;

LASreaderLAS::~LASreaderLAS() {
  // The filter and transform may already be gone; only an explicit close
  // reports the transform's overflows.
  transform = nullptr;
  filter = nullptr;
  // Closing only while a reader or stream is still held avoids a second close after an explicit
  // one; closing with true also fcloses a file opened by name.
  if (reader || stream) close(true);
}

// Opens by file name over a buffered stream; the FILE is kept for close only when every step of
// the opening succeeds.
bool LASreaderLAS::open(const char* name, I32 io_buffer_size, bool peek_only, U32 layer_selection) {
  if (!argument_given(name, "file name")) return false;
  // Whatever this reader had open is released first, including a FILE from an earlier call.
  close(true);
  FILE* f = platform::open_file(name, "rb");
  if (f == nullptr) {
    print_error("cannot open file '%s' for read\n", name);
    return false;
  }
  const size_t block = buffer_file(f, io_buffer_size);
  // Named already in the messages of the opening.
  file_name = name;
  // The stream wrapper is owned by the unique_ptr overload, which drops it on failure, so only the
  // FILE and the name are undone here.
  if (!open(std::unique_ptr<ByteStreamIn>(new ByteStreamInFileBuffered(f, block)), peek_only,
            layer_selection)) {
    fclose(f);
    file_name.clear();
    return false;
  }
  // Stored only after success, so close(true) later fcloses the file this call opened.
  file = f;
  return true;
}

bool LASreaderLAS::open(FILE* f, bool peek_only, U32 layer_selection) {
  // The caller's FILE is not stored in file, so close never fcloses it.
  if (!argument_given(f, "file")) return false;
  // POSIX has no text mode, so standard input needs no switch to binary.
  return open(std::unique_ptr<ByteStreamIn>(new ByteStreamInFileLE(f)), peek_only, layer_selection);
}

// The stream is taken over only once opening succeeds; on failure it is destroyed when this
// returns, and close(true) later releases it through owned_stream.
bool LASreaderLAS::open(std::unique_ptr<ByteStreamIn> in, bool peek_only, U32 layer_selection) {
  ByteStreamIn* raw = in.get();
  if (!open(raw, peek_only, layer_selection)) return false;
  owned_stream = std::move(in);
  return true;
}

// Every open ends here: it resets the per-file state, reads the header and, unless only peeking,
// the records around the points before the point reader is built. On any failure stream is cleared
// again.
bool LASreaderLAS::open(ByteStreamIn* in, bool peek_only, U32 layer_selection) {
  if (!argument_given(in, "ByteStreamIn*")) return false;
  // Reopening on another stream: forget the previous one.
  if (stream != in && (stream || file)) close(true);
  stream = in;
  // The record reader goes before kept_stream, as after use_record_cache it reads from that
  // stream.
  reader.reset();
  // Its read-ahead must end before the kept file is looked at again.
  kept_stream.reset();
  // The index, status, stop and end-check flags and the point all start afresh for the new file.
  index.reset();
  clear_status();
  stopped = false;
  checked_end = false;
  point.reset();
  // When peeking only the header is read and no point reader exists, so fetch_point then returns
  // false.
  if (!read_header(peek_only)) {
    stream = nullptr;
    return false;
  }
  if (peek_only) return true;
  // The order matters: the EVLRs and the compressor record found among the VLRs bound where point
  // records can end, setup_point needs the corrected count, and the comma operator runs the
  // counting without letting it decide the result.
  if (!read_vlrs() || !read_evlrs() || !read_waveform_record() ||
      (count_unannounced_records(), !setup_point(layer_selection))) {
    reader.reset();
    stream = nullptr;
    return false;
  }
  return true;
}

// Raises point_count when more whole uncompressed records follow than the header announces. With a
// record length of 30, at least its type's base size, and 3000 bytes between the current position
// and the end, 100 records are counted, and a header saying 80 is replaced by 100.
void LASreaderLAS::count_unannounced_records() {
  const LASheader& h = header;
  if (!stream->is_seekable()) return;
  const I64 start = stream->tell();
  const I64 total = stream_size();
  // Without a known size, or with nothing after the current position, the header's counts are left
  // alone.
  if (start < 0 || total <= start) return;
  // The point records end where the records stored after them begin, which
  // is where they start when a file holds no points at all.
  I64 end = total;
  // Moves the end back only to a position inside the point area; positions before start or at or
  // past the current end change nothing.
  const auto before = [&](U64 at) {
    if (at >= U64(start) && at < U64(end)) end = I64(at);
  };
  if (h.version_major == 1 && h.version_minor > 3 && h.number_of_extended_variable_length_records) {
    before(h.start_of_first_extended_variable_length_record);
  }
  if (h.version_major == 1 && h.version_minor == 3 && (h.global_encoding & 2)) {
    before(h.start_of_waveform_data_packet_record);
  }
  const char* name = file_name.empty() ? "stdin" : file_name.c_str();
  const Vorzak* config = h.compressor_record.get();
  if (config && config->compressor != Vorzak::NONE) {
    // Compressed points with a nonzero count are taken as announced.
    if (point_count != 0) return;
    if (config->number_of_special_evlrs > 0) before(U64(config->offset_to_special_evlrs));
    // An empty chunked stream is its table pointer and an empty table, and
    // the table's position again when the writer could not seek.
    const I64 empty = config->compressor == Vorzak::POINTWISE ? 0 : 24;
    if (end - start <= empty) return;
    // Compressed records cannot be counted without decoding them.
    print_warning(
        "header of '%s' says 0 points but %lld bytes of compressed points follow. "
        "they are not read\n",
        name, (long long)(end - start));
    set_truncated();
    return;
  }
  // A record length below its type's is read as the type's.
  const U16 length =
      std::max(h.point_data_record_length, base_point_size(h.point_data_format & 0x7F));
  // Integer division drops a trailing partial record; the zero check covers a record length and
  // base size that are both zero.
  const I64 records = length ? (end - start) / length : 0;
  // The count is only ever raised, never lowered.
  if (records <= point_count) return;
  // What an interrupted writer leaves: the count was never patched, or a
  // LAS 1.4 header whose two counts disagree. The records are whole and
  // before anything stored after them, so reading them loses nothing;
  // leaving them would lose them.
  print_warning("header of '%s' says %lld points but %lld point records follow. reading them ...\n",
                name, (long long)point_count, (long long)records);
  point_count = records;
  // The 32-bit legacy count stays only when the number fits and the file is not LAS 1.4 with a
  // format of 6 or more; 5,000,000,000 records set it to 0 and leave the number in the 64-bit
  // field.
  const bool legacy = records <= I64(U32_MAX) && !(h.version_major == 1 && h.version_minor > 3 &&
                                                   (h.point_data_format & 0x7F) >= 6);
  header.number_of_point_records = legacy ? U32(records) : 0;
  if (h.version_major == 1 && h.version_minor > 3) {
    header.extended_number_of_point_records = U64(records);
  }
}

// Returns the total size with the read position restored, or -1 when the stream cannot seek or any
// of its seeks fails.
I64 LASreaderLAS::stream_size() {
  if (!stream->is_seekable()) return -1;
  const I64 here = stream->tell();
  if (!stream->seek_end(0)) return -1;
  const I64 size = stream->tell();
  if (!stream->seek(here)) return -1;
  return size;
}

// Reads the fixed fields, then those the version adds, then any bytes left inside header_size as
// user data; fields tracks how many bytes the fields read so far take.
bool LASreaderLAS::read_header(bool peek_only) {
  LASheader& h = header;
  h.reset();
  FieldReader in(stream, "header.");
  if (!read_header_fields(in, h, LASfield::file_signature, LASfield::min_z, FieldIndex::space) ||
      !h.check()) {
    return false;
  }
  U32 fields = LASheader::fields_size(2);
  if (h.version_major == 1 && h.version_minor > 2) {
    // A LAS 1.3 or later header too short for the waveform start only warns and leaves that field
    // as reset, while a 1.4 header too short for its extra fields fails below.
    if (h.header_size >= LASheader::fields_size(3)) {
      if (!read_header_field(in, h, LASfield::start_of_waveform_data_packet_record)) return false;
      fields = LASheader::fields_size(3);
    } else {
      print_warning("for LAS 1.%d header_size should at least be 235 but it is only %d\n",
                    h.version_minor, h.header_size);
    }
  }
  if (h.version_major == 1 && h.version_minor > 3) {
    if (h.header_size < LASheader::fields_size(4)) {
      print_error("for LAS 1.%d header_size should at least be 375 but it is only %d\n",
                  h.version_minor, h.header_size);
      return false;
    }
    if (!read_header_fields(in, h, LASfield::start_of_first_extended_variable_length_record,
                            LASfield::extended_number_of_points_by_return)) {
      return false;
    }
    fields = LASheader::fields_size(4);
  }
  // Whatever header_size holds beyond the fields read is kept as raw user data in the header.
  h.user_data_in_header_size = h.header_size - fields;
  if (h.user_data_in_header_size) {
    h.user_data_in_header.resize(h.user_data_in_header_size);
    if (!in.quiet(h.user_data_in_header.data(), h.user_data_in_header_size)) {
      print_error("reading %d bytes of data into header.user_data_in_header\n",
                  int(h.user_data_in_header_size));
      return false;
    }
  }
  // The legacy count wins when nonzero; otherwise the 64-bit count is used, which covers LAS 1.4
  // files whose legacy field is 0.
  point_count = h.number_of_point_records ? I64(h.number_of_point_records)
                                          : I64(h.extended_number_of_point_records);
  // A count beyond what any file can hold is treated as its 63-bit maximum.
  if (point_count < 0) point_count = INT64_MAX;
  points_read = 0;
  // setup_point, which masks the format the same way after checking for a compressor record, does
  // not run when only peeking.
  if (peek_only) h.point_data_format &= 0x7F;
  return true;
}

// Walks the declared VLRs in the space between the header and the point data. Ordinary records are
// kept and interpreted; the compressor record and the vendor records handled below move into their
// own header fields and are taken out of the count and of offset_to_point_data, so the header
// describes only the records kept.
bool LASreaderLAS::read_vlrs() {
  LASheader& h = header;
  ByteStreamIn* s = stream;
  U32 declared = h.number_of_variable_length_records;
  I64 vlr_bytes = 0;  // bytes of the records read and kept so far
  U32 i = 0;
  while (i < declared) {
    // Bytes left before the points: with offset_to_point_data 1000, header_size 375 and 500 bytes
    // of kept records, 125 remain.
    const I64 remaining = I64(h.offset_to_point_data) - h.header_size - vlr_bytes;
    // Each record counts 54 bytes before its data; with fewer left the walk stops, and the records
    // not yet read are left out of the final count.
    if (remaining < 54) {
      print_warning(
          "only %d bytes until point block after reading %d of %d vlrs. skipping remaining vlrs "
          "...\n",
          int(remaining), int(i), int(declared));
      break;
    }
    LASvlrRecord r;
    FieldReader in(s, "header.vlrs[" + std::to_string(i) + "].");
    if (!r.read_header(in, false)) return false;
    U16 length = U16(r.record_length_after_header);
    // Data longer than the room left is cut: with 100 bytes remaining and a length of 80, only 46
    // bytes are read.
    if (I64(length) > remaining - 54) {
      print_warning(
          "only %d bytes until point block when trying to read %d bytes into "
          "header.vlrs[%d].data\n",
          int(remaining - 54), int(length), int(i));
      length = U16(remaining - 54);
    }
    if (!r.read_data(in, length)) return false;

    bool keep = true;
    // Records recognised here are parsed into header fields instead of being kept; a parse failure
    // fails the whole open.
    if (r.has_user_id("vorzak encoded")) {
      auto config = std::make_shared<Vorzak>();
      if (!config->parse_payload(r.data.data(), U32(r.data.size()))) {
        print_error("%s\n", config->error_text().c_str());
        return false;
      }
      h.compressor_record = std::move(config);
      keep = false;
    } else if (r.is("Quintrel", LASvlrParcelgrid::kRecordId) || r.has_user_id("quintrel tile")) {
      auto grid = std::make_unique<LASvlrParcelgrid>();
      if (!grid->parse(r.data)) {
        print_error("record_length_after_header of VLR %.16s (%d) is %d instead of 28\n", r.user_id,
                    r.record_id, int(length));
        return false;
      }
      h.vlr_parcelgrid = std::move(grid);
      keep = false;
    } else if (r.is("Quintrel", LASvlrLasoriginal::kRecordId)) {
      auto original = std::make_unique<LASvlrLasoriginal>();
      if (!original->parse(r.data)) {
        print_error("record_length_after_header of VLR %.16s (%d) is %d instead of 176\n",
                    r.user_id, r.record_id, int(length));
        return false;
      }
      h.vlr_lasoriginal = std::move(original);
      keep = false;
    } else if (r.has_user_id("Quintrel") && r.record_id < 2000) {
      keep = false;
    }
    if (keep) {
      // Moving records keeps their data buffers, so views set now stay valid.
      h.vlrs.push_back(std::move(r));
      // interpret_record works on the record in place inside vlrs, so it is called only after the
      // move.
      h.interpret_record(h.vlrs.back(), false, true);
      vlr_bytes += 54 + length;
      i++;
    } else {
      // The record is not kept, so it no longer counts before the points.
      h.offset_to_point_data -= 54 + length;
      // i stays and the declared count drops, so the loop still ends after the declared number of
      // records; as offset_to_point_data shrank by the same 54 plus length, the room left before
      // the points still comes out right for the next record.
      declared--;
    }
  }
  // The header's count is set to the records kept, also when the walk stopped early.
  h.number_of_variable_length_records = U32(h.vlrs.size());
  return read_user_data_after_header(vlr_bytes);
}

// The bytes between the last kept record and the point data are kept as user data: offset 1000,
// header_size 375 and 500 bytes of records leave 125.
bool LASreaderLAS::read_user_data_after_header(I64 vlr_bytes) {
  LASheader& h = header;
  const I64 size = I64(h.offset_to_point_data) - h.header_size - vlr_bytes;
  h.user_data_after_header_size = U32(size);
  if (size <= 0) return true;
  const I64 total = stream_size();
  // With a known size, a request reaching past the end of the stream is refused before anything is
  // read.
  if ((total >= 0 && stream->tell() + size > total) ||
      !FieldReader(stream).quiet_grow(h.user_data_after_header, U64(size))) {
    print_error("reading %lld bytes of data into header.user_data_after_header\n", (long long)size);
    h.user_data_after_header.clear();
    return false;
  }
  return true;
}

// Only LAS 1.4 and later with at least one EVLR read anything. The records are read by seeking to
// their start, after which the stream is put back where the points begin.
bool LASreaderLAS::read_evlrs() {
  LASheader& h = header;
  const U32 declared = h.number_of_extended_variable_length_records;
  if (!(h.version_major == 1 && h.version_minor > 3) || declared == 0) return true;
  // Without seeking the EVLRs cannot be reached; they are dropped with a warning and opening goes
  // on.
  if (!stream->is_seekable()) {
    print_warning("LAS %d.%d file has %d EVLRs but stream is not seekable ...\n", h.version_major,
                  h.version_minor, int(declared));
    h.number_of_extended_variable_length_records = 0;
    return true;
  }
  ByteStreamIn* s = stream;
  const I64 here = s->tell();
  const I64 total = stream_size();
  const U64 start = h.start_of_first_extended_variable_length_record;
  // A start outside the file or a failed seek fails the open, reported as a failure to read the
  // first record.
  if (total < 0 || start > U64(total) || !s->seek(I64(start))) {
    print_error("reading header.evlrs[%d].reserved\n", 0);
    return false;
  }
  U64 position = start;
  // slot counts only the kept records, so the field names in messages match positions in evlrs.
  U32 slot = 0;
  for (U32 k = 0; k < declared; k++) {
    LASvlrRecord r;
    FieldReader in(s, "header.evlrs[" + std::to_string(slot) + "].");
    if (!r.read_header(in, true)) return false;
    // position follows the walk so each record's length can be checked against the bytes still in
    // the file.
    position += LASvlrRecord::kEvlrHeaderSize;
    const U64 length = r.record_length_after_header;
    // Every record lies inside the file, so the walk ends within it.
    if (length > U64(total) - position) {
      print_error("reading %llu bytes of data into header.evlrs[%d].data\n",
                  (unsigned long long)length, int(slot));
      return false;
    }
    if (!r.read_data(in, length)) return false;
    position += length;
    if (r.has_user_id("vorzak encoded")) {
      auto config = std::make_shared<Vorzak>();
      // The length handed to the parser is capped at U32_MAX.
      if (!config->parse_payload(r.data.data(), U32(std::min<U64>(length, U32_MAX)))) {
        print_error("%s\n", config->error_text().c_str());
        return false;
      }
      h.compressor_record = std::move(config);
    } else if (r.is("Quintrel", LASvlrParcelgrid::kRecordId)) {
      auto grid = std::make_unique<LASvlrParcelgrid>();
      if (!grid->parse(r.data)) {
        print_error("record_length_after_header of EVLR %.16s (%d) is %llu instead of 28\n",
                    r.user_id, r.record_id, (unsigned long long)length);
        return false;
      }
      h.vlr_parcelgrid = std::move(grid);
    } else if (!r.has_user_id("Quintrel")) {
      h.evlrs.push_back(std::move(r));
      h.interpret_record(h.evlrs.back(), true, true);
      slot++;
    }
  }
  h.number_of_extended_variable_length_records = U32(h.evlrs.size());
  // The point reader is attached at the current position, so the stream must return to where the
  // EVLR walk began.
  if (!s->seek(here)) {
    print_error("cannot seek back to the point data after reading the EVLRs\n");
    return false;
  }
  return true;
}

// Only LAS 1.3 with the global_encoding bit set and a nonzero start read anything; every other
// header returns true at once.
bool LASreaderLAS::read_waveform_record() {
  LASheader& h = header;
  const U64 start = h.start_of_waveform_data_packet_record;
  // LAS 1.4 keeps the packets among its EVLRs; bit 1 says they are inside the file.
  if (!(h.version_major == 1 && h.version_minor == 3) || !(h.global_encoding & 2) || start == 0) {
    return true;
  }
  if (!stream->is_seekable()) {
    print_warning("stream not seekable. cannot read the waveform data packet record.\n");
    return true;
  }
  const I64 here = stream->tell();
  const I64 total = stream_size();
  const U64 header_size = LASvlrRecord::kEvlrHeaderSize;
  auto record = std::make_unique<LASvlrRecord>();
  FieldReader in(stream, "header.waveform_data_packet_record.");
  // The packets are not needed to read the points, so a record that does
  // not fit the file is only worth a warning.
  bool ok = total >= 0 && start <= U64(total) && U64(total) - start >= header_size &&
            stream->seek(I64(start)) && record->read_header(in, true);
  // A record whose header could not be read is taken as length 0 and is not stored.
  const U64 length = ok ? record->record_length_after_header : 0;
  // The data must fit between the end of the record header and the end of the file.
  ok = ok && length <= U64(total) - start - header_size && record->read_data(in, length);
  if (ok) {
    h.waveform_data_packet_record = std::move(record);
  } else {
    print_warning("waveform data packet record at %llu does not fit into the file. ignoring it\n",
                  (unsigned long long)start);
  }
  // Whether or not the record was kept, the stream must return to the points; only that seek
  // failing fails the open.
  if (!stream->seek(here)) {
    print_error("cannot seek back to the point data after reading the waveform data\n");
    return false;
  }
  return true;
}

// Turns the header into a point layout and a record reader attached to the stream. A compressor
// record's items define the layout and must pass check_items; without one the layout follows the
// format and record length. The reader then receives the item list, the record count and the
// stream, and the record cache is used if one was set.
bool LASreaderLAS::setup_point(U32 layer_selection) {
  LASheader& h = header;
  Vorzak* config = h.compressor_record.get();
  // The compressor record is first checked against the header's record length.
  if (config && !config->validate(h.point_data_record_length)) {
    print_error("%s\n", config->error_text().c_str());
    print_message("       please upgrade to the latest release of Quintrel (with Vorzak)\n");
    print_contact();
    return false;
  }
  // Formats above 63 are accepted only with a compressor record, and are then masked to their low
  // seven bits.
  if (h.point_data_format > 63) {
    if (!config) {
      print_error("this file was compressed with an experimental version of vorzak\n");
      print_contact();
      return false;
    }
    h.point_data_format &= 0x7F;
  }

  if (config) {
    if (!check_items(config->items)) return false;
    if (!point.init_items(&h, config->items, &h)) {
      print_error("point type %d of size %d not supported (with Vorzak)\n",
                  int(h.point_data_format), int(h.point_data_record_length));
      return false;
    }
  } else {
    const U16 base = base_point_size(h.point_data_format);
    // A record length below the type's base size is accepted only when the file has room for every
    // point at the base size: with 1000 bytes after the point offset and a base of 20, up to 50
    // points pass and 60 fail. An unknown file size skips the check.
    if (base && h.point_data_record_length < base && point_count > 0) {
      // A wrong record length is only trusted when the points fit at the base size.
      const I64 total = stream_size();
      const I64 room = total - I64(h.offset_to_point_data);
      if (total >= 0 && (room < 0 || room / base < point_count)) {
        print_error(
            "point size %d is below the %d bytes of point type %d and the file cannot hold %lld "
            "points of %d bytes\n",
            int(h.point_data_record_length), int(base), int(h.point_data_format),
            (long long)point_count, int(base));
        return false;
      }
    }
    if (!point.init_layout(&h, h.point_data_format, h.point_data_record_length, &h)) {
      return false;
    }
  }
  // Runs after the layout is set, as it compares attribute ends with the point's extra bytes
  // count.
  drop_unfitting_attributes();

  // layer_selection is handed to the record reader unchanged.
  reader = std::make_unique<LASrecordReader>(layer_selection);
  const bool configured = config
                              ? reader->configure(config->num_items(), config->items.data(), config)
                              : reader->configure(point.num_items(), point.items.data(), nullptr);
  if (!configured) {
    if (reader->has_error()) print_error("%s\n", reader->error_text().c_str());
    print_error("point type %d of size %d not supported%s\n", int(h.point_data_format),
                int(h.point_data_record_length), config ? " (with Vorzak)" : "");
    return false;
  }
  // find_special_evlrs seeks around the file but puts the stream back, so attach still starts at
  // the points.
  if (config) find_special_evlrs();
  if (point_count > 0) reader->set_record_count(U64(point_count));
  if (!reader->attach(stream)) {
    if (reader->has_error()) print_error("%s\n", reader->error_text().c_str());
    return false;
  }
  // A new attachment needs its end checked again once all points are read.
  checked_end = false;
  // A cache set by keep_records takes effect here, at each successful setup.
  if (cache) use_record_cache();
  return true;
}

// The settings replace any earlier cache, after a half-filled set of kept records is discarded;
// they take effect the next time a file is opened.
void LASreaderLAS::keep_records(RecordCache::Settings settings) {
  drop_partial_records();
  kept_stream.reset();
  cache = std::make_unique<RecordCache>(std::move(settings));
}

// Either switches to records kept from an earlier pass over the same file, or starts keeping this
// pass's records. Only compressed files opened by name with at least one point qualify.
void LASreaderLAS::use_record_cache() {
  keeping = false;
  // Plain records read as fast as kept ones would; a stream has no name to
  // find its records by again.
  if (!header.compressor_record || header.compressor_record->compressor == 0 || file_name.empty() ||
      point_count <= 0) {
    return;
  }
  // Kept records matching this name, count and items are read without the compressor, by a new
  // reader that replaces the one on the file. If it cannot be set up the kept records are
  // discarded and keeping starts anew.
  if (FILE* kept = cache->records_of(file_name, point_count, point.items)) {
    auto raw = std::make_unique<LASrecordReader>();
    auto in = std::make_unique<ByteStreamInFileBuffered>(kept, size_t(1) << 20);
    raw->set_record_count(U64(point_count));
    if (raw->configure(point.num_items(), point.items.data(), nullptr) && raw->attach(in.get())) {
      // The old reader lets go of the file's stream before the kept stream takes over.
      reader->detach();
      reader = std::move(raw);
      kept_stream = std::move(in);
      return;
    }
    cache->discard();
  }
  // Kept records are the item places as they are, which only items stored
  // as byte images of them read back the same: not LAS 1.4 points, whose
  // item place is converted to and from the stored record.
  for (const LASitem& item : point.items) {
    if (item.type == LASitem::POINT14) return;
  }
  // keeping is true only when the cache starts accepting this pass.
  keeping = cache->begin(file_name, point_count, point.items);
}

// Kept records are only useful complete, so any interruption discards what was kept so far.
void LASreaderLAS::drop_partial_records() {
  if (!keeping) return;
  keeping = false;
  cache->discard();
}

// Cuts the attribute list at the first attribute reaching past the point's extra bytes: with 8
// extra bytes, an attribute starting at byte 4 with size 8 ends at 12, and it and all later ones
// are dropped.
void LASreaderLAS::drop_unfitting_attributes() {
  LASheader& h = header;
  for (I32 i = 0; i < h.number_attributes; i++) {
    const I32 end = h.attribute_starts[size_t(i)] + h.attribute_sizes[size_t(i)];
    if (end > point.extra_bytes_count) {
      print_warning(
          "extra bytes attribute %d ('%.32s') ends at byte %d but points have only %d extra "
          "bytes. ignoring it and those after it\n",
          int(i), h.attributes[size_t(i)].name, int(end), int(point.extra_bytes_count));
      h.truncate_attributes(i);
      return;
    }
  }
}

// Looks through the records the compressor record places after the points for one matching id 30
// and reads its data as a Seekmap index. The walk stops at that record, at the first one that does
// not fit the file, or after the announced count, and the stream is then sent back to where it
// was.
void LASreaderLAS::find_special_evlrs() {
  const Vorzak* config = header.compressor_record.get();
  // Records said to lie before the point data, or a stream that cannot seek, are not searched.
  if (!config || config->number_of_special_evlrs <= 0 ||
      config->offset_to_special_evlrs < I64(header.offset_to_point_data) ||
      !stream->is_seekable()) {
    return;
  }
  const I64 here = stream->tell();
  const I64 total = stream_size();
  I64 position = config->offset_to_special_evlrs;
  const I64 count = config->number_of_special_evlrs;
  FieldReader quiet(stream, "", nullptr);
  for (I64 k = 0; k < count; k++) {
    LASvlrRecord r;
    const I64 header_size = LASvlrRecord::kEvlrHeaderSize;
    // Each step moves forward by at least a record header and stays in the file.
    if (total < 0 || position > total - header_size || !stream->seek(position) ||
        !r.read_header(quiet, true) ||
        r.record_length_after_header > U64(total - position - header_size)) {
      print_error("trying to read %u internal EVLRs. ignoring ...\n", U32(count));
      break;
    }
    if (r.is("Quintrel", 30)) {
      // The index is kept only when both the seek and the read succeed; either way the search ends
      // at this record.
      auto spatial_index = std::make_unique<Seekmap>();
      if (stream->seek(position + header_size) && spatial_index->read(stream)) {
        set_index(std::move(spatial_index));
      }
      break;
    }
    const U64 length = r.record_length_after_header;
    // Moves to the next record's header; the check above keeps this inside the file.
    position += header_size + I64(length);
  }
  stream->seek(here);
}

// Reports 2 when a compressor record with a nonzero compressor is present and 1 otherwise.
I32 LASreaderLAS::get_format() const {
  const Vorzak* config = header.compressor_record.get();
  return (config && config->compressor != 0) ? 2 : 1;
}

// Moves to record target, which must lie before point_count; the current and target positions must
// both fit in 32 bits, as seek_record takes U32.
bool LASreaderLAS::seek(I64 target) {
  if (!reader || target < 0 || target >= point_count) return false;
  if (points_read > I64(U32_MAX) || target > I64(U32_MAX)) return false;
  // Kept records must follow each other from the first.
  drop_partial_records();
  if (!reader->seek_record(U32(points_read), U32(target))) return false;
  // A successful seek clears the stop and end-check flags so reading resumes from target.
  points_read = target;
  stopped = false;
  checked_end = false;
  return true;
}

// Reads the next record into the point's item targets. Past the last point, after an end-of-file
// stop or with no reader, it falls to end_of_points, which always returns false.
bool LASreaderLAS::fetch_point() {
  if (reader && points_read < point_count && !stopped) {
    if (reader->read_record(point.item_targets.data())) {
      points_read++;
      // A record the cache does not take stops keeping for the rest of this pass.
      if (keeping && !cache->add(point.item_targets.data())) keeping = false;
      return true;
    }
    return read_failed();
  }
  return end_of_points();
}

// Sorts a failed read: an error text starting with end-of-file, or none at all, counts as a
// truncated file and stops further reads; any other error marks the reader failed. Either way kept
// records are discarded and false is returned.
bool LASreaderLAS::read_failed() {
  drop_partial_records();
  const char* name = file_name.c_str();
  if (reader->has_warning()) print_warning("'%s' for '%s'\n", reader->warning_text().c_str(), name);
  const std::string& error = reader->error_text();
  // compare(0, 11, ...) tests only the prefix, so longer end-of-file texts match too.
  if (!error.empty() && error.compare(0, 11, "end-of-file") != 0) {
    print_error("'%s' after %lld of %lld points for '%s'\n", error.c_str(), (long long)points_read,
                (long long)point_count, name);
    set_failed();
  } else {
    print_warning("end-of-file after %lld of %lld points for '%s'\n", (long long)points_read,
                  (long long)point_count, name);
    set_truncated(points_read, point_count);
    stopped = true;
  }
  return false;
}

// Runs once per pass after the last point: it checks the end of the encoding, finishes kept
// records on success, and on failure marks the reader failed and discards them. Later calls only
// return false.
bool LASreaderLAS::end_of_points() {
  if (!reader || points_read < point_count) return false;
  if (!checked_end) {
    if (!reader->verify_end()) {
      print_error("'%s' when reaching end of encoding\n", reader->error_text().c_str());
      points_read--;
      set_failed();
      drop_partial_records();
    } else if (keeping) {
      keeping = false;
      cache->finish();
    }
    if (reader->has_warning()) print_warning("'%s'\n", reader->warning_text().c_str());
    checked_end = true;
  }
  return false;
}

// Releases the record reader and the kept records; with close_stream also the owned stream, the
// FILE opened by name and the name. close(false) leaves the stream for another open.
void LASreaderLAS::close(bool close_stream) {
  drop_partial_records();
  if (reader) {
    reader->detach();
    reader.reset();
  }
  kept_stream.reset();
  // The transform's overflow report comes out on every close while one is set.
  if (transform) transform->report_overflows();
  if (close_stream) {
    owned_stream.reset();
    stream = nullptr;
    if (file) {
      fclose(file);
      file = nullptr;
    }
    file_name.clear();
  }
}

// ---------------------------------------------------------------------------

bool LASrequantizer::active() const {
  // True when any of the three axes gets a new scale or offset.
  for (int a = 0; a < 3; a++) {
    if (rescale_axis[a] || reoffset_axis[a]) return true;
  }
  return false;
}

// Maps a stored integer from the original scale and offset to the new ones. Rescale only, 0.01 to
// 0.001: 1234 becomes 12340. Reoffset only, scale 0.01, offset 0 to 100: 1234 gives (12.34 - 100)
// / 0.01 = -8766.
bool LASrequantizer::convert_axis(int a, I64 value, I64* result) const {
  F64 v;
  const F64 X = F64(value);
  if (rescale_axis[a] && reoffset_axis[a]) {
    v = (X * orig_scale[a] + orig_offset[a] - new_offset[a]) / new_scale[a];
  } else if (rescale_axis[a]) {
    v = X * orig_scale[a] / new_scale[a];
  } else {
    v = (X * orig_scale[a] + orig_offset[a] - new_offset[a]) / orig_scale[a];
  }
  // A value beyond the range of I64 is clamped to the 32-bit bound on its side and reported as not
  // fitting.
  if (!double_fits_i64(v)) {
    *result = v > 0 ? I64(I32_MAX) : I64(I32_MIN);
    return false;
  }
  *result = round_half_away(v);
  // Rounded half away from zero, the value fits only inside the 32-bit range; otherwise the
  // rounded value is returned along with false.
  return *result >= I32_MIN && *result <= I32_MAX;
}

// Sets the header's scale and offset per axis from the requested ones and records which axes
// change, so convert can move each point. With check_for_overflow it also tries both header bounds
// of each changed axis and warns for each that would not fit in 32 bits.
void LASrequantizer::apply(LASheader& h, bool want_rescale, bool want_reoffset, bool auto_reoffset,
                           bool check_for_overflow) {
  F64* scale[3] = {&h.x_scale_factor, &h.y_scale_factor, &h.z_scale_factor};
  F64* offset[3] = {&h.x_offset, &h.y_offset, &h.z_offset};
  const F64 mins[3] = {h.min_x, h.min_y, h.min_z};
  const F64 maxs[3] = {h.max_x, h.max_y, h.max_z};
  overflows = 0;
  for (int a = 0; a < 3; a++) {
    orig_scale[a] = *scale[a];
    orig_offset[a] = *offset[a];
    new_scale[a] = requested_scale[a];
    new_offset[a] = requested_offset[a];
    rescale_axis[a] = reoffset_axis[a] = false;
  }
  if (want_rescale) {
    for (int a = 0; a < 3; a++) {
      // A requested scale of 0, or one equal to the current scale, leaves the axis as it is.
      if (new_scale[a] != 0.0 && new_scale[a] != orig_scale[a]) {
        *scale[a] = new_scale[a];
        rescale_axis[a] = true;
      }
    }
  }
  if (want_reoffset) {
    for (int a = 0; a < 3; a++) {
      const F64 s = *scale[a];
      // Auto offsets take the bounding box midpoint, truncated toward zero to a multiple of
      // 10,000,000 times the scale: min 4,000,000, max 4,200,000 and scale 0.01 give 41 times
      // 100,000, which is 4,100,000.
      if (auto_reoffset) {
        // Bounds beyond 2e307 either way, or a zero scale, give offset 0, so the sum of the bounds
        // stays finite.
        const bool finite =
            mins[a] > -2e307 && mins[a] < 2e307 && maxs[a] > -2e307 && maxs[a] < 2e307;
        new_offset[a] = (finite && s != 0.0)
                            ? std::trunc((mins[a] + maxs[a]) / s / 20000000) * 10000000 * s
                            : 0.0;
      }
      // Without a scale the stored integers cannot be moved to another offset.
      if (new_offset[a] != orig_offset[a] && orig_scale[a] != 0.0 && s != 0.0) {
        *offset[a] = new_offset[a];
        reoffset_axis[a] = true;
      }
    }
  }
  // After this new_scale and new_offset describe every axis as it ends up, so convert_axis and the
  // warnings can use them unchanged.
  for (int a = 0; a < 3; a++) {
    if (rescale_axis[a] && !reoffset_axis[a]) new_offset[a] = orig_offset[a];
    if (!rescale_axis[a]) new_scale[a] = orig_scale[a];
  }
  if (!check_for_overflow) return;
  static const char* const names[3][2] = {
      {"min_x", "max_x"}, {"min_y", "max_y"}, {"min_z", "max_z"}};
  for (int a = 0; a < 3; a++) {
    if (!rescale_axis[a] && !reoffset_axis[a]) continue;
    const F64 bounds[2] = {mins[a], maxs[a]};
    for (int b = 0; b < 2; b++) {
      // Bounds are quantized with the original scale and offset, as the stored points are, and
      // then converted as convert would.
      const I64 stored = LASscaleOffset::quantize(bounds[b], orig_offset[a], orig_scale[a]);
      I64 converted;
      if (convert_axis(a, stored, &converted)) continue;
      if (rescale_axis[a] && reoffset_axis[a]) {
        print_warning(
            "rescaling from %g to %g and reoffsetting from %g to %g causes LAS integer overflow "
            "for %s\n",
            orig_scale[a], new_scale[a], orig_offset[a], new_offset[a], names[a][b]);
      } else if (rescale_axis[a]) {
        print_warning("rescaling from %g to %g causes LAS integer overflow for %s\n", orig_scale[a],
                      new_scale[a], names[a][b]);
      } else {
        print_warning("reoffsetting from %g to %g causes LAS integer overflow for %s\n",
                      orig_offset[a], new_offset[a], names[a][b]);
      }
    }
  }
}

// Changes only the axes apply marked; a coordinate that does not fit is clamped to the 32-bit
// bound on its side and counted.
void LASrequantizer::convert(LASpoint& p) {
  I32* coordinate[3] = {&p.X, &p.Y, &p.Z};
  for (int a = 0; a < 3; a++) {
    if (!rescale_axis[a] && !reoffset_axis[a]) continue;
    I64 v;
    if (!convert_axis(a, *coordinate[a], &v)) {
      overflows++;
      v = v < 0 ? I32_MIN : I32_MAX;
    }
    *coordinate[a] = I32(v);
  }
}

// Prints the count once and resets it, so each file's overflows are reported separately.
void LASrequantizer::report_overflows(const char* what) {
  if (overflows) {
    print_warning("%lld coordinates did not fit into 32 bits when %s and were clamped\n",
                  (long long)overflows, what);
  }
  overflows = 0;
}

// Whether both bounds land inside the signed 32-bit range under this offset and scale.
bool quantization_fits(F64 min, F64 max, F64 offset, F64 scale) {
  return (max - offset) / scale <= 2147483647.0 && (min - offset) / scale >= -2147483648.0;
}

// Makes a header axis hold [min, max]: the scale is multiplied by 10 until the range fits around
// the rounded midpoint, and the offset moves to that midpoint only if the old offset still does
// not fit. With scale 0.01, offset 0 and [0, 5e7], 0.1 fits around 2.5e7 and offset 0 also fits at
// 0.1, so only the scale changes. False when no scale fits.
bool refit_axis(LASheader& header, int a, F64 min, F64 max, AxisRefit* refit) {
  static const char* const scale_names[3] = {"x_scale_factor", "y_scale_factor", " z_scale_factor"};
  static const char* const offset_names[3] = {"x_offset", "y_offset", "z_offset"};
  F64* scale[3] = {&header.x_scale_factor, &header.y_scale_factor, &header.z_scale_factor};
  F64* offset[3] = {&header.x_offset, &header.y_offset, &header.z_offset};
  *refit = AxisRefit();
  if (quantization_fits(min, max, *offset[a], *scale[a])) return true;
  const F64 old_scale = *scale[a];
  // The midpoint is rounded to a whole unit, so the new offset is an integer.
  const F64 new_offset = F64(round_half_away((min + max) / 2));
  F64 new_scale = old_scale;
  // Each step gains a decimal digit, so a finite range fits within a few hundred.
  for (int k = 0; k < 700 && !quantization_fits(min, max, new_offset, new_scale); k++) {
    new_scale *= 10;
  }
  // No finite scale was reached within the steps, and the header is left unchanged.
  if (!std::isfinite(new_scale) || !quantization_fits(min, max, new_offset, new_scale)) {
    return false;
  }
  if (new_scale != old_scale) {
    print_warning("i changed %s from %g to %g to accommodate enlarged bounding box\n",
                  scale_names[a], old_scale, new_scale);
    *scale[a] = new_scale;
    refit->rescaled = true;
  }
  // The offset is tested with the possibly new scale and changes only when that still does not
  // fit.
  if (!quantization_fits(min, max, *offset[a], *scale[a])) {
    print_warning("i changed %s from %g to %g to accommodate enlarged bounding box\n",
                  offset_names[a], *offset[a], new_offset);
    *offset[a] = new_offset;
    refit->reoffset = true;
  }
  return true;
}

// The requantizer sees the header as read and then rewrites its scale and offset, so callers see
// the new quantization; a peek-only open is rewritten too.
bool LASreaderLASrequantized::open(ByteStreamIn* in, bool peek_only, U32 layer_selection) {
  if (!LASreaderLAS::open(in, peek_only, layer_selection)) return false;
  requantizer.apply(header, rescale, reoffset, auto_reoffset, check_for_overflow);
  return true;
}

// Each fetched point is converted after the plain reader fills it, so its integers match the
// header apply set.
bool LASreaderLASrequantized::fetch_point() {
  if (!LASreaderLAS::fetch_point()) return false;
  requantizer.convert(point);
  return true;
}

// Overflows are reported before the base close releases the file.
void LASreaderLASrequantized::close(bool close_stream) {
  requantizer.report_overflows(what);
  LASreaderLAS::close(close_stream);
}

// Only this variant lets the caller turn the overflow check off; the others pass true.
LASreaderLASrescale::LASreaderLASrescale(F64 x, F64 y, F64 z, bool check)
    : LASreaderLASrequantized(true, false, false, check, "rescaling") {
  requantizer.request_scale(x, y, z);
}

LASreaderLASreoffset::LASreaderLASreoffset(F64 x, F64 y, F64 z)
    : LASreaderLASrequantized(false, true, false, true, "reoffsetting") {
  requantizer.request_offset(x, y, z);
}

// No offsets are requested here; unlike the constructor above it passes true as the third flag.
LASreaderLASreoffset::LASreaderLASreoffset()
    : LASreaderLASrequantized(false, true, true, true, "reoffsetting") {}

LASreaderLASrescalereoffset::LASreaderLASrescalereoffset(F64 xs, F64 ys, F64 zs, F64 xo, F64 yo,
                                                         F64 zo)
    : LASreaderLASrequantized(true, true, false, true, "rescaling and reoffsetting") {
  requantizer.request_scale(xs, ys, zs);
  requantizer.request_offset(xo, yo, zo);
}

// Scales only; unlike the six-value constructor it passes true as the third flag.
LASreaderLASrescalereoffset::LASreaderLASrescalereoffset(F64 xs, F64 ys, F64 zs)
    : LASreaderLASrequantized(true, true, true, true, "rescaling and reoffsetting") {
  requantizer.request_scale(xs, ys, zs);
}
