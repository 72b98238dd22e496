/*
 * Checks a missing file and both sides of the size limit: 61,440 bytes are refused, 61,439 are
 * read whole. It also checks a big-endian UTF-16 file with its byte-order mark.
 */
#include "tools/maintenance/licence_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

TEST(LicenceFile, ReadsABoundedFileByItsMark) {
  testing::TempSysRoot root;
  EXPECT_EQ(ReadLicenceFile(root.path() / "missing"), std::nullopt);
  std::ofstream(root.path() / "long", std::ios::binary) << std::string(61440, 'y');
  EXPECT_EQ(ReadLicenceFile(root.path() / "long"), std::nullopt);
  // The mark FE FF is followed by 00 'O' 00 'K', two big-endian units.
  std::ofstream(root.path() / "ok", std::ios::binary) << std::string("\xFE\xFF\0O\0K", 6);
  EXPECT_EQ(ReadLicenceFile(root.path() / "ok"), "OK");  // big-endian: each pair swapped
  std::ofstream(root.path() / "max", std::ios::binary) << std::string(61439, 'z');
  EXPECT_EQ(ReadLicenceFile(root.path() / "max"), std::string(61439, 'z'));
}

}  // namespace
}  // namespace airhop
