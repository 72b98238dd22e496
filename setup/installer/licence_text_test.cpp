/*
 * Checks DecodeLicence against a table of byte strings and the UTF-8 each should give: both UTF-16
 * byte orders chosen by their mark, a dropped odd byte, the stop at a NUL, UTF-8 taken as is, a
 * bad byte replaced, and the size bound tested from both sides.
 */
#include "setup/installer/licence_text.h"

#include <gtest/gtest.h>

namespace airhop::setup {
namespace {

std::string Utf16(const std::u16string& text, bool big, bool mark = true) {
  std::string out = mark ? (big ? std::string("\xFE\xFF") : std::string("\xFF\xFE")) : std::string();
  for (char16_t c : text) {
    const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
    out += big ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

TEST(DecodeLicence, DecodesByMarkAndByteCount) {
  const std::u16string text = u"Licence \u00e9\u05d0 text";
  const std::string utf8 = "Licence \xc3\xa9\xd7\x90 text";
  const struct {
    const char* what;
    std::string bytes;
    std::optional<std::string> expected;
  } cases[] = {
      {"UTF-16 LE", Utf16(text, false), utf8},
      {"UTF-16 BE shows the same", Utf16(text, true), utf8},
      {"odd trailing byte dropped", Utf16(text, false) + "\x41", utf8},
      {"ends at NUL", Utf16(u"ab", false) + std::string("\0\0c\0", 4), std::string("ab")},
      {"ANSI read as UTF-8", "plain \xc3\xa9", std::string("plain \xc3\xa9")},
      {"bad UTF-8 becomes U+FFFD", "a\xff" "b", std::string("a\xef\xbf\xbd" "b")},
      {"one byte", "x", std::string("x")},
      {"the largest shown", std::string(kMaxLicenceBytes, 'a'), std::string(kMaxLicenceBytes, 'a')},
      {"one byte more: not shown", std::string(kMaxLicenceBytes + 1, 'a'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeLicence(c.bytes), c.expected) << c.what;
}

}  // namespace
}  // namespace airhop::setup
