/*
 * Mounts a tmpfs of a fixed size on a test folder so that writes there can run out of space. Fill
 * fills it with one file, and Free deletes that file.
 */
#include "tests/support/small_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace airhop::testing {

SmallDisk::SmallDisk(std::filesystem::path folder, std::size_t bytes) : folder_(std::move(folder)) {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  // tmpfs takes the size in bytes and rounds it to whole pages.
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("airhop-small-disk", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    // On failure, mounted_ stays false, so the destructor unmounts nothing.
    error_ = std::string("no tmpfs at ") + folder_.string() + ": " + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

SmallDisk::~SmallDisk() {
  // Lazily: a descriptor the test leaves open does not keep the mount.
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

bool SmallDisk::Fill() {
  const int fd = ::open((folder_ / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::vector<char> page(4096, 'x');
  ssize_t put;
  do {
    put = ::write(fd, page.data(), page.size());
  } while (put > 0 || (put < 0 && errno == EINTR));
  // True only when the disk ran out of space, not when writing failed for another reason.
  const bool full = errno == ENOSPC;
  ::close(fd);
  return full;
}

void SmallDisk::Free() { ::unlink((folder_ / "filler").c_str()); }

}  // namespace airhop::testing
