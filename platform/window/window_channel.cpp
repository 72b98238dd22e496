#include "platform/window/window_channel.h"

#include <fcntl.h>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "platform/core/sysroot.h"

namespace airhop::platform {

namespace {

constexpr char kRequestMagic[4] = {'A', 'H', 'W', 'M'};
constexpr char kAnswerMagic[4] = {'A', 'H', 'W', 'R'};
constexpr std::size_t kMaxName = 255;

void PutLe(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t GetLe(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  return v;
}

// Reads exactly n bytes before the deadline.
bool ReadAll(int fd, std::uint8_t* p, std::size_t n, std::chrono::steady_clock::time_point deadline) {
  while (n > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t got = ::recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
    if (put <= 0) return false;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

bool FillAddress(const std::filesystem::path& path, sockaddr_un* addr) {
  const std::string s = path.string();
  if (s.size() >= sizeof addr->sun_path) return false;
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  std::memcpy(addr->sun_path, s.c_str(), s.size() + 1);
  return true;
}

// Whether an endpoint serves the socket: a live one accepts the connection (its backlog holds it
// even while its thread is busy with a message); a socket left behind refuses it. Unlike asking
// for an answer, this does not depend on how soon the live endpoint gets round to it.
bool SomeoneListens(const sockaddr_un& addr) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return true;  // cannot tell: keep the socket
  const int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  const int err = errno;
  ::close(fd);
  // EAGAIN: the live endpoint's backlog is full.
  return r == 0 || err == EAGAIN || err == EINPROGRESS;
}

// Whether the process at the other end of a connected socket runs as `uid`: the message and the
// answer are for this user's windows only, never for another's who got a socket into our folder.
bool ServedBy(int fd, uid_t uid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == uid;
}

// The folder of window endpoints of user `uid`, opened (O_PATH) after checking that it is that
// user's own and closed to others; made for the user when missing. -1 when it cannot be had. The
// folder is reached through the descriptor from then on, so a folder swapped in afterwards is not used.
int OpenGuestFolder(unsigned uid) {
  const std::filesystem::path shared = SysRoot::SocketsDir();
  if (!SysRoot::EnsureSharedDir(shared)) return -1;
  const int base = ::open(shared.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (base < 0) return -1;
  const std::string name = std::to_string(uid);
  if (::mkdirat(base, name.c_str(), 0700) == 0 && ::fchownat(base, name.c_str(), uid, static_cast<gid_t>(-1),
                                                              AT_SYMLINK_NOFOLLOW) != 0) {
    ::unlinkat(base, name.c_str(), AT_REMOVEDIR);
    ::close(base);
    return -1;
  }
  const int fd = ::openat(base, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  ::close(base);
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_uid != uid || (st.st_mode & 077) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::filesystem::path WindowSocketPath(const std::string& windowName) {
  const std::filesystem::path dir = SysRoot::WindowSocketsDir();
  if (dir.empty()) return {};
  return dir / windowName;
}

WindowEndpoint::~WindowEndpoint() { Destroy(); }

bool WindowEndpoint::Create(const std::string& windowName, Handler handler, std::optional<unsigned> guestUid) {
  Destroy();
  if (!IsSafeObjectName(windowName)) return false;
  if (guestUid == ::geteuid()) guestUid.reset();
  int dir_fd = -1;
  std::filesystem::path path;
  if (guestUid) {
    dir_fd = OpenGuestFolder(*guestUid);
    if (dir_fd < 0) return false;
    path = std::filesystem::path("/proc/self/fd") / std::to_string(dir_fd) / windowName;
  } else {
    path = WindowSocketPath(windowName);
  }
  auto fail = [dir_fd] {
    if (dir_fd >= 0) ::close(dir_fd);
    return false;
  };
  sockaddr_un addr;
  if (path.empty() || !FillAddress(path, &addr)) return fail();
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    // Only a socket of ours that nobody serves any more is replaced.
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) return fail();
    if (SomeoneListens(addr)) return fail();
    ::unlink(path.c_str());
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail();
  // Owner-only in the user's own folder; the peer check in Serve keeps other users out all the same.
  // A guest's socket must admit the guest's connect: the guest's private folder keeps others away.
  const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (bound == 0) ::chmod(path.c_str(), guestUid ? 0666 : 0600);
  if (bound != 0 || ::listen(fd, 8) != 0 || ::pipe2(wake_fds_, O_CLOEXEC) != 0) {
    ::close(fd);
    if (bound == 0) ::unlink(path.c_str());
    return fail();
  }
  handler_ = std::move(handler);
  path_ = path;
  guest_uid_ = guestUid;
  dir_fd_ = dir_fd;
  listen_fd_ = fd;
  thread_ = std::thread(&WindowEndpoint::Serve, this);
  return true;
}

void WindowEndpoint::Destroy() {
  if (listen_fd_ < 0) return;
  const char stop = 1;
  (void)!::write(wake_fds_[1], &stop, 1);
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_fds_[0]);
  ::close(wake_fds_[1]);
  listen_fd_ = wake_fds_[0] = wake_fds_[1] = -1;
  ::unlink(path_.c_str());
  path_.clear();
  if (dir_fd_ >= 0) ::close(dir_fd_);
  dir_fd_ = -1;
  guest_uid_.reset();
}

void WindowEndpoint::Serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
        (cred.uid == ::geteuid() || (guest_uid_ && cred.uid == *guest_uid_))) {
      Answer(fd);
    }
    ::close(fd);
  }
}

void WindowEndpoint::Answer(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
  std::uint8_t head[8];
  if (!ReadAll(fd, head, sizeof head, deadline) || std::memcmp(head, kRequestMagic, 4) != 0) return;
  const std::uint64_t nameLength = GetLe(head + 4, 4);
  if (nameLength > kMaxName) return;
  std::vector<std::uint8_t> rest(nameLength + 16);
  if (!ReadAll(fd, rest.data(), rest.size(), deadline)) return;
  WindowMessage message;
  message.name.assign(reinterpret_cast<const char*>(rest.data()), nameLength);
  message.wParam = GetLe(rest.data() + nameLength, 8);
  message.lParam = static_cast<std::int64_t>(GetLe(rest.data() + nameLength + 8, 8));
  bool handled = false;
  std::int64_t result = 0;
  if (!message.name.empty() && handler_) result = handler_(message, &handled);
  std::vector<std::uint8_t> answer(kAnswerMagic, kAnswerMagic + 4);
  PutLe(answer, handled ? 1 : 0, 4);
  PutLe(answer, static_cast<std::uint64_t>(result), 8);
  WriteAll(fd, answer.data(), answer.size());
}

bool SendWindowMessage(const std::string& windowName, const WindowMessage& message, std::int64_t* result,
                       bool* handled, int timeoutMs, std::optional<unsigned> serverUid) {
  if (!IsSafeObjectName(windowName) || message.name.size() > kMaxName) return false;
  sockaddr_un addr;
  const std::filesystem::path path = WindowSocketPath(windowName);
  if (path.empty() || !FillAddress(path, &addr)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ServedBy(fd, serverUid ? static_cast<uid_t>(*serverUid) : ::geteuid())) {
    std::vector<std::uint8_t> request(kRequestMagic, kRequestMagic + 4);
    PutLe(request, message.name.size(), 4);
    request.insert(request.end(), message.name.begin(), message.name.end());
    PutLe(request, message.wParam, 8);
    PutLe(request, static_cast<std::uint64_t>(message.lParam), 8);
    std::uint8_t answer[16];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (WriteAll(fd, request.data(), request.size()) && ReadAll(fd, answer, sizeof answer, deadline) &&
        std::memcmp(answer, kAnswerMagic, 4) == 0) {
      if (handled) *handled = GetLe(answer + 4, 4) != 0;
      if (result) *result = static_cast<std::int64_t>(GetLe(answer + 8, 8));
      ok = true;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace airhop::platform
