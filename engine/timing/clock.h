// The engine's clock: a process-wide millisecond and microsecond time and per-thread lap timers, all
// on one monotonic counter of nanoseconds.
//
// The counter can be replaced for tests (SetCounterForTesting), so that lap and idle-time rules are
// shown without sleeping.
#pragma once

#include <cstdint>

namespace airhop {

using CounterFn = std::int64_t (*)();

// The counter in its own ticks and its frequency in ticks per second.
std::int64_t QueryCounter();
std::int64_t QueryFrequency();
// Replaces the counter (nullptr restores the monotonic clock). Not for use while engine threads run.
void SetCounterForTesting(CounterFn counter, std::int64_t frequency);

// Process-wide clock, truncated toward zero.
std::int64_t ClockMilliseconds();
std::int64_t ClockMicroseconds();

// A lap timer belongs to one thread.
struct LapTimer {
  std::int64_t frequency = 0;
  std::int64_t current = 0;
  std::int64_t previous = 0;
  std::int64_t difference = 0;

  void Start();
  void Reset();
  // Microseconds since the previous lap (or Start/Reset), truncated toward zero.
  std::int64_t Lap();
};

// Reads the counter frequency into the process-wide value when built; one is built when the engine
// library loads, so the value is set before any reading.
class CStopWatch {
 public:
  CStopWatch();
  virtual ~CStopWatch() = default;
  static std::int64_t Frequency();
};

// Euclid's algorithm on 32-bit signed integers; gcd(a, 0) = a.
int gcd(int a, int b);

}  // namespace airhop
