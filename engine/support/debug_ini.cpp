/*
 * Loads one profile file at construction and answers integer lookups from it; ForEngine looks in
 * the folder that EngineFolder finds for the engine's binary.
 */
#include "engine/support/debug_ini.h"

#include <dlfcn.h>

namespace airhop {

CDebugIni::CDebugIni(const std::filesystem::path& file) {
  if (auto profile = platform::ProfileFile::Load(file)) {
    exists_ = true;
    profile_ = std::move(*profile);
  }
}

std::filesystem::path CDebugIni::EngineFolder() {
  Dl_info info{};
  // dladdr on this function's own address names the object file holding this code, and canonical
  // resolves any symlinks in that name.
  if (dladdr(reinterpret_cast<void*>(&CDebugIni::EngineFolder), &info) && info.dli_fname) {
    std::error_code ec;
    auto path = std::filesystem::canonical(info.dli_fname, ec);
    if (!ec) return path.parent_path();
  }
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : self.parent_path();
}

CDebugIni CDebugIni::ForEngine() {
  const auto folder = EngineFolder();
  // An empty path is used instead of the bare file name, which would resolve against the current
  // directory.
  if (folder.empty()) return CDebugIni(std::filesystem::path());
  return CDebugIni(folder / kFileName);
}

int CDebugIni::GetInt(const std::string& section, const std::string& key, int defaultValue) const {
  return profile_.GetInt(section, key, defaultValue);
}

}  // namespace airhop
