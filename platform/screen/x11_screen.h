// The screen of an X server: its displays as EnumerateX11Monitors numbers them (every RandR monitor
// of every X screen, a screen without monitors whole), read again from the server whenever
// Displays() is asked and after a read that failed. Pixels come through XShm (XGetImage where the
// extension is missing; ReadMany sends all its requests through xcb on Xlib's connection before it
// waits once, as copies into shared pixmaps where the server has them), the cursor through XFixes (its picture fetched again only when the server reports a new
// one), change hints through XDamage (one damage per screen, shared out to those of its displays
// whose changes were asked for), pointer moves through XInput 2 raw events.
//
// All calls are serialised on one connection; the object may be used from any one thread at a time
// or from several. A read at 32 bits per pixel into memory from AllocatePixels whose rows lie back
// to back lands in place: the server writes it, with the unused byte cleared, and nothing is copied.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/screen/screen_source.h"
#include "platform/screen/x11_full_screen.h"

namespace airhop::platform {

class X11Screen : public ScreenSource {
 public:
  // Connects to `displayName` (nullptr: $DISPLAY); nullptr when no server answers.
  static std::unique_ptr<X11Screen> Open(const char* displayName = nullptr);
  ~X11Screen() override;

  std::vector<ScreenDisplay> Displays() override;
  bool Read(int display, int x, int y, int w, int h, std::uint8_t* dst, std::size_t stride, int bpp) override;
  // All the reads' requests (and the pointer query) are sent before the one wait for their answers.
  std::vector<bool> ReadMany(int display, std::span<const ScreenRead> reads, int bpp) override;
  std::vector<bool> ReadManyAndCursor(int display, std::span<const ScreenRead> reads, int bpp, CursorImage* cursor,
                                      bool* cursorOk) override;
  bool Cursor(CursorImage* cursor) override;
  std::vector<RECT> TakeChanges(int display) override;
  // True where the server has the DAMAGE extension.
  bool ReportsChanges() override;
  bool WaitForChanges(Event& stop, std::uint32_t timeout_ms) override;
  // True where DAMAGE, XFixes cursor notifications and XInput 2.1 or later are all there.
  bool ReportsPointer() override;
  bool CursorMayHaveChanged() override;
  std::uint64_t PointerReports() override;
  bool WaitForActivity(Event& stop, Event& wake, std::uint32_t timeout_ms) override;
  // A compositing manager holds the default screen's "_NET_WM_CM_S<n>" selection.
  bool CompositionEnabled() override;
  bool FullScreenWindowOf(std::span<const std::string_view> classes) override;
  // A shared-memory segment the server may write whole rows into (XShm); nullptr without XShm.
  std::unique_ptr<PixelMemory> AllocatePixels(std::size_t bytes) override;

  bool UsesShm() const;

 private:
  struct Impl;
  class SharedPixels;
  explicit X11Screen(std::shared_ptr<Impl> impl);
  // Under impl_'s lock.
  bool ReadLocked(int display, const ScreenRead& read, int bpp);
  std::vector<bool> ReadManyLocked(int display, std::span<const ScreenRead> reads, int bpp, CursorImage* cursor,
                                   bool* cursorOk = nullptr);
  bool CursorLocked(CursorImage* cursor);
  // Polls the connection until a change report (or, with `pointer`, a move or a new cursor), `stop`,
  // `wake` (when given; consumed) or the time-out.
  bool Wait(Event& stop, Event* wake, bool pointer, std::uint32_t timeout_ms);
  // Shared with the memory handed out, which detaches from the server when it goes.
  std::shared_ptr<Impl> impl_;
  X11FullScreenProbe full_screen_;  // under impl_'s lock
};

}  // namespace airhop::platform
