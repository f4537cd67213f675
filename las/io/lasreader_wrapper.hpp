// Base of the readers that own one inner reader and deliver its points with
// something added: it hands filter, transform, area query, closing and the
// format on to the inner reader, so that a wrapping reader overrides only
// what it does differently.
#pragma once

#include <memory>

#include "las/io/lasreader.hpp"

class LASreaderWrapper : public LASreader {
 public:
  LASreader* get_inner() const { return inner.get(); }

  // 1 without an inner reader.
  I32 get_format() const override;
  void set_filter(LASfilter* filter) override;
  void set_transform(LAStransform* transform) override;
  // The inner reader tests the points; the header shows the box it states.
  // False without an inner reader.
  bool set_area_query(const AreaQuery& area) override;
  // The points come from the inner reader, not from one stream of their own.
  bool seek(I64) override { return false; }
  ByteStreamIn* get_stream() const override { return nullptr; }
  void close(bool close_stream = true) override;

  // True for a wrapper that starts over by itself once its inner reader is
  // reopened: the reader factory then reopens the inner one and calls restart.
  virtual bool reopens_inner() const { return false; }
  virtual void restart() {}

 protected:
  // Takes `reader` as the inner one and starts from its header and point
  // layout; `what` names the input when its points cannot be set up. False
  // after printing an error.
  bool adopt(std::unique_ptr<LASreader> reader, const char* what);
  // The header's box as the inner reader states it.
  void take_box();

  std::unique_ptr<LASreader> inner;
};
