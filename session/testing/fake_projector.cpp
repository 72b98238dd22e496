/*
 * A scripted projector and a recording notification target for the session tests.
 * RecordingWindow's thunk appends each post under a mutex and wakes every thread blocked in
 * WaitForEvent. FakeProjector holds a listener bound at construction and at most one connection,
 * made by Accept or by Connect; either call must come before Send or Read. Read takes whole frames
 * out of OvelStreamReader and turns each into a COvelCommand, and each new connection resets the
 * reader so bytes from an earlier one never join a frame. The builders stamp every message with
 * the projector's own address and kOvelPort.
 */
#include "session/testing/fake_projector.h"

#include <errno.h>
#include <poll.h>

#include <cstring>
#include <thread>

namespace airhop::testing {

// `self` is the RecordingWindow the constructor put into target_, so posts from any session thread
// land in this instance; notify_all lets every waiter re-check its count.
void RecordingWindow::PostThunk(void* self, std::uint32_t m, std::uintptr_t w, std::intptr_t l) {
  auto* window = static_cast<RecordingWindow*>(self);
  std::lock_guard lock(window->mutex_);
  window->posted_.push_back({m, w, l});
  window->cv_.notify_all();
}

std::vector<Posted> RecordingWindow::posted() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

std::size_t RecordingWindow::CountEvent(std::uintptr_t event) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  // Only the wParam is compared, so equal events under different message ids count together.
  for (const Posted& p : posted_) n += p.wparam == event ? 1 : 0;
  return n;
}

bool RecordingWindow::WaitForEvent(std::uintptr_t event, std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate is checked before any wait and again on each wake-up, so a count of 0 returns
  // true at once; the result is false only when the time runs out with too few matches.
  return cv_.wait_for(lock, timeout, [&] {
    std::size_t n = 0;
    for (const Posted& p : posted_) n += p.wparam == event ? 1 : 0;
    return n >= count;
  });
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition runs before the deadline is checked, so a zero timeout still evaluates it once;
  // between tries the loop sleeps 2 ms.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

FakeProjector::FakeProjector(std::uint32_t ip, std::uint16_t port) : ip_(ip) { listener_.Listen(ip, port, 5); }

bool FakeProjector::Accept(std::chrono::milliseconds timeout) {
  pollfd p{listener_.fd(), POLLIN, 0};
  // A zero return (time up) or -1 (error) both mean no pending connection; only then is there
  // nothing to accept.
  if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return false;
  conn_ = platform::net::TcpSocket(listener_.Accept(nullptr));
  // Any earlier connection is replaced, and the reader drops its bytes.
  reader_.Reset();
  return conn_.valid();
}

bool FakeProjector::Connect(std::uint32_t pcIp, std::uint16_t port) {
  if (!conn_.Create(ip_)) return false;
  int rc = conn_.StartConnect(pcIp, port);
  // The socket is non-blocking: EINPROGRESS means the handshake is under way, and poll then waits
  // up to 3 s for it to become writable.
  if (rc != 0 && rc != EINPROGRESS) return false;
  pollfd p{conn_.fd(), POLLOUT, 0};
  if (::poll(&p, 1, 3000) != 1) return false;
  reader_.Reset();
  return conn_.FinishConnect() == 0;
}

bool FakeProjector::SendBytes(const std::vector<std::uint8_t>& bytes) {
  return conn_.SendAll(bytes.data(), bytes.size(), 3000);
}

std::optional<COvelCommand> FakeProjector::Read(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    OVELHEADER header;
    std::vector<std::uint8_t> body;
    // Frames already buffered are returned before any wait, so a second message that came in the
    // same chunk needs no further poll.
    if (reader_.Next(&header, &body) == OvelStreamReader::Result::kMessage) {
      COvelCommand message;
      message.Recv(header, body.data(), body.size());
      return message;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{conn_.fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) != 1) return std::nullopt;
    std::uint8_t chunk[4096];
    ssize_t n = conn_.Recv(chunk, sizeof(chunk));
    // A return of 0 (the peer closed) or an error ends the read; kWouldBlock only loops back to
    // poll with the time left.
    if (n <= 0 && n != platform::net::TcpSocket::kWouldBlock) return std::nullopt;
    if (n > 0) reader_.Append(chunk, static_cast<std::size_t>(n));
  }
}

COvelCommand FakeProjector::Connected(const std::uint8_t unique[6], const char* name, std::uint8_t mode) const {
  COvelCommand m(ip_, kOvelPort);
  m.SetCommandID(e_cmd_connected);
  m.AddRecord(unique, "kw", 0);
  // The name fills bytes 4 to 35 of the command block; strncpy zero-pads a shorter name and writes
  // no terminator for one of 32 characters or more.
  std::strncpy(reinterpret_cast<char*>(m.GetCommand()->bytes + 4), name, 32);
  m.GetCommand()->bytes[36] = 1;
  m.GetCommand()->bytes[37] = mode;
  return m;
}

COvelCommand FakeProjector::WithBlock(std::uint32_t command, std::uint32_t at4, std::uint32_t at8) const {
  COvelCommand m(ip_, kOvelPort);
  m.SetCommandID(command);
  // A block without records: SetClientControl is the one builder that marks a bare block as filled.
  std::uint8_t parameter[40] = {};
  // at8 goes into the first four bytes of the parameter in host byte order; the other 36 stay
  // zero.
  std::memcpy(parameter, &at8, 4);
  m.SetClientControl(at4, parameter);
  // Set again after SetClientControl so the message carries `command` whatever id that builder
  // left.
  m.SetCommandID(command);
  return m;
}

COvelCommand FakeProjector::HeaderOnly(std::uint32_t command) const {
  COvelCommand m(ip_, kOvelPort);
  m.SetCommandID(command);
  return m;
}

}  // namespace airhop::testing
