// Bytes read as text points: the first byte picks the parse string and the
// layout (plain, PTS, PTX; stream or file with populate), the second the
// lines to skip, the rest is the text. Every point read is written back as
// text.
#include <cstdint>
#include <cstdio>
#include <string>

#include "las/core/platform.hpp"
#include "las/formats/lasreader_txt.hpp"
#include "las/formats/laswriter_txt.hpp"

namespace {

// Picked by the low four bits of the first byte.
const char* const kParse[16] = {"xyz",     "xyzti",    "xyzRGB", "xyztRGBI", "xyzo",  "xyz01",
                                "xyziRGB", "xyzc",     "xyzHJ",  "xyzsi",    "xyzEa", "xyz(1)",
                                "xyzrnhk", "xyzgoled", "xyzup",  "txyz"};

std::string scratch_file() {
  return "/tmp/txt_fuzz." + std::to_string(platform::process_id()) + ".txt";
}

// Points are still read when the sink or the writer fails to open, but only up to 100000; with
// seek_back and more than one point the reader then seeks to the middle, so 7 points read give
// seek(3).
void read_and_write(LASreaderTXT& reader, bool seek_back) {
  FILE* sink = fopen("/dev/null", "w");
  LASwriterTXT writer;
  const bool writing = sink && writer.open(sink, &reader.header, nullptr, nullptr);
  I64 n = 0;
  while (reader.read_point() && n < 100000) {
    if (writing) writer.write_point(&reader.point);
    n++;
  }
  if (writing) writer.close();
  if (sink) fclose(sink);
  if (seek_back && n > 1) reader.seek(n / 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const U8 mode = data[0];
  // Only the low two bits count, so 0 to 3 lines are skipped.
  const U32 skip = data[1] & 3;
  const char* parse = kParse[mode & 15];
  // Bits 4 and 5 choose the layout: 0x10 is PTS, 0x20 PTX, and 0x00 or 0x30 plain text.
  const bool pts = (mode & 0x30) == 0x10;
  const bool ptx = (mode & 0x30) == 0x20;
  const bool as_file = (mode & 0x40) != 0;
  const bool populate = (mode & 0x80) != 0;
  LASreaderTXT reader;
  reader.set_pts(pts);
  reader.set_ptx(ptx);
  LASreaderTXT::Attribute a;
  a.data_type = 4;  // I16
  a.name = "short";
  a.scale = 0.1;
  // Both extra attributes are added before either open, so the stream and file paths parse them
  // alike.
  reader.add_attribute(a);
  a.data_type = 10;  // F64
  a.name = "double";
  a.scale = 1.0;
  reader.add_attribute(a);
  const uint8_t* text = data + 2;
  const size_t length = size - 2;
  if (as_file) {
    const std::string name = scratch_file();
    FILE* f = fopen(name.c_str(), "wb");
    if (!f) return 0;
    const bool written = fwrite(text, 1, length, f) == length;
    fclose(f);
    // Only the file path passes `populate` and seeks back after reading; the stream path does
    // neither.
    if (written && reader.open(name.c_str(), 0, parse, skip, populate)) {
      read_and_write(reader, true);
      reader.close();
    }
    remove(name.c_str());
    return 0;
  }
  // The input is read in place through a read-only memory stream, with no copy to a file.
  FILE* stream = fmemopen(const_cast<uint8_t*>(text), length, "rb");
  if (!stream) return 0;
  if (reader.open(stream, nullptr, 0, parse, skip)) {
    read_and_write(reader, false);
    reader.close();
  }
  fclose(stream);
  return 0;
}
