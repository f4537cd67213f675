// The main of every test executable.
#include <gtest/gtest.h>

#include "las/formats/side_format_registry.hpp"

int main(int argc, char** argv) {
  register_side_formats();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
