/*
 * Finds shared sample folders under TREVALON_SHARED or ../shared, makes a temporary directory that
 * is removed with its contents, and pulls raw point records from a LAS file by decoding its header
 * directly.
 */
#include "tests/support/test_data.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "las/core/platform.hpp"

static std::string shared_data_dir(const char* folder) {
  const char* env = getenv("TREVALON_SHARED");
  std::string base = env ? env : "../shared";
  std::string dir = base + "/testdata/" + folder;
  // Returns "" when the folder is absent, which SKIP_WITHOUT_SHARED_DATA turns into a skipped
  // test.
  if (!platform::is_directory(dir.c_str())) return std::string();
  // Absolute, so that tests may hand it to programs run elsewhere.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::canonical(dir, ec);
  // If canonicalization fails, the relative path is returned.
  return ec ? dir : absolute.string();
}

std::string shared_las_dir() {
  return shared_data_dir("las");
}

std::string shared_vzk_dir() {
  return shared_data_dir("vzk");
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "trevalon-XXXXXX").string();
  char* made = mkdtemp(&pattern[0]);
  // mkdtemp replaces the X's. On failure the path is ".", which the destructor leaves alone.
  path_ = made ? made : ".";
}

TempDir::~TempDir() {
  if (path_ != ".") {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
}

bool read_las_records(const std::string& path, U8& type, U16& length,
                      std::vector<std::vector<U8>>& records) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<U8> b((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Header fields are decoded little-endian by hand from fixed positions, independently of the
  // library's reader.
  if (b.size() < 227 || memcmp(b.data(), "LASF", 4) != 0) return false;
  auto le32 = [&b](size_t at) {
    return U32(b[at]) | (U32(b[at + 1]) << 8) | (U32(b[at + 2]) << 16) | (U32(b[at + 3]) << 24);
  };
  const U32 offset = le32(96);
  type = b[104] & 0x3F;
  length = U16(b[105] | (b[106] << 8));
  U64 count = le32(107);
  if (b[25] >= 4 && b.size() >= 255) {
    U64 extended;
    memcpy(&extended, &b[247], 8);
    // A zero 64-bit count falls back to the 32-bit one.
    if (extended != 0) count = extended;
  }
  // A zero length would divide by zero below. The count is then cut to the whole records after
  // offset: 1000 bytes with length 34 allow at most 29.
  if (length == 0 || offset > b.size()) return false;
  count = std::min<U64>(count, (b.size() - offset) / length);
  records.clear();
  for (U64 i = 0; i < count; i++) {
    const U8* r = b.data() + offset + i * length;
    records.emplace_back(r, r + length);
  }
  return true;
}
