// What a Wayland compositor tells a client of ours about the desktop beside the screen cast: its
// monitors (wl_output, with xdg-output's names and places on the desktop) and, where it lists other
// programs' windows to its clients, the top-level windows with their app id, full-screen state and
// monitors. wlroots compositors (sway and its kin) list them through zwlr_foreign_toplevel_manager_v1;
// GNOME offers no such list to a client, and a desktop without it leaves ListsWindows() false.
//
// One connection of its own, read by a thread of its own that sleeps until the compositor sends
// something, so that what it holds is current whenever it is asked, from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/event.h"
#include "platform/screen/screencast_portal.h"

namespace airhop::platform {

struct WaylandOutput {
  std::string name;                    // "HEADLESS-1", "DP-2" (xdg-output; empty where not told)
  int x = 0, y = 0;                    // its place on the desktop, in logical pixels
  int logicalWidth = 0, logicalHeight = 0;
  int width = 0, height = 0;           // its current mode, in pixels
  bool operator==(const WaylandOutput&) const = default;
};

// Which of `outputs` the cast's `streams` show: those lying where a stream said its monitor lies
// (and, where it said a size, of that size, logical or in pixels). A cast that said nothing that
// matches any output cannot be placed: then every output counts (an empty `streams` too).
std::vector<std::string> CastOutputNames(const std::vector<WaylandOutput>& outputs,
                                         std::span<const CastStream> streams);

class WaylandDesktop {
 public:
  // Connects to the compositor `display` names (nullptr: $WAYLAND_DISPLAY). nullptr with *why set
  // when none answers.
  static std::unique_ptr<WaylandDesktop> Open(const char* display, std::string* why);
  ~WaylandDesktop();
  WaylandDesktop(const WaylandDesktop&) = delete;
  WaylandDesktop& operator=(const WaylandDesktop&) = delete;

  // Whether the compositor lists other programs' windows to us.
  bool ListsWindows() const;
  // The monitors the compositor announced, in the order it announced them.
  std::vector<WaylandOutput> Outputs() const;
  // Whether a top-level window whose app id is one of `appIds` (compared without case) is full screen
  // and not minimised on one of the outputs named `outputNames`. False where windows are not listed.
  bool FullScreenWindowOf(std::span<const std::string_view> appIds, const std::vector<std::string>& outputNames) const;
  // Set (auto-reset) when a monitor came or went or its mode, place or size changed, and when the
  // connection broke.
  Event& OutputsChanged();
  // Whether the compositor closed the connection.
  bool Broken() const;

  struct State;

 private:
  WaylandDesktop();
  void Run();
  std::unique_ptr<State> state_;
};

}  // namespace airhop::platform
