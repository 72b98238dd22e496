/*
 * Implements the guard's timed watch of one key drive. The constructor turns the two registry
 * timeouts from seconds into milliseconds and creates the hidden window, whose handler turns the
 * next-process message into Cancel. WatchDrive then alternates a sweep with a pause on a condition
 * variable until the eject timeout passes, Cancel is called or the uninstaller's mutex appears.
 * Cancel wakes the pause early, so it takes effect before the next sweep.
 */
#include "tools/autoplay_guard/u3_disk_mgr.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>

#include "app/settings/product_keys.h"
#include "platform/registry/registry_key.h"
#include "platform/sync/named_mutex.h"
#include "tools/autoplay_guard/guard_names.h"

namespace airhop {
namespace {

std::uint32_t ReadSeconds(const CRegistryKey& key, const char* name, std::uint32_t fallback) {
  std::uint32_t value = fallback;
  // The fallback is put back on a failed read, whatever the read left in value.
  if (!key.ReadDwordNoCreate(name, &value)) value = fallback;
  return value;
}

// Steady-clock milliseconds, so changes to the wall clock neither stretch nor cut short a watch.
std::uint64_t NowMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

std::string DriveText(int index) { return std::string(1, static_cast<char>('A' + index)) + ":"; }

}  // namespace

void GuardDebug(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::fputs(line, stderr);
  std::fflush(stderr);
}

CU3DiskMgr::CU3DiskMgr(KeyWindowSweep sweep, PartnerLookup partner, std::uint32_t pollMs)
    : sweep_(std::move(sweep)), partner_(std::move(partner)), poll_ms_(pollMs) {
  const CRegistryKey key(platform::RegRoot::kLocalMachine, kProductKeyPath);
  const std::uint32_t closeU3 = ReadSeconds(key, "nEjectTimeoutCloseU3", kDefaultEjectTimeoutCloseU3);
  GuardDebug("U3DiskMgr::CU3DiskMgr RegValue(nEjectTimeoutCloseU3):%u\r\n", closeU3);
  m_dwEjectTimeoutCloseU3 = closeU3 * 1000u;
  GuardDebug("U3DiskMgr::CU3DiskMgr m_dwEjectTimeoutCloseU3:%u\r\n", m_dwEjectTimeoutCloseU3);
  const std::uint32_t eject = ReadSeconds(key, "nEjectTimeout", kDefaultEjectTimeout);
  GuardDebug("U3DiskMgr::CU3DiskMgr RegValue(nEjectTimeout):%u\r\n", eject);
  // The registry holds seconds; the default of 20 gives a 20000 ms watch.
  m_dwEjectTimeout = eject * 1000u;
  GuardDebug("U3DiskMgr::CU3DiskMgr m_dwEjectTimeout:%u\r\n", m_dwEjectTimeout);
  // Without the window the watch still runs; only a newer guard cannot stop it.
  window_.Create(kWindowClass, [this](const platform::WindowMessage& message, bool* handled) {
    return WndProc(message, handled);
  });
}

CU3DiskMgr::~CU3DiskMgr() { window_.Destroy(); }

std::int64_t CU3DiskMgr::WndProc(const platform::WindowMessage& message, bool* handled) {
  if (message.name != kNextProcessMessage) {
    *handled = false;
    return 0;
  }
  GuardDebug("U3DiskMgr::WndProc WM_NEXT_PROCESS from drive %c:\r\n",
             message.wParam < 26 ? static_cast<char>('A' + message.wParam) : '?');
  Cancel();
  *handled = true;
  return 0;
}

void CU3DiskMgr::Cancel() {
  {
    // The flag is set under the mutex Pause waits with, so a pause between its predicate check and
    // its wait cannot miss the wake-up.
    std::lock_guard lock(mutex_);
    cancel_ = true;
  }
  wake_.notify_all();
}

void CU3DiskMgr::Pause(std::uint32_t ms) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return cancel_.load(); });
}

int CU3DiskMgr::WatchDrive(const std::string& t25, const std::string& t27, const std::string& t26,
                           const std::string& t28, int driveIndex) {
  // A drive index outside 0..25 or an empty first or second text ends the watch at once with 0.
  if (driveIndex < 0 || driveIndex > 25 || t25.empty() || t27.empty()) return 0;
  texts_[0] = t25;
  texts_[1] = t27;
  texts_[2] = t26;
  texts_[3] = t28;
  drive_index_ = driveIndex;
  key_drive_ = DriveText(driveIndex);
  const int partner = partner_ ? partner_(driveIndex) : -1;
  cdrom_drive_ = (partner >= 0 && partner <= 25) ? DriveText(partner) : std::string();
  // Cleared here so a cancel from an earlier watch does not end this one.
  cancel_ = false;
  const std::uint64_t start = NowMs();
  GuardDebug("U3DiskMgr::WatchDrive key %s cdrom %s timeout %u ms\r\n", key_drive_.c_str(),
             cdrom_drive_.empty() ? "(none)" : cdrom_drive_.c_str(), m_dwEjectTimeout);

  int result = 0;
  // When the uninstaller is already running, no sweep is made and 0 is returned.
  if (platform::NamedMutex::Exists(kUninstallMutex)) return result;
  for (;;) {
    if (cancel_) {
      GuardDebug("U3DiskMgr::WatchDrive %s cancelled after %llu ms\r\n", key_drive_.c_str(),
                 static_cast<unsigned long long>(NowMs() - start));
      return result;
    }
    // Checked before each sweep: with a 20000 ms timeout, 1000 ms pauses and sweeps taking no
    // time, sweeps run at 0, 1000, … 20000 ms, 21 in all.
    if (NowMs() - start > m_dwEjectTimeout) {
      GuardDebug("U3DiskMgr::WatchDrive %s timed out after %llu ms\r\n", key_drive_.c_str(),
                 static_cast<unsigned long long>(NowMs() - start));
      return result;
    }
    // Without a partner the CD-ROM text is empty and the sweep looks at the key's volume only.
    result = sweep_ ? sweep_(cdrom_drive_, key_drive_) : 0;
    Pause(poll_ms_);
    if (platform::NamedMutex::Exists(kUninstallMutex)) {
      GuardDebug("U3DiskMgr::WatchDrive %s: uninstaller running\r\n", key_drive_.c_str());
      return result;
    }
  }
}

}  // namespace airhop
