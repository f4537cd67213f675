/*
 * Writes points as QFIT records. check_and_choose rejects headers whose bounding box is not in
 * degrees, settles the record length and finds the extra-byte offsets of azimuth, pitch, roll and
 * pulse width; write_header then emits two header records of that length. write_point turns each
 * point into fourteen 32-bit words and writes the first `length` bytes of them. Both open
 * overloads run these steps before any point, and close only resets the counts, because
 * write_header records no point count.
 */
#include "las/formats/laswriter_qfit.hpp"

#include <algorithm>
#include <cstring>

#include "las/core/messages.hpp"
#include "las/io/file_opening.hpp"

namespace {
const char kCredit[] = "trevalon point library, QFIT output";
const int kVersion = 200304;

// Saturates rather than wraps when a rounded value leaves the I32 range.
I32 clamp_i32(I64 v) {
  return I32(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
}

// Raw value of 4 (or 1) bytes at `at`, 0 when the point's extra bytes are short.
I32 extra_i32(const LASpoint* p, I32 at) {
  // Rejects an absent attribute (negative offset) and any 4 bytes that would run past either the
  // declared extra-byte count or the stored bytes; memcpy reads them at any alignment.
  if (at < 0 || at + 4 > p->extra_bytes_count || size_t(at + 4) > p->extra_bytes.size()) return 0;
  I32 v;
  memcpy(&v, p->extra_bytes.data() + at, 4);
  return v;
}
}  // namespace

bool LASwriterQFIT::check_and_choose(const LASheader* h, I32 record_length) {
  if (!argument_given(h, "LASheader")) return false;
  // Anything at or beyond ±361 on x or y fails the open.
  if (!(h->min_x > -361 && h->min_y > -361 && h->max_x < 361 && h->max_y < 361)) {
    print_error("bounding box (%g %g / %g %g) exceeds longitude / latitude\n", h->min_x, h->min_y,
                h->max_x, h->max_y);
    return false;
  }
  const I32 pulse = h->get_attribute_index("pulse width");
  if (record_length == 0) {
    record_length = pulse >= 0 ? 48 : 40;
  } else if (record_length != 40 && record_length != 48 && record_length != 56) {
    print_warning("version %d of QFIT unknown ... using 48\n", record_length);
    record_length = 48;
  }
  length = record_length;
  // Uses exact comparison: only this scale and offset combination lets write_point copy the stored
  // integers. Any other header makes it rescale from the real coordinates.
  raw_coordinates = h->x_scale_factor == 0.000001 && h->y_scale_factor == 0.000001 &&
                    h->z_scale_factor == 0.001 && h->x_offset == 0.0 && h->y_offset == 0.0 &&
                    h->z_offset == 0.0;
  auto start = [&](const char* name) {
    const I32 index = h->get_attribute_index(name);
    return index < 0 ? -1 : h->attribute_starts[index];
  };
  azimuth_at = start("scan azimuth");
  pitch_at = start("pitch");
  roll_at = start("roll");
  pulse_at = pulse < 0 ? -1 : h->attribute_starts[pulse];
  return true;
}

bool LASwriterQFIT::write_header() {
  // Zero-filled, so the text fields are padded with zeros to the record length.
  U8 first[56] = {}, second[56] = {};
  memcpy(first, &length, 4);
  char version[64];
  snprintf(version, sizeof(version), "via LASwriterQFIT (version %d)", kVersion);
  // The version text is cut to fit after the 4-byte length word.
  memcpy(first + 4, version, std::min<size_t>(strlen(version), size_t(length - 4)));
  if (!stream->put32(U32(length))) {
    print_error("while writing version of QFIT header\n");
    return false;
  }
  if (!stream->write_bytes(first + 4, U32(length - 4))) {
    print_error("writing first header record of QFIT header\n");
    return false;
  }
  if (!stream->put32(U32(-9000000))) {
    print_error("while writing -9000000 into QFIT header\n");
    return false;
  }
  // This word states where points begin, right after the two header records: 80 for 40-byte
  // records.
  if (!stream->put32(U32(2 * length))) {
    print_error("while writing offset into QFIT header\n");
    return false;
  }
  // The second record's text fills the bytes after its two words, cut to length - 8.
  memcpy(second, kCredit, std::min<size_t>(sizeof(kCredit) - 1, size_t(length - 8)));
  if (!stream->write_bytes(second, U32(length - 8))) {
    print_error("writing second header record of QFIT header\n");
    return false;
  }
  point_count = 0;
  points_written = 0;
  return true;
}

bool LASwriterQFIT::open(const char* file_name, const LASheader* header, I32 record_length,
                         I32 io_buffer_size) {
  if (!argument_given(file_name, "file name")) return false;
  if (!check_and_choose(header, record_length)) return false;
  if (!open_target(file_name, "wb", io_buffer_size)) return false;
  if (!write_header()) {
    abandon();
    return false;
  }
  return true;
}

bool LASwriterQFIT::open(FILE* f, const LASheader* header, I32 record_length) {
  if (!argument_given(f, "file")) return false;
  if (!check_and_choose(header, record_length)) return false;
  if (!open_target(f)) return false;
  if (!write_header()) {
    abandon();
    return false;
  }
  return true;
}

bool LASwriterQFIT::write_point(const LASpoint* p) {
  if (!is_open()) return false;
  // Words the point does not fill stay 0. With 40-byte records only words 0 to 9 reach the file,
  // so pulse width needs 48 or 56.
  I32 words[14] = {};
  const I64 time = side_round(p->gps_time / 0.001);
  // Time is counted in thousandths of gps_time and stored as an absolute value.
  words[0] = clamp_i32(time < 0 ? -time : time);
  I64 latitude, longitude, elevation;
  if (raw_coordinates) {
    latitude = p->Y, longitude = p->X, elevation = p->Z;
  } else {
    latitude = side_round(p->get_y() * 1000000.0);
    longitude = side_round(p->get_x() * 1000000.0);
    elevation = side_round(p->get_z() * 1000.0);
  }
  // Western longitudes wrap into 0 to 360 degrees: -75.5 degrees becomes -75500000 + 360000000 =
  // 284500000.
  if (longitude < 0) longitude += 360000000;
  words[1] = clamp_i32(latitude);
  words[2] = clamp_i32(longitude);
  words[3] = clamp_i32(elevation);
  words[5] = p->intensity;
  // Without a scan azimuth attribute, the scan angle rank times 1000 takes its place.
  words[6] = azimuth_at >= 0 ? extra_i32(p, azimuth_at)
                             : clamp_i32(side_round(p->scan_angle_rank * 1000.0));
  words[7] = extra_i32(p, pitch_at);
  words[8] = extra_i32(p, roll_at);
  if (length >= 48 && pulse_at >= 0 && pulse_at < p->extra_bytes_count) {
    // Only the single byte at the pulse width offset is stored.
    words[10] = p->extra_bytes[size_t(pulse_at)];
  }
  if (!stream->write_bytes(reinterpret_cast<const U8*>(words), U32(length))) {
    return write_failed(stream->error());
  }
  points_written++;
  return true;
}

// The update flag is ignored, since the header carries no count to rewrite.
I64 LASwriterQFIT::close(bool) {
  if (!is_open()) return 0;
  point_count = points_written;
  points_written = 0;
  return finish();
}
