/*
 * Opens a PLANS-PC DTM elevation grid. It checks the 200-byte header, then reads the grid origin,
 * cell size, counts, sample type and projection codes from fixed offsets, and turns the projection
 * codes into geo keys on the header. The grid then goes to the base reader's finish_open, which
 * scans every sample once and rewinds to the first. After that the base reader calls next_sample
 * for each raw value in storage order, and place to turn a storage index into x and y. So
 * data_type, x0, y0, xdim and ydim set by open must stay unchanged while points are read.
 */
#include "las/formats/lasreader_dtm.hpp"

#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "las/core/messages.hpp"

namespace {

const char kSignature[] = "PLANS-PC BINARY .DTM";
const I64 kHeaderSize = 200;

struct StatePlane {
  I16 zone;
  U16 code;
};
// NAD83 state-plane zone codes and their projected coordinate systems.
const StatePlane kStatePlanes[] = {
    {101, 26929},  {102, 26930},  {201, 26948},  {202, 26949},  {203, 26950},  {301, 26951},
    {302, 26952},  {401, 26941},  {402, 26942},  {403, 26943},  {404, 26944},  {405, 26945},
    {406, 26946},  {501, 26953},  {502, 26954},  {503, 26955},  {600, 26956},  {700, 26957},
    {901, 26958},  {902, 26959},  {903, 26960},  {1001, 26966}, {1002, 26967}, {1101, 26968},
    {1102, 26969}, {1103, 26970}, {1201, 26971}, {1202, 26972}, {1301, 26973}, {1302, 26974},
    {1401, 26975}, {1402, 26976}, {1501, 26977}, {1502, 26978}, {1601, 2205},  {1602, 2205},
    {1701, 26981}, {1702, 26982}, {1801, 26983}, {1802, 26984}, {1900, 26985}, {2001, 26986},
    {2002, 26987}, {2111, 26988}, {2112, 26989}, {2113, 26990}, {2201, 26991}, {2202, 26992},
    {2203, 26993}, {2301, 26994}, {2302, 26995}, {2401, 26996}, {2402, 26997}, {2403, 26998},
    {2500, 32100}, {2600, 32104}, {2701, 32107}, {2702, 32108}, {2703, 32109}, {2800, 32110},
    {2900, 32111}, {3001, 32112}, {3002, 32113}, {3003, 32114}, {3101, 32115}, {3102, 32116},
    {3103, 32117}, {3104, 32118}, {3200, 32119}, {3301, 32120}, {3302, 32121}, {3401, 32122},
    {3402, 32123}, {3501, 32124}, {3502, 32125}, {3601, 32126}, {3602, 32127}, {3701, 32128},
    {3702, 32129}, {3800, 32130}, {3900, 32133}, {4001, 32134}, {4002, 32135}, {4100, 32136},
    {4201, 32137}, {4202, 32138}, {4203, 32139}, {4204, 32140}, {4205, 32141}, {4301, 32142},
    {4302, 32143}, {4303, 32144}, {4400, 32145}, {4501, 32146}, {4502, 32147}, {4601, 32148},
    {4602, 32149}, {4701, 32150}, {4702, 32151}, {4801, 32152}, {4802, 32153}, {4803, 32154},
    {4901, 32155}, {4902, 32156}, {4903, 32157}, {4904, 32158}, {5001, 26931}, {5002, 26932},
    {5003, 26933}, {5004, 26934}, {5005, 26935}, {5006, 26936}, {5007, 26937}, {5008, 26938},
    {5009, 26939}, {5010, 26940}, {5101, 26961}, {5102, 26962}, {5103, 26963}, {5104, 26964},
    {5105, 26965}, {5200, 32161}};

// Little-endian fields from the header bytes.
template <typename T>
T field(const U8* header, size_t at) {
  // Copying the bytes avoids an unaligned read at odd offsets such as 82 or 86.
  T v;
  memcpy(&v, header + at, sizeof(T));
  return v;
}

}  // namespace

bool LASreaderDTM::add_geo_keys(I16 horizontal_units, I16 vertical_units, I16 coordinate_system,
                                I16 zone, I16 horizontal_datum, I16 vertical_datum) {
  U16 projected = 0;
  // Only coordinate_system 2 with a zone from 1 to 160 takes this branch; any other case can still
  // add the unit and vertical keys below.
  if (coordinate_system == 2 && zone >= 1 && zone <= 160) {
    if (horizontal_datum == 1) {
      if (zone >= 3 && zone <= 22) {
        // Example: NAD27 zone 17 gives 26700 + 17 = 26717.
        projected = U16(26700 + zone);
      } else {
        print_message("UTM zone %d for NAD27 out-of-range\n", zone);
      }
    } else if (horizontal_datum == 2) {
      if (zone >= 3 && zone <= 23) {
        projected = U16(26900 + zone);
      } else if (zone >= 28 && zone <= 38) {
        // Example: zone 33 gives 25800 + 33 = 25833; zones 24 to 27 get no code, only the message.
        projected = U16(25800 + zone);
      } else {
        print_message("UTM zone %d for NAD83 out-of-range\n", zone);
      }
    } else if (horizontal_datum == 3) {
      // Datum 3 takes any zone from 1 to 160 with no further range check, so zone 32 gives 32632.
      projected = U16(32600 + zone);
    }
  } else if (coordinate_system == 3 && horizontal_datum == 2) {
    // A linear search over the whole table in which a later match would win; zones 1601 and 1602
    // share one code. A zone missing from the table leaves projected at 0.
    for (const StatePlane& s : kStatePlanes) {
      if (s.zone == zone) projected = s.code;
    }
    if (projected == 0) print_message("state plane NAD83 zone %d not implemented\n", zone);
  }
  std::vector<LASvlrKeyEntry> keys;
  if (projected) {
    keys.push_back({1024, 0, 1, 1});  // GTModelTypeGeoKey: projected
    keys.push_back({3072, 0, 1, projected});
  }
  if (horizontal_units == 0 || horizontal_units == 1) {
    // Unit code 0 maps to 9002 and 1 to 9001; any other value adds no key.
    keys.push_back({3076, 0, 1, U16(horizontal_units == 0 ? 9002 : 9001)});
  }
  if (vertical_datum >= 1 && vertical_datum <= 3) {
    // Vertical datums 1 to 3 index this table, so datum 2 gives 5103.
    static const U16 kVertical[3] = {5102, 5103, 5030};
    keys.push_back({4096, 0, 1, kVertical[vertical_datum - 1]});
  }
  if (vertical_units == 0 || vertical_units == 1) {
    keys.push_back({4099, 0, 1, U16(vertical_units == 0 ? 9002 : 9001)});
  }
  // When no code is recognised, the header gets no geo keys and this still counts as success.
  if (keys.empty()) return true;
  return header.set_geo_keys(I32(keys.size()), keys.data());
}

bool LASreaderDTM::open(const char* file_name) {
  // Starts from a closed reader and an empty header, so a second open on the same object keeps
  // nothing of the earlier file.
  close(true);
  clear_status();
  header.reset();
  nodata = -9999.0;
  if (!open_file(file_name, 262144)) return false;
  // The samples begin right after the fixed header, and rewind seeks back to this point.
  data_start = long(kHeaderSize);
  U8 h[kHeaderSize];
  const size_t got = fread(h, 1, kHeaderSize, file.get());
  // The whole header is read in one go, so the later checks test `got` instead of reading again.
  if (got < 21) {
    print_error("reading 21 byte signature for '%s'\n", file_name);
    close(true);
    return false;
  }
  if (memcmp(h, kSignature, 20) != 0) {
    char shown[22];
    memcpy(shown, h, 21);
    shown[21] = '\0';
    print_error("cannot open DTM file '%s', wrong signature '%21s'\n", file_name, shown);
    close(true);
    return false;
  }
  // The first int16 fields, each told when missing.
  static const char* const kShorts[3] = {"horizontal_units", "vertical_units", "data_type"};
  // Reports the first of the int16 fields at offsets 150, 152 and 154 that the short read cut off;
  // for example, got = 153 fails at k = 1.
  for (int k = 0; k < 3; k++) {
    if (got < size_t(150 + 2 * (k + 1))) {
      print_error("reading 2 byte %s for '%s'\n", kShorts[k], file_name);
      close(true);
      return false;
    }
  }
  if (got < size_t(kHeaderSize)) {
    print_error("reading the header of DTM file '%s'\n", file_name);
    close(true);
    return false;
  }
  // Version and rotation only cause warnings; place ignores rotation, so a rotated grid is laid
  // out axis-aligned.
  const F32 version = field<F32>(h, 82);
  if (version != 3.1f) print_warning("expected 3.1 but version is %1.1f\n", double(version));
  x0 = field<F64>(h, 86);
  y0 = field<F64>(h, 94);
  const F64 rotation = field<F64>(h, 118);
  if (rotation != 0.0) print_warning("expected 0.0 but rotation is %g\n", rotation);
  xdim = field<F64>(h, 126);
  ydim = field<F64>(h, 134);
  const I32 columns = field<I32>(h, 142);
  const I32 rows = field<I32>(h, 146);
  const I16 horizontal_units = field<I16>(h, 150);
  const I16 vertical_units = field<I16>(h, 152);
  data_type = field<I16>(h, 154);
  const I16 coordinate_system = field<I16>(h, 156);
  const I16 zone = field<I16>(h, 158);
  const I16 horizontal_datum = field<I16>(h, 160);
  const I16 vertical_datum = field<I16>(h, 162);
  // The negated test also catches NaN, which a plain xdim <= 0 test would let through.
  if (!(xdim > 0)) {
    print_warning("xdim was %g. setting to 1.0\n", xdim);
    xdim = 1.0;
  }
  if (!(ydim > 0)) {
    print_warning("ydim was %g. setting to 1.0\n", ydim);
    ydim = 1.0;
  }
  // Moves the origin to the centre of the first cell: x0 = 1000 with xdim = 10 puts the first
  // column at x = 1005. finish_open gets the corner back by subtracting half a cell.
  x0 += xdim / 2;
  y0 += ydim / 2;
  if (data_type < 0 || data_type > 3) {
    print_error("unknown data type %d\n", data_type);
    close(true);
    return false;
  }
  // Bytes per sample for data types 0 to 3, matching the I16, I32, F32 and F64 reads in
  // next_sample.
  static const I64 kSizes[4] = {2, 4, 4, 8};
  struct stat info;
  // A failed stat leaves a size of 0, so the fit check below rejects the grid.
  const I64 file_size = stat(file_name, &info) == 0 ? I64(info.st_size) : 0;
  // One column must fit the file before the counts are believed.
  if (columns <= 0 || rows <= 0 || I64(rows) * kSizes[data_type] > file_size - kHeaderSize ||
      columns > file_size) {
    print_error("DTM grid of %d columns and %d rows does not fit the %lld bytes of '%s'\n", columns,
                rows, (long long)file_size, file_name);
    close(true);
    return false;
  }
  ncols = columns;
  nrows = rows;
  if (!add_geo_keys(horizontal_units, vertical_units, coordinate_system, zone, horizontal_datum,
                    vertical_datum)) {
    print_error("adding the geo keys of '%s'\n", file_name);
    close(true);
    return false;
  }
  const F64 mins[2] = {x0, y0};
  // The box spans the cell centres: 5 columns of xdim 10 starting at 1005 end at 1045.
  const F64 maxs[2] = {x0 + (ncols - 1) * xdim, y0 + (nrows - 1) * ydim};
  return finish_open("LASreaderDTM", file_name, mins, maxs, false,
                     "DTM raster contains only no data values\n", xdim, ydim, x0 - xdim / 2,
                     y0 - ydim / 2);
}

bool LASreaderDTM::next_sample(F64* value) {
  FILE* f = file.get();
  if (!f) return false;
  U8 b[8];
  // open accepted only data types 0 to 3, so this index stays in range and b can hold the widest
  // sample.
  static const size_t kSizes[4] = {2, 4, 4, 8};
  const size_t n = kSizes[data_type];
  // A short read ends the data; fetch_point then marks the reader as truncated.
  if (fread(b, 1, n, f) != n) return false;
  switch (data_type) {
    case 0:
      *value = field<I16>(b, 0);
      break;
    case 1:
      *value = field<I32>(b, 0);
      break;
    case 2:
      *value = field<F32>(b, 0);
      break;
    default:
      *value = field<F64>(b, 0);
  }
  return true;
}

void LASreaderDTM::place(I64 cell, F64* x, F64* y) const {
  // Storage is column by column, with nrows samples per column. With nrows = 3, cell 7 is column
  // 2, row 1, so x = x0 + 2 * xdim and y = y0 + ydim.
  const I64 col = cell / nrows, row = cell % nrows;
  *x = x0 + F64(col) * xdim;
  *y = y0 + F64(row) * ydim;
}
