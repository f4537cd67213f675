#include "las/codec/lasitem_factory.hpp"

#include "las/codec/lasitem_compressed.hpp"
#include "las/codec/lasitem_raw.hpp"

namespace {

// One switch for both directions: Pick takes the reading or the writing
// codec of each pair, which is built on the decoder or the encoder.
template <class Base, template <class, class> class Pick, class Coder>
std::unique_ptr<Base> make_item_compressed(const LASitem& item, Coder& coder) {
  const U16 v = item.version;
  switch (item.type) {
    case LASitem::POINT10:
      if (v == 1) {
        return std::make_unique<
            Pick<LASreadItemCompressed_POINT10_v1, LASwriteItemCompressed_POINT10_v1>>(coder);
      }
      if (v == 2) {
        return std::make_unique<
            Pick<LASreadItemCompressed_POINT10_v2, LASwriteItemCompressed_POINT10_v2>>(coder);
      }
      break;
    case LASitem::GPSTIME11:
      if (v == 1) {
        return std::make_unique<
            Pick<LASreadItemCompressed_GPSTIME11_v1, LASwriteItemCompressed_GPSTIME11_v1>>(coder);
      }
      if (v == 2) {
        return std::make_unique<
            Pick<LASreadItemCompressed_GPSTIME11_v2, LASwriteItemCompressed_GPSTIME11_v2>>(coder);
      }
      break;
    case LASitem::RGB12:
      if (v == 1) {
        return std::make_unique<
            Pick<LASreadItemCompressed_RGB12_v1, LASwriteItemCompressed_RGB12_v1>>(coder);
      }
      if (v == 2) {
        return std::make_unique<
            Pick<LASreadItemCompressed_RGB12_v2, LASwriteItemCompressed_RGB12_v2>>(coder);
      }
      break;
    case LASitem::BYTE:
      if (item.size == 0) break;
      if (v == 1) {
        return std::make_unique<
            Pick<LASreadItemCompressed_BYTE_v1, LASwriteItemCompressed_BYTE_v1>>(coder, item.size);
      }
      if (v == 2) {
        return std::make_unique<
            Pick<LASreadItemCompressed_BYTE_v2, LASwriteItemCompressed_BYTE_v2>>(coder, item.size);
      }
      break;
    case LASitem::WAVEPACKET13:
      if (v == 1) {
        return std::make_unique<
            Pick<LASreadItemCompressed_WAVEPACKET13_v1, LASwriteItemCompressed_WAVEPACKET13_v1>>(
            coder);
      }
      break;
    default:
      break;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<LASreadItemCompressed> make_read_item_compressed(const LASitem& item,
                                                                 EntropyDecoder& decoder, U32) {
  return make_item_compressed<LASreadItemCompressed, PickReading>(item, decoder);
}

std::unique_ptr<LASwriteItemCompressed> make_write_item_compressed(const LASitem& item,
                                                                   EntropyEncoder& encoder) {
  return make_item_compressed<LASwriteItemCompressed, PickWriting>(item, encoder);
}
