/*
 * Tests the manifest format both ways: lines made by ManifestLine parse, are found by their slash
 * names and format to text that parses equal. Each kind of malformed line is refused with an error
 * that names the line.
 */
#include "platform/cabinet/manifest.h"

#include <gtest/gtest.h>

#include "platform/cabinet/testing/cab_writer.h"

namespace airhop::platform {
namespace {

using testing::ManifestLine;

TEST(Manifest, ParsesWhatItFormats) {
  // "ipp20\ipp.so" becomes ipp20/ipp.so in the line, and the empty file gives size 0 with the
  // digest of empty input.
  const std::string text = ManifestLine("KVP_AH", "program", 0755) + ManifestLine("ipp20\\ipp.so", "") +
                           ManifestLine("name with blanks.txt", "x");
  Manifest manifest;
  std::string error;
  ASSERT_TRUE(Manifest::Parse(text, &manifest, &error)) << error;
  ASSERT_NE(manifest.Find("ipp20/ipp.so"), nullptr);
  EXPECT_EQ(manifest.Find("KVP_AH")->mode, 0755u);
  // "program" is seven bytes.
  EXPECT_EQ(manifest.Find("KVP_AH")->size, 7u);
  EXPECT_EQ(manifest.Find("KVP_AH")->sha256, Sha256Of("program"));
  EXPECT_NE(manifest.Find("name with blanks.txt"), nullptr);
  EXPECT_EQ(manifest.Find("kvp_ah"), nullptr) << "look-ups are exact";
  Manifest again;
  ASSERT_TRUE(Manifest::Parse(manifest.Format(), &again, &error)) << error;
  EXPECT_EQ(again.entries(), manifest.entries());
  // Pins HexOf to the standard SHA-256 of empty input.
  EXPECT_EQ(HexOf(Sha256Of("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Manifest, RefusesEveryLineOutOfTheFormat) {
  // "644 a" and "0644 " are both too short to hold mode, blank and a name, so they fail as a bad
  // mode; 23 digits overflow the 64-bit size.
  const std::string digest(64, 'a');
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"upper-case digest", std::string(64, 'A') + " 1 0644 a\n"},
      {"short digest", std::string(63, 'a') + " 1 0644 a\n"},
      {"signed size", digest + " +1 0644 a\n"},
      {"leading zero", digest + " 01 0644 a\n"},
      {"size overflow", digest + " 99999999999999999999999 0644 a\n"},
      {"three-digit mode", digest + " 1 644 a\n"},
      {"set-user-id", digest + " 1 4755 a\n"},
      {"group-writable", digest + " 1 0775 a\n"},
      {"no name", digest + " 1 0644 \n"},
      {"absolute name", digest + " 1 0644 /etc/passwd\n"},
      {"dot-dot", digest + " 1 0644 a/../../x\n"},
      {"carriage return", digest + " 1 0644 a\r\n"},
      {"twice without case", digest + " 1 0644 A\n" + digest + " 1 0644 a\n"},
      {"file and folder", digest + " 1 0644 a\n" + digest + " 1 0644 a/b\n"},
      {"no final line break", digest + " 1 0644 a"},
      {"blank line", "\n"},
  };
  for (const auto& c : cases) {
    Manifest manifest;
    std::string error;
    EXPECT_FALSE(Manifest::Parse(c.text, &manifest, &error)) << c.what;
    // Loop errors carry the "manifest line N:" prefix, and the missing final break is reported as
    // a missing "line break", so each contains "line".
    EXPECT_NE(error.find("line"), std::string::npos) << c.what << ": " << error;
  }
}

}  // namespace
}  // namespace airhop::platform
