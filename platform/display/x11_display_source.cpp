#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdio>
#include <string>

#include "platform/display/display_source.h"
#include "platform/display/x11_randr_lock.h"

namespace airhop::platform {

std::mutex& X11RandrLock() {
  static std::mutex lock;
  return lock;
}

namespace {

int BitsPerPixel(int depth) { return depth >= 24 ? 32 : (depth > 8 ? 16 : 8); }

std::string Format(const char* format, int a, int b = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

class X11DisplaySource : public DisplaySource {
 public:
  explicit X11DisplaySource(const char* name) : name_(name != nullptr ? name : "") {}

  bool Snapshot(std::vector<DisplayDevice>* out) override {
    std::lock_guard lock(X11RandrLock());
    Display* dpy = XOpenDisplay(name_.empty() ? nullptr : name_.c_str());
    if (dpy == nullptr) return false;
    int event = 0, error = 0, major = 0, minor = 0;
    const bool randr = XRRQueryExtension(dpy, &event, &error) && XRRQueryVersion(dpy, &major, &minor);
    const bool monitors = randr && (major > 1 || (major == 1 && minor >= 5));

    std::vector<DisplayDevice> devices;
    const int count = ScreenCount(dpy);
    const int first = DefaultScreen(dpy);
    int origin_x = 0;
    for (int i = 0; i < count; ++i) {
      const int screen = (first + i) % count;
      const Window root = RootWindow(dpy, screen);
      const int width = DisplayWidth(dpy, screen), height = DisplayHeight(dpy, screen);
      const int bpp = BitsPerPixel(DefaultDepth(dpy, screen));

      int monitor_count = 0;
      XRRMonitorInfo* info = monitors ? XRRGetMonitors(dpy, root, True, &monitor_count) : nullptr;
      if (info != nullptr && monitor_count >= 2) {
        bool any_primary = false;
        for (int m = 0; m < monitor_count; ++m) any_primary |= info[m].primary != 0;
        for (int m = 0; m < monitor_count; ++m) {
          DisplayDevice d = Screen(devices.size() + 1, screen, m);
          d.deviceString = AtomName(dpy, info[m].name, d.deviceString);
          d.current = {info[m].width, info[m].height, origin_x + info[m].x, info[m].y, bpp, 0};
          d.modes = {d.current};
          const bool primary = i == 0 && (any_primary ? info[m].primary != 0 : m == 0);
          d.stateFlags = kDisplayDeviceAttachedToDesktop | (primary ? kDisplayDevicePrimaryDevice : 0);
          devices.push_back(std::move(d));
        }
      } else {
        DisplayDevice d = Screen(devices.size() + 1, screen, -1);
        if (info != nullptr && monitor_count == 1) d.deviceString = AtomName(dpy, info[0].name, d.deviceString);
        d.current = {width, height, origin_x, 0, bpp, 0};
        d.stateFlags = kDisplayDeviceAttachedToDesktop | (i == 0 ? kDisplayDevicePrimaryDevice : 0);
        int size_count = 0;
        XRRScreenSize* sizes = randr ? XRRSizes(dpy, screen, &size_count) : nullptr;
        for (int s = 0; sizes != nullptr && s < size_count; ++s) {
          d.modes.push_back({sizes[s].width, sizes[s].height, origin_x, 0, bpp, 0});
        }
        if (d.modes.empty()) d.modes.push_back(d.current);
        devices.push_back(std::move(d));
      }
      if (info != nullptr) XRRFreeMonitors(info);
      origin_x += width;
    }
    XCloseDisplay(dpy);
    *out = std::move(devices);
    return true;
  }

 private:
  static DisplayDevice Screen(std::size_t number, int screen, int monitor) {
    DisplayDevice d;
    d.deviceName = Format("\\\\.\\DISPLAY%d", static_cast<int>(number));
    if (monitor < 0) {
      d.deviceString = Format("X screen %d", screen);
      d.deviceId = Format("x11screen%d", screen);
    } else {
      d.deviceString = Format("X screen %d monitor %d", screen, monitor);
      d.deviceId = Format("x11screen%d.%d", screen, monitor);
    }
    d.deviceKey = Format("\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Video\\{x11-screen}\\%04d", screen);
    return d;
  }

  static std::string AtomName(Display* dpy, Atom atom, const std::string& fallback) {
    if (atom == None) return fallback;
    char* name = XGetAtomName(dpy, atom);
    if (name == nullptr) return fallback;
    std::string text = name;
    XFree(name);
    return text;
  }

  std::string name_;
};

}  // namespace

std::unique_ptr<DisplaySource> MakeX11DisplaySource(const char* displayName) {
  return std::make_unique<X11DisplaySource>(displayName);
}

}  // namespace airhop::platform
