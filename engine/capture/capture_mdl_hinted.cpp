// The grid capture where the screen reports its changes (capture_mdl.h): a frame reads what was
// reported, the cursor's area when the cursor needs drawing again, and at each sweep the quiet cells'
// stripes; it compares only what it read.
#include <algorithm>

#include "common/log/log_channels.h"
#include "engine/capture/band_shaping.h"
#include "engine/capture/capture_mdl.h"
#include "engine/capture/display.h"
#include "engine/capture/image_ops.h"
#include "engine/timing/clock.h"

namespace airhop {

using platform::RECT;
using platform::Region;

namespace {

RECT Moved(const RECT& r, int dx, int dy) { return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

bool SameCursor(const platform::CursorImage& a, const platform::CursorImage& b) {
  return a.hotX == b.hotX && a.hotY == b.hotY && a.width == b.width && a.height == b.height && a.argb == b.argb;
}

}  // namespace

void CCaptureMDL::ResetHints() {
  m_bFullRead = true;
  m_llLastSweepMs = ClockMilliseconds();
  m_llLastActivityMs = m_llLastSweepMs;
  m_nSweepMs = kSafetySweepMs;
  m_unhinted.assign(m_cells.size(), 0);
  m_swept.assign(m_cells.size(), 0);
  m_unsent.Clear();
  m_lateReports.Clear();
  m_bCursorRead = false;
  m_bCursorDrawn = false;
}

std::int64_t CCaptureMDL::QuietUntilMs() const {
  if (!m_pScreen || !m_pScreen->ReportsChanges() || m_bFullRead || !m_unsent.IsEmpty() || !m_lateReports.IsEmpty())
    return 0;
  if (std::find(m_unhinted.begin(), m_unhinted.end(), 1) != m_unhinted.end()) return 0;
  return m_llLastSweepMs + m_nSweepMs;
}

// Quick while anything happens, then slower: on a still screen the sweep is most of what wakes
// the machine, while reported changes never wait for it.
void CCaptureMDL::PaceSweeps(bool activity, bool swept) {
  const std::int64_t now = ClockMilliseconds();
  if (activity) {
    m_llLastActivityMs = now;
    m_nSweepMs = kSafetySweepMs;
  } else if (swept && now - m_llLastActivityMs >= kQuietBeforeBackOffMs) {
    m_nSweepMs = std::min(m_nSweepMs * 2, kQuietSweepMaxMs);
  }
}

Region CCaptureMDL::ReportedArea(bool* sweep) {
  const RECT desktop{m_nOffsetX, m_nOffsetY, m_nOffsetX + m_nDesktopWidth, m_nOffsetY + m_nDesktopHeight};
  Region area;
  if (m_bFullRead) {
    area.SetRect(desktop);
    m_bFullRead = false;
  }
  for (const RECT& r : m_pScreen->TakeChanges(m_nDisplay))
    area.Union(IntersectRect(Moved(r, m_nOffsetX, m_nOffsetY), desktop));
  area.Union(m_lateReports);
  m_lateReports.Clear();
  const std::int64_t now = ClockMilliseconds();
  *sweep = now - m_llLastSweepMs >= m_nSweepMs;
  if (*sweep) m_llLastSweepMs = now;
  for (std::size_t i = 0; i < m_cells.size(); ++i) {
    const CCaptureCell& cell = *m_cells[i];
    m_swept[i] = 0;
    if (m_unhinted[i]) area.Union(IntersectRect(cell.GetRect(), desktop));
    if (*sweep && !cell.IsActive()) {
      m_listA.AddRect(IntersectRect(cell.StripeInImage(), desktop));
      m_swept[i] = 1;
    }
  }
  return area;
}

// Few reads: each one is a round trip to the X server, which on a busy machine costs more than the
// pixels. Past kMaxReads pieces the area is read cell by cell, and past that row of cells by row of
// cells (bounds each); what is read beyond the area is only compared once it is reported.
std::vector<RECT> CCaptureMDL::GatherReads(const Region& area) const {
  std::vector<RECT> rects = area.Rects();
  if (rects.size() <= kMaxReads) return rects;
  std::vector<RECT> out;
  for (const auto& cell : m_cells) {
    Region part = area;
    part.Intersect(cell->GetRect());
    if (!part.IsEmpty()) out.push_back(part.Bounds());
  }
  if (out.size() <= kMaxReads) return out;
  out.clear();
  for (int j = 0; j < m_nRows; ++j) {
    const RECT& first = m_cells[static_cast<std::size_t>(j * m_nColumns)]->GetRect();
    Region part = area;
    part.Intersect(RECT{0, first.top, m_nTrimmedWidth, first.bottom});
    if (!part.IsEmpty()) out.push_back(part.Bounds());
  }
  return out;
}

// The swept stripes, one read per band: the cells of a row of cells sweep the same stripe, so their
// stripes line up and one read takes them all (and the active cells' stripes between them, which are
// compared only once reported). A sweep then costs one round trip per row of cells, not per cell.
void CCaptureMDL::GatherStripes(std::vector<RECT>* reads) const {
  std::vector<RECT> stripes(m_listA.begin(), m_listA.end());
  std::sort(stripes.begin(), stripes.end(), [](const RECT& a, const RECT& b) {
    return a.top != b.top ? a.top < b.top : a.bottom != b.bottom ? a.bottom < b.bottom : a.left < b.left;
  });
  for (std::size_t i = 0; i < stripes.size();) {
    RECT band = stripes[i];
    std::size_t j = i + 1;
    for (; j < stripes.size() && stripes[j].top == band.top && stripes[j].bottom == band.bottom; ++j) {
      band.left = std::min(band.left, stripes[j].left);
      band.right = std::max(band.right, stripes[j].right);
    }
    if (!platform::IsRectEmpty(band)) reads->push_back(band);
    i = j;
  }
}

// A drawing's report can arrive after the read that saw it (the X server sends it once the request
// is done, the read may come between). Where what differs in the stripe was reported since this
// frame took its reports, the next frame reads and sends it whole, as any reported change; the
// stripe is no sign of a missed report, and its cell need not be read whole.
bool CCaptureMDL::ReportedLate(const RECT& stripe, const RECT& desktop) {
  for (const RECT& r : m_pScreen->TakeChanges(m_nDisplay))
    m_lateReports.Union(IntersectRect(Moved(r, m_nOffsetX, m_nOffsetY), desktop));
  RECT differs = stripe;
  capture::ShrinkToChange(m_scratchDIB, m_scratchMirrorDIB, &differs);
  return !platform::IsRectEmpty(differs) && m_lateReports.ContainsRect(differs);
}

// A swept stripe that differs from the mirror although nothing reported it: the screen's reports
// missed something, so the cell is read whole now and on every frame while it stays active.
bool CCaptureMDL::CheckSweptStripes(Region* compare) {
  const RECT desktop{m_nOffsetX, m_nOffsetY, m_nOffsetX + m_nDesktopWidth, m_nOffsetY + m_nDesktopHeight};
  const RECT cursorArea = IntersectRect(Moved(m_drawnCursorRect, m_nOffsetX, m_nOffsetY), desktop);
  bool cursorOverwritten = false;
  bool differed = false;
  for (std::size_t i = 0; i < m_cells.size(); ++i) {
    if (!m_swept[i]) continue;
    CCaptureCell& cell = *m_cells[i];
    const RECT stripe = IntersectRect(cell.StripeInImage(), desktop);
    if (capture::RectEquals(m_scratchDIB, m_scratchMirrorDIB, stripe)) {
      ComparedAlike(stripe, RECT{});
      cell.Cool();
      continue;
    }
    differed = true;
    const RECT whole = IntersectRect(cell.GetRect(), desktop);
    if (!compare->ContainsRect(stripe) && ReportedLate(stripe, desktop)) continue;
    if (!compare->ContainsRect(stripe)) {
      m_unhinted[i] = 1;
      logs::RvcGlobal().Print("CCaptureMDL: unreported change in cell %zu", i);
      CaptureFromScreen(whole);
      cursorOverwritten = cursorOverwritten || (m_bCursorDrawn && !platform::IsRectEmpty(IntersectRect(whole, cursorArea)));
    }
    compare->Union(whole);
    cell.MarkChanged();
  }
  if (cursorOverwritten && CaptureFromScreen(cursorArea)) {
    DrawCursorIntoScratch(cursorArea.left, cursorArea.top, m_drawnCursor);
    compare->Union(cursorArea);
  }
  return differed;
}

// Every cell that `compare` touches is compared there, and reports the parts that differ; a cell it
// does not touch is unchanged.
void CCaptureMDL::ReportChanges(const Region& compare, bool resizing, bool allCapture) {
  CLogChannel& log = logs::RvcGlobal();
  for (int j = 0; j < m_nRows; ++j) {
    for (int i = 0; i < m_nColumns; ++i) {
      const std::size_t index = static_cast<std::size_t>(j * m_nColumns + i);
      CCaptureCell& cell = *m_cells[index];
      const RECT& c = cell.GetRect();
      if (!compare.Intersects(c)) {
        cell.Cool();
      } else if (resizing) {
        ScaleChangedCell(i, j);
      } else {
        Region part = compare;
        part.Intersect(c);
        bool changed = false;
        for (const RECT& r : part.Rects()) {
          if (capture::RectEquals(m_scratchDIB, m_scratchMirrorDIB, r)) {
            ComparedAlike(r, RECT{});
            continue;
          }
          RECT box = r;
          capture::ShrinkToChange(m_scratchDIB, m_scratchMirrorDIB, &box);
          m_listE.AddRect(box);
          changed = true;
          // Elsewhere in the cell the two images are alike already.
          if (allCapture)
            ComparedAlike(r, box);
          else
            CopyToMirror(r);
        }
        AddTime(&m_llCompareUs);
        if (changed) {
          if (!allCapture) log.Print("// スクラッチミラー ← スクラッチ  更新 at CaptureMDL");
          cell.MarkChanged();
        } else {
          cell.Cool();
        }
      }
      if (!cell.IsActive()) m_unhinted[index] = 0;
    }
  }
}

// The boxes grow where the display's region would cut them into thin bands. What they grow over
// is either what the projectors hold already or screen pixels read ahead of their report, which
// that report sends again: never a wrong pixel.
void CCaptureMDL::ShapeChanges(const RECT& desktop) {
  std::vector<RECT> boxes(m_listE.begin(), m_listE.end());
  capture::ShapeForBands(boxes, desktop, m_pOwner ? m_pOwner->ExpandMargin() : 0);
  m_listE.RemoveAll();
  for (const RECT& r : boxes) m_listE.AddRect(r);
}

void CCaptureMDL::GetDataHinted(bool resizing, bool allCapture) {
  logs::RvcGlobal().Print("CCaptureMDL::GetDataStripe() reported changes");
  const RECT desktop{m_nOffsetX, m_nOffsetY, m_nOffsetX + m_nDesktopWidth, m_nOffsetY + m_nDesktopHeight};
  bool sweep = false;
  const Region reported = ReportedArea(&sweep);
  // A program's warp is reported by nothing: every sweep asks. The cursor is asked together with
  // the frame's reads: one wait for the server, not two.
  const bool askCursor = CursorToAsk(sweep);
  platform::CursorImage cursor;
  RECT cursorRect{};
  bool haveCursor = !askCursor && KeptCursor(&cursor, &cursorRect);
  AddTime(&m_llOtherUs);

  std::vector<RECT> reads = GatherReads(reported);
  GatherStripes(&reads);
  std::erase_if(reads, [](const RECT& r) { return platform::IsRectEmpty(r); });
  const Region read = Region::FromRects(reads);
  // The cursor is drawn into the picture. Where it was drawn, the screen's own pixels are read again
  // once it moved or changed, or once a read went over it; then it is drawn where it is now.
  const RECT before = m_bCursorDrawn ? IntersectRect(Moved(m_drawnCursorRect, m_nOffsetX, m_nOffsetY), desktop) : RECT{};
  Region covered = read;
  auto readToo = [&covered](std::vector<RECT>* list, const RECT& r) {
    if (platform::IsRectEmpty(r) || covered.ContainsRect(r)) return;
    list->push_back(r);
    covered.Union(r);
  };
  // A read over the drawn cursor has it drawn again, wherever the pointer is now: its place is read
  // with the others.
  if (read.Intersects(before)) readToo(&reads, before);
  RECT now{};
  bool redraw = false, erase = false, cursorMoved = false;
  auto decide = [&] {
    now = haveCursor ? IntersectRect(Moved(cursorRect, m_nOffsetX, m_nOffsetY), desktop) : RECT{};
    // Moved, changed, shown or hidden; a read over it that has it drawn again is no move.
    cursorMoved = haveCursor ? !m_bCursorDrawn || !SameCursor(cursor, m_drawnCursor) || !(cursorRect == m_drawnCursorRect)
                             : m_bCursorDrawn;
    redraw = haveCursor && (cursorMoved || read.Intersects(before));
    erase = m_bCursorDrawn && (!haveCursor || redraw);
  };
  // What is read is up to date; what is not stays stale until something reads it (PrepareToEncode).
  // Scaling reads whole cells, which may reach beyond the reads.
  bool blitOk = true;
  if (askCursor) {
    bool cursorOk = false;
    blitOk = CaptureFromScreen(reads, &cursor, &cursorOk);
    haveCursor = TakeCursor(cursorOk, &cursor, &cursorRect);
    decide();
    // Where the cursor went or was before, unless read already (a full-screen change takes both);
    // on a still screen nothing is left to read.
    std::vector<RECT> more;
    if (erase) readToo(&more, before);
    if (redraw) readToo(&more, now);
    if (!more.empty()) blitOk = CaptureFromScreen(more) && blitOk;
  } else {
    decide();
    if (erase) readToo(&reads, before);
    if (redraw) readToo(&reads, now);
    if (!reads.empty()) blitOk = CaptureFromScreen(reads);
  }
  if (resizing) RefreshStale();
  AddTime(&m_llCaptureUs);
  if (erase || redraw) m_bCursorDrawn = false;
  if (redraw && blitOk) {
    DrawCursorIntoScratch(m_nOffsetX + cursorRect.left, m_nOffsetY + cursorRect.top, cursor);
    m_bCursorDrawn = true;
    m_drawnCursor = cursor;
    m_drawnCursorRect = cursorRect;
  }
  AddTime(&m_llOtherUs);

  Region compare = reported;
  compare.Union(m_unsent);
  if (erase) compare.Union(before);
  if (redraw) compare.Union(now);
  const bool found = CheckSweptStripes(&compare);
  // Mostly read just now; a cell found changed by its stripe is compared whole.
  RefreshStaleWithin(compare);
  AddTime(&m_llCompareUs);
  ReportChanges(compare, resizing, allCapture);
  if (!resizing) ShapeChanges(desktop);
  // With all-capture the display copies what it encoded into the mirror after the frame; until it
  // has, the reported areas differ from the mirror and are compared again.
  m_unsent.Clear();
  if (isUpdateMirrorDIBConsideringPixelExpansion()) m_unsent = m_listE.ToRegion();
  if (sweep)
    for (auto& cell : m_cells) cell->NextStripe();
  PaceSweeps(!reported.IsEmpty() || found || cursorMoved, sweep);
}

}  // namespace airhop
