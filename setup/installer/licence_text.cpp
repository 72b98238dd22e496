/*
 * Turns a licence file's bytes into UTF-8 text. A leading FF FE or FE FF marks UTF-16 little or
 * big endian, which is read up to its first zero unit. Any other input is taken as UTF-8, cut at
 * its first NUL, and each bad byte is replaced by U+FFFD. Input longer than kMaxLicenceBytes gives
 * no text at all.
 */
#include "setup/installer/licence_text.h"

#include "platform/core/text.h"

namespace airhop::setup {

namespace {

// UTF-8 with every byte sequence that is no character replaced by U+FFFD.
std::string CleanUtf8(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Stray continuation bytes and lead bytes from F8 up get length 0 and are always replaced.
    std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    bool ok = n != 0 && i + n <= s.size();
    std::uint32_t value = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; ok && k < n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      ok = (cc & 0xC0) == 0x80;
      value = (value << 6) | (cc & 0x3F);
    }
    // Indexed by sequence length, this rejects overlong forms: C0 80 decodes to 0, which is below
    // 0x80, so it is replaced.
    static constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    ok = ok && value >= kMinimum[n] && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
    if (ok) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so the bytes after a bad lead are examined again on their own.
      ++i;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> DecodeLicence(std::string_view bytes) {
  if (bytes.size() > kMaxLicenceBytes) return std::nullopt;
  const bool little = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                      static_cast<unsigned char>(bytes[1]) == 0xFE;
  const bool big = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
                   static_cast<unsigned char>(bytes[1]) == 0xFF;
  if (!little && !big) {
    // With no NUL, find gives npos and the whole input is kept.
    const std::size_t nul = bytes.find('\0');
    return CleanUtf8(bytes.substr(0, nul));
  }
  std::u16string text;
  // Starts after the byte order mark; an odd last byte is dropped.
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    const char16_t unit = little ? static_cast<char16_t>(a | (b << 8)) : static_cast<char16_t>((a << 8) | b);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return platform::Utf16ToUtf8(text);
}

}  // namespace airhop::setup
