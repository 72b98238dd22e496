// CDisplayList: the display devices with their current modes, and which of them is the primary
// display or a virtual display of the projector's virtual display driver.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/display/display_source.h"

namespace airhop {

class CDisplayList {
 public:
  // Mode numbers of GetDisplaySettings besides 0, 1, ...
  static constexpr int kEnumCurrentSettings = -1;   // ENUM_CURRENT_SETTINGS
  static constexpr int kEnumRegistrySettings = -2;  // ENUM_REGISTRY_SETTINGS

  struct DisplayEntry {
    int width = 0, height = 0;
    int x = 0, y = 0;
    int bitsPerPixel = 0;
    std::uint16_t reserved = 0;
    platform::DisplayDevice device;
    bool primary = false;
    bool primaryOrVirtual = false;
  };

  // The devices come from `source`, or from the X server of $DISPLAY when it is null; the source is
  // asked once per Enumerate and must outlive the list.
  explicit CDisplayList(platform::DisplaySource* source = nullptr) : m_pSource(source) {}

  // Rebuilds the list; mirroring drivers only when `withMirroring`. Always 1; the list is empty when
  // there is no display system to ask.
  int Enumerate(bool withMirroring = true);
  // 1 when the entry's width and height are non-zero.
  int HasMode(int index) const;
  // The entry's device's mode `modeNumber` (or its current mode); 0 for a bad index or mode.
  int GetDisplaySettings(int index, int modeNumber, platform::DisplayMode* mode, std::uint32_t flags = 0) const;
  int IsPrimary(int index) const;
  int GetCount() const { return static_cast<int>(m_entries.size()); }
  const DisplayEntry* GetAt(int index) const;

  // True when a device id names a display of the virtual display driver, compared without case for
  // n = 1 to 4: "virtualdisplay" (n = 1) or "virtualdisplay<n>", then "kvpvd<n>".
  static bool IsVirtualDeviceId(const std::string& deviceId);

 private:
  platform::DisplaySource* m_pSource;
  std::vector<DisplayEntry> m_entries;
};

}  // namespace airhop
