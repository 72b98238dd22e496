// The licence text as the licence dialog shows it: at most 0xEFFF bytes; UTF-16 little- or big-endian
// by its mark, otherwise UTF-8 (the "ANSI" code page here); decoded by byte count, an odd trailing
// byte of UTF-16 dropped, the text ending at its first NUL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace airhop::setup {

inline constexpr std::size_t kMaxLicenceBytes = 0xEFFF;

// The text in UTF-8 (bad sequences become U+FFFD); nothing for a text over the bound.
std::optional<std::string> DecodeLicence(std::string_view bytes);

}  // namespace airhop::setup
