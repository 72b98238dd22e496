#include "tests/support/no_session_bus.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace airhop::testing {

bool MakeSilentSessionBus(const std::filesystem::path& runtime, uid_t uid) {
  const std::string path = (runtime / "bus").string();
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Bound and closed at once: the socket file stays, and a connection to it is refused.
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound && ::lchown(path.c_str(), uid, static_cast<gid_t>(-1)) == 0;
}

}  // namespace airhop::testing
