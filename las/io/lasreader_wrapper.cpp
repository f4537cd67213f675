/*
 * Forwards format, filter, transform, area query and closing to the owned inner reader, each
 * falling back to a default or doing nothing without one; adopt must run first to take the inner
 * reader, its header and its point layout.
 */
#include "las/io/lasreader_wrapper.hpp"

#include "las/core/messages.hpp"

I32 LASreaderWrapper::get_format() const {
  return inner ? inner->get_format() : 1;
}

void LASreaderWrapper::set_filter(LASfilter* f) {
  if (inner) inner->set_filter(f);
}

void LASreaderWrapper::set_transform(LAStransform* t) {
  if (inner) inner->set_transform(t);
}

bool LASreaderWrapper::set_area_query(const AreaQuery& area) {
  if (!inner) return false;
  const bool done = inner->set_area_query(area);
  // The inner reader's header box may change with the query, so the x and y bounds of the
  // wrapper's header copy are refreshed from it.
  take_box();
  return done;
}

void LASreaderWrapper::close(bool close_stream) {
  if (inner) inner->close(close_stream);
}

bool LASreaderWrapper::adopt(std::unique_ptr<LASreader> reader, const char* what) {
  if (!reader) {
    print_error("no lasreader\n");
    return false;
  }
  inner = std::move(reader);
  clear_status();
  header.copy_from(inner->header);
  if (!point.init_items(&header, inner->point.items, &header)) {
    print_error("cannot set up the points of the %s\n", what);
    return false;
  }
  return true;
}

void LASreaderWrapper::take_box() {
  header.min_x = inner->header.min_x;
  header.min_y = inner->header.min_y;
  header.max_x = inner->header.max_x;
  header.max_y = inner->header.max_y;
}
