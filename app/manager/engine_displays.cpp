#include "app/manager/engine_displays.h"

#include <algorithm>
#include <string>

namespace airhop {

namespace {

// "x11screen3" and "x11screen3.1" both belong to screen "x11screen3"; other ids are displays of
// their own.
std::string ScreenOf(const std::string& deviceId) {
  static const std::string kPrefix = "x11screen";
  if (deviceId.rfind(kPrefix, 0) != 0) return std::string();
  return deviceId.substr(0, deviceId.find('.'));
}

}  // namespace

std::vector<EngineDisplay> EngineDisplays(const CDisplayList& list) {
  std::vector<EngineDisplay> out;
  std::string last_screen;
  int left = 0, top = 0, right = 0, bottom = 0;
  for (int i = 0; i < list.GetCount(); ++i) {
    const CDisplayList::DisplayEntry* e = list.GetAt(i);
    const std::string screen = ScreenOf(e->device.deviceId);
    if (screen.empty() || screen != last_screen || out.empty()) {
      out.push_back({e->width, e->height, e->bitsPerPixel, e->primary});
      left = e->x;
      top = e->y;
      right = e->x + e->width;
      bottom = e->y + e->height;
    } else {
      // Another monitor of the same screen: the screen is the box around its monitors.
      left = std::min(left, e->x);
      top = std::min(top, e->y);
      right = std::max(right, e->x + e->width);
      bottom = std::max(bottom, e->y + e->height);
      out.back().width = right - left;
      out.back().height = bottom - top;
      out.back().primary = out.back().primary || e->primary;
    }
    last_screen = screen;
  }
  return out;
}

}  // namespace airhop
