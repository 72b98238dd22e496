#include "tests/support/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace airhop::testing {

std::string ReadWholeFile(const std::filesystem::path& path, FinalLink link) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (link == FinalLink::kRefuse ? O_NOFOLLOW : 0));
  if (fd < 0) return out;
  // Sized once from the file where it tells its size (a file in /proc says 0 and grows as read).
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace airhop::testing
