/*
 * Builds a list of display devices from a DisplaySource and answers questions about entries by
 * index. The source is either the one given to the constructor or one made for a single Enumerate
 * call: the cast's monitors under Wayland, the X server otherwise. Enumerate rebuilds the list
 * from scratch. The other methods check the index through GetAt and return 0 when it is out of
 * range.
 */
#include "app/system/display_list.h"

#include "platform/core/text.h"
#include "platform/screen/wayland_session.h"

namespace airhop {

bool CDisplayList::IsVirtualDeviceId(const std::string& deviceId) {
  // Example: with n = 2 the ids "virtualdisplay2" and "kvpvd2" match; with n = 1 the ids
  // "virtualdisplay" and "kvpvd1" match, but "virtualdisplay1" does not.
  for (int n = 1; n <= 4; ++n) {
    const std::string display = n == 1 ? "virtualdisplay" : "virtualdisplay" + std::to_string(n);
    if (platform::EqualsIgnoreCase(deviceId, display)) return true;
    if (platform::EqualsIgnoreCase(deviceId, "kvpvd" + std::to_string(n))) return true;
  }
  return false;
}

int CDisplayList::Enumerate(bool withMirroring) {
  // Cleared first, so a failed snapshot leaves the list empty instead of keeping the previous
  // devices.
  m_entries.clear();
  std::unique_ptr<platform::DisplaySource> x11;
  platform::DisplaySource* source = m_pSource;
  if (source == nullptr) {
    // Under Wayland the monitors of the desktop's cast, numbered as the engine numbers them.
    x11 = platform::IsWaylandSession() ? platform::MakeCastDisplaySource()
                                       : platform::MakeX11DisplaySource();  // connected for this call only
    source = x11.get();
  }
  std::vector<platform::DisplayDevice> devices;
  if (!source->Snapshot(&devices)) return 1;

  bool virtualSeen = false;
  for (auto& device : devices) {
    if (!withMirroring && (device.stateFlags & platform::kDisplayDeviceMirroringDriver)) continue;
    // The virtual displays come after the real ones: from the first match on, all count as virtual.
    virtualSeen = virtualSeen || IsVirtualDeviceId(device.deviceId);
    DisplayEntry entry;
    entry.primary = (device.stateFlags & platform::kDisplayDevicePrimaryDevice) != 0;
    // Example: for the devices primary, detached, KVPVD2 and a later one, only the first is
    // primary, while the last two are primaryOrVirtual.
    entry.primaryOrVirtual = entry.primary || virtualSeen;
    entry.device = std::move(device);
    m_entries.push_back(std::move(entry));
  }
  for (auto& entry : m_entries) {
    // Detached devices keep a zero width and height, which HasMode reports as no mode.
    if (!(entry.device.stateFlags & platform::kDisplayDeviceAttachedToDesktop)) continue;
    const platform::DisplayMode& mode = entry.device.current;
    entry.width = mode.width;
    entry.height = mode.height;
    entry.x = mode.x;
    entry.y = mode.y;
    entry.bitsPerPixel = mode.bitsPerPixel;
  }
  return 1;
}

const CDisplayList::DisplayEntry* CDisplayList::GetAt(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return &m_entries[static_cast<std::size_t>(index)];
}

int CDisplayList::HasMode(int index) const {
  const DisplayEntry* entry = GetAt(index);
  return entry != nullptr && entry->width != 0 && entry->height != 0;
}

int CDisplayList::GetDisplaySettings(int index, int modeNumber, platform::DisplayMode* mode, std::uint32_t) const {
  const DisplayEntry* entry = GetAt(index);
  if (entry == nullptr || mode == nullptr) return 0;
  // Both special numbers give the current mode, and only for an attached device; 0 and up index
  // the device's own mode list.
  if (modeNumber == kEnumCurrentSettings || modeNumber == kEnumRegistrySettings) {
    if (!(entry->device.stateFlags & platform::kDisplayDeviceAttachedToDesktop)) return 0;
    *mode = entry->device.current;
    return 1;
  }
  if (modeNumber < 0 || static_cast<std::size_t>(modeNumber) >= entry->device.modes.size()) return 0;
  *mode = entry->device.modes[static_cast<std::size_t>(modeNumber)];
  return 1;
}

int CDisplayList::IsPrimary(int index) const {
  const DisplayEntry* entry = GetAt(index);
  return entry != nullptr && entry->primary;
}

}  // namespace airhop
