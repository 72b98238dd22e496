/*
 * Wraps IPv4 TCP stream sockets kept in non-blocking mode, for threads that wait for readiness
 * with poll themselves. A TcpSocket either adopts a connected descriptor or creates and binds its
 * own. It then connects in two steps: StartConnect begins the handshake, and once the descriptor
 * is writable FinishConnect reads the outcome. SendAll and Recv turn non-blocking results into
 * whole-buffer sends under one deadline, and into byte counts or the kWouldBlock and kError codes.
 * TcpListener accepts descriptors that are already non-blocking and close-on-exec, ready for the
 * TcpSocket constructor.
 */
#include "platform/net/tcp_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>

#include "platform/net/ipv4.h"

namespace airhop::platform::net {

namespace {

// The other status flags are read first and kept; if F_GETFL fails, the descriptor is left
// unchanged.
void MakeNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Gives the remote end (peer true) or the local end in network byte order, or 0 when the call
// fails or the socket is not AF_INET.
std::uint32_t AddressOf(int fd, bool peer) {
  sockaddr_in sa{};
  socklen_t len = sizeof(sa);
  int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len)
                : ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return rc == 0 && sa.sin_family == AF_INET ? sa.sin_addr.s_addr : 0;
}

}  // namespace

TcpSocket::TcpSocket(int fd) : fd_(fd) {
  if (fd_.valid()) MakeNonBlocking(fd_.get());
}

bool TcpSocket::Create(std::uint32_t bind_ip) {
  fd_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd_.valid()) return false;
  sockaddr_in sa = MakeSockAddr(bind_ip, 0);
  if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
    // Reset closes the descriptor, which may change errno, so the bind error is saved and put back
    // for the caller.
    int saved = errno;
    fd_.Reset();
    errno = saved;
    return false;
  }
  return true;
}

int TcpSocket::StartConnect(std::uint32_t ip, std::uint16_t port) {
  sockaddr_in sa = MakeSockAddr(ip, port);
  // On a non-blocking socket connect normally fails with EINPROGRESS, which is returned as is for
  // the caller to wait on.
  if (::connect(fd_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0) return 0;
  return errno;
}

int TcpSocket::FinishConnect() {
  int error = 0;
  socklen_t len = sizeof(error);
  // SO_ERROR holds the deferred result of the connect, and reading it clears it.
  if (::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0) return errno;
  return error;
}

bool TcpSocket::SetNoDelay() {
  int on = 1;
  return ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) == 0;
}

bool TcpSocket::SetSendBuffer(int bytes) {
  return ::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes)) == 0;
}

bool TcpSocket::SendAll(const void* data, std::size_t size, int timeout_ms) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // The deadline covers the whole buffer, not each wait: with 1000 ms, if the first wait takes 600
  // ms, the next poll waits at most about 400 ms.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::size_t sent = 0;
  while (sent < size) {
    // MSG_NOSIGNAL makes writing to a closed peer fail with EPIPE instead of raising SIGPIPE.
    ssize_t n = ::send(fd_.get(), bytes + sent, size - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 is not an error here; like EAGAIN it falls through to the wait.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                      std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      errno = ETIMEDOUT;
      return false;
    }
    // Waits until the socket takes more data or the remaining time runs out; the loop then retries
    // send and checks the deadline again.
    pollfd p{fd_.get(), POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
  return true;
}

ssize_t TcpSocket::Recv(void* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::recv(fd_.get(), buffer, size, 0);
    // 0 is the peer having closed its end, which equals kClosed.
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kWouldBlock;
    return kError;
  }
}

std::uint32_t TcpSocket::PeerIp() const { return AddressOf(fd_.get(), true); }
std::uint32_t TcpSocket::LocalIp() const { return AddressOf(fd_.get(), false); }

void TcpSocket::ShutdownBoth() {
  if (fd_.valid()) ::shutdown(fd_.get(), SHUT_RDWR);
}

bool TcpListener::Listen(std::uint32_t ip, std::uint16_t port, int backlog) {
  fd_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd_.valid()) return false;
  // SO_REUSEADDR lets the port be bound again while old connections on it linger; if setting it
  // fails, that is not treated as an error.
  int on = 1;
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in sa = MakeSockAddr(ip, port);
  if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 ||
      ::listen(fd_.get(), backlog) != 0) {
    fd_.Reset();
    return false;
  }
  return true;
}

int TcpListener::Accept(std::uint32_t* peer_ip) {
  sockaddr_in sa{};
  socklen_t len = sizeof(sa);
  // accept4 sets non-blocking and close-on-exec on the new descriptor in the same call.
  int fd = ::accept4(fd_.get(), reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd >= 0 && peer_ip != nullptr) *peer_ip = sa.sin_addr.s_addr;
  return fd;
}

std::uint16_t TcpListener::LocalPort() const {
  sockaddr_in sa{};
  socklen_t len = sizeof(sa);
  // Reads back the bound port, which is how a listener bound to port 0 learns the port the kernel
  // chose; 0 when the call fails.
  if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

}  // namespace airhop::platform::net
