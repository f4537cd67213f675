/*
 * Reads QFIT laser records. open finds the byte order from the record length at the start of the
 * file, reads the header record and the offset of the first point, and derives the point count
 * from the file size. It then sets up a header with point format 1 and three or four extra
 * attributes. Each read_record call reads one raw record into `record` and decodes its 32-bit
 * words, through word, into the point and into the extra bytes at the offsets open stored in the
 * *_at fields.
 */
#include "las/formats/lasreader_qfit.hpp"

#include <cstring>

#include "las/core/fields.hpp"
#include "las/core/lasattribute.hpp"
#include "las/core/messages.hpp"

namespace {
bool valid_length(I32 length) {
  return length == 40 || length == 48 || length == 56;
}

I32 swapped(I32 v) {
  const U32 u = U32(v);
  // Reverses the four bytes, so 0x30000000 becomes 0x00000030.
  return I32((u >> 24) | ((u >> 8) & 0xFF00) | ((u << 8) & 0xFF0000) | (u << 24));
}

I32 from_le(const U8* b) {
  return I32(U32(b[0]) | (U32(b[1]) << 8) | (U32(b[2]) << 16) | (U32(b[3]) << 24));
}

// An I32 attribute with a scale of 0.001, as the record's angles are kept.
LASextraAttribute angle_attribute(const char* name, const char* description) {
  LASextraAttribute a(6, name, description);
  a.set_scale(0.001);
  return a;
}
}  // namespace

I32 LASreaderQFIT::word(int k) const {
  // Word k is bytes 4k to 4k+3 of the current record, assembled little-endian first.
  const I32 v = from_le(record + 4 * k);
  return big_endian ? swapped(v) : v;
}

bool LASreaderQFIT::open(const char* file_name) {
  if (!open_stream(file_name)) return false;
  ByteStreamIn& in = *stream;
  FieldReader fields(stream.get());

  U8 bytes[4];
  if (!fields.quiet(bytes, 4)) {
    print_error("reading QFIT header\n");
    close(true);
    return false;
  }
  I32 length = from_le(bytes);
  big_endian = false;
  // A length that is not valid as little-endian is tried swapped: bytes 00 00 00 30 read as
  // 0x30000000 and swap to 48, which marks the file big-endian.
  if (!valid_length(length)) {
    length = swapped(length);
    big_endian = true;
    if (!valid_length(length)) {
      print_error("corrupt QFIT header.\n");
      close(true);
      return false;
    }
  }
  record_size = U32(length);
  if (!fields.quiet(record, record_size)) {
    print_error("reading %d bytes until point start offset from QFIT header\n", length);
    close(true);
    return false;
  }
  if (!fields.quiet(bytes, 4)) {
    print_error("reading point start offset from QFIT header\n");
    close(true);
    return false;
  }
  I32 offset = from_le(bytes);
  if (big_endian) offset = swapped(offset);
  const I64 header_end = in.tell();
  I64 file_size = -1;
  if (in.seek_end(0)) file_size = in.tell();
  // The points start after what was read of the header and inside the file.
  if (file_size < 0 || offset < header_end || offset > file_size) {
    print_error("QFIT point start offset %d outside of the file\n", offset);
    close(true);
    return false;
  }
  data_start = offset;
  // Trailing bytes that do not fill a record are ignored: 5000 bytes after the offset with 48-byte
  // records give 104 points.
  const I64 total = (file_size - data_start) / record_size;
  if (total > I64(U32(0xFFFFFFFF))) {
    print_error("QFIT file holds more than 2^32 points\n");
    close(true);
    return false;
  }

  header.reset();
  fill_header_texts("LASreaderQFIT", file_name);
  header.point_data_format = 1;
  // Coordinates stay integer words under these scales, so a word of 45000000 is 45.0 in x.
  header.x_scale_factor = header.y_scale_factor = 0.000001;
  header.z_scale_factor = 0.001;
  header.x_offset = header.y_offset = header.z_offset = 0.0;

  LASextraAttribute azimuth = angle_attribute("scan azimuth", "Scan Azimuth (degrees X 1,000)");
  azimuth.options |= 2 | 4;  // min and max valid
  const I64 lowest = 0, highest = 360000;
  memcpy(azimuth.min[0], &lowest, 8);
  memcpy(azimuth.max[0], &highest, 8);
  struct Wanted {
    LASextraAttribute attribute;
    const char* message;
    I32* at;
  };
  Wanted wanted[4] = {
      {azimuth, "scan_azimuth", &azimuth_at},
      {angle_attribute("pitch", "Pitch (degrees X 1,000)"), "pitch", &pitch_at},
      {angle_attribute("roll", "Roll (degrees X 1,000)"), "roll", &roll_at},
      {LASextraAttribute(1, "pulse width", "Pulse Width (digitizer samples)"), "pulse width",
       &pulse_at},
  };
  azimuth_at = pitch_at = roll_at = pulse_at = -1;
  // Only 48-byte records get the pulse width attribute, so pulse_at stays -1 for the other
  // lengths.
  const int attributes = record_size == 48 ? 4 : 3;
  for (int k = 0; k < attributes; k++) {
    const I32 index = header.add_attribute(wanted[k].attribute);
    if (index < 0) {
      print_error("initializing attribute %s\n", wanted[k].message);
      close(true);
      return false;
    }
    *wanted[k].at = header.attribute_starts[index];
  }
  if (!header.update_attributes_vlr()) {
    print_error("initializing attribute %s\n", "scan_azimuth");
    close(true);
    return false;
  }
  header.point_data_record_length = U16(28 + header.get_attributes_size());
  if (!init_point_layout()) return false;

  // The size gives the count already; the pass finds the box.
  point_count = total;
  if (!survey_records(U32(total), [] {})) {
    print_error("cannot seek to the first QFIT point\n");
    close(true);
    return false;
  }
  return true;
}

bool LASreaderQFIT::read_record(bool report) {
  try {
    stream->read_bytes(record, record_size);
  } catch (const EndOfData&) {
    if (report) print_error("reading QFIT point after %u of %u\n", count, U32(point_count));
    return false;
  }
  point.gps_time = 0.001 * word(0);
  I32 longitude = word(2);
  // Longitudes above 180 degrees wrap to negative ones: 270000000 becomes -90000000, which is
  // -90.0 at the x scale.
  if (longitude > 180000000) longitude -= 360000000;
  point.X = longitude;
  point.Y = word(1);
  point.Z = word(3);
  point.intensity = U16(word(5) & 0xFFFF);
  const I32 azimuth = word(6);
  // Shifts the azimuth by 180 degrees and clamps it to the 8-bit range: 90000 gives 90 - 180 =
  // -90, while 360000 gives 180 and is held at 127.
  const I64 angle = round_half_away(azimuth * 0.001 - 180.0);
  point.scan_angle_rank = I8(angle < -128 ? -128 : (angle > 127 ? 127 : angle));
  U8* extra = point.extra_bytes.data();
  const I32 values[3] = {azimuth, word(7), word(8)};
  const I32 at[3] = {azimuth_at, pitch_at, roll_at};
  // The three angles are copied as raw 32-bit words, already in the thousandths that their 0.001
  // scale expects.
  for (int k = 0; k < 3; k++) memcpy(extra + at[k], &values[k], 4);
  if (pulse_at >= 0) extra[pulse_at] = U8(word(10) & 0xFF);
  point.return_number = 1;
  point.number_of_returns = 1;
  count++;
  return true;
}
