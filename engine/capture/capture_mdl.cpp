/*
 * Runs the grid capture's frames and sets up the state they depend on. Init sizes the trimmed and
 * resized pictures and builds the row-major grid of cells and the five images; GetData does work
 * only after Init succeeds, and Release undoes Init. Each GetData clears the frame's work lists
 * and fills the change list, either from the screen's reports or by reading the quiet cells'
 * stripes and the active cells whole. It then hands out the merged rectangles with the scratch or
 * the resized image. Cell levels carry from frame to frame: a differing stripe or the cursor makes
 * a cell active, and each comparison that finds it alike cools it. The lap timer splits each
 * frame's time into capture, compare, resize and other.
 */
#include "engine/capture/capture_mdl.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "common/log/log_channels.h"
#include "engine/capture/display.h"
#include "engine/capture/display_geometry.h"
#include "engine/capture/image_ops.h"
#include "outside/ipp/ipp.h"

namespace airhop {

using platform::RECT;

CCaptureMDL::CCaptureMDL() = default;

CCaptureMDL::~CCaptureMDL() { Release(); }

void CCaptureMDL::SetAeroGlass(int on) {
  // Any non-zero value turns the flag on. In an all-capture frame it chooses between reading
  // straight into the scratch image and reading through the work image.
  m_bAeroGlass.store(on != 0);
  logs::RvcGlobal().Print("CCaptureMDL::SetAeroGlass( %d )", on);
}

void CCaptureMDL::SetAllCaptuer(int on) {
  m_bAllCapture.store(on != 0);
  logs::RvcGlobal().Print("CCaptureMDL::SetAllCaptuer( %d )", on);
}

// Each axis is worked out on its own by CalcGridCell. The outputs are cell sizes, not counts: Init
// divides the trimmed size by them to get the columns and rows.
void CCaptureMDL::CalcGridDivisor(int trimmedWidth, int trimmedHeight, int resizedWidth, int resizedHeight,
                                  int* cellWidth, int* cellHeight, int limitWidth, int limitHeight) {
  *cellWidth = CalcGridCell(trimmedWidth, resizedWidth, limitWidth);
  *cellHeight = CalcGridCell(trimmedHeight, resizedHeight, limitHeight);
}

void CCaptureMDL::InitByIniFile() {
  // `own` is built first so that `ini` can bind to it on either path. It is replaced by the
  // engine's own file only when no debug file was set.
  CDebugIni own(std::filesystem::path{});
  if (!m_pIni) own = CDebugIni::ForEngine();
  const CDebugIni& ini = m_pIni ? *m_pIni : own;
  CLogChannel& log = logs::RvcGlobal();
  log.Print("CCaptureMDL::InitByIniFile() Read RVCDebug.ini");
  // The defaults keep the computed grid (-1 divisors), give 4 stripes per cell and leave the
  // margin to be raised to 1 below.
  m_nDivW = ini.GetInt("MDL", "DivW", -1);
  m_nDivH = ini.GetInt("MDL", "DivH", -1);
  m_nFlip = ini.GetInt("MDL", "Flip", 4);
  m_nIniSleep = ini.GetInt("MDL", "Sleep", kNoSleep);
  m_nScrPad = ini.GetInt("MDL", "ScrPad", 0);
  m_nConsole = ini.GetInt("MDL", "Console", 0);
  m_nMargin = ini.GetInt("MDL", "ActiveBreakMargin", -1);
  log.Print("    MDL DivW: %d", m_nDivW);
  log.Print("    MDL DivH: %d", m_nDivH);
  log.Print("    MDL Flip: %d", m_nFlip);
  log.Print("    MDL Sleep: %d", m_nIniSleep);
  log.Print("    MDL ScrPad: %d", m_nScrPad);
  log.Print("    MDL Console: %d", m_nConsole);
  // A margin below 1 would leave a changed cell quiet for good (only levels of 2 and more are
  // captured whole), so its changes would never be reported.
  if (m_nMargin < 1) m_nMargin = 1;
}

bool CCaptureMDL::Init(platform::ScreenSource* screen, int display, int width, int height, int bpp,
                       int resizeWidth, int resizeHeight, bool halftone) {
  // Releasing first means a second Init starts with no cells or images, and an invalid call
  // returns with the object already released.
  Release();
  if (!screen || width <= 0 || height <= 0 || (bpp != 16 && bpp != 32) || resizeWidth < 0 || resizeHeight < 0)
    return false;
  m_pScreen = screen;
  m_nDisplay = display;
  m_nDesktopWidth = width;
  m_nDesktopHeight = height;
  m_nBpp = bpp;
  m_bHalftone = halftone;
  // A resize size of 0 means the picture is reported at the desktop's size, so that axis is not
  // resized.
  m_nResizedWidth = resizeWidth ? resizeWidth : width;
  m_nResizedHeight = resizeHeight ? resizeHeight : height;
  // The trimmed size is the desktop plus the margins, and the offsets centre the desktop in it.
  // For example, a width of 1366 with an x margin of 2 gives a trimmed width of 1368 and an offset
  // of 1.
  const Margins margins = m_pOwner ? m_pOwner->calcMargin(width, height, m_nResizedWidth, m_nResizedHeight)
                                   : CalcMargin(width, height, m_nResizedWidth, m_nResizedHeight, false);
  m_nTrimmedWidth = width + margins.x;
  m_nTrimmedHeight = height + margins.y;
  CalcGridDivisor(m_nTrimmedWidth, m_nTrimmedHeight, m_nResizedWidth, m_nResizedHeight, &m_nCellWidth,
                  &m_nCellHeight, kGridLimitWidth, kGridLimitHeight);
  // max keeps at least one column and one row when a cell would be larger than the picture.
  m_nColumns = std::max(1, m_nTrimmedWidth / m_nCellWidth);
  m_nRows = std::max(1, m_nTrimmedHeight / m_nCellHeight);
  m_nOffsetX = (m_nTrimmedWidth - width) / 2;
  m_nOffsetY = (m_nTrimmedHeight - height) / 2;

  // The debug file is read only after the computed grid exists, so that its divisors can override
  // that grid. Either way, the cell sizes are then derived again from the counts.
  InitByIniFile();
  // The file's divisors are taken as far as the picture allows: no cell narrower than a pixel.
  if (m_nDivW > 0) m_nColumns = std::min(m_nDivW, m_nTrimmedWidth);
  if (m_nDivH > 0) m_nRows = std::min(m_nDivH, m_nTrimmedHeight);
  m_nCellWidth = m_nTrimmedWidth / m_nColumns;
  m_nCellHeight = m_nTrimmedHeight / m_nRows;
  // Every stripe holds at least one row of the lowest cell.
  m_nFlip = std::clamp(m_nFlip, 1, m_nCellHeight);

  logs::RvcGlobal().Print("init : desk:%d %d, trim:%d %d(+%f,+%f), resize:%d %d\n, divWxH=%dx%d", width, height,
                          m_nTrimmedWidth, m_nTrimmedHeight, static_cast<double>(m_nOffsetX),
                          static_cast<double>(m_nOffsetY), m_nResizedWidth, m_nResizedHeight, m_nColumns, m_nRows);

  // The scratch image and its mirror take turns (capture_mdl_mirror.cpp); both live where the
  // screen can read into them in place, when it offers such memory.
  auto screenMemory = [&] {
    return bpp == 32 ? screen->AllocatePixels(CDib::StrideFor(m_nTrimmedWidth, bpp) * m_nTrimmedHeight) : nullptr;
  };
  // If any one of the five images cannot be made, everything is released, so a failed Init never
  // leaves a partly built capture.
  if (!m_scratchDIB.Create(m_nTrimmedWidth, m_nTrimmedHeight, bpp, screenMemory()) ||
      !m_workDIB.Create(m_nTrimmedWidth, m_nTrimmedHeight, bpp) ||
      !m_scratchMirrorDIB.Create(m_nTrimmedWidth, m_nTrimmedHeight, bpp, screenMemory()) ||
      !m_resizedDIB.Create(m_nResizedWidth, m_nResizedHeight, bpp) ||
      !m_resizedMirrorDIB.Create(m_nResizedWidth, m_nResizedHeight, bpp)) {
    Release();
    return false;
  }
  // Cells are stored row by row at index j * columns + i, which is the order GetCell,
  // LogDirtyLevels and MarkCursorCells index by.
  for (int j = 0; j < m_nRows; ++j) {
    for (int i = 0; i < m_nColumns; ++i) {
      // The products are taken in 64 bits so that i times the width cannot overflow. Proportional
      // bounds tile the picture: 1368 across 5 columns gives 0, 273, 547, 820, 1094 and 1368.
      const RECT cell{static_cast<int>(static_cast<std::int64_t>(i) * m_nTrimmedWidth / m_nColumns),
                      static_cast<int>(static_cast<std::int64_t>(j) * m_nTrimmedHeight / m_nRows),
                      static_cast<int>(static_cast<std::int64_t>(i + 1) * m_nTrimmedWidth / m_nColumns),
                      static_cast<int>(static_cast<std::int64_t>(j + 1) * m_nTrimmedHeight / m_nRows)};
      // Each cell starts at level margin + 1, so every cell is active and compared whole in the
      // first frame.
      m_cells.push_back(std::make_unique<CCaptureCell>(bpp, cell, m_nFlip, m_nMargin));
    }
  }
  // Both images are clipped to the desktop's place inside the trimmed picture.
  const RECT desktop{m_nOffsetX, m_nOffsetY, m_nOffsetX + width, m_nOffsetY + height};
  m_scratchDIB.SetClip(desktop);
  m_scratchMirrorDIB.SetClip(desktop);
  // The mirror state, the frame counter and the report state all start over with the new images.
  m_differs.Clear();
  m_stale.Clear();
  m_nFrame = 0;
  ResetHints();
  return true;
}

// Release always returns 1. Clearing m_pScreen and the cells makes GetDataStripe return at once
// until Init succeeds again.
int CCaptureMDL::Release() {
  m_cells.clear();
  m_scratchDIB.Release();
  m_scratchMirrorDIB.Release();
  m_workDIB.Release();
  m_resizedDIB.Release();
  m_resizedMirrorDIB.Release();
  m_output.RemoveAll();
  m_differs.Clear();
  m_stale.Clear();
  m_pScreen = nullptr;
  return 1;
}

int CCaptureMDL::ScalingLogic() const { return m_pOwner ? m_pOwner->GetScalingLogic() : m_nOwnScalingLogic; }

// The fallback is stored where ScalingLogic reads it, so later frames ask for linear interpolation
// from the start.
void CCaptureMDL::FallBackToLinear() {
  if (m_pOwner)
    m_pOwner->SetScalingLogic(IPPI_INTER_LINEAR);
  else
    m_nOwnScalingLogic = IPPI_INTER_LINEAR;
}

// Each call adds the time since the previous lap to one bucket. A run of calls therefore divides
// the frame's time among capture, compare, resize and other without counting any time twice.
void CCaptureMDL::AddTime(long long* total) { *total += m_lap.Lap(); }

void CCaptureMDL::LogDirtyLevels() {
  CLogChannel& log = logs::RvcGlobal();
  // When the channel is off, the grid is not formatted at all. When it is on, each row is printed
  // on one line, two columns per level.
  if (!log.IsEnabled()) return;
  log.Print("==DIRTY LEVEL==");
  for (int j = 0; j < m_nRows; ++j) {
    std::string line;
    char cell[16];
    for (int i = 0; i < m_nColumns; ++i) {
      std::snprintf(cell, sizeof cell, "%2d ", m_cells[j * m_nColumns + i]->GetDirty());
      line += cell;
    }
    log.Print("%s", line.c_str());
  }
  log.Print("===============");
}

void CCaptureMDL::MarkCursorCells(const platform::CursorImage& cursor, RECT* cursorRect) {
  RECT& r = *cursorRect;
  // The rectangle is in desktop coordinates: the screen position, less the display's origin, less
  // the hotspot. A 32x32 cursor at (500,300) with origin (0,0) and hotspot (4,4) covers (496,296)
  // to (528,328).
  r.left = cursor.x - m_nOriginX - cursor.hotX;
  r.top = cursor.y - m_nOriginY - cursor.hotY;
  r.right = r.left + cursor.width;
  r.bottom = r.top + cursor.height;
  CLogChannel& log = logs::RvcGlobal();
  log.Print("cursor : (%d,%d) = (%d,%d) - (%d,%d) - (%d,%d)", r.left, r.top, cursor.x, cursor.y, m_nOriginX,
            m_nOriginY, cursor.hotX, cursor.hotY);
  log.Print("cursor : left:%d, top:%d, right:%d, bottom:%d)", r.left, r.top, r.right, r.bottom);
  const int corners[4][2] = {{r.left, r.top}, {r.right, r.top}, {r.left, r.bottom}, {r.right, r.bottom}};
  for (const auto& c : corners) {
    // Only corners on the desktop mark a cell, so a cursor that is partly off-screen marks only
    // the cells its visible corners fall in.
    if (c[0] < 0 || c[0] >= m_nDesktopWidth || c[1] < 0 || c[1] >= m_nDesktopHeight) continue;
    const int column = (c[0] + m_nOffsetX) / m_nCellWidth;
    const int row = (c[1] + m_nOffsetY) / m_nCellHeight;
    // The column and row are computed from the nominal cell size, so a corner near the far edge
    // can land past the grid. With a trimmed width of 1368, 5 columns and a cell width of 273, x
    // 1367 gives column 5, and that corner is skipped.
    if (column < m_nColumns && row < m_nRows) m_cells[row * m_nColumns + column]->MarkChanged();
  }
}

bool CCaptureMDL::ReadCursor(platform::CursorImage* cursor, RECT* cursorRect, bool ask) {
  // When the screen need not be asked, the kept cursor is used and its cells are marked again, so
  // they stay active while the cursor stands still.
  if (!CursorToAsk(ask)) return KeptCursor(cursor, cursorRect);
  return TakeCursor(m_pScreen->Cursor(cursor), cursor, cursorRect);
}

bool CCaptureMDL::CursorToAsk(bool ask) {
  // Asking is a round trip to the X server, twice a picture in a video: not while nothing moved.
  // The count catches a move that another display's reader took from CursorMayHaveChanged.
  const std::uint64_t reports = m_pScreen->PointerReports();
  // The stored count is updated on every look, so each report makes only one call ask the screen.
  const bool reported = reports != m_nPointerReports;
  m_nPointerReports = reports;
  return ask || !m_bCursorRead || reported || m_pScreen->CursorMayHaveChanged();
}

bool CCaptureMDL::KeptCursor(platform::CursorImage* cursor, RECT* cursorRect) {
  *cursor = m_readCursor;
  MarkCursorCells(*cursor, cursorRect);
  return true;
}

bool CCaptureMDL::TakeCursor(bool read, platform::CursorImage* cursor, RECT* cursorRect) {
  CLogChannel& log = logs::RvcGlobal();
  // The flag is cleared before the checks, so any failed read leaves the next call asking the
  // screen again.
  m_bCursorRead = false;
  if (!read) {
    log.Print("ERROR: function GetCursorInfo failed.");
  } else if (!cursor->showing) {
    log.Print("ERROR: curInfo.flags != CURSOR_SHOWING.");
  } else if (cursor->width <= 0 || cursor->height <= 0 ||
             cursor->argb.size() < static_cast<std::size_t>(cursor->width) * cursor->height) {
    log.Print("ERROR: function GetIconInfo failed.");
  } else {
    MarkCursorCells(*cursor, cursorRect);
    m_readCursor = *cursor;
    m_bCursorRead = true;
    return true;
  }
  return false;
}

RECT CCaptureMDL::UnscaledRect(const RECT& rect) const {
  // Before Init, or when the sizes are unknown, the rectangle passes through unchanged.
  if (m_nTrimmedWidth <= 0 || m_nTrimmedHeight <= 0 || m_nResizedWidth <= 0 || m_nResizedHeight <= 0) return rect;
  if (m_nTrimmedWidth == m_nResizedWidth && m_nTrimmedHeight == m_nResizedHeight) return rect;
  // The factor ScaleCell scales by, on both axes.
  const double factor = std::min(static_cast<double>(m_nResizedWidth) / m_nTrimmedWidth,
                                 static_cast<double>(m_nResizedHeight) / m_nTrimmedHeight);
  // Lower edges are floored and upper edges ceiled, so the mapped rectangle covers every source
  // pixel that fed it. At a factor of 0.75, (10,10)-(20,20) becomes (13,13)-(27,27).
  auto down = [factor](int v) { return static_cast<int>(std::floor(v / factor)); };
  auto up = [factor](int v) { return static_cast<int>(std::ceil(v / factor)); };
  return {std::clamp(down(rect.left), 0, m_nTrimmedWidth), std::clamp(down(rect.top), 0, m_nTrimmedHeight),
          std::clamp(up(rect.right), 0, m_nTrimmedWidth), std::clamp(up(rect.bottom), 0, m_nTrimmedHeight)};
}

void CCaptureMDL::ScaleCell(const RECT& cell, const RECT& target) {
  const double factor = std::min(static_cast<double>(m_nResizedWidth) / m_nTrimmedWidth,
                                 static_cast<double>(m_nResizedHeight) / m_nTrimmedHeight);
  const int logic = ScalingLogic();
  CLogChannel& log = logs::RvcGlobal();
  // The library is used only at 32 bpp with a non-zero logic. `used` returns the interpolation it
  // actually applied; when that differs from the one asked for, it is stored for later frames.
  if (m_nBpp != 16 && logic != 0) {
    int used = logic;
    const int status = capture::LibraryResize(m_scratchDIB, cell, m_resizedDIB, target, factor, &used);
    if (used != logic) FallBackToLinear();
    log.Print("resize : IPP %d bpp, interpolation %d, status %d", m_nBpp, ScalingLogic(), status);
    if (status == ippStsNoErr) return;
  }
  // A failed library resize still refreshes the target, so the picture never keeps stale pixels.
  capture::StretchBltHalftone(m_scratchDIB, cell, m_resizedDIB, target);
  log.Print("resize : HALFTONE StretchBlt %d bpp, interpolation %d", m_nBpp, logic);
}

int CCaptureMDL::GetData(const CDib** image, CUpdateRectList* list) { return GetDataStripe(image, list); }

int CCaptureMDL::GetDataStripe(const CDib** image, CUpdateRectList* list) {
  // The outputs are cleared first, so the early return hands back no image and an empty list. The
  // return value is still 1.
  if (image) *image = nullptr;
  if (list) list->RemoveAll();
  if (!m_pScreen || m_cells.empty()) return 1;
  const bool resizing = m_nTrimmedWidth != m_nResizedWidth || m_nTrimmedHeight != m_nResizedHeight;
  const bool allCapture = m_bAllCapture.load();
  m_lap.Start();
  m_llCaptureUs = m_llCompareUs = m_llResizeUs = m_llOtherUs = 0;
  // All work lists start empty each frame, because both paths only add to them.
  for (CUpdateRectList* l : {&m_listA, &m_listB, &m_listC, &m_listD, &m_listE, &m_listF, &m_output}) l->RemoveAll();
  LogDirtyLevels();
  AddTime(&m_llOtherUs);
  if (m_pScreen->ReportsChanges()) {
    GetDataHinted(resizing, allCapture);
  } else {
    m_bFullRead = true;  // should the screen report changes later, it starts from a whole picture
    GetDataEveryFrame(resizing, allCapture);
  }
  // Changes are merged through a region before they are output, so overlapping boxes do not count
  // their shared pixels twice in m_llArea.
  m_listF.AddRegion(m_listE.ToRegion());
  m_llArea = 0;
  for (const RECT& r : m_listF) {
    m_output.AddRect(r);
    m_llArea += static_cast<std::int64_t>(r.right - r.left) * (r.bottom - r.top);
  }
  m_nRectCount = static_cast<int>(m_output.GetCount());
  m_nFrame = (m_nFrame + 1) % 16;
  AddTime(&m_llOtherUs);

  // The image handed out is the one the change rectangles refer to: the resized image when
  // resizing, otherwise the scratch image.
  if (image) *image = resizing ? &m_resizedDIB : &m_scratchDIB;
  if (list)
    for (const RECT& r : m_output) list->AddRect(r);
  return 1;
}

// The frame as the grid capture makes it where the screen does not report its changes: stripes of
// the quiet cells and the whole of the active ones read (or the whole desktop with all-capture).
void CCaptureMDL::GetDataEveryFrame(bool resizing, bool allCapture) {
  CLogChannel& log = logs::RvcGlobal();
  // The whole scratch image is refreshed first, so the comparisons below see current pixels rather
  // than the older ones kept in m_stale.
  RefreshStale();
  const RECT desktop{m_nOffsetX, m_nOffsetY, m_nOffsetX + m_nDesktopWidth, m_nOffsetY + m_nDesktopHeight};

  bool blitOk = true;
  if (allCapture) {
    // With all-capture, the whole desktop is read and marked as differing from the mirror, so the
    // per-cell reads below are skipped.
    m_differs.Union(desktop);
    log.Print("CCaptureMDL::GetDataStripe() ALL Capture!");
    const bool aero = m_bAeroGlass.load();
    if (aero) {
      log.Print("CCaptureMDL::GetDataStripe() AeroGlass %d Nomal", 1);
      blitOk = capture::ScreenBlt(*m_pScreen, m_nDisplay, m_scratchDIB, m_nOffsetX, m_nOffsetY, m_nDesktopWidth,
                                  m_nDesktopHeight, 0, 0);
    } else {
      log.Print("CCaptureMDL::GetDataStripe() AeroGlass %d Work use", 0);
      // Without Aero glass, the desktop is read into the work image at the origin and then copied
      // to its offset in the scratch image.
      blitOk = capture::ScreenBlt(*m_pScreen, m_nDisplay, m_workDIB, 0, 0, m_nDesktopWidth, m_nDesktopHeight, 0, 0);
      if (blitOk) m_workDIB.BitBlt(m_scratchDIB, m_nOffsetX, m_nOffsetY, m_nDesktopWidth, m_nDesktopHeight, 0, 0);
    }
    AddTime(&m_llCaptureUs);
  }

  platform::CursorImage cursor;
  RECT cursorRect{};
  // The cursor is read before the cells are sorted, because MarkCursorCells makes the cells under
  // it active and so has them read whole in this frame.
  const bool haveCursor = ReadCursor(&cursor, &cursorRect);

  // Quiet cells: one stripe each, read in as few pieces as their union allows.
  for (auto& cell : m_cells) {
    if (cell->IsActive()) continue;
    m_listA.AddRect(cell->StripeInImage());
    // A quiet cell's level drops to 0 here. Its stripe's comparison below either leaves it at 0 or
    // raises it to margin + 1.
    cell->SetDirty(0);
  }
  m_listB.AddRegion(m_listA.ToRegion());
  AddTime(&m_llOtherUs);
  if (!allCapture) {
    for (const RECT& r : m_listB) blitOk = CaptureFromScreen(r);
    AddTime(&m_llCaptureUs);
  }
  // A stripe that differs makes its cell active before the active-cell pass below runs. The change
  // is therefore read and reported whole in this same frame.
  for (auto& cell : m_cells) {
    if (cell->IsActive()) continue;
    if (capture::RectEquals(m_scratchDIB, m_scratchMirrorDIB, cell->StripeInImage())) {
      ComparedAlike(cell->StripeInImage(), RECT{});
      cell->Cool();
    } else
      cell->MarkChanged();
  }
  AddTime(&m_llCompareUs);

  // Active cells are read whole.
  for (auto& cell : m_cells)
    if (cell->IsActive()) m_listC.AddRect(cell->GetRect());
  // Merging the active cells through a region joins neighbouring cells, so there are fewer reads.
  m_listD.AddRegion(m_listC.ToRegion());
  AddTime(&m_llOtherUs);
  if (!allCapture) {
    for (const RECT& r : m_listD) blitOk = CaptureFromScreen(r);
    AddTime(&m_llCaptureUs);
  }
  // The cursor is drawn after all the reads, so no read overwrites it. Its rectangle is shifted by
  // the offset into picture coordinates.
  if (haveCursor && blitOk)
    DrawCursorIntoScratch(m_nOffsetX + cursorRect.left, m_nOffsetY + cursorRect.top, cursor);
  AddTime(&m_llOtherUs);

  // Each comparison that finds a cell alike lowers its level by one, and each change restores
  // margin + 1. With margin 1, a changed cell sits at 2, drops to 1 after one alike frame, and is
  // quiet in the next.
  if (!resizing) {
    for (auto& cell : m_cells) {
      if (!cell->IsActive()) continue;
      RECT box = cell->GetRect();
      const bool changed = capture::ShrinkToChange(m_scratchDIB, m_scratchMirrorDIB, &box);
      AddTime(&m_llCompareUs);
      if (!changed) {
        ComparedAlike(cell->GetRect(), RECT{});
        cell->Cool();
        continue;
      }
      m_listE.AddRect(box);
      // With all-capture, the mirror is left for the display's update after encoding, and only the
      // part outside the box is recorded as alike.
      if (allCapture) {
        ComparedAlike(cell->GetRect(), box);
      } else {
        CopyToMirror(cell->GetRect());
        log.Print("// スクラッチミラー ← スクラッチ  更新 at CaptureMDL");
        AddTime(&m_llCaptureUs);
      }
      cell->MarkChanged();
    }
  } else {
    // The cells are walked by column and row here, because each cell's target in the resized
    // picture depends on both.
    for (int j = 0; j < m_nRows; ++j)
      for (int i = 0; i < m_nColumns; ++i)
        if (m_cells[j * m_nColumns + i]->IsActive()) ScaleChangedCell(i, j);
  }

  // Every cell moves on to its next stripe each frame, active cells included.
  for (auto& cell : m_cells) cell->NextStripe();
}

// One active cell of a resized picture: compared whole, scaled into its target, and reported as the
// part of the target that changed.
void CCaptureMDL::ScaleChangedCell(int i, int j) {
  CCaptureCell& cell = *m_cells[j * m_nColumns + i];
  const RECT& c = cell.GetRect();
  const bool equal = capture::RectEquals(m_scratchDIB, m_scratchMirrorDIB, c);
  AddTime(&m_llCompareUs);
  if (equal) {
    ComparedAlike(c, RECT{});
    cell.Cool();
    return;
  }
  // Targets tile the resized picture as the cells tile the trimmed one.
  const RECT target{static_cast<int>(static_cast<std::int64_t>(i) * m_nResizedWidth / m_nColumns),
                    static_cast<int>(static_cast<std::int64_t>(j) * m_nResizedHeight / m_nRows),
                    static_cast<int>(static_cast<std::int64_t>(i + 1) * m_nResizedWidth / m_nColumns),
                    static_cast<int>(static_cast<std::int64_t>(j + 1) * m_nResizedHeight / m_nRows)};
  ScaleCell(c, target);
  AddTime(&m_llResizeUs);
  RECT box = target;
  // The change is found in the resized picture against its own mirror, so the reported box is in
  // the coordinates of the image handed out.
  const bool changed = capture::ShrinkToChange(m_resizedDIB, m_resizedMirrorDIB, &box);
  AddTime(&m_llCompareUs);
  // The cell's source is taken as seen even when scaling hid the change; otherwise the cell would
  // compare unequal, and be scaled again, every frame.
  CopyToMirror(c);
  if (changed) {
    m_listE.AddRect(box);
    // The resized mirror takes the changed box at once, so the next frame compares against what
    // was just reported.
    m_resizedDIB.BitBlt(m_resizedMirrorDIB, box.left, box.top, box.right - box.left, box.bottom - box.top, box.left,
                        box.top);
  }
  AddTime(&m_llCaptureUs);
  cell.MarkChanged();
}

int CCaptureMDL::GetTimes(int* captureMs, int* compareMs, int* resizeMs, int* rectCount, std::int64_t* area) {
  // Times are kept in microseconds and truncated to whole milliseconds. Null pointers are skipped.
  if (captureMs) *captureMs = static_cast<int>(m_llCaptureUs / 1000);
  if (compareMs) *compareMs = static_cast<int>(m_llCompareUs / 1000);
  if (resizeMs) *resizeMs = static_cast<int>(m_llResizeUs / 1000);
  if (rectCount) *rectCount = m_nRectCount;
  if (area) *area = m_llArea;
  return 1;
}

bool CCaptureMDL::isUpdateMirrorDIBConsideringPixelExpansion() const {
  // This is true exactly when GetDataEveryFrame leaves the scratch mirror untouched: with
  // all-capture on and no resizing.
  return m_bAllCapture.load() && m_nTrimmedWidth == m_nResizedWidth && m_nTrimmedHeight == m_nResizedHeight;
}

}  // namespace airhop
