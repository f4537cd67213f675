// Runs chunk jobs on worker threads and gives them back in the order they
// were submitted. The caller owns one job slot per possible job in flight and
// one worker state per thread (plus one for itself): a job touches only its
// slot and its worker's state, so nothing on the per-point path is shared.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "las/core/types.hpp"

// Threads the codec may use for one record stream: the cores available
// unless capped. 1 decodes and encodes on the calling thread only.
U32 codec_threads();
// 0 restores the default.
void set_codec_threads(U32 threads);

class ChunkPipeline {
 public:
  // `work(slot, worker)` does the job in `slot` with the state of `worker`:
  // 0 .. workers-1 are the threads, `workers` is the submitting thread, which
  // takes a job itself rather than wait for it.
  using Work = std::function<void(U32 slot, U32 worker)>;
  ChunkPipeline(U32 workers, U32 slots, Work work);
  ~ChunkPipeline();
  ChunkPipeline(const ChunkPipeline&) = delete;
  ChunkPipeline& operator=(const ChunkPipeline&) = delete;

  U32 workers() const { return U32(threads_.size()); }
  U32 slots() const { return U32(state_.size()); }
  U32 in_flight() const { return U32(tail_ - head_); }
  bool full() const { return in_flight() == slots(); }
  bool empty() const { return head_ == tail_; }
  // The slot the next submitted job must be filled in; only when not full.
  U32 next_slot() const { return U32(tail_ % state_.size()); }
  void submit();
  // Waits until the oldest job is done and returns its slot; not when empty.
  U32 wait_front();
  // The oldest job's slot may be filled again.
  void release_front();
  // Forgets every job; returns when no worker is inside one any more.
  void clear();

 private:
  enum class State { FREE, QUEUED, RUNNING, DONE };
  void run(U32 worker);
  // The oldest queued job, or false; called with the lock held.
  bool take_queued(U32& slot);

  Work work_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable done_;
  std::vector<State> state_;
  U64 head_ = 0;  // oldest job in flight
  U64 tail_ = 0;  // next job to submit
  U32 running_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};
