/*
 * Wraps a LAS reader and delivers its points with the layers of a TRL file applied. open() reads
 * the TRL header and checks it against the point file's header. It then takes the wrapped reader's
 * area query, filter, transform and ignore rules for this reader and copies the wrapped header.
 * load() decodes a chosen number of layers, each from its own file handle, and lets each adjust
 * the shared point. fetch_point() runs every wrapped point through the layers in load order, then
 * draws the points of the append layers, while release_reader() undoes the take-over; calls go
 * open, load, then reads.
 */
#include "las/layers/lasapply.hpp"

#include <cinttypes>

#include "las/core/messages.hpp"
#include "las/core/platform.hpp"
#include "las/core/types.hpp"
#include "las/layers/point_file_header.hpp"

LASapply::LASapply() = default;

// Layers are detached from their streams before any handle closes; main_ closes last because layer
// 0 reads from it.
LASapply::~LASapply() {
  drop_layers();
  close_handle(&main_);
}

void LASapply::set_directory(const char* directory) {
  // A null directory is stored as empty, which open() then passes on as nullptr.
  directory_ = directory ? directory : "";
}

// Opens file_name_ for binary reading with a full buffer of buffer_size bytes. A failed setvbuf
// only warns and leaves the default buffering. The handle owns a little-endian stream over the
// FILE.
bool LASapply::open_handle(Handle* handle, U32 buffer_size) {
  handle->file = platform::open_file(file_name_.c_str(), "rb");
  if (!handle->file) {
    print_error("cannot open file '%s'\n", file_name_.c_str());
    return false;
  }
  if (setvbuf(handle->file, nullptr, _IOFBF, buffer_size) != 0) {
    print_warning("setvbuf() failed with buffer size %u\n", buffer_size);
  }
  handle->stream = std::make_unique<ByteStreamInFileLE>(handle->file);
  return true;
}

// The stream goes before the FILE it reads from, and file is nulled, so closing a closed handle
// does nothing.
void LASapply::close_handle(Handle* handle) {
  handle->stream.reset();
  if (handle->file) fclose(handle->file);
  handle->file = nullptr;
}

// Each layer forgets its stream before the handles of layers 1 and later close; main_ stays open,
// so the TRL file can be loaded again.
void LASapply::drop_layers() {
  for (auto& layer : layers_) layer->done_reading();
  appending_.clear();
  layers_.clear();
  for (Handle& h : handles_) close_handle(&h);
  handles_.clear();
}

// Records the wrapped reader's rules once, so a second call keeps the first record. It then clears
// them on the reader, so that the raw points reach the layers unfiltered.
void LASapply::take_over_reader() {
  if (taken_.taken) return;
  LASreader& r = *inner;
  taken_.area = r.get_area_query();
  taken_.filter = r.get_filter();
  taken_.transform = r.get_transform();
  taken_.ignore = r.get_ignore();
  taken_.taken = true;
  // Ending the query first gives the wrapped header back its own bounds.
  if (taken_.area.active()) r.inside_none();
  r.set_filter(nullptr);
  r.set_transform(nullptr);
  r.set_ignore(nullptr);
}

// Only an active query is started again; an inactive one leaves target's query as it is.
void LASapply::Taken::query(LASreader& target) const {
  if (area.active()) target.set_area_query(area);
}

// Without a take-over or a reader this does nothing. Resetting taken_ afterwards lets a later
// take-over record afresh.
void LASapply::restore_reader() {
  if (!taken_.taken || !inner) return;
  LASreader& r = *inner;
  r.set_filter(taken_.filter);
  r.set_transform(taken_.transform);
  r.set_ignore(taken_.ignore);
  taken_.query(r);
  taken_ = Taken();
}

// Also undoes any header or layout change that layers made. The point count comes from the legacy
// count, or from the extended count when that is 0; for example legacy 0 and extended 5000000000
// gives 5000000000.
bool LASapply::reset_header() {
  inside_none();
  // A copy, not a take-over: the wrapped reader stays whole, so that it can
  // be given back and read without layers.
  header.copy_from(inner->header);
  if (!point.init_layout(&header, header.point_data_format, header.point_data_record_length,
                         &header)) {
    return false;
  }
  point_count = header.number_of_point_records ? I64(header.number_of_point_records)
                                               : I64(header.extended_number_of_point_records);
  points_read = 0;
  return true;
}

// The reader is owned before any check, so release_reader() can hand it back even when a later
// step fails.
bool LASapply::open(const char* file_name, std::unique_ptr<LASreader> reader,
                    U32 stream_buffer_size) {
  if (!reader) {
    print_error("LASreader pointer is zero\n");
    return false;
  }
  // A reader given before goes back to how it was and is dropped.
  if (inner) {
    drop_layers();
    close_handle(&main_);
    restore_reader();
  }
  inner = std::move(reader);
  clear_status();
  reader_done_ = false;
  if (file_name == nullptr) {
    print_error("file name pointer is zero\n");
    return false;
  }
  file_name_ = trl::file_name(file_name, directory_.empty() ? nullptr : directory_.c_str());
  buffer_size_ = stream_buffer_size;
  if (!open_handle(&main_, stream_buffer_size)) return false;

  drop_layers();
  loaded_ = 0;
  file_header_ = trl::FileHeader();
  // Holds the header read from file_name when that is a LAS file on disk, otherwise the wrapped
  // reader's header.
  const trl::PointFileHeader on_disk(file_name, inner->header);
  if (!trl::check_file_header(main_.stream.get(), on_disk.get(), false, &file_header_)) {
    print_error("reading and checking TRL header\n");
    close_handle(&main_);
    return false;
  }
  layers_start_ = U64(main_.stream->tell());
  layers_end_ = layers_start_;
  // Layer sizes are checked against the file's size, so it must be known.
  file_size_ = 0;
  // A failed seek gives -1, which fails the check below and leaves file_size_ at 0; a file shorter
  // than its TRL header fails the same way.
  const I64 end = platform::seek(main_.file, 0, SEEK_END) ? platform::tell(main_.file) : -1;
  if (end >= 0) file_size_ = U64(end);
  if (end < I64(layers_start_) || !main_.stream->seek(I64(layers_start_))) {
    print_error("reading and checking TRL header\n");
    close_handle(&main_);
    return false;
  }

  take_over_reader();
  if (!reset_header()) {
    close_handle(&main_);
    return false;
  }
  // The rules taken from the wrapped reader now act on this reader, after the layers.
  set_filter(taken_.filter);
  set_transform(taken_.transform);
  set_ignore(taken_.ignore);
  taken_.query(*this);
  return true;
}

bool LASapply::load(I32 count) {
  if (!inner || !main_.stream) {
    print_error("no TRL file is open\n");
    return false;
  }
  // Every call starts again from no layers at the first layer's position.
  drop_layers();
  loaded_ = 0;
  layers_end_ = layers_start_;
  const U32 in_file = file_header_.num_layers;
  U32 wanted;
  // With 5 layers in the file, count -2 loads 3, -7 loads 0, 3 loads 3 and 9 loads 5. Negating in
  // I64 keeps the lowest I32 from overflowing.
  if (count < 0) {
    const I64 but = -I64(count);
    wanted = but >= I64(in_file) ? 0 : U32(I64(in_file) - but);
  } else {
    wanted = U32(count) > in_file ? in_file : U32(count);
  }
  // Zero layers is success, and the points pass through as the file holds them.
  if (wanted == 0) return true;

  bool ok = true;
  U64 position = layers_start_;
  for (U32 k = 0; k < wanted && ok; k++) {
    ByteStreamIn* stream = main_.stream.get();
    // Layer 0 reads from main_; each later layer opens a new handle on the same file.
    if (k > 0) {
      handles_.emplace_back();
      if (!open_handle(&handles_.back(), buffer_size_)) {
        ok = false;
        break;
      }
      stream = handles_.back().stream.get();
    }
    // Layers begin where the one before ends; each has its own handle so
    // that all of them can be decoded side by side.
    if (position > U64(INT64_MAX) || !stream->seek(I64(position))) {
      print_error("loading Tierling %u of %u\n", k + 1, wanted);
      ok = false;
      break;
    }
    std::unique_ptr<Tierling> layer = trl::read_tierling(stream, &header);
    // A layer must hold at least its fixed header and lie within the file.
    if (layer && (layer->get_size() < trl::kLayerHeaderSize || position > file_size_ ||
                  layer->get_size() > file_size_ - position)) {
      print_error("layer %u of %u claims %" PRIu64 " bytes but the file has %" PRIu64
                  " after its start\n",
                  k + 1, wanted, layer->get_size(), file_size_ - position);
      layer.reset();
    }
    if (!layer) {
      print_error("loading Tierling %u of %u\n", k + 1, wanted);
      ok = false;
      break;
    }
    if (!layer->start_reading(stream)) {
      print_error("initializing Tierling %u of %u\n", k + 1, wanted);
      ok = false;
      break;
    }
    if (!layer->adjust_point(&point)) {
      print_error("updating LASpoint for Tierling %u of %u\n", k + 1, wanted);
      ok = false;
      break;
    }
    // The next layer starts from this layer's recorded start and size, not from where the stream
    // stopped.
    position = layer->get_start_position() + layer->get_size();
    // Stores the index the layer takes in layers_, so appending_ lists the append layers in load
    // order.
    if (layer->get_type() == trl::kAppend) appending_.push_back(layers_.size());
    layers_.push_back(std::move(layer));
  }
  if (!ok) {
    // Back to the points as the file holds them.
    drop_layers();
    // Header and point are copied afresh, which drops what the partly loaded layers changed; the
    // taken query then restarts on this reader.
    reset_header();
    taken_.query(*this);
    return false;
  }
  loaded_ = wanted;
  layers_end_ = position;
  // Layers that delete or append points record the new counts.
  point_count = header.number_of_point_records ? I64(header.number_of_point_records)
                                               : I64(header.extended_number_of_point_records);
  return true;
}

// This reader's own rules and query are cleared as well, so none of the rules handed back stay set
// here.
std::unique_ptr<LASreader> LASapply::release_reader() {
  drop_layers();
  close_handle(&main_);
  restore_reader();
  set_filter(nullptr);
  set_transform(nullptr);
  set_ignore(nullptr);
  inside_none();
  return std::move(inner);
}

// Only the current position is accepted, and then nothing moves.
bool LASapply::seek(I64 index) {
  if (index == points_read) return true;
  print_error("cannot seek to point %" PRId64 " with layers applied\n", index);
  return false;
}

void LASapply::close(bool close_stream) {
  LASreaderWrapper::close(close_stream);
  // The count and end of the loaded layers stay known for an appending writer.
  drop_layers();
  close_handle(&main_);
}

// 1: the point stays, 0: a layer deleted it, -1: a layer failed.
int LASapply::apply_from(size_t first) {
  // Layers run in load order from first, and each sees the point as the earlier ones left it.
  for (size_t k = first; k < layers_.size(); k++) {
    if (!layers_[k]->apply(&point)) {
      print_error("applying Tierling %u of %u to point %" PRId64 "\n", unsigned(k + 1),
                  unsigned(layers_.size()), points_read);
      set_failed();
      return -1;
    }
    // Later layers never saw a deleted point when they were written.
    if (point.marked_deleted) return 0;
  }
  return 1;
}

// Works in two phases: first the wrapped reader's points, then the appended ones. reader_done_
// keeps the first phase from running again once it has ended, and a layer that throws while
// decoding ends reading with the failed status.
bool LASapply::fetch_point() {
  if (!inner) return false;
  try {
    while (!reader_done_) {
      if (!inner->read_point()) {
        // The wrapped reader's end or error status becomes this reader's.
        take_status(*inner);
        reader_done_ = true;
        break;
      }
      point.copy_from(inner->point);
      const int kept = apply_from(0);
      if (kept > 0) {
        points_read++;
        return true;
      }
      // A deleted point (kept 0) loops on to the next wrapped point.
      if (kept < 0) return false;
    }
    if (failed()) return false;
    // The file's own points are done: the append layers deliver theirs.
    for (;;) {
      int kept = -2;
      // The first append layer in load order that still has points supplies one, and only the
      // layers after it apply. For append layers at indices 1 and 3, layer 1's points pass through
      // layer 2 onward until it runs dry, then layer 3's pass through layer 4 onward.
      for (size_t index : appending_) {
        // Cleared because the point may still carry the mark of a point a layer deleted.
        point.marked_deleted = 0;
        if (layers_[index]->next_appended_point(&point)) {
          kept = apply_from(index + 1);
          break;
        }
      }
      // -2 means no append layer has points left, so reading ends. A deleted appended point loops
      // to the next one.
      if (kept == -2 || kept < 0) return false;
      if (kept > 0) {
        points_read++;
        return true;
      }
    }
  } catch (const EndOfData&) {
    print_error("layer data ended early at point %" PRId64 "\n", points_read);
  } catch (const DecodingError&) {
    print_error("corrupt layer data at point %" PRId64 "\n", points_read);
  }
  set_failed();
  return false;
}
