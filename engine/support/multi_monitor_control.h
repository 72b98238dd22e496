// The engine's copy of the display list, built from the screen source each time it is needed.
//
// A display entry carries its size, origin, depth, device record and two flags: primary, and
// "primary or virtual" (the displays of the virtual display driver, known by their device id).
#pragma once

#include <string>
#include <vector>

#include "platform/screen/screen_source.h"

namespace airhop {

struct DisplayEntry {
  int width = 0, height = 0;
  int x = 0, y = 0;
  int bpp = 0;
  bool changePending = false;
  platform::ScreenDisplay device;
  bool primary = false;
  bool primaryOrVirtual = false;
  int sourceIndex = 0;  // the display's number in the screen source
};

// "virtualdisplay", "virtualdisplay2" to "virtualdisplay4", or "kvpvd1" to "kvpvd4" (any case).
bool IsVirtualDisplayId(const std::string& deviceId);

class CMultiMonitorControl {
 public:
  explicit CMultiMonitorControl(platform::ScreenSource& screen) : screen_(screen) {}

  // Rebuilds the list: attached displays only (no mirroring drivers here).
  void Enumerate();
  int GetCount() const { return static_cast<int>(entries_.size()); }
  // nullptr for an index outside the list.
  const DisplayEntry* Get(int index) const;
  bool HasSize(int index) const;

 private:
  platform::ScreenSource& screen_;
  std::vector<DisplayEntry> entries_;
};

}  // namespace airhop
