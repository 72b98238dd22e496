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
      const unsigned changes = watch->Wait(stop_, 1000);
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

// Under Wayland a monitor's new size or a monitor taken away arrives as a new format of its stream.
void CPictureControl::StartWaylandDisplayWatch() {
  platform::DefaultScreenSource();  // opens the cast when nothing did yet
  platform::WaylandScreen* screen = platform::DefaultWaylandScreen();
  if (screen == nullptr) {
    logs::RvcGlobal().Print("display watch: no screen cast (%s)", platform::DefaultScreenProblem().c_str());
    return;
  }
  display_watch_thread_ = std::thread([this, screen] {
    auto primary = [screen] {
      const auto displays = screen->Displays();
      return displays.empty() ? std::pair<int, int>{0, 0} : std::pair<int, int>{displays[0].width, displays[0].height};
    };
    std::pair<int, int> last = primary();
    bool brokenSaid = false;
    while (!stop_.IsSet()) {
      if (!screen->WaitForDisplayChange(stop_, 1000)) continue;
      if (stop_.IsSet()) break;
      if (screen->Broken() && !brokenSaid) {
        brokenSaid = true;
        logs::RvcGlobal().Print("display watch: the screen cast ended");
      }
      const std::pair<int, int> now = primary();
      if (now == last || now.first == 0) continue;
      const bool first = last.first == 0;  // the portal said no size: the first format is no change
      last = now;
      if (first) continue;
      Post(PCON_MSG_DISPLAYCHANGE, 32, static_cast<std::int64_t>((now.first & 0xFFFF) | ((now.second & 0xFFFF) << 16)));
    }
  });
}

// After the stop event is set.
void CPictureControl::StopDisplayWatch() {
  if (display_watch_thread_.joinable()) display_watch_thread_.join();
}

}  // namespace airhop
