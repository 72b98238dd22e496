// Every wait and time limit of the main program's session script, its worker and its progress dialog,
// with the values the program runs with. Tests shorten them; nothing else changes them.
#pragma once

#include <cstdint>

namespace airhop {

struct AppTimings {
  // The main thread's periodic checks (key watch, engine status) while it pumps.
  std::uint32_t checkIntervalMs = 500;
  // Engine status 3 ends the session only after it has been seen for this long.
  std::uint32_t endedStatusGraceMs = 2000;
  // A missing fast-start file is read again, this far apart, for this long (the key may be mounting).
  std::uint32_t fastStartRetryStepMs = 1000;
  std::uint32_t fastStartRetryMs = 6000;
  // Below Windows Vista a missing key drive ends the session after this long.
  std::uint32_t keyGoneWaitMs = 1000;
  // At most `reconnectLimit` reconnects within `reconnectWindowMs`.
  std::uint32_t reconnectWindowMs = 600000;
  std::uint32_t reconnectLimit = 3;
  // A reconnect that has not succeeded in this time fails (timer 1004).
  std::uint32_t reconnectTimeoutMs = 20000;
  // Between failing reconnect rounds.
  std::uint32_t reconnectPauseMs = 250;
  // The end of the desktop session waits this long for the worker.
  std::uint32_t endSessionWaitMs = 10000;
  // The worker: after connecting, before it hides the dialog; after the second pass's switch; before
  // the second stop of the wireless configuration service.
  std::uint32_t connectedPauseMs = 200;
  std::uint32_t secondPassSwitchWaitMs = 2500;
  std::uint32_t utilityStopWaitMs = 500;
  // Timers of the progress dialog.
  std::uint32_t topmostTimerMs = 100;         // timer 1001
  std::uint32_t accessoryCheckDelayMs = 20;   // timer 1003 after connecting
  std::uint32_t accessoryDeviceChangeMs = 500;  // timer 1003 after a device change
  std::uint32_t accessoryCheckLimitMs = 10000;
};

}  // namespace airhop
