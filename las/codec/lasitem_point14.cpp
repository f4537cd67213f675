#include "las/codec/lasitem_point14_layers.hpp"

std::unique_ptr<LASwriteItemCompressed> make_point14_family_writer(const LASitem& item,
                                                                   EntropyEncoder& encoder) {
  if (item.version != 3 && item.version != 4) return nullptr;
  const bool v4 = (item.version == 4);
  switch (item.type) {
    case LASitem::POINT14:
      if (item.size != 30) return nullptr;
      if (v4) return std::make_unique<LASwriteItemCompressed_POINT14_v4>(encoder);
      return std::make_unique<LASwriteItemCompressed_POINT14_v3>(encoder);
    case LASitem::RGB14:
      if (item.size != 6) return nullptr;
      if (v4) return std::make_unique<LASwriteItemCompressed_RGB14_v4>(encoder);
      return std::make_unique<LASwriteItemCompressed_RGB14_v3>(encoder);
    case LASitem::RGBNIR14:
      if (item.size != 8) return nullptr;
      if (v4) return std::make_unique<LASwriteItemCompressed_RGBNIR14_v4>(encoder);
      return std::make_unique<LASwriteItemCompressed_RGBNIR14_v3>(encoder);
    case LASitem::WAVEPACKET14:
      if (item.size != 29) return nullptr;
      if (v4) return std::make_unique<LASwriteItemCompressed_WAVEPACKET14_v4>(encoder);
      return std::make_unique<LASwriteItemCompressed_WAVEPACKET14_v3>(encoder);
    case LASitem::BYTE14:
      if (item.size < 1) return nullptr;
      if (v4) return std::make_unique<LASwriteItemCompressed_BYTE14_v4>(encoder, item.size);
      return std::make_unique<LASwriteItemCompressed_BYTE14_v3>(encoder, item.size);
    default:
      return nullptr;
  }
}

std::unique_ptr<LASreadItemCompressed> make_point14_family_reader(const LASitem& item,
                                                                  EntropyDecoder& decoder,
                                                                  U32 layerSelection) {
  if (item.version != 3 && item.version != 4) return nullptr;
  const bool v4 = (item.version == 4);
  switch (item.type) {
    case LASitem::POINT14:
      if (item.size != 30) return nullptr;
      if (v4) return std::make_unique<LASreadItemCompressed_POINT14_v4>(decoder, layerSelection);
      return std::make_unique<LASreadItemCompressed_POINT14_v3>(decoder, layerSelection);
    case LASitem::RGB14:
      if (item.size != 6) return nullptr;
      if (v4) return std::make_unique<LASreadItemCompressed_RGB14_v4>(decoder, layerSelection);
      return std::make_unique<LASreadItemCompressed_RGB14_v3>(decoder, layerSelection);
    case LASitem::RGBNIR14:
      if (item.size != 8) return nullptr;
      if (v4) return std::make_unique<LASreadItemCompressed_RGBNIR14_v4>(decoder, layerSelection);
      return std::make_unique<LASreadItemCompressed_RGBNIR14_v3>(decoder, layerSelection);
    case LASitem::WAVEPACKET14:
      if (item.size != 29) return nullptr;
      if (v4) {
        return std::make_unique<LASreadItemCompressed_WAVEPACKET14_v4>(decoder, layerSelection);
      }
      return std::make_unique<LASreadItemCompressed_WAVEPACKET14_v3>(decoder, layerSelection);
    case LASitem::BYTE14:
      if (item.size < 1) return nullptr;
      if (v4) {
        return std::make_unique<LASreadItemCompressed_BYTE14_v4>(decoder, item.size,
                                                                 layerSelection);
      }
      return std::make_unique<LASreadItemCompressed_BYTE14_v3>(decoder, item.size, layerSelection);
    default:
      return nullptr;
  }
}
