// Capture of a display that is not the primary one: the driver's change rectangles are read from
// the display, compared with the last capture, the cursor is drawn in and the result is scaled.
#include "engine/capture/display.h"
#include "engine/capture/image_ops.h"
#include "engine/timing/clock.h"
#include "outside/ipp/ipp.h"

namespace airhop {

using platform::RECT;

namespace {
constexpr int kSmallSide = 48;
constexpr int kMouseSide = 64;
}  // namespace

bool CDisplay::CaptureRects(CUpdateRectList& list) {
  platform::ScreenSource* screen = Screen();
  if (!screen) return false;
  const int mx = (m_nTrimmedWidth - m_nWidth) / 2, my = (m_nTrimmedHeight - m_nHeight) / 2;
  const bool plain = m_bWholeScreenRequest.load() || m_bWholeScreenSent || !m_bRectCompare.load();
  bool ok = true;
  for (RECT& r : list) {
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) continue;
    if (plain || w <= kSmallSide || h <= kSmallSide) {
      ok = capture::ScreenBlt(*screen, m_nScreenIndex, m_CaptureDIB, r.left, r.top, w, h, r.left - mx, r.top - my) && ok;
      continue;
    }
    if (!capture::ScreenBlt(*screen, m_nScreenIndex, m_CompareDIB, r.left, r.top, w, h, r.left - mx, r.top - my)) {
      ok = false;
      continue;
    }
    RECT shrunk = r;
    capture::ShrinkToChange(m_CompareDIB, m_CaptureDIB, &shrunk);
    m_CompareDIB.BitBlt(m_CaptureDIB, r.left, r.top, w, h, r.left, r.top);
    r = shrunk;
  }
  return ok;
}

bool CDisplay::CaptureHalfLines(const CUpdateRectList& list) {
  platform::ScreenSource* screen = Screen();
  if (!screen) return false;
  const int mx = (m_nTrimmedWidth - m_nWidth) / 2, my = (m_nTrimmedHeight - m_nHeight) / 2;
  bool ok = true;
  for (const RECT& r : list) {
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) continue;
    // The full rectangle is read into the compare image, then squeezed into the upper half.
    if (!capture::ScreenBlt(*screen, m_nScreenIndex, m_CompareDIB, r.left, r.top, w, h, r.left - mx, r.top - my)) {
      ok = false;
      continue;
    }
    // Into as many rows as the encoders take from the upper half (ceil(h / 2)), so that an odd
    // height leaves no row of an older picture among them.
    capture::StretchBltHalftone(m_CompareDIB, r, m_CaptureDIB, {r.left, r.top, r.right, r.top + (h + 1) / 2});
  }
  return ok;
}

// DAMAGE reports no pointer moves: without this, the projector's cursor would stay where it was
// drawn last until something was drawn under its new place. Where the screen reports moves and new
// cursor pictures, the cursor is looked at only after one (or once a sweep, for a program's warp,
// which nothing reports), so a still pointer costs no round trip.
void CDisplay::AddCursorChange(CUpdateRectList& list) {
  platform::ScreenSource* screen = Screen();
  if (!screen) return;
  const std::int64_t now = ClockMilliseconds();
  const std::uint64_t reports = screen->PointerReports();
  const bool look = !m_bCursorKnown || !screen->ReportsPointer() || reports != m_nPointerReports ||
                    screen->CursorMayHaveChanged() || now - m_llCursorLookMs >= CCaptureMDL::kSafetySweepMs;
  if (!look) return;
  m_nPointerReports = reports;
  m_llCursorLookMs = now;
  platform::CursorImage cursor;
  const bool known = screen->Cursor(&cursor) && cursor.showing && cursor.width > 0 && cursor.height > 0 &&
                     cursor.argb.size() >= static_cast<std::size_t>(cursor.width) * cursor.height;
  RECT area{};
  if (known) {
    const int x = cursor.x - m_nOriginX - cursor.hotX, y = cursor.y - m_nOriginY - cursor.hotY;
    area = IntersectRect({x, y, x + cursor.width, y + cursor.height}, {0, 0, m_nWidth, m_nHeight});
  }
  const bool samePicture = known && m_bCursorKnown && cursor.hotX == m_cursor.hotX && cursor.hotY == m_cursor.hotY &&
                           cursor.width == m_cursor.width && cursor.height == m_cursor.height &&
                           cursor.argb == m_cursor.argb;
  const bool changed = !(area == m_cursorDrawnArea) || (!samePicture && !platform::IsRectEmpty(area));
  m_bCursorKnown = known;
  m_cursor = known ? std::move(cursor) : platform::CursorImage{};
  if (!changed) return;
  if (!platform::IsRectEmpty(m_cursorDrawnArea)) list.AddRect(m_cursorDrawnArea);
  if (!platform::IsRectEmpty(area)) list.AddRect(area);
  m_cursorDrawnArea = area;
}

void CDisplay::DrawCursor(const CUpdateRectList& list) {
  if (!m_bCursorKnown) return;
  const platform::CursorImage& cursor = m_cursor;
  const int x = cursor.x + (m_nTrimmedWidth - m_nWidth) / 2 - m_nOriginX - cursor.hotX;
  const int y = cursor.y + (m_nTrimmedHeight - m_nHeight) / 2 - m_nOriginY - cursor.hotY;
  if (m_bMouseDC && m_MouseDIB.IsValid()) {
    m_MouseDIB.FillZero();
    m_CaptureDIB.BitBlt(m_MouseDIB, 0, 0, kMouseSide, kMouseSide, x, y);
    capture::DrawCursorImage(m_MouseDIB, 0, 0, cursor);
    m_MouseDIB.BitBlt(m_CaptureDIB, x, y, kMouseSide, kMouseSide, 0, 0);
    return;
  }
  const RECT clip = m_CaptureDIB.GetClip();
  for (const RECT& r : list) {
    m_CaptureDIB.SetClip(IntersectRect(r, clip));
    if (!platform::IsRectEmpty(m_CaptureDIB.GetClip())) capture::DrawCursorImage(m_CaptureDIB, x, y, cursor);
  }
  m_CaptureDIB.SetClip(clip);
}

void CDisplay::ScaleRects(CUpdateRectList& list) {
  CUpdateRectList scaled;
  const std::int64_t rw = m_nResizeWidth, tw = m_nTrimmedWidth, step = m_nStep > 0 ? m_nStep : 1;
  for (const RECT& in : list) {
    if (platform::IsRectEmpty(in)) continue;
    RECT r = in;
    if (step != 1) {
      r.left = static_cast<int>(r.left / step * step);
      r.top = static_cast<int>(r.top / step * step);
      r.right = static_cast<int>((r.right + step - 1) / step * step);
      r.bottom = static_cast<int>((r.bottom + step - 1) / step * step);
    }
    r = IntersectRect(r, m_CaptureDIB.Bounds());
    if (platform::IsRectEmpty(r)) continue;
    const RECT dest{static_cast<int>(r.left * rw / tw), static_cast<int>(r.top * rw / tw),
                    static_cast<int>(r.right * rw / tw), static_cast<int>(r.bottom * rw / tw)};
    const RECT target = IntersectRect(dest, m_ResizeDIB.Bounds());
    if (platform::IsRectEmpty(target)) continue;
    const int logic = m_dwScalingLogic.load();
    bool done = false;
    if ((m_nBpp == 32 || m_nBpp == 24) && logic != 0) {
      const double factor = static_cast<double>(rw) / static_cast<double>(tw);
      int used = logic;
      const int status = capture::LibraryResize(m_CaptureDIB, r, m_ResizeDIB, target, factor, &used);
      if (used != logic) m_dwScalingLogic.store(used);
      done = status == ippStsNoErr;
    }
    if (!done) capture::StretchBltHalftone(m_CaptureDIB, r, m_ResizeDIB, target);
    scaled.AddRect(target);
  }
  list.RemoveAll();
  for (const RECT& r : scaled) list.AddRect(r);
}

}  // namespace airhop
