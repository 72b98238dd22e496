// One display of the PC that one or more projectors show: its set-up from the projectors' common
// capabilities, and the detection part of its cycle, which finds what changed, captures and scales
// it and cuts it by the rules all its projectors share. The encoder then takes the cut list (the
// frame sink).
//
// The primary display is captured by the grid capture (CCaptureMDL); any other display copies the
// rectangles its display driver reports as changed. Parameters and requests are written by the
// engine's window thread and read by the picture thread: each is an atomic value.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/capability/capability_list.h"
#include "common/geometry/update_rect_list.h"
#include "engine/capture/capture_mdl.h"
#include "engine/capture/display_geometry.h"
#include "engine/capture/display_statistics.h"
#include "engine/support/debug_ini.h"
#include "engine/support/dib.h"
#include "engine/support/encode_types.h"
#include "engine/support/send_data_buffer.h"
#include "platform/region/region.h"
#include "platform/screen/device_control.h"
#include "platform/screen/screen_source.h"

namespace airhop {

class CProjector;

// Change records of the display driver.
constexpr std::uint32_t kDriverRecordSize = 28;
constexpr std::uint32_t kDriverMaxRecords = 1000;

// The control codes with which a display that is not the primary one asks for its changed areas:
// the virtual display driver's pair for one of its displays (known by its description), else the
// pair of the display's own change list, which the screen's change reports fill (the X server's
// DAMAGE reports for a monitor).
struct DriverCodePair {
  std::uint32_t count = 0, records = 0;
};
constexpr DriverCodePair kOwnChangeListCodes{0x8000E038, 0x8000E03C};
DriverCodePair DriverCodesFor(const std::string& deviceString);

class CDisplay {
 public:
  // Receives one cycle's source image and cut list; it may grow the rectangles (alignment) and
  // leaves in the list what the projectors now hold or get with the resend (an area no encoder
  // could send goes into the resend region).
  using FrameSink = std::function<void(CDisplay& display, const CDib& source, CUpdateRectList& list, bool resend)>;
  // The encode type a cycle will use, given whether it is a resend cycle (the frame builder's rule);
  // without one, the display's own type.
  using CycleTypeRule = std::function<int(bool resend)>;

  CDisplay();
  ~CDisplay();
  CDisplay(const CDisplay&) = delete;
  CDisplay& operator=(const CDisplay&) = delete;

  // Where the display reads the screen and its debug file, and what the controller read from the
  // product key; set before Start. Without them the process screen and the engine's file are used.
  void SetScreenSource(platform::ScreenSource* screen) { m_pScreen = screen; }
  void SetDebugIni(const CDebugIni* ini) { m_pIni = ini; }
  void SetRegistrySettings(bool dotByDot, int scalingLogic) { m_bRegDotByDot = dotByDot, m_dwRegScalingLogic = scalingLogic; }
  void SetFrameSink(FrameSink sink) { m_sink = std::move(sink); }
  void SetCycleTypeRule(CycleTypeRule rule) { m_cycleTypeRule = std::move(rule); }

  int Init(int displayNumber, std::uint32_t adapterAddress, int cryptMode);
  void AddProjector(CProjector* projector, const CCapability* capabilities);
  int Start(platform::DeviceControl* driver);
  bool SetDisplay(int displayNumber);
  void ReleaseDisplay();
  void Release();
  void SetParam(int id, int value);
  // The tuning dialog's settings, taken by the next cycle.
  void SetEncodeType(int type) { m_nEncodeType.store(type); }
  void SetJpegQuality(int quality) { m_nJpegQuality.store(quality); }
  void SetHalfLines(bool on) { m_bHalfLines.store(on ? 1 : 0); }
  bool GetHalfLines() const { return m_bHalfLines.load() != 0; }
  // The encode type of the current cycle, decided once its detection knew whether it resends; the
  // frame builder encodes with it, so that a setting changed meanwhile cannot part the two.
  int GetCycleEncodeType() const { return m_nCycleEncodeType; }
  // Whether this cycle's rectangles were captured squeezed into their upper halves (half lines):
  // only a cycle that encodes LZOEx or JPEGEx on a display captured from its driver's changes.
  bool CycleCapturedHalfLines() const { return m_bCycleHalfLines; }

  // One cycle up to the encoder.
  void CaptureAndSend();

  // The desktop composition state and the all-capture flag for the grid capture (the engine's
  // window timer after a theme change); the picture thread hands them over at its next cycle, so
  // the window thread never touches a capture object the picture thread may be replacing.
  void SetCaptureFlags(int aeroGlass, int allCapture) {
    m_nPendingFlags.store(((aeroGlass ? 1 : 0) | (allCapture ? 2 : 0)) | 4);
  }
  void RequestResolutionChange() { m_bResolutionChangeRequest.store(true); }
  void RequestWholeScreen() { m_bWholeScreenRequest.store(true); }

  // The cycle statistics (display_statistics.h), all on the picture thread: the processor load's
  // source, the first projector's last write before a cycle, the pacing after it, and the frame
  // builder's encode and delivery times with the frame's size.
  void SetLoadProbe(std::function<int()> load) { m_loadProbe = std::move(load); }
  void NoteLastWrite(int ms) { m_stats.lastWriteMs = ms; }
  void NotePacing(int lapMs, int waitMs) { m_stats.lapMs = lapMs, m_stats.waitMs = waitMs, m_stats.paced = true; }
  void NoteFrame(int encodeMs, int sendMs, std::size_t bytes) {
    m_stats.encMs = encodeMs, m_stats.sendMs = sendMs, m_stats.frameBytes = bytes;
  }
  const CycleStatistics& GetStatistics() const { return m_stats; }
  // Until when a cycle of this display would find nothing to do unless its screen reports a change
  // or a request comes: the capture's next sweep or the idle rule's next step, whichever is first;
  // 0 when the next cycle has work of its own or the display is not read through a screen that
  // reports its changes. For the picture thread only.
  std::int64_t QuietUntilMs() const;
  bool HasMonitorInfo();

  Margins calcMargin(int width, int height, int resizeWidth, int resizeHeight) const;
  int GetScalingLogic() const { return m_dwScalingLogic.load(); }
  void SetScalingLogic(int logic) { m_dwScalingLogic.store(logic); }

  // The stages of a cycle, public for the encoder's use and for tests.
  void ExpandRects(CUpdateRectList& list) const;
  // What ExpandRects adds on each side of a rectangle.
  int ExpandMargin() const;
  void MergeRegion(CUpdateRectList& list, const platform::RECT& bound) const;
  void AdjustRect(const platform::RECT& rect, CUpdateRectList& out) const;
  bool GetDriverRects(CUpdateRectList& list);
  void AddResendArea(const platform::RECT& rect);
  bool TakeResendPiece(platform::RECT* piece);

  CSendDataBuffer& GetNextSendDataBuffer();

  // Read-outs.
  bool IsPrimary() const { return m_bPrimary; }
  int GetDisplayNumber() const { return m_nDisplayNumber; }
  int GetWidth() const { return m_nWidth; }
  int GetHeight() const { return m_nHeight; }
  int GetBpp() const { return m_nBpp; }
  bool IsEightBit() const { return m_bEightBit; }
  int GetResizeWidth() const { return m_nResizeWidth; }
  int GetResizeHeight() const { return m_nResizeHeight; }
  int GetTrimmedWidth() const { return m_nTrimmedWidth; }
  int GetTrimmedHeight() const { return m_nTrimmedHeight; }
  bool IsResizeNeeded() const { return m_bResizeNeeded; }
  int GetStep() const { return m_nStep; }
  bool IsDotByDot() const { return m_bDotByDot; }
  int GetEncodeType() const { return m_nEncodeType.load(); }
  int GetJpegQuality() const { return m_nJpegQuality.load(); }
  bool IsSendRectEnable() const { return m_bSendRectEnable; }
  bool IsAes() const { return m_bAes; }
  struct Rules {
    int alignX, alignY, unitW, unitH, minW, minH, divideW, divideH;
  };
  Rules GetRules() const { return {m_nAlignX, m_nAlignY, m_nUnitW, m_nUnitH, m_nMinW, m_nMinH, m_nDivideW.load(), m_nDivideH.load()}; }
  struct Encodings {
    bool zlib, lzo, vok, raw, raw24, allRawEx, resoChange, stretchJpeg;
    bool jpeg = true;  // every projector declared JPEG (or its aligned form)
  };
  Encodings GetEncodings() const { return m_encodings; }
  std::uint32_t GetIoControlCodeNum() const { return m_dwIoControlCodeNum; }
  std::uint32_t GetIoControlCodeRect() const { return m_dwIoControlCodeRect; }
  std::size_t GetSendBufferCapacity() const { return m_SendDataBuffer1.GetCapacity(); }
  CCaptureMDL* GetCapture() { return m_pCustomCapture.get(); }
  const CCapabilityList& GetCapabilityList() const { return m_CapabilityList; }
  bool IsWholeScreenSent() const { return m_bWholeScreenSent; }
  bool IsResendCycle() const { return m_bResendCycle; }
  const platform::Region& GetResendRegion() const { return m_resendRegion; }
  const CDib& GetCaptureDIB() const { return m_CaptureDIB; }
  const CDib& GetResizeDIB() const { return m_ResizeDIB; }

 private:
  const CDebugIni& Ini();
  platform::ScreenSource* Screen();
  void DetectPrimary(CUpdateRectList& list, const CDib** source);
  void DetectOther(CUpdateRectList& list, const CDib** source);
  void ApplyIdleRule(CUpdateRectList& list, bool changed);
  void DecideCycleEncodeType();
  void CutList(CUpdateRectList& list, const char* stage);
  bool CaptureRects(CUpdateRectList& list);
  bool CaptureHalfLines(const CUpdateRectList& list);
  // Adds to a display without the grid capture's list where the cursor was drawn and where it is
  // now, when it moved or changed (what it draws over is read again, so that its old place is the
  // screen's again); DrawCursor then draws the cursor looked at here.
  void AddCursorChange(CUpdateRectList& list);
  void DrawCursor(const CUpdateRectList& list);
  void ScaleRects(CUpdateRectList& list);
  void LogList(const CUpdateRectList& list, const char* stage) const;
  // AdjustRect's cut inside (0, 0, limitWidth, limitHeight).
  void CutByRules(const platform::RECT& rect, int limitWidth, int limitHeight, CUpdateRectList& out) const;
  void ApplyAccelerationAtStart(const std::string& deviceName);

  platform::ScreenSource* m_pScreen = nullptr;
  const CDebugIni* m_pIni = nullptr;
  std::unique_ptr<CDebugIni> m_ownIni;
  FrameSink m_sink;
  CycleStatistics m_stats;
  std::function<int()> m_loadProbe;
  CycleTypeRule m_cycleTypeRule;
  int m_nCycleEncodeType = kEncodeAuto;
  bool m_bCycleHalfLines = false;
  bool m_bRegDotByDot = false;
  int m_dwRegScalingLogic = -1;

  // Identity.
  int m_nDisplayNumber = 0;
  std::uint32_t m_dwAdapterAddress = 0;
  int m_nCryptMode = 0;
  bool m_bAes = false;
  bool m_bPrimary = false;

  // Devices.
  int m_nScreenIndex = -1;  // the display's number in the screen source, while set up
  std::string m_strDeviceName;
  platform::DeviceControl* m_pDriver = nullptr;
  std::uint32_t m_dwIoControlCodeNum = 0;
  std::uint32_t m_dwIoControlCodeRect = 0;
  std::vector<std::uint8_t> m_driverRecords;
  std::unique_ptr<CCaptureMDL> m_pCustomCapture;

  // Images.
  CDib m_PreviewDIB, m_CaptureDIB, m_CompareDIB, m_ResizeDIB, m_MouseDIB;
  bool m_bMouseDC = false;

  // Sizes.
  int m_nWidth = 0, m_nHeight = 0;
  int m_nOriginX = 0, m_nOriginY = 0;
  int m_nBpp = 32;
  int m_nEnumBpp = 32;
  bool m_bEightBit = false;
  int m_nResizeWidth = 0, m_nResizeHeight = 0;
  int m_nTrimmedWidth = 0, m_nTrimmedHeight = 0;
  bool m_bResizeNeeded = false;
  int m_nScaleNum = 1, m_nScaleDen = 1;
  int m_nStep = 1;
  std::atomic<int> m_dwScalingLogic{2};
  bool m_bScalingForced = false;
  bool m_bDotByDot = false;

  // Rules.
  int m_nAlignX = 1, m_nAlignY = 1, m_nUnitW = 1, m_nUnitH = 1, m_nMinW = 1, m_nMinH = 1;
  Encodings m_encodings{};

  // Tuning.
  std::atomic<int> m_nEncodeType{kEncodeAuto};
  std::atomic<int> m_nJpegQuality{80};
  std::atomic<int> m_nNaturalImage{5};
  std::atomic<int> m_bLayeredWindow{0};
  std::atomic<int> m_bRectCompare{1};
  std::atomic<int> m_bResend{1};
  std::atomic<int> m_bWholeScreenSend{1};
  std::atomic<int> m_nWholeScreenIdleMs{4000};
  std::atomic<int> m_nResendIdleMs{500};
  std::atomic<int> m_nDivideW{256}, m_nDivideH{256};
  std::atomic<int> m_nRectDivide{1};
  std::atomic<int> m_nDriverGrid{0};
  std::atomic<int> m_nMovieHistory{5}, m_nMovieRectW{64}, m_nMovieRectH{64};
  std::atomic<int> m_nShowFrame[6] = {};
  std::atomic<int> m_bFullSpeed{0};
  std::atomic<int> m_bHalfLines{0};
  bool m_bSendRectEnable = true;

  // Change detection.
  CUpdateRectList m_detected;
  platform::Region m_resendRegion;
  std::int64_t m_llLastChangeMs = 0;
  bool m_bWholeScreenSent = false;
  bool m_bSmallChange = false;
  bool m_bResendCycle = false;
  // The cursor of a display without the grid capture, as last looked at, and where it was drawn.
  bool m_bCursorKnown = false;
  platform::CursorImage m_cursor;
  std::uint64_t m_nPointerReports = 0;
  std::int64_t m_llCursorLookMs = 0;
  platform::RECT m_cursorDrawnArea{};  // in display coordinates; empty when none was drawn

  // Requests.
  std::atomic<bool> m_bWholeScreenRequest{false};
  std::atomic<bool> m_bResolutionChangeRequest{false};
  std::atomic<bool> m_bStretchJpegRequest{false};
  std::atomic<int> m_nPendingFlags{0};  // bit 2: set; bit 0 AeroGlass, bit 1 all-capture

  // Projectors.
  std::vector<CProjector*> m_projectors;
  CCapabilityList m_CapabilityList;

  // Output.
  CSendDataBuffer m_SendDataBuffer1, m_SendDataBuffer2;
  bool m_bNextIsBuffer2 = true;

  // Video acceleration.
  int m_nAccelerationAtStart = 0;
  bool m_bRestoreAcceleration = false;
};

}  // namespace airhop
