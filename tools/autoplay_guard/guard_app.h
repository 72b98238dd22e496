// CKVP_AHADApp: the AutoPlay guard. The service starts it as the desktop user with the key's drive
// ("E:") on every arrival of the key. It waits (at most `mutex_wait_ms`, asking once a
// `retry_ms`) for the Vireth mutex, telling the guard that holds it to stop, then holds it itself and
// watches its drive (CU3DiskMgr::WatchDrive). Creating the mutex is atomic, so two guards never watch
// at once. The uninstaller's mutex ends both the wait and the watch. No window is shown.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "tools/autoplay_guard/u3_disk_mgr.h"

namespace airhop {

struct GuardTiming {
  std::uint32_t mutex_wait_ms = 30000;  // how long a guard waits for the running one to stop
  std::uint32_t retry_ms = 1000;        // between two attempts at the mutex
  std::uint32_t poll_ms = 1000;         // between two sweeps
};

class CKVP_AHADApp {
 public:
  // `folder`: the program's own folder (its "language.ini").
  CKVP_AHADApp(std::filesystem::path folder, KeyWindowSweep sweep, PartnerLookup partner, GuardTiming timing = {});

  // Runs the guard for `commandLine`; the process exit code (always 0).
  int InitInstance(std::string_view commandLine);

  // What the last run did: whether it watched, and how many times it asked the running guard to stop.
  bool watched() const { return watched_; }
  int stop_requests() const { return stop_requests_; }

 private:
  std::filesystem::path folder_;
  KeyWindowSweep sweep_;
  PartnerLookup partner_;
  GuardTiming timing_;
  bool watched_ = false;
  int stop_requests_ = 0;
};

}  // namespace airhop
