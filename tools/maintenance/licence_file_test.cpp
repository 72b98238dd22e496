#include "tools/maintenance/licence_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

TEST(LicenceFile, DecodesByMarkAndBoundsTheSize) {
  struct Case {
    std::string bytes;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {std::string("\xFF\xFE" "A\0\xE9\0", 6), "A\xC3\xA9"},
      {std::string("\xFE\xFF" "\0A\0\xE9", 6), "A\xC3\xA9"},            // big-endian: each pair swapped
      {std::string("\xFE\xFF" "\0A\0\0\0B", 8), "A"},                  // ends at the first NUL
      {"Plain terms", "Plain terms"},
      {std::string(61439, 'x'), std::string(61439, 'x')},
      {std::string(61440, 'x'), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeLicenceText(c.bytes), c.text) << c.bytes.size();

  testing::TempSysRoot root;
  EXPECT_EQ(ReadLicenceFile(root.path() / "missing"), std::nullopt);
  std::ofstream(root.path() / "long", std::ios::binary) << std::string(61440, 'y');
  EXPECT_EQ(ReadLicenceFile(root.path() / "long"), std::nullopt);
  std::ofstream(root.path() / "ok", std::ios::binary) << std::string("\xFE\xFF\0O\0K", 6);
  EXPECT_EQ(ReadLicenceFile(root.path() / "ok"), "OK");
}

}  // namespace
}  // namespace airhop
