// The manifest that travels with each cabinet: what the cabinet must hold, file by file.
//
// Cabinets carry no permissions (the reader reports 0666 for every file), so the manifest gives each
// file's mode, and it pins each file's size and SHA-256 so that a damaged or altered cabinet is
// refused before anything of it is written. One line per file, fields separated by one blank:
//
//     <SHA-256, 64 lower-case hex digits> <size, decimal> <mode, 4 octal digits> <name>
//
// The name is the rest of the line ('/' between components, the rules of entry_name.h). Lines end
// with LF; there are no comments or blank lines. Modes may hold no more than 0755 (no set-id or sticky
// bit, nothing writable by group or others).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "platform/cabinet/entry_name.h"

namespace airhop::platform {

struct ManifestEntry {
  std::array<std::uint8_t, 32> sha256{};
  std::uint64_t size = 0;
  unsigned mode = 0644;
  bool operator==(const ManifestEntry&) const = default;
};

class Manifest {
 public:
  static constexpr std::size_t kMaxFileBytes = 1 << 20;
  static constexpr std::size_t kMaxEntries = 4096;
  static constexpr unsigned kAllowedModeBits = 0755;

  // Parses a manifest; false with the line and reason in `error` for anything out of the format.
  static bool Parse(std::string_view text, Manifest* out, std::string* error = nullptr);
  // Reads and parses a manifest file (a regular file, not through a link, at most kMaxFileBytes).
  static bool ReadFile(const std::filesystem::path& file, Manifest* out, std::string* error = nullptr);
  std::string Format() const;

  // Adds an entry; false when the name or mode is refused or the name collides with another.
  bool Add(std::string name, const ManifestEntry& entry, std::string* error = nullptr);
  const ManifestEntry* Find(std::string_view name) const;
  const std::map<std::string, ManifestEntry, std::less<>>& entries() const { return entries_; }

 private:
  std::map<std::string, ManifestEntry, std::less<>> entries_;
  EntryNameSet names_;
};

// SHA-256 of a byte string, and its text in lower-case hex.
std::array<std::uint8_t, 32> Sha256Of(std::string_view bytes);
std::string HexOf(const std::array<std::uint8_t, 32>& digest);

}  // namespace airhop::platform
