// Device changes in place of Windows' WM_DEVICECHANGE broadcasts to top-level windows.
//
// The watch posts WM_DEVICECHANGE to every target added to it:
//   DBT_DEVNODES_CHANGED (lParam 0)        the kernel reported a device added, removed or changed
//                                          (a kernel uevent; only messages the kernel sent count)
//   DBT_DEVICEARRIVAL, DBT_DEVICEREMOVECOMPLETE (lParam the unit mask of the drive letters, bit 0
//                                          A:)  letters that came to or left the drive map
// The drive map is read again when the mount table changes (/proc/self/mountinfo) or the drive-map
// file's folder changes, and compared with the last one. Targets receive values only; a target that
// went away is removed by its owner before it dies.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/notify_target.h"
#include "platform/drives/drive_map.h"

namespace airhop::platform {

constexpr std::uint32_t kWmDeviceChange = 0x0219;
constexpr std::uintptr_t kDbtDevNodesChanged = 0x0007;
constexpr std::uintptr_t kDbtDeviceArrival = 0x8000;
constexpr std::uintptr_t kDbtDeviceRemoveComplete = 0x8004;

class DeviceWatch {
 public:
  // `drives` gives the drive map as it is now (DriveMap::Current when null).
  explicit DeviceWatch(std::function<DriveMap()> drives = nullptr);
  ~DeviceWatch();
  DeviceWatch(const DeviceWatch&) = delete;
  DeviceWatch& operator=(const DeviceWatch&) = delete;

  // Starts the watching thread. False when nothing can be watched (no uevent socket and no mount
  // table); each source that opens is used.
  bool Start();
  void Stop();
  bool kernel_events() const { return uevent_fd_ >= 0; }

  void Add(const NotifyTarget& target);
  void Remove(const NotifyTarget& target);

 private:
  void Run();
  void Broadcast(std::uintptr_t event, std::intptr_t mask);
  void CompareDrives();

  std::function<DriveMap()> drives_;
  std::mutex mutex_;
  std::vector<NotifyTarget> targets_;
  std::uint32_t letters_ = 0;
  int uevent_fd_ = -1;
  int inotify_fd_ = -1;
  int mountinfo_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace airhop::platform
