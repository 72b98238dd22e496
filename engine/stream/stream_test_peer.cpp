/*
 * Runs a receiver for the stream tests. One acceptor thread polls the listening socket and starts
 * a reader thread per connection. Each reader appends what it receives to its Conn under mutex_
 * and signals changed_, on which the Wait methods block with their predicates. stop_ ends both
 * loops, and the destructor joins the threads before it closes the descriptors.
 */
#include "engine/stream/stream_test_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/private_network.h"

namespace airhop::testing {

std::uint32_t StreamTestPeer::Address() { return Host(2); }

StreamTestPeer::StreamTestPeer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A small receive buffer, set before accept so connections inherit it: a peer that stops
  // reading soon blocks the sender.
  const int small = 4096;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = Address();
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listen_fd_, 8);
  // The socket was bound with port 0, so getsockname gives the port the kernel chose.
  socklen_t len = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread(&StreamTestPeer::AcceptLoop, this);
}

StreamTestPeer::~StreamTestPeer() {
  stop_ = true;
  // The acceptor is joined before the readers, so no Conn or reader thread can be added while the
  // readers are being joined.
  acceptor_.join();
  ::close(listen_fd_);
  for (auto& c : conns_) {
    c->reading = true;
    c->reader.join();
    if (c->fd >= 0) ::close(c->fd);
  }
}

void StreamTestPeer::AcceptLoop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 20 ms poll lets the loop notice stop_ instead of blocking in accept.
    if (::poll(&p, 1, 20) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    auto c = std::make_unique<Conn>();
    c->fd = fd;
    Conn* raw = c.get();
    {
      std::lock_guard<std::mutex> hold(mutex_);
      conns_.push_back(std::move(c));
      // The reader starts under the lock, so its first read of c->fd waits until the Conn is in
      // conns_.
      raw->reader = std::thread(&StreamTestPeer::ReadLoop, this, raw);
    }
    changed_.notify_all();
  }
}

void StreamTestPeer::ReadLoop(Conn* c) {
  std::uint8_t buf[65536];
  while (!stop_) {
    // A stopped connection leaves its data in the kernel, so the small receive buffer fills and
    // the sender's writes block.
    if (!c->reading) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    int fd;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      fd = c->fd;
    }
    if (fd < 0) return;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // End of stream, as after Close's shutdown, or an error ends the reader; the descriptor stays
    // open until the destructor.
    if (n <= 0) return;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      c->data.insert(c->data.end(), buf, buf + n);
    }
    changed_.notify_all();
  }
}

bool StreamTestPeer::WaitConnections(std::size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return conns_.size() >= count; });
}

bool StreamTestPeer::WaitBytes(std::size_t i, std::size_t bytes, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return i < conns_.size() && conns_[i]->data.size() >= bytes; });
}

std::vector<std::uint8_t> StreamTestPeer::Received(std::size_t i) {
  std::lock_guard<std::mutex> hold(mutex_);
  return i < conns_.size() ? conns_[i]->data : std::vector<std::uint8_t>{};
}

std::vector<std::vector<std::uint8_t>> StreamTestPeer::Frames(std::size_t i) {
  const std::vector<std::uint8_t> d = Received(i);
  std::vector<std::vector<std::uint8_t>> out;
  std::size_t at = 0;
  // Each frame is a 20-byte header whose bytes 16 to 19 hold the body length, big-endian; a header
  // ending 0 0 0 7 means a 27-byte frame. A partial last frame is left out.
  while (at + 20 <= d.size()) {
    const std::size_t len = (std::size_t{d[at + 16]} << 24) | (std::size_t{d[at + 17]} << 16) |
                            (std::size_t{d[at + 18]} << 8) | d[at + 19];
    if (at + 20 + len > d.size()) break;
    out.emplace_back(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + 20 + len));
    at += 20 + len;
  }
  return out;
}

void StreamTestPeer::StopReading(std::size_t i) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (i < conns_.size()) conns_[i]->reading = false;
}

void StreamTestPeer::ResumeReading(std::size_t i) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (i < conns_.size()) conns_[i]->reading = true;
}

void StreamTestPeer::Close(std::size_t i) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Shutdown rather than close, so the descriptor stays valid for the reader and the destructor.
  if (i < conns_.size() && conns_[i]->fd >= 0) ::shutdown(conns_[i]->fd, SHUT_RDWR);
}

}  // namespace airhop::testing
