/*
 * Finds folders on disk: the running program's from the /proc/self/exe link, and a loaded module's
 * from dladdr resolved to a canonical path. Each returns an empty path on failure.
 */
#include "platform/process/program_folder.h"

#include <dlfcn.h>

#include <system_error>

namespace airhop::platform {

std::filesystem::path ProgramFolder() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // A failed read or a relative link target gives an empty path, never a folder relative to the
  // current directory.
  if (ec || !self.is_absolute()) return {};
  return self.parent_path();
}

std::filesystem::path ModuleFolder(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code ec;
  const auto path = std::filesystem::canonical(info.dli_fname, ec);
  return ec ? std::filesystem::path() : path.parent_path();
}

}  // namespace airhop::platform
