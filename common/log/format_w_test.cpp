/*
 * Checks FormatW against fixed expected strings through its variadic form, which wraps each
 * argument in a FormatArg. The cases cover the directive syntax, the matching of typed arguments
 * to directives, and the cut at the unit limit.
 */
#include "common/log/format_w.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace airhop {
namespace {

TEST(FormatW, DirectivesLikeTheSystemFormatter) {
  const std::u16string wide = u"wide";
  struct Case {
    std::u16string got;
    std::u16string expected;
  };
  // Each case pairs a call with its expected text. For example, %05d with -42 gives -0042 because
  // the width of five counts the sign, and %.3d with 7 pads to 007.
  const Case cases[] = {
      {FormatW(100, u"plain"), u"plain"},
      {FormatW(100, u"%d|%i|%u", -5, 7, 3000000000u), u"-5|7|3000000000"},
      {FormatW(100, u"%x|%X|%#x|%08X", 255, 255, 255, 0xBEEF), u"ff|FF|0xff|0000BEEF"},
      {FormatW(100, u"%x", -1), u"ffffffff"},  // integers are 32-bit
      {FormatW(100, u"%I64d|%I64x", std::int64_t{-4294967296}, std::uint64_t{0x123456789}), u"-4294967296|123456789"},
      {FormatW(100, u"[%5d][%-5d][%05d][%.3d]", 42, 42, -42, 7), u"[   42][42   ][-0042][007]"},
      {FormatW(100, u"%s and %S and %ls and %hs", wide, "narrow", u"w2", std::string("n2")),
       u"wide and narrow and w2 and n2"},
      {FormatW(100, u"[%6s][%-6s][%.2s]", u"ab", u"ab", u"abcdef"), u"[    ab][ab    ][ab]"},
      {FormatW(100, u"%c%C%c", u'x', 'y', 0x263A), u"xy\u263A"},
      {FormatW(100, u"%s", static_cast<const char16_t*>(nullptr)), u"(null)"},
      {FormatW(100, u"100%% %q"), u"100% q"},
      {FormatW(100, u"utf-8 %S", "\xC3\xA9t\xC3\xA9"), u"utf-8 \u00E9t\u00E9"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(FormatW, MissingOrMismatchedArgumentsPrintNothing) {
  EXPECT_EQ(FormatW(100, u"a%db%sc"), u"abc");
  // A string given for %d and an integer given for %s both print nothing, while the literal text
  // around them is kept.
  EXPECT_EQ(FormatW(100, u"[%d][%s]", u"text", 5), u"[][]");
  EXPECT_EQ(FormatW(100, u"trailing %"), u"trailing ");
}

TEST(FormatW, CutsAtTheLimitWithoutSplittingASurrogatePair) {
  EXPECT_EQ(FormatW(5, u"%s", u"abcdefgh"), u"abcde");
  // A width far beyond the limit still yields exactly three units.
  EXPECT_EQ(FormatW(3, u"%99999999d", 1).size(), 3u);
  // U+1F600 is two units; a cut between them drops the first half.
  EXPECT_EQ(FormatW(3, u"ab%s", u"\U0001F600"), u"ab");
  EXPECT_EQ(FormatW(4, u"ab%s", u"\U0001F600"), u"ab\U0001F600");
}

}  // namespace
}  // namespace airhop
