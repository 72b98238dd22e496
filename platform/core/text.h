// Text conversions in place of MultiByteToWideChar and WideCharToMultiByte.
//
// Windows programs hold text as UTF-16 ("wide") or in the ANSI code page ("narrow"). Here the narrow
// code page is UTF-8. Wide text is std::u16string; a malformed sequence in either direction becomes
// U+FFFD rather than being dropped or read past.
#pragma once

#include <string>
#include <string_view>

namespace airhop::platform {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// Case-insensitive comparison in the way Windows compares file, key and value names (ASCII letters
// fold; other characters compare as they are).
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
std::string AsciiLower(std::string_view text);

}  // namespace airhop::platform
