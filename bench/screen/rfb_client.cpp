/*
 * Speaks the client side of RFB over one TCP connection. Start runs the whole handshake on the
 * caller's thread, sends SetEncodings and a first non-incremental update request, then hands the
 * socket to a thread running Run. Run reads server messages and walks each framebuffer update
 * rectangle by rectangle, skipping every payload byte. It logs a Picture once the update's last
 * byte is in, after asking for the next incremental update. A read or framing failure ends the
 * thread and leaves a reason for error(). Stop sets stop_, joins the thread and closes the socket.
 */
#include "bench/screen/rfb_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "bench/screen/socket_reader.h"

namespace airhop::bench {

namespace {

constexpr std::int32_t kEncodingRaw = 0;
constexpr std::int32_t kEncodingTight = 7;
// Pseudo-encodings are these bases plus a level, so quality 80 asks for -512 + 80 = -432.
constexpr std::int32_t kFineQuality0 = -512;
constexpr std::int32_t kSubsampling0 = -768;
constexpr std::int32_t kCompressLevel0 = -256;

bool SendAll(int fd, const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    // MSG_NOSIGNAL turns a peer that has closed into a failed send instead of a SIGPIPE. A short
    // write continues from where it stopped.
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

void PutBe16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

void PutBe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// Tight's compact length: 1 to 3 bytes, 7 bits each but the last.
std::uint32_t CompactLength(SocketReader& in, bool* ok) {
  // The first two bytes give 7 bits each, with a high bit that says another byte follows. A third
  // byte is used whole, from bit 14. Example: 0x90 0x01 gives 0x10 | 1 << 7 = 144.
  std::uint32_t len = 0;
  for (int i = 0; i < 3; ++i) {
    const std::uint8_t b = in.U8(ok);
    if (i == 2) {
      len |= std::uint32_t{b} << 14;
      break;
    }
    len |= std::uint32_t{b & 0x7Fu} << (7 * i);
    if (!(b & 0x80)) break;
  }
  return len;
}

}  // namespace

RfbClient::~RfbClient() { Stop(); }

// ended_ is set only after error_ is written, so a reason is returned only once Run has finished
// writing it. Before that the string is empty.
std::string RfbClient::error() const { return ended_.load() ? error_ : std::string(); }

bool RfbClient::Start(const std::string& address, std::uint16_t port, const Options& options, int waitMs) {
  options_ = options;
  const auto giveUp = Clock::now() + std::chrono::milliseconds(waitMs);
  // Each failed connect closes its socket and retries after 50 ms until waitMs has passed. An
  // address that is not IPv4 dotted text fails at once.
  for (;;) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) return false;
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) break;
    ::close(fd_);
    fd_ = -1;
    if (Clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // TCP_NODELAY sends the small update requests at once instead of holding them back under Nagle's
  // algorithm.
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  SocketReader in(fd_, stop_);
  bool ok = true;
  char version[12];
  // Any 3.x server version is accepted and answered with 3.8, whose handshake the following steps
  // follow: a list of security types, then a 4-byte result.
  ok = in.Read(version, 12) && std::memcmp(version, "RFB 003.", 8) == 0 && SendAll(fd_, "RFB 003.008\n", 12);
  const std::uint8_t types = in.U8(&ok);
  bool none = false;
  for (int i = 0; ok && i < types; ++i) none = none || in.U8(&ok) == 1;
  const std::uint8_t choose = 1;
  // Security type 1 (None) must be among the types offered; otherwise Start fails.
  ok = ok && none && SendAll(fd_, &choose, 1);
  // A SecurityResult of 0 means success.
  ok = ok && in.Be32(&ok) == 0;
  const std::uint8_t shared = 1;
  // ClientInit with the shared flag set to 1, so the server keeps its other viewers connected.
  ok = ok && SendAll(fd_, &shared, 1);
  width_ = in.Be16(&ok);
  height_ = in.Be16(&ok);
  std::uint8_t format[16];
  ok = ok && in.Read(format, sizeof format);
  // The server's own format is kept: 32 bits per pixel, depth 24, so Tight pixels are 3 bytes.
  ok = ok && format[0] == 32 && format[1] == 24 && format[3] != 0;
  const std::uint32_t nameLength = in.Be32(&ok);
  // The desktop name is read past, unused.
  ok = ok && in.Skip(nameLength);
  if (!ok) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  // Tight is the only real encoding asked for, followed by the quality, subsampling and
  // compression-level pseudo-encodings. Run fails on any rectangle that is neither Raw nor Tight.
  const std::int32_t encodings[] = {kEncodingTight, kFineQuality0 + options_.jpegQuality,
                                    kSubsampling0 + options_.subsampling, kCompressLevel0 + options_.compressLevel};
  std::vector<std::uint8_t> msg(4 + 4 * std::size(encodings));
  // SetEncodings layout: type 2, a padding byte, the count at offset 2, then each encoding as a
  // big-endian 32-bit value.
  msg[0] = 2;
  PutBe16(&msg[2], static_cast<std::uint32_t>(std::size(encodings)));
  for (std::size_t i = 0; i < std::size(encodings); ++i) PutBe32(&msg[4 + 4 * i], static_cast<std::uint32_t>(encodings[i]));
  // The first request is non-incremental, so the server answers with the whole screen. Run keeps
  // incremental requests going after that.
  if (!SendAll(fd_, msg.data(), msg.size()) || !SendRequest(false)) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

void RfbClient::Stop() {
  // stop_ is raised before the join, and fd_ is closed only after the thread is gone, so Run never
  // reads a closed descriptor.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RfbClient::SendRequest(bool incremental) {
  // FramebufferUpdateRequest layout: type 3, the incremental flag, x and y left at 0, then the
  // full width and height.
  std::uint8_t req[10] = {3, static_cast<std::uint8_t>(incremental ? 1 : 0)};
  PutBe16(req + 6, static_cast<std::uint32_t>(width_));
  PutBe16(req + 8, static_cast<std::uint32_t>(height_));
  return SendAll(fd_, req, sizeof req);
}

void RfbClient::Run() {
  SocketReader in(fd_, stop_);
  auto fail = [this](const char* why) {
    error_ = why;
    ended_ = true;
  };
  while (!stop_.load()) {
    bool ok = true;
    const std::uint8_t type = in.U8(&ok);
    if (!ok) return fail("connection ended");
    // A bell has no body.
    if (type == 2) continue;  // bell
    if (type == 3) {          // cut text
      // Three padding bytes come before the text's length.
      in.Skip(3);
      const std::uint32_t n = in.Be32(&ok);
      if (!ok || !in.Skip(n)) return fail("cut text");
      continue;
    }
    if (type != 0) return fail("unexpected server message");
    // start includes the type byte already read, so bytes counts the whole message.
    const std::size_t start = in.consumed() - 1;
    // A padding byte comes before the rectangle count.
    in.Skip(1);
    const std::uint16_t count = in.Be16(&ok);
    Picture picture;
    for (int i = 0; ok && i < count; ++i) {
      Box b;
      b.x = in.Be16(&ok);
      b.y = in.Be16(&ok);
      b.w = in.Be16(&ok);
      b.h = in.Be16(&ok);
      const auto encoding = static_cast<std::int32_t>(in.Be32(&ok));
      if (!ok) break;
      if (encoding == kEncodingRaw) {
        // Raw pixels are 4 bytes each in the server's 32-bit format.
        ok = in.Skip(static_cast<std::size_t>(b.w) * b.h * 4);
      } else if (encoding == kEncodingTight) {
        const std::uint8_t control = in.U8(&ok);
        // The high nibble of the control byte picks the method.
        const int kind = control >> 4;
        if (kind == 8) {  // fill
          ok = ok && in.Skip(3);
        } else if (kind == 9) {  // JPEG
          ok = ok && in.Skip(CompactLength(in, &ok));
          picture.lossy = true;
        } else if (kind <= 7) {  // basic compression
          std::uint8_t filter = 0;
          // Bit 0x40 says an explicit filter id follows. Without it the filter stays 0, and the
          // data is 3 bytes a pixel.
          if (control & 0x40) filter = in.U8(&ok);
          std::size_t raw = static_cast<std::size_t>(b.w) * b.h * 3;
          // Palette filter: the colour count less one, then the colours. With two colours the data
          // is 1 bit per pixel, rows padded to a byte (w = 10 gives 2 bytes a row); otherwise it
          // is 1 byte per pixel.
          if (filter == 1) {
            const int colours = in.U8(&ok) + 1;
            ok = ok && in.Skip(static_cast<std::size_t>(colours) * 3);
            raw = colours == 2 ? static_cast<std::size_t>((b.w + 7) / 8) * b.h : static_cast<std::size_t>(b.w) * b.h;
          } else if (filter > 2) {
            ok = false;
          }
          // Data under 12 bytes comes as-is, with no length. A 2×2 rectangle at 3 bytes a pixel is
          // 12 bytes and so carries a compact length; a 1×3 one is 9 bytes, sent directly.
          ok = ok && in.Skip(raw < 12 ? raw : CompactLength(in, &ok));
        } else {
          ok = false;
        }
      } else {
        ok = false;  // nothing else was asked for
      }
      // Fill and JPEG rectangles are recorded too, since Follow counts a rectangle for the area it
      // covers.
      picture.boxes.push_back(b);
    }
    if (!ok) return fail("update framing");
    // The time is taken once the update's last byte has been read.
    picture.arrived = Clock::now();
    picture.bytes = in.consumed() - start;
    // At once: the server sends the next update as soon as there is something to send.
    if (!SendRequest(true)) return fail("request");
    log_.Add(std::move(picture));
  }
}

}  // namespace airhop::bench
