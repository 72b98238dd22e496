#include "bench/screen/stream_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/screen/socket_reader.h"

namespace airhop::bench {

namespace {

// The compact length of the stream format: always three bytes.
std::uint32_t CompactLength(SocketReader& in, bool* ok) {
  const std::uint32_t b0 = in.U8(ok), b1 = in.U8(ok), b2 = in.U8(ok);
  return (b0 & 0x7F) | ((b1 & 0x7F) << 7) | (b2 << 14);
}

}  // namespace

StreamReceiver::~StreamReceiver() { Stop(); }

bool StreamReceiver::Start(const std::string& address, std::uint16_t port) {
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
      ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 4) != 0) {
    ::close(listen_);
    listen_ = -1;
    return false;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

void StreamReceiver::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listen_ >= 0) ::close(listen_);
  listen_ = -1;
}

void StreamReceiver::Run() {
  // The first connection carries the pictures; any later one (sound) is read and dropped.
  int image = -1;
  std::vector<int> others;
  std::unique_ptr<SocketReader> reader;
  while (!stop_.load()) {
    std::vector<pollfd> fds{{listen_, POLLIN, 0}};
    for (int o : others) fds.push_back({o, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), image < 0 ? 50 : 0) > 0) {
      if (fds[0].revents & POLLIN) {
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0 && image < 0) {
          image = fd;
          reader = std::make_unique<SocketReader>(image, stop_);
        } else if (fd >= 0) {
          others.push_back(fd);
        }
      }
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char sink[65536];
        if (::recv(fds[i].fd, sink, sizeof sink, MSG_DONTWAIT) == 0) {
          ::close(fds[i].fd);
          std::erase(others, fds[i].fd);
        }
      }
    }
    if (reader && !ReadFrame(*reader)) break;
  }
  if (image >= 0) ::close(image);
  for (int o : others) ::close(o);
  ended_ = true;
}

// With $AIRHOP_BENCH_RECTS naming a file, each rectangle's place, control byte (-1: RAW) and bytes
// are appended to it, and a line "picture" after each picture's rectangles, to see where the bytes
// and the area of a workload go.
static std::FILE* TraceFile() {
  static std::FILE* const file = [] {
    const char* name = std::getenv("AIRHOP_BENCH_RECTS");
    return name != nullptr ? std::fopen(name, "w") : nullptr;
  }();
  return file;
}

void StreamReceiver::Trace(const Box& b, int control, std::size_t bytes) {
  if (std::FILE* file = TraceFile()) std::fprintf(file, "%d %d %d %d %d %zu\n", b.x, b.y, b.w, b.h, control, bytes);
}

// Reads one frame; false when the stream ends or breaks.
bool StreamReceiver::ReadFrame(SocketReader& in) {
  bool ok = true;
  std::uint8_t head[20];
  if (!in.Read(head, sizeof head)) {
    error_ = "connection ended";
    return false;
  }
  if (std::memcmp(head, "TRRD0600", 8) != 0) {
    error_ = "frame header";
    return false;
  }
  const std::size_t length = (std::size_t{head[16]} << 24) | (std::size_t{head[17]} << 16) |
                             (std::size_t{head[18]} << 8) | head[19];
  const std::size_t start = in.consumed();
  Picture picture;
  const std::uint8_t type = in.U8(&ok);
  if (type == 0) {
    in.Skip(1);
    const std::uint16_t count = in.Be16(&ok);
    for (int i = 0; ok && i < count; ++i) {
      Box b;
      b.x = in.Be16(&ok);
      b.y = in.Be16(&ok);
      b.w = in.Be16(&ok);
      b.h = in.Be16(&ok);
      const std::uint32_t encoding = in.Be32(&ok);
      const std::size_t at = in.consumed();
      if (encoding == 0) {
        ok = ok && in.Skip(static_cast<std::size_t>(b.w) * b.h * 4);
        picture.boxes.push_back(b);
        Trace(b, -1, in.consumed() - at + 12);
        continue;
      }
      const std::uint8_t control = in.U8(&ok);
      switch (control) {
        case 0x00: case 0x90: case 0xB0: case 0xC0:
          ok = ok && in.Skip(CompactLength(in, &ok));
          break;
        case 0xA0:
          ok = ok && in.Skip(4) && in.Skip(CompactLength(in, &ok));
          break;
        case 0xD0:
          ok = ok && in.Skip(11) && in.Skip(in.Be32(&ok));
          break;
        case 0xE0: case 0xF0:
          // Half the rows in the common header; the full height follows the width.
          ok = ok && in.Skip(3);
          b.h = in.Be16(&ok);
          ok = ok && in.Skip(6) && in.Skip(in.Le32(&ok));
          break;
        default:
          ok = false;
      }
      picture.lossy = picture.lossy || control == 0x90 || control == 0xA0 || control == 0xF0;
      picture.boxes.push_back(b);
      Trace(b, control, in.consumed() - at + 12);
    }
  } else {
    ok = ok && in.Skip(length - 1);  // a resolution change
  }
  if (!ok || in.consumed() - start != length) {
    error_ = "frame framing";
    return false;
  }
  picture.arrived = Clock::now();
  picture.bytes = length + sizeof head;
  if (std::FILE* file = TraceFile(); file != nullptr && type == 0) std::fputs("picture\n", file);
  if (type == 0) log_.Add(std::move(picture));
  return true;
}

}  // namespace airhop::bench
