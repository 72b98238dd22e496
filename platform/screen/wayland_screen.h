// The screen of a Wayland desktop: the monitors of a screen cast (ScreenCastPortal) read as PipeWire
// streams (PipeWireCapture). Each stream is a display, numbered in the order the desktop listed them,
// the first one primary, placed where the desktop said (side by side when it did not).
//
// Change reports are the streams' damage regions, so a reader waits on the stream as it waits on
// DAMAGE under X11; a still screen sends nothing and keeps its last picture. The cursor comes from
// the streams' cursor metadata where the desktop sends it; otherwise it is drawn in the picture and
// Cursor() says it is not shown (nothing to draw over the picture).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/screen/pipewire_capture.h"
#include "platform/screen/screen_source.h"
#include "platform/screen/screencast_portal.h"

namespace airhop::platform {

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

  // Waits until a stream agreed a new format (its monitor changed size) or the cast broke, `stop`
  // is set or timeout_ms passed; true for a change.
  bool WaitForDisplayChange(Event& stop, std::uint32_t timeout_ms);
  // Whether the cast ended (the person stopped sharing, PipeWire went away).
  bool Broken() const { return capture_->Broken(); }

 private:
  WaylandScreen() = default;
  bool AnyChangesPending() const;

  std::unique_ptr<PipeWireCapture> capture_;
  std::vector<CastStream> streams_;
  std::uint32_t cursorMode_ = 0;
  std::unique_ptr<ScreenCastPortal> ownCast_;  // when the process opened its own
};

}  // namespace airhop::platform
