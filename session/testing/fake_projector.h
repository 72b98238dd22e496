// Test helpers for the session tests: a scripted projector on one loopback address and a window
// that records what the sessions post to it. Test-only; the end-to-end tests use the projector peer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/core/notify_target.h"
#include "platform/net/tcp_socket.h"
#include "session/message/ovel_command.h"
#include "session/message/ovel_stream_reader.h"

namespace airhop::testing {

struct Posted {
  std::uint32_t message;
  std::uintptr_t wparam;
  std::intptr_t lparam;
};

class RecordingWindow {
 public:
  RecordingWindow() : target_{&RecordingWindow::PostThunk, this} {}
  const NotifyTarget* target() const { return &target_; }
  std::vector<Posted> posted() const;
  // Waits until `count` messages with this wParam were posted (WM_OV_NOTIFY events). The default
  // time-out only bounds a failure: generous, for a busy machine.
  bool WaitForEvent(std::uintptr_t event, std::size_t count = 1,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  std::size_t CountEvent(std::uintptr_t event) const;

 private:
  static void PostThunk(void* self, std::uint32_t m, std::uintptr_t w, std::intptr_t l);
  NotifyTarget target_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<Posted> posted_;
};

// Polls a condition until it holds or the time is up (by default a bound of a failure only).
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20));

class FakeProjector {
 public:
  // Listens on ip at port (0: any free port).
  explicit FakeProjector(std::uint32_t ip, std::uint16_t port = 0);
  std::uint16_t port() const { return listener_.LocalPort(); }
  std::uint32_t ip() const { return ip_; }
  bool Accept(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Connects to a listening PC (a projector-initiated session).
  bool Connect(std::uint32_t pcIp, std::uint16_t port);
  bool SendBytes(const std::vector<std::uint8_t>& bytes);
  bool Send(COvelCommand message) { return SendBytes(message.Serialize()); }
  // The next whole message from the PC, if one arrives in time.
  std::optional<COvelCommand> Read(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void Close() { conn_.Close(); }

  // Messages a projector sends.
  COvelCommand Connected(const std::uint8_t unique[6], const char* name, std::uint8_t keepAliveMode) const;
  COvelCommand WithBlock(std::uint32_t command, std::uint32_t at4, std::uint32_t at8 = 0) const;
  COvelCommand HeaderOnly(std::uint32_t command) const;

 private:
  std::uint32_t ip_;
  platform::net::TcpListener listener_;
  platform::net::TcpSocket conn_;
  OvelStreamReader reader_;
};

}  // namespace airhop::testing
