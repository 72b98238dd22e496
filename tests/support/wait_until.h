// Waiting, bounded, for a state: the bound only ends a test that failed, it never paces one.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace airhop::testing {

// True once `done()` holds, asked every `every`; false when `limit` passed first.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
                      std::chrono::milliseconds every = std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace airhop::testing
