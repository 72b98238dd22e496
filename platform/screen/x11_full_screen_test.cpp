// The X11 back end's slide-show look on an Xvfb of the test's own, with windows the test makes
// itself: a full-screen window of a listed class, with and without a window manager's client list.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool, Status) would break its templates.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/screen/x11_screen.h"
#include "tests/support/xvfb.h"

namespace airhop::platform {
namespace {

constexpr std::string_view kClasses[] = {"PP12FrameClass", "libreoffice-impress"};

class X11FullScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.ok()) GTEST_SKIP() << "Xvfb is not available";
    dpy_ = XOpenDisplay(server_.display().c_str());
    ASSERT_NE(dpy_, nullptr);
    screen_ = X11Screen::Open(server_.display().c_str());
    ASSERT_NE(screen_, nullptr);
  }
  void TearDown() override {
    if (dpy_) XCloseDisplay(dpy_);
  }

  // A top-level window of the class (none: no WM_CLASS), in these states, mapped or not.
  Window Make(const char* windowClass, std::vector<const char*> states, bool map = true) {
    const Window w = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 64, 48, 0, 0, 0);
    if (windowClass) SetClass(w, windowClass);
    SetStates(w, states);
    if (map) XMapWindow(dpy_, w);
    XSync(dpy_, False);
    return w;
  }
  void SetClass(Window w, const char* windowClass) {
    XClassHint hint{const_cast<char*>("program"), const_cast<char*>(windowClass)};
    XSetClassHint(dpy_, w, &hint);
    XSync(dpy_, False);
  }
  void SetStates(Window w, const std::vector<const char*>& states) {
    std::vector<Atom> atoms;
    for (const char* s : states) atoms.push_back(XInternAtom(dpy_, s, False));
    XChangeProperty(dpy_, w, XInternAtom(dpy_, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
    XSync(dpy_, False);
  }
  // As a window manager keeps it: the windows it manages, on the root window.
  void ClientList(const std::vector<Window>& windows) {
    XChangeProperty(dpy_, DefaultRootWindow(dpy_), XInternAtom(dpy_, "_NET_CLIENT_LIST", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(windows.data()),
                    static_cast<int>(windows.size()));
    XSync(dpy_, False);
  }
  bool Shows() { return screen_->FullScreenWindowOf(kClasses); }

  testing::Xvfb server_{{"320x240x24"}};
  Display* dpy_ = nullptr;
  std::unique_ptr<X11Screen> screen_;
};

TEST_F(X11FullScreen, AListedClassShownFullScreenWithoutAWindowManager) {
  EXPECT_FALSE(Shows());
  const Window plain = Make("libreoffice-impress", {});
  const Window other = Make("xterm", {"_NET_WM_STATE_FULLSCREEN"});
  const Window hiddenAway = Make("PP12FrameClass", {"_NET_WM_STATE_FULLSCREEN"}, /*map=*/false);
  EXPECT_FALSE(Shows()) << "not full screen, not listed, or not mapped";
  // The class is read again while a window has none yet.
  const Window late = Make(nullptr, {"_NET_WM_STATE_FULLSCREEN"});
  EXPECT_FALSE(Shows());
  SetClass(late, "LIBREOFFICE-IMPRESS");
  EXPECT_TRUE(Shows());
  XDestroyWindow(dpy_, late);
  XSync(dpy_, False);
  EXPECT_FALSE(Shows()) << "the show's window is gone";
  XMapWindow(dpy_, hiddenAway);
  XSync(dpy_, False);
  EXPECT_TRUE(Shows());
  for (Window w : {plain, other, hiddenAway}) XDestroyWindow(dpy_, w);
  XSync(dpy_, False);
  EXPECT_FALSE(Shows());
}

TEST_F(X11FullScreen, AWindowManagersClientListIsWhatCounts) {
  const Window show = Make("PP12FrameClass", {"_NET_WM_STATE_FULLSCREEN"});
  const Window other = Make("xterm", {});
  ClientList({other});
  EXPECT_FALSE(Shows()) << "a window the manager does not list";
  ClientList({other, show});
  EXPECT_TRUE(Shows());
  SetStates(show, {"_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_HIDDEN"});
  EXPECT_FALSE(Shows()) << "a minimised show";
  SetStates(show, {"_NET_WM_STATE_FULLSCREEN"});
  EXPECT_TRUE(Shows());
  XDestroyWindow(dpy_, show);
  XSync(dpy_, False);
  EXPECT_FALSE(Shows()) << "a listed window that is gone";
}

}  // namespace
}  // namespace airhop::platform
