// A minimal receiver for the stream tests: listens on a projector address of the test's private
// network (tests/support/private_network.h), accepts connections and keeps what each one received. It can stop reading (so the sender's writes block) or close a connection.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace airhop::testing {

class StreamTestPeer {
 public:
  StreamTestPeer();
  ~StreamTestPeer();

  std::uint16_t port() const { return port_; }
  static std::uint32_t Address();  // the address it listens on, in network order

  // Waits until `count` connections were accepted (false after the time-out).
  bool WaitConnections(std::size_t count, int timeoutMs = 20000);
  // Waits until connection i received at least `bytes` bytes.
  bool WaitBytes(std::size_t i, std::size_t bytes, int timeoutMs = 20000);
  std::vector<std::uint8_t> Received(std::size_t i);
  // Mode-0 frames of connection i (header then body), as far as they are whole.
  std::vector<std::vector<std::uint8_t>> Frames(std::size_t i);

  // Connection i stops reading (with a small receive buffer, so the sender's writes soon block).
  void StopReading(std::size_t i);
  void ResumeReading(std::size_t i);
  void Close(std::size_t i);

 private:
  struct Conn {
    int fd = -1;
    std::atomic<bool> reading{true};
    std::vector<std::uint8_t> data;
    std::thread reader;
  };
  void AcceptLoop();
  void ReadLoop(Conn* c);

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Conn>> conns_;
  std::thread acceptor_;
};

}  // namespace airhop::testing
