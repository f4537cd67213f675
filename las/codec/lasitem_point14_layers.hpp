// The layer plumbing of the LAS 1.4 item codecs, shared by the one file per
// item: layered byte streams, per-channel contexts, and the member bodies of
// LayeredWriteItem/LayeredReadItem that each item's file instantiates.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "las/codec/int_delta_coder.hpp"
#include "las/codec/lasitem_point14.hpp"
#include "las/core/bytestream_in.hpp"
#include "las/core/bytestream_out.hpp"

namespace point14 {

inline U32 fold(I32 d) {
  return U32(d) & 0xFFu;
}
inline I32 clamp_byte(I32 x) {
  return x <= 0 ? 0 : (x >= 255 ? 255 : x);
}

// Models made on first use; once made they are reset with their context.
inline SymbolModel& lazy(SymbolModel& m) {
  if (m.cumFreq == nullptr) m.reset();
  return m;
}
inline void reset_if_made(SymbolModel& m) {
  if (m.cumFreq != nullptr) m.reset();
}

template <class Coder>
void make_models(SymbolModel* models, U32 count, U32 symbols, const Coder& coder) {
  for (U32 i = 0; i < count; i++) models[i] = coder.make_symbol_model(symbols);
}

// ---------------------------------------------------------------- layers

// A layer being read: its bytes end exactly at its own last byte, and reading
// beyond it means the layer is corrupt, not that the file ended.
class LayerInput final : public ByteStreamInArrayLE {
 public:
  LayerInput() : ByteStreamInArrayLE(nullptr, 0) {}
  U32 read_byte() override {
    if (next_ == end_) throw DecodingError();
    return *next_++;
  }
  void read_bytes(U8* bytes, U32 n) override {
    if (n > size_t(end_ - next_)) throw DecodingError();
    if (n) memcpy(bytes, next_, n);
    next_ += n;
  }
};

struct OutLayer {
  ByteStreamOutArrayLE stream;
  EntropyEncoder encoder;
  bool changed = false;
  U32 size = 0;
};

// The layers of one writer. The first `always` layers are written whether or
// not their value changed within the chunk.
class OutLayers {
 public:
  using Main = EntropyEncoder;
  OutLayers(U32 count, U32 always) : count_(count), always_(always), layers_(new OutLayer[count]) {}
  U32 count() const { return count_; }
  OutLayer& operator[](U32 i) { return layers_[i]; }
  EntropyEncoder& encoder(U32 i) { return layers_[i].encoder; }

  void start() {
    for (U32 i = 0; i < count_; i++) {
      OutLayer& layer = layers_[i];
      layer.stream.reset();
      layer.encoder.start(&layer.stream);
      layer.changed = false;
      layer.size = 0;
    }
  }

  bool write_sizes(ByteStreamOut* out) {
    if (out == nullptr) return false;
    for (U32 i = 0; i < count_; i++) {
      OutLayer& layer = layers_[i];
      layer.size = 0;
      if (i < always_ || layer.changed) {
        if (!layer.encoder.finish()) return false;
        if (U64(layer.stream.size()) > U32_MAX) return false;
        layer.size = U32(layer.stream.size());
      }
    }
    for (U32 i = 0; i < count_; i++) {
      if (!out->put32(layers_[i].size)) return false;
    }
    return true;
  }

  bool write_bytes(ByteStreamOut* out) {
    if (out == nullptr) return false;
    for (U32 i = 0; i < count_; i++) {
      const OutLayer& layer = layers_[i];
      if (layer.size && !out->write_bytes(layer.stream.data(), layer.size)) return false;
    }
    return true;
  }

  U64 pending() const {
    U64 total = 0;
    for (U32 i = 0; i < count_; i++) {
      total += U64(layers_[i].stream.size()) + layers_[i].encoder.held_bytes();
    }
    return total;
  }

 private:
  U32 count_;
  U32 always_;
  std::unique_ptr<OutLayer[]> layers_;
};

struct InLayer {
  LayerInput stream;
  EntropyDecoder decoder;
  U32 size = 0;
  bool requested = true;
  bool decode = false;
};

// The layers of one reader and the chunk's bytes of those it decodes.
class InLayers {
 public:
  using Main = EntropyDecoder;
  explicit InLayers(U32 count) : count_(count), layers_(new InLayer[count]) {}
  U32 count() const { return count_; }
  InLayer& operator[](U32 i) { return layers_[i]; }
  EntropyDecoder& decoder(U32 i) { return layers_[i].decoder; }
  bool decode(U32 i) const { return layers_[i].decode; }

  void read_sizes(ByteStreamIn& in) {
    for (U32 i = 0; i < count_; i++) {
      layers_[i].size = in.get32();
      layers_[i].decode = false;
    }
  }

  // Reads the bytes of the requested layers, skips the others and starts a
  // decoder on every requested layer that has bytes. `chunk_end` (-1 when
  // unknown) is where the chunk's bytes end in `in`.
  void load(ByteStreamIn& in, I64 chunk_end) {
    U64 total = 0;
    for (U32 i = 0; i < count_; i++) total += layers_[i].size;
    if (chunk_end >= 0) {
      const I64 position = in.tell();
      if (position > chunk_end || total > U64(chunk_end - position)) throw DecodingError();
    }
    // The buffer grows only as bytes arrive, so sizes that the input does not
    // hold cannot demand memory.
    U64 filled = 0;
    for (U32 i = 0; i < count_; i++) {
      InLayer& layer = layers_[i];
      layer.decode = false;
      if (layer.size == 0) continue;
      if (!layer.requested) {
        if (!in.skip_bytes(layer.size)) throw EndOfData();
        continue;
      }
      U32 left = layer.size;
      while (left) {
        const U32 step = std::min<U32>(left, 1u << 20);
        if (bytes_.size() < filled + step) bytes_.resize(size_t(filled + step));
        in.read_bytes(bytes_.data() + filled, step);
        filled += step;
        left -= step;
      }
    }
    U64 offset = 0;
    for (U32 i = 0; i < count_; i++) {
      InLayer& layer = layers_[i];
      if (layer.size == 0 || !layer.requested) continue;
      layer.stream.init(bytes_.data() + offset, layer.size);
      offset += layer.size;
      layer.decoder.start(&layer.stream, true);
      layer.decode = true;
    }
  }

 private:
  U32 count_;
  std::unique_ptr<InLayer[]> layers_;
  std::vector<U8> bytes_;
};

// Which context's models code and which context's last item is predicted
// from. The two differ only in version 3: switching to a context in use keeps
// predicting from (and updating) the last item of the context that was
// initialised most recently.
struct ChannelSelect {
  U32 current = 0;
  U32 reference = 0;

  // Makes `c` current, initialising it from the reference item when it is
  // not in use.
  template <class Contexts>
  void select(U32 c, Contexts& contexts, bool version4) {
    if (c == current) return;
    if (!contexts.in_use(c)) {
      contexts.init(c, contexts.last_item(reference));
      reference = c;
    } else if (version4) {
      reference = c;
    }
    current = c;
  }
};

// ---------------------------------------------------------------- other items

// The contexts of an item codec other than POINT14, made on first use.
template <class Ctx>
class ItemContexts {
 public:
  using Maker = std::function<std::unique_ptr<Ctx>()>;
  explicit ItemContexts(Maker make) : make_(std::move(make)) {}
  Ctx& operator[](U32 c) { return *contexts_[c]; }
  bool in_use(U32 c) const { return contexts_[c] && contexts_[c]->in_use; }
  void release() {
    for (auto& c : contexts_) {
      if (c) c->in_use = false;
    }
  }
  void init(U32 c, const U8* item) {
    if (!contexts_[c]) contexts_[c] = make_();
    contexts_[c]->init(item);
  }
  U8* last_item(U32 c) { return contexts_[c]->last(); }

 private:
  Maker make_;
  std::unique_ptr<Ctx> contexts_[4];
};

// Shared by the writers and readers of RGB14, RGBNIR14, WAVEPACKET14 and
// BYTE14: contexts, channel selection and layers.
template <class Ctx, class Layers>
class ItemCodec {
 public:
  using Main = typename Layers::Main;
  ItemCodec(Main& main, typename ItemContexts<Ctx>::Maker make, U32 layerCount, U32 itemSize,
            bool version4)
      : main_(main),
        layers_(layerCount),
        contexts_(std::move(make)),
        size_(itemSize),
        version4_(version4) {}
  Layers& layers() { return layers_; }
  const Layers& layers() const { return layers_; }
  Main& main() { return main_; }
  // A chunk starts from its first item, read or written raw.
  bool start_chunk(const U8* item, U32& context) {
    contexts_.release();
    select_.current = select_.reference = context & 3;
    contexts_.init(select_.current, item);
    return true;
  }

 protected:
  // The models' context and the last item to predict from.
  Ctx& select(U32 context) {
    select_.select(context & 3, contexts_, version4_);
    return contexts_[select_.current];
  }
  U8* reference() { return contexts_.last_item(select_.reference); }

  Main& main_;
  Layers layers_;
  ItemContexts<Ctx> contexts_;
  ChannelSelect select_;
  const U32 size_;
  const bool version4_;
};

struct WriterLayers : OutLayers {
  explicit WriterLayers(U32 count) : OutLayers(count, 0) {}
};

}  // namespace point14

// The layers are the same business for every item: started, sized and
// written, or sized, loaded and decoded, around the item's own coding.
template <class Impl>
LayeredWriteItem<Impl>::LayeredWriteItem(EntropyEncoder& encoder, const LayeredOptions& options)
    : impl_(std::make_unique<Impl>(encoder, options)) {}
template <class Impl>
LayeredWriteItem<Impl>::~LayeredWriteItem() = default;
template <class Impl>
bool LayeredWriteItem<Impl>::start_chunk(const U8* item, U32& context) {
  impl_->layers().start();
  return impl_->start_chunk(item, context);
}
template <class Impl>
bool LayeredWriteItem<Impl>::write_item(const U8* item, U32& context) {
  return impl_->write_item(item, context);
}
template <class Impl>
bool LayeredWriteItem<Impl>::write_layer_sizes() {
  return impl_->layers().write_sizes(impl_->main().get_byte_stream_out());
}
template <class Impl>
bool LayeredWriteItem<Impl>::write_layer_bytes() {
  return impl_->layers().write_bytes(impl_->main().get_byte_stream_out());
}
template <class Impl>
U64 LayeredWriteItem<Impl>::pending_layer_bytes() const {
  return impl_->layers().pending();
}

template <class Impl>
LayeredReadItem<Impl>::LayeredReadItem(EntropyDecoder& decoder, U32 layerSelection,
                                       const LayeredOptions& options)
    : impl_(std::make_unique<Impl>(decoder, layerSelection, options)) {}
template <class Impl>
LayeredReadItem<Impl>::~LayeredReadItem() = default;
template <class Impl>
void LayeredReadItem<Impl>::read_item(U8* item, U32& context) {
  impl_->read_item(item, context);
}
template <class Impl>
bool LayeredReadItem<Impl>::read_layer_sizes() {
  ByteStreamIn* in = impl_->main().get_byte_stream_in();
  if (in == nullptr) return false;
  impl_->layers().read_sizes(*in);
  return true;
}
template <class Impl>
bool LayeredReadItem<Impl>::start_chunk(U8* item, U32& context) {
  ByteStreamIn* in = impl_->main().get_byte_stream_in();
  if (in == nullptr) return false;
  impl_->layers().load(*in, chunk_end());
  return impl_->start_chunk(item, context);
}
