#include "platform/ipc/client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

namespace airhop::platform::ipc {
namespace {

std::error_code Errno(int e) { return {e, std::generic_category()}; }

timeval ToTimeval(int ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  return tv;
}

}  // namespace

Client::Client(Client&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), sequence_(other.sequence_), server_(std::move(other.server_)) {}

Client& Client::operator=(Client&& other) noexcept {
  if (this != &other) {
    Disconnect();
    fd_ = std::exchange(other.fd_, -1);
    sequence_ = other.sequence_;
    server_ = std::move(other.server_);
  }
  return *this;
}

std::error_code Client::Connect(const std::filesystem::path& path, ServerIdentity expected, int timeout_ms) {
  Disconnect();
  const std::string s = path.string();
  sockaddr_un addr{};
  if (s.empty() || s.size() >= sizeof addr.sun_path) return std::make_error_code(std::errc::filename_too_long);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return Errno(errno);
  // A Unix socket's connect waits for room in a full backlog for up to the send time-out.
  const timeval tv = ToTimeval(timeout_ms > 0 ? timeout_ms : 1);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int e = errno;
    ::close(fd);
    if (e == EAGAIN || e == EINPROGRESS) e = ETIMEDOUT;
    if (e == EACCES || e == EPERM) e = EACCES;
    return Errno(e);
  }
  PeerCredentials server;
  if (std::error_code ec = ReadPeerCredentials(fd, &server)) {
    ::close(fd);
    return ec;
  }
  if (!ServerMatches(server, expected)) {
    ::close(fd);
    return std::make_error_code(std::errc::permission_denied);
  }
  fd_ = fd;
  server_ = std::move(server);
  return {};
}

void Client::Disconnect() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  server_ = PeerCredentials{};
}

MessageWriter Client::NewRequest(std::uint32_t method) { return MessageWriter(Kind::kRequest, method, ++sequence_); }

std::error_code Client::Call(const MessageWriter& request, Message* reply, int timeout_ms) {
  if (fd_ < 0) return std::make_error_code(std::errc::not_connected);
  if (!request.ok()) return std::make_error_code(std::errc::invalid_argument);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  const auto& bytes = request.bytes();
  for (;;) {
    const ssize_t put = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (put == static_cast<ssize_t>(bytes.size())) break;
    if (put < 0 && errno == EINTR) continue;
    const int e = put < 0 ? errno : EMSGSIZE;
    if (e == EAGAIN) return std::make_error_code(std::errc::timed_out);
    Disconnect();
    return e == EPIPE || e == ECONNRESET ? std::make_error_code(std::errc::connection_reset) : Errno(e);
  }
  std::vector<std::uint8_t> buffer(kMaxMessageBytes + 1);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::make_error_code(std::errc::timed_out);
    pollfd pfd{fd_, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::make_error_code(std::errc::timed_out);
    iovec io{buffer.data(), buffer.size()};
    msghdr header{};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    const ssize_t got = ::recvmsg(fd_, &header, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) {
      Disconnect();
      return std::make_error_code(std::errc::connection_reset);
    }
    if ((header.msg_flags & MSG_TRUNC) != 0) return std::make_error_code(std::errc::bad_message);
    const ParseResult parsed = Parse({buffer.data(), static_cast<std::size_t>(got)}, reply);
    if (parsed == ParseResult::kMalformed || reply->kind != Kind::kReply) {
      return std::make_error_code(std::errc::bad_message);
    }
    if (reply->sequence != request.sequence() || reply->method != request.method()) continue;  // a late one
    if (parsed == ParseResult::kUnsupportedVersion) reply->status = Status::kUnsupportedVersion;
    return {};
  }
}

}  // namespace airhop::platform::ipc
