// Version blocks in place of Windows' version resources.
//
// Linux binaries carry no version resource, so each of our deliverables gets a version record at
// build time (cmake/AirhopVersion.cmake) in its own ELF section, ".airhop_version". The record is
// UTF-8 text, one entry a line, fields separated by tabs:
//   AIRHOP-VERSION 1
//   T <language> <code page>                    four hex digits each: one translation
//   S <language><code page> <name> <value>     one string of the table of that translation
// A VersionBlock answers the look-ups of the Windows version API: "\VarFileInfo\Translation" for the
// translation table and "\StringFileInfo\<lang><cp>\<name>" for a string (names compare without
// case). A file without a record answers as a file without a version resource.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace airhop::platform {

inline constexpr char kVersionSection[] = ".airhop_version";
// A record larger than this is not ours: it is refused, not read.
inline constexpr std::size_t kMaxVersionRecord = 64 * 1024;

struct VersionTranslation {
  std::uint16_t language = 0;
  std::uint16_t codePage = 0;
};

class VersionBlock {
 public:
  // The block of the file at `path`, or nothing when the file has no record or cannot be read.
  static std::optional<VersionBlock> Read(const std::filesystem::path& path);
  // The block of a record, or nothing when it is not a record. Malformed entry lines are skipped.
  static std::optional<VersionBlock> Parse(std::span<const std::uint8_t> record);

  // "\VarFileInfo\Translation".
  std::span<const VersionTranslation> Translations() const { return translations_; }
  // "\StringFileInfo\<lang><cp>\<name>"; null when there is no such value or the look-up is not one.
  const std::u16string* QueryString(std::u16string_view subBlock) const;

 private:
  struct Entry {
    std::uint32_t table = 0;  // language << 16 | code page
    std::string name;
    std::u16string value;
  };
  std::vector<VersionTranslation> translations_;
  std::vector<Entry> strings_;
};

}  // namespace airhop::platform
