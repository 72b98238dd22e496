/*
 * Stops other wireless utilities before a session and later starts again what it stopped, keeping
 * stopped flags on the records between the two calls. ProcessControl picks the path by Windows
 * version. From Vista on, it closes two fixed windows and stops or restarts the AcSvc service,
 * remembering in m_bAcSvcStopped whether the stop worked. Before Vista, Stop walks the built-in
 * records and then the registry records, stopping services through CAHSAClient and then programs
 * from a fresh snapshot; Start later walks the same records, services first, then programs. A mode
 * 1 call starts again only what the flags of an earlier mode 0 call record.
 */
#include "app/utilities/process_control.h"

#include <algorithm>

#include "app/service_client/ahsa_client.h"
#include "app/utilities/start_entries.h"
#include "app/utilities/start_entry_text.h"
#include "common/log/channel_writers.h"
#include "platform/core/text.h"
#include "platform/desktop_windows/desktop_windows.h"
#include "platform/process/spawn.h"

namespace airhop {

namespace {

constexpr char kAcSvc[] = "AcSvc";

// A service counts as running if it is active as a driver or as a Win32 service; a non-zero driver
// answer skips the second query.
bool IsRunning(CAHSAClient& service, const std::string& name) {
  return service.SCIsServiceActiveDRIVER(name) != 0 || service.SCIsServiceActiveWIN32(name) != 0;
}

// Connects anew for every close and returns false when no desktop connection can be made or the
// close fails.
bool CloseDesktopWindow(platform::DesktopWindowId window) {
  auto desktop = platform::DesktopWindows::Connect();
  return desktop != nullptr && desktop->Close(window);
}

}  // namespace

CUtilityControl::CUtilityControl(platform::WinVersion version)
    : version_(version), builtIn_(BuiltInUtilityRecords()) {}

// Calling this between mode 0 and mode 1 replaces the registry records, so their stopped flags are
// lost and those records are not started again.
void CUtilityControl::LoadRegistryRecords() {
  registry_.clear();
  registry_ = LoadRegistryProcessServiceCtrl();
}

// Looks the window up in the given snapshot and closes it only when one is found (an id of 0 means
// none); the result of the close is ignored.
void CUtilityControl::CloseWindow(const platform::CProcessList& list, const char* name, const char* windowClass,
                                  const char* description) {
  WriteManagerLog("    FindWindow [%s][%s][%s]", name, windowClass, description != nullptr ? description : "");
  const platform::DesktopWindowId window = list.FindWindow(name, windowClass, description);
  WriteManagerLog("    ret = 0x%x", window);
  if (window == 0) return;
  WriteManagerLog("    :SendMessage( hWnd, WM_CLOSE, 0, 0 ) Start");
  CloseDesktopWindow(window);
  WriteManagerLog("    :SendMessage( hWnd, WM_CLOSE, 0, 0 ) End");
}

// Any mode other than 0 or 1 returns 0 and leaves the outputs untouched. Otherwise the outputs
// start as nothing stopped, a 0 ms wait and 1 (reset the adapter). The Vista path never changes
// them, so there stoppedAny is always 0, wait 0 and cycleAdapter 1.
int CUtilityControl::ProcessControl(int mode, int* stoppedAny, int* wait, int* cycleAdapter) {
  if (mode != 0 && mode != 1) return 0;
  int stopped = 0, longest = 0, cycle = 1;
  if (platform::IsVistaOrLater(version_)) {
    VistaProcessControl(mode);
  } else {
    WriteManagerLog("ProcessControl Enter mode %d", mode);
    if (mode == 0) {
      Stop(&stopped);
    } else {
      Start(&longest, &cycle);
    }
    WriteManagerLog("ProcessControl Leave");
  }
  // Each output is written only when its pointer is non-null.
  if (stoppedAny) *stoppedAny = stopped;
  if (wait) *wait = longest;
  if (cycleAdapter) *cycleAdapter = cycle;
  return 1;
}

// Both windows are closed in either mode; only the service depends on the mode. Mode 0 stops AcSvc
// only if it runs and records whether the stop succeeded. Mode 1 starts it only when that flag is
// set and clears the flag whatever the start returns, so a second mode 1 call starts nothing.
int CUtilityControl::VistaProcessControl(int mode) {
  WriteManagerLog("Vista ProcessControl Enter mode %d", mode);
  platform::CProcessList list;
  list.Snapshot();
  CloseWindow(list, "ACWLIcon.exe", "#32770", "ThinkVantage Access Connections Wireless lan Icon Module");
  CloseWindow(list, "ACMainGUI.exe", "ACMainGUIMainFrameWnd", "ThinkVantage Access Connections Main GUI Application");
  CAHSAClient service;
  if (mode == 0) {
    if (IsRunning(service, kAcSvc)) {
      WriteManagerLog("Vista ProcessControl StopService [%s]", kAcSvc);
      const int ret = service.SCStopService(kAcSvc, 1);
      WriteManagerLog("                 ret=%d", ret);
      m_bAcSvcStopped = ret != 0;
    }
  } else if (m_bAcSvcStopped) {
    WriteManagerLog("Vista ProcessControl StartService [%s]", kAcSvc);
    const int ret = service.SCStartService(kAcSvc, 1);
    WriteManagerLog("                 ret=%d", ret);
    m_bAcSvcStopped = false;
  }
  WriteManagerLog("Vista ProcessControl Leave");
  return 1;
}

// Two passes over the built-in and then the registry records: services first, then programs from a
// new snapshot, so the program pass sees the processes as they are after the services stopped.
void CUtilityControl::Stop(int* stoppedAny) {
  platform::CProcessList list;
  list.Snapshot();
  CloseWindow(list, "ACWLIcon.exe", "#32770", "Access Connections Tray Status Application");
  CloseWindow(list, "ACMainGUI.exe", "ACMainGUIMainFrameWnd", "Access Connections Main GUI");
  // Used by Start: if cm3_tray.exe was running at this point, it is started again from its
  // start-up entry; otherwise the Bwsvc service is started in its place.
  m_bCm3TrayRunning = list.Exists("cm3_tray.exe") != 0;

  CAHSAClient service;
  // The index runs on from the built-in records into the registry records and is logged
  // zero-based; with 3 built-in records, the first registry record logs as [3].
  int index = 0;
  for (std::vector<UtilityRecord>* records : {&builtIn_, &registry_}) {
    for (UtilityRecord& r : *records) {
      ++index;
      if (r.szStopService.empty()) continue;
      WriteManagerLog("    [%d][%s][%s]", index - 1, r.szStopService.c_str(), r.szStartService.c_str());
      // A service that is not running is not stopped, so its record stays unflagged and Start will
      // not start it.
      if (!IsRunning(service, r.szStopService)) {
        WriteManagerLog("    ProcessControl doesn't start [%s]", r.szStopService.c_str());
        continue;
      }
      WriteManagerLog("    ProcessControl StopService [%s]", r.szStopService.c_str());
      const int ret = service.SCStopService(r.szStopService, 1);
      WriteManagerLog("ret=%d", ret);
      // Only a successful stop flags the record and reports that something was stopped.
      if (ret != 0) {
        r.stopped = true;
        *stoppedAny = 1;
      }
    }
  }

  list.Snapshot();
  index = 0;
  for (std::vector<UtilityRecord>* records : {&builtIn_, &registry_}) {
    for (UtilityRecord& r : *records) {
      ++index;
      if (r.szStopProcess.empty()) continue;
      // A close-window record with no window class cannot be matched, so it is skipped before any
      // lookup.
      if (r.dwProcessStopMode == UtilityRecord::kCloseWindow && r.szStopProcessClass.empty()) continue;
      WriteManagerLog("    [%d][%s][%s]", index - 1, r.szStopProcess.c_str(), r.szStartProcess.c_str());
      std::string path, parameters, shortcut;
      // For the close and terminate modes, the program's start-up entry must be found before it is
      // stopped, so that it can be started the same way; if the entry is missing, the record is
      // skipped untouched. Suspended programs need no entry, because Start resumes them where they
      // are.
      const bool restartable = r.dwProcessStopMode == UtilityRecord::kCloseWindow ||
                               r.dwProcessStopMode == UtilityRecord::kTerminate;
      if (!r.szStartProcess.empty() && restartable) {
        if (GetProcessPathFromStartUpPath(r.szStartProcess, r.szStartFileDescription, &path, &parameters, &shortcut) == 0) {
          WriteManagerLog("    Not Found[%s][%s]", r.szStartProcess.c_str(), r.szStartFileDescription.c_str());
          continue;
        }
        WriteManagerLog("    Found[%s][%s][%s]", path.c_str(), parameters.c_str(), shortcut.c_str());
      }
      // The program to stop must itself match a start-up entry, or the record is skipped.
      if (GetProcessPathFromStartUpPath(r.szStopProcess, r.szStopFileDescription, &path, &parameters, &shortcut) == 0) {
        WriteManagerLog("    ProcessControl B GetProcessPathFromStartUpPath It was not possible to acquire it. [%s][%s]",
                        r.szStopProcess.c_str(), r.szStopFileDescription.c_str());
        continue;
      }
      bool done = false;
      // For any other mode, done stays false and the record is never flagged.
      switch (r.dwProcessStopMode) {
        case UtilityRecord::kCloseWindow: {
          WriteManagerLog("    ProcessControl SendMessage WM_CLOSE \"%s\" \"%s\"", r.szStopProcess.c_str(),
                          r.szStopProcessClass.c_str());
          const platform::DesktopWindowId window = list.FindWindow(r.szStopProcess, r.szStopProcessClass, nullptr);
          WriteManagerLog("                 hWnd=0x%08x", window);
          // A window that is not found or does not close leaves the record unflagged.
          done = window != 0 && CloseDesktopWindow(window);
          break;
        }
        case UtilityRecord::kTerminate:
          WriteManagerLog("    ProcessControl TerminateProcess \"%s\"", r.szStopProcess.c_str());
          done = list.TerminateProcess(r.szStopProcess) != 0;
          break;
        case UtilityRecord::kSuspend:
          WriteManagerLog("    ProcessControl SuspendProcess \"%s\"", r.szStopProcess.c_str());
          done = list.SuspendProcess(r.szStopProcess) != 0;
          break;
        default:
          break;
      }
      if (done) {
        r.stopped = true;
        *stoppedAny = 1;
      }
    }
  }
}

// Looks the entry up again at start time. A shortcut is turned into an argument vector whose first
// element is the program; otherwise the found path is the program and its parameters are split
// into arguments. Returns true once a start was tried, even if the spawn fails; only a missing
// entry or an unparsable shortcut gives false.
bool CUtilityControl::StartFromStartUpEntry(const std::string& name, const std::string& description) {
  std::string path, parameters, shortcut;
  if (GetProcessPathFromStartUpPath(name, description, &path, &parameters, &shortcut) == 0) return false;
  platform::SpawnRequest request;
  if (!shortcut.empty()) {
    const std::optional<std::vector<std::string>> argv = ShortcutCommand(shortcut);
    if (!argv) return false;
    WriteManagerLog("    ProcessControl ShellExecute \"%s\" \"\"", shortcut.c_str());
    request.program = argv->front();
    request.arguments.assign(argv->begin() + 1, argv->end());
  } else {
    WriteManagerLog("    ProcessControl ShellExecute \"%s\" \"%s\"", path.c_str(), parameters.c_str());
    request.program = path;
    request.arguments = SplitParameters(parameters);
  }
  int error = 0;
  if (!platform::SpawnedProcess::SpawnDetached(request, &error)) {
    WriteManagerLog("    ProcessControl could not start \"%s\" (%d)", request.program.c_str(), error);
  }
  return true;
}

// Each record started again clears its stopped flag and raises wait to its dwWaitAfterRecv if that
// is larger; records with waits of 6000 and 500 leave wait at 6000.
void CUtilityControl::Start(int* wait, int* cycleAdapter) {
  CAHSAClient service;
  for (std::vector<UtilityRecord>* records : {&builtIn_, &registry_}) {
    for (UtilityRecord& r : *records) {
      // The flag is cleared whatever SCStartService returns, so a record whose service was started
      // here is not handled again in the program pass.
      if (!r.stopped || r.szStartService.empty()) continue;
      WriteManagerLog("    ProcessControl StartService \"%s\"", r.szStartService.c_str());
      const int ret = service.SCStartService(r.szStartService, 1);
      WriteManagerLog("ret=%d", ret);
      r.stopped = false;
      *wait = std::max(*wait, r.dwWaitAfterRecv);
    }
  }
  platform::CProcessList list;
  list.Snapshot();
  for (std::vector<UtilityRecord>* records : {&builtIn_, &registry_}) {
    for (UtilityRecord& r : *records) {
      if (!r.stopped) continue;
      // A suspended program is resumed, by the name it was suspended under, whether or not its
      // record names a program to start: it must never stay frozen.
      if (r.dwProcessStopMode == UtilityRecord::kSuspend) {
        WriteManagerLog("    ProcessControl ResumeProcess \"%s\"", r.szStopProcess.c_str());
        list.ResumeProcess(r.szStopProcess);
        r.stopped = false;
        *wait = std::max(*wait, r.dwWaitAfterRecv);
        continue;
      }
      // A flagged record that names no program to start keeps its stopped flag.
      if (r.szStartProcess.empty()) continue;
      // Set before the start is tried, so cycleAdapter becomes 0 even if the start below fails.
      if (platform::EqualsIgnoreCase(r.szStartProcess, "QCTRAY.EXE")) *cycleAdapter = 0;
      if (platform::EqualsIgnoreCase(r.szStartProcess, "cm3_tray.exe") && !m_bCm3TrayRunning) {
        WriteManagerLog("    ProcessControl StartService \"%s\"", "Bwsvc");
        WriteManagerLog("ret=%d", service.SCStartService("Bwsvc", 1));
      } else if (!StartFromStartUpEntry(r.szStartProcess, r.szStartFileDescription)) {
        continue;
      }
      r.stopped = false;
      *wait = std::max(*wait, r.dwWaitAfterRecv);
    }
  }
}

}  // namespace airhop
