// The clock, the sleeps and the random numbers of the manager's wireless and address operations, so
// that tests run every wait (the switch checks, the scan passes and interval, the address checks,
// the adapter reset) on a clock they move themselves and pick "random" addresses they chose.
#pragma once

#include <cstdint>
#include <functional>

namespace airhop {

class NetworkWait {
 public:
  virtual ~NetworkWait() = default;
  // Monotonic milliseconds.
  virtual std::uint64_t NowMs() = 0;
  // Sleeps `ms`; true when the manager's cancel flag is (or becomes) set, which ends it early.
  virtual bool Sleep(std::uint32_t ms) = 0;
};

// The real clock; `sleep` sleeps on the manager's cancel flag and says whether it was set.
class SystemNetworkWait : public NetworkWait {
 public:
  explicit SystemNetworkWait(std::function<bool(std::uint32_t ms)> sleep) : sleep_(std::move(sleep)) {}
  std::uint64_t NowMs() override;
  bool Sleep(std::uint32_t ms) override { return sleep_(ms); }

 private:
  std::function<bool(std::uint32_t)> sleep_;
};

// One number 0 to 32767 per call, as the C library's rand() gives them.
using RandomSource = std::function<std::uint32_t()>;
// The process's generator, seeded once from getrandom; safe from any thread.
std::uint32_t ProcessRandom();

}  // namespace airhop
