// Time-outs of the projector search, so that tests can shorten them.
#pragma once

#include <cstdint>

namespace airhop {

struct SearchTimings {
  std::uint32_t udpOpenRetryMs = 200;  // the receive endpoint is retried this often ...
  std::uint32_t udpOpenRetries = 24;   // ... this many more times
  std::uint32_t tcpRetryWaitMs = 250;  // a refused search connection is retried this often ...
  std::uint32_t tcpRetries = 25;       // ... this many more times
  std::uint32_t noticeIntervalMs = 1000;  // at most one notice of each kind to the window this often
};

}  // namespace airhop
