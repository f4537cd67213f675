// Writer for LAS 1.0 to 1.4 files (and VZK files once compression is asked for).
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "las/core/lasheader_fields.hpp"
#include "las/io/laswriter.hpp"

class ByteStreamOut;
class ByteStreamOutFileBuffered;
class LASrecordWriter;
namespace platform {
class OutputFile;
}

class LASwriterLAS : public LASwriter {
 public:
  LASwriterLAS();
  ~LASwriterLAS() override;

  // compressor: 0 none, 2 chunked, 3 layered chunked; requested_version 0 is
  // the default; chunk_size below 0 keeps the default, 0 asks for adaptive chunks.
  bool open(const char* file_name, const LASheader* header, U32 compressor = 0,
            I32 requested_version = 0, I32 chunk_size = -1, I32 io_buffer_size = 262144);
  // Standard output is accepted; the handle stays the caller's.
  bool open(FILE* file, const LASheader* header, U32 compressor = 0, I32 requested_version = 0,
            I32 chunk_size = -1);
  // Measures the size an output would have.
  bool open_nil(const LASheader* header, U32 compressor = 0, I32 requested_version = 0,
                I32 chunk_size = -1);
  // Writes to a stream the caller keeps owning.
  bool open(ByteStreamOut* stream, const LASheader* header, U32 compressor = 0,
            I32 requested_version = 0, I32 chunk_size = -1);
  // Writes to a stream that the writer deletes on close.
  bool open(std::unique_ptr<ByteStreamOut> stream, const LASheader* header, U32 compressor = 0,
            I32 requested_version = 0, I32 chunk_size = -1);

  bool write_point(const LASpoint* point) override;
  bool chunk() override;
  bool update_header(const LASheader* header, bool use_inventory = false,
                     bool update_extra_bytes = false) override;
  // A file opened by name gets its name here, once complete; -1 after a
  // failed write, with the older file of that name untouched.
  I64 close(bool update_npoints = true) override;
  void discard() override;

  ByteStreamOut* get_stream() const { return stream; }
  // The item list of the records written.
  const std::vector<LASitem>& get_items() const { return items; }
  // Where the data of the original-counts record went (0 without one).
  I64 get_lasoriginal_position() const { return lasoriginal_position; }

 private:
  // The header and the records before the points, in stored order.
  bool write_header(const LASheader& header, const class Vorzak* config, U8 point_type,
                    U16 record_length);
  bool decide_version(const LASheader& header, U8* version_major, U8* version_minor);
  bool count_records(const LASheader& header, const Vorzak* config, U32* offset_to_point_data,
                     U32* number_of_vlrs) const;
  bool write_public_header(const LASheader& header, const Vorzak* config, U8 point_type,
                           U16 record_length, U8 version_major, U8 version_minor,
                           U32 offset_to_point_data, U32 number_of_vlrs);
  U64 expected_waveform_start(const LASheader& header, const Vorzak* config,
                              U32 offset_to_point_data, U16 record_length);
  bool write_extended_fields(const LASheader& header, const Vorzak* config,
                             U32 offset_to_point_data, U16 record_length);
  bool write_user_data(const std::vector<U8>& data, U32 size, const char* name);
  bool write_vlrs(const LASheader& header);
  bool write_compressor_record(const Vorzak& config);
  bool write_lasoriginal(const LASheader& header);
  bool check_point_data_offset(U32 offset_to_point_data) const;
  bool check_layout(const LASpoint* point);
  // True when the stream refused a write; says so once, with the reason.
  bool report_write_error();
  // Drops the output after a failure; -1.
  I64 abandon();
  // Lets go of the stream and what was kept for its end; the counts start over.
  void release_stream();

  bool update_from_inventory();
  bool update_from_header(const LASheader& header);
  bool update_extra_bytes_vlr(const LASheader& header);
  // What close appends after the points, and the header fields it patches.
  void write_waveform_record();
  void write_evlrs();
  void patch_start(LASfield id, I64 written, I64 start);
  void patch_point_count();

  std::unique_ptr<platform::OutputFile> output;  // only when opened by name
  std::string output_name;
  bool write_error_reported = false;
  ByteStreamOut* stream = nullptr;
  std::unique_ptr<ByteStreamOut> owned_stream;
  ByteStreamOutFileBuffered* buffered = nullptr;  // owned_stream, when opened by name
  std::unique_ptr<LASrecordWriter> writer;
  std::vector<LASitem> items;
  I64 header_start = 0;
  U8 written_version_minor = 2;
  U8 written_point_type = 0;
  U16 written_record_length = 0;
  bool writing_las_1_4 = false;
  bool writing_new_point_type = false;
  U32 written_evlr_count = 0;
  I64 written_evlr_start = 0;
  std::vector<LASvlrRecord> evlrs;  // copied at open, written at close
  bool writing_waveform_field = false;
  // The waveform data packet record of a LAS 1.3 file, written after the
  // points on close, and the start announced for it.
  std::unique_ptr<LASvlrRecord> waveform;
  // In LAS 1.4 the packets are one of the EVLRs: its index, or -1.
  I64 waveform_evlr = -1;
  U64 written_waveform_start = 0;
  I64 lasoriginal_position = 0;
  // The layout of the last point checked against the writer's items.
  const LASpoint* checked_point = nullptr;
  const LASitem* checked_items = nullptr;
};
