// Watches an X server, on a connection of its own, for what changes its displays or the way its
// desktop is drawn: RandR's screen, CRTC and output notifications, a monitor list that differs from
// the one read before (a client that sets or deletes a monitor causes no RandR event, only a
// ConfigureNotify of the root; the list is also read again at a slow period in case a server sends
// neither), and the compositing manager's selection of the default screen ("_NET_WM_CM_S<n>")
// changing hands.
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
  // How often the monitor list is read again without a notification: each read is two round trips
  // to the server, which a still screen should not pay for often.
  static constexpr std::uint32_t kRereadMs = 5000;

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
