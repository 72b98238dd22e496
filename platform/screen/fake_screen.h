// A screen in memory for unit tests: displays of 32-bit pixels that tests draw into, a cursor they
// place, change hints they add, and read failures on demand.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/screen/screen_source.h"

namespace airhop::platform {

class FakeScreen : public ScreenSource {
 public:
  // Adds a display of blue-green-red pixels, all black; returns its number.
  int AddDisplay(ScreenDisplay display);
  // The display's pixels, 0x00RRGGBB, row by row; tests draw into them directly.
  std::vector<std::uint32_t>& Pixels(int display);
  void Fill(int display, const RECT& rect, std::uint32_t rgb);
  // A new cursor: reported as a move or new picture unless it stands for a program's warp.
  void SetCursor(const CursorImage& cursor, bool reported = true) {
    cursor_ = cursor;
    cursorChanged_ = cursorChanged_ || reported;
    pointerReports_ += reported ? 1 : 0;
  }
  void SetCursorFails(bool fails) { cursorFails_ = fails; }
  void SetReadsFail(bool fails) { readsFail_ = fails; }
  void SetComposition(bool on) { composition_ = on; }
  // A full-screen window of this class is on show (empty: none).
  void SetFullScreenWindow(std::string windowClass) { fullScreenClass_ = std::move(windowClass); }
  void AddChange(int display, const RECT& rect);
  // Called at every read before the pixels are copied, e.g. to add a change report that arrives
  // while a reader is at work.
  void SetReadHook(std::function<void()> hook) { readHook_ = std::move(hook); }
  // Whether the screen claims that its changes (AddChange) are all there is; off by default.
  void SetReportsChanges(bool on) { reportsChanges_ = on; }
  // Whether the screen claims to report pointer moves and new cursor pictures; off by default.
  void SetReportsPointer(bool on) { reportsPointer_ = on; }
  // How often the cursor was asked for.
  int CursorReads() const { return cursorReads_; }
  ScreenDisplay& Display(int display) { return displays_.at(display).info; }
  int ReadCount() const { return reads_; }
  // How often a reader waited for the screen (on an X server, a round trip): a Read or a Cursor
  // alone, or one ReadMany or ReadManyAndCursor for all it asked.
  int Asks() const { return asks_; }
  // Total pixels read so far, to show how much of the screen a capture touches.
  long long PixelsRead() const { return pixelsRead_; }

  std::vector<ScreenDisplay> Displays() override;
  bool Read(int display, int x, int y, int w, int h, std::uint8_t* dst, std::size_t stride, int bpp) override;
  std::vector<bool> ReadMany(int display, std::span<const ScreenRead> reads, int bpp) override;
  std::vector<bool> ReadManyAndCursor(int display, std::span<const ScreenRead> reads, int bpp, CursorImage* cursor,
                                      bool* cursorOk) override;
  bool Cursor(CursorImage* cursor) override;
  std::vector<RECT> TakeChanges(int display) override;
  bool CompositionEnabled() override { return composition_; }
  bool FullScreenWindowOf(std::span<const std::string_view> classes) override;
  bool ReportsChanges() override { return reportsChanges_; }
  bool ReportsPointer() override { return reportsPointer_; }
  bool CursorMayHaveChanged() override { return !reportsPointer_ || cursorChanged_; }
  std::uint64_t PointerReports() override { return pointerReports_; }

 private:
  struct Entry {
    ScreenDisplay info;
    std::vector<std::uint32_t> pixels;
    std::vector<RECT> changes;
  };
  std::vector<Entry> displays_;
  CursorImage cursor_;
  bool cursorFails_ = false;
  bool readsFail_ = false;
  bool composition_ = false;
  std::string fullScreenClass_;
  bool reportsChanges_ = false;
  bool reportsPointer_ = false;
  bool cursorChanged_ = true;
  std::uint64_t pointerReports_ = 0;
  int cursorReads_ = 0;
  int reads_ = 0;
  int asks_ = 0;
  bool batched_ = false;  // inside a ReadMany: its reads are one ask
  long long pixelsRead_ = 0;
  std::function<void()> readHook_;
};

}  // namespace airhop::platform
