// Reading Microsoft cabinets (CAB only, through libarchive) in place of SetupIterateCabinet, with the
// checks that make a damaged or hostile cabinet harmless.
//
// A cabinet is taken whole or not at all. Every check runs over the whole cabinet before the first
// file is written: each name (entry_name.h), each entry's type (regular files only), its size and
// SHA-256 against the manifest that travels with the cabinet, the manifest's entries all present,
// the cabinet's own structure and checksums (truncated or damaged: refused), and the size bounds.
// The cabinet is read into memory once, so what was checked is what is written. Files are then
// written below the target folder with the manifest's modes, each through a temporary name and a
// rename; folders on the way are made below the target and never entered through a link. When
// writing fails half-way, what this extraction wrote is removed again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cabinet/manifest.h"

namespace airhop::platform {

struct CabinetLimits {
  std::uint64_t max_cabinet_bytes = 512ull << 20;
  std::uint64_t max_total_bytes = 1ull << 30;  // all files together, extracted
  std::size_t max_entries = Manifest::kMaxEntries;
};

enum class CabinetError {
  kNone,
  kUnreadable,        // the cabinet file cannot be opened or read, or is no regular file
  kTooLarge,          // over a size bound
  kDamaged,           // not a cabinet, truncated, or a checksum of the cabinet fails
  kBadName,           // a name refused by the name rules, or colliding with another
  kNotRegularFile,    // an entry that is no regular file
  kManifestMismatch,  // an entry the manifest does not list, one it lists that is missing, or a size
  kContentMismatch,   // an entry whose SHA-256 differs from the manifest's
  kTargetRefused,     // the target folder, or a folder on the way, is a link or no folder
  kWriteFailed,       // writing failed (what was written is removed again)
};

struct CabinetResult {
  CabinetError error = CabinetError::kNone;
  std::string entry;   // the entry concerned, when there is one
  std::string detail;  // why, for messages and logs
  bool ok() const { return error == CabinetError::kNone; }
  std::string Describe() const;
};

// What an extraction wrote, relative to the target: files in order, folders outermost first.
struct ExtractRecord {
  std::vector<std::string> files;
  std::vector<std::string> folders;
};

class Cabinet {
 public:
  // Reads the cabinet file (a regular file, not through a link) into memory.
  static CabinetResult Read(const std::filesystem::path& file, Cabinet* out, const CabinetLimits& limits = {});
  static Cabinet FromBytes(std::string bytes) { return Cabinet(std::move(bytes)); }

  // Every check, nothing written. `names` (when given) receives the entries' names in cabinet order.
  CabinetResult Verify(const Manifest& manifest, const CabinetLimits& limits = {},
                       std::vector<std::string>* names = nullptr) const;
  // Verify, then write every file below `target` (an existing folder, not a link). `record` receives
  // what was written (also when a later write failed and it was removed again: then it is empty).
  CabinetResult ExtractTo(const std::filesystem::path& target, const Manifest& manifest, ExtractRecord* record,
                          const CabinetLimits& limits = {}) const;

  // The bytes of the entry `name` (as the cabinet spells it, '/' between components), read without
  // any manifest, for a manifest that travels inside the cabinet; at most `max_bytes`. False when
  // the cabinet is damaged, the entry is missing or not a regular file, or it is larger.
  bool ReadEntry(std::string_view name, std::string* bytes, std::size_t max_bytes) const;

  Cabinet() = default;
  const std::string& bytes() const { return bytes_; }

 private:
  explicit Cabinet(std::string bytes) : bytes_(std::move(bytes)) {}
  std::string bytes_;
};

// Removes what an extraction wrote below `target` (files, then the folders it made, innermost first,
// each only when empty). False when something stayed.
bool RemoveExtracted(const std::filesystem::path& target, const ExtractRecord& record);

}  // namespace airhop::platform
