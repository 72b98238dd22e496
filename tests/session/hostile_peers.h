// Hostile peers for the session tests: a host that opens connections and drops them, a sender of
// datagrams, and a meter that keeps the peaks of the process's figures while an attack runs. Every
// attack is bounded in count and in time and stops by itself.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/process_meter.h"

namespace airhop::testing {

// A free TCP port on ip (the port of the PC's sessions in a test).
std::uint16_t FreeTcpPort(std::uint32_t ip);

// Samples the process every few milliseconds on a thread of its own and keeps each figure's peak.
// start() is the first sample, taken on that thread (so it counts the meter's own thread).
class PeakMeter {
 public:
  PeakMeter();
  ~PeakMeter();
  PeakMeter(const PeakMeter&) = delete;
  PeakMeter& operator=(const PeakMeter&) = delete;

  const ProcessFigures& start() const { return start_; }
  // Stops sampling and returns the peaks.
  ProcessFigures Stop();

 private:
  void Run();
  std::mutex mutex_;
  ProcessFigures start_;
  ProcessFigures peak_;
  std::atomic<bool> started_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Runs `step(i)` for i = 0, 1, ... on a thread of its own, about `perSecond` times a second (0: as
// fast as it goes), until `count` steps were made or `limit` has passed.
class Attack {
 public:
  Attack(std::size_t count, double perSecond, std::chrono::milliseconds limit, std::function<void(std::size_t)> step);
  ~Attack() { Join(); }
  Attack(const Attack&) = delete;
  Attack& operator=(const Attack&) = delete;

  std::size_t made() const { return made_; }
  bool running() const { return !done_; }
  void Join();

 private:
  std::atomic<std::size_t> made_{0};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// A host that opens connections from `from` to to:port and resets each (SO_LINGER 0) as soon as it is
// made, so that it is gone before the server accepts it; on one thread of its own, with up to
// `inFlight` connects pending at a time. It starts `count` connections at most, about `perSecond` a
// second, for at most `limit`; a connect still pending after 3 s is given up.
class ConnectionFlood {
 public:
  ConnectionFlood(std::uint32_t from, std::uint32_t to, std::uint16_t port, std::size_t count, double perSecond,
                  std::size_t inFlight, std::chrono::milliseconds limit);
  ~ConnectionFlood() { Join(); }
  ConnectionFlood(const ConnectionFlood&) = delete;
  ConnectionFlood& operator=(const ConnectionFlood&) = delete;

  std::size_t started() const { return started_; }
  std::size_t made() const { return made_; }
  bool running() const { return !done_; }
  void Join();

 private:
  void Run(std::uint32_t from, std::uint32_t to, std::uint16_t port, std::size_t count, double perSecond,
           std::size_t inFlight, std::chrono::milliseconds limit);
  std::atomic<std::size_t> started_{0};
  std::atomic<std::size_t> made_{0};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// A UDP socket on its own address that sends raw datagrams.
class DatagramSender {
 public:
  explicit DatagramSender(std::uint32_t ip);
  ~DatagramSender();
  DatagramSender(const DatagramSender&) = delete;
  DatagramSender& operator=(const DatagramSender&) = delete;
  bool SendTo(std::uint32_t ip, std::uint16_t port, const std::vector<std::uint8_t>& bytes);

 private:
  int fd_ = -1;
};

}  // namespace airhop::testing
