// Set-up and release of a display: rules and sizes from the projectors' common capabilities (or the
// debug file), images, the grid capture and the send buffers.
#include <algorithm>

#include "common/log/log_channels.h"
#include "engine/capture/display.h"
#include "engine/support/multi_monitor_control.h"
#include "engine/support/os_version.h"
#include "engine/timing/acceleration_level.h"
#include "engine/timing/clock.h"
#include "engine/support/product_key.h"
#include "platform/registry/registry_key.h"
#include "platform/screen/default_screen.h"

namespace airhop {

namespace {

// Only these values are accepted from the debug file; Init turns any other value into 2.
bool IsKnownScalingLogic(int v) { return v == 0 || v == 1 || v == 2 || v == 4 || v == 8; }

// Control codes of the display driver by the device's description.
struct DriverCodes {
  const char* name1;
  const char* name2;
  std::uint32_t num, rect;
};
constexpr DriverCodes kDriverCodes[] = {
    {"VirtualDisplay", "TARVO Projector Virtual Driver 1", 0x8000E008, 0x8000E00C},
    {"VirtualDisplay 2", "TARVO Projector Virtual Driver 2", 0x8000E020, 0x8000E024},
    {"VirtualDisplay 3", "TARVO Projector Virtual Driver 3", 0x8000E028, 0x8000E02C},
    {"VirtualDisplay 4", "TARVO Projector Virtual Driver 4", 0x8000E030, 0x8000E034},
};
constexpr std::uint32_t kPrimaryCodeNum = 0x8000E018;
constexpr std::uint32_t kPrimaryCodeRect = 0x8000E01C;
// Acceleration level asked for when the product key has no nAccelerator value.
constexpr int kDefaultAcceleration = 3;

}  // namespace

// Devices whose description matches no entry get kOwnChangeListCodes.
DriverCodePair DriverCodesFor(const std::string& deviceString) {
  for (const DriverCodes& codes : kDriverCodes)
    if (deviceString == codes.name1 || deviceString == codes.name2) return {codes.num, codes.rect};
  return kOwnChangeListCodes;
}

CDisplay::CDisplay() = default;

CDisplay::~CDisplay() { Release(); }

// An injected m_pIni wins; otherwise one CDebugIni is built on first use and kept in m_ownIni, so
// later calls return the same object.
const CDebugIni& CDisplay::Ini() {
  if (m_pIni) return *m_pIni;
  if (!m_ownIni) m_ownIni = std::make_unique<CDebugIni>(CDebugIni::ForEngine());
  return *m_ownIni;
}

// Falls back to the platform's default source; callers still check for null before using it.
platform::ScreenSource* CDisplay::Screen() { return m_pScreen ? m_pScreen : platform::DefaultScreenSource(); }

// Stores the defaults of the tunable values, then settles the scaling logic and whether rects are
// sent. The result is always 1.
int CDisplay::Init(int displayNumber, std::uint32_t adapterAddress, int cryptMode) {
  logs::RvcPerformance2().Print(
      "#time\t#msSend\t#thrput\t#intval\t#msWait\t#fps\t#CPU\t#rects\t#area\t#size\t#msCap\t#msCmp\t#msRes\t#msEnc\t#"
      "msOth\t#gtData\t");
  m_nDisplayNumber = displayNumber;
  m_dwAdapterAddress = adapterAddress;
  m_nCryptMode = cryptMode;
  m_nEncodeType.store(kEncodeAuto);
  m_nJpegQuality.store(80);
  m_nDriverGrid.store(0);
  m_bRectCompare.store(1);
  m_bResend.store(1);
  m_bWholeScreenSend.store(1);
  m_nWholeScreenIdleMs.store(4000);
  m_nResendIdleMs.store(500);
  m_nDivideW.store(256);
  m_nDivideH.store(256);
  m_nRectDivide.store(1);
  const CDebugIni& ini = Ini();
  // Scaling logic starts at 2. Any file value other than -1 marks it forced, even an unknown one
  // that is replaced by 2.
  int logic = 2;
  if (ini.Exists()) {
    const int fromFile = ini.GetInt("Encode", "ScalingLogic", -1);
    m_bScalingForced = fromFile != -1;
    logic = IsKnownScalingLogic(fromFile) ? fromFile : 2;
  }
  // m_dwRegScalingLogic, when not -1, overrides the file and is taken without the known-value
  // check.
  if (m_dwRegScalingLogic != -1) {
    logic = m_dwRegScalingLogic;
    m_bScalingForced = true;
  }
  m_dwScalingLogic.store(logic);
  // Rect sending is disabled only when the debug file exists and sets SendRectEnable to 0.
  m_bSendRectEnable = !(ini.Exists() && ini.GetInt("Encode", "SendRectEnable", -1) == 0);
  return 1;
}

// Start and SetDisplay read the projectors' common values from m_CapabilityList, so every
// projector must be added before Start.
void CDisplay::AddProjector(CProjector* projector, const CCapability* capabilities) {
  m_projectors.push_back(projector);
  m_CapabilityList.add(capabilities);
}

Margins CDisplay::calcMargin(int width, int height, int resizeWidth, int resizeHeight) const {
  return CalcMargin(width, height, resizeWidth, resizeHeight, m_bDotByDot);
}

// Records the level in force so that Release can restore it. On Vista or later it records the
// level and changes nothing.
void CDisplay::ApplyAccelerationAtStart(const std::string& deviceName) {
  CLogChannel& log = logs::RvcGlobal();
  platform::ScreenSource* screen = Screen();
  std::uint32_t level = 0;
  if (!screen || !GetAccelerationLevel(*screen, deviceName, &level)) return;
  m_nAccelerationAtStart = static_cast<int>(level);
  if (IsVistaOrLater()) {
    log.Print(" No Set Video Acceleration Level(Start)");
    return;
  }
  log.Print(" Set Video Acceleration Level(Start)");
  std::uint32_t wanted = kDefaultAcceleration;
  CRegistryKey product(platform::RegRoot::kLocalMachine, kEngineProductKey);
  // A failed read still leaves the default of 3. Release is asked to restore only when the new
  // level was actually set.
  if (!product.ReadDwordNoCreate("nAccelerator", &wanted)) wanted = kDefaultAcceleration;
  if (SetAccelerationLevel(*screen, deviceName, wanted)) m_bRestoreAcceleration = true;
}

// Returns 1 only when SetDisplay succeeds. The movie defaults and the change time are set either
// way.
int CDisplay::Start(platform::DeviceControl* driver) {
  CLogChannel& log = logs::RvcGlobal();
  log.Print("[CDisplay::Start] 0x%X", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(driver)));
  m_pDriver = driver;
  m_bAes = m_nCryptMode == 2;
  platform::ScreenSource* screen = Screen();
  if (!screen) {
    log.Print("[CDisplay::Start] no screen to capture");
    return 0;
  }
  CMultiMonitorControl displays(*screen);
  displays.Enumerate();
  const DisplayEntry* entry = displays.Get(m_nDisplayNumber);
  if (!entry) {
    log.Print("[CDisplay::Start] display %d not found", m_nDisplayNumber);
    return 0;
  }
  // A width or height of 0 means the projectors ask for no resize, and SetDisplay then uses the
  // display's own size. A size such as 32 x 800 is refused.
  const int dataWidth = m_CapabilityList.getDataWidth();
  const int dataHeight = m_CapabilityList.getDataHeight();
  // The picture size comes from the projectors; one we could not sensibly build fails the connect.
  if (dataWidth != 0 && dataHeight != 0 &&
      (dataWidth < kMinResizeSide || dataWidth > kMaxResizeSide || dataHeight < kMinResizeSide ||
       dataHeight > kMaxResizeSide)) {
    log.Print("[CDisplay::Start] refused picture size %dx%d (allowed %d to %d)", dataWidth, dataHeight,
              kMinResizeSide, kMaxResizeSide);
    return 0;
  }
  m_nResizeWidth = dataWidth;
  m_nResizeHeight = dataHeight;
  const int depth = m_CapabilityList.getDataBpp(entry->bpp);
  const int r = m_CapabilityList.getCommonRawEncoding(depth);
  const int j = m_CapabilityList.getCommonJpegEncoding(depth);
  const int c = m_CapabilityList.getCommonCompressEncoding(depth);
  // Each flag is set when the raw, JPEG or compress common encoding equals its code. jpeg looks
  // only at the JPEG encoding, and allRawEx needs all three to be the same one of two codes.
  auto any = [&](int code) { return r == code || j == code || c == code; };
  m_encodings.zlib = any(0x0006);
  m_encodings.lzo = any(0x0C07);
  m_encodings.vok = any(0x0B07);
  m_encodings.raw = any(0x0000) || any(0x0100);
  m_encodings.raw24 = any(0x0200);
  m_encodings.jpeg = j == 0x0607 || j == 0x0907;
  m_encodings.allRawEx = (j == 0x0D07 || j == 0x0707) && c == j && r == j;
  m_encodings.resoChange = m_CapabilityList.isSupportDynamicResolutionChange();
  m_encodings.stretchJpeg = m_CapabilityList.isSupportStretchJPEG();
  log.Print("  ZLIB        %d", m_encodings.zlib);
  log.Print("  LZO         %d", m_encodings.lzo);
  log.Print("  VOK         %d", m_encodings.vok);
  log.Print("  RAW         %d", m_encodings.raw);
  log.Print("  RAW24       %d", m_encodings.raw24);
  log.Print("  JPEG        %d", m_encodings.jpeg);
  log.Print("  ALLRAWEX    %d", m_encodings.allRawEx);
  log.Print("  ResoChange  %d", m_encodings.resoChange);
  log.Print("  StretchJPEG %d", m_encodings.stretchJpeg);
  log.Print("  AES         %d", m_bAes);

  // The primary display uses fixed control codes and has acceleration applied. Any other display
  // gets its codes from the description of its device.
  m_strDeviceName = entry->device.deviceName;
  if (entry->primary) {
    m_bPrimary = true;
    ApplyAccelerationAtStart(m_strDeviceName);
    m_dwIoControlCodeNum = kPrimaryCodeNum;
    m_dwIoControlCodeRect = kPrimaryCodeRect;
  } else {
    m_bPrimary = false;
    const DriverCodePair codes = DriverCodesFor(entry->device.deviceString);
    m_dwIoControlCodeNum = codes.count;
    m_dwIoControlCodeRect = codes.records;
    log.Print("m_dwIoControlCodeNum = %d", static_cast<int>(m_dwIoControlCodeNum));
    log.Print("m_dwIoControlCodeRect = %d", static_cast<int>(m_dwIoControlCodeRect));
    log.Print("SetDeviceID ( %s )", m_strDeviceName.c_str());
  }
  // Both requests are cleared before SetDisplay, which sets its own whole-screen request.
  m_bResolutionChangeRequest.store(false);
  m_bStretchJpegRequest.store(false);
  const bool ok = SetDisplay(m_nDisplayNumber);
  // The first GetNextSendDataBuffer after Start therefore returns buffer 2.
  m_bNextIsBuffer2 = true;
  m_nMovieHistory.store(5);
  m_nMovieRectW.store(64);
  m_nMovieRectH.store(64);
  m_llLastChangeMs = ClockMilliseconds();
  log.Print("  quality %d, natural %d, compare %d, resend %d, whole %d", m_nJpegQuality.load(), m_nNaturalImage.load(),
            m_bRectCompare.load(), m_bResend.load(), m_bWholeScreenSend.load());
  log.Print("[CDisplay::Start] End");
  return ok ? 1 : 0;
}

// Enumerates the displays again and derives the rules, depth, sizes, images, grid capture and send
// buffers, in that order. Each later step uses the sizes of the earlier ones. Any failure after
// the images are made calls ReleaseDisplay and returns false.
bool CDisplay::SetDisplay(int displayNumber) {
  CLogChannel& log = logs::RvcGlobal();
  log.Print("[CDisplay::SetDisplay]");
  platform::ScreenSource* screen = Screen();
  if (!screen) return false;
  CMultiMonitorControl displays(*screen);
  displays.Enumerate();
  const DisplayEntry* entry = displays.Get(displayNumber);
  if (!entry || entry->width <= 0 || entry->height <= 0) {
    log.Print("[CDisplay::SetDisplay] display %d cannot be opened", displayNumber);
    return false;
  }
  m_nScreenIndex = entry->sourceIndex;
  // Only a non-primary display gets the 128 x 128 mouse image below.
  m_bMouseDC = !m_bPrimary;

  // Rules: the projectors' common ones, or the debug file's where it gives them.
  const CDebugIni& ini = Ini();
  const int capDivideW = m_CapabilityList.getCommonRectMaxW();
  const int capDivideH = m_CapabilityList.getCommonRectMaxH();
  int alignX = m_CapabilityList.getCommonAlignX(), alignY = m_CapabilityList.getCommonAlignY();
  int unitW = m_CapabilityList.getCommonRectUnitW(), unitH = m_CapabilityList.getCommonRectUnitH();
  int minW = m_CapabilityList.getCommonRectMinW(), minH = m_CapabilityList.getCommonRectMinH();
  // Without a debug file, dot-by-dot comes from m_bRegDotByDot, and a divide size of 0 from the
  // projectors becomes 256.
  if (!ini.Exists()) {
    m_bDotByDot = m_bRegDotByDot;
    m_nDivideW.store(capDivideW ? capDivideW : 256);
    m_nDivideH.store(capDivideH ? capDivideH : 256);
  } else {
    const int divW = ini.GetInt("Encode", "DivideRectSizeW", -1);
    const int divH = ini.GetInt("Encode", "DivideRectSizeH", -1);
    // A positive file value wins, then a non-zero capability. Otherwise the size already in force
    // is kept, which is Init's 256 or the last SetParam 1308.
    if (divW > 0)
      m_nDivideW.store(divW);
    else if (capDivideW != 0)
      m_nDivideW.store(capDivideW);
    if (divH > 0)
      m_nDivideH.store(divH);
    else if (capDivideH != 0)
      m_nDivideH.store(capDivideH);
    m_bDotByDot = ini.GetInt("Encode", "DotByDot", 0) != 0;
    // A file value below 1 counts as absent, so the projectors' common value is used.
    auto pick = [&](const char* key, int capability) {
      const int v = ini.GetInt("Encode", key, -1);
      return v < 1 ? capability : v;
    };
    alignX = pick("AlignmentX", alignX);
    alignY = pick("AlignmentY", alignY);
    minW = pick("MinimunW", minW);
    minH = pick("MinimunH", minH);
    unitW = pick("UnitW", unitW);
    unitH = pick("UnitH", unitH);
    static const char* const kForce[] = {"JPEGONLY", "LZOONLY", "ZLIBONLY", "RAWONLY", "JPEGEXONLY", "LZOEXONLY", "VOKONLY"};
    // Every key that is set overwrites the encode type, so when several are set the last one in
    // kForce wins. Each type is kEncodeJpeg plus the key's index.
    for (int i = 0; i < 7; ++i) {
      if (ini.GetInt("Encode", kForce[i], 0) != 0) {
        m_nEncodeType.store(kEncodeJpeg + i);
        log.Print("SetEncodeType : %s", kForce[i]);
      }
    }
  }
  // A rule of 0 means no rule; as a divisor it would divide by zero.
  m_nAlignX = std::max(alignX, 1);
  m_nAlignY = std::max(alignY, 1);
  m_nUnitW = std::max(unitW, 1);
  m_nUnitH = std::max(unitH, 1);
  m_nMinW = std::max(minW, 1);
  m_nMinH = std::max(minH, 1);
  // Guards the divide sizes, because a 0 from the projectors or from SetParam would reach
  // CalcSendBufferCapacity, which refuses non-positive sizes.
  if (m_nDivideW.load() < 1) m_nDivideW.store(256);
  if (m_nDivideH.load() < 1) m_nDivideH.store(256);

  // Depth: an 8-bit desktop is sent at the projectors' depth; 24 bits are held in 32.
  m_nEnumBpp = entry->bpp;
  m_bEightBit = false;
  int bpp = entry->bpp;
  if (bpp == 8) {
    log.Print("m_nBpp is 8bit!!");
    bpp = m_CapabilityList.getDataBpp(8);
    m_bEightBit = true;
    log.Print("m_nBpp:correct(%d)", bpp);
  }
  // Any depth other than 16 or 32, including 24 and whatever the capability list returns for 8, is
  // held as 32.
  if (bpp == 24 || (bpp != 16 && bpp != 32)) bpp = 32;
  m_nBpp = bpp;

  m_nWidth = entry->width;
  m_nHeight = entry->height;
  // Example: 1024 x 768 at 1280 x 800 without dot-by-dot gives margins (208, 2), trimmed 1232 x
  // 770, scale 1280/1232 and step 1232 / gcd(1280, 1232) = 1232 / 16 = 77.
  if (m_nResizeWidth != 0 && m_nResizeHeight != 0) {
    const Margins margins = calcMargin(m_nWidth, m_nHeight, m_nResizeWidth, m_nResizeHeight);
    m_nTrimmedWidth = m_nWidth + margins.x;
    m_nTrimmedHeight = m_nHeight + margins.y;
    m_nScaleNum = m_nResizeWidth;
    m_nScaleDen = m_nTrimmedWidth;
    m_nStep = m_nTrimmedWidth / gcd(m_nResizeWidth, m_nTrimmedWidth);
    m_bResizeNeeded = m_nTrimmedWidth != m_nResizeWidth;
  } else {
    // With no resize asked for, all three sizes equal the display and the scale is 1:1.
    m_nResizeWidth = m_nTrimmedWidth = m_nWidth;
    m_nResizeHeight = m_nTrimmedHeight = m_nHeight;
    m_nScaleNum = m_nScaleDen = 1;
    m_nStep = 1;
    m_bResizeNeeded = false;
  }

  if (!m_bScalingForced) {
    // Unless the logic was forced, 8 is chosen when the data size is accepted for the trimmed size
    // and is smaller on both axes; any other case gets 2.
    if (m_CapabilityList.useDataSize(m_nTrimmedWidth, m_nTrimmedHeight) &&
        m_CapabilityList.getDataWidth() < m_nTrimmedWidth && m_CapabilityList.getDataHeight() < m_nTrimmedHeight) {
      m_dwScalingLogic.store(8);
      log.Print("\tUse IPPI_INTER_SUPER");
    } else {
      m_dwScalingLogic.store(2);
    }
  } else {
    log.Print("Not Update m_dwScalingLogic Flg");
  }

  m_nOriginX = entry->x;
  m_nOriginY = entry->y;
  log.Print("m_PreviewDIB.Create");
  // The preview image has the display size, the capture and compare images the trimmed size, and
  // the resize image the picture size; the chain stops at the first failure.
  bool ok = m_PreviewDIB.Create(m_nWidth, m_nHeight, m_nBpp);
  log.Print("m_CaptureDIB.Create");
  ok = ok && m_CaptureDIB.Create(m_nTrimmedWidth, m_nTrimmedHeight, m_nBpp);
  log.Print("m_CompareDIB.Create");
  ok = ok && m_CompareDIB.Create(m_nTrimmedWidth, m_nTrimmedHeight, m_nBpp);
  log.Print("m_ResizeDIB.Create");
  ok = ok && m_ResizeDIB.Create(m_nResizeWidth, m_nResizeHeight, m_nBpp);
  if (ok && m_bMouseDC) {
    log.Print("m_MouseDIB.Create");
    ok = m_MouseDIB.Create(128, 128, m_nBpp);
  }
  if (!ok) {
    log.Print("[CDisplay::SetDisplay] images of %dx%d cannot be made", m_nTrimmedWidth, m_nTrimmedHeight);
    ReleaseDisplay();
    return false;
  }
  // Centres the display in the trimmed image. Margins (208, 2) give a clip of {104, 1, 1128, 769}.
  const int left = (m_nTrimmedWidth - m_nWidth) / 2, top = (m_nTrimmedHeight - m_nHeight) / 2;
  m_CaptureDIB.SetClip({left, top, left + m_nWidth, top + m_nHeight});

  m_bWholeScreenSent = false;
  // This makes the first frame after each set-up a whole screen.
  m_bWholeScreenRequest.store(true);

  // The old capture is dropped first. The new one is stored only after Init succeeds, so on
  // failure m_pCustomCapture stays empty.
  m_pCustomCapture.reset();
  auto capture = std::make_unique<CCaptureMDL>();
  const int composition = screen->CompositionEnabled() ? 1 : 0;
  capture->SetAeroGlass(composition);
  // On Vista or later all windows are captured; before that, capture follows composition.
  capture->SetAllCaptuer(IsVistaOrLater() ? 1 : composition);
  capture->SetLayeredWindow(m_bLayeredWindow.load());
  capture->SetOwner(this);
  capture->SetOrigin(m_nOriginX, m_nOriginY);
  capture->SetDebugIni(&ini);
  if (!capture->Init(screen, m_nScreenIndex, m_nWidth, m_nHeight, m_nBpp, m_nResizeWidth, m_nResizeHeight,
                     m_bEightBit)) {
    log.Print("[CDisplay::SetDisplay] grid capture cannot be set up");
    ReleaseDisplay();
    return false;
  }
  m_pCustomCapture = std::move(capture);

  // Both buffers get the same capacity because GetNextSendDataBuffer alternates between them. A
  // capacity of 0, meaning bad sizes, fails the set-up.
  const std::uint64_t capacity = CalcSendBufferCapacity(m_nTrimmedWidth, m_nTrimmedHeight, m_nResizeWidth,
                                                        m_nResizeHeight, m_nDivideW.load(), m_nDivideH.load());
  if (capacity == 0 || !m_SendDataBuffer1.Init(capacity) || !m_SendDataBuffer2.Init(capacity)) {
    log.Print("[CDisplay::SetDisplay] send buffers of %llu bytes cannot be made", static_cast<unsigned long long>(capacity));
    ReleaseDisplay();
    return false;
  }
  log.Print("m_SendDataBuffer1.Init %llu", static_cast<unsigned long long>(capacity));
  log.Print("m_SendDataBuffer2.Init %llu", static_cast<unsigned long long>(capacity));
  return true;
}

// Frees only the images and the screen index; the send buffers and the grid capture are freed by
// Release.
void CDisplay::ReleaseDisplay() {
  logs::RvcGlobal().Print("[CDisplay::ReleaseDisplay()]");
  m_nScreenIndex = -1;
  m_bMouseDC = false;
  m_PreviewDIB.Release();
  m_CaptureDIB.Release();
  m_CompareDIB.Release();
  m_ResizeDIB.Release();
  m_MouseDIB.Release();
}

// The destructor calls this after any explicit Release. Clearing the flag and resetting the
// capture keep a second run from restoring the acceleration level or releasing the capture again.
void CDisplay::Release() {
  if (m_bRestoreAcceleration) {
    platform::ScreenSource* screen = Screen();
    std::uint32_t now = 0;
    if (screen && GetAccelerationLevel(*screen, m_strDeviceName, &now)) {
      // The level in force is saved as nAccelerator, so the next ApplyAccelerationAtStart asks for
      // it. The level recorded at start is then restored.
      CRegistryKey(platform::RegRoot::kLocalMachine, kEngineProductKey).WriteDword("nAccelerator", now);
      SetAccelerationLevel(*screen, m_strDeviceName, static_cast<std::uint32_t>(m_nAccelerationAtStart));
    }
    m_bRestoreAcceleration = false;
  }
  m_projectors.clear();
  m_SendDataBuffer1.Release();
  m_SendDataBuffer2.Release();
  ReleaseDisplay();
  m_detected.RemoveAll();
  m_resendRegion.Clear();
  if (m_pCustomCapture) m_pCustomCapture->Release();
  m_pCustomCapture.reset();
}

// Alternates between the two buffers on each call: 2, 1, 2, and so on after Start.
CSendDataBuffer& CDisplay::GetNextSendDataBuffer() {
  CSendDataBuffer& next = m_bNextIsBuffer2 ? m_SendDataBuffer2 : m_SendDataBuffer1;
  m_bNextIsBuffer2 = !m_bNextIsBuffer2;
  return next;
}

// Enumerates afresh on each call and gives false when there is no screen.
bool CDisplay::HasMonitorInfo() {
  platform::ScreenSource* screen = Screen();
  if (!screen) return false;
  CMultiMonitorControl displays(*screen);
  displays.Enumerate();
  return displays.HasSize(m_nDisplayNumber);
}

// Stores each value atomically; unknown ids are ignored.
void CDisplay::SetParam(int id, int value) {
  switch (id) {
    case 1102: m_nNaturalImage.store(value); break;
    case 1204:
      // Passed on to the grid capture by the picture thread at its next cycle.
      m_bLayeredWindow.store(value);
      break;
    case 1300: m_nMovieHistory.store(value); break;
    case 1301: m_nMovieRectW.store(value); break;
    case 1302: m_nMovieRectH.store(value); break;
    case 1303: m_bRectCompare.store(value); break;
    case 1304: m_bResend.store(value); break;
    case 1305: m_bWholeScreenSend.store(value); break;
    case 1306: m_nWholeScreenIdleMs.store(value); break;
    case 1307: m_nResendIdleMs.store(value); break;
    case 1308:
      // A divide size below 1 would cut nothing; it keeps the size in force.
      if (value > 0) {
        m_nDivideW.store(value);
        m_nDivideH.store(value);
      }
      break;
    case 1309: m_nRectDivide.store(value); break;
    // Ids 2000 to 2005 go to m_nShowFrame[0] to [5].
    case 2000: case 2001: case 2002: case 2003: case 2004: case 2005: m_nShowFrame[id - 2000].store(value); break;
    case 2100: m_bFullSpeed.store(value); break;
    case 2101: m_nDriverGrid.store(value); break;
    default: break;
  }
}

}  // namespace airhop
