// The key's DOS attributes (hidden, read-only). On a FAT volume they are the file system's own
// attributes (the FAT attribute ioctl); elsewhere the extended attribute "user.fat_attrib" carries
// them (one byte, the DOS bits) and read-only also takes every write bit away. Links are never
// followed.
#pragma once

#include <cstdint>
#include <filesystem>

namespace airhop {

inline constexpr std::uint8_t kAttrReadOnly = 0x01;
inline constexpr std::uint8_t kAttrHidden = 0x02;
inline constexpr std::uint8_t kAttrDirectory = 0x10;

// Sets the DOS attributes of `path` (0: FILE_ATTRIBUTE_NORMAL, which clears them). False when the
// path is missing, a link, or the attributes cannot be stored.
bool SetKeyAttributes(const std::filesystem::path& path, std::uint8_t attributes);
// The same on a file or folder already opened (read-only will do) without following a link.
bool SetKeyAttributes(int fd, std::uint8_t attributes);
// The DOS attributes of `path` (without the directory bit); -1 when they cannot be read.
int GetKeyAttributes(const std::filesystem::path& path);

}  // namespace airhop
