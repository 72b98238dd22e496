#include "platform/core/sysroot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace airhop::platform {
namespace {

fs::path Below(std::string_view relative) { return SysRoot::Root() / relative; }

bool MakeOneDir(const fs::path& dir, unsigned mode) {
  if (::mkdir(dir.c_str(), mode) == 0) {
    // mkdir applies the umask; the modes here are part of the contract (1777 folders especially).
    return ::chmod(dir.c_str(), mode) == 0;
  }
  if (errno != EEXIST) return false;
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

fs::path SysRoot::Root() {
  const char* root = std::getenv("AIRHOP_SYSROOT");
  if (root == nullptr || *root == '\0') return fs::path("/");
  return fs::path(root);
}

fs::path SysRoot::InstallDir() { return Below("opt/airhop"); }
fs::path SysRoot::RegistryDir() { return Below("var/lib/airhop/registry"); }
fs::path SysRoot::RunDir() { return Below("run/airhop"); }
fs::path SysRoot::LocksDir() { return Below("run/airhop/locks"); }
fs::path SysRoot::SocketsDir() { return Below("run/airhop/sock"); }
fs::path SysRoot::DrivesMap() { return Below("run/airhop/drives"); }

fs::path SysRoot::SharedMemoryDir() {
  fs::path shm = Below("run/airhop/shm");
  fs::path mine = shm / std::to_string(::getuid());
  EnsureDir(shm, 01777);
  EnsureDir(mine, 0700);
  return mine;
}

fs::path SysRoot::UserTempDir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const char* root = std::getenv("AIRHOP_SYSROOT");
  fs::path dir;
  if (runtime != nullptr && *runtime == '/' && (root == nullptr || *root == '\0')) {
    dir = fs::path(runtime) / "airhop";
  } else {
    fs::path tmp = Below("tmp");
    EnsureDir(tmp, 01777);
    dir = tmp / ("airhop-" + std::to_string(::getuid()));
  }
  // The folder may sit in one that every user can write to: one made first by someone else, or left
  // open to others, must not be used.
  if (!MakeOneDir(dir, 0700)) return {};
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return {};
  }
  return dir;
}

bool SysRoot::EnsureDir(const fs::path& dir, unsigned mode) {
  // Parents are created with ordinary modes; only the last component gets the requested one.
  std::error_code ec;
  fs::path parent = dir.parent_path();
  if (!parent.empty() && !fs::exists(parent, ec)) {
    fs::create_directories(parent, ec);
    if (ec) return false;
  }
  return MakeOneDir(dir, mode);
}

bool IsSafeObjectName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\0') return false;
  }
  return true;
}

}  // namespace airhop::platform
