#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

// After gtest: Xlib defines macros (None, Bool) that clash with it.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "platform/input/key_injector.h"
#include "tests/support/xvfb.h"

namespace airhop::platform {
namespace {

TEST(X11KeyInjector, FailsWithoutADisplay) {
  const char* old = ::getenv("DISPLAY");
  std::string saved = old != nullptr ? old : "";
  ::setenv("DISPLAY", ":4711", 1);
  auto keys = CreateX11KeyInjector();
  EXPECT_FALSE(keys->PressAndRelease(InjectedKey::kPageDown));
  if (old != nullptr) {
    ::setenv("DISPLAY", saved.c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
}

// The injected key reaches a client of the display: a window that has the focus sees the press and
// the release of the right key.
TEST(X11KeyInjector, PressesReachTheFocusedWindow) {
  testing::Xvfb xvfb({"640x480x24"});
  if (!xvfb.ok()) GTEST_SKIP() << "no Xvfb: " << xvfb.error();
  const std::string& display_name = xvfb.display();
  Display* dpy = XOpenDisplay(display_name.c_str());
  ASSERT_NE(dpy, nullptr);
  Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
  XSelectInput(dpy, w, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
  XMapWindow(dpy, w);
  for (XEvent e;;) {
    XNextEvent(dpy, &e);
    if (e.type == MapNotify) break;
  }
  XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
  XSync(dpy, False);

  const char* old = ::getenv("DISPLAY");
  const std::string saved = old != nullptr ? old : "";
  ::setenv("DISPLAY", display_name.c_str(), 1);
  auto keys = CreateX11KeyInjector();
  EXPECT_TRUE(keys->PressAndRelease(InjectedKey::kPageUp));
  KeyCode up = XKeysymToKeycode(dpy, XK_Page_Up);
  int presses = 0, releases = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((presses == 0 || releases == 0) && std::chrono::steady_clock::now() < deadline) {
    while (XPending(dpy) > 0) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == KeyPress && e.xkey.keycode == up) ++presses;
      if (e.type == KeyRelease && e.xkey.keycode == up) ++releases;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(releases, 1);
  keys.reset();
  if (old != nullptr) {
    ::setenv("DISPLAY", saved.c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
  XCloseDisplay(dpy);
}

}  // namespace
}  // namespace airhop::platform
