#include "platform/core/shared_memory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/core/sysroot.h"

namespace airhop::platform {
namespace {

std::error_code LastError() { return {errno, std::generic_category()}; }

// Serialises the open sequence of all processes of this user, so that "no other holder" and the
// zero fill that follows it are one step.
class DirLock {
 public:
  explicit DirLock(const fs::path& dir) : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)) {
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~DirLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;
  bool ok() const { return fd_ >= 0; }
  // The user's folder sits in a folder every user may write to, so another user could have made it
  // first (and could then swap the objects in it): it must be the caller's own and closed to others.
  bool Private() const {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
  }

 private:
  int fd_;
};

}  // namespace

SharedMemory::~SharedMemory() { Close(); }

SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      created_(std::exchange(other.created_, false)) {}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    created_ = std::exchange(other.created_, false);
  }
  return *this;
}

std::error_code SharedMemory::Open(std::string_view name, std::size_t size, Mode mode) {
  Close();
  if (!IsSafeObjectName(name) || size == 0) return std::make_error_code(std::errc::invalid_argument);

  const fs::path dir = SysRoot::SharedMemoryDir();
  DirLock lock(dir);
  if (!lock.ok()) return LastError();
  if (!lock.Private()) return std::make_error_code(std::errc::permission_denied);

  const fs::path path = dir / std::string(name);
  int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
  if (mode == Mode::kCreateOrOpen) flags |= O_CREAT;
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return LastError();

  auto fail = [&](std::error_code ec) {
    ::close(fd);
    return ec;
  };

  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(LastError());
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return fail(std::make_error_code(std::errc::permission_denied));

  bool fresh = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fresh) {
    if (mode == Mode::kOpenExisting) return fail(std::make_error_code(std::errc::no_such_file_or_directory));
    // Nobody holds it: a new object, or one whose holders all died. Start from zeroes.
    if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) return fail(LastError());
    if (::fchmod(fd, 0600) != 0) return fail(LastError());
  } else if (static_cast<std::uint64_t>(st.st_size) != size) {
    return fail(std::make_error_code(std::errc::file_exists));
  }
  // Downgrade (or take) the holder's shared lock; safe under the folder lock.
  if (::flock(fd, LOCK_SH) != 0) return fail(LastError());

  void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) return fail(LastError());

  fd_ = fd;
  data_ = static_cast<std::uint8_t*>(view);
  size_ = size;
  created_ = fresh;
  return {};
}

void SharedMemory::Close() {
  if (data_ != nullptr) ::munmap(data_, size_);
  if (fd_ >= 0) ::close(fd_);  // drops the holder's lock
  fd_ = -1;
  data_ = nullptr;
  size_ = 0;
  created_ = false;
}

}  // namespace airhop::platform
