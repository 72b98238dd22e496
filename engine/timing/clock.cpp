/*
 * Keeps one process-wide counter and its frequency in atomics and derives every reading from them.
 * Milliseconds, microseconds and lap lengths are counter ticks scaled by the frequency through a
 * 128-bit product. A test can swap the counter and frequency through SetCounterForTesting. The
 * stop watch copies the frequency once, when it is built.
 */
#include "engine/timing/clock.h"

#include <atomic>
#include <ctime>

namespace airhop {

namespace {

std::int64_t MonotonicNanoseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Seconds and nanoseconds combine into one nanosecond count, which is why the matching frequency
  // is 1,000,000,000.
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

constexpr std::int64_t kMonotonicFrequency = 1000000000;

std::atomic<CounterFn> gCounter{MonotonicNanoseconds};
std::atomic<std::int64_t> gFrequency{kMonotonicFrequency};
std::atomic<std::int64_t> gStopWatchFrequency{0};

// a * b / c without overflowing for the counter values we see (days of nanoseconds).
std::int64_t Scale(std::int64_t ticks, std::int64_t unit, std::int64_t frequency) {
  if (frequency <= 0) return 0;
  // The product is taken in 128 bits: 4e18 ticks times 1,000,000 is 4e24, far past 64 bits, and
  // 4e24 divided by 1e7 gives 4e17. A frequency of zero or less gives 0.
  return static_cast<std::int64_t>(static_cast<__int128>(ticks) * unit / frequency);
}

}  // namespace

std::int64_t QueryCounter() { return gCounter.load(std::memory_order_relaxed)(); }

std::int64_t QueryFrequency() { return gFrequency.load(std::memory_order_relaxed); }

void SetCounterForTesting(CounterFn counter, std::int64_t frequency) {
  if (!counter || frequency <= 0) {
    gCounter.store(MonotonicNanoseconds);
    gFrequency.store(kMonotonicFrequency);
  } else {
    gCounter.store(counter);
    gFrequency.store(frequency);
  }
}

std::int64_t ClockMilliseconds() { return Scale(QueryCounter(), 1000, QueryFrequency()); }

std::int64_t ClockMicroseconds() { return Scale(QueryCounter(), 1000000, QueryFrequency()); }

void LapTimer::Start() {
  frequency = QueryFrequency();
  previous = QueryCounter();
}

void LapTimer::Reset() { previous = QueryCounter(); }

std::int64_t LapTimer::Lap() {
  current = QueryCounter();
  difference = current - previous;
  previous = current;
  return Scale(difference, 1000000, frequency);
}

CStopWatch::CStopWatch() { gStopWatchFrequency.store(QueryFrequency()); }

std::int64_t CStopWatch::Frequency() { return gStopWatchFrequency.load(); }

// Built when the engine is loaded, so the frequency is set before any reading.
static CStopWatch gLoadStopWatch;

int gcd(int a, int b) {
  while (b != 0) {
    const int r = a % b;
    a = b;
    b = r;
  }
  return a;
}

}  // namespace airhop
