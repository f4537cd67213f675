/*
 * Wraps an inner reader and writes each point it delivers to a FILE handle, through a LAS writer
 * opened on the copied header; when the inner reader runs dry, the writer is closed and dropped,
 * so later passes only deliver points.
 */
#include "las/io/lasreader_pipeon.hpp"

#include "las/core/messages.hpp"
#include "las/io/laswriter_las.hpp"

LASreaderPipeOn::LASreaderPipeOn(FILE* out) : output(out) {}

LASreaderPipeOn::~LASreaderPipeOn() = default;

bool LASreaderPipeOn::open(std::unique_ptr<LASreader> reader) {
  if (!adopt(std::move(reader), "piped input")) return false;
  writer = std::make_unique<LASwriterLAS>();
  if (!writer->open(output, &header, 0, 0, 50000)) {
    print_error("opening laswriterlas to stdout\n");
    writer.reset();
    return false;
  }
  point_count = header.number_of_point_records ? I64(header.number_of_point_records)
                                               : I64(header.extended_number_of_point_records);
  points_read = 0;
  return true;
}

bool LASreaderPipeOn::fetch_point() {
  if (inner && inner->read_point()) {
    point.copy_from(inner->point);
    // A failed write drops the writer: the point is still delivered, but nothing more is written.
    if (writer && !writer->write_point(&point)) {
      print_error("writing point %lld to stdout failed\n", (long long)points_read);
      writer.reset();
    }
    points_read++;
    return true;
  }
  if (inner) take_status(*inner);
  // One copy goes down the pipe; later passes only deliver.
  if (writer) {
    writer->close(true);
    writer.reset();
  }
  point.clear_values();
  return false;
}
