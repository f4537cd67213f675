// Layers that repeat a filter or a transform on reading. Both store the
// option text they were made from.
#pragma once

#include <memory>
#include <string>

#include "las/core/option_text.hpp"
#include "las/filter/lasfilter.hpp"
#include "las/layers/tierling.hpp"
#include "las/transform/lastransform.hpp"

// The option text (a u16 length and the text) as specialized header; the
// text is parsed when reading starts.
class TierlingOptionText : public Tierling {
 public:
  const std::string& get_text() const { return text_; }

  bool write_specialized_header(ByteStreamOut* stream) const override;
  bool read_specialized_header(ByteStreamIn* stream) override;

 protected:
  TierlingOptionText(U32 type, const char* kind, const std::string& text);
  bool start_reading_data(ByteStreamIn* data) final;
  // Takes the options from `args`, blanking the words it used.
  virtual bool parse(OwnedArgs& args) = 0;
  // After a failed parse: the layer applies nothing.
  virtual void forget() = 0;

 private:
  const char* kind_;
  std::string text_;
};

// Repeats a filter or a transform (`Held`) on reading: the points a filter
// drops are marked deleted.
template <typename Held>
class TierlingOptionLayer : public TierlingOptionText {
 public:
  TierlingOptionLayer() : TierlingOptionLayer(std::string()) {}
  explicit TierlingOptionLayer(const std::string& text);

  bool apply(LASpoint* point) override;
  bool done_reading() override;

 protected:
  bool parse(OwnedArgs& args) override;
  void forget() override { held_.reset(); }

 private:
  std::unique_ptr<Held> held_;
};

extern template class TierlingOptionLayer<LASfilter>;
extern template class TierlingOptionLayer<LAStransform>;

using TierlingFilter = TierlingOptionLayer<LASfilter>;
using TierlingTransform = TierlingOptionLayer<LAStransform>;
