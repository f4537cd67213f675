/*
 * Registers the side formats, then runs the convert tool's main function with the command line and
 * returns its exit code.
 */
#include "las/formats/side_format_registry.hpp"
#include "tool/convert_run.hpp"

int main(int argc, char* argv[]) {
  register_side_formats();
  return trevalon_convert_main(argc, argv);
}
