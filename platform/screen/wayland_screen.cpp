/*
 * Turns a PipeWire screen cast into displays, frames, change rectangles and cursors, all taken
 * from PipeWireCapture and indexed by the stream's position. OpenForProcess either takes a cast
 * already published in the process, or starts its own portal session and keeps it in ownCast_.
 * Either way it then connects a WaylandDesktop for monitors and windows. DisplaySet and
 * DisplaySetChanged let a watcher compare snapshots of streams and monitors and react only to
 * changes that matter.
 */
#include "platform/screen/wayland_screen.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "platform/screen/wayland_session.h"

namespace airhop::platform {

// Streams are compared by position; a zero width on either side means no known size (unsized or
// broken) and is skipped. Outputs are matched by name, so a renamed one counts as new. A cast
// monitor is compared only by place, since its stream reports its size: giving the cast monitor
// LEFT a 1280 mode returns false, while moving RIGHT returns true.
bool DisplaySetChanged(const WaylandDisplaySet& before, const WaylandDisplaySet& now) {
  if (before.streams.size() != now.streams.size() || before.outputs.size() != now.outputs.size()) return true;
  for (std::size_t i = 0; i < now.streams.size(); ++i) {
    const WaylandDisplaySet::Area& a = before.streams[i];
    const WaylandDisplaySet::Area& b = now.streams[i];
    if (a.width == 0 || b.width == 0) continue;
    if (!(a == b)) return true;
  }
  for (const WaylandOutput& o : now.outputs) {
    const auto was = std::find_if(before.outputs.begin(), before.outputs.end(),
                                  [&](const WaylandOutput& b) { return b.name == o.name; });
    if (was == before.outputs.end()) return true;
    const bool cast = std::find(before.castOutputs.begin(), before.castOutputs.end(), o.name) != before.castOutputs.end();
    if (cast ? (was->x != o.x || was->y != o.y) : !(*was == o)) return true;
  }
  return false;
}

std::unique_ptr<WaylandScreen> WaylandScreen::Open(int fd, std::vector<CastStream> streams, std::uint32_t cursorMode,
                                                   std::string* error) {
  // Nodes go in stream order, so stream i is capture stream i in every later call.
  std::vector<std::uint32_t> nodes;
  for (const CastStream& s : streams) nodes.push_back(s.node);
  std::unique_ptr<WaylandScreen> screen(new WaylandScreen());
  screen->capture_ = PipeWireCapture::Open(fd, nodes, error);
  if (!screen->capture_) return nullptr;
  screen->streams_ = std::move(streams);
  screen->cursorMode_ = cursorMode;
  return screen;
}

std::unique_ptr<WaylandScreen> WaylandScreen::OpenForProcess(std::string* error) {
  PublishedCast cast;
  if (FindPublishedCast(&cast)) {
    // Makes a close-on-exec duplicate numbered 3 or above, so the capture gets its own descriptor
    // and the published cast keeps its own.
    const int fd = cast.pipewireFd >= 0 ? ::fcntl(cast.pipewireFd, F_DUPFD_CLOEXEC, 3) : -1;
    if (fd < 0) {
      *error = "the published cast has no PipeWire remote";
      return nullptr;
    }
    std::unique_ptr<WaylandScreen> screen = Open(fd, std::move(cast.streams), cast.cursorMode, error);
    if (screen) screen->ConnectDesktop();
    return screen;
  }
  ScreenCastPortal::Result result;
  std::unique_ptr<ScreenCastPortal> portal = ScreenCastPortal::Start({}, &result);
  if (!portal) {
    *error = result.detail;
    return nullptr;
  }
  const int fd = portal->OpenPipeWireRemote();
  if (fd < 0) {
    *error = "the portal opened no PipeWire remote";
    return nullptr;
  }
  std::unique_ptr<WaylandScreen> screen = Open(fd, result.streams, result.cursorMode, error);
  if (screen) {
    // Holding the portal keeps its session, and with it the cast, alive for as long as the screen.
    screen->ownCast_ = std::move(portal);
    screen->ConnectDesktop();
  }
  return screen;
}

std::vector<ScreenDisplay> WaylandScreen::Displays() {
  std::vector<ScreenDisplay> out;
  int nextX = 0;
  for (std::size_t i = 0; i < streams_.size(); ++i) {
    const CastStream& s = streams_[i];
    ScreenDisplay d;
    d.deviceName = "\\\\.\\DISPLAY" + std::to_string(i + 1);
    d.deviceString = "Wayland monitor";
    d.deviceId = "wayland" + std::to_string(s.node);
    d.width = s.width;
    d.height = s.height;
    int w = 0, h = 0;
    // Where the capture reports no size yet, the size the cast announced stays.
    if (capture_->Size(static_cast<int>(i), &w, &h)) {  // the stream's own size wins: it follows mode changes
      d.width = w;
      d.height = h;
    }
    // A stream other than the first that lies at 0,0 is taken as unplaced and set to the right of
    // the previous display. Streams 0,0 1920x1080 and 0,0 1280x720 give x = 0 and x = 1920.
    const bool placed = s.x != 0 || s.y != 0 || i == 0;
    d.x = placed ? s.x : nextX;
    d.y = placed ? s.y : 0;
    nextX = d.x + d.width;
    d.bpp = 32;
    d.primary = i == 0;
    out.push_back(d);
  }
  return out;
}

bool WaylandScreen::Read(int display, int x, int y, int w, int h, std::uint8_t* dst, std::size_t stride, int bpp) {
  return capture_->Read(display, x, y, w, h, dst, stride, bpp);
}

bool WaylandScreen::Cursor(CursorImage* cursor) {
  // In metadata mode the first stream reporting a cursor wins; the stream's place moves the cursor
  // from stream to desktop coordinates.
  if (cursorMode_ == CastCursor::kMetadata) {
    for (int i = 0; i < capture_->StreamCount(); ++i) {
      CursorImage c;
      if (!capture_->Cursor(i, &c)) continue;
      const CastStream& s = streams_[static_cast<std::size_t>(i)];
      c.x += s.x;
      c.y += s.y;
      *cursor = std::move(c);
      return true;
    }
  }
  // In the picture (or not yet reported): nothing to draw over it.
  *cursor = CursorImage{};
  // Always true: an empty image means there is no cursor to draw.
  return true;
}

bool WaylandScreen::CursorMayHaveChanged() { return cursorMode_ == CastCursor::kMetadata; }

std::vector<RECT> WaylandScreen::TakeChanges(int display) { return capture_->TakeChanges(display); }

bool WaylandScreen::AnyChangesPending() const {
  for (int i = 0; i < capture_->StreamCount(); ++i)
    if (capture_->ChangesPending(i)) return true;
  return false;
}

bool WaylandScreen::WaitForChanges(Event& stop, std::uint32_t timeout_ms) {
  if (AnyChangesPending()) return true;
  // The activity event is set after the changes were stored, so a change between the check above
  // and the wait still ends it.
  if (Event::WaitAny({&stop, &capture_->Activity()}, timeout_ms) != 1) return AnyChangesPending();
  return AnyChangesPending();
}

bool WaylandScreen::WaitForActivity(Event& stop, Event& wake, std::uint32_t timeout_ms) {
  if (AnyChangesPending()) return true;
  const int which = Event::WaitAny({&stop, &wake, &capture_->Activity()}, timeout_ms);
  // Activity of the capture (index 2) returns true even with no change stored; stop, wake and
  // timeout return true only where changes are pending.
  return which == 2 || AnyChangesPending();
}

bool WaylandScreen::WaitForDisplayChange(Event& stop, std::uint32_t timeout_ms) {
  // Index 0 is stop and index 1 a format change of the capture; with a desktop, index 2,
  // OutputsChanged, counts too.
  if (!desktop_) return Event::WaitAny({&stop, &capture_->FormatChanged()}, timeout_ms) == 1;
  return Event::WaitAny({&stop, &capture_->FormatChanged(), &desktop_->OutputsChanged()}, timeout_ms) >= 1;
}

// A desktop that cannot be reached leaves desktop_ null without failing the screen; the reason is
// kept in desktopProblem_.
bool WaylandScreen::ConnectDesktop() {
  std::string why;
  desktop_ = WaylandDesktop::Open(nullptr, &why);
  if (!desktop_) {
    desktopProblem_ = why;
    return false;
  }
  // Connected but without a window list: the desktop still serves the monitors, and ListsWindows
  // reports this reason.
  if (!desktop_->ListsWindows())
    desktopProblem_ = "the Wayland compositor lists no windows to its clients (no zwlr_foreign_toplevel_manager_v1)";
  return true;
}

std::vector<WaylandOutput> WaylandScreen::DesktopOutputs() const {
  return desktop_ ? desktop_->Outputs() : std::vector<WaylandOutput>{};
}

// Without a desktop the output list is empty, so no names come back and FullScreenWindowOf finds
// no window.
std::vector<std::string> WaylandScreen::CastOutputs() const { return CastOutputNames(DesktopOutputs(), streams_); }

WaylandDisplaySet WaylandScreen::DisplaySet() {
  WaylandDisplaySet set;
  // Stream areas use the placement from Displays, including the sizes the capture reports.
  for (const ScreenDisplay& d : Displays()) set.streams.push_back({d.x, d.y, d.width, d.height});
  set.outputs = DesktopOutputs();
  set.castOutputs = CastOutputNames(set.outputs, streams_);
  return set;
}

bool WaylandScreen::ListsWindows(std::string* why) {
  if (desktop_ && desktop_->ListsWindows()) return true;
  if (why) *why = desktopProblem_;
  return false;
}

bool WaylandScreen::FullScreenWindowOf(std::span<const std::string_view> classes) {
  return desktop_ && desktop_->FullScreenWindowOf(classes, CastOutputs());
}

}  // namespace airhop::platform
