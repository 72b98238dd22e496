// Video streams of a PipeWire daemon read as screens: one connection (the remote a screen-cast
// portal opened for us, or the daemon of $PIPEWIRE_REMOTE) and one input stream per node, each
// keeping the last picture it received.
//
// Buffers are taken in shared memory (MemFd or MemPtr) as BGRx, BGRA, RGBx or RGBA and kept as
// 32-bit blue-green-red pixels. A buffer's VideoDamage regions say what changed; the first buffer
// after a format was agreed, and any buffer without damage metadata, changed everything. A still
// screen delivers no buffers, so the picture stays as last received. A new format (another size) is
// counted, so that a reader can tell the displays changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/event.h"
#include "platform/region/rect.h"
#include "platform/screen/screen_source.h"

namespace airhop::platform {

class PipeWireCapture {
 public:
  // Connects over `fd` (taken over and closed by the capture; -1: the daemon of $PIPEWIRE_REMOTE or
  // the default one) and starts one stream for each of `nodes`. nullptr with `error` set when the
  // daemon does not answer.
  static std::unique_ptr<PipeWireCapture> Open(int fd, const std::vector<std::uint32_t>& nodes, std::string* error);
  ~PipeWireCapture();
  PipeWireCapture(const PipeWireCapture&) = delete;
  PipeWireCapture& operator=(const PipeWireCapture&) = delete;

  int StreamCount() const;
  // The size of the stream's picture; false before the first picture. A new format's size counts
  // from its first picture on (until then the previous picture stays, whole).
  bool Size(int stream, int* width, int* height) const;
  // How many formats brought a picture on all streams so far (a size change raises it).
  std::uint64_t FormatSerial() const;
  // Whether a picture arrived on the stream since its format was agreed.
  bool HasPicture(int stream) const;
  // As ScreenSource::Read: the part outside the picture is black; false without a picture.
  bool Read(int stream, int x, int y, int w, int h, std::uint8_t* dst, std::size_t stride, int bpp) const;
  // The areas changed since the previous call.
  std::vector<RECT> TakeChanges(int stream);
  // Whether changes are waiting on the stream that TakeChanges has not given.
  bool ChangesPending(int stream) const;
  // The cursor from the streams' cursor metadata; false when none carries any (the cursor is then
  // part of the picture). Positions are in the stream's picture.
  bool Cursor(int stream, CursorImage* cursor) const;
  // Set (auto-reset) when a picture with changes, a new format or a cursor update arrived.
  Event& Activity() { return activity_; }
  // Set (auto-reset) when the first picture of a new format arrived or a stream broke: what a display
  // watch waits for.
  Event& FormatChanged() { return formatChanged_; }
  // The stream's node on the daemon (0 before it was created there), for a test that links it.
  std::uint32_t NodeId(int stream) const;
  // Whether a stream ended or failed (the cast was stopped by the desktop).
  bool Broken() const;

  struct Shared;
  struct Stream;

 private:
  PipeWireCapture();
  std::unique_ptr<Shared> shared_;
  Event activity_{Event::Reset::kAuto};
  Event formatChanged_{Event::Reset::kAuto};
};

}  // namespace airhop::platform
