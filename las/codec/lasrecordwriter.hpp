// Writes point records to the point block of a LAS or VZK file: raw records,
// one point-wise coded stream, or chunks with a closing chunk table.
#pragma once

#include <memory>
#include <vector>

#include "las/codec/chunk_pipeline.hpp"
#include "las/codec/entropy_coder.hpp"
#include "las/codec/lasitem_raw.hpp"
#include "las/codec/laswriteitem.hpp"
#include "las/codec/record_items.hpp"
#include "las/codec/vorzak.hpp"

class LASrecordWriter {
 public:
  LASrecordWriter();
  ~LASrecordWriter();
  LASrecordWriter(const LASrecordWriter&) = delete;
  LASrecordWriter& operator=(const LASrecordWriter&) = delete;

  // `config` nullptr or compressor 0 writes raw records; otherwise its item
  // list must equal `items`.
  bool configure(U32 num_items, const LASitem* items, const Vorzak* config);
  bool attach(ByteStreamOut* stream);
  // One pointer per item, as LASpoint::item_targets.
  bool write_record(const U8* const* item_buffers) {
    if (batching_) {
      U8* to = batch_.data() + size_t(batched_) * layout_.length;
      for (U32 i = 0; i < numItems_; i++) {
        copy_item_bytes(to, item_buffers[i], layout_.sizes[i]);
        to += layout_.sizes[i];
      }
      return ++batched_ < batchRecords_ || flush_batch();
    }
    return write_record_any(item_buffers);
  }
  // Ends the current chunk (adaptive chunking only).
  bool end_chunk();
  bool finish();

  U32 number_of_chunks() const { return chunkBytes_.size(); }
  // The table codes chunk sizes in 32 bits and readers take them as signed,
  // so no chunk may reach 2^31 bytes. Lower limits serve tests.
  void set_chunk_byte_limit(U64 limit) { chunkByteLimit_ = limit; }
  // Threads for compressing chunks; 0 (the default) takes codec_threads().
  void set_threads(U32 threads) { threads_ = threads; }

 private:
  bool write_record_any(const U8* const* item_buffers);
  bool chunked() const { return items_.compressor >= Vorzak::POINTWISE_CHUNKED; }
  bool start_new_chunk();
  bool close_coding();
  bool add_table_entry();
  bool write_chunk_table();
  U64 current_chunk_bytes() const;
  // Chunks of a fixed size are gathered here and compressed on worker
  // threads, then written in order.
  struct ChunkJob;
  struct ChunkEncoder;
  bool start_pipeline();
  void encode_chunk(ChunkJob& job, ChunkEncoder& encoder) const;
  bool write_oldest_chunk();
  bool flush_pipeline();

  ByteStreamOut* stream_ = nullptr;
  U32 numItems_ = 0;
  RecordLayout layout_;
  // Plain raw records are gathered here, many at a time, and written in one
  // call: the stream then takes a block, not a call per record.
  std::vector<U8> batch_;
  U32 batchRecords_ = 0;   // records batch_ holds when full
  U32 batched_ = 0;        // records waiting in batch_
  bool batching_ = false;  // attached to plain raw records, gathered in batch_
  bool flush_batch();
  RecordItems<LASwriteItemRaw, LASwriteItemCompressed, EntropyEncoder> items_;
  U32 chunkSize_ = U32_MAX;
  U32 pointsInChunk_ = 0;
  U32 numChunks_ = 0;
  std::vector<U32> chunkCounts_;
  std::vector<U32> chunkBytes_;
  I64 chunkStart_ = 0;
  I64 tablePointerPosition_ = -1;
  U64 chunkByteLimit_ = 0x7FFFFFFF;
  U32 threads_ = 0;
  bool pipelineTried_ = false;
  std::vector<ChunkJob> jobs_;
  std::vector<std::unique_ptr<ChunkEncoder>> chunkEncoders_;
  std::unique_ptr<ChunkPipeline> pipeline_;
  ChunkJob* filling_ = nullptr;  // the chunk being gathered
};
