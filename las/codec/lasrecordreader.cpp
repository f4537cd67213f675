#include "las/codec/lasrecordreader.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "las/codec/int_delta_coder.hpp"
#include "las/codec/lasitem_factory.hpp"
#include "las/core/messages.hpp"

namespace {
// A chunk's bytes in memory that keep the positions they have in the file,
// so that every position check reads as on the file itself.
class ChunkStreamIn : public ByteStreamInArrayLE {
 public:
  ChunkStreamIn() : ByteStreamInArrayLE(nullptr, 0) {}
  void init_at(const U8* data, I64 size, I64 base) {
    init(data, size);
    base_ = base;
  }
  I64 tell() const override { return base_ + ByteStreamInArrayLE::tell(); }
  bool seek(I64 position) override { return ByteStreamInArrayLE::seek(position - base_); }

 private:
  I64 base_ = 0;
};
}  // namespace

struct LASrecordReader::ChunkJob {
  U32 chunk = 0;
  U32 records = 0;  // 0: not to be decoded ahead
  I64 start = 0;
  I64 end = 0;
  I64 lastEnd = -1;  // as lastChunkEnd_
  std::vector<U8> bytes;
  std::vector<U8> points;  // the records' item spans, packed
  bool ok = false;
};

struct LASrecordReader::ChunkDecoder {
  EntropyDecoder decoder;
  std::vector<std::unique_ptr<LASreadItemRaw>> raw;
  std::vector<std::unique_ptr<LASreadItemCompressed>> compressed;
  LASpoint point;
  ChunkStreamIn stream;
};

namespace {

// Reads the first record of a chunk raw and starts the coded items and their
// decoder on what follows, as the thread that reads and the threads that
// decode ahead both do. Returns the record count of a layered chunk (0 for
// others); faults throw.
U32 start_chunk_items(const std::vector<std::unique_ptr<LASreadItemRaw>>& raw,
                      const std::vector<std::unique_ptr<LASreadItemCompressed>>& coded,
                      EntropyDecoder& decoder, ByteStreamIn* stream, bool layered, I64 chunk_end,
                      U8* const* targets, U32& context) {
  for (size_t i = 0; i < raw.size(); i++) raw[i]->read_item(targets[i], context);
  U32 records = 0;
  if (layered) {
    decoder.start(stream, false);
    records = stream->get32();
    if (records == 0) throw DecodingError();
    for (const auto& reader : coded) {
      reader->set_chunk_end(chunk_end);
      if (!reader->read_layer_sizes()) throw DecodingError();
    }
  }
  for (size_t i = 0; i < coded.size(); i++) {
    if (!coded[i]->start_chunk(targets[i], context)) throw DecodingError();
  }
  if (!layered) decoder.start(stream, true);
  return records;
}

}  // namespace

LASrecordReader::LASrecordReader(U32 layerSelection) : layerSelection_(layerSelection) {}
LASrecordReader::~LASrecordReader() = default;

void LASrecordReader::set_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  error_ = format_text(256, format, args);
  va_end(args);
}

bool LASrecordReader::configure(U32 num_items, const LASitem* items, const Vorzak* config) {
  plain_ = false;
  pipeline_.reset();
  chunkDecoders_.clear();
  jobs_.clear();
  serving_ = false;
  items_.clear();
  adaptiveChunks_ = false;
  configuredChunkSize_ = chunkSize_ = U32_MAX;
  numChunks_ = 0;
  numItems_ = 0;
  layout_.clear();
  error_.clear();
  warning_.clear();
  if (num_items == 0 || items == nullptr) {
    set_error("no items to read");
    return false;
  }
  if (config) {
    error_ = config->refusal(num_items, items);
    if (!error_.empty()) return false;
    items_.take_compressor(*config);
  }
  for (U32 i = 0; i < num_items; i++) {
    std::unique_ptr<LASreadItemRaw> raw =
        usable_item(items[i]) ? make_read_item_raw(items[i]) : nullptr;
    if (!raw) {
      set_error("item %s of size %d not supported", LASitem::type_name(items[i].type),
                int(items[i].size));
      return false;
    }
    items_.raw.push_back(std::move(raw));
  }
  if (items_.coder) {
    for (U32 i = 0; i < num_items; i++) {
      std::unique_ptr<LASreadItemCompressed> reader =
          items_.layered ? make_read_item_layered(items[i], *items_.coder, layerSelection_)
                         : make_read_item_compressed(items[i], *items_.coder, layerSelection_);
      if (!reader) {
        set_error("item %s of version %d not supported", LASitem::type_name(items[i].type),
                  int(items[i].version));
        return false;
      }
      items_.compressed.push_back(std::move(reader));
    }
    // Skipped records are decoded into a point of the same layout.
    if (!scratch_.init_items(nullptr, std::vector<LASitem>(items, items + num_items), nullptr)) {
      set_error("items not supported");
      return false;
    }
    if (items_.compressor != Vorzak::POINTWISE) {
      adaptiveChunks_ = (config->chunk_size == 0);
      configuredChunkSize_ = chunkSize_ = adaptiveChunks_ ? U32_MAX : config->chunk_size;
      numChunks_ = U32_MAX;
    }
  }
  numItems_ = num_items;
  layout_.assign(num_items, items);
  record_.assign(layout_.length, 0);
  return true;
}

bool LASrecordReader::attach(ByteStreamIn* stream) {
  if (stream == nullptr || numItems_ == 0) return false;
  stop_pipeline();
  pipelineUsable_ = true;
  chunksChecked_ = false;
  stream_ = stream;
  for (auto& reader : items_.raw) reader->init(stream);
  error_.clear();
  if (items_.coder) {
    // A new attach starts at the point block again, chunk table included.
    if (items_.compressor != Vorzak::POINTWISE) numChunks_ = U32_MAX;
    chunkStarts_.clear();
    chunkTotals_.clear();
    tabledChunks_ = 0;
    tableComplete_ = false;
    currentChunk_ = 0;
    chunkSize_ = configuredChunkSize_;
    pointsInChunk_ = chunkSize_;
    chunkStarted_ = false;
    broken_ = false;
    dataStart_ = 0;
    items_.current = ItemList::NONE;
  } else {
    dataStart_ = stream->tell();
    items_.current = ItemList::RAW;
  }
  plain_ = !items_.coder && layout_.plain;
  return true;
}

bool LASrecordReader::detach() {
  stop_pipeline();
  if (items_.coder) items_.coder->finish();
  for (auto& reader : items_.raw) reader->init(nullptr);
  stream_ = nullptr;
  plain_ = false;
  return true;
}

bool LASrecordReader::start_decoding() {
  if (numChunks_ == U32_MAX) {
    if (!read_chunk_table()) return false;
    // Chunks of a size too large for the points would be decoded on into
    // the next chunk. Too small a size shows where a chunk ends early.
    if (!adaptiveChunks_ && tableComplete_ && recordCount_ > 0 && numChunks_ > 1 &&
        U64(numChunks_ - 1) * configuredChunkSize_ >= recordCount_) {
      set_error("chunk size %u is too large for %u chunks of %llu points", configuredChunkSize_,
                numChunks_, (unsigned long long)recordCount_);
      mark_broken();
      return false;
    }
    currentChunk_ = 0;
    if (adaptiveChunks_ && chunkTotals_.size() >= 2) {
      chunkSize_ = U32(chunkTotals_[1] - chunkTotals_[0]);
    }
  }
  dataStart_ = stream_->tell();
  items_.current = ItemList::NONE;
  broken_ = false;
  return true;
}

// The first record of a chunk is read raw; then the coders start on what
// follows. Faults throw to read_record.
void LASrecordReader::start_chunk_records(U8* const* item_buffers, U32& context) {
  // Only the last chunk of fixed size holds an unknown number of records.
  lastChunkEnd_ = (!adaptiveChunks_ && tableComplete_ && currentChunk_ + 1 == numChunks_)
                      ? chunkStarts_[numChunks_]
                      : -1;
  // The layers must lie before the next chunk when its start is known;
  // otherwise a truncated chunk ends at the end of the input.
  const I64 chunk_end =
      (currentChunk_ + 1 < chunkStarts_.size()) ? chunkStarts_[currentChunk_ + 1] : -1;
  const U32 records = start_chunk_items(items_.raw, items_.compressed, *items_.coder, stream_,
                                        items_.layered, chunk_end, item_buffers, context);
  if (items_.layered) {
    layeredRecords_ = records;
    // Only the last chunk of fixed size may hold fewer records than the
    // chunk size; none may hold more.
    const bool last = !adaptiveChunks_ && (!tableComplete_ || currentChunk_ + 1 >= numChunks_);
    if (records > chunkSize_ || (!last && records != chunkSize_)) {
      mismatchRecords_ = records;
      throw DecodingError();
    }
  }
}

bool LASrecordReader::read_record_any(U8* const* item_buffers) {
  if (!error_.empty()) error_.clear();
  if (stream_ == nullptr) {
    set_error("no input stream");
    return false;
  }
  // The decoder stopped inside this chunk; nothing more comes from it.
  if (broken_) {
    error_ = brokenText_;
    return false;
  }
  try {
    U32 context = 0;
    if (!items_.coder) {
      if (layout_.plain) {
        const U8* from = stream_->next_bytes(layout_.length);
        if (from == nullptr) {
          stream_->read_bytes(record_.data(), layout_.length);
          from = record_.data();
        }
        for (U32 i = 0; i < numItems_; i++) {
          copy_item_bytes(item_buffers[i], from, layout_.sizes[i]);
          from += layout_.sizes[i];
        }
        return true;
      }
      for (U32 i = 0; i < numItems_; i++) items_.raw[i]->read_item(item_buffers[i], context);
      return true;
    }
    if (pointsInChunk_ == chunkSize_) {
      if (chunkStarted_) {
        if (serving_) {
          // The served chunk passed every check when it was decoded ahead.
          currentChunk_++;
        } else {
          items_.coder->finish();
          currentChunk_++;
          if (currentChunk_ < tabledChunks_ && stream_->tell() != chunkStarts_[currentChunk_]) {
            currentChunk_--;
            throw DecodingError();
          }
        }
        if (serve_next_chunk()) {
          pointsInChunk_ = 1;
          serve_record(item_buffers);
          return true;
        }
      }
      if (!start_decoding()) return false;
      chunkStarted_ = true;
      // Past the last tabled chunk lies the table itself, not records.
      if (tableComplete_ && currentChunk_ >= numChunks_) throw EndOfData();
      if (currentChunk_ == tabledChunks_) {
        if (chunkStarts_.size() == chunkStarts_.capacity()) {
          chunkStarts_.reserve(chunkStarts_.size() + 256);
        }
        chunkStarts_.push_back(dataStart_);
        tabledChunks_++;
      } else if (adaptiveChunks_) {
        chunkSize_ = U32(chunkTotals_[currentChunk_ + 1] - chunkTotals_[currentChunk_]);
      }
      pointsInChunk_ = 0;
      if (pipelineUsable_ && (!pipeline_ || pipeline_->empty())) start_pipeline(currentChunk_ + 1);
    }
    if (serving_) {
      // A last chunk holds no more records than the stream does.
      if (pointsInChunk_ == servedRecords_) throw EndOfData();
      pointsInChunk_++;
      serve_record(item_buffers);
      return true;
    }
    pointsInChunk_++;
    if (items_.current == ItemList::COMPRESSED) {
      // Records beyond the last chunk's own would be decoded from the table.
      if (items_.layered && pointsInChunk_ > layeredRecords_) throw EndOfData();
      for (U32 i = 0; i < numItems_; i++) {
        items_.compressed[i]->read_item(item_buffers[i], context);
      }
      if (lastChunkEnd_ >= 0 && stream_->tell() > lastChunkEnd_) throw EndOfData();
      return true;
    }
    start_chunk_records(item_buffers, context);
    items_.current = ItemList::COMPRESSED;
    return true;
  } catch (const EndOfData&) {
    if (items_.coder) {
      set_error("end-of-file during chunk with index %u", currentChunk_);
      mark_broken();
    } else {
      error_ = "end-of-file";
    }
  } catch (const DecodingError&) {
    if (mismatchRecords_ != 0) {
      // Mostly a chunk size that is wrong for every chunk.
      set_error("chunk with index %u of %u is corrupt: it holds %u points but the chunk size is %u",
                currentChunk_, tabledChunks_, mismatchRecords_, chunkSize_);
      mismatchRecords_ = 0;
    } else {
      set_error("chunk with index %u of %u is corrupt", currentChunk_, tabledChunks_);
    }
    if (currentChunk_ + 1 < tabledChunks_ && stream_->seek(chunkStarts_[currentChunk_ + 1])) {
      pointsInChunk_ = chunkSize_;
    } else {
      mark_broken();
    }
  }
  return false;
}

void LASrecordReader::mark_broken() {
  // The decoder may have stopped halfway through renormalising.
  broken_ = true;
  brokenText_ = error_;
}

U32 LASrecordReader::records_of_chunk(U32 chunk) const {
  if (adaptiveChunks_) return U32(chunkTotals_[chunk + 1] - chunkTotals_[chunk]);
  if (chunk + 1 < numChunks_) return configuredChunkSize_;
  // The last chunk's count follows only from the stream's record count.
  const U64 before = U64(chunk) * configuredChunkSize_;
  if (recordCount_ <= before) return 0;
  return U32(std::min<U64>(recordCount_ - before, configuredChunkSize_));
}

bool LASrecordReader::chunks_fit_in_memory(U32 jobs) const {
  // Decoding ahead holds a whole chunk's points per job; counts from a
  // damaged table could ask for gigabytes. Such files decode one point at a
  // time, which needs no buffer.
  const U64 max_chunk_bytes = std::min<U64>(U64(64) << 20, (U64(256) << 20) / jobs);
  for (U32 chunk = 0; chunk < numChunks_; chunk++) {
    if (U64(records_of_chunk(chunk)) * layout_.spans_length > max_chunk_bytes) return false;
  }
  return true;
}

bool LASrecordReader::start_pipeline(U32 firstChunk) {
  const U32 threads = threads_ ? threads_ : codec_threads();
  if (threads < 2 || !items_.coder || items_.compressor == Vorzak::POINTWISE || !tableComplete_ ||
      !stream_->is_seekable()) {
    // None of these changes before the next attach.
    pipelineUsable_ = false;
    return false;
  }
  if (firstChunk >= numChunks_) return false;
  if (!chunksChecked_) {
    chunksChecked_ = true;
    if (!chunks_fit_in_memory(threads + 2)) {
      pipelineUsable_ = false;
      return false;
    }
  }
  if (!pipeline_) {
    for (U32 w = 0; w <= threads; w++) {
      auto decoder = std::make_unique<ChunkDecoder>();
      for (const LASitem& item : layout_.items) {
        decoder->raw.push_back(make_read_item_raw(item));
        decoder->raw.back()->init(&decoder->stream);
        decoder->compressed.push_back(
            items_.layered ? make_read_item_layered(item, decoder->decoder, layerSelection_)
                           : make_read_item_compressed(item, decoder->decoder, layerSelection_));
        if (!decoder->compressed.back()) break;
      }
      if (decoder->compressed.size() != layout_.items.size() ||
          !decoder->point.init_items(nullptr, layout_.items, nullptr)) {
        chunkDecoders_.clear();
        pipelineUsable_ = false;
        return false;
      }
      chunkDecoders_.push_back(std::move(decoder));
    }
    // A few chunks in flight per thread bound the memory.
    jobs_.resize(threads + 2);
    pipeline_ =
        std::make_unique<ChunkPipeline>(threads, U32(jobs_.size()), [this](U32 slot, U32 worker) {
          jobs_[slot].ok = decode_chunk(jobs_[slot], *chunkDecoders_[worker]);
        });
  }
  nextSubmit_ = firstChunk;
  fill_pipeline();
  return true;
}

void LASrecordReader::stop_pipeline() {
  if (pipeline_) pipeline_->clear();
  serving_ = false;
}

void LASrecordReader::fill_pipeline() {
  const I64 position = stream_->tell();
  while (!pipeline_->full() && nextSubmit_ < numChunks_) {
    ChunkJob& job = jobs_[pipeline_->next_slot()];
    job.chunk = nextSubmit_;
    job.records = records_of_chunk(nextSubmit_);
    job.start = chunkStarts_[nextSubmit_];
    job.end = chunkStarts_[nextSubmit_ + 1];
    job.lastEnd = (!adaptiveChunks_ && nextSubmit_ + 1 == numChunks_) ? job.end : -1;
    job.ok = false;
    // The table put every chunk start after the one before it, below the table.
    job.bytes.resize(size_t(job.end - job.start));
    try {
      if (!stream_->seek(job.start)) throw EndOfData();
      stream_->read_bytes(job.bytes.data(), U32(job.bytes.size()));
    } catch (const EndOfData&) {
      job.records = 0;
    }
    pipeline_->submit();
    nextSubmit_++;
  }
  stream_->seek(position);
}

bool LASrecordReader::decode_chunk(ChunkJob& job, ChunkDecoder& d) const {
  if (job.records == 0) return false;
  d.stream.init_at(job.bytes.data(), I64(job.bytes.size()), job.start);
  job.points.resize(size_t(job.records) * layout_.spans_length);
  U8* out = job.points.data();
  U8* const* targets = d.point.item_targets.data();
  const auto pack = [&] {
    for (const ItemSpan& span : layout_.spans) {
      copy_item_bytes(out, targets[span.item] + span.offset, span.length);
      out += span.length;
    }
  };
  bool ok = false;
  try {
    U32 context = 0;
    const U32 count = start_chunk_items(d.raw, d.compressed, d.decoder, &d.stream, items_.layered,
                                        job.end, targets, context);
    // As read here: only the last chunk of fixed size may hold more records
    // than the point count leaves for it, and none more than the chunk size.
    if (items_.layered) {
      const bool last = !adaptiveChunks_ && job.chunk + 1 == numChunks_;
      if (count < job.records || count > configuredChunkSize_ || (!last && count != job.records)) {
        throw DecodingError();
      }
    }
    pack();
    for (U32 k = 1; k < job.records; k++) {
      context = 0;
      for (U32 i = 0; i < numItems_; i++) d.compressed[i]->read_item(targets[i], context);
      if (job.lastEnd >= 0 && d.stream.tell() > job.lastEnd) throw EndOfData();
      pack();
    }
    d.decoder.finish();
    ok = (d.stream.tell() == job.end);
  } catch (const EndOfData&) {
  } catch (const DecodingError&) {
  }
  d.decoder.finish();
  return ok;
}

bool LASrecordReader::serve_next_chunk() {
  const bool wasServing = serving_;
  serving_ = false;
  if (!pipeline_ || pipeline_->empty()) return false;
  if (wasServing) {
    pipeline_->release_front();
    fill_pipeline();
  }
  if (!pipeline_->empty()) {
    const ChunkJob& job = jobs_[pipeline_->wait_front()];
    if (job.chunk == currentChunk_ && job.ok) {
      serving_ = true;
      served_ = job.points.data();
      servedRecords_ = job.records;
      if (adaptiveChunks_) chunkSize_ = job.records;
      return true;
    }
  }
  // From here on this attach decodes here: the chunk is decoded again to
  // find and tell its fault, and no chunk is decoded twice ahead.
  stop_pipeline();
  pipelineUsable_ = false;
  if (wasServing && currentChunk_ < tabledChunks_) stream_->seek(chunkStarts_[currentChunk_]);
  return false;
}

bool LASrecordReader::read_chunk_table() {
  I64 pointer;
  try {
    pointer = I64(stream_->get64());
  } catch (const EndOfData&) {
    set_error("end-of-file while reading the chunk table pointer");
    return false;
  }
  const I64 firstChunk = stream_->tell();
  chunkTotals_.clear();
  tableComplete_ = false;
  if (pointer == firstChunk - 8) {
    if (adaptiveChunks_) {
      set_error("compressor was interrupted before writing adaptive chunk table of VZK file");
      return false;
    }
    chunkStarts_.reserve(257);
    chunkStarts_.assign(1, firstChunk);
    tabledChunks_ = 1;
    numChunks_ = 0;
    warning_ = "compressor was interrupted before writing chunk table of VZK file";
    return true;
  }
  if (!stream_->is_seekable()) {
    if (adaptiveChunks_) {
      set_error("adaptive chunk table of VZK file cannot be read from a stream that cannot seek");
      return false;
    }
    chunkStarts_.clear();
    numChunks_ = tabledChunks_ = 0;
    return true;
  }
  if (pointer == -1) {
    try {
      if (!stream_->seek_end(8)) throw EndOfData();
      pointer = I64(stream_->get64());
    } catch (const EndOfData&) {
      set_error("cannot read the chunk table pointer at the end of the VZK file");
      return false;
    }
  }
  if (!stream_->seek_end(0)) {
    set_error("cannot seek to the end of the VZK file");
    return false;
  }
  const I64 end = stream_->tell();
  bool countRead = false;
  if (read_chunk_table_body(pointer, firstChunk, end, countRead)) {
    tableComplete_ = true;
    tabledChunks_ = numChunks_ + 1;
    if (!stream_->seek(firstChunk)) {
      set_error("cannot seek to the first chunk of the VZK file");
      return false;
    }
    return true;
  }
  items_.coder->finish();
  chunkTotals_.clear();
  char text[160];
  if (pointer < end) {
    snprintf(text, sizeof(text), "corrupt chunk table");
  } else if (pointer > end) {
    snprintf(text, sizeof(text),
             "chunk table and %" PRId64
             " bytes are missing. VZK file truncated during copy or "
             "transfer?",
             pointer - end);
  } else {
    snprintf(text, sizeof(text), "chunk table is missing. improper use of VZK compressor?");
  }
  if (adaptiveChunks_) {
    error_ = text;
    return false;
  }
  if (!countRead || chunkStarts_.empty()) {
    chunkStarts_.reserve(257);
    chunkStarts_.assign(1, firstChunk);
  }
  tabledChunks_ = U32(chunkStarts_.size());
  numChunks_ = tabledChunks_ - 1;
  warning_ = text;
  if (!stream_->seek(firstChunk)) {
    set_error("cannot seek to the first chunk of the VZK file");
    return false;
  }
  return true;
}

bool LASrecordReader::read_chunk_table_body(I64 pointer, I64 firstChunk, I64 end, bool& countRead) {
  chunkStarts_.assign(1, firstChunk);
  // The table lies after the chunks and holds at least its two counts.
  if (pointer < firstChunk || pointer > end - 8) return false;
  try {
    if (!stream_->seek(pointer)) return false;
    if (stream_->get32() != 0) return false;
    const U32 n = stream_->get32();
    countRead = true;
    // Every chunk holds a raw record and at least four coded bytes.
    if (U64(n) > U64(pointer - firstChunk) / (U64(layout_.length) + 4)) return false;
    chunkStarts_.reserve(U64(n) + 1);
    if (adaptiveChunks_) {
      chunkTotals_.reserve(U64(n) + 1);
      chunkTotals_.push_back(0);
    }
    if (n > 0) {
      items_.coder->start(stream_, true);
      IntDeltaCoder coder(*items_.coder, 32, 2, 8, 0);
      coder.start_decoding();
      I32 lastCount = 0;
      I32 lastBytes = 0;
      for (U32 i = 1; i <= n; i++) {
        if (adaptiveChunks_) {
          const I32 count = coder.decode(lastCount, 0);
          if (count == 0) return false;
          lastCount = count;
          chunkTotals_.push_back(chunkTotals_.back() + U32(count));
        }
        const I32 bytes = coder.decode(lastBytes, 1);
        lastBytes = bytes;
        const I64 start = chunkStarts_.back() + I64(bytes);
        if (bytes <= 0 || start > pointer) return false;
        chunkStarts_.push_back(start);
      }
      items_.coder->finish();
    }
    numChunks_ = n;
    return true;
  } catch (const EndOfData&) {
  } catch (const DecodingError&) {
  }
  return false;
}

bool LASrecordReader::move_to_chunk(U32 chunk) {
  items_.coder->finish();
  currentChunk_ = chunk;
  if (!stream_->seek(chunkStarts_[chunk])) return false;
  if (!start_decoding()) return false;
  chunkStarted_ = true;
  pointsInChunk_ = 0;
  return true;
}

bool LASrecordReader::skip_records(U64 count) {
  U8* const* targets = scratch_.item_targets.data();
  for (U64 i = 0; i < count; i++) {
    if (!read_record(targets)) return false;
  }
  return true;
}

bool LASrecordReader::seek_record(U32 current, U32 target) {
  if (stream_ == nullptr || !stream_->is_seekable()) return false;
  // Decoding ahead starts again after the next whole chunk decoded here.
  const bool wasServing = serving_;
  stop_pipeline();
  if (!items_.coder) {
    if (current != target) return stream_->seek(dataStart_ + I64(layout_.length) * target);
    return true;
  }
  if (!chunkStarted_) {
    if (!start_decoding()) return false;
    chunkStarted_ = true;
    pointsInChunk_ = 0;
  }
  U64 skip;
  if (!chunkStarts_.empty()) {
    U32 targetChunk;
    if (adaptiveChunks_) {
      if (numChunks_ == 0 || target >= chunkTotals_[numChunks_]) return false;
      // the last chunk whose first record is at or before the target
      const auto after =
          std::upper_bound(chunkTotals_.begin(), chunkTotals_.begin() + numChunks_, U64(target));
      targetChunk = U32(after - chunkTotals_.begin() - 1);
      chunkSize_ = U32(chunkTotals_[targetChunk + 1] - chunkTotals_[targetChunk]);
      skip = target - chunkTotals_[targetChunk];
    } else {
      targetChunk = target / chunkSize_;
      skip = target % chunkSize_;
    }
    if (tableComplete_ && targetChunk >= numChunks_) return false;
    if (targetChunk < tabledChunks_) {
      if (targetChunk != currentChunk_ || target < current || wasServing) {
        if (!move_to_chunk(targetChunk)) return false;
      } else {
        skip = target - current;
      }
    } else {
      if (currentChunk_ + 1 < tabledChunks_ && !move_to_chunk(tabledChunks_ - 1)) return false;
      skip += U64(chunkSize_) * (targetChunk - currentChunk_) - pointsInChunk_;
    }
  } else if (target < current) {
    items_.coder->finish();
    if (!stream_->seek(dataStart_) || !start_decoding()) return false;
    pointsInChunk_ = 0;
    skip = target;
  } else if (target > current) {
    skip = target - current;
  } else {
    return true;
  }
  return skip_records(skip);
}

bool LASrecordReader::verify_end() {
  if (serving_) {
    // A coded chunk left before its end would not end where the next begins.
    if (!items_.layered && pointsInChunk_ < servedRecords_) {
      set_error("chunk with index %u of %u is corrupt", currentChunk_, tabledChunks_);
      return false;
    }
    return true;
  }
  if (items_.coder && chunkStarted_ && items_.current == ItemList::COMPRESSED) {
    items_.coder->finish();
    currentChunk_++;
    if (currentChunk_ < tabledChunks_ && stream_->tell() != chunkStarts_[currentChunk_]) {
      set_error("chunk with index %u of %u is corrupt", currentChunk_ - 1, tabledChunks_);
      return false;
    }
  }
  return true;
}
