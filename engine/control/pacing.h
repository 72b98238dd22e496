// The picture thread's pacing rule.
//
// A positive send interval is a fixed pause after each cycle; 0 or below asks for a cycle period of
// its absolute value, measured from one pacing point to the next (`lapMs`, the previous sleep
// included), with at least 1 ms of sleep.
#pragma once

#include <algorithm>
#include <cstdint>

namespace airhop {

inline int PacingWait(int sendInterval, std::int64_t lapMs) {
  if (sendInterval > 0) return sendInterval;
  const std::int64_t wait = -static_cast<std::int64_t>(sendInterval) - lapMs;
  return static_cast<int>(std::clamp<std::int64_t>(wait, 1, 1 << 30));
}

}  // namespace airhop
