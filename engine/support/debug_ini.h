// The engine's debug file "RVCDebug.ini": integer keys by section, each with a built-in default, in
// the way GetPrivateProfileInt reads them (the suite's one profile reader, platform/profile: section
// and key names without case; a value is its leading decimal integer, 0 when it has none; the default
// when the file, section or key is missing).
//
// The engine reads the file from its own library's folder, never from the current directory, so a
// folder the user happens to be in cannot steer it.
#pragma once

#include <filesystem>
#include <string>

#include "platform/profile/profile_file.h"

namespace airhop {

class CDebugIni {
 public:
  static constexpr const char* kFileName = "RVCDebug.ini";

  // The file is read once, here; a missing or unreadable file reads as absent.
  explicit CDebugIni(const std::filesystem::path& file);
  // "RVCDebug.ini" in the folder of the library that holds this code.
  static CDebugIni ForEngine();
  static std::filesystem::path EngineFolder();

  bool Exists() const { return exists_; }
  int GetInt(const std::string& section, const std::string& key, int defaultValue) const;

 private:
  bool exists_ = false;
  platform::ProfileFile profile_;
};

}  // namespace airhop
