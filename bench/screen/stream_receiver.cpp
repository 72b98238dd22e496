/*
 * Accepts two TCP connections on one listening socket and reads each on a thread of its own: the
 * first as picture frames, whose rectangles are walked by their declared sizes and logged as
 * Picture entries, the second as audio frames logged as SoundFrame entries. Start opens the socket
 * and launches the accepting thread. Stop sets stop_, which every loop checks, then joins the
 * three threads. Both readers go through a SocketReader that shares stop_. A broken picture stream
 * leaves its reason in error_ and sets ended_, after which error() reports it.
 */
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
  // The first two bytes give 7 bits each and the third gives the high bits. For example, bytes
  // 0x85 0x01 0x00 give 5 | 1 << 7 = 133.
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
  // If parsing the address, bind or listen fails, the socket is closed and listen_ is reset to -1,
  // so Stop does not close it a second time.
  if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
      ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 4) != 0) {
    ::close(listen_);
    listen_ = -1;
    return false;
  }
  // The accepting thread starts only once listen has succeeded, so Accept always polls a listening
  // descriptor.
  accept_ = std::thread([this] { Accept(); });
  return true;
}

void StreamReceiver::Stop() {
  stop_ = true;
  // A thread is joined only if it was ever started; the readers leave their loops once they see
  // stop_.
  for (std::thread* t : {&accept_, &image_, &sound_thread_})
    if (t->joinable()) t->join();
  if (listen_ >= 0) ::close(listen_);
  listen_ = -1;
}

void StreamReceiver::Accept() {
  // The first connection carries the pictures, the second the sound; any later one is refused.
  while (!stop_.load()) {
    // A 50 ms poll keeps accept4 from blocking, so the loop notices stop_ within about that time.
    pollfd p{listen_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A reader thread stays joinable after it finishes until Stop joins it. So once the picture
    // thread exists, later connections go to the sound slot or are closed.
    if (!image_.joinable()) {
      image_ = std::thread([this, fd] { ReadImages(fd); });
    } else if (!sound_thread_.joinable()) {
      sound_thread_ = std::thread([this, fd] { ReadSound(fd); });
    } else {
      ::close(fd);
    }
  }
}

void StreamReceiver::ReadImages(int fd) {
  SocketReader reader(fd, stop_);
  while (!stop_.load() && ReadFrame(reader)) {
  }
  ::close(fd);
  // This is set after ReadFrame has written error_, so error() on another thread returns the
  // reason only once it is complete.
  ended_ = true;
}

// Audio frames: type 0xC9, the PCM byte count (32 bits, little-endian), the PCM.
void StreamReceiver::ReadSound(int fd) {
  SocketReader in(fd, stop_);
  for (bool ok = true; ok && !stop_.load();) {
    const std::uint8_t type = in.U8(&ok);
    const std::uint32_t n = in.Le32(&ok);
    // A wrong type byte or a short read ends the loop. The PCM itself is skipped and only its size
    // is kept.
    ok = ok && type == 0xC9 && in.Skip(n);
    if (!ok) break;
    const SoundFrame f{Clock::now(), n};
    sound_.Add(f);
    // The file is opened once, on the first audio frame of the process. Each line holds the
    // arrival time in milliseconds and the PCM byte count.
    static std::FILE* const file = [] {
      const char* name = std::getenv("AIRHOP_BENCH_SOUND");
      return name != nullptr ? std::fopen(name, "w") : nullptr;
    }();
    if (file)
      std::fprintf(file, "%.3f %u\n", std::chrono::duration<double, std::milli>(f.arrived.time_since_epoch()).count(), n);
  }
  ::close(fd);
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
  // The first 8 of the 20 header bytes are the tag. Bytes 16 to 19 hold the big-endian count of
  // bytes after the header; for example, 00 00 01 00 is 256.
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
    // One byte after the type is skipped before the 16-bit rectangle count.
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
        // RAW takes 4 bytes per pixel, so a 64x32 box takes 8192 bytes.
        ok = ok && in.Skip(static_cast<std::size_t>(b.w) * b.h * 4);
        picture.boxes.push_back(b);
        // The traced size adds the 12-byte rectangle header (four 16-bit fields and the 32-bit
        // encoding) to what the body took.
        Trace(b, -1, in.consumed() - at + 12);
        continue;
      }
      const std::uint8_t control = in.U8(&ok);
      // Each control byte fixes how the body's length is found: a three-byte compact length, a
      // fixed prefix and then a length, or a 32-bit length.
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
      // lossy stays set once any rectangle of the picture has used 0x90, 0xA0 or 0xF0.
      picture.lossy = picture.lossy || control == 0x90 || control == 0xA0 || control == 0xF0;
      picture.boxes.push_back(b);
      Trace(b, control, in.consumed() - at + 12);
    }
  } else {
    // The type byte has already been read, so one byte fewer is skipped.
    ok = ok && in.Skip(length - 1);  // a resolution change
  }
  // What the rectangles took must equal the declared length exactly. A frame that is too short or
  // too long ends the stream.
  if (!ok || in.consumed() - start != length) {
    error_ = "frame framing";
    return false;
  }
  picture.arrived = Clock::now();
  // The logged size includes the 20-byte header.
  picture.bytes = length + sizeof head;
  if (std::FILE* file = TraceFile(); file != nullptr && type == 0) std::fputs("picture\n", file);
  // Frames of other types are read and checked but not logged.
  if (type == 0) log_.Add(std::move(picture));
  return true;
}

}  // namespace airhop::bench
