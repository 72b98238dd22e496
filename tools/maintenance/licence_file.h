// The licence text the maintenance tool shows: a file of at most 61,439 bytes, UTF-16 little- or
// big-endian by its mark, otherwise UTF-8 (the "ANSI" code page here), up to its first NUL.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace airhop {

inline constexpr std::size_t kMaxLicenceFileBytes = 61439;

std::optional<std::string> DecodeLicenceText(std::string_view bytes);
// Nothing when the file cannot be read or is too long.
std::optional<std::string> ReadLicenceFile(const std::filesystem::path& file);

}  // namespace airhop
