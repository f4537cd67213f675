/*
 * Codes BYTE14 with one layer and one 256-symbol model per byte position, and with one context per
 * scanner channel. Each byte is sent as its difference, modulo 256, from the same byte of the
 * reference item. The writer marks a layer changed only when that byte actually changed. The
 * reader rebuilds a byte only from a layer that was loaded and repeats the reference byte
 * otherwise.
 */
#include <cstddef>
#include <cstring>

#include "las/codec/lasitem_point14_layers.hpp"

namespace point14 {

// ---- BYTE14

struct ByteContext {
  ByteContext(U32 number, bool encodeOnly) : last_(number) {
    models.reserve(number);
    for (U32 i = 0; i < number; i++) models.emplace_back(256, encodeOnly);
  }
  // Runs when a channel context is first used in a chunk. It resets the models and takes the given
  // item as that channel's last item.
  void init(const U8* item) {
    for (SymbolModel& m : models) m.reset();
    memcpy(last_.data(), item, last_.size());
    in_use = true;
  }
  U8* last() { return last_.data(); }

  bool in_use = false;
  std::vector<SymbolModel> models;

 private:
  std::vector<U8> last_;
};

class ByteWriter : public ItemCodec<ByteContext, WriterLayers> {
 public:
  ByteWriter(EntropyEncoder& main, const LayeredOptions& options)
      : ItemCodec(
            main, [n = options.number] { return std::make_unique<ByteContext>(n, true); },
            options.number, options.number, options.version4) {}

  bool write_item(const U8* item, U32& context) {
    // select must come before reference because it can initialise a context and move the
    // reference.
    ByteContext& M = select(context);
    U8* last = reference();
    for (U32 i = 0; i < size_; i++) {
      // Unchanged bytes still code symbol 0. Example: item 3 against last 250 gives -247, folded
      // to 9, and the reader's 9 + 250 wraps to 3.
      layers_.encoder(i).put_symbol(M.models[i], fold(I32(item[i]) - I32(last[i])));
      if (item[i] != last[i]) {
        layers_[i].changed = true;
        last[i] = item[i];
      }
    }
    return true;
  }
};

class ByteReader : public ItemCodec<ByteContext, InLayers> {
 public:
  ByteReader(EntropyDecoder& main, U32 selection, const LayeredOptions& options)
      : ItemCodec(
            main, [n = options.number] { return std::make_unique<ByteContext>(n, false); },
            options.number, options.number, options.version4) {
    // Only the first 16 bytes have selection bits. Later layers keep their default request and are
    // always decoded.
    for (U32 i = 0; i < options.number && i < 16; i++) {
      layers_[i].requested = (selection & (layer_select::BYTE0 << i)) != 0;
    }
  }

  void read_item(U8* item, U32& context) {
    ByteContext& M = select(context);
    U8* last = reference();
    for (U32 i = 0; i < size_; i++) {
      // A layer not decoded was either skipped by the selection or empty because nothing changed.
      // In both cases the reference byte is repeated.
      if (layers_.decode(i)) last[i] = U8(layers_.decoder(i).get_symbol(M.models[i]) + last[i]);
      item[i] = last[i];
    }
  }
};

}  // namespace point14

using namespace point14;

// The header declares these templates extern, so they are instantiated here once.
template class LayeredWriteItem<ByteWriter>;
template class LayeredReadItem<ByteReader>;
