/*
 * Builds the suite's display list from an X server, and the names each display is given.
 * EnumerateX11Monitors walks the screens starting at the default one. Each RandR 1.5 monitor
 * becomes an X11Monitor, or the whole screen does when it has none. The screens are laid out left
 * to right by root width, and a single primary is kept. The name functions format text from screen
 * and monitor numbers only, or from RandR's name.
 */
#include "platform/screen/x11_monitors.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdio>

#include "platform/screen/x11_randr_lock.h"

namespace airhop::platform {

std::mutex& X11RandrLock() {
  // A function-local static gives this copy of the code one mutex, made on first use.
  static std::mutex lock;
  return lock;
}

namespace {

bool HasMonitors(Display* dpy) {
  int event = 0, error = 0, major = 0, minor = 0;
  // Monitors need RandR 1.5 or later: a server at 1.4 gives none, one at 2.0 passes.
  return XRRQueryExtension(dpy, &event, &error) && XRRQueryVersion(dpy, &major, &minor) &&
         (major > 1 || (major == 1 && minor >= 5));
}

std::string AtomName(Display* dpy, Atom atom) {
  if (atom == None) return {};
  char* name = XGetAtomName(dpy, atom);
  if (name == nullptr) return {};
  std::string text = name;
  XFree(name);
  return text;
}

}  // namespace

std::vector<X11Monitor> EnumerateX11Monitors(Display* dpy) {
  std::vector<X11Monitor> out;
  const bool monitors = HasMonitors(dpy);
  const int count = ScreenCount(dpy);
  const int first = DefaultScreen(dpy);
  int originX = 0;
  for (int i = 0; i < count; ++i) {
    // Screens are taken from the default one on, wrapping round: with 3 screens and default 1 the
    // order is 1, 2, 0.
    const int screen = (first + i) % count;
    const Window root = RootWindow(dpy, screen);
    // The connection's own record of the root's size is the one it had at its start.
    Window rootBack = 0;
    int gx = 0, gy = 0;
    unsigned int width = 0, height = 0, border = 0, depthBack = 0;
    // The root's size is asked of the server; only when that fails does the connection's start-up
    // record stand in.
    if (!XGetGeometry(dpy, root, &rootBack, &gx, &gy, &width, &height, &border, &depthBack)) {
      width = static_cast<unsigned>(DisplayWidth(dpy, screen));
      height = static_cast<unsigned>(DisplayHeight(dpy, screen));
    }
    X11Monitor base;
    base.screen = screen;
    base.depth = DefaultDepth(dpy, screen);
    base.screenWidth = static_cast<int>(width);
    base.screenHeight = static_cast<int>(height);
    int n = 0;
    XRRMonitorInfo* info = monitors ? XRRGetMonitors(dpy, root, True, &n) : nullptr;
    // A screen that gives no monitors becomes one display covering its whole root, with index -1,
    // no name and screenMonitors 0.
    if (info != nullptr && n > 0) {
      for (int m = 0; m < n; ++m) {
        X11Monitor d = base;
        d.screenMonitors = n;
        d.monitorIndex = m;
        d.name = AtomName(dpy, info[m].name);
        d.x = info[m].x;
        d.y = info[m].y;
        d.width = info[m].width;
        d.height = info[m].height;
        // A monitor shifts right by the widths of the screens before it: behind a 1920-wide first
        // screen, x 0 lands at 1920; y is kept.
        d.desktopX = originX + d.x;
        d.desktopY = d.y;
        d.primary = info[m].primary != 0;
        out.push_back(std::move(d));
      }
    } else {
      X11Monitor d = base;
      d.width = base.screenWidth;
      d.height = base.screenHeight;
      d.desktopX = originX;
      out.push_back(std::move(d));
    }
    if (info != nullptr) XRRFreeMonitors(info);
    originX += static_cast<int>(width);
  }
  // Only the first display marked primary keeps the mark; when none is marked, the first display
  // becomes primary.
  bool found = false;
  for (X11Monitor& d : out) {
    d.primary = d.primary && !found;
    found = found || d.primary;
  }
  if (!found && !out.empty()) out.front().primary = true;
  return out;
}

}  // namespace airhop::platform

namespace airhop::platform {

namespace {
// Formats into a 160-byte buffer; snprintf cuts off anything longer.
std::string Format(const char* format, int a, int b = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}
}  // namespace

std::string X11DeviceString(const X11Monitor& m) {
  if (!m.name.empty()) return m.name;
  // RandR's name wins. Otherwise the monitor number is added only when its screen has several:
  // monitor 1 of 2 on screen 0 reads "X screen 0 monitor 1".
  return m.screenMonitors > 1 ? Format("X screen %d monitor %d", m.screen, m.monitorIndex) : Format("X screen %d", m.screen);
}

std::string X11DeviceId(const X11Monitor& m) {
  // The id uses numbers only, never RandR's name: "x11screen0.1" for a monitor of several,
  // "x11screen2" otherwise.
  return m.screenMonitors > 1 ? Format("x11screen%d.%d", m.screen, m.monitorIndex) : Format("x11screen%d", m.screen);
}

std::string X11DeviceKey(const X11Monitor& m) {
  // The key depends on the screen alone, padded to four digits: every monitor of screen 1 gets a
  // path ending in 0001.
  return Format("\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Video\\{x11-screen}\\%04d", m.screen);
}

}  // namespace airhop::platform
