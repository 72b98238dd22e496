/*
 * Chooses the process's screen source under one mutex. A source set through SetDefaultScreenSource
 * always wins. Otherwise a Wayland session gets a screen cast that is opened at most once, and any
 * other session gets an X11 screen. The opened sources stay in file-scope owners, and a failed
 * Wayland open leaves its reason in gProblem for DefaultScreenProblem.
 */
#include "platform/screen/default_screen.h"

#include <memory>
#include <string>
#include <mutex>

#include "platform/screen/wayland_screen.h"
#include "platform/screen/wayland_session.h"
#include "platform/screen/x11_screen.h"

namespace airhop::platform {

namespace {
std::mutex gLock;
ScreenSource* gSet = nullptr;
std::unique_ptr<X11Screen> gX11;
std::unique_ptr<WaylandScreen> gWayland;
bool gWaylandTried = false;
std::string gProblem;
}  // namespace

ScreenSource* DefaultScreenSource() {
  std::lock_guard<std::mutex> hold(gLock);
  if (gSet) return gSet;
  if (IsWaylandSession()) {
    // One try for the process: a refused cast is not asked for again at every read.
    if (!gWayland && !gWaylandTried) {
      gWaylandTried = true;
      std::string error;
      gWayland = WaylandScreen::OpenForProcess(&error);
      if (!gWayland) gProblem = "no screen cast of the Wayland desktop: " + error;
    }
    return gWayland.get();
  }
  // Unlike the Wayland cast, a failed X11 open is tried again at the next call, since gX11 stays
  // empty.
  if (!gX11) gX11 = X11Screen::Open();
  return gX11.get();
}

void SetDefaultScreenSource(ScreenSource* source) {
  std::lock_guard<std::mutex> hold(gLock);
  gSet = source;
}

}  // namespace airhop::platform

namespace airhop::platform {

std::string DefaultScreenProblem() {
  std::lock_guard<std::mutex> hold(gLock);
  return gProblem;
}

WaylandScreen* DefaultWaylandScreen() {
  std::lock_guard<std::mutex> hold(gLock);
  // Null while a set source overrides, so a caller never reaches the cast hidden behind it.
  return gSet ? nullptr : gWayland.get();
}

}  // namespace airhop::platform
