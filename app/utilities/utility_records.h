// The other vendors' wireless utilities the main program stops while it holds the adapter: the
// built-in table and the records an administrator adds under the product key's "StopUtilInfo".
//
// NetworkManager is none of them. Where it drives the wireless adapter, the WLAN-API library makes
// its switch through NetworkManager itself (a connection held in memory, which it gives back), so
// nothing is left that would take the adapter back, and stopping NetworkManager would take every
// other network of the PC down with it.
#pragma once

#include <string>
#include <vector>

namespace airhop {

struct UtilityRecord {
  enum Mode { kStopService = 0, kCloseWindow = 1, kTerminate = 2, kSuspend = 3 };

  std::string szStopProcess;
  std::string szStopService;
  std::string szStopProcessClass;
  std::string szStopFileDescription;
  std::string szStartProcess;
  std::string szStartService;
  std::string szStartFileDescription;
  int dwProcessStopMode = kStopService;
  int dwWaitAfterRecv = 0;  // ms to wait after it was started again
  bool stopped = false;     // this run stopped it
};

// The 28 built-in records, in their order, none stopped.
std::vector<UtilityRecord> BuiltInUtilityRecords();

// `LoadRegistryProcessServiceCtrl`: the records of "StopUtilInfo" in sub-key order, each checked as
// its log lines say; a record with a missing, too long or contradictory value is skipped. Records
// count only when "StopUtilInfo" and every key in it is root's and writable by nobody else: desktop
// users may write the product key, and a record says what to stop and start.
std::vector<UtilityRecord> LoadRegistryProcessServiceCtrl();

}  // namespace airhop
