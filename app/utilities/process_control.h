// `ProcessControl`: stops the other vendors' wireless utilities before the main program takes the
// adapter (mode 0) and starts again what it stopped after the session (mode 1).
//
// Windows Vista and later: only the two windows of one vendor's connection manager are closed and its
// service "AcSvc" is stopped and started again. Earlier systems: the built-in records and the
// registry records, services through the privileged service, programs by their mode (close the
// window, terminate, suspend). A program is stopped only when its start-up entry (Run key or
// autostart file) is found, so that it can be started again the same way; starts go through an
// argument vector, detached. Only the calling user's processes are touched.
#pragma once

#include <vector>

#include "app/utilities/utility_records.h"
#include "platform/core/win_version.h"
#include "platform/process/process_list.h"

namespace airhop {

class CUtilityControl {
 public:
  explicit CUtilityControl(platform::WinVersion version);

  // Loads the registry records (the list is emptied first); at start-up.
  void LoadRegistryRecords();
  // Mode 0 stops, mode 1 starts again; any other mode returns 0. `stoppedAny` whether mode 0 stopped
  // anything, `wait` the longest wait of the records started again (ms), `cycleAdapter` 0 when the
  // adapter must not be reset afterwards. Each may be null. Returns 1.
  int ProcessControl(int mode, int* stoppedAny, int* wait, int* cycleAdapter);

  std::vector<UtilityRecord>& builtIn() { return builtIn_; }
  std::vector<UtilityRecord>& registry() { return registry_; }

  bool m_bCm3TrayRunning = false;  // "cm3_tray.exe" ran when the utilities were stopped
  bool m_bAcSvcStopped = false;    // "AcSvc" was stopped (Windows Vista and later)

 private:
  int VistaProcessControl(int mode);
  void Stop(int* stoppedAny);
  void Start(int* wait, int* cycleAdapter);
  // Closes the window of the program `name` of class `windowClass` whose FileDescription is
  // `description` (null: not checked), with its log lines.
  void CloseWindow(const platform::CProcessList& list, const char* name, const char* windowClass,
                   const char* description);
  // Starts the program `name` again the way its start-up entry starts it; false when not found.
  bool StartFromStartUpEntry(const std::string& name, const std::string& description);

  platform::WinVersion version_;
  std::vector<UtilityRecord> builtIn_;
  std::vector<UtilityRecord> registry_;
};

}  // namespace airhop
