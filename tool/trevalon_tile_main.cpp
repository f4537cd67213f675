/*
 * Registers the side formats, then hands the command line to the tile run.
 */
#include "las/formats/side_format_registry.hpp"
#include "tool/tile_run.hpp"

int main(int argc, char* argv[]) {
  register_side_formats();
  return trevalon_tile_main(argc, argv);
}
