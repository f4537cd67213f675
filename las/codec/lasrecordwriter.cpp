/*
 * Writes point records to the point block of a LAS or VZK file, in one of three ways: plain raw
 * records gathered into a batch, one point-wise coded stream, or chunks followed by a chunk table.
 * configure builds a raw writer per item, plus compressed writers bound to the coder when the
 * config brings one. attach reserves an 8-byte table pointer for chunked output, write_record_any
 * routes each record, and finish closes the coding, writes the table and patches the pointer. With
 * two or more threads and a fixed chunk size, records are packed into job slots, encoded on
 * workers by encode_chunk, and written in submission order by write_oldest_chunk. Calls must come
 * as configure, attach, records, then finish; the destructor stands in for finish when it was
 * never called.
 */
#include "las/codec/lasrecordwriter.hpp"

#include <algorithm>
#include <cstring>

#include "las/codec/int_delta_coder.hpp"
#include "las/codec/lasitem_factory.hpp"
#include "las/core/laspoint.hpp"
#include "las/core/messages.hpp"

namespace {
// The least number of bytes one batch of plain raw records holds before it is written.
constexpr U32 kBatchBytes = 65536;
}  // namespace

// One chunk handed to the pipeline; encode_chunk fills bytes, ok and tooBig, and
// write_oldest_chunk reads them.
struct LASrecordWriter::ChunkJob {
  std::vector<U8> records;  // the records' item spans, packed
  // Records packed so far; the chunk is submitted when this reaches chunkSize_.
  U32 count = 0;
  // Number of the chunk, used only in the error text.
  U32 chunk = 0;
  ByteStreamOutArrayLE bytes;
  // True only once encode_chunk has finished every step; any failed write leaves it false.
  bool ok = false;
  bool tooBig = false;  // would have passed the chunk byte limit
};

// Coding state owned by one worker: its own entropy encoder, item writers bound to that encoder,
// and a point whose item buffers receive the unpacked records, so that workers share no coding
// state.
struct LASrecordWriter::ChunkEncoder {
  EntropyEncoder encoder;
  std::vector<std::unique_ptr<LASwriteItemRaw>> raw;
  std::vector<std::unique_ptr<LASwriteItemCompressed>> compressed;
  LASpoint point;
};

LASrecordWriter::LASrecordWriter() = default;

LASrecordWriter::~LASrecordWriter() {
  // Without finish the writing was interrupted: the chunks that were
  // complete reach the stream as they would have without threads, the one
  // being gathered does not.
  if (pipeline_ && stream_) {
    // flush_pipeline submits a partly gathered job when its count is above zero; clearing this
    // keeps that job out of the stream.
    filling_ = nullptr;
    flush_pipeline();
  }
  // Raw records written so far reach the stream as they would one by one.
  if (stream_ && items_.current == ItemList::RAW) flush_batch();
}

// Everything is reset first, so a configure that returns false leaves numItems_ at 0, and attach
// then refuses the stream.
bool LASrecordWriter::configure(U32 num_items, const LASitem* items, const Vorzak* config) {
  batching_ = false;
  pipeline_.reset();
  chunkEncoders_.clear();
  jobs_.clear();
  filling_ = nullptr;
  pipelineTried_ = false;
  items_.clear();
  chunkSize_ = U32_MAX;
  pointsInChunk_ = 0;
  numChunks_ = 0;
  chunkCounts_.clear();
  chunkBytes_.clear();
  items_.current = ItemList::NONE;
  numItems_ = 0;
  layout_.clear();
  if (num_items == 0 || items == nullptr) return false;
  if (config) {
    if (!config->refusal(num_items, items).empty()) return false;
    items_.take_compressor(*config);
  }
  for (U32 i = 0; i < num_items; i++) {
    if (!usable_item(items[i])) return false;
    std::unique_ptr<LASwriteItemRaw> raw = make_write_item_raw(items[i]);
    if (!raw) return false;
    items_.raw.push_back(std::move(raw));
  }
  numItems_ = num_items;
  layout_.assign(num_items, items);
  batched_ = 0;
  batchRecords_ = 0;
  batch_.clear();
  // Batching applies only to plain raw layouts with no coder. With a record length of 20 this
  // gives (65536 + 19) / 20 = 3277 records, a batch of 65540 bytes.
  if (layout_.plain && !items_.coder) {
    // At least a block of the buffered file stream, which writes one that
    // large straight through.
    batchRecords_ = std::max<U32>(1, (kBatchBytes + layout_.length - 1) / layout_.length);
    batch_.assign(size_t(batchRecords_) * layout_.length, 0);
  }
  if (!items_.coder) return true;
  for (U32 i = 0; i < num_items; i++) {
    std::unique_ptr<LASwriteItemCompressed> writer =
        items_.layered ? make_write_item_layered(items[i], *items_.coder)
                       : make_write_item_compressed(items[i], *items_.coder);
    if (!writer) return false;
    items_.compressed.push_back(std::move(writer));
  }
  // Point-wise coding is one stream with no chunks, so numChunks_ stays 0 and the chunk size stays
  // U32_MAX.
  if (items_.compressor == Vorzak::POINTWISE) return true;
  // A chunk size of 0 means adaptive chunks: they close only at end_chunk or near the byte limit,
  // and their counts go into the table.
  chunkSize_ = config->chunk_size ? config->chunk_size : U32_MAX;
  pointsInChunk_ = 0;
  // U32_MAX tells attach that the table pointer has yet to be reserved.
  numChunks_ = U32_MAX;
  return true;
}

bool LASrecordWriter::attach(ByteStreamOut* stream) {
  if (stream == nullptr || numItems_ == 0) return false;
  stream_ = stream;
  // Records gathered for a stream left without finish never reach this one.
  batched_ = 0;
  // start_new_chunk calls attach again for every chunk; by then numChunks_ is no longer U32_MAX,
  // so the pointer is reserved only once.
  if (numChunks_ == U32_MAX) {
    numChunks_ = 0;
    // On a seekable stream the slot is patched later by write_chunk_table; otherwise it holds -1
    // and the table's position follows the table.
    tablePointerPosition_ = stream->is_seekable() ? stream->tell() : -1;
    if (!stream->put64(U64(tablePointerPosition_))) return false;
    // The first chunk is measured from here, so its byte count excludes the pointer.
    chunkStart_ = stream->tell();
  }
  for (auto& writer : items_.raw) writer->init(stream);
  // With a coder, NONE makes the next record open a chunk: written raw, then coding starts.
  items_.current = items_.coder ? ItemList::NONE : ItemList::RAW;
  batching_ = !items_.coder && layout_.plain;
  return true;
}

// Bytes of the open chunk: those already on the stream, plus those the coder holds, plus the layer
// bytes not yet written.
U64 LASrecordWriter::current_chunk_bytes() const {
  U64 bytes = U64(stream_->tell() - chunkStart_) + items_.coder->held_bytes();
  if (items_.layered) {
    for (const auto& writer : items_.compressed) bytes += writer->pending_layer_bytes();
  }
  return bytes;
}

// Re-attaching resets the raw writers and sets NONE, so the next record opens the following chunk.
bool LASrecordWriter::start_new_chunk() {
  if (!close_coding() || !add_table_entry() || !attach(stream_)) return false;
  pointsInChunk_ = 0;
  return true;
}

// Tried once per configure. Example: a chunk size of 50000 with a record length of 34 gives 50000
// * 136 + 65536 = 6,865,536 bytes, which must stay within chunkByteLimit_, and each job buffer of
// chunkSize_ * spans_length bytes must stay within 64 MiB.
bool LASrecordWriter::start_pipeline() {
  pipelineTried_ = true;
  const U32 threads = threads_ ? threads_ : codec_threads();
  // Only chunks that cannot reach the byte limit by the writer's own
  // estimate, and that fit in memory a few at a time.
  if (threads < 2 || !chunked() || chunkSize_ == U32_MAX ||
      U64(chunkSize_) * (4 * U64(layout_.length)) + 65536 > chunkByteLimit_ ||
      U64(chunkSize_) * layout_.spans_length > (U64(64) << 20)) {
    return false;
  }
  for (U32 w = 0; w <= threads; w++) {
    auto encoder = std::make_unique<ChunkEncoder>();
    for (const LASitem& item : layout_.items) {
      encoder->raw.push_back(make_write_item_raw(item));
      encoder->compressed.push_back(items_.layered
                                        ? make_write_item_layered(item, encoder->encoder)
                                        : make_write_item_compressed(item, encoder->encoder));
      if (!encoder->raw.back() || !encoder->compressed.back()) {
        chunkEncoders_.clear();
        return false;
      }
    }
    if (!encoder->point.init_items(nullptr, layout_.items, nullptr)) {
      chunkEncoders_.clear();
      return false;
    }
    chunkEncoders_.push_back(std::move(encoder));
  }
  // The number of slots is the most chunks that may be in flight before write_record_any waits for
  // the oldest.
  jobs_.resize(threads + 2);
  pipeline_ = std::make_unique<ChunkPipeline>(
      threads, U32(jobs_.size()),
      [this](U32 slot, U32 worker) { encode_chunk(jobs_[slot], *chunkEncoders_[worker]); });
  return true;
}

// Follows the single-thread path: the first record is written raw and seeds the compressed
// writers, the later ones are coded, and the chunk is closed as close_coding does. A fixed-size
// chunk cannot be split, so nearing the byte limit sets tooBig instead.
void LASrecordWriter::encode_chunk(ChunkJob& job, ChunkEncoder& e) const {
  job.ok = false;
  job.tooBig = false;
  job.bytes.reset();
  ByteStreamOut* out = &job.bytes;
  for (auto& writer : e.raw) writer->init(out);
  U8* const* targets = e.point.item_targets.data();
  const U8* in = job.records.data();
  // Copies the next packed record's spans into the point's item buffers and advances `in`.
  const auto unpack = [&] {
    for (const ItemSpan& span : layout_.spans) {
      copy_item_bytes(targets[span.item] + span.offset, in, span.length);
      in += span.length;
    }
  };
  unpack();
  U32 context = 0;
  for (U32 i = 0; i < numItems_; i++) {
    if (!e.raw[i]->write_item(targets[i], context)) return;
    if (!e.compressed[i]->start_chunk(targets[i], context)) return;
  }
  if (!e.encoder.start(out)) return;
  // Starts at 1 because record 0 was written raw above.
  for (U32 k = 1; k < job.count; k++) {
    U64 bytes = U64(out->tell()) + e.encoder.held_bytes();
    if (items_.layered) {
      for (const auto& writer : e.compressed) bytes += writer->pending_layer_bytes();
    }
    if (bytes + 4 * U64(layout_.length) + 65536 > chunkByteLimit_) {
      job.tooBig = true;
      return;
    }
    unpack();
    context = 0;
    for (U32 i = 0; i < numItems_; i++) {
      if (!e.compressed[i]->write_item(targets[i], context)) return;
    }
  }
  if (items_.layered) {
    if (!out->put32(job.count)) return;
    for (auto& writer : e.compressed) {
      if (!writer->write_layer_sizes()) return;
    }
    for (auto& writer : e.compressed) {
      if (!writer->write_layer_bytes()) return;
    }
  } else if (!e.encoder.finish()) {
    return;
  }
  job.ok = true;
}

// Blocks until the oldest job is done. Its slot is released even on failure, so the pipeline never
// stalls on it.
bool LASrecordWriter::write_oldest_chunk() {
  ChunkJob& job = jobs_[pipeline_->wait_front()];
  bool ok = job.ok;
  if (job.tooBig) {
    print_error("chunk %u would exceed %" PRIu64 " bytes. use a smaller chunk size\n", job.chunk,
                chunkByteLimit_);
  }
  if (ok) ok = stream_->write_bytes(job.bytes.data(), U32(job.bytes.size()));
  if (ok) {
    // add_table_entry measures the chunk as the bytes just written since chunkStart_.
    pointsInChunk_ = job.count;
    ok = add_table_entry();
  }
  pipeline_->release_front();
  return ok;
}

// After the first failure the remaining jobs are waited for and released but not written, so the
// stream ends with the chunks before that failure.
bool LASrecordWriter::flush_pipeline() {
  if (filling_ && filling_->count > 0) pipeline_->submit();
  filling_ = nullptr;
  bool ok = true;
  while (!pipeline_->empty()) {
    if (ok) {
      ok = write_oldest_chunk();
    } else {
      pipeline_->wait_front();
      pipeline_->release_front();
    }
  }
  return ok;
}

bool LASrecordWriter::write_record_any(const U8* const* item_buffers) {
  if (stream_ == nullptr) return false;
  // The first record of the first chunk decides whether the pipeline is used.
  if (!pipelineTried_ && items_.current == ItemList::NONE) start_pipeline();
  if (pipeline_) {
    if (filling_ == nullptr) {
      // When every slot is taken, the oldest chunk is written first to free one.
      if (pipeline_->full() && !write_oldest_chunk()) return false;
      filling_ = &jobs_[pipeline_->next_slot()];
      filling_->count = 0;
      // Chunks already tabled plus those still in flight give this chunk's number.
      filling_->chunk = numChunks_ + pipeline_->in_flight();
      filling_->records.resize(size_t(chunkSize_) * layout_.spans_length);
    }
    U8* to = filling_->records.data() + size_t(filling_->count) * layout_.spans_length;
    for (const ItemSpan& span : layout_.spans) {
      copy_item_bytes(to, item_buffers[span.item] + span.offset, span.length);
      to += span.length;
    }
    // A chunk shorter than chunkSize_ is submitted later, by flush_pipeline.
    if (++filling_->count == chunkSize_) {
      pipeline_->submit();
      filling_ = nullptr;
    }
    return true;
  }
  if (chunked() && items_.current == ItemList::COMPRESSED) {
    // The count is checked before this record, so a full chunk closes only when another record
    // arrives.
    if (pointsInChunk_ == chunkSize_) {
      if (!start_new_chunk()) return false;
    } else if (current_chunk_bytes() + 4 * U64(layout_.length) + 65536 > chunkByteLimit_) {
      // One more record could push the chunk past what the table can hold.
      // A refused write also stops the count of bytes: that is no chunk
      // problem, and the writer reports it.
      if (stream_->error() != 0) return false;
      // A fixed-size chunk cannot be cut short, so this is an error; adaptive chunks just close
      // early.
      if (chunkSize_ != U32_MAX) {
        print_error("chunk %u would exceed %" PRIu64 " bytes. use a smaller chunk size\n",
                    numChunks_, chunkByteLimit_);
        return false;
      }
      if (!start_new_chunk()) return false;
    }
  }
  pointsInChunk_++;
  U32 context = 0;
  // The first record of a chunk goes out raw and seeds the compressed writers; the coder starts
  // after it.
  if (items_.current == ItemList::NONE) {
    for (U32 i = 0; i < numItems_; i++) {
      if (!items_.raw[i]->write_item(item_buffers[i], context)) return false;
      if (!items_.compressed[i]->start_chunk(item_buffers[i], context)) return false;
    }
    items_.current = ItemList::COMPRESSED;
    return items_.coder->start(stream_);
  }
  if (items_.current == ItemList::COMPRESSED) {
    for (U32 i = 0; i < numItems_; i++) {
      if (!items_.compressed[i]->write_item(item_buffers[i], context)) return false;
    }
    return true;
  }
  if (layout_.plain) {
    U8* to = batch_.data() + size_t(batched_) * layout_.length;
    for (U32 i = 0; i < numItems_; i++) {
      copy_item_bytes(to, item_buffers[i], layout_.sizes[i]);
      to += layout_.sizes[i];
    }
    // The batch is written when it fills; any rest is written by finish or the destructor.
    return ++batched_ < batchRecords_ || flush_batch();
  }
  for (U32 i = 0; i < numItems_; i++) {
    if (!items_.raw[i]->write_item(item_buffers[i], context)) return false;
  }
  return true;
}

// The count is cleared before the write, so a refused write is not repeated.
bool LASrecordWriter::flush_batch() {
  const U32 n = batched_;
  batched_ = 0;
  return n == 0 || stream_->write_bytes(batch_.data(), n * layout_.length);
}

bool LASrecordWriter::close_coding() {
  if (items_.layered) {
    if (!stream_->put32(pointsInChunk_)) return false;
    for (auto& writer : items_.compressed) {
      if (!writer->write_layer_sizes()) return false;
    }
    for (auto& writer : items_.compressed) {
      if (!writer->write_layer_bytes()) return false;
    }
    return true;
  }
  return items_.coder->finish();
}

bool LASrecordWriter::add_table_entry() {
  // Capacity doubles from 1024 entries; counts are kept only for adaptive chunks, since fixed-size
  // chunks all hold chunkSize_.
  if (chunkBytes_.size() == chunkBytes_.capacity()) {
    const size_t grown = chunkBytes_.empty() ? 1024 : 2 * chunkBytes_.capacity();
    chunkBytes_.reserve(grown);
    if (chunkSize_ == U32_MAX) chunkCounts_.reserve(grown);
  }
  const I64 position = stream_->tell();
  const U64 bytes = U64(position - chunkStart_);
  // The size is stored as a U32 below, so anything above the limit is refused rather than cut.
  if (bytes > chunkByteLimit_) {
    print_error("chunk %u has %" PRIu64 " bytes, more than a chunk table can hold\n", numChunks_,
                bytes);
    return false;
  }
  if (chunkSize_ == U32_MAX) chunkCounts_.push_back(pointsInChunk_);
  chunkBytes_.push_back(U32(bytes));
  numChunks_++;
  chunkStart_ = position;
  return true;
}

bool LASrecordWriter::end_chunk() {
  // Only adaptive chunking lets the caller close chunks; otherwise this returns false.
  if (!chunked() || chunkSize_ != U32_MAX || stream_ == nullptr) return false;
  // An empty chunk would table a count of zero, which no reader accepts.
  if (items_.current != ItemList::COMPRESSED) return true;
  return start_new_chunk();
}

// The table is a 32-bit zero, the number of chunks, then each chunk's count (adaptive only,
// context 0) and byte size (context 1), coded as a delta from the previous chunk's value. For
// example, sizes 9000 then 9100 code 9000 against 0, then 9100 against 9000.
bool LASrecordWriter::write_chunk_table() {
  const I64 position = stream_->tell();
  if (tablePointerPosition_ != -1) {
    if (!stream_->seek(tablePointerPosition_) || !stream_->put64(U64(position)) ||
        !stream_->seek(position)) {
      return false;
    }
  }
  if (!stream_->put32(0) || !stream_->put32(numChunks_)) return false;
  if (numChunks_ > 0) {
    if (!items_.coder->start(stream_)) return false;
    IntDeltaCoder coder(*items_.coder, 32, 2, 8, 0);
    coder.start_encoding();
    const bool adaptive = (chunkSize_ == U32_MAX);
    for (U32 i = 0; i < numChunks_; i++) {
      if (adaptive) coder.encode(i ? I32(chunkCounts_[i - 1]) : 0, I32(chunkCounts_[i]), 0);
      coder.encode(i ? I32(chunkBytes_[i - 1]) : 0, I32(chunkBytes_[i]), 1);
    }
    if (!items_.coder->finish()) return false;
  }
  if (tablePointerPosition_ == -1) return stream_->put64(U64(position));
  return true;
}

bool LASrecordWriter::finish() {
  if (stream_ == nullptr) return false;
  batching_ = false;
  bool ok = true;
  if (pipeline_) {
    // Writing the table after draining keeps every chunk's entry in order.
    ok = flush_pipeline() && write_chunk_table();
    // A null stream with RAW makes the destructor flush nothing more.
    items_.current = ItemList::RAW;
    stream_ = nullptr;
    return ok;
  }
  if (items_.current == ItemList::COMPRESSED) {
    ok = close_coding();
    if (ok && chunked()) {
      // A chunk with no records is not tabled, since no reader accepts a count of zero.
      if (pointsInChunk_ > 0) ok = add_table_entry();
      if (ok) ok = write_chunk_table();
    }
  } else if (items_.current == ItemList::NONE && chunked()) {
    // No record was written: the table is written with zero chunks.
    ok = write_chunk_table();
  } else if (items_.current == ItemList::RAW) {
    ok = flush_batch();
  }
  items_.current = ItemList::RAW;
  stream_ = nullptr;
  return ok;
}
