// trevalon_tile: cuts all inputs together into square tiles, one file per
// tile that holds points. A first pass counts the points of every tile; then
// the tiles are written in groups of a fixed size, one pass over the inputs
// per group, so that memory stays bounded whatever the number of tiles.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "las/core/lasheader.hpp"
#include "tool/point_program.hpp"
#include "tool/tile_grid.hpp"

class LASwriter;

class TileRun : public PointProgram {
 public:
  // Writers open at once: a LAS writer holds its file buffer, a VZK writer
  // also a chunk of points being compressed and its layers (about 6 MB
  // measured; 16 keep a cut of a 20 M-point survey near 130 MB). Each takes a slot
  // of the table of temporary files removed when the run is stopped, which
  // holds 128.
  static constexpr size_t kMaxOpenLasWriters = 64;
  static constexpr size_t kMaxOpenVzkWriters = 16;
  // Beyond this many groups of tiles, the inputs are read once more to
  // sort their points into at most kSpillFiles files of neighbouring groups,
  // and each group reads only its own file: the points read then grow with
  // the tiles by 1 / kSpillFiles rather than by one pass per group.
  static constexpr size_t kDirectGroups = 4;
  static constexpr size_t kSpillFiles = 32;

  TileRun() : PointProgram("trevalon_tile") {}
  int run(int argc, char* argv[]);

 private:
  struct Tile {
    TileIndex index;
    I64 points = 0;  // counted in the first pass
    std::string name;
  };

  void print_help() const override;
  bool check_options();
  // Reads every input once: the tiles that hold points, with their counts;
  // also takes the first input's header and checks the others against it.
  // Whether an input's points were all read under the header the tiles
  // take; false after the error.
  bool read_whole(const LASreader& reader, const std::string& name) const;
  bool count_tiles();
  // Whether an input's points can join the tiles of the first input.
  bool matches_first(const LASheader& header, const char* name) const;
  bool name_tiles();
  // What every tile's name begins with: the -odir directory and the prefix.
  std::string tile_prefix() const;
  // Writes tiles [begin, end) of tiles_ in one pass over the inputs, or
  // over the spill file `spill` when given.
  bool write_group(size_t begin, size_t end, const std::string* spill = nullptr);
  // Writes every tile, `group` at a time.
  bool write_tiles(size_t group);
  // A file of points on their way into tiles, removed with it (or by the
  // signal handler, should the run be stopped).
  struct SpillFile {
    std::string name;
    int slot = -1;
    FILE* file = nullptr;
    ~SpillFile();
  };
  // Sorts the points of all inputs into spill files, each holding the
  // points of `groups_per_file` groups of `group` tiles, in the order read;
  // false after the error.
  bool spill(size_t group, size_t groups_per_file, std::vector<std::unique_ptr<SpillFile>>& files);
  // The layers a compressed input decodes to be counted.
  U32 counting_layers() const;

  F64 tile_size_ = 0.0;
  bool tile_size_given_ = false;
  std::string prefix_ = "tile";
  std::unique_ptr<TileGrid> grid_;
  LASheader header_;  // of the first input: what every tile keeps
  std::string first_name_;
  bool have_header_ = false;
  bool mixed_sources_ = false;
  std::vector<Tile> tiles_;
  // Inputs that ended before the points they claim, told at the end.
  struct Shortfall {
    std::string input;
    I64 read, claimed;
  };
  std::vector<Shortfall> shortfalls_;
  std::vector<std::string> written_;  // complete tiles of this run
  const char* extension_ = "las";
};

int trevalon_tile_main(int argc, char* argv[]);
