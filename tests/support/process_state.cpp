#include "tests/support/process_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace airhop::testing {

// Read with read(2): a process reaped between the open and the read fails the read with ESRCH,
// which a stream buffer turns into an exception.
char ProcessState(pid_t pid) {
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[512];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (got <= 0) return 0;
  const std::string stat(buffer, static_cast<std::size_t>(got));
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

}  // namespace airhop::testing
