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

// Repeats a filter on reading: the points it drops are marked deleted.
class TierlingFilter : public TierlingOptionText {
 public:
  TierlingFilter();
  explicit TierlingFilter(const std::string& text);
  ~TierlingFilter() override;

  bool apply(LASpoint* point) override;

 protected:
  bool parse(OwnedArgs& args) override;
  void forget() override { filter_.reset(); }

 private:
  std::unique_ptr<LASfilter> filter_;
};

// Repeats a transform on reading.
class TierlingTransform : public TierlingOptionText {
 public:
  TierlingTransform();
  explicit TierlingTransform(const std::string& text);
  ~TierlingTransform() override;

  bool apply(LASpoint* point) override;
  bool done_reading() override;

 protected:
  bool parse(OwnedArgs& args) override;
  void forget() override { transform_.reset(); }

 private:
  std::unique_ptr<LAStransform> transform_;
};
