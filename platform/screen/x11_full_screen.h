// The X11 back end's answer to ScreenSource::FullScreenWindowOf: the top-level windows are the
// window manager's client list (_NET_CLIENT_LIST) where one runs, else the root windows' children.
// A window's class is read once and kept while the window stays listed (a window not yet carrying
// WM_CLASS is read again next time); its state (_NET_WM_STATE) is read only for a window of a class
// asked for. Without a window manager, a window counts only while it is mapped.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct _XDisplay;

namespace airhop::platform {

class X11FullScreenProbe {
 public:
  // Called with the connection's lock held; `roots` are the screens' root windows.
  bool FullScreenWindowOf(_XDisplay* dpy, const std::vector<unsigned long>& roots,
                          std::span<const std::string_view> classes);

 private:
  // The class part of the window's WM_CLASS, kept per window; empty when it has none (yet).
  const std::string& ClassOf(_XDisplay* dpy, unsigned long window, std::map<unsigned long, std::string>& seen);
  bool IsFullScreen(_XDisplay* dpy, unsigned long window, bool managed);

  std::map<unsigned long, std::string> classes_;
  unsigned long state_ = 0, fullScreen_ = 0, hidden_ = 0, clientList_ = 0;  // atoms, 0 until interned
};

}  // namespace airhop::platform
