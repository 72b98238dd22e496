#include "tests/support/machine_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace airhop::testing {

namespace {

// The folder is shared by every user, as /tmp is: sticky and writable by all, never a link.
bool LockFolder(const char* folder) {
  if (::mkdir(folder, 01777) == 0) {
    ::chmod(folder, 01777);  // past the umask
    return true;
  }
  struct stat st{};
  return errno == EEXIST && ::lstat(folder, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int TryMachineLock(const char* folder, const std::string& name, bool closeOnExec) {
  if (!LockFolder(folder)) return -1;
  const std::string path = std::string(folder) + "/" + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | (closeOnExec ? O_CLOEXEC : 0), 0644);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  ::close(fd);
  return -1;
}

}  // namespace airhop::testing
