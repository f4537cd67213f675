#include "las/formats/lasreader_asc.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "las/core/messages.hpp"

namespace {

// Header lines are short; a longer one is data or damage.
const size_t kHeaderLine = 4096;

// One line without its end; false at the end of the file with nothing read.
bool read_line(FILE* f, std::string& line, size_t limit) {
  line.clear();
  int c;
  while ((c = getc(f)) != EOF && c != '\n') {
    if (line.size() < limit) line.push_back(char(c));
  }
  return c != EOF || !line.empty();
}

// The value after `key` where the line holds it, in lower or upper case.
bool keyed(const std::string& line, const char* lower, const char* upper, F64* value) {
  size_t at = line.find(lower);
  size_t n = strlen(lower);
  if (at == std::string::npos) at = line.find(upper);
  if (at == std::string::npos) return false;
  *value = atof(line.c_str() + at + n);
  return true;
}

// How many numbers the line starts with, up to `most`.
int count_numbers(const char* text, int most) {
  int n = 0;
  char* end;
  while (n < most) {
    strtod(text, &end);
    if (end == text) break;
    n++;
    text = end;
  }
  return n;
}

}  // namespace

bool LASreaderASC::open(const char* file_name, bool comma_not_point) {
  close(true);
  clear_status();
  header.reset();
  comma = comma_not_point;
  if (!open_file(file_name, 2621440)) return false;
  struct stat info;
  const I64 file_size = (stat(file_name, &info) == 0) ? I64(info.st_size) : -1;

  F64 n_cols = 0, n_rows = 0, xll = 0, yll = 0, size = 0, nodata_value = -9999.0;
  bool x_corner = false, y_corner = false;
  std::string line;
  bool found = false;
  for (;;) {
    const long start = ftell(file.get());
    if (!read_line(file.get(), line, kHeaderLine)) break;
    if (comma) {
      for (char& c : line) c = c == ',' ? '.' : c;
    }
    F64 v;
    if (keyed(line, "ncols", "NCOLS", &v)) {
      n_cols = v;
    } else if (keyed(line, "nrows", "NROWS", &v)) {
      n_rows = v;
    } else if (keyed(line, "xllcorner", "XLLCORNER", &v)) {
      xll = v, x_corner = true;
    } else if (keyed(line, "yllcorner", "YLLCORNER", &v)) {
      yll = v, y_corner = true;
    } else if (keyed(line, "xllcenter", "XLLCENTER", &v)) {
      xll = v, x_corner = false;
    } else if (keyed(line, "yllcenter", "YLLCENTER", &v)) {
      yll = v, y_corner = false;
    } else if (keyed(line, "cellsize", "CELLSIZE", &v)) {
      size = v;
    } else if (keyed(line, "nodata_value", "NODATA_VALUE", &v) ||
               keyed(line, "nodata_VALUE", "NODATA_value", &v)) {
      nodata_value = v;
    } else {
      const int wanted = (n_cols >= 1 && n_cols <= 5) ? int(n_cols) : 1;
      if (count_numbers(line.c_str(), wanted) >= wanted) {
        data_start = start;
        found = true;
        break;
      }
    }
  }
  if (!found) {
    print_error("was not able to find header\n");
    close(true);
    return false;
  }
  // A value takes at least two bytes with its separator: a grid larger than
  // that cannot be in the file, and its counts are not believed.
  const F64 room = F64(file_size - data_start + 1) / 2;
  if (!(n_cols >= 1) || !(n_rows >= 1) || n_cols > room || n_rows > room) {
    print_error("ncols %g and nrows %g do not fit the %lld bytes of '%s'\n", n_cols, n_rows,
                (long long)file_size, file_name);
    close(true);
    return false;
  }
  ncols = I32(n_cols);
  nrows = I32(n_rows);
  nodata = nodata_value;
  cellsize = size;
  xllcenter = x_corner ? xll + size / 2 : xll;
  yllcenter = y_corner ? yll + size / 2 : yll;
  if (!rewind()) {
    close(true);
    return false;
  }
  const F64 mins[2] = {xllcenter, yllcenter};
  const F64 maxs[2] = {xllcenter + (ncols - 1) * cellsize, yllcenter + (nrows - 1) * cellsize};
  return finish_open("LASreaderASC", file_name, mins, maxs, true,
                     "ASC raster contains only no data values\n", cellsize, cellsize,
                     xllcenter - cellsize / 2, yllcenter - cellsize / 2);
}

bool LASreaderASC::next_sample(F64* value) {
  FILE* f = file.get();
  if (!f) return false;
  char token[128];
  int c;
  do {
    c = getc(f);
  } while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || (!comma && c == ','));
  if (c == EOF) return false;
  size_t n = 0;
  while (c != EOF && c != ' ' && c != '\t' && c != '\n' && c != '\r' && (comma || c != ',')) {
    if (n + 1 < sizeof(token)) token[n++] = (comma && c == ',') ? '.' : char(c);
    c = getc(f);
  }
  token[n] = '\0';
  char* end;
  *value = strtod(token, &end);
  // Text that is no number ends the grid as the end of the file would.
  return end != token;
}

void LASreaderASC::place(I64 cell, F64* x, F64* y) const {
  const I64 row = cell / ncols, col = cell % ncols;
  *x = xllcenter + F64(col) * cellsize;
  *y = yllcenter + F64(nrows - 1 - row) * cellsize;
}
