// CU3DiskMgr, the AutoPlay guard's variant: watches one key drive for a while and closes, once a
// second, the windows the desktop opened for the key's volumes. A newer guard stops the watch through
// the hidden window "CLASS_NAME_U3_DISK_MGR_WND" (an endpoint of this user), whose message
// "WM_NEXT_PROCESS" sets the cancel flag; the watch sees it before its next sweep.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/window/window_channel.h"

namespace airhop {

// One sweep over the desktop: closes the key's windows. Gets the CD-ROM partner's drive text ("F:"
// or empty) and the key's drive text ("E:"); returns the sweep's result.
using KeyWindowSweep = std::function<int(const std::string& cdromDrive, const std::string& keyDrive)>;

// Finds the CD-ROM partner of a removable drive: its drive index, or -1.
using PartnerLookup = std::function<int(int driveIndex)>;

// Formats a debug-output line (OutputDebugString's stand-in: standard error).
void GuardDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));

class CU3DiskMgr {
 public:
  static constexpr char kWindowClass[] = "CLASS_NAME_U3_DISK_MGR_WND";
  static constexpr char kNextProcessMessage[] = "WM_NEXT_PROCESS";
  static constexpr std::uint32_t kDefaultEjectTimeoutCloseU3 = 15;  // seconds
  static constexpr std::uint32_t kDefaultEjectTimeout = 20;         // seconds

  // Reads "nEjectTimeoutCloseU3" and "nEjectTimeout" from the product key and creates the hidden
  // window. `pollMs` is the pause between two sweeps.
  CU3DiskMgr(KeyWindowSweep sweep, PartnerLookup partner, std::uint32_t pollMs = 1000);
  ~CU3DiskMgr();
  CU3DiskMgr(const CU3DiskMgr&) = delete;
  CU3DiskMgr& operator=(const CU3DiskMgr&) = delete;

  // Watches the drive for m_dwEjectTimeout ms, until cancelled, or until the uninstaller's mutex
  // appears; the result of the last sweep (0 when there was none or an argument is wrong).
  int WatchDrive(const std::string& t25, const std::string& t27, const std::string& t26, const std::string& t28,
                 int driveIndex);

  bool HasWindow() const { return window_.IsCreated(); }
  void Cancel();  // what WM_NEXT_PROCESS does
  std::uint32_t eject_timeout_ms() const { return m_dwEjectTimeout; }
  const std::string& cdrom_drive() const { return cdrom_drive_; }

 private:
  std::int64_t WndProc(const platform::WindowMessage& message, bool* handled);
  // Sleeps `ms` or until cancelled.
  void Pause(std::uint32_t ms);

  KeyWindowSweep sweep_;
  PartnerLookup partner_;
  std::uint32_t poll_ms_;
  platform::WindowEndpoint window_;
  std::atomic<bool> cancel_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  int drive_index_ = -1;
  std::string cdrom_drive_;
  std::string key_drive_;
  std::string texts_[4];  // 25, 27, 26, 28
  std::uint32_t m_dwEjectTimeoutCloseU3 = kDefaultEjectTimeoutCloseU3 * 1000;  // kept, not used
  std::uint32_t m_dwEjectTimeout = kDefaultEjectTimeout * 1000;
};

}  // namespace airhop
