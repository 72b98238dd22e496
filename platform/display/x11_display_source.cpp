/*
 * Builds Windows-style display-device records from the monitors of an X display, opening a new
 * connection for each Snapshot under the shared RandR lock. Each monitor gets a \\.\DISPLAYn name
 * numbered from 1 in enumeration order, its size and desktop origin as the current mode, and the
 * attached flag, plus the primary flag when it is primary.
 */
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdio>
#include <string>

#include "platform/display/display_source.h"
#include "platform/display/x11_randr_lock.h"
#include "platform/screen/x11_monitors.h"

namespace airhop::platform {

namespace {

// Rounds a depth to a pixel size: 24 or more gives 32, 9 to 23 gives 16, and 8 or less gives 8.
int BitsPerPixel(int depth) { return depth >= 24 ? 32 : (depth > 8 ? 16 : 8); }

std::string Format(const char* format, int a) {
  char text[160];
  std::snprintf(text, sizeof text, format, a);
  return text;
}

class X11DisplaySource : public DisplaySource {
 public:
  explicit X11DisplaySource(const char* name) : name_(name != nullptr ? name : "") {}

  bool Snapshot(std::vector<DisplayDevice>* out) override {
    std::lock_guard lock(X11RandrLock());
    Display* dpy = XOpenDisplay(name_.empty() ? nullptr : name_.c_str());
    if (dpy == nullptr) return false;
    int event = 0, error = 0;
    const bool randr = XRRQueryExtension(dpy, &event, &error);
    std::vector<DisplayDevice> devices;
    for (const X11Monitor& m : EnumerateX11Monitors(dpy)) {
      const int bpp = BitsPerPixel(m.depth);
      // A screen of one monitor keeps the screen's name and its RandR sizes as its modes.
      const bool wholeScreen = m.screenMonitors <= 1;
      DisplayDevice d;
      // devices.size() + 1 gives DISPLAY1 for the first monitor and DISPLAY2 for the next.
      d.deviceName = Format("\\\\.\\DISPLAY%d", static_cast<int>(devices.size() + 1));
      d.deviceString = X11DeviceString(m);
      d.deviceId = X11DeviceId(m);
      d.deviceKey = X11DeviceKey(m);
      d.current = {m.width, m.height, m.desktopX, m.desktopY, bpp, 0};
      d.stateFlags = kDisplayDeviceAttachedToDesktop | (m.primary ? kDisplayDevicePrimaryDevice : 0);
      int size_count = 0;
      // Sizes are listed only when RandR is present and the screen holds a single monitor;
      // otherwise sizes stays null and the loop does not run.
      XRRScreenSize* sizes = wholeScreen && randr ? XRRSizes(dpy, m.screen, &size_count) : nullptr;
      for (int s = 0; sizes != nullptr && s < size_count; ++s) {
        d.modes.push_back({sizes[s].width, sizes[s].height, m.desktopX, m.desktopY, bpp, 0});
      }
      // Every device gets at least one mode: its current one when no sizes were found.
      if (d.modes.empty()) d.modes.push_back(d.current);
      devices.push_back(std::move(d));
    }
    XCloseDisplay(dpy);
    *out = std::move(devices);
    return true;
  }

 private:
  std::string name_;
};

}  // namespace

std::unique_ptr<DisplaySource> MakeX11DisplaySource(const char* displayName) {
  return std::make_unique<X11DisplaySource>(displayName);
}

}  // namespace airhop::platform
