/*
 * Routes both layered factory entry points to the POINT14-family makers, passing a reader's layer
 * selection through unchanged and leaving every type, size and version check to those makers.
 */
#include "las/codec/lasitem_factory.hpp"
#include "las/codec/lasitem_point14.hpp"

std::unique_ptr<LASreadItemCompressed> make_read_item_layered(const LASitem& item,
                                                              EntropyDecoder& decoder,
                                                              U32 layerSelection) {
  return make_point14_family_reader(item, decoder, layerSelection);
}

std::unique_ptr<LASwriteItemCompressed> make_write_item_layered(const LASitem& item,
                                                                EntropyEncoder& encoder) {
  return make_point14_family_writer(item, encoder);
}
