/*
 * Writes LAS point files, raw or compressed through a Vorzak configuration. `open` checks the
 * header and builds the record items and the record writer. It then writes the public header, user
 * data, VLRs, the compressor record, the parcelgrid and lasoriginal records and trailing user
 * data. Finally it checks that exactly `offset_to_point_data` bytes went before the points.
 * `write_point` appends records, `chunk` ends a chunk, and `update_header` seeks back to rewrite
 * counts and bounds. `close` finishes the records, appends the waveform record or EVLRs, and
 * patches any header start or count that turned out different. It then flushes and commits the
 * output, or discards it after a write error. The values the header was written with
 * (`header_start`, `written_*`, `writing_*`) are kept from `open` so that every later patch seeks
 * to the same fields.
 */
#include "las/io/laswriter_las.hpp"

#include <algorithm>
#include <cstring>

#include "las/codec/lasrecordwriter.hpp"
#include "las/codec/vorzak.hpp"
#include "las/core/bytestream_out.hpp"
#include "las/core/lasheader_fields.hpp"
#include "las/core/messages.hpp"
#include "las/core/platform.hpp"
#include "las/io/bytestream_buffered.hpp"
#include "las/io/file_opening.hpp"

namespace {

// The legacy count fields hold what fits; LAS 1.4 carries the true counts in 64 bits.
U32 legacy_count(I64 count, bool new_point_type, U8 minor) {
  // Points of the new types keep 0 in the legacy fields. Otherwise, 5,000,000,000 points in a LAS
  // 1.3 file warn and write U32_MAX, while in LAS 1.4 they write 0 and the 64-bit field carries
  // them.
  if (new_point_type) return 0;
  if (count < (I64(1) << 32)) return U32(count);
  if (minor == 4) return 0;
  print_warning("too many points in LAS %d.%d file. limit is %u.\n", 1, minor, U32_MAX);
  return U32_MAX;
}

// Seeks to a field of the header written at `header_start`.
bool seek_field(ByteStreamOut* s, I64 header_start, LASfield id) {
  // Field offsets from the `las_field` table count from the header's own first byte, so a header
  // that starts mid-stream is still patched in the right place.
  return s->seek(header_start + las_field(id).offset);
}

}  // namespace

LASwriterLAS::LASwriterLAS() = default;

// Closing with `update_npoints` set lets a writer dropped while still open still get its point
// count patched.
LASwriterLAS::~LASwriterLAS() {
  if (stream) close(true);
}

bool LASwriterLAS::open(const char* name, const LASheader* header, U32 compressor,
                        I32 requested_version, I32 chunk_size, I32 io_buffer_size) {
  if (!argument_given(name, "file name")) return false;
  auto target = std::make_unique<platform::OutputFile>();
  // The file goes through `platform::OutputFile`, which `close` commits only for a complete file
  // and `abandon` discards.
  FILE* f = create_output(*target, name, "wb", " for write");
  if (f == nullptr) return false;
  // The block size actually used for buffering is handed to the buffered stream so both agree.
  const size_t block = buffer_file(f, io_buffer_size);
  auto out = std::make_unique<ByteStreamOutFileBuffered>(f, block);
  // The raw pointer is kept because ownership moves into the stream overload below; `close`
  // flushes through it.
  ByteStreamOutFileBuffered* raw = out.get();
  // Set before opening so the messages of a failed write can name the file.
  output_name = name;
  if (!open(std::move(out), header, compressor, requested_version, chunk_size)) {
    // The temporary file goes with the target; an older file stays.
    owned_stream.reset();
    stream = nullptr;
    return false;
  }
  // The target is kept only after a successful open, so a failed one is never committed.
  output = std::move(target);
  buffered = raw;
  return true;
}

bool LASwriterLAS::open(FILE* f, const LASheader* header, U32 compressor, I32 requested_version,
                        I32 chunk_size) {
  if (!argument_given(f, "file")) return false;
  // POSIX has no text mode, so standard output needs no switch to binary.
  return open(std::unique_ptr<ByteStreamOut>(new ByteStreamOutFileLE(f)), header, compressor,
              requested_version, chunk_size);
}

bool LASwriterLAS::open_nil(const LASheader* header, U32 compressor, I32 requested_version,
                            I32 chunk_size) {
  // The nil stream is owned by the writer, like any stream passed through the owning overload.
  return open(std::unique_ptr<ByteStreamOut>(new ByteStreamOutNil()), header, compressor,
              requested_version, chunk_size);
}

// Ownership is taken only after a successful open; on failure `out` is destroyed when this
// returns.
bool LASwriterLAS::open(std::unique_ptr<ByteStreamOut> out, const LASheader* header, U32 compressor,
                        I32 requested_version, I32 chunk_size) {
  ByteStreamOut* raw = out.get();
  if (!open(raw, header, compressor, requested_version, chunk_size)) return false;
  owned_stream = std::move(out);
  return true;
}

bool LASwriterLAS::open(ByteStreamOut* out, const LASheader* header, U32 compressor,
                        I32 requested_version, I32 chunk_size) {
  if (!argument_given(out, "ByteStreamOut")) return false;
  if (!argument_given(header, "LASheader")) return false;
  // Reopening first closes the previous output, patching its point count.
  if (stream) close(true);
  if (!header->check()) return false;
  // Scale and offset are copied so that `get_x`, `get_y` and `get_z` can later turn the
  // inventory's integer bounds into coordinates.
  static_cast<LASscaleOffset&>(*this) = static_cast<const LASscaleOffset&>(*header);

  // The item list of the records, from the header's own configuration when
  // it came from a compressed input, else from its point type.
  U8 point_type = 127;
  U16 record_length = 0;
  bool standard = true;
  // Only used to ask whether the compressed input's items form a standard point type.
  Vorzak scratch;
  if (header->compressor_record) {
    items = header->compressor_record->items;
    standard =
        scratch.standard_point_type(U16(items.size()), items.data(), &point_type, &record_length);
    // For a nonstandard item list the type comes from the header with the compression bit (0x80)
    // masked off, and the length is the sum of the item sizes.
    if (!standard) {
      point_type = header->point_data_format & 0x7F;
      record_length = 0;
      for (const LASitem& item : items) record_length = U16(record_length + item.size);
    }
  } else {
    LASpoint layout;
    if (!layout.init_layout(header, header->point_data_format, header->point_data_record_length,
                            nullptr)) {
      return false;
    }
    items = layout.items;
    point_type = header->point_data_format;
    record_length = U16(layout.record_size);
  }
  // Item versions are cleared; a Vorzak configuration built below assigns them again, and
  // uncompressed standard records keep 0.
  for (LASitem& item : items) item.version = 0;
  const bool point14 = !items.empty() && items[0].type == LASitem::POINT14;
  // Point types above 5, or POINT14 items, are only compressed with compressor 3. Point type 6
  // with compressor 2, for example, is refused here.
  if (compressor != 0 && (point_type > 5 || point14) && compressor != 3) {
    print_error("point type %d requires using \"native LAS 1.4 extension\" of Vorzak\n",
                int(point_type));
    return false;
  }

  std::unique_ptr<Vorzak> config;
  // A configuration is built when compressing, and also for uncompressed nonstandard items, which
  // then get version 0.
  if (compressor != 0 || !standard) {
    config = std::make_unique<Vorzak>();
    if (!config->setup(items, U16(compressor))) {
      print_error("%s\n", config->error_text().c_str());
      return false;
    }
    // A negative chunk size leaves the configuration's own chunk size.
    if (chunk_size >= 0) config->assign_chunk_size(U32(chunk_size));
    // Chunk size 0 asks for adaptive chunks, refused when compressing point types 0 to 5.
    if (compressor != 0 && chunk_size == 0 && point_type <= 5) {
      print_error(
          "adaptive chunking is depricated for point type %d.\n       only available for new LAS "
          "1.4 point types 6 or higher.\n",
          int(point_type));
      return false;
    }
    // Compressed items take the requested version, or 2 when none was asked for.
    const U16 version = compressor ? U16(requested_version ? requested_version : 2) : 0;
    if (!config->assign_version(version)) {
      print_error("%s\n", config->error_text().c_str());
      return false;
    }
    // The configuration's items carry the versions just assigned, and the records are written with
    // them.
    items = config->items;
  }

  writer = std::make_unique<LASrecordWriter>();
  if (!writer->configure(U32(items.size()), items.data(), config.get())) {
    print_error(config && compressor ? "point type %d of size %d not supported (with Vorzak)\n"
                                     : "point type %d of size %d not supported\n",
                int(point_type), int(record_length));
    writer.reset();
    return false;
  }

  // The stream is set before the header is written because every header helper writes through it.
  // Its current position becomes the base of every later patch.
  stream = out;
  header_start = stream->tell();
  // The record writer attaches only after the header, so the records start at
  // `offset_to_point_data`.
  if (!write_header(*header, config.get(), point_type, record_length) || !writer->attach(stream)) {
    writer.reset();
    stream = nullptr;
    return false;
  }
  written_point_type = point_type;
  written_record_length = record_length;
  // This decides, for every later count update, whether the legacy count fields are forced to 0.
  writing_new_point_type = point_type > 5 || point14;
  // The expected count is the legacy one, or the 64-bit one when the legacy field is 0. `close`
  // compares it with what was written.
  point_count = header->number_of_point_records ? I64(header->number_of_point_records)
                                                : I64(header->extended_number_of_point_records);
  points_written = 0;
  inventory = LASwriterInventory();
  // Clearing the cache makes the first `write_point` compare its layout.
  checked_point = nullptr;
  checked_items = nullptr;
  return true;
}

// The steps run in file order, matching the record sizes `count_records` added. The final check
// fails the open if any step wrote more or fewer bytes than the offset promises.
bool LASwriterLAS::write_header(const LASheader& h, const Vorzak* config, U8 point_type,
                                U16 record_length) {
  U8 version_major = 1;
  U8 version_minor = 2;
  U32 offset_to_point_data = 0;
  U32 number_of_vlrs = 0;
  return decide_version(h, &version_major, &version_minor) &&
         count_records(h, config, &offset_to_point_data, &number_of_vlrs) &&
         write_public_header(h, config, point_type, record_length, version_major, version_minor,
                             offset_to_point_data, number_of_vlrs) &&
         write_user_data(h.user_data_in_header, h.user_data_in_header_size,
                         "header->user_data_in_header") &&
         write_vlrs(h) && (!config || write_compressor_record(*config)) &&
         (!h.vlr_parcelgrid || h.vlr_parcelgrid->write(stream)) && write_lasoriginal(h) &&
         write_user_data(h.user_data_after_header, h.user_data_after_header_size,
                         "header->user_data_after_header") &&
         check_point_data_offset(offset_to_point_data);
}

// Picks the version written, clamped to 1.0–1.4. It checks that `header_size` holds exactly that
// version's fields plus `user_data_in_header_size`.
bool LASwriterLAS::decide_version(const LASheader& h, U8* version_major, U8* version_minor) {
  *version_major = h.version_major;
  *version_minor = h.version_minor;
  if (*version_major != 1) {
    print_warning("header->version_major is %d. writing 1 instead.\n", *version_major);
    *version_major = 1;
  }
  if (*version_minor > 4) {
    print_warning("header->version_minor is %d. writing 4 instead.\n", *version_minor);
    *version_minor = 4;
  }
  written_version_minor = *version_minor;
  writing_las_1_4 = *version_minor == 4;

  // The version's fields must fit the header size; a LAS 1.3 header too
  // short for the waveform field is written without it, as it was read.
  U32 fields = LASheader::fields_size(2);
  // A LAS 1.3 or 1.4 header only gets the waveform field when its size reaches the LAS 1.3 fields.
  writing_waveform_field = *version_minor >= 3 && h.header_size >= LASheader::fields_size(3);
  if (writing_waveform_field) fields = LASheader::fields_size(3);
  if (writing_las_1_4) {
    if (h.header_size < LASheader::fields_size(4)) {
      print_error("for LAS 1.%d header_size should at least be 375 but it is only %d\n",
                  *version_minor, h.header_size);
      return false;
    }
    fields = LASheader::fields_size(4);
  }
  // For example, a 1.2 header with 4 bytes of user data must have `header_size` equal to
  // `fields_size(2)` + 4.
  if (fields + h.user_data_in_header_size != h.header_size) {
    print_error(
        "header_size %d does not hold the %u bytes of LAS 1.%d fields and %u bytes of "
        "header->user_data_in_header\n",
        h.header_size, fields, *version_minor, h.user_data_in_header_size);
    return false;
  }
  return true;
}

bool LASwriterLAS::count_records(const LASheader& h, const Vorzak* config,
                                 U32* offset_to_point_data, U32* number_of_vlrs) const {
  // Records that only the writer adds count in what it writes.
  I64 offset = I64(h.offset_to_point_data);
  // The header's `offset_to_point_data` counts its own VLRs. The compressor, parcelgrid and
  // lasoriginal records are added here, each as a VLR header plus its payload.
  U32 count = U32(h.vlrs.size());
  if (config) {
    offset += LASvlrRecord::kVlrHeaderSize + config->payload_size();
    count++;
  }
  if (h.vlr_parcelgrid) {
    offset += LASvlrRecord::kVlrHeaderSize + LASvlrParcelgrid::kSize;
    count++;
  }
  if (h.vlr_lasoriginal) {
    offset += LASvlrRecord::kVlrHeaderSize + LASvlrLasoriginal::kSize;
    count++;
  }
  // The sum is kept in 64 bits so that an offset past 32 bits is reported instead of wrapping.
  if (offset > I64(U32_MAX)) {
    print_error("offset_to_point_data %lld does not fit into 32 bits\n", (long long)offset);
    return false;
  }
  *offset_to_point_data = U32(offset);
  *number_of_vlrs = count;
  return true;
}

bool LASwriterLAS::write_public_header(const LASheader& h, const Vorzak* config, U8 point_type,
                                       U16 record_length, U8 version_major, U8 version_minor,
                                       U32 offset_to_point_data, U32 number_of_vlrs) {
  // The high bit of the written format marks compressed points, e.g. type 3 compressed is written
  // as 131.
  const U8 point_data_format = U8(config && config->compressor ? (point_type | 0x80) : point_type);
  // Entries set here are written in place of the header's own values for those fields.
  const void* written[int(LASfield::count)] = {};
  written[int(LASfield::version_major)] = &version_major;
  written[int(LASfield::version_minor)] = &version_minor;
  written[int(LASfield::offset_to_point_data)] = &offset_to_point_data;
  written[int(LASfield::number_of_variable_length_records)] = &number_of_vlrs;
  written[int(LASfield::point_data_format)] = &point_data_format;
  written[int(LASfield::point_data_record_length)] = &record_length;
  FieldWriter out(stream, "header->");
  if (!write_header_fields(out, h, LASfield::file_signature, LASfield::min_z, written)) {
    return false;
  }
  // Reset before deciding, so a header without the waveform field leaves no start from a previous
  // open.
  written_waveform_start = 0;
  waveform.reset();
  if (writing_waveform_field) {
    written_waveform_start =
        expected_waveform_start(h, config, offset_to_point_data, record_length);
    // The field's message has no "header->" of its own.
    FieldWriter bare(stream);
    if (!write_header_field(bare, h, LASfield::start_of_waveform_data_packet_record,
                            &written_waveform_start)) {
      return false;
    }
  }
  evlrs.clear();
  written_evlr_count = 0;
  written_evlr_start = 0;
  // Only LAS 1.4 has the EVLR and 64-bit count fields after the waveform field.
  if (!writing_las_1_4) return true;
  return write_extended_fields(h, config, offset_to_point_data, record_length);
}

namespace {

// The record of waveform packets a header carries: the LAS 1.3 one after the
// points, or the EVLR of LAS 1.4; null when there is none.
const LASvlrRecord* waveform_packets(const LASheader& h, I64* evlr_index) {
  *evlr_index = -1;
  // A LAS 1.3-style record wins; otherwise the first EVLR with user id LASF_Spec and record id
  // 65535 is taken, and `evlr_index` is set only then.
  if (h.waveform_data_packet_record) return h.waveform_data_packet_record.get();
  for (size_t i = 0; i < h.evlrs.size(); i++) {
    if (h.evlrs[i].is("LASF_Spec", 65535)) {
      *evlr_index = I64(i);
      return &h.evlrs[i];
    }
  }
  return nullptr;
}

}  // namespace

U64 LASwriterLAS::expected_waveform_start(const LASheader& h, const Vorzak* config,
                                          U32 offset_to_point_data, U16 record_length) {
  waveform.reset();
  waveform_evlr = -1;
  I64 in_evlrs = -1;
  const LASvlrRecord* packets = waveform_packets(h, &in_evlrs);
  // The packets' offsets count from the start of their record, so the record
  // moves as a whole: after the points in LAS 1.3, among the EVLRs in 1.4
  // (appended when it came from a LAS 1.3 file).
  if (packets && !writing_las_1_4) {
    waveform = std::make_unique<LASvlrRecord>(*packets);
  } else if (packets) {
    // A record that was not yet among the EVLRs gets the index one past the last, so it is
    // appended.
    waveform_evlr = in_evlrs >= 0 ? in_evlrs : I64(h.evlrs.size());
  } else if (h.start_of_waveform_data_packet_record != 0) {
    // Waveform data that did not come along leave no start to claim.
    print_warning("header->start_of_waveform_data_packet_record is %lld. writing 0 instead.\n",
                  (long long)h.start_of_waveform_data_packet_record);
  }
  if (!packets) return 0;
  // Raw records end at a known place, so outputs that cannot be patched
  // later still point at the packets.
  const U64 announced = h.number_of_point_records ? U64(h.number_of_point_records)
                                                  : h.extended_number_of_point_records;
  // Compressed points end at an unknown place, so 0 is written and `close` patches the real start.
  if (config && config->compressor) return 0;
  // The limit of 2^48 announced points keeps the product from overflowing 64 bits.
  if (announced == 0 || announced > (U64(1) << 48)) return 0;
  // For example, offset 1500, 1000 points of 34 bytes: 1500 + 34000 = 35500. Each EVLR written
  // before the waveform one then adds its EVLR header and its length.
  U64 start = offset_to_point_data + announced * record_length;
  for (I64 i = 0; i < waveform_evlr && i < I64(h.evlrs.size()); i++) {
    start += LASvlrRecord::kEvlrHeaderSize + h.evlrs[size_t(i)].record_length_after_header;
  }
  return start;
}

bool LASwriterLAS::write_extended_fields(const LASheader& h, const Vorzak* config,
                                         U32 offset_to_point_data, U16 record_length) {
  evlrs = h.evlrs;
  // The LAS 1.3 record is appended as the waveform EVLR under the identity 1.4 readers look for.
  if (waveform_evlr == I64(evlrs.size()) && h.waveform_data_packet_record) {
    evlrs.push_back(*h.waveform_data_packet_record);
    // As LAS 1.4 readers look for it.
    evlrs.back().set_user_id("LASF_Spec");
    evlrs.back().record_id = 65535;
  }
  // Compressed points end at a place no header written up front can know,
  // and a table position at the very end must stay last: EVLRs there could
  // never be found again, and would hide the chunk table.
  U64 evlr_start = h.start_of_first_extended_variable_length_record;
  // A non-seekable stream cannot get its EVLR start patched after compressed points, so its EVLRs
  // are dropped.
  if (!evlrs.empty() && config && config->compressor && !stream->is_seekable()) {
    print_warning("stream not seekable. cannot write %u EVLRs after compressed points.\n",
                  U32(evlrs.size()));
    evlrs.clear();
    waveform_evlr = -1;
    evlr_start = 0;
  }
  written_evlr_count = U32(evlrs.size());
  const U64 announced = h.number_of_point_records ? U64(h.number_of_point_records)
                                                  : h.extended_number_of_point_records;
  // Raw records end at a known place, so outputs that cannot be patched
  // later still point at their EVLRs.
  if (!evlrs.empty() && !(config && config->compressor) && announced > 0 &&
      announced <= (U64(1) << 48)) {
    evlr_start = offset_to_point_data + announced * record_length;
  }
  written_evlr_start = I64(evlr_start);
  // Returns 1 to 5 take the legacy count when it is nonzero, else the extended one; returns 6 to
  // 15 always take the extended count.
  U64 by_return[15];
  for (int i = 0; i < 15; i++) {
    by_return[i] = (i < 5 && h.number_of_points_by_return[i])
                       ? U64(h.number_of_points_by_return[i])
                       : h.extended_number_of_points_by_return[i];
  }
  const void* written[int(LASfield::count)] = {};
  written[int(LASfield::start_of_first_extended_variable_length_record)] = &evlr_start;
  written[int(LASfield::number_of_extended_variable_length_records)] = &written_evlr_count;
  written[int(LASfield::extended_number_of_point_records)] = &announced;
  written[int(LASfield::extended_number_of_points_by_return)] = by_return;
  FieldWriter out(stream, "header->");
  return write_header_fields(out, h, LASfield::start_of_first_extended_variable_length_record,
                             LASfield::extended_number_of_points_by_return, written);
}

bool LASwriterLAS::write_user_data(const std::vector<U8>& data, U32 size, const char* name) {
  // Empty user data writes nothing. Otherwise the stored bytes must match the size the header
  // states, as that size was counted into `header_size` or the offset.
  if (size == 0) return true;
  if (data.size() != size) {
    print_error("there should be %d bytes of data in %s\n", int(size), name);
    return false;
  }
  if (!stream->write_bytes(data.data(), size)) {
    print_error("writing %d bytes of data from %s\n", int(size), name);
    return false;
  }
  return true;
}

bool LASwriterLAS::write_vlrs(const LASheader& h) {
  for (size_t i = 0; i < h.vlrs.size(); i++) {
    // The prefix names the VLR's index in any message.
    FieldWriter out(stream, "header->vlrs[" + std::to_string(i) + "].");
    if (!h.vlrs[i].write(out, false)) return false;
  }
  return true;
}

bool LASwriterLAS::write_compressor_record(const Vorzak& config) {
  // The length written is the payload size `count_records` added to the offset, so the offset
  // check holds.
  const U16 length = config.payload_size();
  const std::string description = Vorzak::description();
  // Its messages carry the values written.
  char names[5][96];
  // Each name embeds the value written, so a failure message shows what was being written.
  snprintf(names[0], sizeof(names[0]), "reserved %d", int(Vorzak::RESERVED));
  snprintf(names[1], sizeof(names[1]), "user_id %s", Vorzak::USER_ID);
  snprintf(names[2], sizeof(names[2]), "record_id %d", int(Vorzak::RECORD_ID));
  snprintf(names[3], sizeof(names[3]), "record_length_after_header %d", int(length));
  snprintf(names[4], sizeof(names[4]), "description %s", description.c_str());
  FieldWriter out(stream);
  // The VLR header goes field by field: reserved, the 16-byte user id, record id, length and the
  // 32-byte description, followed by the configuration's payload.
  return out.value(Vorzak::RESERVED, names[0]) && out.text(Vorzak::USER_ID, 16, names[1]) &&
         out.value(Vorzak::RECORD_ID, names[2]) && out.value(length, names[3]) &&
         out.text(description.c_str(), 32, names[4]) && config.write_payload(*stream);
}

bool LASwriterLAS::write_lasoriginal(const LASheader& h) {
  // Reset so that it stays 0 when the header has no lasoriginal record.
  lasoriginal_position = 0;
  return !h.vlr_lasoriginal || h.vlr_lasoriginal->write(stream, &lasoriginal_position);
}

bool LASwriterLAS::check_point_data_offset(U32 offset_to_point_data) const {
  // A header whose offset disagrees with its records would put the points
  // somewhere other than where readers look for them.
  const I64 written = stream->tell() - header_start;
  // For example, if the VLRs wrote 10 bytes more than declared, the points would start 10 bytes
  // past where readers look, so the open fails.
  if (written != I64(offset_to_point_data)) {
    print_error("wrote %lld bytes before the point data but offset_to_point_data is %u\n",
                (long long)written, offset_to_point_data);
    return false;
  }
  return true;
}

// A point is accepted only when its items match the records' item list in count, type and size,
// one by one.
bool LASwriterLAS::check_layout(const LASpoint* point) {
  if (point->items.size() != items.size()) {
    print_error("point with %d items cannot be written as records of %d items\n",
                int(point->items.size()), int(items.size()));
    return false;
  }
  for (size_t i = 0; i < items.size(); i++) {
    if (point->items[i].type != items[i].type || point->items[i].size != items[i].size) {
      print_error("point item %d is %s of %d bytes but the records hold %s of %d bytes\n", int(i),
                  LASitem::type_name(point->items[i].type), int(point->items[i].size),
                  LASitem::type_name(items[i].type), int(items[i].size));
      return false;
    }
  }
  // The point and its item storage are cached only after a successful comparison.
  checked_point = point;
  checked_items = point->items.data();
  return true;
}

bool LASwriterLAS::write_point(const LASpoint* point) {
  if (!writer) return false;
  // The layout is compared once per point object; a rebuilt layout gets new
  // item storage and is compared again.
  if ((point != checked_point || point->items.data() != checked_items ||
       point->items.size() != items.size()) &&
      !check_layout(point)) {
    return false;
  }
  points_written++;
  // On a failed record, `report_write_error` prints the stream's error once.
  if (writer->write_record(point->item_targets.data())) return true;
  report_write_error();
  return false;
}

// It returns whether the stream holds an error, printing it only the first time per output. The
// flag is cleared again in `release_stream`.
bool LASwriterLAS::report_write_error() {
  const int error = stream ? stream->error() : 0;
  if (error == 0) return false;
  if (!write_error_reported) {
    print_error("writing '%s' failed: %s\n",
                output_name.empty() ? "standard output" : output_name.c_str(),
                platform::error_text(error));
    write_error_reported = true;
  }
  return true;
}

bool LASwriterLAS::chunk() {
  // False when no record writer exists, i.e. before a successful open or after close.
  return writer && writer->end_chunk();
}

bool LASwriterLAS::update_header(const LASheader* header, bool use_inventory,
                                 bool update_extra_bytes) {
  if (!argument_given(header, "header")) return false;
  if (!argument_given(stream, "stream")) return false;
  // After a refused write the output is dropped at close, with the reason.
  if (stream->error() != 0) return false;
  if (!stream->is_seekable()) {
    print_warning("stream not seekable. cannot update header.\n");
    return false;
  }
  // The inventory gathered while writing gives the counts and bounds, or else they are taken from
  // the caller's header.
  const bool updated = use_inventory ? update_from_inventory() : update_from_header(*header);
  // Returning to the end lets later records and the closing writes append.
  if (!updated || !stream->seek_end()) return false;
  if (update_extra_bytes && header->number_attributes) return update_extra_bytes_vlr(*header);
  return true;
}

bool LASwriterLAS::update_from_inventory() {
  ByteStreamOut* s = stream;
  const U8 minor = written_version_minor;
  FieldWriter out(s, "inventory.", "updating");
  // A seek flushes; a refused write is told by close, with the reason.
  if (!seek_field(s, header_start, LASfield::number_of_point_records)) {
    if (s->error() == 0) print_error("updating inventory.number_of_point_records\n");
    return false;
  }
  // The inventory's per-return counts are indexed by return number, so 1 to 5 fill the five legacy
  // slots.
  if (!out.value(legacy_count(inventory.number_of_point_records, writing_new_point_type, minor),
                 "number_of_point_records")) {
    return false;
  }
  point_count = inventory.number_of_point_records;
  for (int i = 1; i <= 5; i++) {
    const U32 count =
        legacy_count(inventory.number_of_points_by_return[i], writing_new_point_type, minor);
    if (!out.value_at(count, "number_of_points_by_return", i)) return false;
  }
  // Without points there are no bounds to report.
  const bool none = inventory.number_of_point_records == 0;
  // The order max, min per axis is the order of the header fields from `max_x` on, and the loop
  // below writes them in one run.
  const F64 box[6] = {none ? 0.0 : get_x(inventory.max_X), none ? 0.0 : get_x(inventory.min_X),
                      none ? 0.0 : get_y(inventory.max_Y), none ? 0.0 : get_y(inventory.min_Y),
                      none ? 0.0 : get_z(inventory.max_Z), none ? 0.0 : get_z(inventory.min_Z)};
  static const char* const names[6] = {"max_X", "min_X", "max_Y", "min_Y", "max_Z", "min_Z"};
  if (!seek_field(s, header_start, LASfield::max_x)) {
    if (s->error() == 0) print_error("updating inventory.%s\n", names[0]);
    return false;
  }
  for (int i = 0; i < 6; i++) {
    if (!out.value(box[i], names[i])) return false;
  }
  // Only LAS 1.4 has 64-bit counts to update.
  if (minor != 4) return true;
  FieldWriter extended(s, "header->", "updating");
  if (!seek_field(s, header_start, LASfield::extended_number_of_point_records)) {
    print_error("updating header->extended_number_of_point_records\n");
    return false;
  }
  if (!extended.value(U64(inventory.number_of_point_records), "extended_number_of_point_records")) {
    return false;
  }
  // Returns 1 to 15 go into slots 0 to 14 of the extended counts.
  for (int i = 1; i <= 15; i++) {
    if (!extended.value_at(U64(inventory.number_of_points_by_return[i]),
                           "extended_number_of_points_by_return", i - 1)) {
      return false;
    }
  }
  return true;
}

bool LASwriterLAS::update_from_header(const LASheader& h) {
  ByteStreamOut* s = stream;
  const U8 minor = written_version_minor;
  FieldWriter out(s, "header->", "updating");
  const void* written[int(LASfield::count)] = {};
  // With new point types the legacy count and all five per-return counts are written as 0.
  const U32 count = writing_new_point_type ? 0 : h.number_of_point_records;
  const U32 none[5] = {};
  written[int(LASfield::number_of_point_records)] = &count;
  if (writing_new_point_type) written[int(LASfield::number_of_points_by_return)] = none;
  if (!seek_field(s, header_start, LASfield::number_of_point_records)) {
    print_error("updating header->number_of_point_records\n");
    return false;
  }
  if (!write_header_fields(out, h, LASfield::number_of_point_records,
                           LASfield::number_of_points_by_return, written)) {
    return false;
  }
  // The header's count becomes the expected count that `close` checks.
  point_count = h.number_of_point_records ? I64(h.number_of_point_records)
                                          : I64(h.extended_number_of_point_records);
  if (!seek_field(s, header_start, LASfield::max_x)) {
    print_error("updating header->max_x\n");
    return false;
  }
  if (!write_header_fields(out, h, LASfield::max_x, LASfield::min_z)) return false;
  // Written only when `decide_version` wrote the waveform field, under the same condition.
  if (minor >= 3 && h.header_size >= LASheader::fields_size(3)) {
    const bool packets = waveform || waveform_evlr >= 0;
    if (!packets && h.start_of_waveform_data_packet_record != 0) {
      print_warning("header->start_of_waveform_data_packet_record is %lld. writing 0 instead.\n",
                    (long long)h.start_of_waveform_data_packet_record);
    }
    // The start stays the one worked out at open; `close` patches it if the record lands
    // elsewhere.
    const U64 start = packets ? written_waveform_start : 0;
    if (!write_header_field(out, h, LASfield::start_of_waveform_data_packet_record, &start)) {
      return false;
    }
  }
  if (minor != 4) return true;
  // The EVLR start and count are the ones chosen at open, not the caller's header values.
  const U64 evlr_start = U64(written_evlr_start);
  const U64 count64 = h.number_of_point_records ? U64(h.number_of_point_records)
                                                : h.extended_number_of_point_records;
  U64 by_return[15];
  for (int i = 0; i < 15; i++) {
    by_return[i] = (i < 5 && h.number_of_points_by_return[i])
                       ? U64(h.number_of_points_by_return[i])
                       : h.extended_number_of_points_by_return[i];
  }
  written[int(LASfield::start_of_first_extended_variable_length_record)] = &evlr_start;
  written[int(LASfield::number_of_extended_variable_length_records)] = &written_evlr_count;
  written[int(LASfield::extended_number_of_point_records)] = &count64;
  written[int(LASfield::extended_number_of_points_by_return)] = by_return;
  if (!seek_field(s, header_start, LASfield::start_of_first_extended_variable_length_record)) {
    print_error("updating header->start_of_first_extended_variable_length_record\n");
    return false;
  }
  return write_header_fields(out, h, LASfield::start_of_first_extended_variable_length_record,
                             LASfield::extended_number_of_points_by_return, written);
}

bool LASwriterLAS::update_extra_bytes_vlr(const LASheader& h) {
  ByteStreamOut* s = stream;
  // VLRs follow the header directly. The compressor and other writer-added records come after the
  // header's own VLRs, so they do not shift these positions.
  I64 position = header_start + h.header_size;
  for (size_t i = 0; i < h.vlrs.size(); i++) {
    const LASvlrRecord& r = h.vlrs[i];
    if (r.is("LASF_Spec", 4)) {
      // Each attribute takes 192 bytes, capped at the VLR's stored data. For example, 3 attributes
      // write 576 bytes, provided the VLR holds that many.
      const size_t bytes = std::min(r.data.size(), size_t(h.number_attributes) * 192);
      if (!s->seek(position + LASvlrRecord::kVlrHeaderSize) ||
          !s->write_bytes(reinterpret_cast<const U8*>(h.attributes.data()), U32(bytes))) {
        print_error("writing %d bytes of data from header->vlrs[%d].data\n", int(bytes), int(i));
        return false;
      }
      return s->seek_end();
    }
    position += LASvlrRecord::kVlrHeaderSize + I64(r.record_length_after_header);
  }
  print_warning("could not find extra bytes VLR for update\n");
  return s->seek_end();
}

I64 LASwriterLAS::close(bool update_npoints) {
  if (stream == nullptr) return 0;
  ByteStreamOut* s = stream;
  // After a refused write only that one failure is told, not what follows from it.
  if (report_write_error()) return abandon();
  // A count of 0 with `update_npoints` means the count is unknown and gets patched, so no warning
  // is given.
  if (points_written != point_count && (point_count != 0 || !update_npoints)) {
    print_warning("written %lld points but expected %lld points\n", (long long)points_written,
                  (long long)point_count);
  }
  if (writer) {
    const bool finished = writer->finish();
    writer.reset();
    // A write error while finishing abandons the file before anything is appended after the
    // records.
    if (report_write_error()) return abandon();
    if (!finished) print_error("finishing the point records\n");
  }
  // The LAS 1.3 waveform record goes after the points, then its start is patched.
  if (waveform) write_waveform_record();
  if (writing_las_1_4 && !evlrs.empty()) write_evlrs();
  // Only a differing count is patched, e.g. 0 announced and 1200 written.
  if (update_npoints && points_written != point_count) patch_point_count();
  if (report_write_error()) return abandon();
  // The size counts from the header start, the same base used for the offsets.
  const I64 bytes = s->tell() - header_start;
  if (buffered) buffered->flush();
  if (report_write_error()) return abandon();
  // The streams are released before committing.
  release_stream();
  // Only a complete file takes the name; committing prints its own failure.
  if (output && !output->commit()) {
    output.reset();
    return -1;
  }
  output.reset();
  return bytes;
}

// The output file is discarded and -1 returned, with the writer and stream state cleared.
I64 LASwriterLAS::abandon() {
  writer.reset();
  release_stream();
  if (output) output->discard();
  output.reset();
  return -1;
}

void LASwriterLAS::release_stream() {
  buffered = nullptr;
  stream = nullptr;
  owned_stream.reset();
  evlrs.clear();
  waveform.reset();
  waveform_evlr = -1;
  // After release, `point_count` holds what was written.
  point_count = points_written;
  points_written = 0;
  write_error_reported = false;
}

void LASwriterLAS::discard() {
  if (stream == nullptr) return;
  abandon();
}

void LASwriterLAS::write_waveform_record() {
  // The position is relative to the header start, like every start field.
  const I64 start = stream->tell() - header_start;
  FieldWriter out(stream, "waveform_data_packet_record.");
  // A failed write leaves the header's start as it was.
  if (!waveform->write(out, true)) return;
  patch_start(LASfield::start_of_waveform_data_packet_record, written_waveform_start, start);
}

void LASwriterLAS::write_evlrs() {
  const I64 start = stream->tell() - header_start;
  for (size_t i = 0; i < evlrs.size(); i++) {
    // The LAS 1.3-style waveform field is pointed at the waveform EVLR just before that EVLR is
    // written.
    if (I64(i) == waveform_evlr && writing_waveform_field) {
      patch_start(LASfield::start_of_waveform_data_packet_record, I64(written_waveform_start),
                  stream->tell() - header_start);
    }
    FieldWriter out(stream, "evlrs[" + std::to_string(i) + "].");
    // After a failed EVLR the rest are skipped, but the EVLR start is still patched.
    if (!evlrs[i].write(out, true)) break;
  }
  patch_start(LASfield::start_of_first_extended_variable_length_record, written_evlr_start, start);
}

// Rewrites a 64-bit start field only when the actual start differs from the one written. For
// example, 0 written before compressed points and 35500 actual seeks back, writes 35500 and
// returns to the end.
void LASwriterLAS::patch_start(LASfield id, I64 written, I64 start) {
  if (start == written) return;
  ByteStreamOut* s = stream;
  if (s->is_seekable()) {
    if (!seek_field(s, header_start, id) || !s->put64(U64(start)) || !s->seek_end()) {
      print_error("updating header->%s\n", las_field(id).name);
    }
  } else {
    print_warning("stream not seekable. cannot update %s from %lld to %lld.\n", las_field(id).name,
                  (long long)written, (long long)start);
  }
}

void LASwriterLAS::patch_point_count() {
  ByteStreamOut* s = stream;
  if (!s->is_seekable()) {
    print_warning("stream not seekable. cannot update header from %lld to %lld points.\n",
                  (long long)point_count, (long long)points_written);
    return;
  }
  // The legacy count follows the rules of `legacy_count`, without its warning: 0 for new point
  // types, else the count when under 2^32, else 0 in LAS 1.4 or U32_MAX otherwise.
  U32 legacy = 0;
  if (!writing_new_point_type) {
    legacy =
        points_written < (I64(1) << 32) ? U32(points_written) : (writing_las_1_4 ? 0 : U32_MAX);
  }
  bool ok = seek_field(s, header_start, LASfield::number_of_point_records) && s->put32(legacy);
  if (ok && writing_las_1_4) {
    ok = seek_field(s, header_start, LASfield::extended_number_of_point_records) &&
         s->put64(U64(points_written));
  }
  // A refused write is told by close, with the reason.
  if ((!ok || !s->seek_end()) && s->error() == 0) {
    print_error("updating header->number_of_point_records\n");
  }
}
