// Finds up to five addresses of the PC's subnet that nobody answers on, by ICMP echo from a sweep
// thread of its own, for the connect sequence to hand to projectors. The sweep probes at most eight
// host numbers from 1 on, skipping the PC's own address and the gateway.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace airhop {

namespace platform::net {
class IcmpEcho;
}

class COVPing {
 public:
  // One echo to an address (network order): 1 answered, 0 timed out (free), -1 anything else.
  using Pinger = std::function<int(std::uint32_t ip, int timeoutMs)>;

  struct Timings {
    int probeTimeoutMs = 200;
    std::uint32_t pauseMs = 10;
    int maxProbes = 8;
    std::size_t maxFound = 5;
  };

  // Pings with ICMP echo sockets.
  COVPing();
  // Pings through `pinger` (tests).
  COVPing(Pinger pinger, const Timings& timings);
  ~COVPing();
  COVPing(const COVPing&) = delete;
  COVPing& operator=(const COVPing&) = delete;

  // Own address, mask and gateway in network order. Starts the sweep and returns 1; 0 when no echo
  // can be sent (nothing is probed). Called once per object.
  int Init(std::uint32_t ip, std::uint32_t mask, std::uint32_t gateway);
  // Free address `index` (network order), 0 when there is none.
  std::uint32_t GetIPAddress(int index) const;
  bool IsRunning() const { return running_; }

  // One probe of the sweep: 1 more to do, 0 the sweep is complete.
  int SearchIPAddr();
  int Ping(std::uint32_t ip, int timeoutMs);

 private:
  void OVPingProc();

  Pinger pinger_;
  std::unique_ptr<platform::net::IcmpEcho> echo_;
  const Timings timings_;

  // Host byte order.
  std::uint32_t ip_ = 0, mask_ = 0, gateway_ = 0;
  std::uint32_t m_nCurPos = 1;

  mutable std::mutex lock_;
  std::vector<std::uint32_t> found_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace airhop
