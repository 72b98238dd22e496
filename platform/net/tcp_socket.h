// Non-blocking TCP sockets for threads that wait with poll() in place of the class library's
// asynchronous sockets. Sends loop until every byte is out (MSG_NOSIGNAL, bounded by a time-out).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/net/unique_fd.h"

namespace airhop::platform::net {

class TcpSocket {
 public:
  // Results of Recv besides a byte count.
  static constexpr ssize_t kClosed = 0;
  static constexpr ssize_t kError = -1;
  static constexpr ssize_t kWouldBlock = -2;

  TcpSocket() = default;
  // Adopts a connected (for example accepted) socket and makes it non-blocking.
  explicit TcpSocket(int fd);

  // A stream socket bound to ip (any port). False with errno set on failure.
  bool Create(std::uint32_t bind_ip);
  // 0 when connected at once, EINPROGRESS while the connect goes on (wait for POLLOUT, then
  // FinishConnect), otherwise the error.
  int StartConnect(std::uint32_t ip, std::uint16_t port);
  // The outcome of a pending connect: 0 or the socket error.
  int FinishConnect();

  bool SetNoDelay();
  bool SetSendBuffer(int bytes);
  // Sends every byte; waits for room at most timeout_ms in total. False on any error or time-out.
  bool SendAll(const void* data, std::size_t size, int timeout_ms);
  // A byte count, kClosed, kError (errno set) or kWouldBlock.
  ssize_t Recv(void* buffer, std::size_t size);

  std::uint32_t PeerIp() const;
  std::uint32_t LocalIp() const;
  void ShutdownBoth();
  void Close() { fd_.Reset(); }
  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

class TcpListener {
 public:
  bool Listen(std::uint32_t ip, std::uint16_t port, int backlog);
  // An accepted socket (>= 0), -1 when none is waiting (errno EAGAIN) or on error.
  int Accept(std::uint32_t* peer_ip);
  void Close() { fd_.Reset(); }
  int fd() const { return fd_.get(); }
  std::uint16_t LocalPort() const;

 private:
  UniqueFd fd_;
};

}  // namespace airhop::platform::net
