/*
 * Moves, promotes, detaches and re-attaches RandR monitors on one long-lived X connection, and
 * lets a caller wait for the server's screen, CRTC and output change events. Every edit reads a
 * monitor by its atom name with Find, changes that copy and writes it back with Set. A detached
 * monitor's copy stays in detached_ so Attach can put it back as it was. Each use of dpy_ happens
 * under X11RandrLock except the poll, which waits unlocked and can be cut short through an eventfd
 * that Wake writes. Snapshot is passed on to a display source that opens its own connections.
 */
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/display/display_control.h"
#include "platform/display/x11_randr_lock.h"

namespace airhop::platform {
namespace {

// Xlib ends the process on a protocol error unless told otherwise; a change the server refuses must
// leave the daemon running (the next round tries again).
int IgnoreError(Display*, XErrorEvent* event) {
  // Reports the error code and the request's major and minor codes, then returns so the process
  // carries on.
  std::fprintf(stderr, "display control: X error %d on request %d.%d\n", event->error_code, event->request_code,
               event->minor_code);
  return 0;
}

// A monitor as RandR keeps it, so that a detached one can be set again as it was.
struct SavedMonitor {
  // The monitor's atom; Find matches a device string against this atom's text.
  Atom name = None;
  Bool primary = False;
  int x = 0, y = 0, width = 0, height = 0, mwidth = 0, mheight = 0;
  // The RandR outputs the monitor spans, copied out of the server's list so they outlive
  // XRRFreeMonitors.
  std::vector<RROutput> outputs;
};

class X11DisplayControl : public DisplayControl {
 public:
  // Takes ownership of dpy_, which the destructor closes; source_ uses the same display name but
  // opens a connection of its own for each snapshot.
  X11DisplayControl(Display* dpy, std::string name) : dpy_(dpy), source_(MakeX11DisplaySource(name.c_str())) {
    // Non-blocking, so neither Wake's write nor the read in WaitForChange ever stalls.
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Without this selection the server sends no RandR events, and WaitForChange would only ever
    // time out.
    XRRSelectInput(dpy_, DefaultRootWindow(dpy_),
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    // Sends the selection to the server now rather than with the next request.
    XFlush(dpy_);
  }
  ~X11DisplayControl() override {
    // Held so the close cannot overlap another RandR call that uses the same lock.
    std::lock_guard lock(X11RandrLock());
    XCloseDisplay(dpy_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  bool Snapshot(std::vector<DisplayDevice>* devices) override { return source_->Snapshot(devices); }

  bool SetPrimary(const std::string& device) override {
    std::lock_guard lock(X11RandrLock());
    // Sets only this monitor's primary flag in the copy, then deletes the monitor and creates it
    // again with that flag.
    return Change(device, [](SavedMonitor& m) { m.primary = True; });
  }

  bool Place(const std::string& device, int x, int y) override {
    std::lock_guard lock(X11RandrLock());
    // Only the origin changes; size, millimetre size and outputs come back as Find read them.
    return Change(device, [&](SavedMonitor& m) {
      m.x = x;
      m.y = y;
    });
  }

  bool Detach(const std::string& device) override {
    std::lock_guard lock(X11RandrLock());
    SavedMonitor monitor;
    // An unknown name fails, and nothing is saved.
    if (!Find(device, &monitor)) return false;
    XRRDeleteMonitor(dpy_, DefaultRootWindow(dpy_), monitor.name);
    // Waits until the server has handled the delete, so a following Find no longer sees the
    // monitor.
    XSync(dpy_, False);
    // Keyed by the device name given, which is the key Attach looks up.
    detached_[device] = monitor;
    return true;
  }

  bool Attach(const std::string& device) override {
    std::lock_guard lock(X11RandrLock());
    auto it = detached_.find(device);
    if (it == detached_.end()) return false;
    // replace is false because Detach already deleted the monitor; the saved copy goes back with
    // its primary flag and position.
    Set(it->second, false);
    // Erased whether or not the server accepted the monitor, because a refusal only reaches
    // IgnoreError.
    detached_.erase(it);
    return true;
  }

  // First drains events that are already queued, so a change that came before the call returns at
  // once. Otherwise it waits up to timeout_ms for the X socket or a Wake, then drains whatever
  // arrived. The lock is not held during poll, so other calls can change monitors in the meantime.
  void WaitForChange(int timeout_ms) override {
    {
      std::lock_guard lock(X11RandrLock());
      // Sends pending requests so the events they cause can arrive while polling.
      XFlush(dpy_);
      if (Drain()) return;
    }
    pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, timeout_ms) > 0) {
      std::uint64_t count;
      // Resets the eventfd counter so the next poll does not wake at once for the same Wake.
      if (fds[1].revents) (void)!::read(wake_fd_, &count, sizeof count);
      std::lock_guard lock(X11RandrLock());
      // May find nothing, for example when only Wake fired; the method returns either way.
      Drain();
    }
  }

  void Wake() override {
    // Adds one to the eventfd counter; several Wake calls before a wait end only one wait.
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }

 private:
  // Reads the events that wait; true when there were any.
  bool Drain() {
    bool any = false;
    // XPending also reads what the socket holds, so events that arrived during poll are counted.
    while (XPending(dpy_) > 0) {
      XEvent event;
      XNextEvent(dpy_, &event);
      // Keeps Xlib's cached screen configuration in step with the server's changes.
      XRRUpdateConfiguration(&event);
      any = true;
    }
    return any;
  }

  bool Find(const std::string& device, SavedMonitor* out) {
    int count = 0;
    XRRMonitorInfo* info = XRRGetMonitors(dpy_, DefaultRootWindow(dpy_), False, &count);
    bool found = false;
    // Stops at the first monitor whose atom name equals device; monitors without a name are
    // skipped.
    for (int i = 0; info != nullptr && i < count && !found; ++i) {
      char* name = info[i].name != None ? XGetAtomName(dpy_, info[i].name) : nullptr;
      if (name != nullptr && device == name) {
        out->name = info[i].name;
        out->primary = info[i].primary;
        out->x = info[i].x;
        out->y = info[i].y;
        out->width = info[i].width;
        out->height = info[i].height;
        out->mwidth = info[i].mwidth;
        out->mheight = info[i].mheight;
        // Copied because info is freed before the method returns.
        out->outputs.assign(info[i].outputs, info[i].outputs + info[i].noutput);
        found = true;
      }
      if (name != nullptr) XFree(name);
    }
    if (info != nullptr) XRRFreeMonitors(info);
    return found;
  }

  // A monitor that exists is not set again under its name (the server refuses that); it is
  // deleted and set anew.
  void Set(const SavedMonitor& m, bool replace) {
    // With replace false, the name is expected to be free already, as it is after Detach.
    if (replace) XRRDeleteMonitor(dpy_, DefaultRootWindow(dpy_), m.name);
    // Sized for the saved outputs; the loop below fills each slot.
    XRRMonitorInfo* info = XRRAllocateMonitor(dpy_, static_cast<int>(m.outputs.size()));
    info->name = m.name;
    info->primary = m.primary;
    info->automatic = False;
    info->x = m.x;
    info->y = m.y;
    info->width = m.width;
    info->height = m.height;
    info->mwidth = m.mwidth;
    info->mheight = m.mheight;
    for (std::size_t i = 0; i < m.outputs.size(); ++i) info->outputs[i] = m.outputs[i];
    XRRSetMonitor(dpy_, DefaultRootWindow(dpy_), info);
    XRRFreeMonitors(info);
    // Waits for the server so a following Find or Snapshot sees the new monitor.
    XSync(dpy_, False);
  }

  // Read, edit and write back: edit gets the current copy from Find, so any field it does not
  // touch keeps the server's value. For a missing device it returns false without calling edit.
  template <typename Edit>
  bool Change(const std::string& device, Edit edit) {
    SavedMonitor monitor;
    if (!Find(device, &monitor)) return false;
    edit(monitor);
    Set(monitor, true);
    return true;
  }

  Display* dpy_;
  std::unique_ptr<DisplaySource> source_;
  int wake_fd_ = -1;
  // Monitors that Detach removed and Attach has not yet restored, by device name; they last only
  // as long as this object.
  std::map<std::string, SavedMonitor> detached_;
};

}  // namespace

// Installs IgnoreError once per process, then opens the display and rejects it when RandR is
// missing or its version is 1.x below 1.5. Any failure closes the connection and returns null.
std::unique_ptr<DisplayControl> MakeX11DisplayControl(const std::string& display_name) {
  static std::once_flag handler;
  // Xlib's error handler covers the whole process, so it also covers the connections the display
  // source opens.
  std::call_once(handler, [] { XSetErrorHandler(IgnoreError); });
  std::lock_guard lock(X11RandrLock());
  // An empty name means $DISPLAY.
  Display* dpy = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (dpy == nullptr) return nullptr;
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(dpy, &event, &error) || !XRRQueryVersion(dpy, &major, &minor) ||
      (major == 1 && minor < 5)) {
    XCloseDisplay(dpy);
    return nullptr;
  }
  return std::make_unique<X11DisplayControl>(dpy, display_name);
}

}  // namespace airhop::platform
