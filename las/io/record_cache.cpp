#include "las/io/record_cache.hpp"

#include <cstdio>

#include "las/core/platform.hpp"

namespace {

constexpr size_t kBufferBytes = size_t(1) << 20;
// Room left to the file system beyond the records, so that the outputs
// written beside them still fit.
constexpr I64 kSpareBytes = I64(256) << 20;

}  // namespace

bool RecordCache::create_file() {
  const std::string base = settings_.directory.empty() ? std::string(".") : settings_.directory;
  const std::string prefix = base + "/taemp" + std::to_string(platform::process_id()) + ".records";
  // A stale file of an earlier process with this ID, or a name some output
  // of this run will take, is passed over for the next number.
  for (int number = 0; number < 1000; number++) {
    const std::string name = prefix + std::to_string(number) + ".tmp";
    const std::string key = platform::file_key(name);
    bool avoided = false;
    for (const std::string& other : settings_.avoid) {
      avoided = avoided || platform::file_key(other) == key;
    }
    if (avoided) continue;
    FILE* file = platform::create_exclusive(name.c_str());
    if (file) {
      file_ = file;
      name_ = name;
      slot_ = platform::register_temporary(name.c_str());
      return true;
    }
    if (!platform::file_exists(name.c_str())) return false;
  }
  return false;
}

bool RecordCache::begin(const std::string& source, I64 count, const std::vector<LASitem>& items) {
  discard();
  if (source.empty() || count <= 0 || items.empty()) return false;
  U32 length = 0;
  for (const LASitem& item : items) length += item.size;
  if (length == 0) return false;
  const I64 free =
      platform::free_bytes(settings_.directory.empty() ? "." : settings_.directory.c_str());
  // Divided, not multiplied: the count comes from the file's header.
  if (free < kSpareBytes || count > (free - kSpareBytes) / I64(length)) return false;
  if (!platform::file_size_and_time(source.c_str(), &source_size_, &source_time_)) return false;
  source_key_ = platform::file_key(source);
  if (!create_file()) return false;
  sizes_.clear();
  for (const LASitem& item : items) sizes_.push_back(item.size);
  items_ = items;
  record_length_ = length;
  source_ = source;
  count_ = count;
  added_ = 0;
  used_ = 0;
  // Kept for the next pass: no need to shrink it between files.
  if (buffer_.size() < kBufferBytes) buffer_.resize(kBufferBytes);
  state_ = State::WRITING;
  return true;
}

bool RecordCache::flush() {
  if (state_ != State::WRITING) return false;
  if (used_ > 0 && fwrite(buffer_.data(), 1, used_, file_) != used_) {
    discard();
    return false;
  }
  used_ = 0;
  return true;
}

void RecordCache::finish() {
  if (state_ != State::WRITING) return;
  if (added_ != count_ || !flush() || fflush(file_) != 0) {
    discard();
    return;
  }
  state_ = State::READY;
}

void RecordCache::discard() {
  if (file_) {
    fclose(file_);
    file_ = nullptr;
    std::remove(name_.c_str());
    platform::unregister_temporary(slot_);
    slot_ = -1;
  }
  name_.clear();
  state_ = State::IDLE;
  used_ = 0;
}

FILE* RecordCache::records_of(const std::string& source, I64 count,
                              const std::vector<LASitem>& items) {
  if (state_ != State::READY || source != source_ || count != count_ || items != items_) {
    return nullptr;
  }
  // A source changed since the records were kept is read again.
  I64 size = -1;
  I64 time = -1;
  if (!platform::file_size_and_time(source.c_str(), &size, &time) || size != source_size_ ||
      time != source_time_ || platform::file_key(source) != source_key_ ||
      !platform::seek(file_, 0)) {
    discard();
    return nullptr;
  }
  return file_;
}
