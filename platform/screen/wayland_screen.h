// The screen of a Wayland desktop: the monitors of a screen cast (ScreenCastPortal) read as PipeWire
// streams (PipeWireCapture). Each stream is a display, numbered in the order the desktop listed them,
// the first one primary, placed where the desktop said (side by side when it did not).
//
// Change reports are the streams' damage regions, so a reader waits on the stream as it waits on
// DAMAGE under X11; a still screen sends nothing and keeps its last picture. The cursor comes from
// the streams' cursor metadata where the desktop sends it; otherwise it is drawn in the picture and
// Cursor() says it is not shown (nothing to draw over the picture).
//
// Beside the cast, a connection to the compositor (WaylandDesktop) tells of its monitors, so that a
// change to one the cast does not show is seen too, and where the compositor lists other programs'
// windows (wlroots), of a presentation program's full-screen window on a monitor of the cast.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/screen/pipewire_capture.h"
#include "platform/screen/screen_source.h"
#include "platform/screen/screencast_portal.h"
#include "platform/screen/wayland_desktop.h"

namespace airhop::platform {

// What the display watch compares: the cast's displays (place and size; a size of 0 until a
// stream's first picture where the desktop said none) and the compositor's monitors.
struct WaylandDisplaySet {
  struct Area {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Area&) const = default;
  };
  std::vector<Area> streams;
  std::vector<WaylandOutput> outputs;
  std::vector<std::string> castOutputs;  // the names of the outputs the streams show
};
// Whether the displays changed from `before` to `now`: a stream's place or size (a stream without
// a size on either side is no change: its first picture only tells what it was), a monitor that came
// or went, a monitor of the cast that moved (its size reaches the watch as its stream's) and any
// change to a monitor the cast does not show.
bool DisplaySetChanged(const WaylandDisplaySet& before, const WaylandDisplaySet& now);

class WaylandScreen : public ScreenSource {
 public:
  // Reads `streams` over the PipeWire remote `fd` (taken over; -1: the default daemon). nullptr
  // with `error` set when PipeWire does not answer.
  static std::unique_ptr<WaylandScreen> Open(int fd, std::vector<CastStream> streams, std::uint32_t cursorMode,
                                             std::string* error);
  // The cast the main program published (wayland_session.h), else a cast of our own through the
  // portal (which may ask the person). nullptr with `error` when neither can be had.
  static std::unique_ptr<WaylandScreen> OpenForProcess(std::string* error);

  std::vector<ScreenDisplay> Displays() override;
  bool Read(int display, int x, int y, int w, int h, std::uint8_t* dst, std::size_t stride, int bpp) override;
  bool Cursor(CursorImage* cursor) override;
  std::vector<RECT> TakeChanges(int display) override;
  bool ReportsChanges() override { return true; }
  bool WaitForChanges(Event& stop, std::uint32_t timeout_ms) override;
  // With the cursor in the picture, its motion comes as the stream's damage; with metadata, as a
  // cursor update: either way the stream's activity wakes a reader that sleeps until then.
  bool ReportsPointer() override { return true; }
  bool CursorMayHaveChanged() override;
  bool WaitForActivity(Event& stop, Event& wake, std::uint32_t timeout_ms) override;
  bool CompositionEnabled() override { return true; }
  // A window of one of `classes` (its app id) full screen on a monitor of the cast; needs the
  // compositor's window list (ListsWindows).
  bool FullScreenWindowOf(std::span<const std::string_view> classes) override;
  bool ListsWindows(std::string* why) override;

  // Waits until a stream agreed a new format (its monitor changed size), the compositor's monitors
  // changed, the cast broke, `stop` is set or timeout_ms passed; true for a change.
  bool WaitForDisplayChange(Event& stop, std::uint32_t timeout_ms);
  // The compositor's monitors now (empty without a connection to it), and the names of those the
  // cast shows.
  std::vector<WaylandOutput> DesktopOutputs() const;
  std::vector<std::string> CastOutputs() const;
  WaylandDisplaySet DisplaySet();
  // Connects to the compositor of $WAYLAND_DISPLAY (OpenForProcess does); false with the reason kept
  // for ListsWindows when none answers.
  bool ConnectDesktop();
  // Whether the cast ended (the person stopped sharing, PipeWire went away).
  bool Broken() const { return capture_->Broken(); }

 private:
  WaylandScreen() = default;
  bool AnyChangesPending() const;

  std::unique_ptr<PipeWireCapture> capture_;
  std::vector<CastStream> streams_;
  std::uint32_t cursorMode_ = 0;
  std::unique_ptr<ScreenCastPortal> ownCast_;  // when the process opened its own
  std::unique_ptr<WaylandDesktop> desktop_;
  std::string desktopProblem_ = "no connection to the Wayland compositor was made";
};

}  // namespace airhop::platform
