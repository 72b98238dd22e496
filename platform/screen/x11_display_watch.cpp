/*
 * Keeps an X connection of its own that tracks the monitor list and whether anyone owns the
 * default screen's compositing-manager selection. Open subscribes to RandR, root ConfigureNotify
 * and XFixes selection events and takes the first readings. Wait loops over Check, which drains
 * queued events and reads the monitors again when an event or the reread period calls for it.
 * Check reports differences as the bit flags kDisplaysChanged and kCompositionChanged.
 */
#include "platform/screen/x11_display_watch.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/screen/x11_randr_lock.h"

namespace airhop::platform {

namespace {

// Compares position, size, depth, screen size and the primary mark pairwise in order; a change
// only of name or monitor index is no change here.
bool SameDisplays(const std::vector<X11Monitor>& a, const std::vector<X11Monitor>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const X11Monitor &x = a[i], &y = b[i];
    if (x.screen != y.screen || x.x != y.x || x.y != y.y || x.width != y.width || x.height != y.height ||
        x.desktopX != y.desktopX || x.desktopY != y.desktopY || x.depth != y.depth || x.primary != y.primary ||
        x.screenWidth != y.screenWidth || x.screenHeight != y.screenHeight)
      return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<X11DisplayWatch> X11DisplayWatch::Open(const char* displayName, std::uint32_t rereadMs) {
  std::unique_ptr<X11DisplayWatch> watch(new X11DisplayWatch());
  // A reread period of 0 is raised to 1 ms, so each reread deadline Wait sets lies after the
  // moment it was set.
  watch->rereadMs_ = std::max<std::uint32_t>(rereadMs, 1);
  // The whole open runs under the lock, since this connection uses RandR from its first request to
  // its close.
  std::lock_guard lock(X11RandrLock());
  watch->dpy_ = XOpenDisplay(displayName);
  if (!watch->dpy_) return nullptr;
  Display* dpy = watch->dpy_;
  int error = 0;
  // Without RandR no RandR events are selected; the root's ConfigureNotify and the periodic reread
  // still bring changes to light.
  if (XRRQueryExtension(dpy, &watch->randrEvent_, &error)) {
    for (int s = 0; s < ScreenCount(dpy); ++s)
      XRRSelectInput(dpy, RootWindow(dpy, s), RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  }
  // A monitor set or deleted by a client comes with no RandR event, only a ConfigureNotify of the root.
  for (int s = 0; s < ScreenCount(dpy); ++s) XSelectInput(dpy, RootWindow(dpy, s), StructureNotifyMask);
  char name[32];
  std::snprintf(name, sizeof name, "_NET_WM_CM_S%d", DefaultScreen(dpy));
  watch->cmAtom_ = XInternAtom(dpy, name, False);
  int fixesError = 0;
  // Without XFixes no selection event ever arrives, so composited_ keeps the value read just
  // below.
  if (XFixesQueryExtension(dpy, &watch->fixesEvent_, &fixesError)) {
    XFixesSelectSelectionInput(dpy, DefaultRootWindow(dpy), watch->cmAtom_,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
  }
  watch->composited_ = XGetSelectionOwner(dpy, watch->cmAtom_) != None;
  watch->displays_ = EnumerateX11Monitors(dpy);
  // XSync makes the server take the selections before the watch is handed out, so later changes
  // arrive as events.
  XSync(dpy, False);
  return watch;
}

X11DisplayWatch::~X11DisplayWatch() {
  // Open lets a watch go whose XOpenDisplay failed, so dpy_ may be null here.
  if (!dpy_) return;
  std::lock_guard lock(X11RandrLock());
  XCloseDisplay(dpy_);
}

void X11DisplayWatch::Primary(int* width, int* height, int* bpp) const {
  *width = *height = 0;
  *bpp = 32;
  // A primary monitor's size is taken. Depth 24 or more maps to 32 bits per pixel, 9 to 23 to 16,
  // and 8 or less to 8. With no primary the size stays 0 by 0 at 32 bits.
  for (const X11Monitor& m : displays_) {
    if (!m.primary) continue;
    *width = m.width;
    *height = m.height;
    *bpp = m.depth >= 24 ? 32 : (m.depth > 8 ? 16 : 8);
  }
}

unsigned X11DisplayWatch::Check(bool reread) {
  // Events are read under the lock, because the RandR library converts its events as they are
  // read.
  std::lock_guard lock(X11RandrLock());
  bool randr = false, selection = false;
  while (XPending(dpy_) > 0) {
    XEvent event;
    XNextEvent(dpy_, &event);
    if (event.type == randrEvent_ + RRScreenChangeNotify || event.type == randrEvent_ + RRNotify) {
      XRRUpdateConfiguration(&event);
      randr = true;
    } else if (event.type == ConfigureNotify) {
      randr = true;
    } else if (event.type == fixesEvent_ + XFixesSelectionNotify) {
      selection = true;
    }
  }
  unsigned changes = 0;
  // The list is read again only on an event or when the period is due; displays_ always takes the
  // new reading, even when it is unchanged.
  if (randr || reread) {
    std::vector<X11Monitor> now = EnumerateX11Monitors(dpy_);
    if (!SameDisplays(now, displays_)) changes |= kDisplaysChanged;
    displays_ = std::move(now);
  }
  if (selection) {
    // Any selection notification leads to a fresh look at the owner, and only a flip of
    // composited_ is reported.
    const bool composited = XGetSelectionOwner(dpy_, cmAtom_) != None;
    if (composited != composited_) changes |= kCompositionChanged;
    composited_ = composited;
  }
  return changes;
}

unsigned X11DisplayWatch::Wait(Event& stop, std::uint32_t timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // The first periodic reread falls one full period after the call, not at once.
  auto reread = Clock::now() + std::chrono::milliseconds(rereadMs_);
  for (;;) {
    const bool due = Clock::now() >= reread;
    if (due) reread = Clock::now() + std::chrono::milliseconds(rereadMs_);
    // Each pass checks before sleeping, so events already queued are reported without waiting.
    if (const unsigned changes = Check(due)) return changes;
    if (stop.IsSet()) return 0;
    const auto now = Clock::now();
    if (now >= deadline) return 0;
    // The sleep lasts until the earlier of the deadline and the next reread, rounded up to whole
    // milliseconds and at least 1: 2.3 ms left becomes 3.
    const auto until = std::min(deadline, reread);
    const int left = static_cast<int>(std::max<long long>(
        1, std::chrono::ceil<std::chrono::milliseconds>(until - now).count()));
    // Waking on X input, on the stop descriptor or on the timeout only starts the loop again;
    // Check then reads whatever arrived.
    const int stopFd = stop.PollFd();
    pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {stopFd, POLLIN, 0}};
    // Without a descriptor for the stop event it is looked at every 10 ms.
    ::poll(fds, stopFd >= 0 ? 2 : 1, stopFd >= 0 ? left : std::min(left, 10));
  }
}

}  // namespace airhop::platform
