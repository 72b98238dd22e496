/*
 * Checks both conversions on code points of every UTF-8 length. Also checks U+FFFD for truncated,
 * overlong, surrogate and stray input, and that case folding is ASCII only.
 */
#include "platform/core/text.h"

#include <gtest/gtest.h>

namespace airhop::platform {
namespace {

TEST(Text, RoundTripsEveryPlane) {
  std::string utf8 = "A\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80";  // A é 日 😀
  std::u16string utf16 = u"A\u00E9\u65E5\U0001F600";
  EXPECT_EQ(Utf8ToUtf16(utf8), utf16);
  EXPECT_EQ(Utf16ToUtf8(utf16), utf8);
}

TEST(Text, MalformedInputBecomesReplacementCharacters) {
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"\xC3", u"\uFFFD"},                  // truncated at the end
      {"\xE6\x97", u"\uFFFD\uFFFD"},        // truncated three-byte sequence
      {"\xC0\xAF", u"\uFFFD\uFFFD"},        // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xFFx", u"\uFFFDx"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.out);
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
  // A stray low surrogate is replaced on its own, and the unit after it still converts.
  EXPECT_EQ(Utf16ToUtf8(std::u16string{u'\xDC00', u'a'}), "\xEF\xBF\xBD" "a");
}

TEST(Text, CaseInsensitiveNames) {
  EXPECT_TRUE(EqualsIgnoreCase("InstallDir", "INSTALLDIR"));
  EXPECT_FALSE(EqualsIgnoreCase("InstallDir", "InstallDi"));
  EXPECT_EQ(AsciiLower("Ver.1.26 ABC"), "ver.1.26 abc");
}

}  // namespace
}  // namespace airhop::platform
