/*
 * Registers the side formats, then runs trevalon_main on the whole command line.
 */
#include "las/formats/side_format_registry.hpp"
#include "tool/trevalon_driver.hpp"

int main(int argc, char* argv[]) {
  register_side_formats();
  return trevalon_main(argc, argv);
}
