/*
 * Stores and reads an entry's read-only and hidden bits. On a FAT volume it uses the FAT attribute
 * ioctl; elsewhere it writes a one-byte user extended attribute, and read-only also strips the
 * write bits from the mode. The path calls open the entry without following a link, and every
 * change or read then goes through that one descriptor.
 */
#include "tools/maintenance/key_attributes.h"

#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include "platform/net/unique_fd.h"

namespace airhop {
namespace {

constexpr char kXattr[] = "user.fat_attrib";
// Compared with statfs's f_type to tell a FAT (msdos) volume.
constexpr long kMsdosMagic = 0x4d44;

platform::net::UniqueFd OpenNoFollow(const std::filesystem::path& path) {
  // O_PATH would not take ioctls; a folder opens read-only, a file too (no write needed for either).
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  return platform::net::UniqueFd(fd);
}

// A failing fstatfs counts as not FAT, so the extended attribute path is taken.
bool IsFat(int fd) {
  struct statfs fs {};
  return ::fstatfs(fd, &fs) == 0 && fs.f_type == kMsdosMagic;
}

}  // namespace

bool SetKeyAttributes(const std::filesystem::path& path, std::uint8_t attributes) {
  const platform::net::UniqueFd fd = OpenNoFollow(path);
  return fd.valid() && SetKeyAttributes(fd.get(), attributes);
}

bool SetKeyAttributes(int fd, std::uint8_t attributes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  const bool folder = S_ISDIR(st.st_mode);
  if (!folder && !S_ISREG(st.st_mode)) return false;
  // Bits other than read-only and hidden are dropped: 0x13 becomes 0x03.
  std::uint8_t bits = attributes & (kAttrReadOnly | kAttrHidden);
  if (IsFat(fd)) {
    // The FAT ioctl needs the directory bit kept on folders, and it takes a 32-bit value.
    std::uint32_t fat = bits | (folder ? kAttrDirectory : 0);
    return ::ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &fat) == 0;
  }
  // Read-only is also the mode: no write bit for anybody; clearing it gives the owner's back.
  const mode_t mode = (bits & kAttrReadOnly) ? (st.st_mode & 07555) : (st.st_mode | S_IWUSR);
  // fchmod is skipped when nothing changes. Example: 0644 with read-only gives 0644 & 07555 =
  // 0444; clearing it gives 0444 | S_IWUSR = 0644.
  if ((mode & 07777) != (st.st_mode & 07777) && ::fchmod(fd, mode & 07777) != 0) return false;
  if (bits == 0) {
    // A missing attribute, or a file system without user attributes, already means no bits.
    if (::fremovexattr(fd, kXattr) != 0 && errno != ENODATA && errno != ENOTSUP) return false;
    return true;
  }
  return ::fsetxattr(fd, kXattr, &bits, 1, 0) == 0;
}

int GetKeyAttributes(const std::filesystem::path& path) {
  const platform::net::UniqueFd fd = OpenNoFollow(path);
  if (!fd.valid()) return -1;
  if (IsFat(fd.get())) {
    std::uint32_t fat = 0;
    if (::ioctl(fd.get(), FAT_IOCTL_GET_ATTRIBUTES, &fat) != 0) return -1;
    // The directory bit is masked off: a FAT value of 0x12 reads as 0x02.
    return static_cast<int>(fat & (kAttrReadOnly | kAttrHidden));
  }
  std::uint8_t bits = 0;
  const ssize_t n = ::fgetxattr(fd.get(), kXattr, &bits, 1);
  if (n == 1) return bits & (kAttrReadOnly | kAttrHidden);
  // A missing attribute or no attribute support reads as 0. An empty value or any other error
  // gives -1.
  return (n < 0 && (errno == ENODATA || errno == ENOTSUP)) ? 0 : -1;
}

}  // namespace airhop
