// Decodes a PNG file to RGBA pixels as any image viewer would.
#pragma once

#include <png.h>

#include <cstring>
#include <string>
#include <vector>

#include "las/core/types.hpp"

struct DecodedPng {
  bool ok = false;
  U32 width = 0, height = 0;
  std::vector<U8> rgba;
};

// Returns with ok false on any failure to open or decode; on success rgba holds width × height × 4
// bytes, top row first, packed because a row stride of 0 asks libpng for the minimum.
inline DecodedPng decode_png(const std::string& path) {
  DecodedPng d;
  png_image image;
  memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return d;
  // Set after begin_read so libpng converts any stored format to 8-bit RGBA.
  image.format = PNG_FORMAT_RGBA;
  d.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, d.rgba.data(), 0, nullptr)) return d;
  d.width = image.width;
  d.height = image.height;
  d.ok = true;
  return d;
}
