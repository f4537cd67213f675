#include "las/codec/lasitem_factory.hpp"
#include "las/codec/lasitem_point14_layers.hpp"
#include "las/codec/lasitem_raw.hpp"

namespace {

// One switch for both directions: Pick takes the reading or the writing
// codec of each pair; readers also take the layer selection (`extra`).
template <class Base, template <class, class> class Pick, class Coder, class... Extra>
std::unique_ptr<Base> make_item_layered(const LASitem& item, Coder& coder, Extra... extra) {
  if (item.version != 3 && item.version != 4) return nullptr;
  const bool v4 = (item.version == 4);
  switch (item.type) {
    case LASitem::POINT14:
      if (item.size != 30) return nullptr;
      if (v4) {
        return std::make_unique<
            Pick<LASreadItemCompressed_POINT14_v4, LASwriteItemCompressed_POINT14_v4>>(coder,
                                                                                       extra...);
      }
      return std::make_unique<
          Pick<LASreadItemCompressed_POINT14_v3, LASwriteItemCompressed_POINT14_v3>>(coder,
                                                                                     extra...);
    case LASitem::RGB14:
      if (item.size != 6) return nullptr;
      if (v4) {
        return std::make_unique<
            Pick<LASreadItemCompressed_RGB14_v4, LASwriteItemCompressed_RGB14_v4>>(coder, extra...);
      }
      return std::make_unique<
          Pick<LASreadItemCompressed_RGB14_v3, LASwriteItemCompressed_RGB14_v3>>(coder, extra...);
    case LASitem::RGBNIR14:
      if (item.size != 8) return nullptr;
      if (v4) {
        return std::make_unique<
            Pick<LASreadItemCompressed_RGBNIR14_v4, LASwriteItemCompressed_RGBNIR14_v4>>(coder,
                                                                                         extra...);
      }
      return std::make_unique<
          Pick<LASreadItemCompressed_RGBNIR14_v3, LASwriteItemCompressed_RGBNIR14_v3>>(coder,
                                                                                       extra...);
    case LASitem::WAVEPACKET14:
      if (item.size != 29) return nullptr;
      if (v4) {
        return std::make_unique<
            Pick<LASreadItemCompressed_WAVEPACKET14_v4, LASwriteItemCompressed_WAVEPACKET14_v4>>(
            coder, extra...);
      }
      return std::make_unique<
          Pick<LASreadItemCompressed_WAVEPACKET14_v3, LASwriteItemCompressed_WAVEPACKET14_v3>>(
          coder, extra...);
    case LASitem::BYTE14:
      if (item.size < 1) return nullptr;
      if (v4) {
        return std::make_unique<
            Pick<LASreadItemCompressed_BYTE14_v4, LASwriteItemCompressed_BYTE14_v4>>(
            coder, item.size, extra...);
      }
      return std::make_unique<
          Pick<LASreadItemCompressed_BYTE14_v3, LASwriteItemCompressed_BYTE14_v3>>(coder, item.size,
                                                                                   extra...);
    default:
      return nullptr;
  }
}

}  // namespace

std::unique_ptr<LASreadItemCompressed> make_read_item_layered(const LASitem& item,
                                                              EntropyDecoder& decoder,
                                                              U32 layerSelection) {
  return make_item_layered<LASreadItemCompressed, PickReading>(item, decoder, layerSelection);
}

std::unique_ptr<LASwriteItemCompressed> make_write_item_layered(const LASitem& item,
                                                                EntropyEncoder& encoder) {
  return make_item_layered<LASwriteItemCompressed, PickWriting>(item, encoder);
}
