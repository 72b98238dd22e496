/*
 * SystemLibraryFolders gives the multiarch library folders of the build's architecture, and
 * MissingRuntimePackages checks every table entry against them.
 */
#include "setup/engine/runtime_packages.h"

#include <sys/stat.h>

#include <algorithm>

namespace airhop::setup {

std::vector<std::filesystem::path> SystemLibraryFolders() {
#if defined(__x86_64__)
  const char* triplet = "x86_64-linux-gnu";
#elif defined(__aarch64__)
  const char* triplet = "aarch64-linux-gnu";
#else
  // On other architectures the folders are /usr/lib and /lib themselves.
  const char* triplet = "";
#endif
  return {std::filesystem::path("/usr/lib") / triplet, std::filesystem::path("/lib") / triplet};
}

std::vector<std::string> MissingRuntimePackages(const std::vector<std::filesystem::path>& folders) {
  std::vector<std::string> missing;
  for (const RuntimeLibrary& library : kRuntimeLibraries) {
    const bool found = std::any_of(folders.begin(), folders.end(), [&](const std::filesystem::path& folder) {
      struct stat st {};
      // stat follows links, so a link to a regular file counts as found and a dangling one as
      // missing.
      return ::stat((folder / library.file).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    });
    // libc.so.6 and libm.so.6 both missing still list "libc6" once.
    if (!found && std::find(missing.begin(), missing.end(), library.package) == missing.end()) {
      missing.push_back(library.package);
    }
  }
  return missing;
}

}  // namespace airhop::setup
