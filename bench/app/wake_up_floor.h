// What a wake-up costs on this machine when there is nothing to do: threads that sleep in a timed
// wait and wake on a schedule, as the sound's threads do once a 50 ms frame, measured by their own
// processor time (/proc/self/task/*/schedstat, in nanoseconds). On a virtual machine the switch in
// and out of the kernel alone can cost tens of microseconds; the figure says how much of a still
// screen's share is the machine's and how much the work's.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bench/app/proc_stat.h"

namespace airhop::bench {

// Microseconds of processor a wake-up, over `threads` threads each waking `perSecond` times a second
// for `window`; negative when the threads' times could not be read.
inline double WakeUpFloorUs(int threads, int perSecond, std::chrono::milliseconds window) {
  std::atomic<bool> stop{false};
  std::atomic<int> started{0};
  std::vector<std::atomic<long>> ids(static_cast<std::size_t>(threads));
  std::vector<std::jthread> sleepers;
  const auto period = std::chrono::microseconds(1'000'000 / perSecond);
  for (int i = 0; i < threads; ++i) {
    sleepers.emplace_back([&, i] {
      ids[static_cast<std::size_t>(i)] = ::syscall(SYS_gettid);
      ++started;
      for (auto due = std::chrono::steady_clock::now(); !stop; std::this_thread::sleep_until(due)) due += period;
    });
  }
  while (started < threads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto runNs = [&]() -> long long {
    long long sum = 0;
    for (const auto& id : ids) {
      const auto ns = ReadRunNs("/proc/self/task/" + std::to_string(id.load()) + "/schedstat");
      if (!ns) return -1;
      sum += static_cast<long long>(*ns);
    }
    return sum;
  };
  const long long before = runNs();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(window);
  const long long after = runNs();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  stop = true;
  if (before < 0 || after < 0) return -1;
  return static_cast<double>(after - before) / 1000.0 / (threads * perSecond * seconds);
}

}  // namespace airhop::bench
