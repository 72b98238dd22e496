// The display watch: a thread of the engine that follows the X server's displays and compositing
// manager on a connection of its own and posts the engine's window what Windows would send it, so
// that a resolution change, a monitor moved, plugged in or taken away, or a compositing manager that
// came or went reaches the session as a display change or a composition change.
#include "common/log/log_channels.h"
#include "engine/control/picture_control.h"
#include "engine/rvpc/pcon.h"
#include "engine/support/os_version.h"
#include "platform/screen/default_screen.h"
#include "platform/screen/wayland_screen.h"
#include "platform/screen/wayland_session.h"
#include "platform/screen/x11_display_watch.h"

namespace airhop {

namespace {

void Post(const char* name, std::uint64_t wParam, std::int64_t lParam) {
  std::int64_t result = 0;
  if (!platform::SendWindowMessage(PCON_WINDOW_NAME, {name, wParam, lParam}, &result))
    logs::RvcGlobal().Print("display watch: %s not delivered", name);
}

}  // namespace

void CPictureControl::StartDisplayWatch() {
  // A screen source set by the caller (tests) is not the X server's: nothing to watch.
  if (screen_ != nullptr) return;
  if (platform::IsWaylandSession()) {
    StartWaylandDisplayWatch();
    return;
  }
  std::unique_ptr<platform::X11DisplayWatch> watch = platform::X11DisplayWatch::Open(nullptr, timing_.displayRereadMs);
  if (!watch) {
    logs::RvcGlobal().Print("display watch: no X server to watch");
    return;
  }
  display_watch_thread_ = std::thread([this, watch = std::move(watch)] {
    while (!stop_.IsSet()) {
      // Unbounded: the watch itself wakes for its re-read by the clock. A bounded wait returned every
      // second with nothing, and each new call put that re-read off again, so it never came.
      const unsigned changes = watch->Wait(stop_, platform::Event::kInfinite);
      if (stop_.IsSet()) break;
      if (changes & platform::X11DisplayWatch::kDisplaysChanged) {
        int width = 0, height = 0, bpp = 0;
        watch->Primary(&width, &height, &bpp);
        Post(PCON_MSG_DISPLAYCHANGE, static_cast<std::uint64_t>(bpp),
             static_cast<std::int64_t>((width & 0xFFFF) | ((height & 0xFFFF) << 16)));
      }
      if (changes & platform::X11DisplayWatch::kCompositionChanged)
        Post(IsVistaOrLater() ? PCON_MSG_DWMCOMPOSITIONCHANGED : PCON_MSG_THEMECHANGED, 0, 0);
    }
  });
}

// Under Wayland a monitor's new size, or a monitor taken away, arrives as a new format of its
// stream; the compositor tells of its monitors too, those the cast does not show among them.
void CPictureControl::StartWaylandDisplayWatch() {
  platform::DefaultScreenSource();  // opens the cast when nothing did yet
  platform::WaylandScreen* screen = platform::DefaultWaylandScreen();
  if (screen == nullptr) {
    logs::RvcGlobal().Print("display watch: no screen cast (%s)", platform::DefaultScreenProblem().c_str());
    return;
  }
  display_watch_thread_ = std::thread([this, screen] {
    // The compositor tells of a monitor's new mode a moment before the cast's stream agrees its new
    // format: what comes within this time after a first report is one display change, as one change
    // of mode is one WM_DISPLAYCHANGE on Windows.
    constexpr std::uint32_t kGatherMs = 300;
    platform::WaylandDisplaySet last = screen->DisplaySet();
    bool brokenSaid = false;
    while (!stop_.IsSet()) {
      // Unbounded: only a change or the stop request has anything for this thread to do.
      if (!screen->WaitForDisplayChange(stop_, platform::Event::kInfinite)) continue;
      for (int more = 0; more < 10 && screen->WaitForDisplayChange(stop_, kGatherMs);) ++more;
      if (stop_.IsSet()) break;
      if (screen->Broken() && !brokenSaid) {
        brokenSaid = true;
        logs::RvcGlobal().Print("display watch: the screen cast ended");
      }
      platform::WaylandDisplaySet now = screen->DisplaySet();
      const bool changed = platform::DisplaySetChanged(last, now);
      // A stream without a picture (broken, or not yet) keeps the size it had.
      for (std::size_t i = 0; i < now.streams.size() && i < last.streams.size(); ++i)
        if (now.streams[i].width == 0) now.streams[i] = last.streams[i];
      last = std::move(now);
      if (!changed) continue;
      const int width = last.streams.empty() ? 0 : last.streams[0].width;
      const int height = last.streams.empty() ? 0 : last.streams[0].height;
      Post(PCON_MSG_DISPLAYCHANGE, 32, static_cast<std::int64_t>((width & 0xFFFF) | ((height & 0xFFFF) << 16)));
    }
  });
}

// After the stop event is set.
void CPictureControl::StopDisplayWatch() {
  if (display_watch_thread_.joinable()) display_watch_thread_.join();
}

}  // namespace airhop
