#include "platform/profile/profile_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/core/text.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::platform {
namespace {

std::string Utf16LeWithBom(std::string_view utf8) {
  std::string out = "\xFF\xFE";
  for (char16_t u : Utf8ToUtf16(utf8)) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

constexpr std::string_view kFile =
    "orphan=before any section\r\n"
    "[System]\r\n"
    "  Language = Ελληνικά  \r\n"
    "font=\"MS Sans Serif\"\r\n"
    "LANGUAGE=second one loses\r\n"
    "size=12abc\r\n"
    "neg=-7\r\n"
    "big=99999999999\r\n"
    "quoted='  kept inside  '\r\n"
    "half=\"open only\r\n"
    "twice=\"\"a\"\"\r\n"
    "; comment=not a key\r\n"
    "bare\r\n"
    "empty=\r\n"
    "eq=a=b\n"
    "[ message ]\n"
    "29=Searching for %s.\r"
    "30=Connecting to %s.\n"
    "[SYSTEM]\n"
    "extra=in a later section of the same name\n";

struct Case {
  const char* section;
  const char* key;
  std::optional<std::string> value;
};

// Every rule of the reader, in both encodings the same.
TEST(ProfileFile, WindowsSemanticsInUtf8AndUtf16) {
  const Case cases[] = {
      {"SYSTEM", "language", "Ελληνικά"},              // names without case, value trimmed
      {"system", "Font", "MS Sans Serif"},              // one pair of quotes removed
      {"System", "quoted", "  kept inside  "},          // inside the quotes nothing is trimmed
      {"System", "half", "\"open only"},                // no pair, no removal
      {"System", "twice", "\"a\""},                     // only one pair
      {"System", "bare", ""},                           // a key without '=' is present and empty
      {"System", "empty", ""},
      {"System", "eq", "a=b"},                          // the first '=' separates
      {"System", "; comment", std::nullopt},
      {"System", "orphan", std::nullopt},               // keys before any section belong nowhere
      {"System", "extra", std::nullopt},                // only the first section of a name counts
      {"MESSAGE", "29", "Searching for %s."},           // section name trimmed; a lone CR ends a line
      {"Message", "30", "Connecting to %s."},
      {"MESSAGE", "31", std::nullopt},
      {"Nowhere", "29", std::nullopt},
  };
  for (const std::string& bytes : {std::string(kFile), "\xEF\xBB\xBF" + std::string(kFile), Utf16LeWithBom(kFile)}) {
    const ProfileFile profile = ProfileFile::Parse(bytes);
    for (const Case& c : cases) {
      EXPECT_EQ(profile.Get(c.section, c.key), c.value) << c.section << "/" << c.key;
    }
    EXPECT_EQ(profile.GetInt("System", "size", 8), 12);  // the leading integer
    EXPECT_EQ(profile.GetInt("System", "neg", 8), -7);
    EXPECT_EQ(profile.GetInt("System", "big", 8), 2147483647);
    EXPECT_EQ(profile.GetInt("System", "font", 8), 0);  // no digits
    EXPECT_EQ(profile.GetInt("System", "nothere", 8), 8);
    EXPECT_EQ(profile.GetString("System", "nothere", "dflt"), "dflt");
  }
}

TEST(ProfileFile, MalformedSequencesBecomeReplacementCharacters) {
  const ProfileFile utf8 = ProfileFile::Parse("[a]\nk=x\xC3\x28y\xFFz\n");
  EXPECT_EQ(utf8.Get("a", "k"), "x\uFFFD(y\uFFFDz");
  // UTF-16: a lone high surrogate, then a cut-off last byte.
  std::string utf16 = Utf16LeWithBom("[a]\nk=q");
  utf16 += std::string("\x00\xD8", 2) + "r" + std::string("\x00", 1) + "\x41";
  EXPECT_EQ(ProfileFile::Parse(utf16).Get("a", "k"), "q\uFFFDr\uFFFD");
}

TEST(ProfileFile, LoadsOnlyRegularFiles) {
  airhop::testing::TempSysRoot dir;
  const auto file = dir.path() / "language.ini";
  std::ofstream(file) << "[SYSTEM]\nLanguage=Hebrew\n";
  ASSERT_TRUE(ProfileFile::Load(file));
  EXPECT_EQ(ProfileFile::Load(file)->Get("system", "language"), "Hebrew");
  EXPECT_FALSE(ProfileFile::Load(dir.path() / "missing.ini"));
  EXPECT_FALSE(ProfileFile::Load(dir.path()));  // a folder
  const auto fifo = dir.path() / "fifo.ini";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(ProfileFile::Load(fifo));  // refused at once, no writer needed
}

}  // namespace
}  // namespace airhop::platform
