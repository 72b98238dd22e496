// The scratch image and its mirror (capture_mdl.h): what the grid capture writes into the one and
// copies into the other, and the mirror update after encoding.
//
// A full-screen change is read into the scratch image, encoded from it and then, with all-capture,
// copied whole into the mirror: a second pass over every pixel of the picture. Where what was
// encoded covers everything that may differ between the two images, the two are exchanged instead,
// and the scratch image is brought up to date lazily: a later frame reads most of it from the
// screen anyway (a moving picture is read whole every changed frame), and only what something is
// about to read before that is copied back.
#include <algorithm>
#include <utility>

#include "common/log/log_channels.h"
#include "engine/capture/capture_mdl.h"
#include "engine/capture/image_ops.h"

namespace airhop {

using platform::RECT;
using platform::Region;

bool CCaptureMDL::CaptureFromScreen(const RECT& rect) {
  // Counted as written even when the read fails: the scratch image may hold part of it.
  m_differs.Union(rect);
  const bool ok = capture::ScreenBlt(*m_pScreen, m_nDisplay, m_scratchDIB, rect.left, rect.top, rect.right - rect.left,
                                     rect.bottom - rect.top, rect.left - m_nOffsetX, rect.top - m_nOffsetY);
  if (!m_stale.IsEmpty()) {
    // A failed read leaves the last picture taken there, as it would without the exchange.
    if (!ok) {
      Region part = m_stale;
      part.Intersect(rect);
      CopyFromMirror(part);
    }
    m_stale.Subtract(rect);
  }
  return ok;
}

bool CCaptureMDL::CaptureFromScreen(std::span<const RECT> rects) { return CaptureFromScreen(rects, nullptr, nullptr); }

bool CCaptureMDL::CaptureFromScreen(std::span<const RECT> rects, platform::CursorImage* cursor, bool* cursorOk) {
  for (const RECT& r : rects) m_differs.Union(r);
  const std::vector<bool> ok =
      capture::ScreenBltMany(*m_pScreen, m_nDisplay, m_scratchDIB, rects, m_nOffsetX, m_nOffsetY, cursor, cursorOk);
  // Where a read failed and no other one gave the pixels, the last picture taken stays, as read
  // one by one.
  Region failed, read;
  for (std::size_t i = 0; i < rects.size(); ++i) (ok[i] ? read : failed).Union(rects[i]);
  if (!m_stale.IsEmpty()) {
    failed.Subtract(read);
    failed.Intersect(m_stale);
    CopyFromMirror(failed);
    for (const RECT& r : rects) m_stale.Subtract(r);
  }
  return std::find(ok.begin(), ok.end(), false) == ok.end();
}

void CCaptureMDL::DrawCursorIntoScratch(int x, int y, const platform::CursorImage& cursor) {
  m_differs.Union(RECT{x, y, x + cursor.width, y + cursor.height});
  capture::DrawCursorImage(m_scratchDIB, x, y, cursor);
}

void CCaptureMDL::CopyToMirror(const RECT& r) {
  m_scratchDIB.BitBlt(m_scratchMirrorDIB, r.left, r.top, r.right - r.left, r.bottom - r.top, r.left, r.top);
  m_differs.Subtract(r);
}

void CCaptureMDL::ComparedAlike(const RECT& rect, const RECT& box) {
  m_differs.Subtract(rect);
  if (!platform::IsRectEmpty(box)) m_differs.Union(box);
}

void CCaptureMDL::CopyFromMirror(const Region& area) {
  for (const RECT& r : area.Rects())
    m_scratchMirrorDIB.BitBlt(m_scratchDIB, r.left, r.top, r.right - r.left, r.bottom - r.top, r.left, r.top);
}

void CCaptureMDL::RefreshStale() {
  CopyFromMirror(m_stale);
  m_stale.Clear();
}

void CCaptureMDL::RefreshStaleWithin(const Region& area) {
  if (m_stale.IsEmpty()) return;
  Region copy = m_stale;
  copy.Intersect(area);
  CopyFromMirror(copy);
  m_stale.Subtract(area);
}

void CCaptureMDL::PrepareToEncode(const CUpdateRectList& list) {
  if (!m_stale.IsEmpty()) RefreshStaleWithin(list.ToRegion());
}

void CCaptureMDL::UpdateMirrorDIBConsideringPixelExpansion(const CUpdateRectList& encoded) {
  CLogChannel& log = logs::RvcGlobal();
  log.Print("Entered, UpdateMirrorDIBConsideringPixelExpansion()");
  Region sent;
  for (const RECT& r : encoded) {
    m_unsent.Subtract(r);
    sent.Union(r);
    log.Print("update scratchMirrorDIB. with encoded rect = { %d, %d, %d, %d, [%dx%d] }", r.left, r.top, r.right,
              r.bottom, r.right - r.left, r.bottom - r.top);
  }
  // Outside m_differs the mirror holds the scratch image's pixels already. What may differ beyond
  // what was sent (read but not compared) is compared now where that costs less than the copy it
  // may save.
  Region rest = m_differs;
  rest.Subtract(sent);
  if (!rest.IsEmpty() && rest.Area() <= sent.Area())
    for (const RECT& r : rest.Rects())
      if (capture::RectEquals(m_scratchDIB, m_scratchMirrorDIB, r)) m_differs.Subtract(r);
  sent.Intersect(m_differs);
  if (sent.IsEmpty()) return;
  Region left = m_differs;
  left.Subtract(sent);
  if (left.IsEmpty()) {
    // The mirror about to become the scratch image holds the newer pixels wherever the scratch
    // image is still stale; the scratch image about to become the mirror must, too.
    RefreshStale();
    std::swap(m_scratchDIB, m_scratchMirrorDIB);
    m_stale = m_differs;
    m_differs.Clear();
    return;
  }
  for (const RECT& r : sent.Rects()) CopyToMirror(r);
}

}  // namespace airhop
