/*
 * Reads points from a binary file with a 56-byte header and fixed-size records. open() reads and
 * checks the header, derives the record size and a LAS point data format from the time and color
 * flags, and sets scale and offsets from the unit count and origin. It then surveys the records to
 * count first and other returns and to notice a file shorter than announced. read_record() decodes
 * one record of either layout, then the optional time and color, and counts the record only once
 * all of it was read.
 */
#include "las/formats/lasreader_bin.hpp"

#include <cstring>

#include "las/core/fields.hpp"
#include "las/core/messages.hpp"

namespace {
// Any other version uses the 16-byte layout.
const I32 kVersionWide = 20020715;  // 20-byte records
const I32 kRecognition = 970401;
const U32 kHeaderSize = 56;

// Echo value to return number and number of returns.
void apply_echo(LASpoint& p, U32 echo) {
  switch (echo) {
    case 0:
      p.return_number = 1, p.number_of_returns = 1;
      break;
    case 1:
      p.return_number = 1, p.number_of_returns = 2;
      break;
    case 3:
      p.return_number = 2, p.number_of_returns = 2;
      break;
    default:
      p.return_number = 2, p.number_of_returns = 3;
  }
}
}  // namespace

bool LASreaderBIN::open(const char* file_name) {
  if (!open_stream(file_name)) return false;

  I32 header_size = 0, recognition = 0, units = 0, time_flag = 0, color_flag = 0;
  U32 point_total = 0;
  char recog_str[4];
  F64 origin[3];
  FieldReader in(stream.get(), "", nullptr);  // one message for the whole header
  // The && chain stops at the first field that fails to read.
  const bool read = in.value(header_size, "size") && in.value(version, "version") &&
                    in.value(recognition, "recog_val") && in.bytes(recog_str, 4, "recog_str") &&
                    in.value(point_total, "npoints") && in.value(units, "units") &&
                    in.value(origin[0], "origin_x") && in.value(origin[1], "origin_y") &&
                    in.value(origin[2], "origin_z") && in.value(time_flag, "time") &&
                    in.value(color_flag, "color");
  if (!read) {
    print_error("reading BIN header\n");
    close(true);
    return false;
  }
  // Records are taken to start right after 56 bytes, so another size would misplace every record.
  if (header_size != I32(kHeaderSize)) {
    print_error("corrupt BIN header. size != 56.\n");
    close(true);
    return false;
  }
  if (recognition != kRecognition) {
    print_error("corrupt BIN header. recog_val %d != 970401.\n", recognition);
    close(true);
    return false;
  }
  if (strncmp(recog_str, "CXYZ", 4) != 0) {
    print_error("corrupt BIN header. recog_str != CXYZ.\n");
    close(true);
    return false;
  }
  // A zero or negative unit count would give an infinite or mirrored scale.
  if (units <= 0) {
    print_error("corrupt BIN header. units %d is not positive.\n", units);
    close(true);
    return false;
  }
  has_time = time_flag != 0;
  has_color = color_flag != 0;
  // A wide record with time and color takes 20 + 4 + 4 = 28 bytes.
  record_size = (version == kVersionWide ? 20 : 16) + (has_time ? 4 : 0) + (has_color ? 4 : 0);
  announced = point_total;
  data_start = kHeaderSize;

  header.reset();
  fill_header_texts("LASreaderBIN", file_name);
  // Time alone gives format 1, color alone 2 and both 3. The lengths are those of LAS formats 0 to
  // 3.
  header.point_data_format = U8((has_time ? 1 : 0) + (has_color ? 2 : 0));
  static const U16 kLengths[4] = {20, 28, 26, 34};
  header.point_data_record_length = kLengths[header.point_data_format];
  // A coordinate is X * scale + offset = (X - origin) / units: units 100, origin 5000 and X 12345
  // give 73.45.
  const F64 scale = 1.0 / units;
  header.x_scale_factor = header.y_scale_factor = header.z_scale_factor = scale;
  header.x_offset = -origin[0] * scale;
  header.y_offset = -origin[1] * scale;
  header.z_offset = -origin[2] * scale;
  if (!init_point_layout()) return false;

  U32 by_return[2] = {0, 0};
  // Slot 0 counts first returns and slot 1 every other return.
  if (!survey_records(announced, [&] { by_return[point.return_number == 1 ? 0 : 1]++; })) {
    print_error("cannot seek to the first BIN point\n");
    close(true);
    return false;
  }
  if (point_count < announced) set_truncated(point_count, announced);
  header.number_of_points_by_return[0] = by_return[0];
  header.number_of_points_by_return[1] = by_return[1];
  header.extended_number_of_points_by_return[0] = by_return[0];
  header.extended_number_of_points_by_return[1] = by_return[1];
  return true;
}

bool LASreaderBIN::read_record(bool report) {
  ByteStreamIn& in = *stream;
  const bool wide = version == kVersionWide;
  try {
    if (wide) {
      I32 xyz[3];
      U8 bytes[4];
      U16 line, intensity;
      in.read32LE(reinterpret_cast<U8*>(&xyz[0]));
      in.read32LE(reinterpret_cast<U8*>(&xyz[1]));
      in.read32LE(reinterpret_cast<U8*>(&xyz[2]));
      in.read_bytes(bytes, 4);
      in.read16LE(reinterpret_cast<U8*>(&line));
      in.read16LE(reinterpret_cast<U8*>(&intensity));
      point.X = xyz[0], point.Y = xyz[1], point.Z = xyz[2];
      // The low 5 bits are the class. In the wide layout, bytes 2 and 3 of this group are not
      // used.
      point.classification = bytes[0] & 31;
      apply_echo(point, bytes[1]);
      point.point_source_ID = line;
      point.intensity = intensity;
    } else {
      U8 bytes[2];
      U16 echo_intensity;
      I32 xyz[3];
      in.read_bytes(bytes, 2);
      in.read16LE(reinterpret_cast<U8*>(&echo_intensity));
      in.read32LE(reinterpret_cast<U8*>(&xyz[0]));
      in.read32LE(reinterpret_cast<U8*>(&xyz[1]));
      in.read32LE(reinterpret_cast<U8*>(&xyz[2]));
      point.classification = bytes[0] & 31;
      point.point_source_ID = bytes[1];
      // The 16-bit field holds intensity in its low 14 bits and the echo in its top 2: 0xC064 is
      // intensity 100, echo 3.
      point.intensity = echo_intensity & 0x3FFF;
      apply_echo(point, echo_intensity >> 14);
      point.X = xyz[0], point.Y = xyz[1], point.Z = xyz[2];
    }
  } catch (const EndOfData&) {
    // With report false the record is read without messages.
    if (report) {
      if (wide) {
        print_error("reading BIN point after %u of %u\n", count, announced);
      } else {
        print_error("reading BIN row after %u of %u\n", count, announced);
      }
    }
    return false;
  }
  if (has_time) {
    U32 time;
    try {
      in.read32LE(reinterpret_cast<U8*>(&time));
    } catch (const EndOfData&) {
      if (report) print_error("reading BIN time\n");
      return false;
    }
    // Time ticks are 0.0002 apart, so 5000 ticks give 1.0.
    point.gps_time = time * 0.0002;
  }
  if (has_color) {
    U8 rgba[4];
    try {
      in.read_bytes(rgba, 4);
    } catch (const EndOfData&) {
      if (report) print_error("reading BIN color\n");
      return false;
    }
    // 8-bit channels scale to 16 bits, so 255 becomes 65280. The fourth byte is read but not used.
    point.rgb[0] = U16(rgba[0] * 256);
    point.rgb[1] = U16(rgba[1] * 256);
    point.rgb[2] = U16(rgba[2] * 256);
  }
  // A record is counted only after every field of it was read.
  count++;
  return true;
}
