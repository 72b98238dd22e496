// The version block of one file: its translation table and its version strings.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "platform/version/version_block.h"

namespace airhop {

class CFileVersionInfo {
 public:
  static constexpr std::size_t kStringBuffer = 1024;

  CFileVersionInfo() = default;
  ~CFileVersionInfo() { Free(); }
  CFileVersionInfo(const CFileVersionInfo&) = delete;
  CFileVersionInfo& operator=(const CFileVersionInfo&) = delete;

  // Frees any old block and reads the file's; 0 (and no block) when the file has no version block or
  // no translation table.
  int Load(const std::filesystem::path& path);
  // Copies the string `name` of the first translation's table into `buffer`, NUL terminated and cut
  // to the buffer; 0 when there is no block or no such string.
  int GetString(std::u16string_view name, std::span<char16_t, kStringBuffer> buffer) const;
  void Free();

 private:
  std::optional<platform::VersionBlock> block_;
  const platform::VersionTranslation* translation_ = nullptr;
};

}  // namespace airhop
