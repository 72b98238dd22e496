/*
 * Opens, writes and closes the two TCP connections of a projector over POSIX sockets, and reports
 * failures in Winsock's numbering. Connect sets up each socket, binds it to the adapter and
 * connects it; the descriptor is published in its atomic only after connect succeeds. Image writes
 * go through Send, which holds image_lock_ and calls SendAll, while audio writes call SendAll
 * directly. WaitImageTaken follows an image write. Shutdown may run on any thread to release a
 * blocked write before Disconnect closes the descriptor.
 */
#include "engine/stream/rvc_socket.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/log/log_channels.h"
#include "engine/timing/clock.h"
#include "platform/net/send_queue.h"

namespace airhop {

namespace {

// Prints the address's bytes in memory order; for an address in network order that is the dotted
// form, first octet first. err is a fifth argument, printed only by formats with a fifth
// conversion.
void LogAddress(const char* format, std::uint32_t address, int err = 0) {
  const auto* b = reinterpret_cast<const unsigned char*>(&address);
  logs::RvcGlobal().Print(format, b[0], b[1], b[2], b[3], err);
}

}  // namespace

// A blocking socket whose SO_SNDTIMEO ran out fails with EAGAIN, so EAGAIN counts as a time-out
// just as ETIMEDOUT does.
int WinsockErrorOf(int err) {
  switch (err) {
    case EAGAIN:
    case ETIMEDOUT:
      return kWsaeTimedOut;
    case ECONNRESET:
      return kWsaeConnReset;
    case ECONNABORTED:
      return kWsaeConnAborted;
    case EPIPE:
    case ESHUTDOWN:
      return kWsaeShutdown;
    case ENOTCONN:
    case EBADF:
      return kWsaeNotConn;
    default:
      return err;
  }
}

CRVCSocket::~CRVCSocket() {
  Disconnect(Which::kImage);
  Disconnect(Which::kAudio);
}

int CRVCSocket::Connect(std::uint32_t projectorAddress, std::uint32_t adapterAddress, std::uint16_t port,
                        Which which) {
  CLogChannel& log = logs::RvcGlobal();
  // Closes any socket of the same kind first, so a repeated Connect replaces the connection
  // instead of leaking its descriptor.
  Disconnect(which);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    log.Print("socket ERROR (%d)", WinsockErrorOf(errno));
    return 0;
  }
  log.Print("CRVCSocket::Connect socket...OK");
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  timeval tv{};
  // Splits the milliseconds into a timeval: 2500 ms gives tv_sec 2 and tv_usec 500000.
  tv.tv_sec = send_timeout_ms_ / 1000;
  tv.tv_usec = static_cast<suseconds_t>(send_timeout_ms_ % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (which == Which::kImage && !platform::net::SetNotSentLowWater(fd, kImageNotSentLowWater))
    log.Print("TCP_NOTSENT_LOWAT ERROR (%d)", WinsockErrorOf(errno));
  log.Print("CRVCSocket::Connect sockopt...OK");
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = adapterAddress;
  // A failed bind is only logged; connect still runs, and the kernel then picks the source
  // address.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
    log.Print("bind ERROR (%d)", WinsockErrorOf(errno));
  else
    log.Print("CRVCSocket::Connect bind...OK");
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_addr.s_addr = projectorAddress;
  remote.sin_port = htons(port);
  LogAddress("connect to %d.%d.%d.%d", projectorAddress);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    LogAddress("connect to %d.%d.%d.%d ERROR (%d)", projectorAddress, WinsockErrorOf(errno));
    ::close(fd);
    return 0;
  }
  log.Print("CRVCSocket::Connect connect...OK");
  (which == Which::kImage ? m_sock : m_sock_audio).store(fd);
  return 1;
}

int CRVCSocket::ConnectAll(std::uint32_t projectorAddress, std::uint32_t adapterAddress, std::uint16_t port,
                           bool audio) {
  if (!Connect(projectorAddress, adapterAddress, port, Which::kImage)) return 0;
  if (audio && !Connect(projectorAddress, adapterAddress, port, Which::kAudio)) return 0;
  return 1;
}

void CRVCSocket::Disconnect(Which which) {
  // The exchange hands the descriptor out once, so a second Disconnect, including the one in the
  // destructor, finds -1 and returns.
  const int fd = (which == Which::kImage ? m_sock : m_sock_audio).exchange(-1);
  if (fd < 0) return;
  // ENOTCONN is not logged, because a connection the peer already reset is no longer connected.
  if (::shutdown(fd, SHUT_RDWR) != 0 && errno != ENOTCONN)
    logs::RvcGlobal().Print("shutdown ERROR (%d)", WinsockErrorOf(errno));
  if (::close(fd) != 0) logs::RvcGlobal().Print("closesocket ERROR (%d)", WinsockErrorOf(errno));
}

void CRVCSocket::Shutdown() {
  // Loads without exchanging, so the descriptors stay owned and open: a thread blocked in send
  // gets an error, and Disconnect closes them later.
  for (std::atomic<int>* s : {&m_sock, &m_sock_audio}) {
    const int fd = s->load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
}

CRVCSocket::SendResult CRVCSocket::SendAll(int fd, const void* data, std::size_t size, int* error) {
  CLogChannel& log = logs::RvcSocket();
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    // A partial write advances the pointer: a 100000-byte frame may go out as 65536 and then 34464
    // bytes.
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n > 0) {
      log.Print("Send...%dbytes", static_cast<int>(n));
      p += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    // A send that returns 0 counts as a reset connection; EINTR only retries.
    const int err = n == 0 ? ECONNRESET : errno;
    if (n < 0 && err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      // With the send time-out set, a blocking socket says EAGAIN only when the time-out ran out.
      logs::RvcGlobal().Print("CRVCSocket::Send...WSAETIMEDOUT");
      if (error) *error = kWsaeTimedOut;
      return SendResult::kTimedOut;
    }
    if (n == 0)
      logs::RvcGlobal().Print("CRVCSocket::Send...ZeroBytes ERROR");
    else
      logs::RvcGlobal().Print("CRVCSocket::Send...ERROR(%d)", WinsockErrorOf(err));
    if (error) *error = WinsockErrorOf(err);
    return SendResult::kError;
  }
  return SendResult::kOk;
}

CRVCSocket::SendResult CRVCSocket::Send(const void* data, std::size_t size, int* error) {
  // The lock keeps the bytes of two image writes from interleaving on the one stream.
  std::lock_guard<std::mutex> hold(image_lock_);
  const int fd = m_sock.load();
  if (fd < 0) {
    if (error) *error = kWsaeNotConn;
    return SendResult::kError;
  }
  return SendAll(fd, data, size, error);
}

CRVCSocket::SendResult CRVCSocket::SendAudio(const void* data, std::size_t size, int* error) {
  const int fd = m_sock_audio.load();
  if (fd < 0) {
    if (error) *error = kWsaeNotConn;
    return SendResult::kError;
  }
  return SendAll(fd, data, size, error);
}

CRVCSocket::SendResult CRVCSocket::WaitImageTaken(platform::Event& stop, int* error) {
  // One wait on the socket and the stop request together. Without the event's descriptor (none
  // could be made) the stop request is looked at every 10 ms instead.
  const int wake = stop.PollFd();
  // One deadline covers the whole wait, however many polls it takes, so the link must take
  // something within send_timeout_ms_.
  const std::int64_t deadline = ClockMilliseconds() + static_cast<std::int64_t>(send_timeout_ms_);
  for (;;) {
    const int fd = m_sock.load();
    // A closed socket or a stop request ends the wait with kOk, and the next write reports any
    // failure.
    if (fd < 0 || stop.IsSet()) return SendResult::kOk;
    const std::int64_t left = deadline - ClockMilliseconds();
    if (left <= 0) {
      logs::RvcGlobal().Print("CRVCSocket::Send...WSAETIMEDOUT");
      if (error) *error = kWsaeTimedOut;
      return SendResult::kTimedOut;
    }
    // Without a wake descriptor, 2000 ms left means about 200 polls of 10 ms each, with the stop
    // request checked between them.
    switch (platform::net::WaitWritable(fd, static_cast<int>(wake < 0 ? std::min<std::int64_t>(left, 10) : left), wake)) {
      case platform::net::Writable::kYes:
      case platform::net::Writable::kWoken:
        return SendResult::kOk;
      case platform::net::Writable::kError:
        logs::RvcGlobal().Print("CRVCSocket::Send...ERROR(%d)", WinsockErrorOf(errno));
        if (error) *error = WinsockErrorOf(errno);
        return SendResult::kError;
      case platform::net::Writable::kNotYet:
        break;
    }
  }
}

long CRVCSocket::ImageUnsentBytes() const {
  const int fd = m_sock.load();
  return fd < 0 ? -1 : platform::net::UnsentBytes(fd);
}

}  // namespace airhop
