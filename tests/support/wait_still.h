// Waiting for a stream of events to pause: what a test does before it compares a projector's
// picture with the screen, once the frames stopped coming.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <thread>

namespace airhop::testing {

// True once `count()` is above 0 and has not changed for `quiet`; false when `limit` passed first
// (a bound for a failure only).
inline bool WaitStill(const std::function<std::size_t()>& count, std::chrono::milliseconds quiet,
                      std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::size_t last = 0;
  auto since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < end) {
    const std::size_t n = count();
    if (n != last) {
      last = n;
      since = std::chrono::steady_clock::now();
    } else if (n > 0 && std::chrono::steady_clock::now() - since >= quiet) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace airhop::testing
