#include "platform/sync/named_mutex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "platform/core/sysroot.h"
#include "platform/sync/file_lock.h"

namespace airhop::platform {
namespace {

std::error_code Errno(int value) { return {value, std::generic_category()}; }

// The byte whose read locks mark the handles of the object.
struct flock HolderLock(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  return lock;
}

// True when some handle (in any process, this one included) holds the object.
std::error_code IsHeld(int fd, bool* held) {
  struct flock probe = HolderLock(F_WRLCK);
  if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) return Errno(errno);
  *held = probe.l_type != F_UNLCK;
  return {};
}

// Several users put files into the locks folder: O_NONBLOCK keeps a pipe placed under an object's
// name from holding the open until a writer comes (the caller then refuses what is no regular file).
// Record locks and flock work the same on such a descriptor.
constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// Lock files: the owner and the folder's group (root and group airhop) open them, nobody else, so
// that no stranger can take a lock on one.
constexpr mode_t kLockFileMode = 0660;

// The locks folder, opened and checked to be the shared folder that only root and group airhop can
// write to (SysRoot::EnsureSharedDir); made first when `create`.
int OpenLocksDir(bool create) {
  const fs::path dir = SysRoot::LocksDir();
  if (create && !SysRoot::EnsureSharedDir(dir)) return -1;
  // O_PATH: a user outside the group may pass through the folder, not read it.
  const int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (!SysRoot::IsTrustedSharedDir(fd)) {
    ::close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

// Opens the object's file read-only, creating it when missing. A file owned by another user in the
// sticky folder is opened without O_CREAT, which protected_regular would refuse.
int OpenOrCreate(int dir, const std::string& file) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = ::openat(dir, file.c_str(), kOpenFlags);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = ::openat(dir, file.c_str(), kOpenFlags | O_CREAT | O_EXCL, kLockFileMode);
    if (fd >= 0) {
      ::fchmod(fd, kLockFileMode);  // the umask may have narrowed it; the group must be able to test it
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EAGAIN;
  return -1;
}

// Whether any process holds a record lock on the first byte of the file with inode `inode`, read
// from the kernel's table of locks: for a caller that may not open the file (no member of the
// locks folder's group yet) and so cannot ask with F_OFD_GETLK. Open-file-description locks are
// listed whatever the reader's pid namespace. Only the inode is compared (a stacked file system
// lists its lower device): another file's lock with the same inode can only make the answer
// "held", never hide a holder. Nothing when the table cannot be read.
std::optional<bool> HolderInLockTable(ino_t inode) {
  std::ifstream table("/proc/locks");
  if (!table) return std::nullopt;
  const std::string wanted = ":" + std::to_string(inode);
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string number, kind, advisory, access, pid, id, start;
    fields >> number >> kind;
    if (kind == "->") continue;  // a waiter, not a holder
    fields >> advisory >> access >> pid >> id >> start;
    if (kind != "OFDLCK" && kind != "POSIX") continue;  // flock is the creators' brief lock
    const std::size_t colon = id.rfind(':');
    if (colon == std::string::npos || id.compare(colon, std::string::npos, wanted) != 0) continue;
    if (start == "0") return true;
  }
  return false;
}

bool IsRegularFile(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

NamedMutex::NamedMutex(NamedMutex&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)) {}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
  }
  return *this;
}

std::string NamedMutex::ObjectFileName(std::string_view name) {
  for (std::string_view prefix : {std::string_view("Global\\"), std::string_view("Local\\")}) {
    if (name.substr(0, prefix.size()) == prefix) {
      name.remove_prefix(prefix.size());
      break;
    }
  }
  if (!IsSafeObjectName(name)) return {};
  return std::string(name);
}

std::error_code NamedMutex::Create(std::string_view name, bool* already_existed) {
  Close();
  const std::string file = ObjectFileName(name);
  if (file.empty()) return std::make_error_code(std::errc::invalid_argument);
  const int dir = OpenLocksDir(/*create=*/true);
  if (dir < 0) return Errno(errno ? errno : EACCES);
  int fd = OpenOrCreate(dir, file);
  const int open_error = errno;
  ::close(dir);
  if (fd < 0) return Errno(open_error);
  auto fail = [&](std::error_code ec) {
    ::close(fd);
    return ec;
  };
  if (!IsRegularFile(fd)) return fail(std::make_error_code(std::errc::invalid_argument));

  // Test and take as one step with respect to other creators.
  bool held = false;
  std::error_code ec;
  {
    ScopedFileLock creators(fd, kCreateWaitMs);
    if (!creators.locked()) return fail(creators.error());
    ec = IsHeld(fd, &held);
    if (!ec) {
      struct flock hold = HolderLock(F_RDLCK);
      if (::fcntl(fd, F_OFD_SETLK, &hold) != 0) ec = Errno(errno);
    }
  }
  if (ec) return fail(ec);

  if (already_existed != nullptr) *already_existed = held;
  fd_ = fd;
  name_ = std::string(name);
  return {};
}

std::error_code NamedMutex::Open(std::string_view name) {
  const std::string file = ObjectFileName(name);
  if (file.empty()) return std::make_error_code(std::errc::invalid_argument);
  const int dir = OpenLocksDir(/*create=*/false);
  if (dir < 0) return Errno(errno == ENOENT ? ENOENT : EACCES);
  int fd = ::openat(dir, file.c_str(), kOpenFlags);
  const int open_error = errno;
  if (fd < 0 && open_error == EACCES) {
    // A file nobody holds any longer (its last holder ended) is no object, for those outside the
    // group too: whether a holder keeps its lock is answered without opening the file.
    struct stat st {};
    std::error_code ec;
    if (::fstatat(dir, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ec = Errno(errno);
    } else if (!S_ISREG(st.st_mode)) {
      ec = std::make_error_code(std::errc::invalid_argument);
    } else {
      const std::optional<bool> held = HolderInLockTable(st.st_ino);
      ec = !held ? Errno(EACCES) : *held ? std::error_code() : std::make_error_code(std::errc::no_such_file_or_directory);
    }
    ::close(dir);
    return ec;
  }
  ::close(dir);
  if (fd < 0) return Errno(open_error);
  std::error_code ec;
  bool held = false;
  if (!IsRegularFile(fd)) {
    ec = std::make_error_code(std::errc::invalid_argument);
  } else {
    ec = IsHeld(fd, &held);
    if (!ec && !held) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  }
  ::close(fd);
  return ec;
}

bool NamedMutex::Exists(std::string_view name) {
  std::error_code ec = Open(name);
  return !ec || ec == std::errc::permission_denied;
}

bool NamedMutex::MayCreateNames() {
  const std::string dir = SysRoot::LocksDir().string();
  if (::faccessat(AT_FDCWD, dir.c_str(), F_OK, AT_EACCESS) != 0) return true;
  return ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

void NamedMutex::Close() {
  if (fd_ >= 0) {
    ::close(fd_);  // drops the holder lock
    fd_ = -1;
  }
  name_.clear();
}

}  // namespace airhop::platform
