// The point records of one whole pass over a compressed file, kept raw in a
// temporary file so that the next pass over the same file reads them back
// instead of decoding them again.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "las/codec/lasitem_raw.hpp"
#include "las/core/lasitem.hpp"
#include "las/core/types.hpp"

class RecordCache {
 public:
  // Where the file goes, and names it must never take (outputs still to
  // be written there).
  struct Settings {
    std::string directory = ".";
    std::vector<std::string> avoid;
  };

  explicit RecordCache(Settings settings) : settings_(std::move(settings)) {}
  ~RecordCache() { discard(); }
  RecordCache(const RecordCache&) = delete;
  RecordCache& operator=(const RecordCache&) = delete;

  // Starts keeping `count` records of `items` read from `source`; false,
  // with nothing kept, when the directory has no room for them or no file
  // could be made there.
  bool begin(const std::string& source, I64 count, const std::vector<LASitem>& items);
  // Appends one record from its item buffers; false when a failed write
  // gave up the file.
  bool add(const U8* const* item_buffers) {
    if (used_ + record_length_ > buffer_.size() && !flush()) return false;
    U8* to = buffer_.data() + used_;
    for (size_t i = 0; i < sizes_.size(); i++) {
      copy_item_bytes(to, item_buffers[i], sizes_[i]);
      to += sizes_[i];
    }
    used_ += record_length_;
    added_++;
    return true;
  }
  bool writing() const { return state_ == State::WRITING; }
  // After the last record: the file is complete and may be read.
  void finish();
  // Gives up what is being written or was kept; the file goes.
  void discard();
  // The file, at its start, when it holds every record of `source` as it
  // is now, with these items; nullptr otherwise.
  FILE* records_of(const std::string& source, I64 count, const std::vector<LASitem>& items);
  const std::string& file_name() const { return name_; }

 private:
  enum class State { IDLE, WRITING, READY };
  bool flush();
  bool create_file();

  Settings settings_;
  State state_ = State::IDLE;
  FILE* file_ = nullptr;
  std::string name_;
  int slot_ = -1;
  std::string source_;
  std::string source_key_;  // device and inode
  I64 source_size_ = -1;
  I64 source_time_ = -1;
  I64 count_ = 0;
  I64 added_ = 0;
  std::vector<LASitem> items_;
  std::vector<U32> sizes_;
  U32 record_length_ = 0;
  std::vector<U8> buffer_;
  size_t used_ = 0;
};
