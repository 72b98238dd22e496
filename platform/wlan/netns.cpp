#include "platform/wlan/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace airhop::platform::wlan {
namespace {

std::error_code Errno(int e) { return {e, std::generic_category()}; }

std::string PathOf(const std::string& name) { return std::string(kNetnsDir) + "/" + name; }

// Mounts made below the folder must reach every mount namespace, so the folder is a shared mount
// point of its own (made one by binding it onto itself the first time).
std::error_code ShareNetnsDir() {
  if (::mkdir(kNetnsDir, 0755) != 0 && errno != EEXIST) return Errno(errno);
  if (::mount("", kNetnsDir, "none", MS_SHARED | MS_REC, nullptr) == 0) return {};
  if (errno != EINVAL) return Errno(errno);
  if (::mount(kNetnsDir, kNetnsDir, "none", MS_BIND | MS_REC, nullptr) != 0) return Errno(errno);
  if (::mount("", kNetnsDir, "none", MS_SHARED | MS_REC, nullptr) != 0) return Errno(errno);
  return {};
}

}  // namespace

std::error_code CreateNamedNetns(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    return std::make_error_code(std::errc::invalid_argument);
  if (auto error = ShareNetnsDir()) return error;
  const std::string path = PathOf(name);
  int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0);
  if (fd < 0) return Errno(errno);
  ::close(fd);
  // A short-lived thread makes the namespace and pins it with the bind mount.
  int error = 0;
  std::thread([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      error = errno;
      return;
    }
    if (::mount("/proc/thread-self/ns/net", path.c_str(), "none", MS_BIND, nullptr) != 0) error = errno;
  }).join();
  if (error != 0) {
    ::unlink(path.c_str());
    return Errno(error);
  }
  return {};
}

std::error_code DeleteNamedNetns(const std::string& name) {
  const std::string path = PathOf(name);
  if (::umount2(path.c_str(), MNT_DETACH) != 0 && errno != EINVAL && errno != ENOENT) return Errno(errno);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Errno(errno);
  return {};
}

net::UniqueFd OpenNamedNetns(const std::string& name) {
  return net::UniqueFd(::open(PathOf(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
}

net::UniqueFd OpenOwnNetns() { return net::UniqueFd(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)); }

}  // namespace airhop::platform::wlan
