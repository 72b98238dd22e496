/*
 * Builds an indexed list of the attached displays from the screen source, marking each as primary
 * and as primary-or-virtual by its device id. Enumerate must run before GetCount, Get or HasSize
 * see any entries, and each call replaces the previous list.
 */
#include "engine/support/multi_monitor_control.h"

#include "platform/core/text.h"

namespace airhop {

bool IsVirtualDisplayId(const std::string& deviceId) {
  const std::string id = platform::AsciiLower(deviceId);
  if (id == "virtualdisplay") return true;
  for (int i = 1; i <= 4; ++i) {
    // The bare "virtualdisplay" id matches only without a number, so "virtualdisplay1" is refused
    // while "kvpvd1" is accepted.
    if (i >= 2 && id == "virtualdisplay" + std::to_string(i)) return true;
    if (id == "kvpvd" + std::to_string(i)) return true;
  }
  return false;
}

void CMultiMonitorControl::Enumerate() {
  entries_.clear();
  const auto displays = screen_.Displays();
  for (std::size_t i = 0; i < displays.size(); ++i) {
    const platform::ScreenDisplay& d = displays[i];
    if (!d.attached) continue;
    DisplayEntry e;
    // The index counts unattached displays too, so it can be larger than the entry's own position
    // in entries_.
    e.sourceIndex = static_cast<int>(i);
    e.width = d.width;
    e.height = d.height;
    e.x = d.x;
    e.y = d.y;
    e.bpp = d.bpp;
    e.device = d;
    e.primary = d.primary;
    e.primaryOrVirtual = d.primary || IsVirtualDisplayId(d.deviceId);
    entries_.push_back(e);
  }
}

const DisplayEntry* CMultiMonitorControl::Get(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return &entries_[index];
}

bool CMultiMonitorControl::HasSize(int index) const {
  const DisplayEntry* e = Get(index);
  return e && e->width != 0 && e->height != 0;
}

}  // namespace airhop
