// Reads one named section of an ELF file on disk.
//
// Files are outside input: every offset, size and count of the headers is checked against the file
// before it is used, sizes are computed in 64 bits, and a section larger than the caller's limit is
// refused rather than read. Little-endian ELF of either class is understood; anything else is
// "no such section".
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>
#include <vector>

namespace airhop::platform {

// Reads `size` bytes at `offset` into `out`; false when they are not all there.
using ElfReadAt = std::function<bool(std::uint64_t offset, void* out, std::size_t size)>;

// Finds section `name` in an ELF image of `fileSize` bytes read through `read`. Errors:
// invalid_argument (not an ELF image this reader understands, or inconsistent headers),
// no_such_file_or_directory (no such section, or one without contents in the file),
// file_too_large (the section exceeds `maxSize`).
std::error_code ReadElfSection(const ElfReadAt& read, std::uint64_t fileSize, std::string_view name,
                               std::size_t maxSize, std::vector<std::uint8_t>& out);

// The same for a file, opened read-only; the errno of a failing open or read otherwise.
std::error_code ReadElfSection(const std::filesystem::path& path, std::string_view name, std::size_t maxSize,
                               std::vector<std::uint8_t>& out);

}  // namespace airhop::platform
