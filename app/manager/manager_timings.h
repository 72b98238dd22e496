// Every wait of the projector manager, with its default, so that tests can shorten them; and the
// cancel flag each wait wakes on.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/core/event.h"

namespace airhop {

struct ManagerTimings {
  // The search loop.
  std::uint32_t searchPassMs = 100;
  std::uint32_t searchMaxPasses = 100;
  std::uint32_t tcpStartPasses = 10;  // passes a search waits for its TCP connections
  std::uint32_t udpStartPasses = 40;  // passes a search waits for its receive socket
  std::uint32_t udpSendsPerSearch = 3;
  std::uint32_t unicastBatchPauseMs = 30;  // before every eighth unicast address
  std::uint32_t unicastBatch = 8;
  // The fast-start search.
  std::uint32_t nicCheckStepMs = 250;
  std::uint32_t nicChecks = 40;
  std::uint32_t nicSettleMs = 3000;
  std::int32_t fixedSearchRssi = -50;
  // The address check of CheckNICStateSelected.
  std::uint32_t addressDropStepMs = 500;
  std::uint32_t addressDropWaitMs = 8000;
  // Connect preparation.
  std::uint32_t prepareNicCheckMs = 1000;
  std::uint32_t prepareNicChecks = 3;
  std::uint32_t listenerPollMs = 20;
  std::uint32_t listenerPolls = 100;
  std::uint32_t listenerSettleMs = 100;
  std::uint32_t finderStepMs = 100;
  std::uint32_t finderSteps = 50;
  std::uint32_t finderMinFree = 4;
  // Connect requests.
  std::uint32_t connectPassMs = 200;
  std::uint32_t firstWaitPasses = 39;
  std::uint32_t secondWaitPasses = 59;
  std::uint32_t connectRetryPasses = 5;
};

// The cancel flag: set from the GUI thread (Stop), read and waited on by the worker. Every wait of
// the manager ends early when it is set.
class CancelFlag {
 public:
  void Set() { event_.Set(); }
  void Clear() { event_.ResetEvent(); }
  bool IsSet() const { return event_.IsSet(); }
  // Sleeps up to `ms`; true when the flag is (or becomes) set.
  bool Wait(std::uint32_t ms) { return ms == 0 ? IsSet() : event_.Wait(ms); }

 private:
  platform::Event event_{platform::Event::Reset::kManual};
};

// A replacement for the waits (tests): sleeps `ms` in its own time; true when the wait was cut short
// by the cancel flag.
using ManagerWait = std::function<bool(std::uint32_t ms)>;

}  // namespace airhop
