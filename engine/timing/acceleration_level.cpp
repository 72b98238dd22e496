/*
 * Reads and writes a display device's acceleration value in the registry. Both calls find the
 * device by its exact name through the monitor enumeration, turn its device key into a path below
 * the machine hive, and then read or write one DWORD there.
 */
#include "engine/timing/acceleration_level.h"

#include "engine/support/multi_monitor_control.h"
#include "platform/registry/registry_key.h"

namespace airhop {

namespace {

constexpr std::size_t kMachineHivePrefix = 18;  // "\Registry\Machine\"
constexpr const char* kValueName = "Acceleration.Level";

// The device's key below HKEY_LOCAL_MACHINE; false when no display has that name.
bool FindDeviceKey(platform::ScreenSource& screen, const std::string& deviceName, std::string* path) {
  CMultiMonitorControl displays(screen);
  displays.Enumerate();
  for (int i = 0; i < displays.GetCount(); ++i) {
    const platform::ScreenDisplay& d = displays.Get(i)->device;
    if (d.deviceName != deviceName) continue;
    // The first display with a matching name settles the answer. A key of 18 characters or fewer
    // leaves no path, so it fails just as a missing device does.
    if (d.deviceKey.size() <= kMachineHivePrefix) return false;
    *path = d.deviceKey.substr(kMachineHivePrefix);
    return true;
  }
  return false;
}

}  // namespace

int GetAccelerationLevel(platform::ScreenSource& screen, const std::string& deviceName, std::uint32_t* level) {
  std::string path;
  // On failure *level keeps whatever the caller put there.
  if (!level || !FindDeviceKey(screen, deviceName, &path)) return 0;
  std::uint32_t value = 0;
  CRegistryKey key(platform::RegRoot::kLocalMachine, path);
  *level = key.ReadDwordNoCreate(kValueName, &value) ? value : 0;
  return 1;
}

int SetAccelerationLevel(platform::ScreenSource& screen, const std::string& deviceName, std::uint32_t level) {
  std::string path;
  if (!FindDeviceKey(screen, deviceName, &path)) return 0;
  CRegistryKey key(platform::RegRoot::kLocalMachine, path);
  return key.WriteDword(kValueName, level) ? 1 : 0;
}

}  // namespace airhop
