// The connect sequence's keys of "RVCDebug.ini" in the program's folder, read as the engine reads
// its own keys of the same file: integers by section and key, names without case, the first
// occurrence of a key wins, a missing file, section or key gives the default.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace airhop {

class ConnectIni {
 public:
  static constexpr const char* kFileName = "RVCDebug.ini";

  // Reads `folder`/RVCDebug.ini once; an empty folder or a missing file reads as absent.
  explicit ConnectIni(const std::filesystem::path& folder);

  bool Exists() const { return exists_; }
  int GetInt(const std::string& section, const std::string& key, int defaultValue) const;

 private:
  bool exists_ = false;
  std::map<std::string, std::string> values_;  // lower-cased "section\nkey"
};

}  // namespace airhop
