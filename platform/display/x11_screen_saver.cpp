/*
 * Reads and switches the X screen-saver time-out over a connection opened and closed on each call.
 * IsActive counts any non-zero time-out as on. SetActive keeps the time-out in saved_timeout_ when
 * it switches off and writes it back when it switches on, leaving interval, blanking and exposures
 * as the server had them. A call that finds the state already as asked changes nothing.
 */
#include <X11/Xlib.h>

#include <string>

#include "platform/display/screen_saver.h"

namespace airhop::platform {
namespace {

class X11ScreenSaver : public ScreenSaver {
 public:
  explicit X11ScreenSaver(const char* name) : name_(name != nullptr ? name : "") {}

  bool IsActive() override {
    Display* dpy = Open();
    // A display that cannot be reached reads as inactive.
    if (dpy == nullptr) return false;
    int timeout = 0, interval = 0, blanking = 0, exposures = 0;
    XGetScreenSaver(dpy, &timeout, &interval, &blanking, &exposures);
    XCloseDisplay(dpy);
    return timeout != 0;
  }

  bool SetActive(bool on) override {
    Display* dpy = Open();
    if (dpy == nullptr) return false;
    int timeout = 0, interval = 0, blanking = 0, exposures = 0;
    XGetScreenSaver(dpy, &timeout, &interval, &blanking, &exposures);
    if (!on && timeout != 0) {
      // Set only when a non-zero time-out is replaced, so switching off twice keeps the first
      // value.
      saved_timeout_ = timeout;
      XSetScreenSaver(dpy, 0, interval, blanking, exposures);
    } else if (on && timeout == 0) {
      // The time-out it had before it was switched off, else the server's default.
      XSetScreenSaver(dpy, saved_timeout_ != 0 ? saved_timeout_ : -1, interval, blanking, exposures);
    }
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return true;
  }

 private:
  Display* Open() const { return XOpenDisplay(name_.empty() ? nullptr : name_.c_str()); }

  std::string name_;
  // 0 until this object has switched a time-out off.
  int saved_timeout_ = 0;
};

}  // namespace

std::unique_ptr<ScreenSaver> MakeX11ScreenSaver(const char* displayName) {
  return std::make_unique<X11ScreenSaver>(displayName);
}

}  // namespace airhop::platform
