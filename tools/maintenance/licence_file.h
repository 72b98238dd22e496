// The licence file the maintenance tool shows: at most 61,439 bytes, decoded as the installer decodes
// its licence (setup/installer/licence_text.h: UTF-16 either way by its mark, else UTF-8, up to the
// first NUL).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace airhop {

inline constexpr std::size_t kMaxLicenceFileBytes = 61439;

// Nothing when the file cannot be read or is too long.
std::optional<std::string> ReadLicenceFile(const std::filesystem::path& file);

}  // namespace airhop
