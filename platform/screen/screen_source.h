// Where the engine reads the screen, in place of the screen device contexts, the cursor functions and
// the display enumeration of Windows.
//
// Displays are numbered from 0 in the order of the enumeration; exactly one of them is the primary
// display, whose origin is (0, 0) of the virtual desktop. Pixels are read in display coordinates into
// a caller's buffer of 32-bit (blue, green, red, 0) or 16-bit (RGB565) pixels; the part of a request
// outside the display is black, as a blit from a screen DC gives.
//
// Implementations: FakeScreen (memory, for unit tests) and X11Screen (an X server: one display per
// RandR monitor, XShm for pixels, XFixes for the cursor, XDamage for change hints; its displays lie
// where their screens' root windows put them, so the primary one need not be at (0, 0)).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <memory>

#include "platform/core/event.h"
#include "platform/screen/pixel_memory.h"
#include "platform/region/rect.h"

namespace airhop::platform {

struct ScreenDisplay {
  std::string deviceName;    // as Windows' "\\.\DISPLAY1": the name a capture DC is opened for
  std::string deviceString;  // the adapter's description ("VirtualDisplay 2" for a virtual display)
  std::string deviceId;      // the hardware id ("virtualdisplay2" for a virtual display)
  std::string deviceKey;     // the kernel registry path of the device's settings
  int x = 0, y = 0;          // origin on the virtual desktop
  int width = 0, height = 0;
  int bpp = 32;  // 8, 16, 24 or 32: the depth the display runs at
  bool primary = false;
  bool attached = true;
};

// One rectangle to read: w x h pixels at (x, y) of a display into dst, rows `stride` bytes apart.
struct ScreenRead {
  int x = 0, y = 0, w = 0, h = 0;
  std::uint8_t* dst = nullptr;
  std::size_t stride = 0;
};

struct CursorImage {
  bool showing = false;
  int x = 0, y = 0;  // the pointer's position on the virtual desktop
  int hotX = 0, hotY = 0;
  int width = 0, height = 0;
  std::vector<std::uint32_t> argb;  // premultiplied alpha, row by row
};

class ScreenSource {
 public:
  virtual ~ScreenSource() = default;

  virtual std::vector<ScreenDisplay> Displays() = 0;
  // Copies the w x h pixels at (x, y) of `display` into `dst` (rows `stride` bytes apart) at `bpp`
  // 32 or 16. False when the display does not exist or cannot be read; then dst is unchanged.
  virtual bool Read(int display, int x, int y, int w, int h, std::uint8_t* dst, std::size_t stride,
                    int bpp) = 0;
  // Reads each of `reads` of `display` at `bpp` as Read would, in their order; one flag a read says
  // how it went. A source whose reads each wait for an answer (X11: a round trip to the server) asks
  // for them all first and then waits once.
  virtual std::vector<bool> ReadMany(int display, std::span<const ScreenRead> reads, int bpp) {
    std::vector<bool> ok;
    ok.reserve(reads.size());
    for (const ScreenRead& r : reads) ok.push_back(Read(display, r.x, r.y, r.w, r.h, r.dst, r.stride, bpp));
    return ok;
  }
  // The current cursor; false when it cannot be read.
  virtual bool Cursor(CursorImage* cursor) = 0;
  // ReadMany and Cursor together; *cursorOk is what Cursor returned. A source whose reads and cursor
  // each wait for an answer asks for all of it and waits once.
  virtual std::vector<bool> ReadManyAndCursor(int display, std::span<const ScreenRead> reads, int bpp,
                                              CursorImage* cursor, bool* cursorOk) {
    *cursorOk = Cursor(cursor);
    return ReadMany(display, reads, bpp);
  }
  // Areas of `display` that changed since the previous call (a hint: they may be too large, never
  // miss a change the source could see). The first call may give nothing.
  virtual std::vector<RECT> TakeChanges(int display) = 0;
  // Whether TakeChanges follows every drawing on the screen, so that a reader may leave alone what
  // it did not report (X11: the DAMAGE extension is there). A change taken and then read is never
  // lost: what is drawn after TakeChanges is reported by the next call.
  virtual bool ReportsChanges() { return false; }
  // Sleeps until the screen reports a change that TakeChanges has not given yet, the manual-reset
  // event `stop` is set, or timeout_ms passed; true for a change. A source without change reports
  // only waits for `stop` or the time.
  virtual bool WaitForChanges(Event& stop, std::uint32_t timeout_ms) {
    stop.Wait(timeout_ms);
    return false;
  }
  // Whether the source also reports that the pointer moved or the cursor's picture changed (X11:
  // XInput 2 raw motion and XFixes cursor notifications), so that a reader with nothing else to do
  // may sleep until then. A warp of the pointer by a program is not reported: the cursor must still
  // be looked at now and then.
  virtual bool ReportsPointer() { return false; }
  // Whether the pointer may have moved or the cursor's picture changed since the last Cursor(); a
  // source that does not report both always says so. A warp is not reported (see ReportsPointer).
  virtual bool CursorMayHaveChanged() { return true; }
  // How many pointer moves and new cursor pictures the source has reported so far (where it reports
  // them, ReportsPointer). CursorMayHaveChanged is cleared by any reader's Cursor(); a reader that
  // keeps the count it last saw learns of a move another reader has taken. 0 where not counted.
  virtual std::uint64_t PointerReports() { return 0; }
  // Sleeps until the screen reports a change, pointer motion or a new cursor picture not yet taken
  // (by TakeChanges or Cursor), one of `stop` and `wake` is set, or timeout_ms passed; true for a
  // report. An auto-reset `wake` that ends the wait is consumed. A source without such reports only
  // waits for the events or the time.
  virtual bool WaitForActivity(Event& stop, Event& wake, std::uint32_t timeout_ms) {
    Event::WaitAny({&stop, &wake}, timeout_ms);
    return false;
  }
  // Whether a compositor draws the desktop (windows are then read with their translucent parts).
  virtual bool CompositionEnabled() { return false; }
  // Whether a top-level window of one of `classes` (the class part of WM_CLASS, compared without
  // case) is shown full screen (_NET_WM_STATE_FULLSCREEN) and not hidden, as a presentation
  // program's slide show is. A source that knows no windows has none.
  virtual bool FullScreenWindowOf(std::span<const std::string_view> classes) {
    (void)classes;
    return false;
  }
  // Whether FullScreenWindowOf can tell at all: false, with `why` set, where the desktop shows us no
  // other program's windows (a Wayland compositor without a window list for its clients), so that
  // no answer of it says whether a slide show runs.
  virtual bool ListsWindows(std::string* why) {
    (void)why;
    return true;
  }
  // Zero-filled memory of `bytes` for a picture kept whole; a Read into it at 32 bpp whose rows lie
  // back to back (stride w x 4) may then need no copy. nullptr where the source has no such memory.
  virtual std::unique_ptr<PixelMemory> AllocatePixels(std::size_t bytes) {
    (void)bytes;
    return nullptr;
  }
};

// Writes one 32-bit blue-green-red pixel at `bpp` (32 or 16) to p.
inline void StorePixel(std::uint8_t* p, std::uint32_t bgrx, int bpp) {
  if (bpp == 16) {
    const std::uint32_t b = bgrx & 0xFF, g = (bgrx >> 8) & 0xFF, r = (bgrx >> 16) & 0xFF;
    const std::uint16_t v = static_cast<std::uint16_t>(((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3));
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
  } else {
    p[0] = static_cast<std::uint8_t>(bgrx);
    p[1] = static_cast<std::uint8_t>(bgrx >> 8);
    p[2] = static_cast<std::uint8_t>(bgrx >> 16);
    p[3] = 0;
  }
}

// Copies the w x h pixels at (x, y) of a picture kept as 32-bit blue-green-red pixels (`width` x
// `height`, rows back to back) into dst (rows `stride` bytes apart) at `bpp` 32 or 16; what lies
// outside the picture is black, as ScreenSource::Read promises.
inline void CopyFromPicture(const std::uint32_t* picture, int width, int height, int x, int y, int w, int h,
                            std::uint8_t* dst, std::size_t stride, int bpp) {
  const int bytes = bpp / 8;
  for (int row = 0; row < h; ++row) {
    std::uint8_t* out = dst + static_cast<std::size_t>(row) * stride;
    const int sy = y + row;
    const std::uint32_t* line =
        sy >= 0 && sy < height ? picture + static_cast<std::size_t>(sy) * static_cast<std::size_t>(width) : nullptr;
    for (int col = 0; col < w; ++col) {
      const int sx = x + col;
      StorePixel(out + static_cast<std::size_t>(col) * bytes, line && sx >= 0 && sx < width ? line[sx] : 0, bpp);
    }
  }
}

}  // namespace airhop::platform
