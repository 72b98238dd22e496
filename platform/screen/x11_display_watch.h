// Watches an X server, on a connection of its own, for what changes its displays or the way its
// desktop is drawn: RandR's screen, CRTC and output notifications, a monitor list that differs from
// the one read before (the server sends no notification when a client sets or deletes a monitor, so
// the list is also read again at a fixed period), and the compositing manager's selection of the
// default screen ("_NET_WM_CM_S<n>") changing hands.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/core/event.h"
#include "platform/screen/x11_monitors.h"

namespace airhop::platform {

class X11DisplayWatch {
 public:
  static constexpr unsigned kDisplaysChanged = 1;
  static constexpr unsigned kCompositionChanged = 2;
  // How often the monitor list is read again without a notification.
  static constexpr std::uint32_t kRereadMs = 500;

  // Connects to `displayName` (nullptr: $DISPLAY); nullptr when no server answers.
  static std::unique_ptr<X11DisplayWatch> Open(const char* displayName = nullptr, std::uint32_t rereadMs = kRereadMs);
  ~X11DisplayWatch();
  X11DisplayWatch(const X11DisplayWatch&) = delete;
  X11DisplayWatch& operator=(const X11DisplayWatch&) = delete;

  // Sleeps until the displays changed (their number, a place, a size, which one is primary), a
  // compositing manager came or went, `stop` is set or timeout_ms passed; what changed (0: nothing).
  unsigned Wait(Event& stop, std::uint32_t timeout_ms);
  // The displays as last read.
  std::vector<X11Monitor> Displays() const { return displays_; }
  // The primary display as last read: its size and bits per pixel (32 for a 24-bit visual).
  void Primary(int* width, int* height, int* bpp) const;
  bool Composited() const { return composited_; }

 private:
  X11DisplayWatch() = default;
  // Reads what waits on the connection and compares; the changes found.
  unsigned Check(bool reread);

  Display* dpy_ = nullptr;
  int randrEvent_ = 0;
  int fixesEvent_ = 0;
  unsigned long cmAtom_ = 0;
  std::uint32_t rereadMs_ = kRereadMs;
  std::vector<X11Monitor> displays_;
  bool composited_ = false;
};

}  // namespace airhop::platform
