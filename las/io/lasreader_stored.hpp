// Keeps a compressed copy of every point while its inner reader is read once,
// so that the input (standard input, typically) can be read again.
#pragma once

#include <memory>
#include <vector>

#include "las/io/lasreader_wrapper.hpp"

class ByteStreamInArrayLE;
class ByteStreamOutArrayLE;
class LASreaderLAS;
class LASwriterLAS;

class LASreaderStored : public LASreaderWrapper {
 public:
  LASreaderStored();
  ~LASreaderStored() override;

  // Takes the inner reader; its points are stored as they are read.
  bool open(std::unique_ptr<LASreader> inner);
  // Starts another pass over the stored points. Points the inner reader has
  // not delivered yet are read and stored first.
  bool reopen();
  // The reader delivering points now: the inner one during the first pass.
  LASreader* get_current() const;
  bool is_storing() const { return inner != nullptr; }
  // Bytes of compressed points held.
  I64 get_stored_bytes() const;

  // The inner reader's format when it was taken, also after it is gone.
  I32 get_format() const override { return format; }
  // Filter and transform reach only the inner reader: stored points passed
  // them already. So did they the area query; later passes only state its box.
  bool set_area_query(const AreaQuery& area) override;
  // While storing, the inner reader stays open so that reopen() can finish
  // storing it.
  void close(bool close_stream = true) override;

 protected:
  bool fetch_point() override;

 private:
  bool store_point();
  // The inner reader's next point, stored for the next pass.
  bool take_inner_point();
  bool finish_storing();

  std::unique_ptr<ByteStreamOutArrayLE> out_array;
  std::unique_ptr<LASwriterLAS> writer;
  std::vector<U8> stored;
  std::unique_ptr<ByteStreamInArrayLE> in_array;
  std::unique_ptr<LASreaderLAS> memory;
  I32 format = 1;
  bool store_failed = false;
};
