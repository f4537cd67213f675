/*
 * Reads the first band of a band-interleaved-by-line elevation raster as grid samples. open()
 * strips the extension and reads the required .hdr for sizes, sample type, byte order, no-data
 * value and placement. An optional .blw world file may then override the cell size and upper-left
 * center, defaults fill what is still missing, a size check follows, and the extent goes to
 * finish_open. next_sample() decodes one sample of the first band per call and skips the other
 * bands' bytes after each row, with rewind() keeping its column in step. place() turns a row-major
 * cell index, counted from the north, into the cell center.
 */
#include "las/formats/lasreader_bil.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "las/core/messages.hpp"
#include "las/io/file_opening.hpp"

namespace {

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

// The file of either extension; when neither opens, an error for a file
// the raster needs, a warning for an optional one.
File open_either(const std::string& base, const char* lower, const char* upper, bool needed) {
  File f(fopen((base + lower).c_str(), "r"), fclose);
  if (!f) f.reset(fopen((base + upper).c_str(), "r"));
  if (!f) {
    const char* format = "cannot open files '%s%s' or '%s%s'\n";
    if (needed) {
      print_error(format, base.c_str(), lower, base.c_str(), upper);
    } else {
      print_warning(format, base.c_str(), lower, base.c_str(), upper);
    }
  }
  return f;
}

bool is(const char* key, const char* lower, const char* upper) {
  return strcmp(key, lower) == 0 || strcmp(key, upper) == 0;
}

}  // namespace

bool LASreaderBIL::read_hdr(const std::string& base) {
  File hdr = open_either(base, ".hdr", ".HDR", true);
  if (!hdr) return false;
  char line[512];
  while (fgets(line, sizeof(line), hdr.get())) {
    if (line[0] == '#') continue;
    char key[64] = {}, arg[64] = {};
    // Only the first two words of a line count. Lines without a word are skipped, and a later line
    // overrides an earlier one for the same key.
    const int n = sscanf(line, "%63s %63s", key, arg);
    if (n < 1) continue;
    const bool has_arg = n >= 2;
    auto number = [&](F64* v) {
      if (!has_arg) {
        print_warning("argument of %s missing for LASreader_bil\n", key);
        return;
      }
      *v = atof(arg);
    };
    F64 v = 0;
    if (is(key, "ncols", "NCOLS")) {
      // A missing argument leaves v at 0, and values outside (0, 2^31-1) or NaN also become 0. The
      // check after the loop then rejects the header instead of casting an out-of-range value.
      number(&v), ncols = I32(v > 0 && v < 2147483647.0 ? v : 0);
    } else if (is(key, "nrows", "NROWS")) {
      number(&v), nrows = I32(v > 0 && v < 2147483647.0 ? v : 0);
    } else if (is(key, "nbands", "NBANDS")) {
      number(&v), nbands = I32(v > 0 && v < 2147483647.0 ? v : 0);
    } else if (is(key, "nbits", "NBITS")) {
      number(&v), nbits = I32(v > 0 && v < 2147483647.0 ? v : 0);
    } else if (is(key, "layout", "LAYOUT")) {
      if (!has_arg) {
        print_warning("argument of %s missing for LASreader_bil\n", key);
      } else if (!is(arg, "bil", "BIL")) {
        print_warning("%s '%s' not recognized by LASreader_bil\n", key, arg);
      }
    } else if (is(key, "pixeltype", "PIXELTYPE")) {
      if (!has_arg) {
        print_warning("argument of %s missing for LASreader_bil\n", key);
      } else if (is(arg, "float", "FLOAT")) {
        floating = true;
      } else if (is(arg, "signedint", "SIGNEDINT")) {
        signed_int = true;
      } else {
        print_warning("pixeltype '%s' not recognized by LASreader_bil\n", arg);
      }
    } else if (is(key, "nodata", "NODATA")) {
      number(&nodata);
    } else if (is(key, "byteorder", "BYTEORDER")) {
      if (!has_arg) {
        print_warning("argument of %s missing for LASreader_bil\n", key);
      } else if (is(arg, "m", "M")) {
        big_endian = true;
      } else if (!is(arg, "i", "I")) {
        print_warning("byteorder '%s' not recognized by LASreader_bil\n", arg);
      }
    } else if (is(key, "ulxmap", "ULXMAP")) {
      // Placement counts as given only when the line carried an argument.
      number(&ulx), have_ulx = has_arg;
    } else if (is(key, "ulymap", "ULYMAP")) {
      number(&uly), have_uly = has_arg;
    } else if (is(key, "xdim", "XDIM")) {
      number(&xdim);
    } else if (is(key, "ydim", "YDIM")) {
      number(&ydim);
    }
  }
  if (ncols <= 0 || nrows <= 0 || nbands <= 0 || nbits <= 0) {
    print_warning("not able to find all entries in HDR file\n");
    print_message("  ncols  = %d\n  nrows  = %d\n  nbands = %d\n  nbits  = %d\n", ncols, nrows,
                  nbands, nbits);
    return false;
  }
  return true;
}

bool LASreaderBIL::read_world_file(const std::string& base) {
  File blw = open_either(base, ".blw", ".BLW", false);
  if (!blw) return false;
  F64 v[6];
  char line[512];
  for (int k = 0; k < 6; k++) {
    // All six lines must parse before anything is assigned, so a corrupt world file leaves the
    // .hdr values in place.
    if (!fgets(line, sizeof(line), blw.get()) || sscanf(line, "%lf", &v[k]) != 1) {
      print_warning("corrupt world file\n");
      return false;
    }
  }
  xdim = v[0];
  ydim = -v[3];
  ulx = v[4], have_ulx = true;
  uly = v[5], have_uly = true;
  return true;
}

bool LASreaderBIL::open(const char* file_name) {
  close(true);
  clear_status();
  header.reset();
  // Every header field is reset so that a reused reader keeps nothing a new .hdr leaves out.
  ncols = nrows = nbands = nbits = 0;
  floating = signed_int = big_endian = have_ulx = have_uly = false;
  ulx = uly = xdim = ydim = 0;
  nodata = -9999.0;
  if (!argument_given(file_name, "file name")) return false;
  name = file_name;
  const size_t slash = name.find_last_of('/');
  const size_t dot = name.rfind('.');
  // The extension dot must follow the last slash: "data/grid.bil" gives the base "data/grid",
  // while "v1.2/grid" is rejected.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    print_error("file name '%s' is not a valid BIL file\n", file_name);
    return false;
  }
  const std::string base = name.substr(0, dot);
  if (!read_hdr(base)) {
    print_error("reading the *.hdr file for '%s'\n", file_name);
    return false;
  }
  if (!read_world_file(base)) print_warning("reading the *.blw file for '%s'\n", file_name);
  if (xdim <= 0) {
    xdim = 1;
    print_warning("xdim was not set. setting to %g\n", xdim);
  }
  if (ydim <= 0) {
    ydim = 1;
    print_warning("ydim was not set. setting to %g\n", ydim);
  }
  if (!have_ulx) {
    // The defaults put the outer lower-left corner at the origin. With nrows 100 and ydim 1, uly
    // is 99.5, the bottom row's center is 0.5 and its lower edge is 0.
    ulx = xdim / 2;
    print_warning("ulxcenter was not set. setting to %g\n", ulx);
  }
  if (!have_uly) {
    uly = (nrows - 0.5) * ydim;
    print_warning("ulycenter was not set. setting to %g\n", uly);
  }
  if (!open_file(file_name, 262144)) return false;
  struct stat info;
  // A failed stat gives size 0, which fails the check below for any raster.
  const I64 file_size = stat(file_name, &info) == 0 ? I64(info.st_size) : 0;
  // Any nbits other than 32 or 16 is read as one byte per sample.
  const I64 bytes = nbits == 32 ? 4 : (nbits == 16 ? 2 : 1);
  // One row of every band must fit the file before its size is believed.
  if (I64(ncols) * bytes > file_size || I64(nbands) * I64(ncols) * bytes > file_size) {
    print_error("BIL rows of %d columns and %d bands do not fit the %lld bytes of '%s'\n", ncols,
                nbands, (long long)file_size, file_name);
    close(true);
    return false;
  }
  // For example, 3 bands of 1000 16-bit columns skip 4000 bytes after each row of the first band.
  other_bands = I64(nbands - 1) * I64(ncols) * bytes;
  // Each row holds the row of every band in turn: the first band is read
  // and the others are stepped over.
  if (nbands > 1) print_warning("BIL raster has %d bands. reading only the first\n", nbands);
  column = 0;
  const F64 mins[2] = {ulx, uly - (nrows - 1) * ydim};
  const F64 maxs[2] = {ulx + (ncols - 1) * xdim, uly};
  // mins and maxs are cell centers. The last two values are the outer lower-left corner, half a
  // cell beyond the westmost and southmost centers.
  return finish_open("LASreaderBIL", file_name, mins, maxs, true,
                     "BIL raster contains only no data values\n", xdim, ydim, ulx - xdim / 2,
                     uly - (nrows - 1) * ydim - ydim / 2);
}

bool LASreaderBIL::rewind() {
  if (!LASreaderGrid::rewind()) return false;
  // Rewinding lands on a row start, so the column count must restart or the band skip would fall
  // mid-row.
  column = 0;
  return true;
}

bool LASreaderBIL::next_sample(F64* value) {
  FILE* f = file.get();
  if (!f) return false;
  U8 b[4];
  if (nbits == 32) {
    if (fread(b, 1, 4, f) != 4) return false;
    if (big_endian) std::swap(b[0], b[3]), std::swap(b[1], b[2]);
    // Bytes are assembled little-endian after any swap. 32-bit integers are taken as signed
    // whatever pixeltype says.
    const U32 u = U32(b[0]) | (U32(b[1]) << 8) | (U32(b[2]) << 16) | (U32(b[3]) << 24);
    if (floating) {
      F32 v;
      memcpy(&v, &u, 4);
      *value = v;
    } else {
      *value = I32(u);
    }
  } else if (nbits == 16) {
    if (fread(b, 1, 2, f) != 2) return false;
    if (big_endian) std::swap(b[0], b[1]);
    // Bytes 34 12 give 0x1234 = 4660, and signed_int reinterprets the same bits as I16.
    const U16 u = U16(b[0] | (b[1] << 8));
    *value = signed_int ? F64(I16(u)) : F64(u);
  } else {
    if (fread(b, 1, 1, f) != 1) return false;
    *value = signed_int ? F64(I8(b[0])) : F64(b[0]);
  }
  // After the last column of a row the other bands' rows are skipped, and a failed seek ends the
  // samples.
  if (++column == ncols) {
    column = 0;
    if (other_bands && fseek(f, long(other_bands), SEEK_CUR) != 0) return false;
  }
  return true;
}

void LASreaderBIL::place(I64 cell, F64* x, F64* y) const {
  // With ncols 10, cell 23 is row 2, column 3, at ulx + 3 * xdim, uly - 2 * ydim.
  const I64 row = cell / ncols, col = cell % ncols;
  *x = ulx + F64(col) * xdim;
  *y = uly - F64(row) * ydim;
}
