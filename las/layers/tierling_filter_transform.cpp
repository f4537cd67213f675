/*
 * The filter and transform layers keep the option text they were made from as their specialized
 * header, and rebuild the parser from that text when reading starts. write_text and read_text lay
 * the text out after offset_to_data and a u16 length. start_reading_data parses the text and fails
 * if any word is left unused. apply then runs the held filter or transform on each point the
 * ignore rules leave, and done_reading lets a transform report its overflows.
 */
#include "las/layers/tierling_filter_transform.hpp"

#include "las/core/messages.hpp"

namespace {

// offset_to_data leads the specialized header, and a failed put16 is reported here, so callers
// only pass false on.
bool write_offset(ByteStreamOut* stream, U16 offset_to_data) {
  if (stream->put16(offset_to_data)) return true;
  print_error("writing layer specialized header offset_to_data\n");
  return false;
}

// The option text (a u16 length and the text) of filter and transform layers.
bool write_text(ByteStreamOut* stream, const std::string& text, const char* layer) {
  // The offset counts its own two bytes, the two-byte length and the text, so the text is limited
  // to 65531 bytes for the offset to fit a U16. A 14-byte text gives offset 18.
  if (text.size() > 65535 - 4) {
    print_error("layer %s text of %u bytes is too long\n", layer, U32(text.size()));
    return false;
  }
  if (!write_offset(stream, U16(text.size() + 4))) return false;
  if (!stream->put16(U16(text.size())) ||
      (!text.empty() &&
       !stream->write_bytes(reinterpret_cast<const U8*>(text.data()), U32(text.size())))) {
    print_error("writing layer %s specialized header text\n", layer);
    return false;
  }
  return true;
}

// The caller skips what follows the text.
bool read_text(ByteStreamIn* stream, std::string* text, const char* layer, U16* offset) {
  U16& offset_to_data = *offset;
  U16 length = 0;
  if (!Tierling::read_field([&] { offset_to_data = stream->get16(); }, layer, "offset_to_data") ||
      !Tierling::read_field([&] { length = stream->get16(); }, layer, "length")) {
    return false;
  }
  // An offset smaller than the text plus its four header bytes cannot hold the text. A larger
  // offset is allowed, and the caller skips the difference.
  if (U32(offset_to_data) < U32(length) + 4) {
    print_error("layer %s specialized header has offset_to_data %d < %u\n", layer,
                int(offset_to_data), U32(length) + 4);
    return false;
  }
  text->assign(length, '\0');
  if (length > 0 &&
      !Tierling::read_field([&] { stream->read_bytes(reinterpret_cast<U8*>(&(*text)[0]), length); },
                            layer, "text")) {
    return false;
  }
  return true;
}

// Nothing may be left of a stored text once its parsers took their options:
// a word nobody knows means the text is not what was written.
bool all_consumed(OwnedArgs& args, const char* layer) {
  // Index 0 is not checked. Any other word that no parser blanked fails the whole text.
  for (int i = 1; i < args.argc(); i++) {
    if (args.argv()[i][0] != '\0') {
      print_error("layer %s: unknown option '%s'\n", layer, args.argv()[i]);
      return false;
    }
  }
  return true;
}

}  // namespace

TierlingOptionText::TierlingOptionText(U32 type, const char* kind, const std::string& text)
    : Tierling(type), kind_(kind), text_(text) {}

bool TierlingOptionText::write_specialized_header(ByteStreamOut* stream) const {
  return write_text(stream, text_, kind_);
}

bool TierlingOptionText::read_specialized_header(ByteStreamIn* stream) {
  U16 offset = 0;
  // Four bytes plus the text have been read, and skip_specialized_rest is given that count along
  // with the stored offset.
  return read_text(stream, &text_, kind_, &offset) &&
         skip_specialized_rest(stream, offset, U32(text_.size()) + 4);
}

bool TierlingOptionText::start_reading_data(ByteStreamIn*) {
  OwnedArgs args(split_command(text_));
  // On failure forget drops the held parser, so apply leaves every point as it is.
  if (!parse(args) || !all_consumed(args, kind_)) {
    print_error("parsing layer %s text '%s'\n", kind_, text_.c_str());
    forget();
    return false;
  }
  return true;
}

// The layer type and kind of each held parser.
template <typename Held>
struct OptionLayerKind;
template <>
struct OptionLayerKind<LASfilter> {
  static constexpr U32 kType = trl::kFilter;
  static constexpr const char* kName = "filter";
};
template <>
struct OptionLayerKind<LAStransform> {
  static constexpr U32 kType = trl::kTransform;
  static constexpr const char* kName = "transform";
};

template <typename Held>
TierlingOptionLayer<Held>::TierlingOptionLayer(const std::string& text)
    : TierlingOptionText(OptionLayerKind<Held>::kType, OptionLayerKind<Held>::kName, text) {}

namespace {
bool parse_held(LASfilter& filter, OwnedArgs& args) {
  return filter.parse(args.argc(), args.argv());
}

bool parse_held(LAStransform& transform, OwnedArgs& args) {
  // For a transform limited to some points, the same words are parsed a second time as a filter. A
  // filter that ends up inactive is not kept.
  if (!transform.parse(args.argc(), args.argv())) return false;
  if (!transform.is_filtered()) return true;
  // The rest of the text selects the points the transform changes.
  auto filter = std::make_unique<LASfilter>();
  if (!filter->parse(args.argc(), args.argv())) return false;
  transform.set_filter(filter->active() ? std::move(filter) : nullptr);
  return true;
}

void apply_held(LASfilter& filter, LASpoint* point) {
  // A rejected point stays in the stream and is only marked deleted.
  if (filter.filter(point)) point->marked_deleted = 1;
}

void apply_held(LAStransform& transform, LASpoint* point) {
  transform.transform(point);
}

void finish_held(LASfilter&) {}

void finish_held(LAStransform& transform) {
  transform.report_overflows();
}
}  // namespace

template <typename Held>
bool TierlingOptionLayer<Held>::parse(OwnedArgs& args) {
  held_ = std::make_unique<Held>();
  return parse_held(*held_, args);
}

template <typename Held>
bool TierlingOptionLayer<Held>::apply(LASpoint* point) {
  // held_ is null before parsing and after a failed parse, and an excluded point is skipped. In
  // all these cases the point is untouched and true is still returned.
  if (held_ && !excluded(*point)) apply_held(*held_, point);
  return true;
}

template <typename Held>
bool TierlingOptionLayer<Held>::done_reading() {
  if (held_) finish_held(*held_);
  return Tierling::done_reading();
}

template class TierlingOptionLayer<LASfilter>;
template class TierlingOptionLayer<LAStransform>;
