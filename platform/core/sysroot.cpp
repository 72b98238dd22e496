#include "platform/core/sysroot.h"

#include <fcntl.h>
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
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

constexpr unsigned kSharedDirMode = 03771;

// The group of the suite's interactive users, or nothing when the system has none.
bool AirhopGroup(gid_t* gid) {
  struct group entry {};
  struct group* result = nullptr;
  char buffer[4096];
  if (::getgrnam_r("airhop", &entry, buffer, sizeof buffer, &result) != 0 || result == nullptr) return false;
  *gid = result->gr_gid;
  return true;
}

bool IsSharedDirPath(const fs::path& dir) {
  return dir == SysRoot::LocksDir() || dir == SysRoot::SocketsDir() || dir == SysRoot::SharedMemoryRoot();
}

}  // namespace

fs::path SysRoot::Root() {
  const char* root = std::getenv("AIRHOP_SYSROOT");
  if (root == nullptr || *root == '\0') return fs::path("/");
  return fs::path(root);
}

fs::path SysRoot::InstallDir() { return Below("opt/airhop"); }
fs::path SysRoot::WindowsDir() { return Below("var/lib/airhop/windows"); }
fs::path SysRoot::RegistryDir() { return Below("var/lib/airhop/registry"); }
fs::path SysRoot::RunDir() { return Below("run/airhop"); }
fs::path SysRoot::LocksDir() { return Below("run/airhop/locks"); }
fs::path SysRoot::SocketsDir() { return Below("run/airhop/sock"); }
fs::path SysRoot::SharedMemoryRoot() { return Below("run/airhop/shm"); }
fs::path SysRoot::DrivesMap() { return Below("run/airhop/drives"); }
fs::path SysRoot::DriveLetters() { return Below("run/airhop/letters"); }

fs::path SysRoot::SharedMemoryDir() { return UserDir(SharedMemoryRoot()); }
fs::path SysRoot::WindowSocketsDir() { return UserDir(SocketsDir()); }

bool SysRoot::IsTrustedSharedDir(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && (st.st_uid == 0 || st.st_uid == ::geteuid()) &&
         (st.st_mode & S_IWOTH) == 0;
}

bool SysRoot::EnsureSharedDir(const fs::path& dir) {
  std::error_code ec;
  const fs::path parent = dir.parent_path();
  if (!parent.empty() && !fs::exists(parent, ec)) {
    fs::create_directories(parent, ec);
    if (ec) return false;
    ::chmod(parent.c_str(), 0755);  // others must reach the shared folders below, whatever the umask
  }
  if (::mkdir(dir.c_str(), 0700) == 0) {
    // Group first, then the mode: a change of group may clear the setgid bit.
    gid_t group = 0;
    if (::geteuid() == 0 && AirhopGroup(&group) && ::chown(dir.c_str(), 0, group) != 0) return false;
    if (::chmod(dir.c_str(), kSharedDirMode) != 0) return false;
  } else if (errno != EEXIST) {
    return false;
  }
  // O_PATH: a caller outside the group may only pass through the folder.
  const int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool trusted = IsTrustedSharedDir(fd);
  ::close(fd);
  if (!trusted) errno = EPERM;
  return trusted;
}

bool SysRoot::AdoptSharedDirsGroup() {
  gid_t group = 0;
  if (::geteuid() != 0 || !AirhopGroup(&group)) return false;
  bool ok = true;
  for (const fs::path& dir : {LocksDir(), SocketsDir(), SharedMemoryRoot()}) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      ok = ok && errno == ENOENT;
      continue;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != 0 || (st.st_mode & S_IWOTH) != 0) {
      ::close(fd);
      ok = false;
      continue;
    }
    // Group first, then the mode: a change of group may clear the setgid bit.
    if (st.st_gid != group && (::fchown(fd, 0, group) != 0 || ::fchmod(fd, kSharedDirMode) != 0)) ok = false;
    if (dir == LocksDir()) {
      // Lock files are 0660 in the folder's group: those made before now carry the old group.
      if (DIR* entries = ::fdopendir(::dup(fd))) {
        while (const dirent* e = ::readdir(entries)) {
          struct stat file {};
          if (::fstatat(fd, e->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(file.st_mode) ||
              file.st_uid != 0 || file.st_gid == group) {
            continue;
          }
          if (::fchownat(fd, e->d_name, 0, group, AT_SYMLINK_NOFOLLOW) != 0) ok = false;
        }
        ::closedir(entries);
      } else {
        ok = false;
      }
    }
    ::close(fd);
  }
  return ok;
}

fs::path SysRoot::UserDir(const fs::path& shared) {
  if (!EnsureSharedDir(shared)) return {};
  const fs::path mine = shared / std::to_string(::geteuid());
  if (!MakeOneDir(mine, 0700)) return {};
  struct stat st {};
  if (::lstat(mine.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return {};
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

fs::path SysRoot::UserConfigDir() {
  const char* root_env = std::getenv("AIRHOP_SYSROOT");
  const bool test_root = root_env != nullptr && *root_env != '\0' && fs::path(root_env) != fs::path("/");
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg == '/') {
    fs::path config = fs::path(xdg).lexically_normal();
    if (!test_root) return config;
    const fs::path root = fs::path(root_env).lexically_normal();
    const fs::path relative = config.lexically_relative(root);
    if (!relative.empty() && *relative.begin() != "..") return config;
  }
  if (test_root) return Below("home/" + std::to_string(::getuid()) + "/.config");
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home == '/') return fs::path(home) / ".config";
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return fs::path(found->pw_dir) / ".config";
  }
  return {};
}

bool SysRoot::EnsureDir(const fs::path& dir, unsigned mode) {
  if (IsSharedDirPath(dir)) return EnsureSharedDir(dir);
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
