#include "las/codec/lasitem_factory.hpp"

#include <type_traits>

#include "las/codec/lasitem_compressed.hpp"

namespace {

using namespace codec_detail;

// Which state codes which item type and coding version.
template <LASitem::Type kType, U16 kVersion, class State>
struct Codec {
  static bool codes(const LASitem& item) { return item.type == kType && item.version == kVersion; }
  using Coding = State;
};

template <class... Codecs>
struct CodecList {};

using CompressedCodecs =
    CodecList<Codec<LASitem::POINT10, 1, Point10V1>, Codec<LASitem::POINT10, 2, Point10V2>,
              Codec<LASitem::GPSTIME11, 1, Gpstime11V1>, Codec<LASitem::GPSTIME11, 2, Gpstime11V2>,
              Codec<LASitem::RGB12, 1, Rgb12V1>, Codec<LASitem::RGB12, 2, Rgb12V2>,
              Codec<LASitem::BYTE, 1, ByteV1>, Codec<LASitem::BYTE, 2, ByteV2>,
              Codec<LASitem::WAVEPACKET13, 1, Wavepacket13V1>>;

template <class Base, template <class> class Item, class State, class Coder>
std::unique_ptr<Base> make_one(const LASitem& item, Coder& coder) {
  if constexpr (std::is_constructible_v<State, Coder&, U32>) {
    // A state sized by the item: extra bytes of no length have no codec.
    if (item.size == 0) return nullptr;
    return std::make_unique<Item<State>>(coder, U32(item.size));
  } else {
    return std::make_unique<Item<State>>(coder);
  }
}

// One search for both directions: Item is the reading or the writing codec
// over a state, which is built on the decoder or the encoder.
template <class Base, template <class> class Item, class Coder, class... Codecs>
std::unique_ptr<Base> make_item_compressed(const LASitem& item, Coder& coder,
                                           CodecList<Codecs...>) {
  std::unique_ptr<Base> made;
  (void)((Codecs::codes(item) &&
          (made = make_one<Base, Item, typename Codecs::Coding>(item, coder), true)) ||
         ...);
  return made;
}

}  // namespace

std::unique_ptr<LASreadItemCompressed> make_read_item_compressed(const LASitem& item,
                                                                 EntropyDecoder& decoder, U32) {
  return make_item_compressed<LASreadItemCompressed, StatefulReadItem>(item, decoder,
                                                                       CompressedCodecs{});
}

std::unique_ptr<LASwriteItemCompressed> make_write_item_compressed(const LASitem& item,
                                                                   EntropyEncoder& encoder) {
  return make_item_compressed<LASwriteItemCompressed, StatefulWriteItem>(item, encoder,
                                                                         CompressedCodecs{});
}
