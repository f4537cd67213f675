// Writes the spatial index of a point file: as an SKX file beside it, or
// appended to a compressed file as the record its reader looks for.
#pragma once

#include "las/index/lasindex_builder.hpp"

class Seekmap;

// Reads the file twice (its box, then its cells) into `index`.
bool build_index(const char* file_name, const LASindexBuilder::Settings& settings, Seekmap* index);
// Writes `index` as the SKX file that belongs to `file_name`.
bool write_index_file(const char* file_name, const Seekmap& index);
// Appends `index` to a compressed file, replacing an index appended earlier.
bool append_index(const char* file_name, Seekmap& index);
