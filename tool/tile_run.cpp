/*
 * Cuts all inputs into square tiles in several passes over them. count_tiles reads every input
 * once, checks each later header against the first, and fills tiles_ with the tiles that hold
 * points and their counts. name_tiles gives each tile its file name and refuses names that are
 * taken. write_tiles then writes the tiles in groups: each group is one more pass over the inputs,
 * or, beyond kDirectGroups groups, a pass over one of the spill files sorted in a single extra
 * pass. Every pass checks its per-tile counts against the first pass, and any failure removes
 * every tile this run wrote.
 */
#include "tool/tile_run.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "las/codec/lasitem_point14.hpp"
#include "las/core/messages.hpp"
#include "las/core/platform.hpp"
#include "las/filter/lasfilter.hpp"
#include "las/io/lasreader.hpp"
#include "las/io/lasreader_las.hpp"
#include "las/io/laswriter.hpp"
#include "las/io/laswriter_las.hpp"
#include "las/transform/lastransform.hpp"
#include "tool/output_plan.hpp"

namespace {

// The column is multiplied by an odd 64-bit constant before the row is XORed in, so tiles that
// share a row or a column still spread over the buckets of the maps in write_group and spill.
struct TileHash {
  size_t operator()(const TileIndex& t) const {
    return std::hash<I64>()(t.column * 0x9E3779B97F4A7C15ULL ^ U64(t.row));
  }
};

// Reads every point of `reader` and hands it to `each` with what `look_up`
// gives for its tile. The points of a flightline come in runs of one tile,
// so a tile is looked up again only when it changes. False after one error
// line: a point beyond the grid, or `each` returned false (it said why).
template <class LookUp, class Each>
bool each_point_by_tile(LASreader& reader, const TileGrid& grid, const std::string& name,
                        LookUp look_up, Each each) {
  // last is read only once looked_up is set, so its default of (0, 0) never hides the first tile.
  TileIndex last;
  TileIndex tile;
  bool looked_up = false;
  // Has the type look_up returns, which is a pointer in every caller here; value-initialized to
  // null and replaced before first use.
  decltype(look_up(tile)) target{};
  while (reader.read_point()) {
    const LASpoint& point = reader.point;
    if (!grid.tile_of(point.get_x(), point.get_y(), &tile)) {
      print_error("point (%g %g) of '%s' lies beyond tiles of size %g\n", point.get_x(),
                  point.get_y(), name.c_str(), grid.size());
      return false;
    }
    // Only a change of tile costs a lookup. A run of 10000 points in one tile makes one map
    // lookup, not 10000.
    if (!looked_up || tile != last) {
      last = tile;
      looked_up = true;
      target = look_up(tile);
    }
    if (!each(target, point)) return false;
  }
  return true;
}

}  // namespace

namespace {

// A row with an empty option continues the text of the row above it.
const OptionHelp kTileHelp[] = {
    {"-tile_size 500", "square tiles of this size (required): a point (x, y) goes to the"},
    {"", "tile with lower-left corner (floor(x/size)*size, floor(y/size)*size)"},
    {"-o block", "tiles are named PREFIX_LLX_LLY.las (default prefix 'tile')"},
    {"-odir tiles", "write the tiles into this directory (must exist)"},
    {"-olas", "tile format LAS; -ovzk: VZK (default: that of the first input)"},
    {"-faf", "every input is one flightline: its points get the file's number as"},
    {"", "point source ID, so that the tiles still tell the flightlines apart"},
};

}  // namespace

void TileRun::print_help() const {
  print_message("usage:\n");
  print_message("trevalon_tile -i lines/*.las -tile_size 500 -odir tiles\n");
  print_message("trevalon_tile -i lines/*.vzk -faf -tile_size 1000 -o block -olas\n");
  print_message("trevalon_tile -i survey.las -keep_class 2 6 -tile_size 250.5 -odir tiles\n");
  print_message("trevalon_tile's own options:\n");
  print_option_help(help_table(kTileHelp));
}

bool TileRun::check_options() {
  // tile_size_ stays 0 only when the option never appeared; an explicit "-tile_size 0" reaches the
  // next check and gets its own message.
  if (tile_size_ == 0.0 && !tile_size_given_) {
    print_error(
        "'-tile_size' is required: the side of the square tiles, such as '-tile_size 500'\n");
    return false;
  }
  // The negated comparison also rejects NaN, which fails every ordered comparison.
  if (!(tile_size_ > 0.0) || !std::isfinite(tile_size_)) {
    print_error("'-tile_size' needs 1 argument: size greater than 0\n");
    return false;
  }
  // With no file names, a piped input is the likely reason, so that is what the message names.
  if (readers.get_file_count() == 0) {
    print_error(readers.is_piped() ? "tiles are cut in passes over the inputs. piped input cannot "
                                     "be read more than once\n"
                                   : "no input specified\n");
    return false;
  }
  if (readers.is_piped()) {
    print_error(
        "tiles are cut in passes over the inputs. piped input cannot be read more than once\n");
    return false;
  }
  if (writers.get_use_stdout() || writers.get_use_nil()) {
    print_error("tiles are written as files. '%s' cannot be used\n",
                writers.get_use_stdout() ? "-stdout" : "-nil");
    return false;
  }
  // One output name cannot serve one file per tile.
  if (writers.get_file_name()) {
    print_error("tiles are named by '-o PREFIX' and their corners\n");
    return false;
  }
  const I32 format = writers.get_format();
  if (format != LASwriterFactory::FORMAT_NONE && format != LASwriterFactory::FORMAT_LAS &&
      format != LASwriterFactory::FORMAT_VZK) {
    print_error("tiles are written as LAS or VZK. use '-olas' or '-ovzk'\n");
    return false;
  }
  if (writers.get_appendix() || writers.get_cut()) {
    print_error(
        "tiles are named by '-o PREFIX' and their corners. '-odix' and '-ocut' cannot be "
        "used\n");
    return false;
  }
  // Checked before the inputs are read: where -odir and the prefix say.
  if (!directory_takes_files(tile_prefix(), false, "output")) return false;
  // Built only after the size passed its checks, since TileGrid needs a size above 0.
  grid_ = std::make_unique<TileGrid>(tile_size_);
  return true;
}

// The count needs x and y, plus whatever the filter and the transform read. Asking for these
// layers alone lets an input skip decoding the rest; count_tiles restores ALL afterwards.
U32 TileRun::counting_layers() const {
  // A reprojection may need z; x and y come with every point.
  if (projection.has_projection(false)) return layer_select::ALL;
  U32 layers = 0;
  if (const LASfilter* filter = readers.get_filter()) layers |= filter->field_mask();
  if (const LAStransform* transform = readers.get_transform()) layers |= transform->field_mask();
  return layers;
}

bool TileRun::matches_first(const LASheader& h, const char* name) const {
  // The top bit of point_data_format is masked off on both sides, so formats that differ only in
  // that bit compare equal.
  const U8 type = h.point_data_format & 0x7F, first_type = header_.point_data_format & 0x7F;
  if (type != first_type || h.point_data_record_length != header_.point_data_record_length) {
    print_error(
        "'%s' has point type %d (%d bytes) but '%s' has %d (%d bytes). tiles hold one "
        "point type\n",
        name, int(type), int(h.point_data_record_length), first_name_.c_str(), int(first_type),
        int(header_.point_data_record_length));
    return false;
  }
  // Exact equality is needed because the tiles take the first header's scale and offset, and
  // another input's integer coordinates would mean other positions under them.
  if (h.x_scale_factor != header_.x_scale_factor || h.y_scale_factor != header_.y_scale_factor ||
      h.z_scale_factor != header_.z_scale_factor || h.x_offset != header_.x_offset ||
      h.y_offset != header_.y_offset || h.z_offset != header_.z_offset) {
    print_error("'%s' and '%s' differ in scale factor or offset. tiles keep one quantization:\n",
                name, first_name_.c_str());
    print_message("         give both with '-rescale' and '-reoffset'\n");
    return false;
  }
  // Extra bytes of one length may hold other attributes: the tiles would
  // describe the points of one input with the attributes of the other.
  bool same_attributes = h.number_attributes == header_.number_attributes;
  // Compared bytewise, one whole LASextraAttribute at a time, and only while the counts agree.
  for (I32 a = 0; same_attributes && a < h.number_attributes; a++) {
    same_attributes =
        memcmp(&h.attributes[a], &header_.attributes[a], sizeof(LASextraAttribute)) == 0;
  }
  if (!same_attributes) {
    print_error(
        "'%s' and '%s' differ in the attributes of their extra bytes. tiles keep one "
        "description of them\n",
        name, first_name_.c_str());
    return false;
  }
  return true;
}

bool TileRun::read_whole(const LASreader& reader, const std::string& name) const {
  if (reader.failed()) {
    print_error("reading points of '%s' failed. no tiles written.\n", name.c_str());
    return false;
  }
  // The tiles take the header copied before the points were read.
  if (reader.requantized()) {
    print_error(
        "'%s' changed its quantization while it was read. no tiles written. give it "
        "with '-populate' or with '-rescale' and '-reoffset'\n",
        name.c_str());
    return false;
  }
  return true;
}

bool TileRun::count_tiles() {
  // std::map keeps the tiles in TileIndex order, column first and then row, so tiles_ and the
  // groups cut from it run column by column.
  std::map<TileIndex, I64> counts;
  readers.rewind();
  readers.set_layer_selection(counting_layers());
  while (readers.has_next()) {
    std::unique_ptr<LASreader> reader = open_next();
    if (!reader) return false;
    const std::string name = input_name();
    // The first input sets header_, first_name_ and the extension. With neither -olas nor -ovzk, a
    // first input that has a compressor record gives "vzk", any other gives "las".
    if (!have_header_) {
      header_.copy_from(reader->header);
      first_name_ = name;
      have_header_ = true;
      if (writers.get_format() == LASwriterFactory::FORMAT_NONE) {
        extension_ = header_.compressor_record ? "vzk" : "las";
      } else {
        extension_ = LASwriterFactory::extension_of(writers.get_format());
      }
    } else {
      if (!matches_first(reader->header, name.c_str())) return false;
      // A single differing file_source_ID sets mixed_sources_, and write_group then writes 0 into
      // every tile header.
      if (reader->header.file_source_ID != header_.file_source_ID) mixed_sources_ = true;
    }
    if (verbose) {
      print_message("counting '%s' with %" PRId64 " points.\n", name.c_str(), reader->point_count);
    }
    const bool counted = each_point_by_tile(
        *reader, *grid_, name, [&counts](const TileIndex& tile) { return &counts[tile]; },
        [](I64* count, const LASpoint&) {
          ++*count;
          return true;
        });
    if (!counted || !read_whole(*reader, name)) return false;
    // A truncated input does not stop the cut. It is recorded here, reported after the tiles are
    // written, and makes the exit code 1.
    if (reader->truncated()) {
      const std::string& short_input =
          reader->shortfall_input().empty() ? name : reader->shortfall_input();
      shortfalls_.push_back({short_input, reader->shortfall_read(), reader->shortfall_claimed()});
    }
    reader->close();
  }
  // The writing passes need every layer of the points.
  readers.set_layer_selection(layer_select::ALL);
  for (const auto& c : counts) {
    Tile t;
    t.index = c.first;
    t.points = c.second;
    tiles_.push_back(t);
  }
  return true;
}

std::string TileRun::tile_prefix() const {
  std::string prefix = prefix_;
  if (const char* directory = writers.get_directory()) {
    std::string d = directory;
    // A directory that already ends in '/' gets no second one: "-odir tiles" and the default
    // prefix give "tiles/tile".
    if (!d.empty() && d.back() != '/') d += '/';
    prefix = d + prefix;
  }
  return prefix;
}

bool TileRun::name_tiles() {
  const std::string prefix = tile_prefix();
  std::vector<std::pair<std::string, std::string>> files;
  for (Tile& t : tiles_) {
    // Example with size 500: tile (2, -1) has corners 1000 and -500 and becomes
    // "tiles/tile_1000_-500.las".
    t.name = grid_->file_name(prefix, t.index, extension_);
    files.emplace_back(t.name, "the tile");
  }
  // The rules every output of the tool follows: no input is replaced, no
  // two files of the run share a name.
  if (!OutputPlan::claim_files(readers.get_file_names(), files)) return false;
  for (const Tile& t : tiles_) {
    // A tile of an earlier cut is never replaced.
    if (platform::file_exists(t.name.c_str())) {
      print_error("tile '%s' exists. refusing to overwrite it.\n", t.name.c_str());
      return false;
    }
  }
  return true;
}

bool TileRun::write_group(size_t begin, size_t end, const std::string* spill) {
  struct Open {
    std::unique_ptr<LASwriter> writer;
    LASheader header;
    I64 written = 0;
  };
  // Every tile of the group is opened before the pass, so any point can be routed at once; slots
  // maps a TileIndex to its place in open.
  std::vector<Open> open(end - begin);
  std::unordered_map<TileIndex, size_t, TileHash> slots;
  bool ok = true;
  // Writers are discarded, not closed, so a failed group leaves none of its tiles behind.
  auto discard_all = [&open] {
    for (Open& o : open) {
      if (o.writer) o.writer->discard();
      o.writer.reset();
    }
  };
  for (size_t k = begin; k < end; k++) {
    Open& o = open[k - begin];
    output_header.prepare(header_, o.header);
    if (mixed_sources_) o.header.file_source_ID = 0;
    // Each writer opens under the tile's name; the name is cleared after the loop so that no later
    // open reuses it.
    writers.set_file_name(tiles_[k].name.c_str());
    o.writer = writers.open(&o.header);
    if (!o.writer) {
      print_error("could not open laswriter for tile '%s'\n", tiles_[k].name.c_str());
      discard_all();
      return false;
    }
    slots.emplace(tiles_[k].index, k - begin);
  }
  writers.set_file_name(nullptr);
  readers.rewind();
  bool spill_read = false;
  // A spill pass reads its one file exactly once; a direct pass reads every input.
  while (ok && (spill ? !spill_read : readers.has_next())) {
    std::unique_ptr<LASreader> reader;
    std::string name;
    if (spill) {
      // Points already filtered, transformed and numbered: read as they are.
      spill_read = true;
      auto las = std::make_unique<LASreaderLAS>();
      if (las->open(spill->c_str())) reader = std::move(las);
      name = *spill;
      if (!reader) print_error("could not read back '%s'\n", name.c_str());
    } else {
      reader = open_next(true);
      name = input_name();
    }
    if (!reader) {
      ok = false;
      break;
    }
    ok = each_point_by_tile(
        *reader, *grid_, name,
        [&slots, &open](const TileIndex& tile) {
          const auto found = slots.find(tile);
          // Null for a tile that belongs to another group, and the point is then skipped.
          return found == slots.end() ? nullptr : &open[found->second];
        },
        [&name](Open* target, const LASpoint& point) {
          // A tile of another group.
          if (!target) return true;
          if (!target->writer->write_point(&point)) {
            print_error("writing a point of '%s' failed\n", name.c_str());
            return false;
          }
          target->writer->update_inventory(&point);
          target->written++;
          return true;
        });
    if (ok && !read_whole(*reader, name)) ok = false;
    reader->close();
  }
  // Any mismatch means some point went missing or appeared since the count. That happens when an
  // input changed between passes or when a spill file lacks points.
  for (size_t k = begin; ok && k < end; k++) {
    // Each pass must see the points the count saw.
    if (open[k - begin].written != tiles_[k].points) {
      print_error("tile '%s' got %" PRId64 " points but %" PRId64
                  " were counted. did an input change?\n",
                  tiles_[k].name.c_str(), open[k - begin].written, tiles_[k].points);
      ok = false;
    }
  }
  if (!ok) {
    discard_all();
    return false;
  }
  // Each header is updated from the written points before its close. After a failed close, that
  // writer is dropped and the rest of the group is discarded. Tiles closed earlier stay in
  // written_, which run removes.
  for (size_t k = begin; k < end; k++) {
    Open& o = open[k - begin];
    o.writer->update_header(&o.header, true);
    if (o.writer->close() < 0) {
      o.writer.reset();
      discard_all();
      return false;
    }
    o.writer.reset();
    written_.push_back(tiles_[k].name);
    if (verbose) {
      print_message("tile '%s' with %" PRId64 " points.\n", tiles_[k].name.c_str(),
                    tiles_[k].points);
    }
  }
  return true;
}

bool TileRun::write_tiles(size_t group) {
  // Ceiling division. 200 LAS tiles in groups of 64 make 4 groups: 4 direct passes. 1000 tiles
  // make 16 groups, and so the spill path.
  const size_t groups = (tiles_.size() + group - 1) / group;
  if (groups <= kDirectGroups) {
    for (size_t begin = 0; begin < tiles_.size(); begin += group) {
      if (!write_group(begin, std::min(tiles_.size(), begin + group))) return false;
    }
    return true;
  }
  // With 16 groups, per_file = (16 + 31) / 32 = 1. 5000 VZK tiles in groups of 16 make 313 groups
  // and per_file = 10, so 32 files of 160 tiles.
  const size_t per_file = (groups + kSpillFiles - 1) / kSpillFiles;
  std::vector<std::unique_ptr<SpillFile>> files;
  if (!spill(group, per_file, files)) return false;
  if (verbose) {
    print_message("sorted the points into %u files of up to %u tiles each.\n",
                  unsigned(files.size()), unsigned(per_file * group));
  }
  for (size_t f = 0; f < files.size(); f++) {
    // The same arithmetic as in spill, where tile k goes to file k / (per_file * group), so each
    // file holds exactly the groups written from it.
    const size_t first = f * per_file * group;
    const size_t last = std::min(tiles_.size(), first + per_file * group);
    for (size_t begin = first; begin < last; begin += group) {
      if (!write_group(begin, std::min(last, begin + group), &files[f]->name)) return false;
    }
    // Done with: the disk holds the tiles and the files still to write.
    files[f].reset();
  }
  return true;
}

// Runs both when a file is done with and when spill fails, so a spill file never outlives its
// SpillFile.
TileRun::SpillFile::~SpillFile() {
  if (file) fclose(file);
  if (!name.empty()) std::remove(name.c_str());
  if (slot >= 0) platform::unregister_temporary(slot);
}

bool TileRun::spill(size_t group, size_t groups_per_file,
                    std::vector<std::unique_ptr<SpillFile>>& files) {
  const size_t tiles_per_file = group * groups_per_file;
  const size_t count = (tiles_.size() + tiles_per_file - 1) / tiles_per_file;
  std::unordered_map<TileIndex, U32, TileHash> file_of;
  file_of.reserve(tiles_.size());
  for (size_t k = 0; k < tiles_.size(); k++) {
    // Consecutive tiles share a file, and so each file holds whole neighbouring groups.
    file_of.emplace(tiles_[k].index, U32(k / tiles_per_file));
  }
  std::string directory = writers.get_directory() ? writers.get_directory() : ".";
  if (directory.back() != '/') directory += '/';
  std::vector<std::unique_ptr<LASwriterLAS>> spills(count);
  // Counted as they are written.
  LASheader spill_header;
  // The counts of the copied header are zeroed so the spill writer starts from none.
  spill_header.copy_from(header_);
  spill_header.number_of_point_records = 0;
  spill_header.extended_number_of_point_records = 0;
  for (size_t f = 0; f < count; f++) {
    auto file = std::make_unique<SpillFile>();
    file->name = platform::temporary_file_name(directory + prefix_ + "_spill" + std::to_string(f),
                                               long(getpid()));
    // Registered before it exists, so that a stopped run leaves none.
    file->slot = platform::register_temporary(file->name.c_str());
    // Opened for reading and writing; write_group later reads it again by name through
    // LASreaderLAS.
    file->file = fopen(file->name.c_str(), "w+b");
    if (!file->file) {
      print_error("cannot write spill file '%s': %s\n", file->name.c_str(),
                  platform::error_text(errno));
      // fopen failed, so nothing is on disk: the cleared name keeps the destructor from removing
      // anything, while the slot is still unregistered.
      file->name.clear();
      return false;
    }
    // A 256 KiB buffer per file, since points reach the files interleaved in the order they are
    // read.
    setvbuf(file->file, nullptr, _IOFBF, 262144);
    spills[f] = std::make_unique<LASwriterLAS>();
    if (!spills[f]->open(file->file, &spill_header)) {
      print_error("cannot write spill file '%s'\n", file->name.c_str());
      // This file is not yet in files, so the local unique_ptr still removes it when the function
      // returns.
      return false;
    }
    files.push_back(std::move(file));
  }
  bool ok = true;
  readers.rewind();
  while (ok && readers.has_next()) {
    std::unique_ptr<LASreader> reader = open_next(true);
    if (!reader) {
      ok = false;
      break;
    }
    const std::string name = input_name();
    ok = each_point_by_tile(
        *reader, *grid_, name,
        [&file_of, &spills](const TileIndex& tile) {
          const auto found = file_of.find(tile);
          return found == file_of.end() ? nullptr : spills[found->second].get();
        },
        [&name](LASwriterLAS* target, const LASpoint& point) {
          // A point the count did not see is left out: the tiles' counts tell.
          if (!target) return true;
          if (!target->write_point(&point)) {
            print_error("writing a point of '%s' to a spill file failed\n", name.c_str());
            return false;
          }
          return true;
        });
    if (ok && !read_whole(*reader, name)) ok = false;
    reader->close();
  }
  // Every writer is reset even after a failure. The FILE is flushed so that the read-back pass
  // sees every byte written to it.
  for (size_t f = 0; f < count; f++) {
    if (ok && spills[f]->close() < 0) ok = false;
    spills[f].reset();
    if (ok && fflush(files[f]->file) != 0) {
      print_error("writing spill file '%s' failed: %s\n", files[f]->name.c_str(),
                  platform::error_text(errno));
      ok = false;
    }
  }
  return ok;
}

int TileRun::run(int argc, char* argv[]) {
  // Options of this tool alone, scanned by parse together with the shared ones.
  const std::vector<Row> early = {
      {"tile_size",
       [this](OptionScan& scan) {
         tile_size_given_ = true;
         // The flag is set before the value is read, so "-tile_size" with a bad argument is not
         // reported as missing.
         return scan.need(1, "size") && scan.value(1, "%lf", &tile_size_, "size");
       }},
      {"o",
       [this](OptionScan& scan) {
         if (!scan.need(1, "prefix")) return false;
         prefix_ = scan.arg(1);
         return true;
       }},
  };
  switch (parse(argc, argv, early, {})) {
    case Parse::EXIT_OK:
      return 0;
    case Parse::EXIT_ERROR:
      return 1;
    case Parse::RUN:
      break;
  }
  if (!check_options()) return 1;
  const double start = platform::elapsed_seconds();
  if (!count_tiles() || !name_tiles()) return 1;
  // An empty cut goes on: write_tiles has nothing to write, and the exit code then depends only on
  // shortfalls.
  if (tiles_.empty()) print_warning("no points to cut. no tiles written\n");
  // VZK writers hold far more memory each, so fewer are open at once.
  const size_t group = strcmp(extension_, "vzk") == 0 ? kMaxOpenVzkWriters : kMaxOpenLasWriters;
  if (verbose) {
    print_message("cutting into %u tiles of size %g, at most %u written at once.\n",
                  unsigned(tiles_.size()), tile_size_, unsigned(group));
  }
  if (!write_tiles(group)) {
    // The cut is whole or not there: the tiles already finished go too.
    for (const std::string& name : written_) remove(name.c_str());
    print_error("no tiles written.\n");
    return 1;
  }
  if (verbose) {
    print_message("done with %u tiles. total time %g sec.\n", unsigned(tiles_.size()),
                  platform::elapsed_seconds() - start);
  }
  // The points an input holds are cut; one that ended early fails the run.
  for (const Shortfall& s : shortfalls_) print_shortfall(s.input.c_str(), s.read, s.claimed);
  return shortfalls_.empty() ? 0 : 1;
}

int trevalon_tile_main(int argc, char* argv[]) {
  platform::elapsed_seconds();
  // Stopped runs leave no partial tiles.
  platform::install_interrupt_cleanup();
  TileRun run;
  return run.run(argc, argv);
}
