/*
 * Runs jobs on a fixed ring of slots, each moving from FREE to QUEUED on submit, to RUNNING when a
 * worker or wait_front claims it, to DONE, and back to FREE on release_front. head_ and tail_
 * count jobs ever submitted, so job j lives in slot j % slots. One mutex guards the states and
 * counters; `queued_` wakes workers on a submit or on stop, and `done_` wakes the caller whenever
 * a job finishes. The caller submits, then takes results with wait_front and release_front, oldest
 * first.
 */
#include "las/codec/chunk_pipeline.hpp"

#include <atomic>

#include "las/core/platform.hpp"

static std::atomic<U32> cappedThreads{0};

// A cap applies only when nonzero and below the core count: a cap of 4 on 8 cores gives 4, a cap
// of 16 gives 8.
U32 codec_threads() {
  const U32 cores = U32(platform::available_cores());
  const U32 cap = cappedThreads.load(std::memory_order_relaxed);
  return (cap != 0 && cap < cores) ? cap : cores;
}

void set_codec_threads(U32 threads) {
  cappedThreads.store(threads, std::memory_order_relaxed);
}

ChunkPipeline::ChunkPipeline(U32 workers, U32 slots, Work work)
    : work_(std::move(work)), state_(slots ? slots : 1, State::FREE) {
  threads_.reserve(workers);
  for (U32 i = 0; i < workers; i++) threads_.emplace_back([this, i] { run(i); });
}

ChunkPipeline::~ChunkPipeline() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Setting stop_ under the lock means a worker between its check and its wait cannot miss the
    // notify.
    stop_ = true;
  }
  queued_.notify_all();
  // A worker inside a job finishes it before it sees stop_; queued jobs that no one took are never
  // run.
  for (std::thread& thread : threads_) thread.join();
}

bool ChunkPipeline::take_queued(U32& slot) {
  // The scan starts at the oldest job, so workers take jobs in submit order and skip those the
  // caller already claimed.
  for (U64 job = head_; job < tail_; job++) {
    const U32 s = U32(job % state_.size());
    if (state_[s] == State::QUEUED) {
      state_[s] = State::RUNNING;
      running_++;
      slot = s;
      return true;
    }
  }
  return false;
}

void ChunkPipeline::run(U32 worker) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    U32 slot = 0;
    // Short-circuit: once stopping, no job is taken.
    queued_.wait(lock, [&] { return stop_ || take_queued(slot); });
    if (stop_) return;
    lock.unlock();
    work_(slot, worker);
    lock.lock();
    state_[slot] = State::DONE;
    running_--;
    done_.notify_all();
  }
}

void ChunkPipeline::submit() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_[tail_ % state_.size()] = State::QUEUED;
    tail_++;
  }
  queued_.notify_one();
}

U32 ChunkPipeline::wait_front() {
  const U32 slot = U32(head_ % state_.size());
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (state_[slot] == State::DONE) return slot;
    if (state_[slot] == State::QUEUED) {
      // No worker has it yet: do it here instead of idling.
      state_[slot] = State::RUNNING;
      running_++;
      lock.unlock();
      // The caller runs the job with index workers(), the state that follows the threads' own.
      work_(slot, workers());
      lock.lock();
      state_[slot] = State::DONE;
      running_--;
      done_.notify_all();
      return slot;
    }
    done_.wait(lock);
  }
}

void ChunkPipeline::release_front() {
  std::lock_guard<std::mutex> lock(mutex_);
  state_[head_ % state_.size()] = State::FREE;
  head_++;
}

void ChunkPipeline::clear() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (U64 job = head_; job < tail_; job++) {
    State& state = state_[job % state_.size()];
    // Running jobs are left to finish; every other job in flight is freed at once so no worker
    // takes it.
    if (state != State::RUNNING) state = State::FREE;
  }
  done_.wait(lock, [&] { return running_ == 0; });
  // Once no job runs, every slot, the formerly running ones too, is freed and both counters
  // restart at 0.
  for (State& state : state_) state = State::FREE;
  head_ = tail_ = 0;
}
