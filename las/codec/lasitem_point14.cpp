/*
 * Builds the layered codecs of item versions 3 and 4 from one template that serves both
 * directions. Pick chooses the reader or the writer of each pair. A reader's layer selection
 * travels as the extra argument, placed between the coder and the options.
 */
#include "las/codec/lasitem_point14.hpp"

#include "las/codec/lasitem_factory.hpp"
#include "las/codec/lasitem_raw.hpp"

namespace {

using namespace point14;

// One switch for both directions: Pick takes the reading or the writing
// codec of each pair; readers also take the layer selection (`extra`).
template <class Base, template <class, class> class Pick, class Coder, class... Extra>
std::unique_ptr<Base> make_item_layered(const LASitem& item, Coder& coder, Extra... extra) {
  // Any other version yields nullptr. Only version 4 sets the version 4 context rule.
  if (item.version != 3 && item.version != 4) return nullptr;
  LayeredOptions options;
  options.version4 = (item.version == 4);
  switch (item.type) {
    case LASitem::POINT14:
      // Each fixed-size type must match its record size exactly: 30 bytes for POINT14, 6 for
      // RGB14, 8 for RGBNIR14 and 29 for WAVEPACKET14. Any mismatch yields nullptr.
      if (item.size != 30) return nullptr;
      return std::make_unique<
          Pick<LayeredReadItem<Point14Reader>, LayeredWriteItem<Point14Writer>>>(coder, extra...,
                                                                                 options);
    case LASitem::RGB14:
    case LASitem::RGBNIR14:
      options.nir = (item.type == LASitem::RGBNIR14);
      if (item.size != (options.nir ? 8 : 6)) return nullptr;
      return std::make_unique<Pick<LayeredReadItem<RgbReader>, LayeredWriteItem<RgbWriter>>>(
          coder, extra..., options);
    case LASitem::WAVEPACKET14:
      if (item.size != 29) return nullptr;
      return std::make_unique<
          Pick<LayeredReadItem<WavepacketReader>, LayeredWriteItem<WavepacketWriter>>>(
          coder, extra..., options);
    case LASitem::BYTE14:
      // BYTE14 accepts any nonzero size, and that size becomes its number of byte layers.
      if (item.size < 1) return nullptr;
      options.number = item.size;
      return std::make_unique<Pick<LayeredReadItem<ByteReader>, LayeredWriteItem<ByteWriter>>>(
          coder, extra..., options);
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
