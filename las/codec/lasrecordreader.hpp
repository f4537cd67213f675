// Reads point records from the point block of a LAS or VZK file: raw
// records, one point-wise coded stream, or chunks located by a chunk table.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "las/codec/chunk_pipeline.hpp"
#include "las/codec/entropy_coder.hpp"
#include "las/codec/lasitem_raw.hpp"
#include "las/codec/lasreaditem.hpp"
#include "las/codec/record_items.hpp"
#include "las/codec/vorzak.hpp"
#include "las/core/laspoint.hpp"

class LASrecordReader {
 public:
  explicit LASrecordReader(U32 layerSelection = 0xFFFFFFFF);
  ~LASrecordReader();
  LASrecordReader(const LASrecordReader&) = delete;
  LASrecordReader& operator=(const LASrecordReader&) = delete;

  bool configure(U32 num_items, const LASitem* items, const Vorzak* config);
  // The stream must stand at the start of the point block.
  bool attach(ByteStreamIn* stream);
  bool detach();
  // One pointer per item, as LASpoint::item_targets. On failure the error
  // text says why.
  bool read_record(U8* const* item_buffers) {
    // Plain raw records are split straight from the stream's buffer; the
    // general path refills it and handles everything else.
    if (plain_) {
      if (const U8* from = stream_->next_bytes(layout_.length)) {
        for (U32 i = 0; i < numItems_; i++) {
          copy_item_bytes(item_buffers[i], from, layout_.sizes[i]);
          from += layout_.sizes[i];
        }
        return true;
      }
    }
    // Within a chunk decoded ahead the records come from memory.
    if (serving_ && pointsInChunk_ < servedRecords_ && pointsInChunk_ != chunkSize_) {
      pointsInChunk_++;
      serve_record(item_buffers);
      return true;
    }
    return read_record_any(item_buffers);
  }
  bool seek_record(U32 current, U32 target);
  // After the last record: checks that the last chunk ended where the next
  // one (or the chunk table) begins.
  bool verify_end();

  const std::string& error_text() const { return error_; }
  const std::string& warning_text() const { return warning_; }
  bool has_error() const { return !error_.empty(); }
  bool has_warning() const { return !warning_.empty(); }

  U32 chunk_size() const { return chunkSize_; }
  U32 tabled_chunks() const { return tabledChunks_; }
  // File positions of the chunks known so far (and of the table after them).
  const std::vector<I64>& chunk_starts() const { return chunkStarts_; }

  // The records the stream holds (the header's count): lets the last chunk
  // be decoded ahead too.
  void set_record_count(U64 count) { recordCount_ = count; }
  // Threads for decoding chunks ahead; 0 (the default) takes codec_threads().
  void set_threads(U32 threads) { threads_ = threads; }

 private:
  bool read_record_any(U8* const* item_buffers);
  bool start_decoding();
  bool read_chunk_table();
  bool read_chunk_table_body(I64 tablePosition, I64 firstChunk, I64 end, bool& countRead);
  bool move_to_chunk(U32 chunk);
  bool skip_records(U64 count);
  void mark_broken();
  // Chunks decoded ahead on worker threads. A chunk that decodes there
  // without any fault is served from memory; at the first chunk that does
  // not, the pipeline stops and the chunk is decoded here again, so that
  // every fault is found and told as without threads.
  struct ChunkJob;
  struct ChunkDecoder;
  bool start_pipeline(U32 firstChunk);
  void stop_pipeline();
  void fill_pipeline();
  bool decode_chunk(ChunkJob& job, ChunkDecoder& decoder) const;
  U32 records_of_chunk(U32 chunk) const;
  // Whether every chunk's points fit the buffer each of `jobs` may hold.
  bool chunks_fit_in_memory(U32 jobs) const;
  bool serve_next_chunk();
  void serve_record(U8* const* item_buffers) {
    for (const ItemSpan& span : layout_.spans) {
      copy_item_bytes(item_buffers[span.item] + span.offset, served_, span.length);
      served_ += span.length;
    }
  }
  void start_chunk_records(U8* const* item_buffers, U32& context);
  void set_error(const char* format, ...) __attribute__((format(printf, 2, 3)));

  ByteStreamIn* stream_ = nullptr;
  bool plain_ = false;  // attached to plain raw records
  U32 numItems_ = 0;
  RecordItems<LASreadItemRaw, LASreadItemCompressed, EntropyDecoder> items_;
  bool adaptiveChunks_ = false;
  U32 configuredChunkSize_ = U32_MAX;
  U32 chunkSize_ = U32_MAX;
  U32 pointsInChunk_ = 0;
  U32 currentChunk_ = 0;
  U32 numChunks_ = 0;
  U32 tabledChunks_ = 0;
  // Whether the table listed every chunk; then no records lie beyond them.
  bool tableComplete_ = false;
  std::vector<I64> chunkStarts_;
  std::vector<U64> chunkTotals_;  // cumulative point counts (adaptive chunking)
  U32 layerSelection_;
  I64 dataStart_ = 0;
  bool chunkStarted_ = false;
  bool broken_ = false;
  std::string brokenText_;
  I64 lastChunkEnd_ = -1;   // end of the last fixed-size chunk, -1 elsewhere
  U32 layeredRecords_ = 0;  // records of the current layered chunk
  // Records of a chunk that does not fit the chunk size; 0 when none.
  U32 mismatchRecords_ = 0;
  RecordLayout layout_;
  // Plain raw records move in one read and are split from here.
  std::vector<U8> record_;
  LASpoint scratch_;
  U64 recordCount_ = 0;
  U32 threads_ = 0;
  std::vector<ChunkJob> jobs_;
  std::vector<std::unique_ptr<ChunkDecoder>> chunkDecoders_;
  std::unique_ptr<ChunkPipeline> pipeline_;
  bool pipelineUsable_ = false;  // until a chunk fails ahead
  bool chunksChecked_ = false;   // chunk sizes checked since the attach
  U32 nextSubmit_ = 0;           // the next chunk to hand to the pipeline
  bool serving_ = false;         // the current chunk comes from the pipeline
  const U8* served_ = nullptr;
  U32 servedRecords_ = 0;
  std::string error_;
  std::string warning_;
};
