/*
 * The real clock and the process's shared random source behind the NetworkWait and RandomSource
 * hooks.
 */
#include "app/network/network_wait.h"

#include <sys/random.h>

#include <chrono>
#include <mutex>
#include <random>

namespace airhop {

std::uint64_t SystemNetworkWait::NowMs() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::uint32_t ProcessRandom() {
  static std::mutex lock;
  static std::mt19937 generator = [] {
    std::uint32_t seed = 0;
    // A failed or short getrandom falls back to the steady clock for the seed; the seeding runs
    // once.
    if (::getrandom(&seed, sizeof seed, 0) != sizeof seed) {
      seed = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    return std::mt19937(seed);
  }();
  std::lock_guard<std::mutex> hold(lock);
  // Masking to 15 bits gives 0 to 32767.
  return generator() & 0x7FFFu;
}

}  // namespace airhop
