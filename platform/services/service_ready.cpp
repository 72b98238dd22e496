#include "platform/services/service_ready.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace airhop::platform {

bool ReportServiceReady() {
  const char* value = std::getenv("AIRHOP_READY_FD");
  if (value == nullptr) return false;
  const std::string text = value;
  ::unsetenv("AIRHOP_READY_FD");
  char* end = nullptr;
  const long fd = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || fd < 0 || fd > 1024) return false;
  // Only a pipe: a descriptor of that number that is something else is not ours to write to.
  struct stat st {};
  if (::fstat(static_cast<int>(fd), &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
  const char ready = '1';
  ssize_t put;
  do {
    put = ::write(static_cast<int>(fd), &ready, 1);
  } while (put < 0 && errno == EINTR);
  ::close(static_cast<int>(fd));
  return put == 1;
}

}  // namespace airhop::platform
