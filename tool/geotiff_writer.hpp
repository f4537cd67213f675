// A georeferenced TIFF written row by row from north to south: one band of
// 32-bit floats, one band of bytes, or four bytes of red, green, blue and
// alpha. The file appears under its name only when closed and published.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "las/core/platform.hpp"
#include "las/core/types.hpp"

// Where the image lies and in which coordinate system: square pixels of
// `pixel_size`, the north-west corner of the north-west pixel at (west,
// north), and the system as geo keys (the entries of a key directory with
// their double and text parameters, as a LAS file stores them).
struct GeoReference {
  struct Key {
    U16 id = 0;
    U16 location = 0;  // 0: the value itself; 34736 doubles; 34737 text
    U16 count = 0;
    U16 value_offset = 0;
  };
  F64 pixel_size = 1.0;
  F64 west = 0.0;
  F64 north = 0.0;
  std::vector<Key> keys;
  std::vector<F64> doubles;
  std::string ascii;
};

class GeoTiffWriter {
 public:
  enum class Pixels { FLOAT32, BYTE, RGBA };

  GeoTiffWriter();
  ~GeoTiffWriter();
  GeoTiffWriter(const GeoTiffWriter&) = delete;
  GeoTiffWriter& operator=(const GeoTiffWriter&) = delete;

  // `no_data`, when given, goes into the GDAL no-data tag. False after one
  // error line.
  bool open(const std::string& name, U32 width, U32 height, Pixels pixels,
            const GeoReference& where, const char* no_data = nullptr);
  // The next row: width values of 4, 1 or 4 bytes.
  bool write_row(const void* row);
  // After the last row: the file is complete but not yet under its name
  // (see publish). False after one error line (nothing then stays).
  bool close();
  // Renames the closed file into place; false after one error line.
  bool publish();
  // Drops the file: nothing appears under its name.
  void discard();
  const std::string& name() const { return name_; }

 private:
  struct Tiff;
  bool fail(const char* what);
  std::unique_ptr<Tiff> tiff_;
  platform::OutputFile out_;
  std::string name_;
  U32 row_ = 0;
  U32 height_ = 0;
  bool closed_ = false;  // complete, under its temporary name
};
