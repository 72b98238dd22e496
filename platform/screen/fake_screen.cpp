/*
 * Keeps each display as an Entry holding its info, a width-by-height pixel vector and its pending
 * change rectangles, indexed by the number AddDisplay returns. Reads copy from that vector through
 * CopyFromPicture and count reads, pixels and asks. ReadMany and ReadManyAndCursor count one ask
 * and set batched_ around ScreenSource::ReadMany, so any Read or Cursor made meanwhile adds
 * nothing more to asks_.
 */
#include "platform/screen/fake_screen.h"

#include <algorithm>

#include "platform/core/text.h"

namespace airhop::platform {

int FakeScreen::AddDisplay(ScreenDisplay display) {
  Entry entry;
  // Sized before info is moved from: a 4x2 display gets 8 black pixels, and the size_t cast keeps
  // the product from being computed in int.
  entry.pixels.assign(static_cast<std::size_t>(display.width) * display.height, 0);
  entry.info = std::move(display);
  displays_.push_back(std::move(entry));
  return static_cast<int>(displays_.size()) - 1;
}

std::vector<std::uint32_t>& FakeScreen::Pixels(int display) { return displays_.at(display).pixels; }

void FakeScreen::Fill(int display, const RECT& rect, std::uint32_t rgb) {
  Entry& e = displays_.at(display);
  // Clamped to the display, so a rectangle running past an edge fills only the part inside; right
  // and bottom are exclusive.
  for (int y = std::max(0, rect.top); y < std::min(e.info.height, rect.bottom); ++y)
    for (int x = std::max(0, rect.left); x < std::min(e.info.width, rect.right); ++x)
      e.pixels[static_cast<std::size_t>(y) * e.info.width + x] = rgb;
}

void FakeScreen::AddChange(int display, const RECT& rect) { displays_.at(display).changes.push_back(rect); }

std::vector<ScreenDisplay> FakeScreen::Displays() {
  std::vector<ScreenDisplay> out;
  for (const Entry& e : displays_) out.push_back(e.info);
  return out;
}

bool FakeScreen::Read(int display, int x, int y, int w, int h, std::uint8_t* dst, std::size_t stride, int bpp) {
  // Counted before the checks, so outside a batch a refused read still counts as an ask.
  asks_ += batched_ ? 0 : 1;
  if (readsFail_ || display < 0 || display >= static_cast<int>(displays_.size()) || w < 0 || h < 0 ||
      (bpp != 32 && bpp != 16))
    return false;
  // Only accepted reads add to the read and pixel counts.
  ++reads_;
  pixelsRead_ += static_cast<long long>(w) * h;
  // The hook runs after the counts but before the copy, so a change it adds arrives during the
  // read.
  if (readHook_) readHook_();
  const Entry& e = displays_[display];
  // StorePixel takes only blue, green and red: whatever a test left in the fourth byte is not read.
  CopyFromPicture(e.pixels.data(), e.info.width, e.info.height, x, y, w, h, dst, stride, bpp);
  return true;
}

std::vector<bool> FakeScreen::ReadMany(int display, std::span<const ScreenRead> reads, int bpp) {
  ++asks_;
  batched_ = true;
  std::vector<bool> ok = ScreenSource::ReadMany(display, reads, bpp);
  batched_ = false;
  return ok;
}

std::vector<bool> FakeScreen::ReadManyAndCursor(int display, std::span<const ScreenRead> reads, int bpp,
                                                CursorImage* cursor, bool* cursorOk) {
  ++asks_;
  batched_ = true;
  *cursorOk = Cursor(cursor);
  std::vector<bool> ok = ScreenSource::ReadMany(display, reads, bpp);
  batched_ = false;
  return ok;
}

bool FakeScreen::Cursor(CursorImage* cursor) {
  asks_ += batched_ ? 0 : 1;
  ++cursorReads_;
  if (cursorFails_) return false;
  *cursor = cursor_;
  // Clears the flag, so with pointer reports on CursorMayHaveChanged turns false until a reported
  // SetCursor.
  cursorChanged_ = false;
  return true;
}

std::vector<RECT> FakeScreen::TakeChanges(int display) {
  if (display < 0 || display >= static_cast<int>(displays_.size())) return {};
  std::vector<RECT> out;
  // The swap hands the list over and leaves the display's list empty for the next hints.
  out.swap(displays_[display].changes);
  return out;
}

bool FakeScreen::FullScreenWindowOf(std::span<const std::string_view> classes) {
  // An empty class means no full-screen window, so no class list can match.
  if (fullScreenClass_.empty()) return false;
  for (std::string_view c : classes)
    if (EqualsIgnoreCase(fullScreenClass_, c)) return true;
  return false;
}

}  // namespace airhop::platform
