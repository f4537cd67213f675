// File streams with their own block buffer. Point records move a few bytes
// per call; going through stdio for each of them costs more than the I/O,
// so the LAS reader and writer use these over files they open by name.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "las/core/bytestream_in.hpp"
#include "las/core/bytestream_out.hpp"

// One block read or written at a time on a thread of its own, so that the
// copy between the system and a buffer overlaps the work on the block
// before it. The thread starts with the first block handed over; without a
// thread the block is moved at once.
class BlockWorker {
 public:
  BlockWorker() = default;
  BlockWorker(const BlockWorker&) = delete;
  BlockWorker& operator=(const BlockWorker&) = delete;
  ~BlockWorker();
  // Until wait() the caller touches neither the bytes nor the FILE.
  void start(FILE* file, U8* bytes, size_t size, bool write);
  bool in_hand() const { return in_hand_; }
  // The bytes the block moved, and the system's error number when a write
  // fell short.
  size_t wait(int* error);

 private:
  void run();
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  FILE* file_ = nullptr;
  U8* bytes_ = nullptr;
  size_t size_ = 0;
  bool write_ = false;
  bool asked_ = false;  // a block waits for the thread
  bool done_ = false;   // the block is moved
  bool stop_ = false;
  size_t moved_ = 0;
  int error_ = 0;
  bool in_hand_ = false;  // the owner's view: a block was handed over and not waited for
};

// Reads ahead in blocks; once the stream is read from block to block, the
// next block is read on a worker thread while this one is used. The FILE must not be moved by
// anyone else while the stream is in use; its position afterwards is undefined.
class ByteStreamInFileBuffered : public ByteStreamInOrdered<ByteStreamIn, false> {
 public:
  ByteStreamInFileBuffered(FILE* file, size_t buffer_size);
  U32 read_byte() override {
    if (next_ == end_ && !refill()) throw EndOfData();
    return *next_++;
  }
  void read_bytes(U8* bytes, U32 n) override;
  bool is_seekable() const override { return seekable_; }
  I64 tell() const override { return base_ + (next_ - buffer_.data()); }
  bool seek(I64 position) override;
  bool seek_end(I64 distance = 0) override;

 private:
  bool refill();
  // The block read ahead is given up; the FILE is ours again.
  void cancel_ahead();
  // Empties the buffer; base_ must be the stream position then.
  void drop() { next_ = end_ = buffer_.data(); }
  size_t held() const { return size_t(end_ - buffer_.data()); }
  FILE* file_;
  bool seekable_;
  std::vector<U8> buffer_;  // never resized: next_ and end_ point into it
  std::vector<U8> ahead_;   // the block after buffer_, read on the worker
  I64 base_ = 0;            // stream position of buffer_[0]
  size_t want_ = 0;         // bytes the next refill reads
  U32 full_blocks_ = 0;     // full blocks read one after the other
  BlockWorker worker_;      // last: stops before the buffers go
};

// Collects writes in a block; a full block is written on a worker thread
// while the next one fills. flush() must succeed before the FILE is
// closed; the destructor flushes too but cannot report a failure.
class ByteStreamOutFileBuffered : public ByteStreamOutLE<ByteStreamOut> {
 public:
  ByteStreamOutFileBuffered(FILE* file, size_t buffer_size);
  ~ByteStreamOutFileBuffered() override;
  bool write_byte(U8 value) override {
    if (failed_ || (len_ == buffer_.size() && !hand_over())) return false;
    buffer_[len_++] = value;
    return true;
  }
  bool write_bytes(const U8* bytes, U32 n) override;
  bool is_seekable() const override { return seekable_; }
  I64 tell() const override { return base_ + I64(len_); }
  bool seek(I64 position) override;
  bool seek_end() override;
  // Hands the buffered bytes to the FILE; false if it refuses them.
  bool flush();
  int error() const override { return error_; }

 private:
  void fail(int error);
  // The block in the worker's hands is written (or has failed).
  bool settle();
  // The full buffer goes to the worker; the other one fills meanwhile.
  bool hand_over();
  FILE* file_;
  bool seekable_;
  std::vector<U8> buffer_;
  std::vector<U8> behind_;  // the block the worker writes
  size_t behind_len_ = 0;
  size_t len_ = 0;  // bytes waiting in the buffer
  I64 base_ = 0;    // stream position of buffer_[0]
  bool failed_ = false;
  int error_ = 0;
  BlockWorker worker_;  // last: stops before the buffers go
};
