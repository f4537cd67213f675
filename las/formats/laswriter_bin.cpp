/*
 * Writes points as fixed-size binary records after a 56-byte header. Both open overloads go
 * through open_target and then write_header, which sets the shared version, integer units, origin,
 * time and colour flags that write_point uses for every record. Each record holds integer
 * coordinates, classification, a return code, a line number and intensity in one of two layouts,
 * then optional time and colour. close rewrites the point count in the header when the number
 * written differs from it.
 */
#include "las/formats/laswriter_bin.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "las/core/fields.hpp"
#include "las/core/messages.hpp"
#include "las/io/file_opening.hpp"

namespace {
const I32 kVersionWide = 20020715;
const I32 kVersionNarrow = 20010712;

// Codes the return as 0 when the point has fewer than two returns, 1 for the first of several, 2
// for any in between and 3 otherwise. With three returns, numbers 1, 2 and 3 give 1, 2 and 3.
U8 echo_of(const LASpoint& p) {
  const U32 r = p.extended_layout ? p.extended_return_number : p.return_number;
  const U32 n = p.extended_layout ? p.extended_number_of_returns : p.number_of_returns;
  if (n < 2) return 0;
  if (r == 1) return 1;
  if (r < n) return 2;
  return 3;
}

I32 clamp_i32(I64 v) {
  // Saturates instead of wrapping, so a coordinate far outside the grid lands on the nearest I32
  // bound.
  return I32(std::min<I64>(std::max<I64>(v, INT32_MIN), INT32_MAX));
}
}  // namespace

bool LASwriterBIN::open(const char* file_name, const LASheader* header, const char* version_text,
                        I32 io_buffer_size) {
  if (!argument_given(header, "LASheader")) return false;
  if (!open_target(file_name, "wb", io_buffer_size)) return false;
  if (!write_header(header, version_text)) {
    abandon();
    return false;
  }
  return true;
}

bool LASwriterBIN::open(FILE* f, const LASheader* header, const char* version_text) {
  if (!argument_given(header, "LASheader")) return false;
  if (!open_target(f)) return false;
  if (!write_header(header, version_text)) {
    abandon();
    return false;
  }
  return true;
}

bool LASwriterBIN::write_header(const LASheader* h, const char* version_text) {
  // Any version text containing "ts16" picks the 20-byte record layout; anything else, nullptr
  // included, picks the 16-byte one.
  version = (version_text && strstr(version_text, "ts16")) ? kVersionWide : kVersionNarrow;
  // The smallest of the three scales sets one unit for all axes, so no axis loses resolution.
  const F64 s = std::min({h->x_scale_factor, h->y_scale_factor, h->z_scale_factor});
  // The negated comparisons also reject NaN, and the bound keeps 1/s inside I32.
  if (!(s > 0.0) || !(1.0 / s < 2147483648.0)) {
    print_error("scale factor %g cannot be written as BIN units\n", s);
    return false;
  }
  // Example: scale 0.01 and x offset 500 give units 100 and origin[0] -50000, so x 512.34 is later
  // written as 1234.
  units = I32(1.0 / s);
  // A scale above 1 truncates to 0 units, which is raised to 1.
  if (units < 1) units = 1;
  origin[0] = -h->x_offset / s;
  origin[1] = -h->y_offset / s;
  origin[2] = -h->z_offset / s;
  const U8 f = h->point_data_format;
  // The LAS 1.4 formats carry time (and 7, 8 and 10 colour) as well.
  has_time = f == 1 || f == 3 || f == 4 || f == 5 || (f >= 6 && f <= 10);
  has_color = f == 2 || f == 3 || f == 5 || f == 7 || f == 8 || f == 10;
  // A legacy count of 0 falls back to the extended count, cut to 32 bits.
  const U32 count = h->number_of_point_records ? h->number_of_point_records
                                               : U32(h->extended_number_of_point_records);
  const I32 header_size = 56, recognition = 970401, time_flag = has_time, color_flag = has_color;
  FieldWriter out(stream.get(), "BIN header.");
  // Field order fixes the offsets: the count sits at byte 16, which close rewrites. Seven I32
  // fields, four recognition bytes and three F64 origins make 56 bytes.
  const bool ok = out.value(header_size, "size") && out.value(version, "version") &&
                  out.value(recognition, "recog_val") && out.bytes("CXYZ", 4, "recog_str") &&
                  out.value(count, "npoints") && out.value(units, "units") &&
                  out.value(origin[0], "origin_x") && out.value(origin[1], "origin_y") &&
                  out.value(origin[2], "origin_z") && out.value(time_flag, "time") &&
                  out.value(color_flag, "color");
  if (!ok) return false;
  // The count already written needs no patch when it comes true; a stream
  // that cannot seek then has nothing to complain about.
  point_count = count;
  points_written = 0;
  return true;
}

bool LASwriterBIN::write_point(const LASpoint* p) {
  if (!is_open()) return false;
  const I32 xyz[3] = {clamp_i32(side_round(p->get_x() * units + origin[0])),
                      clamp_i32(side_round(p->get_y() * units + origin[1])),
                      clamp_i32(side_round(p->get_z() * units + origin[2]))};
  // Sized for the largest record: 20 bytes for the wide layout plus 4 of time and 4 of colour. The
  // narrow layout starts at 16.
  U8 record[28];
  U32 n = 0;
  auto put = [&](const void* at, U32 size) {
    memcpy(record + n, at, size);
    n += size;
  };
  const U8 echo = echo_of(*p);
  const U8 klass = U8(p->classification);
  if (version == kVersionWide) {
    const U8 flag = 0, mark = 0;
    const U16 line = p->point_source_ID, intensity = p->intensity;
    put(xyz, 12);
    put(&klass, 1);
    put(&echo, 1);
    put(&flag, 1);
    put(&mark, 1);
    put(&line, 2);
    put(&intensity, 2);
  } else {
    // Only the low byte of the point source ID is kept. The echo code goes into the top two bits
    // above 14 intensity bits, so intensity 20000 is stored as 3616.
    const U8 line = U8(p->point_source_ID & 0xFF);
    const U16 echo_intensity = U16((echo << 14) | (p->intensity & 0x3FFF));
    put(&klass, 1);
    put(&line, 1);
    put(&echo_intensity, 2);
    put(xyz, 12);
  }
  if (has_time) {
    // Units of 0.2 ms; only the low 32 bits have room.
    const F64 ticks = std::floor(p->gps_time / 0.0002 + 0.5);
    // Example: gps_time 1.0 gives 5000 ticks. A tick count outside I64 is written as 0.
    const U32 time = double_fits_i64(ticks) ? U32(U64(I64(ticks))) : 0;
    put(&time, 4);
  }
  if (has_color) {
    // Each 16-bit channel keeps its high byte.
    const U8 rgba[4] = {U8(p->rgb[0] >> 8), U8(p->rgb[1] >> 8), U8(p->rgb[2] >> 8), 0};
    put(rgba, 4);
  }
  if (!stream->write_bytes(record, n)) return write_failed(stream->error());
  points_written++;
  return true;
}

I64 LASwriterBIN::close(bool update_npoints) {
  if (!is_open()) return 0;
  // When the header count already matches, nothing is rewritten.
  if (update_npoints && points_written != point_count) {
    if (stream->is_seekable()) {
      const U32 count = U32(points_written);
      // The position is restored to the end after the count is rewritten.
      const I64 end = stream->tell();
      if (!stream->seek(16) || !stream->put32(count) || !stream->seek(end)) {
        print_error("updating the BIN point count failed\n");
      }
    } else {
      print_error("stream not seekable. cannot update header from %lld to %lld points.\n",
                  (long long)point_count, (long long)points_written);
    }
  }
  // point_count takes the written number even when the rewrite failed or was impossible.
  point_count = points_written;
  points_written = 0;
  return finish();
}
