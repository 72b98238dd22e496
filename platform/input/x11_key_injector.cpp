#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <mutex>

#include "platform/input/key_injector.h"

namespace airhop::platform {

namespace {

class X11KeyInjector : public KeyInjector {
 public:
  ~X11KeyInjector() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  bool PressAndRelease(InjectedKey key) override {
    std::lock_guard lock(mutex_);
    if (!OpenLocked()) return false;
    KeySym sym = key == InjectedKey::kPageUp ? XK_Page_Up : XK_Page_Down;
    KeyCode code = XKeysymToKeycode(display_, sym);
    if (code == 0) return false;
    bool ok = XTestFakeKeyEvent(display_, code, True, CurrentTime) != 0 &&
              XTestFakeKeyEvent(display_, code, False, CurrentTime) != 0;
    XFlush(display_);
    return ok;
  }

 private:
  bool OpenLocked() {
    if (display_ != nullptr) return true;
    if (tried_) return false;
    tried_ = true;
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return false;
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) {
      XCloseDisplay(display_);
      display_ = nullptr;
    }
    return display_ != nullptr;
  }

  std::mutex mutex_;
  Display* display_ = nullptr;
  bool tried_ = false;
};

}  // namespace

std::shared_ptr<KeyInjector> CreateX11KeyInjector() { return std::make_shared<X11KeyInjector>(); }

}  // namespace airhop::platform
