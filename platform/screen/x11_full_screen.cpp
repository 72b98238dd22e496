#include "platform/screen/x11_full_screen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/core/text.h"

namespace airhop::platform {

namespace {

// A window may go away between the listing and the look at it: that error belongs to the look alone.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// The 32-bit items of a property (atoms or windows); empty when it is missing or of another kind.
std::vector<unsigned long> ListProperty(Display* dpy, Window w, Atom property, Atom type) {
  std::vector<unsigned long> out;
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, w, property, 0, 4096, False, type, &actualType, &format, &count, &after, &data) ==
          Success &&
      data != nullptr && actualType == type && format == 32) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);  // Xlib hands 32-bit items as longs
    out.assign(items, items + count);
  }
  if (data != nullptr) XFree(data);
  return out;
}

}  // namespace

const std::string& X11FullScreenProbe::ClassOf(Display* dpy, unsigned long window,
                                               std::map<unsigned long, std::string>& seen) {
  if (auto kept = classes_.find(window); kept != classes_.end() && !kept->second.empty())
    return seen[window] = kept->second;
  std::string name;
  XClassHint hint{};
  if (XGetClassHint(dpy, window, &hint) != 0) {
    if (hint.res_class != nullptr) name = hint.res_class;
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
  }
  return seen[window] = name;
}

bool X11FullScreenProbe::IsFullScreen(Display* dpy, unsigned long window, bool managed) {
  bool full = false, hidden = false;
  for (unsigned long atom : ListProperty(dpy, window, state_, XA_ATOM)) {
    full = full || atom == fullScreen_;
    hidden = hidden || atom == hidden_;
  }
  if (!full || hidden) return false;
  if (managed) return true;
  // No window manager keeps the state: the window itself must be on show.
  XWindowAttributes attributes{};
  return XGetWindowAttributes(dpy, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

bool X11FullScreenProbe::FullScreenWindowOf(_XDisplay* dpy, const std::vector<unsigned long>& roots,
                                            std::span<const std::string_view> classes) {
  if (dpy == nullptr || classes.empty()) return false;
  if (state_ == 0) {
    state_ = XInternAtom(dpy, "_NET_WM_STATE", False);
    fullScreen_ = XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False);
    hidden_ = XInternAtom(dpy, "_NET_WM_STATE_HIDDEN", False);
    clientList_ = XInternAtom(dpy, "_NET_CLIENT_LIST", False);
  }
  auto* previous = XSetErrorHandler(IgnoreErrors);
  std::map<unsigned long, std::string> seen;
  bool found = false;
  for (unsigned long root : roots) {
    std::vector<unsigned long> windows = ListProperty(dpy, root, clientList_, XA_WINDOW);
    const bool managed = !windows.empty();
    if (!managed) {
      Window rootReturn = 0, parent = 0, *children = nullptr;
      unsigned int count = 0;
      if (XQueryTree(dpy, root, &rootReturn, &parent, &children, &count) != 0 && children != nullptr)
        windows.assign(children, children + count);
      if (children != nullptr) XFree(children);
    }
    for (unsigned long w : windows) {
      const std::string& name = ClassOf(dpy, w, seen);
      bool listed = false;
      for (std::string_view c : classes) listed = listed || (!name.empty() && EqualsIgnoreCase(name, c));
      if (listed && IsFullScreen(dpy, w, managed)) {
        found = true;
        break;
      }
    }
    if (found) break;
  }
  XSync(dpy, False);  // errors of this look arrive while it is still ignored
  XSetErrorHandler(previous);
  // Only the windows listed now are kept (a found window ends the look early: keep the rest too).
  if (found)
    seen.insert(classes_.begin(), classes_.end());
  classes_ = std::move(seen);
  return found;
}

}  // namespace airhop::platform
