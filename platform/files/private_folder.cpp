/*
 * Makes or opens a folder and accepts it only after checks made on the open descriptor, so the
 * folder that was checked is the folder that is returned.
 */
#include "platform/files/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace airhop::platform {

using net::UniqueFd;

bool IsPrivateFolder(int fd, std::string* failure) {
  struct stat st {};
  const char* why = nullptr;
  if (::fstat(fd, &st) != 0) {
    why = std::strerror(errno);
  } else if (!S_ISDIR(st.st_mode)) {
    why = "not a folder";
  } else if (st.st_uid != ::geteuid()) {
    why = "owned by another user";
  } else if ((st.st_mode & 07777) != 0700) {
    why = "others may enter it";
  }
  if (why != nullptr && failure != nullptr) *failure = why;
  return why == nullptr;
}

UniqueFd OpenPrivateFolder(const std::filesystem::path& path, std::string* failure) {
  // An existing entry is not refused here; the open and the checks below decide.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    if (failure != nullptr) *failure = path.string() + ": " + std::strerror(errno);
    return {};
  }
  // O_NOFOLLOW makes a link at the path fail with ELOOP instead of opening its target.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    if (failure != nullptr) *failure = path.string() + ": " + (errno == ELOOP || errno == ENOTDIR ? "a link or no folder" : std::strerror(errno));
    return {};
  }
  std::string why;
  if (!IsPrivateFolder(fd.get(), &why)) {
    if (failure != nullptr) *failure = path.string() + ": " + why;
    return {};
  }
  return fd;
}

}  // namespace airhop::platform
