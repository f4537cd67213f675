/*
 * Writes a GeoTIFF through libtiff and libgeotiff into a temporary output file. The call order is
 * open, then write_row once per row from the top, then close to flush and check the row count,
 * then publish to rename the file into place; discard drops it at any point. libtiff errors reach
 * a thread-local string through a handler set in open, and fail folds that text (or errno's) into
 * one error line and discards the file, so a failed image leaves nothing under its name.
 */
#include "tool/geotiff_writer.hpp"

#include <geotiff.h>
#include <geotiffio.h>
#include <tiffio.h>
#include <xtiffio.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "las/core/messages.hpp"

namespace {

// libtiff reports through handlers; its last complaint becomes part of our
// one error line instead of lines of its own.
thread_local std::string tiff_complaint;

// Messages longer than 511 characters are cut; a later complaint replaces an earlier one.
void keep_complaint(const char*, const char* format, va_list args) {
  char text[512];
  vsnprintf(text, sizeof(text), format, args);
  tiff_complaint = text;
}

void ignore_warning(const char*, const char*, va_list) {}

// These are the GeoTIFF raster-type key, its PixelIsArea value, and the tags of the double and
// ASCII parameter records that GeoReference::Key::location refers to.
constexpr U16 kRasterTypeKey = 1025;
constexpr U16 kPixelIsArea = 1;
constexpr U16 kDoubleParams = 34736;
constexpr U16 kAsciiParams = 34737;

// Sets the keys of `where` that are sound; a key whose parameters lie
// outside their records is left out rather than written wrong.
void set_keys(GTIF* gt, const GeoReference& where) {
  // PixelIsArea matches the tie point at the corner of the first pixel rather than its centre.
  GTIFKeySet(gt, geokey_t(kRasterTypeKey), TYPE_SHORT, 1, int(kPixelIsArea));
  for (const GeoReference::Key& k : where.keys) {
    // The image says itself how its pixels lie.
    if (k.id == kRasterTypeKey || k.id < 1024) continue;
    if (k.location == 0) {
      GTIFKeySet(gt, geokey_t(k.id), TYPE_SHORT, 1, int(k.value_offset));
    } else if (k.location == kDoubleParams) {
      const size_t first = k.value_offset, n = k.count;
      // A key whose values run past the stored doubles is dropped; for example, offset 3 and count
      // 2 over four doubles gives 5 > 4.
      if (n == 0 || first + n > where.doubles.size()) continue;
      if (n == 1) {
        GTIFKeySet(gt, geokey_t(k.id), TYPE_DOUBLE, 1, where.doubles[first]);
      } else {
        GTIFKeySet(gt, geokey_t(k.id), TYPE_DOUBLE, int(n), where.doubles.data() + first);
      }
    } else if (k.location == kAsciiParams) {
      const size_t first = k.value_offset, n = k.count;
      if (first + n > where.ascii.size()) continue;
      std::string text = where.ascii.substr(first, n);
      // The directory's separators and padding are the library's to add.
      while (!text.empty() && (text.back() == '|' || text.back() == '\0')) text.pop_back();
      GTIFKeySet(gt, geokey_t(k.id), TYPE_ASCII, 0, text.c_str());
    }
  }
}

}  // namespace

struct GeoTiffWriter::Tiff {
  TIFF* tif = nullptr;
  ~Tiff() {
    if (tif) XTIFFClose(tif);
  }
};

GeoTiffWriter::GeoTiffWriter() = default;

GeoTiffWriter::~GeoTiffWriter() {
  // An image that was never published is removed when its writer goes away.
  discard();
}

bool GeoTiffWriter::fail(const char* what) {
  // libtiff's own message is preferred; errno only explains failures it did not report.
  const std::string why = tiff_complaint.empty() ? platform::error_text(errno) : tiff_complaint;
  print_error("cannot %s '%s': %s\n", what, name_.c_str(), why.c_str());
  discard();
  return false;
}

bool GeoTiffWriter::open(const std::string& name, U32 width, U32 height, Pixels pixels,
                         const GeoReference& where, const char* no_data) {
  discard();
  name_ = name;
  row_ = 0;
  height_ = height;
  tiff_complaint.clear();
  // The handlers are process-wide in libtiff; clearing the extended ones leaves keep_complaint as
  // the only error sink.
  TIFFSetErrorHandler(keep_complaint);
  TIFFSetErrorHandlerExt(nullptr);
  TIFFSetWarningHandler(ignore_warning);
  TIFFSetWarningHandlerExt(nullptr);
  if (!out_.create(name, "wb")) return fail("create image");
  tiff_ = std::make_unique<Tiff>();
  // The temporary file is opened again by the library; renamed when complete.
  tiff_->tif = XTIFFOpen(out_.temporary_name().c_str(), "w");
  if (!tiff_->tif) return fail("create image");
  TIFF* t = tiff_->tif;
  // Row bytes are width × samples × bits / 8; for example, 100 RGBA pixels take 400 bytes.
  const U16 samples = pixels == Pixels::RGBA ? 4 : 1;
  const U16 bits = pixels == Pixels::FLOAT32 ? 32 : 8;
  bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width) &&
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, height) &&
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples) &&
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits) &&
            TIFFSetField(t, TIFFTAG_SAMPLEFORMAT,
                         pixels == Pixels::FLOAT32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT) &&
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                         pixels == Pixels::RGBA ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK) &&
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, U32(16)) &&
            TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  if (ok && pixels == Pixels::RGBA) {
    const U16 alpha = EXTRASAMPLE_UNASSALPHA;
    // The fourth sample is declared unassociated alpha, so colours are not premultiplied.
    ok = TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &alpha);
  }
  if (ok && no_data) {
    // The no-data tag is not one the library knows by itself.
    static const TIFFFieldInfo kNoData[] = {{TIFFTAG_GDAL_NODATA, TIFF_VARIABLE, TIFF_VARIABLE,
                                             TIFF_ASCII, FIELD_CUSTOM, 1, 0,
                                             const_cast<char*>("GDALNoDataValue")}};
    // TIFFMergeFieldInfo returns 0 on success, which is why the comparison is == 0.
    ok = TIFFMergeFieldInfo(t, kNoData, 1) == 0 && TIFFSetField(t, TIFFTAG_GDAL_NODATA, no_data);
  }
  // North up: the tie point is the north-west corner, rows go south.
  const double scale[3] = {where.pixel_size, where.pixel_size, 0.0};
  // With pixel_size 0.5 at (1000, 2000), the corner of column 10, row 4 lies at (1005, 1998).
  const double tie[6] = {0.0, 0.0, 0.0, where.west, where.north, 0.0};
  if (ok) {
    ok = TIFFSetField(t, TIFFTAG_GEOPIXELSCALE, 3, scale) &&
         TIFFSetField(t, TIFFTAG_GEOTIEPOINTS, 6, tie);
  }
  if (!ok) return fail("set up image");
  GTIF* gt = GTIFNew(t);
  if (!gt) return fail("set up the geo keys of");
  set_keys(gt, where);
  const bool keys = GTIFWriteKeys(gt) != 0;
  // The key handle is freed whether or not writing the keys succeeded.
  GTIFFree(gt);
  if (!keys) return fail("write the geo keys of");
  return true;
}

bool GeoTiffWriter::write_row(const void* row) {
  // Writing past the last row is refused without printing an error.
  if (!tiff_ || !tiff_->tif || row_ >= height_) return false;
  if (TIFFWriteScanline(tiff_->tif, const_cast<void*>(row), row_, 0) != 1) {
    return fail("write image");
  }
  row_++;
  return true;
}

bool GeoTiffWriter::close() {
  if (!tiff_ || !tiff_->tif) return false;
  // An image that is short of rows is discarded rather than left with blank rows.
  if (row_ != height_) {
    print_error("image '%s' has %u of its %u rows\n", name_.c_str(), row_, height_);
    discard();
    return false;
  }
  TIFF* t = tiff_->tif;
  // Clearing the pointer first keeps ~Tiff from closing the handle a second time.
  tiff_->tif = nullptr;
  // Flushing writes the directory; closing cannot report a failure.
  const bool flushed = TIFFFlush(t) == 1;
  XTIFFClose(t);
  tiff_.reset();
  // By now tiff_ is empty, so fail's discard only removes the temporary file.
  if (!flushed) return fail("finish image");
  closed_ = true;
  return true;
}

bool GeoTiffWriter::publish() {
  // Only a successful close allows publishing, and only once.
  if (!closed_) return false;
  closed_ = false;
  return out_.commit();
}

void GeoTiffWriter::discard() {
  closed_ = false;
  tiff_.reset();
  out_.discard();
}
