/*
 * Gathers input names into two lists, files and neighbors, and opens a reader for the next input
 * on each open() call. Inputs come as single names, wildcard patterns, or list files whose lines
 * may carry an ID and a box. Depending on the inputs, open() builds a merged reader over all
 * files, a buffered reader for one file with its neighbours, a LAS reader, a reader of another
 * format, or a reader on stdin. file_current walks the list, and current_name keeps the file last
 * opened so that reopen() can open it again. Every reader gets the factory's filter, transform,
 * ignore rules and area query, and may then be wrapped for storing and for piping on.
 */
#include "las/io/lasreader_factory.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "las/core/argcursor.hpp"
#include "las/core/error_hold.hpp"
#include "las/core/lasignore.hpp"
#include "las/core/messages.hpp"
#include "las/core/platform.hpp"
#include "las/filter/lasfilter.hpp"
#include "las/index/laskdtree_rectangles.hpp"
#include "las/io/lasreader_buffered.hpp"
#include "las/io/lasreader_las.hpp"
#include "las/io/lasreader_merged.hpp"
#include "las/io/lasreader_pipeon.hpp"
#include "las/io/lasreader_stored.hpp"
#include "las/io/lasreader_wrapper.hpp"
#include "las/io/side_format_hooks.hpp"
#include "las/transform/lastransform.hpp"

namespace {

void trim_line_end(std::string& line) {
  // Only trailing blanks and line ends are cut; leading blanks of a plain name stay.
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\n' ||
                           line.back() == '\r')) {
    line.pop_back();
  }
}

const char* skip_blanks(const char* text) {
  while (*text == ' ' || *text == '\t') text++;
  return text;
}

// Reads one line of any length; false at the end of the file.
bool read_line(FILE* file, std::string& line) {
  line.clear();
  char chunk[1024];
  // Chunks of up to 1023 characters are joined until a newline, so long lines are read whole; a
  // last line without a newline is still returned.
  while (fgets(chunk, sizeof(chunk), file)) {
    line += chunk;
    if (!line.empty() && line.back() == '\n') return true;
  }
  return !line.empty();
}

// A file given with an ID must exist as it is named.
bool findable(const char* name) {
  if (platform::file_exists(name) && !platform::is_directory(name)) return true;
  print_error("cannot find file '%s'\n", name);
  return false;
}

LASreaderFactory::InputFile with_id(const char* name, U32 id) {
  LASreaderFactory::InputFile f;
  f.name = name;
  f.has_id = true;
  f.id = id;
  return f;
}

LASreaderFactory::InputFile with_box(const char* name, U32 id, I64 count, const F64 box[4]) {
  LASreaderFactory::InputFile f = with_id(name, id);
  f.has_box = true;
  f.point_count = count;
  f.min_x = box[0];
  f.min_y = box[1];
  f.max_x = box[2];
  f.max_y = box[3];
  return f;
}

// Which entries of a list of files reach into an area. The boxes go into a
// tree so that long lists are not walked box by box; an entry without a
// box may reach anywhere.
std::vector<bool> reaching_into(const std::vector<LASreaderFactory::InputFile>& list,
                                const F64 area[4]) {
  // Entries without a box start as reaching; boxed entries start as not reaching and are set back
  // only when the tree finds an overlap.
  std::vector<bool> reaching(list.size(), true);
  std::vector<size_t> boxed;
  LASkdtreeRectangles tree;
  tree.init();
  for (size_t k = 0; k < list.size(); k++) {
    const LASreaderFactory::InputFile& f = list[k];
    if (!f.has_box) continue;
    tree.add(f.min_x, f.min_y, f.max_x, f.max_y);
    boxed.push_back(k);
    reaching[k] = false;
  }
  // With no boxed entry there is nothing to test, and every entry is reported as reaching.
  if (boxed.empty() || !tree.build()) return reaching;
  if (tree.overlap(area[0], area[1], area[2], area[3]) && tree.first()) {
    U32 index = 0;
    while (tree.next(&index)) {
      // The tree numbers only boxed entries, so boxed maps its index back to the list. Example:
      // list [A boxed, B unboxed, C boxed] gives boxed = [0, 2], and tree index 1 is C.
      if (index < boxed.size()) reaching[boxed[index]] = true;
    }
  }
  return reaching;
}

}  // namespace

LASreaderFactory::LASreaderFactory() = default;
LASreaderFactory::~LASreaderFactory() = default;

// ---------------------------------------------------------------------------
// Input names

bool LASreaderFactory::add_file(InputFile file, bool only_new, std::vector<InputFile>& list) {
  if (only_new) {
    for (const InputFile& f : list) {
      // With only_new, a name already listed is skipped but still counts as success; the names
      // must match exactly.
      if (f.name == file.name) return true;
    }
  }
  list.push_back(std::move(file));
  return true;
}

bool LASreaderFactory::add_name(const char* name, bool only_new, std::vector<InputFile>& list) {
  // A null or empty name adds nothing and is not an error.
  if (name == nullptr || name[0] == '\0') return true;
  // A name that exists as it is wins over reading it as a pattern.
  if (platform::file_exists(name) && !platform::is_directory(name)) {
    InputFile f;
    f.name = name;
    return add_file(std::move(f), only_new, list);
  }
  if (platform::has_wildcard(name)) {
    const std::vector<std::string> matches = platform::glob_files(name);
    // A pattern that matches nothing only warns, so the caller goes on.
    if (matches.empty()) {
      print_warning("no file matches '%s'\n", name);
      return true;
    }
    for (const std::string& m : matches) {
      InputFile f;
      f.name = m;
      add_file(std::move(f), only_new, list);
    }
    return true;
  }
  if (platform::is_directory(name)) {
    print_error("'%s' is a directory, not a file\n", name);
  } else {
    print_error("cannot find file '%s'\n", name);
  }
  return false;
}

bool LASreaderFactory::add_file_name(const char* name, bool only_new) {
  return add_name(name, only_new, files);
}

bool LASreaderFactory::add_file_name(const char* name, U32 id, bool only_new) {
  // A name given with an ID is not expanded as a pattern.
  if (name == nullptr || name[0] == '\0' || !findable(name)) return false;
  return add_file(with_id(name, id), only_new, files);
}

bool LASreaderFactory::add_file_name(const char* name, U32 id, I64 count, F64 min_x, F64 min_y,
                                     F64 max_x, F64 max_y, bool only_new) {
  if (name == nullptr || name[0] == '\0' || !findable(name)) return false;
  const F64 box[4] = {min_x, min_y, max_x, max_y};
  return add_file(with_box(name, id, count, box), only_new, files);
}

bool LASreaderFactory::add_neighbor_file_name(const char* name, bool only_new) {
  return add_name(name, only_new, neighbors);
}

bool LASreaderFactory::add_list(const char* list_name, bool only_new,
                                std::vector<InputFile>& list) {
  FILE* file = platform::open_file(list_name, "r");
  if (file == nullptr) {
    print_error("cannot open '%s'\n", list_name);
    return false;
  }
  bool ok = true;
  std::string line;
  // The first bad line stops reading; the file is closed either way and the result is false.
  while (ok && read_line(file, line)) {
    trim_line_end(line);
    if (line.empty()) continue;
    const char* text = line.c_str();
    U32 id = 0;
    long long count = 0;
    F64 box[4];
    int name_at = -1;
    // %n stores the offset just past the sixth comma, so name_at is positive only when that comma
    // is there. Example: "3,1200,0,0,100,100, a.laz" gives ID 3, count 1200, a box of 0..100 and
    // the name "a.laz".
    if (sscanf(text, "%u,%lld,%lf,%lf,%lf,%lf,%n", &id, &count, &box[0], &box[1], &box[2], &box[3],
               &name_at) == 6 &&
        name_at > 0) {
      const char* name = skip_blanks(text + name_at);
      ok = findable(name);
      if (ok) add_file(with_box(name, id, count, box), only_new, list);
      continue;
    }
    // Reset so that a value left by the first attempt cannot pass the check below.
    name_at = -1;
    // Example: "7,b.laz" gives ID 7 and name "b.laz"; any line that starts with digits and a comma
    // is read this way.
    if (sscanf(text, "%u,%n", &id, &name_at) == 1 && name_at > 0) {
      const char* name = skip_blanks(text + name_at);
      ok = findable(name);
      if (ok) add_file(with_id(name, id), only_new, list);
      continue;
    }
    ok = add_name(text, only_new, list);
  }
  fclose(file);
  return ok;
}

bool LASreaderFactory::add_list_of_files(const char* list_name, bool only_new) {
  return add_list(list_name, only_new, files);
}

bool LASreaderFactory::add_neighbor_list_of_files(const char* list_name, bool only_new) {
  return add_list(list_name, only_new, neighbors);
}

const char* LASreaderFactory::get_file_name() const {
  // Null before any file was opened and after opening stdin.
  return current_name.empty() ? nullptr : current_name.c_str();
}

const char* LASreaderFactory::get_file_name(size_t index) const {
  return index < files.size() ? files[index].name.c_str() : nullptr;
}

std::vector<std::string> LASreaderFactory::get_file_names() const {
  std::vector<std::string> names;
  for (const InputFile& f : files) names.push_back(f.name);
  for (const InputFile& f : neighbors) names.push_back(f.name);
  return names;
}

bool LASreaderFactory::has_next() const {
  // stdin is offered once, after the listed files.
  return file_current < files.size() || (use_stdin && !stdin_opened);
}

bool LASreaderFactory::is_buffered() const {
  // Buffering needs a positive size and some other input to take points from.
  return buffer_size > 0 && (files.size() > 1 || !neighbors.empty());
}

void LASreaderFactory::set_inside_tile(F32 ll_x, F32 ll_y, F32 size) {
  choose_query(AreaQuery::tile(ll_x, ll_y, size));
}

void LASreaderFactory::set_inside_circle(F64 center_x, F64 center_y, F64 radius) {
  choose_query(AreaQuery::circle(center_x, center_y, radius));
}

void LASreaderFactory::set_inside_rectangle(F64 min_x, F64 min_y, F64 max_x, F64 max_y) {
  choose_query(AreaQuery::rectangle(min_x, min_y, max_x, max_y));
}

void LASreaderFactory::choose_query(const AreaQuery& area) {
  // By kind: none, tile, circle, rectangle.
  static constexpr int kRank[] = {0, 2, 1, 3};
  // A new query replaces the held one only when its rank is equal or higher. Example: after a
  // tile, a circle (rank 1 below 2) is ignored, while a rectangle (3) replaces it.
  if (kRank[U32(area.kind())] >= kRank[U32(area_query.kind())]) area_query = area;
}

void LASreaderFactory::set_filter(LASfilter* f) {
  // A filter passed in is not owned; one parsed earlier is released.
  owned_filter.reset();
  filter = f;
}

void LASreaderFactory::set_transform(LAStransform* t) {
  owned_transform.reset();
  transform = t;
}

// ---------------------------------------------------------------------------
// Filter and transform

bool LASreaderFactory::attach_filter_and_transform(int argc, char* argv[]) {
  owned_filter = std::make_unique<LASfilter>();
  // A parse failure returns false right away and skips the transform.
  if (!owned_filter->parse(argc, argv)) return false;
  if (owned_filter->active()) {
    filter = owned_filter.get();
  } else {
    owned_filter.reset();
    filter = nullptr;
  }
  owned_transform = std::make_unique<LAStransform>();
  if (!owned_transform->parse(argc, argv)) return false;
  if (!owned_transform->active()) {
    if (owned_transform->is_filtered()) {
      print_warning("no LAStransform specified. '-filtered_transform' has no effect.\n");
    }
    owned_transform.reset();
    transform = nullptr;
  } else {
    transform = owned_transform.get();
    // With a filtered transform, the filter moves into the transform and readers get no filter of
    // their own.
    if (transform->is_filtered()) {
      if (owned_filter) {
        transform->set_filter(std::move(owned_filter));
        filter = nullptr;
      } else {
        print_warning("no LASfilter specified. '-filtered_transform' has no effect.\n");
        transform->set_filter(nullptr);
      }
    }
  }
  // A point-source step is added with 0 here; opening each file adds it again with that file's
  // flightline number or file source ID.
  if (files_are_flightlines || apply_file_source_ID) {
    if (!transform) {
      owned_transform = std::make_unique<LAStransform>();
      transform = owned_transform.get();
    }
    transform->add_set_point_source(0);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Opening

void LASreaderFactory::set_flightline(U32 number) {
  // The sum of files_are_flightlines taken as a number, files_are_flightlines_index and the file's
  // position.
  current_flightline = I64(files_are_flightlines) + files_are_flightlines_index + I64(number);
  if (transform) transform->add_set_point_source(U16(current_flightline));
}

void LASreaderFactory::set_query(LASreader* reader) {
  if (area_query.active()) reader->set_area_query(area_query);
}

void LASreaderFactory::attach(LASreader* reader, bool with_query) {
  reader->set_filter(filter);
  reader->set_transform(transform);
  reader->set_ignore(get_ignore());
  if (with_query) set_query(reader);
}

std::unique_ptr<LASreaderLAS> LASreaderFactory::make_las_reader() const {
  const LASquantizationRequest& q = side_input.quantization;
  const F64* s = q.scale_factor;
  const F64* o = q.offset;
  // Explicit rescale and reoffset come first, then rescale with automatic reoffset, then each
  // alone, then automatic reoffset, then a plain reader.
  if (q.use_rescale && q.use_reoffset) {
    return std::make_unique<LASreaderLASrescalereoffset>(s[0], s[1], s[2], o[0], o[1], o[2]);
  }
  if (q.use_rescale && auto_reoffset) {
    return std::make_unique<LASreaderLASrescalereoffset>(s[0], s[1], s[2]);
  }
  if (q.use_rescale) return std::make_unique<LASreaderLASrescale>(s[0], s[1], s[2], true);
  if (q.use_reoffset) return std::make_unique<LASreaderLASreoffset>(o[0], o[1], o[2]);
  if (auto_reoffset) return std::make_unique<LASreaderLASreoffset>();
  return std::make_unique<LASreaderLAS>();
}

std::unique_ptr<LASreader> LASreaderFactory::wrap(std::unique_ptr<LASreader> reader,
                                                  const char* kind_name, bool from_stdin) {
  // Each new wrapper becomes the reader callers see, so the ignore rules are copied onto it.
  LASignore* rules = reader->get_ignore();
  if (stored) {
    auto wrapper = std::make_unique<LASreaderStored>();
    // The stored wrapper sits inside the pipe-on one; a failure of either returns null and
    // discards the reader.
    if (!wrapper->open(std::move(reader))) {
      print_error("could not open lasreaderstored with %s\n", kind_name);
      return nullptr;
    }
    wrapper->set_ignore(rules);
    reader = std::move(wrapper);
  }
  if (pipe_on) {
    auto wrapper = std::make_unique<LASreaderPipeOn>();
    if (!wrapper->open(std::move(reader))) {
      if (from_stdin) {
        print_error("cannot open lasreaderpipeon with %s from stdin\n", kind_name);
      } else {
        print_error("cannot open lasreaderpipeon with %s\n", kind_name);
      }
      return nullptr;
    }
    wrapper->set_ignore(rules);
    reader = std::move(wrapper);
  }
  return reader;
}

std::unique_ptr<LASreader> LASreaderFactory::open(const char* other, bool reset_index) {
  // The filter's and transform's state restarts for every opened input.
  if (filter) filter->reset();
  if (transform) transform->reset();
  if (other == nullptr && file_current >= files.size()) {
    if (use_stdin && !stdin_opened) return open_stdin();
    return nullptr;
  }
  bool with_ids = false;
  for (const InputFile& f : files) with_ids = with_ids || f.has_id;
  // Any file with an ID, or more than one file, makes the merged reader read all files at once; a
  // name passed in `other` is opened on its own.
  if (other == nullptr && merged && (files.size() > 1 || with_ids)) return open_merged();

  const std::string name = other ? std::string(other) : files[file_current].name;
  if (!other) file_current++;
  // Flightlines are numbered by the position in the list, from 1.
  if (files_are_flightlines) set_flightline(U32(other ? file_current + 1 : file_current));
  std::unique_ptr<LASreader> reader =
      is_buffered() ? open_buffered(name.c_str()) : open_single(name);
  // With reset_index, the next open() starts from the first listed file again.
  if (other && reset_index) file_current = 0;
  return reader;
}

std::unique_ptr<LASreader> LASreaderFactory::open_merged() {
  auto reader = std::make_unique<LASreaderMerged>();
  reader->set_io_ibuffer_size(io_ibuffer_size);
  const LASquantizationRequest& q = side_input.quantization;
  if (q.use_rescale)
    reader->set_scale_factor(q.scale_factor[0], q.scale_factor[1], q.scale_factor[2]);
  if (q.use_reoffset) reader->set_offset(q.offset[0], q.offset[1], q.offset[2]);
  // Files that cannot be added are reported and left out.
  for (const InputFile& f : files) {
    if (f.has_id) {
      reader->add_file_name(f.name.c_str(), f.id);
    } else {
      reader->add_file_name(f.name.c_str());
    }
  }
  reader->set_files_are_flightlines(files_are_flightlines);
  reader->set_apply_file_source_ID(apply_file_source_ID);
  reader->set_layer_selection(opening_layers());
  // The merged reader takes all files, so the next open() is left with stdin or nothing.
  file_current = files.size();
  if (!reader->open()) {
    print_error("cannot open lasreadermerged with %d file names\n", int(files.size()));
    return nullptr;
  }
  current_name = files.empty() ? std::string() : files[0].name;
  attach(reader.get(), true);
  return wrap(std::move(reader), "lasreadermerged", false);
}

bool LASreaderFactory::main_box(const char* main_name, F64 box[4]) const {
  bool have_box = false;
  bool any_box = false;
  for (const InputFile& f : files) {
    if (f.name == main_name && f.has_box) {
      box[0] = f.min_x;
      box[1] = f.min_y;
      box[2] = f.max_x;
      box[3] = f.max_y;
      have_box = true;
    }
    any_box = any_box || f.has_box;
  }
  for (const InputFile& f : neighbors) any_box = any_box || f.has_box;
  // The box is needed only to choose neighbours by their boxes, so a LAS header is read only when
  // some input has a box.
  if (any_box && !have_box) {
    LASreaderLAS peek;
    if (las_input_kind(main_name) == LASinputKind::LAS && peek.open(main_name, 4096, true)) {
      box[0] = peek.header.min_x;
      box[1] = peek.header.min_y;
      box[2] = peek.header.max_x;
      box[3] = peek.header.max_y;
      have_box = true;
      peek.close(true);
    }
  }
  return have_box;
}

std::unique_ptr<LASreader> LASreaderFactory::open_buffered(const char* main_name) {
  auto reader = std::make_unique<LASreaderBuffered>();
  reader->set_buffer_size(buffer_size);
  reader->set_verbose(verbose);
  reader->set_io_ibuffer_size(io_ibuffer_size);
  reader->set_scale_factor(side_input.quantization.scale_or_null());
  reader->set_offset(side_input.quantization.offset_or_null());
  reader->set_auto_reoffset(auto_reoffset);
  reader->set_layer_selection(opening_layers());
  const int total = int(files.size() + neighbors.size());
  // Set before opening so that a failure is reported with this name.
  current_name = main_name;
  if (!reader->set_file_name(main_name)) {
    print_error("cannot open lasreaderbuffered with %d file names\n", total);
    return nullptr;
  }
  F64 box[4] = {0, 0, 0, 0};
  const bool have_box = main_box(main_name, box);
  const F64 b = buffer_size;
  // Example: box 0..1000 and a buffer of 50 give the area -50..1050.
  const F64 area[4] = {box[0] - b, box[1] - b, box[2] + b, box[3] + b};
  // Every other input that can reach into the buffer is a neighbour.
  for (const std::vector<InputFile>* list : {&files, &neighbors}) {
    // Without a known box every other input counts as a neighbour; the main file is skipped by
    // name in both lists.
    const std::vector<bool> near =
        have_box ? reaching_into(*list, area) : std::vector<bool>(list->size(), true);
    for (size_t k = 0; k < list->size(); k++) {
      const InputFile& f = (*list)[k];
      if (f.name == main_name || !near[k]) continue;
      if (!reader->add_neighbor_file_name(f.name.c_str())) {
        print_error("cannot open lasreaderbuffered with %d file names\n", total);
        return nullptr;
      }
    }
  }
  reader->set_filter(filter);
  reader->set_transform(transform);
  if (!files_are_flightlines && apply_file_source_ID && transform) {
    // Buffer points are read while opening, so the value must be known before.
    LASreaderLAS peek;
    if (las_input_kind(main_name) == LASinputKind::LAS && peek.open(main_name, 4096, true)) {
      transform->add_set_point_source(peek.header.file_source_ID);
    }
  }
  if (!reader->open()) {
    print_error("cannot open lasreaderbuffered with %d file names\n", total);
    return nullptr;
  }
  // The tile's header takes the flightline number as its file source ID.
  if (files_are_flightlines) reader->header.file_source_ID = U16(current_flightline);
  reader->set_ignore(get_ignore());
  // The filter and transform were set before opening, so only the ignore rules and the query
  // remain to attach.
  set_query(reader.get());
  return wrap(std::move(reader), "lasreaderbuffered", false);
}

std::unique_ptr<LASreader> LASreaderFactory::open_single(const std::string& name) {
  // Set before opening so that a failure is reported with this name.
  current_name = name;
  const LASinputKind kind = las_input_kind(name.c_str());
  if (kind != LASinputKind::LAS) return open_side_format(kind, name.c_str());
  std::unique_ptr<LASreaderLAS> reader = make_las_reader();
  // Records are kept only for an unwrapped reader.
  if (keep_records && !stored && !pipe_on) reader->keep_records(record_cache);
  {
    // The reader says what failed, this line where: one line for both.
    ErrorHold hold;
    if (!reader->open(name.c_str(), io_ibuffer_size, false, opening_layers())) {
      // A field of the header alone says little: the line names the file.
      hold.failed_to_open(name.c_str(), "LAS", true);
      return nullptr;
    }
  }
  // The index is attached before the query, so that setting the query narrows it.
  reader->load_index(name.c_str());
  if (files_are_flightlines) {
    reader->header.file_source_ID = U16(current_flightline);
  } else if (apply_file_source_ID && transform) {
    transform->add_set_point_source(reader->header.file_source_ID);
  }
  attach(reader.get(), true);
  return wrap(std::move(reader), "lasreaderlas", false);
}

std::unique_ptr<LASreader> LASreaderFactory::open_side_format(LASinputKind kind, const char* name) {
  std::unique_ptr<LASreader> reader = open_side_reader(kind, name, side_input);
  if (!reader) return nullptr;
  if (files_are_flightlines) {
    // A null name means stdin, which is flightline 1.
    if (name == nullptr) set_flightline(1);
    reader->header.file_source_ID = U16(current_flightline);
  }
  attach(reader.get(), true);
  return wrap(std::move(reader), las_input_reader_name(kind), name == nullptr);
}

bool LASreaderFactory::reopen_side_format(LASinputKind kind, LASreader* reader) {
  // Text read from stdin has no name to open again.
  if (kind == LASinputKind::TXT && current_name.empty()) {
    print_error(stdin_opened ? "cannot reopen lasreadertxt from stdin\n"
                             : "no lasreader input specified\n");
    return false;
  }
  if (!reopen_side_reader(reader, current_name.c_str(), side_input)) return false;
  if (files_are_flightlines) reader->header.file_source_ID = U16(current_flightline);
  return true;
}

std::unique_ptr<LASreader> LASreaderFactory::open_stdin() {
  stdin_opened = true;
  current_name.clear();
  if (itxt) return open_side_format(LASinputKind::TXT, nullptr);
  std::unique_ptr<LASreaderLAS> reader = make_las_reader();
  if (!reader->open(stdin, false, 0xFFFFFFFF)) {
    print_error("cannot open lasreaderlas from stdin \n");
    return nullptr;
  }
  if (files_are_flightlines) {
    set_flightline(1);
    reader->header.file_source_ID = U16(current_flightline);
  } else if (apply_file_source_ID && transform) {
    transform->add_set_point_source(reader->header.file_source_ID);
  }
  attach(reader.get(), true);
  return wrap(std::move(reader), "lasreaderlas", true);
}

bool LASreaderFactory::reopen(LASreader* reader, bool remain_buffered) {
  if (reader == nullptr) {
    print_error("pointer to LASreader is NULL\n");
    return false;
  }
  // Such a wrapper's points come from the inner reader: it starts over.
  auto* wrapper = dynamic_cast<LASreaderWrapper*>(reader);
  // Such wrappers reopen their inner reader first and then restart themselves.
  if (wrapper && wrapper->reopens_inner()) {
    if (!reopen(wrapper->get_inner(), remain_buffered)) return false;
    wrapper->restart();
    return true;
  }
  // Resetting first makes the overflow report of the closing reader come
  // once, from its last pass, rather than once per pass.
  if (filter) filter->reset();
  if (transform) transform->reset();
  reader->close(true);
  LASreader* target = reader;
  // Only the pipe-on wrapper's counter restarts; the reopening goes to the reader inside it.
  if (auto* pipe = dynamic_cast<LASreaderPipeOn*>(reader)) {
    pipe->reset_counter();
    target = pipe->get_inner();
  }
  if (auto* s = dynamic_cast<LASreaderStored*>(target)) {
    if (!s->reopen()) {
      print_error("could not reopen lasreaderstored for stored input\n");
      return false;
    }
  } else if (auto* m = dynamic_cast<LASreaderMerged*>(target)) {
    // The merged reader reopens with every layer decoded.
    m->set_layer_selection(0xFFFFFFFFu);
    if (!m->reopen()) {
      print_error("cannot reopen lasreadermerged\n");
      return false;
    }
    // The merged reader hands these to each file as it opens it.
    m->set_filter(filter);
    m->set_transform(transform);
  } else if (auto* b = dynamic_cast<LASreaderBuffered*>(target)) {
    if (!b->reopen()) {
      print_error("cannot reopen lasreaderbuffered\n");
      return false;
    }
    // Unless the caller keeps the buffer, the header goes back to the tile alone.
    if (!remain_buffered) b->remove_buffer();
  } else if (const LASinputKind side = side_reader_kind(target); side != LASinputKind::LAS) {
    if (!reopen_side_format(side, target)) return false;
  } else if (auto* las = dynamic_cast<LASreaderLAS*>(target)) {
    if (current_name.empty()) {
      print_error(stdin_opened ? "cannot reopen lasreaderlas from stdin\n"
                               : "no lasreader input specified\n");
      return false;
    }
    // The file is opened again with every layer decoded, and its index is reloaded.
    if (!las->open(current_name.c_str(), io_ibuffer_size, false, 0xFFFFFFFF)) {
      print_error("cannot reopen lasreaderlas with file name '%s'\n", current_name.c_str());
      return false;
    }
    las->load_index(current_name.c_str());
    if (files_are_flightlines) las->header.file_source_ID = U16(current_flightline);
  } else {
    print_error("no lasreader input specified\n");
    return false;
  }
  if (area_query.active()) {
    // The outer reader's query is ended and then set again, so it records the box and narrows the
    // reopened index afresh.
    reader->inside_none();
    set_query(reader);
  }
  return true;
}
