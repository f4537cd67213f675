// Vertex lists of polygon files, in ASCII or binary of either byte order:
// coordinates, intensity or grey, colours and further properties as extra
// attributes. Other elements are not read.
#pragma once

#include <string>
#include <vector>

#include "las/formats/lasreader_side.hpp"
#include "las/formats/side_format.hpp"
#include "las/io/side_format_hooks.hpp"

class LASreaderPLY : public LASreaderSideFile {
 public:
  bool open(const char* file_name);
  // Intensity values are translated and scaled as text input's are.
  void set_intensity_correction(const LAStextCorrection& c) { intensity_correction = c; }
  I32 get_format() const override { return 8; }

 protected:
  bool fetch_point() override;

 private:
  enum class Type { uchar, f32, f64, i32 };
  struct Property {
    Type type;
    char letter;         // 'x', 'y', 'z', 'i', 'R', 'G', 'B', or 'a' for an attribute
    I32 attribute = -1;  // index among the header's attributes
    side_format::AttributeTarget target{};
  };
  // Reads the header lines up to "end_header"; `echo` prints the used ones.
  bool read_header(bool echo);
  // Reads the next vertex's values in property order; false at the end.
  bool read_values();
  // Puts the values into the point; coordinates only when `quantize`.
  void apply_values(bool quantize);

  bool ascii = true;
  bool big_endian = false;
  I64 announced = 0;
  std::vector<Property> properties;
  std::vector<F64> values;
  std::string parse;  // one letter per property, as text input names columns
  std::string line;
  LAStextCorrection intensity_correction;
  F64 xyz[3] = {0, 0, 0};
};
