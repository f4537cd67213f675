// Writes the points as a VRML point set, with their colours when they
// carry them.
#pragma once

#include <string>
#include <vector>

#include "las/formats/laswriter_side.hpp"

class LASwriterWRL : public LASwriterSide {
 public:
  LASwriterWRL() = default;
  ~LASwriterWRL() override { close(); }

  // A parse string without "RGB" leaves the colours out; none keeps them.
  bool open(const char* file_name, const LASheader* header, const char* parse_string = nullptr);
  bool open(FILE* file, const LASheader* header, const char* parse_string = nullptr);
  bool write_point(const LASpoint* point) override;
  I64 close(bool update_npoints = true) override;

 private:
  bool start(const LASheader* header, const char* parse_string);

  const LASheader* scales = nullptr;
  bool with_colors = false;
  std::vector<U8> colors;  // three 8-bit values per point, until close
};
