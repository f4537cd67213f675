#include "las/io/lasreader_stored.hpp"

#include <algorithm>

#include "las/codec/vorzak.hpp"
#include "las/core/bytestream_in.hpp"
#include "las/core/bytestream_out.hpp"
#include "las/core/messages.hpp"
#include "las/io/lasreader_las.hpp"
#include "las/io/laswriter_las.hpp"

namespace {

// The array grows as points arrive; the header count only sizes the start,
// and it may be damaged or wrong.
constexpr I64 kMaxInitialCapacity = I64(64) << 20;

}  // namespace

LASreaderStored::LASreaderStored() = default;

LASreaderStored::~LASreaderStored() = default;

bool LASreaderStored::open(std::unique_ptr<LASreader> reader) {
  memory.reset();
  in_array.reset();
  stored.clear();
  store_failed = false;
  if (!adopt(std::move(reader), "stored input")) return false;
  format = inner->get_format();
  const I64 count = header.number_of_point_records ? I64(header.number_of_point_records)
                                                   : I64(header.extended_number_of_point_records);
  out_array = std::make_unique<ByteStreamOutArrayLE>(
      std::min(std::max<I64>(2 * count, 4096), kMaxInitialCapacity));
  writer = std::make_unique<LASwriterLAS>();
  // The layered compressor is the only one for the point types of LAS 1.4.
  const bool point14 = !point.items.empty() && point.items[0].type == LASitem::POINT14;
  const U32 compressor = (point14 || header.point_data_format > 5) ? 3 : 2;
  if (!writer->open(out_array.get(), &header, compressor, 0, 50000)) {
    print_error("opening laswriterlas to streamoutarray\n");
    writer.reset();
    return false;
  }
  // Filters may drop points: what was written is patched in at the end.
  writer->point_count = 0;
  point_count = count;
  points_read = 0;
  return true;
}

I64 LASreaderStored::get_stored_bytes() const {
  if (!stored.empty()) return I64(stored.size());
  return out_array ? out_array->size() : 0;
}

LASreader* LASreaderStored::get_current() const {
  if (inner) return inner.get();
  return memory.get();
}

bool LASreaderStored::store_point() {
  if (store_failed) return false;
  if (!writer->write_point(&point)) {
    print_error("storing point %lld in memory failed\n", (long long)points_read);
    store_failed = true;
    set_failed();
    return false;
  }
  return true;
}

bool LASreaderStored::finish_storing() {
  take_status(*inner);
  inner->close(true);
  inner.reset();
  if (writer) {
    writer->close(true);
    writer.reset();
  }
  return !store_failed;
}

bool LASreaderStored::take_inner_point() {
  if (!inner->read_point()) return false;
  point.copy_from(inner->point);
  store_point();
  points_read++;
  return true;
}

bool LASreaderStored::fetch_point() {
  if (inner) {
    if (take_inner_point()) return true;
    finish_storing();
    point.clear_values();
    return false;
  }
  if (memory) {
    if (memory->read_point()) {
      point.copy_from(memory->point);
      points_read++;
      return true;
    }
    if (memory->failed()) set_failed();
    point.clear_values();
  }
  return false;
}

bool LASreaderStored::reopen() {
  if (inner) {
    // Stopping early must not lose the rest of a pipe that cannot be read twice.
    while (take_inner_point()) {
    }
    finish_storing();
  }
  if (store_failed) {
    print_error("could not keep all points of the input in memory\n");
    return false;
  }
  if (!in_array) {
    if (!out_array) {
      print_error("no streamoutarray\n");
      return false;
    }
    if (out_array->size() == 0) {
      print_error("nothing stored in streamoutarray\n");
      return false;
    }
    stored = out_array->take_data();
    out_array.reset();
    in_array = std::make_unique<ByteStreamInArrayLE>(stored.data(), I64(stored.size()));
  } else {
    in_array->seek(0);
  }
  memory = std::make_unique<LASreaderLAS>();
  if (!memory->open(in_array.get(), false, 0xFFFFFFFF)) {
    print_error("opening lasreaderlas from streaminarray\n");
    memory.reset();
    return false;
  }
  // Downstream the header should describe the input, not its copy in memory.
  std::shared_ptr<Vorzak> record = header.compressor_record;
  header.copy_from(memory->header);
  header.compressor_record = record;
  point_count = memory->point_count;
  points_read = 0;
  clear_status();
  return true;
}

void LASreaderStored::close(bool close_stream) {
  if (inner) return;
  if (memory) memory->close(close_stream);
}

// Stored points passed the area query (and the transform) once already, so
// later passes only show the area in the header: testing transformed points
// again could drop them.
bool LASreaderStored::set_area_query(const AreaQuery& area) {
  if (inner) return LASreaderWrapper::set_area_query(area);
  record_query_box(area, 1.0);
  return true;
}
