// Layers that repeat a filter or a transform on reading.
#pragma once

#include <memory>
#include <string>

#include "las/filter/lasfilter.hpp"
#include "las/layers/tierling.hpp"
#include "las/transform/lastransform.hpp"

// Repeats a filter on reading: the points it drops are marked deleted.
class TierlingFilter : public Tierling {
 public:
  TierlingFilter();
  explicit TierlingFilter(const std::string& text);
  ~TierlingFilter() override;

  const std::string& get_text() const { return text_; }

  bool apply(LASpoint* point) override;
  bool write_specialized_header(ByteStreamOut* stream) const override;
  bool read_specialized_header(ByteStreamIn* stream) override;

 protected:
  bool start_reading_data(ByteStreamIn* data) override;

 private:
  std::string text_;
  std::unique_ptr<LASfilter> filter_;
};

// Repeats a transform on reading.
class TierlingTransform : public Tierling {
 public:
  TierlingTransform();
  explicit TierlingTransform(const std::string& text);
  ~TierlingTransform() override;

  const std::string& get_text() const { return text_; }

  bool apply(LASpoint* point) override;
  bool done_reading() override;
  bool write_specialized_header(ByteStreamOut* stream) const override;
  bool read_specialized_header(ByteStreamIn* stream) override;

 protected:
  bool start_reading_data(ByteStreamIn* data) override;

 private:
  std::string text_;
  std::unique_ptr<LAStransform> transform_;
};
