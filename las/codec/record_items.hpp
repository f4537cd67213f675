// The item codecs of one record layout, which the record reader and the
// record writer each hold: raw ones always, and coded ones through one
// entropy coder when the layout is compressed.
#pragma once

#include <memory>
#include <vector>

#include "las/codec/vorzak.hpp"

// Which of the two lists moves the current records.
enum class ItemList { NONE, RAW, COMPRESSED };

template <class Raw, class Compressed, class Coder>
struct RecordItems {
  ItemList current = ItemList::NONE;
  std::vector<std::unique_ptr<Raw>> raw;
  std::vector<std::unique_ptr<Compressed>> compressed;
  std::unique_ptr<Coder> coder;
  bool layered = false;
  U16 compressor = Vorzak::NONE;

  // Drops the codecs of the previous layout; `current` is left to attaching.
  void clear() {
    raw.clear();
    compressed.clear();
    coder.reset();
    layered = false;
    compressor = Vorzak::NONE;
  }

  // A compressing `config` brings the coder the coded items will share.
  void take_compressor(const Vorzak& config) {
    if (config.compressor == Vorzak::NONE) return;
    compressor = config.compressor;
    coder = std::make_unique<Coder>();
    layered = (compressor == Vorzak::LAYERED_CHUNKED);
  }
};
