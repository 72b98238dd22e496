// Exact reads from a stream socket through a buffer, giving up when the owner asks it to stop.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace airhop::bench {

class SocketReader {
 public:
  SocketReader(int fd, const std::atomic<bool>& stop) : fd_(fd), stop_(stop), buffer_(1 << 20) {}

  // Copies the next n bytes to `out` (or skips them when out is null); false at the end of the
  // stream or when stopped.
  bool Read(void* out, std::size_t n) {
    auto* to = static_cast<std::uint8_t*>(out);
    while (n > 0) {
      if (begin_ == end_ && !Fill()) return false;
      const std::size_t take = std::min(n, end_ - begin_);
      if (to) {
        std::memcpy(to, buffer_.data() + begin_, take);
        to += take;
      }
      begin_ += take;
      n -= take;
      consumed_ += take;
    }
    return true;
  }
  bool Skip(std::size_t n) { return Read(nullptr, n); }
  std::uint8_t U8(bool* ok) {
    std::uint8_t v = 0;
    *ok = *ok && Read(&v, 1);
    return v;
  }
  std::uint16_t Be16(bool* ok) {
    std::uint8_t b[2] = {};
    *ok = *ok && Read(b, 2);
    return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
  }
  std::uint32_t Be32(bool* ok) {
    std::uint8_t b[4] = {};
    *ok = *ok && Read(b, 4);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
  }
  std::uint32_t Le32(bool* ok) {
    std::uint8_t b[4] = {};
    *ok = *ok && Read(b, 4);
    return (std::uint32_t{b[3]} << 24) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[1]} << 8) | b[0];
  }
  // Bytes taken out so far.
  std::size_t consumed() const { return consumed_; }

 private:
  bool Fill() {
    begin_ = end_ = 0;
    while (!stop_.load()) {
      pollfd p{fd_, POLLIN, 0};
      const int r = ::poll(&p, 1, 50);
      if (r < 0) return false;
      if (r == 0) continue;
      const ssize_t got = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
      if (got <= 0) return false;
      end_ = static_cast<std::size_t>(got);
      return true;
    }
    return false;
  }

  int fd_;
  const std::atomic<bool>& stop_;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0, end_ = 0;
  std::size_t consumed_ = 0;
};

}  // namespace airhop::bench
