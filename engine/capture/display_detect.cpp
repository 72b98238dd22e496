// The detection part of a display's cycle: what changed, the idle and resend rules, and the cutting
// of the changed areas by the projectors' common rules.
#include <algorithm>
#include <cstring>

#include "common/geometry/rect_adjuster.h"
#include "common/log/log_channels.h"
#include "engine/capture/display.h"
#include "engine/timing/clock.h"

namespace airhop {

using platform::RECT;

namespace {

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

std::int32_t ReadInt32(const std::uint8_t* p) {
  std::int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

void CDisplay::LogList(const CUpdateRectList& list, const char* stage) const {
  CLogChannel& log = logs::RvcGlobal();
  if (!log.IsEnabled()) return;
  for (const RECT& r : list)
    log.Print("%s : (%04d,%04d)-(%04d,%04d)[%04dx%04d]", stage, r.left, r.top, r.right, r.bottom, r.right - r.left,
              r.bottom - r.top);
}

void CDisplay::CaptureAndSend() {
  m_bResendCycle = false;
  m_bCycleHalfLines = false;
  if (m_nScreenIndex < 0 || !m_pCustomCapture) return;
  m_pCustomCapture->SetLayeredWindow(m_bLayeredWindow.load());
  const int flags = m_nPendingFlags.exchange(0);
  if (flags & 4) {
    m_pCustomCapture->SetAeroGlass(flags & 1);
    m_pCustomCapture->SetAllCaptuer((flags & 2) ? 1 : 0);
  }
  CUpdateRectList list;
  const CDib* source = nullptr;
  const CycleStatistics carried = m_stats;
  m_stats = {};
  m_stats.lastWriteMs = carried.lastWriteMs;
  m_stats.lapMs = carried.lapMs, m_stats.waitMs = carried.waitMs, m_stats.paced = carried.paced;
  if (m_bPrimary)
    DetectPrimary(list, &source);
  else
    DetectOther(list, &source);
  if (source && m_bSendRectEnable && m_sink) {
    if (m_bPrimary) m_pCustomCapture->PrepareToEncode(list);
    m_sink(*this, *source, list, m_bResendCycle);
  }
  // What was encoded is what the projectors now hold.
  if (m_bPrimary && m_pCustomCapture->isUpdateMirrorDIBConsideringPixelExpansion())
    m_pCustomCapture->UpdateMirrorDIBConsideringPixelExpansion(list);
  m_bWholeScreenRequest.store(false);
  WriteCycleStatistics(m_stats, ClockMilliseconds(), m_loadProbe);
}

void CDisplay::DetectPrimary(CUpdateRectList& list, const CDib** source) {
  const std::int64_t start = ClockMicroseconds();
  m_pCustomCapture->GetData(source, &list);
  const std::int64_t detected = ClockMicroseconds();
  int captureMs = 0, compareMs = 0, resizeMs = 0, count = 0;
  std::int64_t area = 0;
  m_pCustomCapture->GetTimes(&captureMs, &compareMs, &resizeMs, &count, &area);
  // The grid capture reads the screen while it looks for changes: what is not reading is finding.
  m_stats.dataMs = ElapsedMs(start, detected);
  m_stats.capMs = captureMs;
  m_stats.rectMs = std::max(m_stats.dataMs - captureMs - resizeMs, 0);
  m_stats.compareMs = compareMs;
  m_stats.resizeMs = resizeMs;
  m_stats.otherMs = static_cast<int>(m_pCustomCapture->GetOtherMs());
  m_stats.rects = count;
  m_stats.area = area;
  LogList(list, "after detect");
  ApplyIdleRule(list, list.GetCount() > 0);
  DecideCycleEncodeType();
  ExpandRects(list);
  LogList(list, "after expand");
  MergeRegion(list, {0, 0, m_nResizeWidth, m_nResizeHeight});
  LogList(list, "after region");
  CutList(list, "after adjust");
  m_stats.optMs = ElapsedMs(detected, ClockMicroseconds());
}

void CDisplay::DetectOther(CUpdateRectList& list, const CDib** source) {
  std::int64_t mark = ClockMicroseconds();
  auto lap = [&mark] {
    const std::int64_t now = ClockMicroseconds();
    const int ms = ElapsedMs(mark, now);
    mark = now;
    return ms;
  };
  GetDriverRects(list);
  AddCursorChange(list);
  m_stats.rects = static_cast<int>(list.GetCount());
  m_stats.rectMs = lap();
  m_stats.dataMs = m_stats.rectMs;
  LogList(list, "after detect");
  ApplyIdleRule(list, list.GetCount() > 0 && !m_bSmallChange);
  DecideCycleEncodeType();
  MergeRegion(list, {0, 0, m_nWidth, m_nHeight});
  const int mx = (m_nTrimmedWidth - m_nWidth) / 2, my = (m_nTrimmedHeight - m_nHeight) / 2;
  for (RECT& r : list) r = {r.left + mx, r.top + my, r.right + mx, r.bottom + my};
  LogList(list, "after region");
  if (!m_bResolutionChangeRequest.load()) {
    // Squeezed rows only for a cycle that sends half rows: a resend or a frame another encoding
    // carries must take the rectangles as they are.
    const int type = m_nCycleEncodeType;
    m_bCycleHalfLines = (type == kEncodeJpegEx || type == kEncodeLzoEx) && m_bHalfLines.load();
    m_stats.optMs = lap();
    const bool ok = m_bCycleHalfLines ? CaptureHalfLines(list) : CaptureRects(list);
    m_stats.capMs = lap();
    if (ok) DrawCursor(list);
    m_stats.curMs = lap();
  }
  for (const RECT& r : list) m_stats.area += static_cast<std::int64_t>(r.right - r.left) * (r.bottom - r.top);
  if (m_bResizeNeeded) ScaleRects(list);
  m_stats.resizeMs = lap();
  ExpandRects(list);
  LogList(list, "after expand");
  CutList(list, "after adjust");
  m_stats.optMs += lap();
  *source = m_bResizeNeeded ? &m_ResizeDIB : &m_CaptureDIB;
}

void CDisplay::ApplyIdleRule(CUpdateRectList& list, bool changed) {
  const std::int64_t now = ClockMilliseconds();
  if (changed) {
    m_llLastChangeMs = now;
    m_bWholeScreenSent = false;
    return;
  }
  if (now >= m_llLastChangeMs + m_nWholeScreenIdleMs.load() && !m_bWholeScreenSent && m_bWholeScreenSend.load()) {
    // Through the same mapping as every other resend area, so that a scaled display is covered whole.
    AddResendArea({0, 0, m_nResizeWidth, m_nResizeHeight});
    m_bWholeScreenSent = true;
  }
  RECT piece;
  if (now >= m_llLastChangeMs + m_nResendIdleMs.load() && TakeResendPiece(&piece)) {
    list.AddRect(piece);
    m_bResendCycle = true;
  }
}

void CDisplay::DecideCycleEncodeType() {
  m_nCycleEncodeType = m_cycleTypeRule ? m_cycleTypeRule(m_bResendCycle) : m_nEncodeType.load();
}

std::int64_t CDisplay::QuietUntilMs() const {
  if (m_nScreenIndex < 0 || !m_bPrimary || !m_pCustomCapture || m_bWholeScreenRequest.load() ||
      m_bResolutionChangeRequest.load() || m_nPendingFlags.load() != 0)
    return 0;
  std::int64_t until = m_pCustomCapture->QuietUntilMs();
  if (until == 0) return 0;
  if (!m_bWholeScreenSent && m_bWholeScreenSend.load())
    until = std::min(until, m_llLastChangeMs + m_nWholeScreenIdleMs.load());
  if (!m_resendRegion.IsEmpty()) until = std::min(until, m_llLastChangeMs + m_nResendIdleMs.load());
  return until;
}

int CDisplay::ExpandMargin() const {
  const int natural = m_nNaturalImage.load();
  return m_encodings.allRawEx ? 0 : (natural == 0 ? 16 : (natural == 100 ? 0 : 1));
}

void CDisplay::ExpandRects(CUpdateRectList& list) const {
  const int m = ExpandMargin();
  for (RECT& r : list) {
    r = {std::max(r.left - m, 0), std::max(r.top - m, 0), std::min(r.right + m, m_nResizeWidth),
         std::min(r.bottom + m, m_nResizeHeight)};
  }
}

void CDisplay::MergeRegion(CUpdateRectList& list, const RECT& bound) const {
  platform::Region region;
  if (m_bWholeScreenRequest.load()) {
    region.SetRect(bound);
  } else {
    region = list.ToRegion();
    region.Intersect(bound);
  }
  list.RemoveAll();
  list.AddRegion(region);
}

void CDisplay::AdjustRect(const RECT& rect, CUpdateRectList& out) const {
  CutByRules(rect, m_nResizeWidth, m_nResizeHeight, out);
}

void CDisplay::CutByRules(const RECT& rect, int limitWidth, int limitHeight, CUpdateRectList& out) const {
  if (platform::IsRectEmpty(rect)) return;
  const CPRectAdjuster divider(m_nAlignX, m_nAlignY, m_nUnitW, m_nUnitH, m_nMinW, m_nMinH, m_nDivideW.load(),
                               m_nDivideH.load(), 0, 0, limitWidth, limitHeight, "divider");
  const CPRect target(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, "targetRect");
  for (const CPRect& piece : divider.adjust(target))
    out.AddRect(piece.getLeft(), piece.getTop(), piece.getRight(), piece.getBottom());
}

void CDisplay::CutList(CUpdateRectList& list, const char* stage) {
  CUpdateRectList pieces;
  for (const RECT& r : list) AdjustRect(r, pieces);
  list.RemoveAll();
  for (const RECT& r : pieces) list.AddRect(r);
  LogList(list, stage);
}

bool CDisplay::GetDriverRects(CUpdateRectList& list) {
  list.RemoveAll();
  m_bSmallChange = false;
  if (!m_pDriver || !m_dwIoControlCodeNum) return false;
  std::uint32_t count = 0, returned = 0;
  if (!m_pDriver->IoControl(m_dwIoControlCodeNum, nullptr, 0, &count, 4, &returned) || returned < 4 || count == 0)
    return false;
  if (count > kDriverMaxRecords - 1) count = kDriverMaxRecords;
  m_driverRecords.assign(static_cast<std::size_t>(count) * kDriverRecordSize, 0);
  returned = 0;
  if (!m_pDriver->IoControl(m_dwIoControlCodeRect, &count, 4, m_driverRecords.data(),
                            static_cast<std::uint32_t>(m_driverRecords.size()), &returned))
    return false;
  // Only the records the driver actually returned are read.
  const std::uint32_t n = std::min(count, returned / kDriverRecordSize);
  const std::int64_t g = m_nDriverGrid.load();
  bool large = false;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t* p = m_driverRecords.data() + static_cast<std::size_t>(i) * kDriverRecordSize;
    const std::int64_t l = ReadInt32(p), t = ReadInt32(p + 4), r = ReadInt32(p + 8), b = ReadInt32(p + 12);
    if (r - l > 48 && b - t > 48) large = true;
    RECT rect;
    if (g > 0)
      rect = {static_cast<int>(g * FloorDiv(l, g)), static_cast<int>(g * FloorDiv(t, g)),
              static_cast<int>(g * (FloorDiv(r, g) + 2)), static_cast<int>(g * (FloorDiv(b, g) + 2))};
    else
      rect = {static_cast<int>(l), static_cast<int>(t), static_cast<int>(r), static_cast<int>(b)};
    list.AddRect(rect);
  }
  m_bSmallChange = n > 0 && n <= 5 && !large;
  return n > 0;
}

void CDisplay::AddResendArea(const RECT& rect) {
  RECT r = rect;
  if (!m_bPrimary) {
    // A driver-captured display keeps its resend areas in display coordinates, because its cycle
    // adds the margins again: back from the picture's scale when it is scaled, and less the
    // margins whenever there are any, scaled or not.
    if (m_bResizeNeeded && m_nResizeWidth > 0) {
      const std::int64_t tw = m_nTrimmedWidth, rw = m_nResizeWidth;
      r = {static_cast<int>(r.left * tw / rw), static_cast<int>(r.top * tw / rw),
           static_cast<int>((r.right * tw + rw - 1) / rw), static_cast<int>((r.bottom * tw + rw - 1) / rw)};
    }
    const int mx = (m_nTrimmedWidth - m_nWidth) / 2, my = (m_nTrimmedHeight - m_nHeight) / 2;
    r = {std::max(r.left - mx, 0), std::max(r.top - my, 0), std::min(r.right - mx, m_nWidth),
         std::min(r.bottom - my, m_nHeight)};
    if (platform::IsRectEmpty(r)) return;  // all of it in the margins: nothing to resend
  }
  m_resendRegion.Union(r);
}

bool CDisplay::TakeResendPiece(RECT* piece) {
  if (m_resendRegion.IsEmpty()) return false;
  const RECT first = m_resendRegion.Rects().front();
  CUpdateRectList pieces;
  // A driver-captured display keeps the region in display coordinates, which may reach past the
  // picture's size when the display is scaled down: its pieces are cut inside the display.
  if (m_bPrimary)
    AdjustRect(first, pieces);
  else
    CutByRules(first, m_nWidth, m_nHeight, pieces);
  if (pieces.GetCount() == 0) {
    // Rules that cut nothing out of it: drop the area rather than offer it again every cycle.
    m_resendRegion.Subtract(first);
    return false;
  }
  *piece = pieces.GetAt(0);
  const std::int64_t before = m_resendRegion.Area();
  m_resendRegion.Subtract(*piece);
  // A piece that takes nothing away would be offered for ever.
  if (m_resendRegion.Area() == before) m_resendRegion.Subtract(first);
  return true;
}

}  // namespace airhop
