// Grid capture of the primary display: finds what changed since the last frame without reading the
// whole screen every frame.
//
// The picture (the desktop centred in its trimmed size) is divided into a grid of cells. A quiet cell
// is watched through one horizontal stripe at a time, a different one each frame; a cell in which
// something changed becomes active and is captured and compared whole for `ActiveBreakMargin` more
// frames. Cells under the cursor are always active, and the cursor is drawn into the picture.
// Comparisons run against a mirror of what was last reported, so that every change reported is
// relative to what the projectors hold.
//
// With all-capture on (Windows Vista and later, or desktop composition) the whole desktop is read
// each frame; without resizing the mirror is then updated by the display after encoding
// (UpdateMirrorDIBConsideringPixelExpansion), with the rectangles as encoded.
//
// Where the screen reports its changes (X11 with DAMAGE), a frame reads only what was reported, and
// compares only that: a reported change is read and compared whole in the frame that follows it,
// whatever the cells' levels, and a cell with nothing reported costs nothing, even while active.
// Every picture the projectors get is the same as without the reports, only sooner and in
// rectangles as small as the changes. Two things stay as a safety net under the reports: every
// kSafetySweepMs the quiet cells' stripes are read and compared as above (a cell whose stripe
// differs although nothing was reported is then read whole while it is active), and the cursor's
// area is read again whenever the cursor moves, changes or is drawn over. On a screen that stays
// quiet the sweep backs off, to one every kQuietSweepMaxMs at most; a report, a sweep that finds a
// change or a cursor that moves or changes brings it back to kSafetySweepMs at once.
//
// Reads from the screen need no raster operation or stretch mode: the X server hands out every
// window, layered ones included, in true colour, so an 8-bit desktop (the halftone flag) is read the
// same way and arrives at the projectors' depth.
//
// Only the picture thread calls GetData, GetTimes and the mirror update. The two flags set from the
// engine's window thread are atomics.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "common/geometry/update_rect_list.h"
#include "engine/capture/capture_cell.h"
#include "engine/capture/custom_capture.h"
#include "engine/support/debug_ini.h"
#include "engine/support/dib.h"
#include "engine/timing/clock.h"
#include "platform/region/region.h"
#include "platform/screen/screen_source.h"

namespace airhop {

class CDisplay;

class CCaptureMDL : public CCustomCapture {
 public:
  // Debug-file defaults of section [MDL].
  static constexpr int kNoSleep = -9999;
  // With reported changes: how often the quiet cells' stripes are checked all the same while the
  // screen is busy (a warp shows within a quarter of a second).
  static constexpr int kSafetySweepMs = 250;
  // How long nothing must have been reported, found by a sweep, or moved or changed the cursor
  // before the sweep backs off: pauses between a user's key presses or moves keep the quick sweep.
  static constexpr int kQuietBeforeBackOffMs = 1000;
  // The longest interval between sweeps of a screen that stays quiet (doubling from kSafetySweepMs
  // per quiet sweep): a slide left on the screen costs the machine one sweep a second, and a warp
  // there still shows within a second (a change the reports missed, within the cell's flip count
  // of sweeps).
  static constexpr int kQuietSweepMaxMs = 1000;
  // With reported changes: reads per frame, beyond which they are gathered cell by cell, then row
  // by row.
  static constexpr std::size_t kMaxReads = 8;

  CCaptureMDL();
  ~CCaptureMDL() override;

  void SetAeroGlass(int on);
  void SetAllCaptuer(int on);
  void SetLayeredWindow(int on) { m_bLayeredWindow.store(on != 0); }
  // The display whose margin rule and scaling logic the capture uses (nullptr: no margins beyond the
  // aspect rule without DotByDot, linear scaling).
  void SetOwner(CDisplay* owner) { m_pOwner = owner; }
  void SetOrigin(int x, int y) { m_nOriginX = x, m_nOriginY = y; }
  // The debug file to read at Init (nullptr: the engine's own).
  void SetDebugIni(const CDebugIni* ini) { m_pIni = ini; }

  // Reads `display` of `screen`, w x h at bpp (16 or 32), and reports at resize size (0: the
  // desktop size). False when the sizes cannot be held or an image cannot be made.
  bool Init(platform::ScreenSource* screen, int display, int width, int height, int bpp, int resizeWidth,
            int resizeHeight, bool halftone);

  int Release() override;
  int GetData(const CDib** image, CUpdateRectList* list) override;
  int GetTimes(int* captureMs, int* compareMs, int* resizeMs, int* rectCount, std::int64_t* area) override;

  bool isUpdateMirrorDIBConsideringPixelExpansion() const;
  void UpdateMirrorDIBConsideringPixelExpansion(const CUpdateRectList& encoded);
  // Before the rectangles of `list` are encoded from the image GetData handed out: brings that
  // image up to date within them where it still holds an older picture (m_stale).
  void PrepareToEncode(const CUpdateRectList& list);

  // With reported changes: until when a frame would find nothing beyond what the screen reports
  // (the next sweep of the quiet cells); 0 when the next frame has work of its own (the first whole
  // read, areas reported late or not yet mirrored, cells changed without a report). Without
  // reports: 0, every frame reads.
  std::int64_t QuietUntilMs() const;

  static void CalcGridDivisor(int trimmedWidth, int trimmedHeight, int resizedWidth, int resizedHeight,
                              int* cellWidth, int* cellHeight, int limitWidth, int limitHeight);

  // Read-outs for the display and for tests.
  int GetColumns() const { return m_nColumns; }
  int GetRows() const { return m_nRows; }
  int GetTrimmedWidth() const { return m_nTrimmedWidth; }
  int GetTrimmedHeight() const { return m_nTrimmedHeight; }
  int GetFlip() const { return m_nFlip; }
  int GetMargin() const { return m_nMargin; }
  // The picture before scaling (the scratch image) and a rectangle of the picture GetData hands
  // out mapped back onto it by the capture's scale factor (widened to whole pixels, inside the
  // picture): where the natural-image test samples, so that scaling's blend of a few colours does
  // not make text look like a photograph. Without resizing, the same image and rectangle.
  const CDib& GetUnscaledImage() const { return m_scratchDIB; }
  platform::RECT UnscaledRect(const platform::RECT& rect) const;
  // [MDL] Sleep when it is not kNoSleep: the send interval the picture thread should take.
  int GetIniSleep() const { return m_nIniSleep; }
  long long GetOtherMs() const { return m_llOtherUs / 1000; }
  const CCaptureCell& GetCell(int column, int row) const { return *m_cells[row * m_nColumns + column]; }

 private:
  void InitByIniFile();
  // One frame: the picture and the rectangles that changed since the last one.
  int GetDataStripe(const CDib** image, CUpdateRectList* list);
  // Its two ways to fill the change list (m_listE): reading stripes and active cells every frame,
  // or reading what the screen reported (capture_mdl_hinted.cpp).
  void GetDataEveryFrame(bool resizing, bool allCapture);
  void GetDataHinted(bool resizing, bool allCapture);
  void ResetHints();
  // The screen's reports and the safety sweep's stripes, as a region of the picture to read.
  platform::Region ReportedArea(bool* sweep);
  std::vector<platform::RECT> GatherReads(const platform::Region& area) const;
  void GatherStripes(std::vector<platform::RECT>* reads) const;
  // Whether a swept stripe differed from the mirror.
  bool CheckSweptStripes(platform::Region* compare);
  // After a frame: the interval to the next sweep, by whether the frame saw `activity`.
  void PaceSweeps(bool activity, bool swept);
  bool ReportedLate(const platform::RECT& stripe, const platform::RECT& desktop);
  void ReportChanges(const platform::Region& compare, bool resizing, bool allCapture);
  void ShapeChanges(const platform::RECT& desktop);
  // Without `ask`, the cursor last read serves while the screen reports that nothing moved.
  bool ReadCursor(platform::CursorImage* cursor, platform::RECT* cursorRect, bool ask = true);
  // ReadCursor in two steps, for a cursor asked together with the frame's reads: whether the screen
  // must be asked (false: KeptCursor serves), and what the screen answered (`read`: whether it could).
  bool CursorToAsk(bool ask);
  bool KeptCursor(platform::CursorImage* cursor, platform::RECT* cursorRect);
  bool TakeCursor(bool read, platform::CursorImage* cursor, platform::RECT* cursorRect);
  void ScaleChangedCell(int column, int row);
  // Every write into the scratch image and every copy into its mirror goes through these, so that
  // m_differs stays true (capture_mdl_mirror.cpp).
  bool CaptureFromScreen(const platform::RECT& rect);
  // The same for every one of `rects`, read together (one round trip to an X server); false when
  // any failed.
  bool CaptureFromScreen(std::span<const platform::RECT> rects);
  // The same, with the cursor asked in the same go (*cursorOk: whether it could be read).
  bool CaptureFromScreen(std::span<const platform::RECT> rects, platform::CursorImage* cursor, bool* cursorOk);
  void DrawCursorIntoScratch(int x, int y, const platform::CursorImage& cursor);
  void CopyToMirror(const platform::RECT& rect);
  // Compared and found alike outside `box` (empty: alike all over).
  void ComparedAlike(const platform::RECT& rect, const platform::RECT& box);
  // The mirror's pixels into the scratch image, in `area`.
  void CopyFromMirror(const platform::Region& area);
  // Brings the scratch image up to date where it is stale: everywhere, or within `area`.
  void RefreshStale();
  void RefreshStaleWithin(const platform::Region& area);
  void MarkCursorCells(const platform::CursorImage& cursor, platform::RECT* cursorRect);
  void ScaleCell(const platform::RECT& cell, const platform::RECT& target);
  int ScalingLogic() const;
  void FallBackToLinear();
  void LogDirtyLevels();
  void AddTime(long long* total);

  platform::ScreenSource* m_pScreen = nullptr;
  int m_nDisplay = 0;
  CDisplay* m_pOwner = nullptr;
  const CDebugIni* m_pIni = nullptr;

  int m_nDesktopWidth = 0, m_nDesktopHeight = 0;
  int m_nTrimmedWidth = 0, m_nTrimmedHeight = 0;
  int m_nResizedWidth = 0, m_nResizedHeight = 0;
  int m_nOffsetX = 0, m_nOffsetY = 0;
  int m_nBpp = 32;

  CDib m_scratchDIB, m_scratchMirrorDIB, m_workDIB, m_resizedDIB, m_resizedMirrorDIB;

  int m_nColumns = 4, m_nRows = 4;
  int m_nCellWidth = 0, m_nCellHeight = 0;
  std::vector<std::unique_ptr<CCaptureCell>> m_cells;

  // The work lists of one frame: stripes, their union, active cells, their union, changes, their union.
  CUpdateRectList m_listA, m_listB, m_listC, m_listD, m_listE, m_listF;
  CUpdateRectList m_output;

  std::atomic<bool> m_bAeroGlass{false};
  std::atomic<bool> m_bAllCapture{false};
  std::atomic<bool> m_bLayeredWindow{false};
  bool m_bHalftone = false;
  int m_nFrame = 0;
  int m_nOriginX = 0, m_nOriginY = 0;
  int m_nOwnScalingLogic = 2;

  LapTimer m_lap;
  long long m_llCaptureUs = 0, m_llCompareUs = 0, m_llResizeUs = 0, m_llOtherUs = 0;
  int m_nRectCount = 0;
  std::int64_t m_llArea = 0;

  int m_nFlip = 4, m_nMargin = 1, m_nIniSleep = kNoSleep, m_nScrPad = 0, m_nConsole = 0;
  int m_nDivW = -1, m_nDivH = -1;

  // With reported changes.
  bool m_bFullRead = true;          // the next frame reads the whole desktop
  std::int64_t m_llLastSweepMs = 0;
  int m_nSweepMs = kSafetySweepMs;  // from the last sweep to the next
  std::int64_t m_llLastActivityMs = 0;  // the last report, sweep finding or cursor move or change
  std::vector<char> m_unhinted;     // per cell: changed without a report; read whole while active
  std::vector<char> m_swept;        // per cell: its stripe was read by this frame's sweep
  platform::Region m_unsent;        // reported with all-capture, not yet copied into the mirror
  platform::Region m_lateReports;   // reported after this frame's reads began: read in the next frame
  bool m_bCursorRead = false;       // m_readCursor holds the cursor as last read
  platform::CursorImage m_readCursor;
  std::uint64_t m_nPointerReports = 0;  // the screen's PointerReports at the last look
  bool m_bCursorDrawn = false;      // the scratch image holds this cursor at this place
  platform::CursorImage m_drawnCursor;
  platform::RECT m_drawnCursorRect{};

  // The mirror update (capture_mdl_mirror.cpp). Outside m_differs the scratch image and its mirror
  // hold the same pixels. When what was encoded covers all of m_differs, the mirror takes the
  // scratch image's pixels by exchanging the two images instead of by a copy; the scratch image
  // then holds the older pixels in m_stale until a later frame reads them again, or they are
  // copied back from the mirror where something is about to read them: the encoder, a scaled cell,
  // the next exchange. A moving picture is read whole in its next changed frame, so a frame that
  // finds nothing changed copies nothing either.
  platform::Region m_differs;
  platform::Region m_stale;
};

}  // namespace airhop
