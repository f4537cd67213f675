#include "las/io/bytestream_buffered.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "las/core/platform.hpp"

static size_t usable_size(size_t size) {
  return std::max<size_t>(size, 4096);
}

BlockWorker::~BlockWorker() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void BlockWorker::start(FILE* file, U8* bytes, size_t size, bool write) {
  in_hand_ = true;
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread to be had: the block is moved here and now.
      errno = 0;
      moved_ = write ? fwrite(bytes, 1, size, file) : fread(bytes, 1, size, file);
      error_ = (write && moved_ != size) ? (errno ? errno : EIO) : 0;
      done_ = true;
      return;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    file_ = file;
    bytes_ = bytes;
    size_ = size;
    write_ = write;
    done_ = false;
    asked_ = true;
  }
  changed_.notify_all();
}

size_t BlockWorker::wait(int* error) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return done_; });
  in_hand_ = false;
  *error = error_;
  return moved_;
}

void BlockWorker::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || asked_; });
    if (asked_) {
      asked_ = false;
      FILE* file = file_;
      U8* bytes = bytes_;
      const size_t size = size_;
      const bool write = write_;
      lock.unlock();
      // errno is the thread's own: it is taken here and handed over.
      errno = 0;
      const size_t moved = write ? fwrite(bytes, 1, size, file) : fread(bytes, 1, size, file);
      const int error = (write && moved != size) ? (errno ? errno : EIO) : 0;
      lock.lock();
      moved_ = moved;
      error_ = error;
      done_ = true;
      changed_.notify_all();
    } else if (stop_) {
      return;
    }
  }
}

ByteStreamInFileBuffered::ByteStreamInFileBuffered(FILE* file, size_t buffer_size)
    : file_(file), buffer_(usable_size(buffer_size)) {
  const I64 at = (file != stdin) ? platform::tell(file) : -1;
  seekable_ = at >= 0;
  base_ = seekable_ ? at : 0;
  want_ = buffer_.size();
  drop();
}

bool ByteStreamInFileBuffered::refill() {
  base_ += I64(held());
  size_t got;
  if (worker_.in_hand()) {
    int error;
    got = worker_.wait(&error);
    buffer_.swap(ahead_);
  } else {
    got = fread(buffer_.data(), 1, want_, file_);
  }
  full_blocks_ = got == buffer_.size() ? full_blocks_ + 1 : 0;
  want_ = std::min(want_ * 2, buffer_.size());
  next_ = buffer_.data();
  end_ = next_ + got;
  // Two full blocks in a row: the stream is being read through, not only
  // its header or a run found by an index.
  if (full_blocks_ >= 2) {
    if (ahead_.size() != buffer_.size()) {
      try {
        ahead_.resize(buffer_.size());
      } catch (const std::bad_alloc&) {
        ahead_.clear();
      }
    }
    if (ahead_.size() == buffer_.size()) worker_.start(file_, ahead_.data(), ahead_.size(), false);
  }
  return got > 0;
}

void ByteStreamInFileBuffered::cancel_ahead() {
  full_blocks_ = 0;
  if (!worker_.in_hand()) return;
  int error;
  worker_.wait(&error);
  // The FILE stands past the block given up: back to where the buffer ends,
  // in case the seek that follows fails.
  platform::seek(file_, base_ + I64(held()), SEEK_SET);
}

void ByteStreamInFileBuffered::read_bytes(U8* bytes, U32 n) {
  if (n <= size_t(end_ - next_)) {
    memcpy(bytes, next_, n);
    next_ += n;
    return;
  }
  size_t left = n;
  while (left) {
    if (next_ == end_) {
      // Big reads bypass the buffer, unless the next block is read already.
      if (left >= buffer_.size() && !worker_.in_hand()) {
        base_ += I64(held());
        drop();
        const size_t got = fread(bytes, 1, left, file_);
        base_ += I64(got);
        if (got != left) throw EndOfData();
        return;
      }
      if (!refill()) throw EndOfData();
    }
    const size_t take = std::min(left, size_t(end_ - next_));
    memcpy(bytes, next_, take);
    next_ += take;
    bytes += take;
    left -= take;
  }
}

bool ByteStreamInFileBuffered::seek(I64 position) {
  if (position >= base_ && position <= base_ + I64(held())) {
    next_ = buffer_.data() + (position - base_);
    return true;
  }
  if (!seekable_) {
    // A pipe only moves forward, by reading.
    if (position < tell()) return false;
    while (tell() < position) {
      if (next_ == end_ && !refill()) return false;
      next_ += size_t(std::min<I64>(position - tell(), I64(end_ - next_)));
    }
    return true;
  }
  if (position < 0) return false;
  cancel_ahead();
  if (!platform::seek(file_, position, SEEK_SET)) return false;
  base_ = position;
  // Readers that jump from run to run (area queries through a spatial
  // index) often need only a little after a seek: read a small block first
  // and grow it again while reading goes on.
  want_ = std::min<size_t>(buffer_.size(), 16384);
  drop();
  return true;
}

bool ByteStreamInFileBuffered::seek_end(I64 distance) {
  if (!seekable_ || distance < 0) return false;
  cancel_ahead();
  if (!platform::seek(file_, -distance, SEEK_END)) return false;
  const I64 at = platform::tell(file_);
  if (at < 0) return false;
  base_ = at;
  drop();
  return true;
}

ByteStreamOutFileBuffered::ByteStreamOutFileBuffered(FILE* file, size_t buffer_size)
    : file_(file), buffer_(usable_size(buffer_size)) {
  const I64 at = (file != stdout) ? platform::tell(file) : -1;
  seekable_ = at >= 0;
  base_ = seekable_ ? at : 0;
}

ByteStreamOutFileBuffered::~ByteStreamOutFileBuffered() {
  flush();
}

void ByteStreamOutFileBuffered::fail(int error) {
  if (!failed_) error_ = error ? error : EIO;
  failed_ = true;
}

bool ByteStreamOutFileBuffered::settle() {
  if (!worker_.in_hand()) return !failed_;
  int error;
  const size_t put = worker_.wait(&error);
  if (put != behind_len_) {
    // As below: unwritten bytes are dropped.
    base_ -= I64(behind_len_ - put);
    fail(error);
  }
  behind_len_ = 0;
  return !failed_;
}

bool ByteStreamOutFileBuffered::hand_over() {
  if (!settle()) return false;
  if (behind_.size() != buffer_.size()) {
    try {
      behind_.resize(buffer_.size());
    } catch (const std::bad_alloc&) {
      behind_.clear();
      return flush();
    }
  }
  buffer_.swap(behind_);
  behind_len_ = len_;
  base_ += I64(len_);
  len_ = 0;
  worker_.start(file_, behind_.data(), behind_len_, true);
  return true;
}

bool ByteStreamOutFileBuffered::flush() {
  if (!settle()) {
    len_ = 0;
    return false;
  }
  if (len_ == 0) return true;
  const size_t want = len_;
  errno = 0;
  const size_t put = fwrite(buffer_.data(), 1, want, file_);
  base_ += I64(put);
  // Unwritten bytes are dropped so that positions keep matching the file.
  len_ = 0;
  if (put != want) fail(errno);
  return !failed_;
}

bool ByteStreamOutFileBuffered::write_bytes(const U8* bytes, U32 n) {
  if (failed_) return false;
  if (n <= buffer_.size() - len_) {
    memcpy(buffer_.data() + len_, bytes, n);
    len_ += n;
    return true;
  }
  if (n >= buffer_.size()) {
    if (!flush()) return false;
    errno = 0;
    const size_t put = fwrite(bytes, 1, n, file_);
    base_ += I64(put);
    if (put != n) fail(errno);
    return !failed_;
  }
  // The buffer topped up, handed over, and the rest begins the next one.
  const size_t room = buffer_.size() - len_;
  memcpy(buffer_.data() + len_, bytes, room);
  len_ += room;
  if (!hand_over()) return false;
  memcpy(buffer_.data(), bytes + room, n - room);
  len_ = n - room;
  return true;
}

bool ByteStreamOutFileBuffered::seek(I64 position) {
  if (!flush()) return false;
  if (!seekable_) return position == base_;
  if (position < 0) return false;
  errno = 0;
  if (!platform::seek(file_, position, SEEK_SET)) {
    // Seeking flushes the stdio buffer, which is where a full disk shows.
    fail(errno);
    return false;
  }
  base_ = position;
  return true;
}

bool ByteStreamOutFileBuffered::seek_end() {
  if (!flush()) return false;
  if (!seekable_) return true;
  errno = 0;
  if (!platform::seek(file_, 0, SEEK_END)) {
    fail(errno);
    return false;
  }
  const I64 at = platform::tell(file_);
  if (at < 0) return false;
  base_ = at;
  return true;
}
