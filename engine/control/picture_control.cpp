/*
 * Runs one session of the engine from setup to teardown. Init creates the engine's window and
 * reads the product settings. AddProjector finds or creates the CDisplayLink for a display number
 * and attaches a new CProjector to it. Connect loads the libraries, connects the projectors,
 * starts the displays, sizes the compressor and starts the picture thread and the display watch.
 * Disconnect stops those threads and takes the session apart, and Release also deletes the
 * projectors and the window. lists_lock_ guards projectors_ and displays_, and the atomic
 * exchanges on disconnected_ and released_ make each teardown run only once however often it is
 * called.
 */
#include "engine/control/picture_control.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstring>

#include "common/capability/capability.h"
#include "common/log/log_channels.h"
#include "common/presenter/presenter_classes.h"
#include "engine/capture/display.h"
#include "engine/control/display_link.h"
#include "engine/crypto/cipher_key_store.h"
#include "engine/crypto/default_key_setting.h"
#include "engine/crypto/key_scrambler.h"
#include "engine/rvpc/pcon.h"
#include "engine/stream/projector.h"
#include "engine/support/debug_ini.h"
#include "engine/support/multi_monitor_control.h"
#include "engine/support/product_key.h"
#include "engine/timing/zlib_loader.h"
#include "platform/registry/registry_key.h"
#include "platform/screen/default_screen.h"

namespace airhop {

namespace {

// Read from the debug file's AUDIO_TEST section into audio_test_ by index; kAudioLogNames holds
// the matching log names in the same order.
constexpr const char* kAudioKeys[7] = {"audioenable",  "audioprotocol",   "audiocapture",     "audiosend",
                                       "audiofileuse", "audioserviceuse", "audiothreadenable"};
constexpr const char* kAudioLogNames[7] = {"m_nAudioTestParam_Enable",      "m_nAudioTestParam_Protocol",
                                           "m_nAudioTestParam_Capture",     "m_nAudioTestParam_Send",
                                           "m_nAudioTestParam_FileUse",     "m_nAudioTestParam_ServiceUse",
                                           "m_nAudioTestParam_ThreadEnable"};
// Indices into audio_test_: slot 0 is "audioenable" and slot 3 is "audiosend".
constexpr int kAudioEnable = 0, kAudioSend = 3;
// Floor for the work area in AllocWorkMemory: a display whose width × height × 4 does not exceed
// it leaves w and h at 0 for CompressAreaSize.
constexpr std::size_t kMinWorkArea = 3145728;

void LogAddress(const char* format, std::uint32_t address) {
  // The bytes are printed in memory order, b[0] first, so the dotted form follows how the address
  // is stored rather than its numeric value.
  const auto* b = reinterpret_cast<const unsigned char*>(&address);
  logs::RvcGlobal().Print(format, b[0], b[1], b[2], b[3]);
}

}  // namespace

// Windows' thread priorities become nice values of the thread: above normal is one step up. Raising
// a priority needs a privilege the desktop user may lack; the thread then keeps its own.
void SetThreadPriorityOf(int tid, int priority) {
  // Thread ids of 0 or below are skipped, as picture_tid_ can be before the picture thread runs.
  if (tid <= 0) return;
  // Example: priority 1 gives nice -5, 2 gives -10, -1 gives 5; 15 would give -75 and is clamped
  // to -20, the lowest nice value.
  const int nice = std::clamp(-priority * 5, -20, 19);
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) != 0)
    logs::RvcGlobal().Print("SetThreadPriority(%d) not applied", priority);
}

CPictureControl::CPictureControl() {
  const CDebugIni& ini = Ini();
  // A key missing from the file keeps the value the slot already had.
  for (int i = 0; i < 7; ++i) {
    audio_test_[i] = ini.GetInt("AUDIO_TEST", kAudioKeys[i], audio_test_[i]);
    logs::RvcAudio().Print("%s = %d", kAudioLogNames[i], audio_test_[i]);
  }
}

CPictureControl::~CPictureControl() {
  // Both calls return at once if they already ran, so destroying a disconnected or released object
  // is harmless.
  Disconnect(true);
  Release();
  logs::RvcGlobal().Print("[CPictureControl::~CPictureControl()]");
}

// The send-control tunables of the debug file, logged for whoever tunes a projector's stream; the
// stream itself does not use them.
void CPictureControl::LogSendTuning(const CDebugIni& ini) {
  // With no debug file nothing is logged at all.
  if (!ini.Exists()) return;
  struct Key {
    const char* name;
    int fallback;
  };
  static constexpr Key kKeys[] = {{"DivideSendDataSize", -1}, {"LimitKBPS", 0}, {"RecoverKBPS", 0},
                                  {"RecoverWait", 0},         {"LimitWait", 0}, {"Beta", 0},
                                  {"Gamma", 0},               {"BaseTime", 0},  {"MaxWait", 0}};
  CLogChannel& log = logs::RvcSendCtrl();
  for (const Key& k : kKeys) log.Print("[Tuning] %s:%d", k.name, ini.GetInt("Tuning", k.name, k.fallback));
}

// A slide show runs while a presentation program shows a window full screen. Asked by the displays'
// deliveries on the picture thread, and only for a projector in presentation mode: the screen is
// looked at once per cycle at most. Where the desktop shows us no windows (a Wayland desktop without
// a window list, as GNOME's), no slide show can be seen: a presenter who chose presentation mode
// would get a dark projector for the whole session, so the screen is sent as while a show runs.
bool CPictureControl::SlideShowRuns() {
  // cycle_ advances once per picture cycle, so every delivery within a cycle shares one look at
  // the screen; Connect sets slide_show_cycle_ to ~0 so the first call always looks.
  if (slide_show_cycle_ == cycle_) return slide_show_;
  slide_show_cycle_ = cycle_;
  platform::ScreenSource* screen = screen_ ? screen_ : platform::DefaultScreenSource();
  std::string why;
  bool runs = false;
  if (screen != nullptr && !screen->ListsWindows(&why)) {
    // Said only once, as nothing here resets the flag.
    if (!window_list_missing_said_)
      logs::RvcGlobal().Print("slide show cannot be seen (%s): presentation mode sends the screen", why.c_str());
    window_list_missing_said_ = true;
    runs = true;
  } else {
    runs = screen != nullptr && screen->FullScreenWindowOf(PresenterWindowClasses());
  }
  // Only a change between running and ended is logged.
  if (runs != slide_show_) logs::RvcGlobal().Print("slide show %s", runs ? "runs" : "ended");
  slide_show_ = runs;
  return runs;
}

// The grid capture's [MDL] Sleep, read when a display is set up: the send interval from then on.
void CPictureControl::ApplyIniSleep(const std::vector<CDisplayLink*>& displays) {
  // Every display is visited; when several set a Sleep, the last one in the list decides the send
  // interval.
  for (CDisplayLink* d : displays) {
    const CCaptureMDL* capture = d->display().GetCapture();
    if (capture == nullptr || capture->GetIniSleep() == CCaptureMDL::kNoSleep) continue;
    send_interval_ = capture->GetIniSleep();
    logs::RvcGlobal().Print("MDL Sleep: send interval %d", capture->GetIniSleep());
  }
}

const CDebugIni& CPictureControl::Ini() {
  // Created on first use: from the folder set on the object when there is one, otherwise the
  // engine's own.
  if (!ini_) ini_ = std::make_unique<CDebugIni>(folder_.empty() ? CDebugIni::ForEngine() : CDebugIni(folder_ / CDebugIni::kFileName));
  return *ini_;
}

std::filesystem::path CPictureControl::Folder() const {
  return folder_.empty() ? CDebugIni::EngineFolder() : folder_;
}

int CPictureControl::Init(const NotifyTarget* notify) {
  CLogChannel& log = logs::RvcGlobal();
  log.Print("[CPictureControl::Init()]");
  // The processor-load counter of the statistics lines: its first collection is the base of the
  // first cycle's load.
  if (!cpu_.Open()) log.Print("processor load counter unavailable");
  // Init can run again after a session: any earlier window is destroyed first, and the flags
  // below, released_ among them, are reset.
  window_.Destroy();
  notify_ = notify ? *notify : NotifyTarget{};
  released_ = disconnected_ = notifications_off_ = error_reported_ = resolution_pending_ = connected_ = false;
  status_ = PCON_STATUS_INIT;
  error_code_ = 0;
  type_mask_ = 0;
  last_type_ = 0;
  send_interval_ = 30;
  display_change_seen_ = false;
  last_display_change_ms_ = 0;
  stop_.ResetEvent();
  // Messages to the named window go to WindowProc; the display watch posts to this window by its
  // name.
  if (!window_.Create(PCON_WINDOW_NAME, [this](const platform::WindowMessage& m, bool* handled) {
        return WindowProc(m, handled);
      })) {
    log.Print("[CPictureControl::Init()] the engine's window cannot be created");
    return 0;
  }
  CRegistryKey product(platform::RegRoot::kLocalMachine, kEngineProductKey);
  std::uint32_t v = 0;
  reg_dot_by_dot_ = product.ReadDwordNoCreate("DotByDot", &v) && v == 1;
  reg_scaling_logic_ = -1;
  // Only 0, 1, 2, 4 or 8 is taken; any other value, or a missing one, leaves -1.
  if (product.ReadDwordNoCreate("ScalingLogic", &v) && (v == 0 || v == 1 || v == 2 || v == 4 || v == 8))
    reg_scaling_logic_ = static_cast<int>(v);
  log.Print(" - m_bRegDotByDot = %d", reg_dot_by_dot_ ? 1 : 0);
  log.Print(" - m_dwRegScalingLogic = %d", reg_scaling_logic_);
  // The key used when a projector asks for encryption without a session key comes from the settings,
  // never from the program itself.
  if (LoadDefaultCipherKey()) log.Print(" - default cipher key configured");
  return 1;
}

int CPictureControl::ProjectorCount() const {
  std::lock_guard<std::mutex> hold(lists_lock_);
  return static_cast<int>(projectors_.size());
}

int CPictureControl::DisplayCount() const {
  std::lock_guard<std::mutex> hold(lists_lock_);
  return static_cast<int>(displays_.size());
}

CProjector* CPictureControl::ProjectorAt(int index) {
  std::lock_guard<std::mutex> hold(lists_lock_);
  // Out of range gives nullptr, which Pause, Play, Stop and PresentationMode treat as nothing to
  // do.
  if (index < 0 || static_cast<std::size_t>(index) >= projectors_.size()) return nullptr;
  return projectors_[static_cast<std::size_t>(index)].get();
}

int CPictureControl::AddProjector(int connectType, int type, std::uint32_t projectorAddress,
                                  std::uint32_t adapterAddress, int displayNumber, const std::string& driveName,
                                  int cryptMode, const std::uint8_t* key, const CCapability* capability) {
  CLogChannel& log = logs::RvcGlobal();
  log.Print("    - nConnectType:%d", connectType);
  log.Print("    - dwProjectorType:%d", type);
  LogAddress("    - dwProjectorIP:%d.%d.%d.%d", projectorAddress);
  LogAddress("    - dwNICIP:%d.%d.%d.%d", adapterAddress);
  log.Print("    - nDisplayNumber:%d", displayNumber);
  log.Print("    - strDriveName:%s", driveName.c_str());
  log.Print("    - nCryptMode:%d", cryptMode);
  // A failed add ends the whole session, not just this projector: status becomes ENDED and 0 is
  // returned.
  auto fail = [&] {
    Disconnect(false);
    Release();
    status_ = PCON_STATUS_ENDED;
    return 0;
  };
  if (released_.load() || capability == nullptr) return fail();

  // 32 bits and 0 × 0 stay when there is no screen source or the display number is not among the
  // enumerated monitors.
  int depth = 32, width = 0, height = 0;
  if (platform::ScreenSource* screen = screen_ ? screen_ : platform::DefaultScreenSource()) {
    CMultiMonitorControl monitors(*screen);
    monitors.Enumerate();
    if (const DisplayEntry* e = monitors.Get(displayNumber)) {
      depth = e->bpp;
      width = e->width;
      height = e->height;
    }
  }

  // Every failure below unlocks first: fail calls Disconnect and Release, which take lists_lock_
  // themselves, and a std::mutex held twice by one thread deadlocks.
  std::unique_lock<std::mutex> hold(lists_lock_);
  CDisplayLink* link = nullptr;
  // One CDisplayLink per display number; a second projector on the same display shares the
  // existing link.
  for (auto& d : displays_)
    if (d->DisplayNumber() == displayNumber) link = d.get();
  if (!link) {
    CDisplayLink::Environment env;
    env.screen = screen_;
    env.ini = &Ini();
    env.regDotByDot = reg_dot_by_dot_;
    env.regScalingLogic = reg_scaling_logic_;
    env.stop = &stop_;
    env.compressor = &compressor_;
    env.zlib = &gZlibLib;
    env.vok = nullptr;  // bound at connect
    // A broken stream is reported as a connection abort through Error, which reports only the
    // session's first error.
    env.onStreamBroken = [this] { Error(kWsaeConnAborted, &stop_); };
    env.slideShow = [this] { return SlideShowRuns(); };
    // Read by the picture thread alone, each display's cycle in turn.
    env.load = [this] {
      double percent = 0;
      return cpu_.GetLoad(&percent) ? static_cast<int>(percent + 0.5) : 0;
    };
    auto created = std::make_unique<CDisplayLink>(std::move(env));
    if (!created->Init(displayNumber, adapterAddress, cryptMode)) {
      hold.unlock();
      return fail();
    }
    // These are set only when a display link is created, so a projector joining an existing link
    // does not change them.
    crypt_mode_ = cryptMode;
    aes_ = cryptMode == 2;
    link = created.get();
    displays_.push_back(std::move(created));
  }
  // A projector address already present is refused, and the session ends through fail.
  for (auto& p : projectors_) {
    if (p->GetProjectorAddress() == projectorAddress) {
      log.Print("    - the projector was added before");
      hold.unlock();
      return fail();
    }
  }
  last_type_ = type;
  // The & 31 keeps the shift within 32 bits: type 33 sets the same bit as type 1.
  type_mask_.fetch_or(1u << (static_cast<unsigned>(type) & 31));
  log.Print(" - Connect Projector Type [0x%X]", static_cast<unsigned>(type_mask_.load()));
  if (cryptMode != 0) {
    if (key != nullptr) {
      log.Print(" - Encryption on");
      std::uint8_t scrambled[8];
      CKeyScrambler().scramble(key, scrambled, 8);
      SetCipherKey(scrambled, 8);
      // Wiped once stored, so no copy of the scrambled key stays on the stack.
      WipeBytes(scrambled, sizeof scrambled);
    } else if (!HasCipherKey()) {
      // Asked for encryption with neither a session key nor a configured key: refused.
      log.Print(" - Encryption without a key refused");
      hold.unlock();
      return fail();
    }
  }
  auto projector = std::make_unique<CProjector>();
  projector->SetCapability(capability);
  projector->Init(type, projectorAddress, adapterAddress, depth, width, height, 0, driveName);
  LogSendTuning(Ini());
  // The first hook marks the session as streaming; the second routes the projector's errors
  // through Error with its stop event.
  projector->SetHooks({[this] { status_ = PCON_STATUS_STREAMING; },
                       [this](int code, platform::Event& stop) { Error(code, &stop); }});
  if (!link->AddProjector(projector.get(), capability)) {
    hold.unlock();
    return fail();
  }
  // Each add replaces the previous choice, so the sound follows the most recently added projector.
  audio_.SetProjector(projector.get());  // the last one added carries the sound
  projectors_.push_back(std::move(projector));
  status_ = PCON_STATUS_ADDED;
  wake_.Set();
  return 1;
}

int CPictureControl::SetParam(int id, int value) {
  CLogChannel& log = logs::RvcGlobal();
  log.Print("SETPARAM ID:%d PARAM:%d", id, value);
  // Takes the lock for each call, so the switch itself runs unlocked.
  auto toDisplays = [&] {
    std::lock_guard<std::mutex> hold(lists_lock_);
    for (auto& d : displays_) d->SetParam(id, value);
  };
  switch (id) {
    case PCPARAM_SENDINTERVAL: send_interval_ = value; break;
    case PCPARAM_APIHOOK: api_hook_enabled_ = value != 0; break;
    case PCPARAM_CAPTUREPRIORITY:
      capture_priority_ = value;
      // Applied at once to the running picture thread; before it runs, the id is 0 and
      // SetThreadPriorityOf skips it.
      SetThreadPriorityOf(picture_tid_.load(), value);
      break;
    case PCPARAM_SENDPRIORITY: {
      send_priority_ = value;
      std::lock_guard<std::mutex> hold(lists_lock_);
      for (auto& p : projectors_) SetThreadPriorityOf(p->GetImageThreadId(), value);
      break;
    }
    case PCPARAM_AUDIOOUTPUT:
      // Values other than 0 and 1 leave the mute state as it was.
      if (value == 0) audio_muted_ = true;
      if (value == 1) audio_muted_ = false;
      break;
    case PCPARAM_NATURALIMAGE:
    case PCPARAM_LAYEREDWINDOW:
    case PCPARAM_MOVIEHISTORY:
    case PCPARAM_MOVIERECTW:
    case PCPARAM_MOVIERECTH:
    case PCPARAM_RECTCOMPARE:
    case PCPARAM_RESEND:
    case PCPARAM_FULLSCREENSEND:
    case PCPARAM_FULLSCREENTIME:
    case PCPARAM_JPEGRESENDTIME:
    case PCPARAM_DIVIDESIZE:
    case PCPARAM_RECTDIVIDE:
    case 2000: case 2001: case 2002: case 2003: case 2004: case 2005:
    case PCPARAM_WVFULLSPEED:
    case PCPARAM_CAPTUREGRID:
      toDisplays();
      break;
    case 2200: break;  // stored; no effect
    // Unknown ids are only logged; the call still returns 1.
    default: log.Print("SETPARAM ID:%d ignored", id); break;
  }
  wake_.Set();
  return 1;
}

bool CPictureControl::InitAPIHook() {
  // With the hook turned off, nothing is loaded and the step succeeds.
  if (!api_hook_enabled_.load()) return true;
  bool qualifies = false;
  {
    std::lock_guard<std::mutex> hold(lists_lock_);
    for (auto& d : displays_) {
      const CCapabilityList& list = d->display().GetCapabilityList();
      // The hook is kept only if at least one display's capability list is non-empty and supports
      // stretched JPEG; otherwise it is turned off for the session.
      if (list.getCount() > 0 && list.isSupportStretchJPEG()) qualifies = true;
    }
  }
  if (!qualifies) {
    logs::RvcGlobal().Print(" - API hook not used");
    api_hook_enabled_ = false;
    return true;
  }
  return hook_.Init(Folder());
}

bool CPictureControl::AllocWorkMemory() {
  std::uint64_t largest = kMinWorkArea, w = 0, h = 0;
  {
    std::lock_guard<std::mutex> hold(lists_lock_);
    for (auto& d : displays_) {
      const std::uint64_t area = std::uint64_t(d->display().GetWidth()) * std::uint64_t(d->display().GetHeight()) * 4;
      if (area > largest) {
        largest = area;
        w = static_cast<std::uint64_t>(d->display().GetWidth());
        h = static_cast<std::uint64_t>(d->display().GetHeight());
      }
    }
  }
  // Released before Init so a second Connect does not leave the previous areas allocated.
  compressor_.Release();
  const std::size_t size = CompressAreaSize(w, h);
  compressor_.SetProgramFolder(Folder());
  return compressor_.Init(size, size) && compressor_.LinearMemory() && compressor_.TranslationMemory();
}

int CPictureControl::Connect() {
  CLogChannel& log = logs::RvcGlobal();
  log.Print("[CPictureControl::Connect()]");
  const CDebugIni& ini = Ini();
  auto fail = [&] {
    Disconnect(false);
    Release();
    return 0;
  };
  // A Connect after Disconnect or Release returns 0 without tearing anything down again.
  if (released_.load() || disconnected_.load()) return 0;
  const int dialogFromIni = ini.Exists() ? ini.GetInt("PictureControl", "UsingPCControlDialog", 0) : 0;
  if (!gZlibLib.Load()) {
    log.Print(" - Error zlib library Load");
    return fail();
  }
  if (!vok_.Load(Folder())) {
    log.Print(" - Error Vok library Load");
    return fail();
  }
  if (!InitAPIHook()) return fail();

  // Pointers are copied under the lock so the slow connects below run without holding it.
  std::vector<CProjector*> projectors;
  std::vector<CDisplayLink*> displays;
  {
    std::lock_guard<std::mutex> hold(lists_lock_);
    for (auto& p : projectors_) projectors.push_back(p.get());
    for (auto& d : displays_) displays.push_back(d.get());
  }
  // Audio is set up only with a single projector.
  single_projector_ = projectors.size() <= 1;
  if (single_projector_ && !projectors.empty()) {
    const CCapability* cap = projectors[0]->GetCapability();
    if (audio_test_[kAudioEnable] != 0 || (cap && cap->isSupportAudioSending() && cap->isSupportAudioRAW())) {
      // A capability value below 0 counts as unset: 22050 Hz, 8 bits and 1 channel are used
      // instead.
      audio_rate_ = cap && cap->getAudioRAW_Frequency() >= 0 ? cap->getAudioRAW_Frequency() : 22050;
      audio_bits_ = cap && cap->getAudioRAW_Quantize() >= 0 ? cap->getAudioRAW_Quantize() : 8;
      audio_channels_ = cap && cap->getAudioRAW_Channel() >= 0 ? cap->getAudioRAW_Channel() : 1;
    }
  }
  for (CDisplayLink* d : displays) d->DecideTransferMode();

  ProjectorConnectOptions options;
  options.singleProjector = single_projector_;
  options.audioTestEnable = audio_test_[kAudioEnable];
  options.audioTestSend = audio_test_[kAudioSend];
  options.hasDebugIni = ini.Exists();
  options.byteDivideSendRectDataSize = ini.GetInt("Tuning", "ByteDivideSendRectDataSize", -1);
  options.msecDivideSendRectSleep = ini.GetInt("Tuning", "MsecDivideSendRectSleep", 0);
  // A write blocked this long ends the projector's stream; the debug file may shorten it.
  options.sendTimeoutMs = static_cast<std::uint32_t>(
      std::max(1, ini.GetInt("Tuning", "SendTimeoutMs", static_cast<int>(timing_.sendTimeoutMs))));
  options.port = timing_.streamPort;
  bool anyAudio = false;
  for (CProjector* p : projectors) {
    const CCapability* cap = p->GetCapability();
    // Projectors that support pause and resume start paused, neither stopped nor changed.
    if (cap && cap->isSupportPauseAndResume()) {
      p->SetPause(true);
      p->SetStop(false);
      p->SetChanged(false);
    }
    if (!p->Connect(options)) return fail();
    anyAudio = anyAudio || p->HasAudio();
  }
  audio_enabled_ = single_projector_ && anyAudio;
  log.Print("CPictureControl::SetAudioEnable bAudio=%d", audio_enabled_.load() ? 1 : 0);

  for (CDisplayLink* d : displays) {
    if (!d->Start()) return fail();
  }
  // After Start, because the capture's Sleep is read when a display is set up.
  ApplyIniSleep(displays);
  if (!AllocWorkMemory()) return fail();
  for (CDisplayLink* d : displays) d->SetVok(vok_.VokvEnc());
  if (!audio_.Init(ini, audio_rate_, audio_bits_, audio_channels_)) return fail();
  // Reset before the threads start, or a stop left from an earlier session would end them at once.
  stop_.ResetEvent();
  picture_ended_.ResetEvent();
  cycle_ = 0;
  slide_show_cycle_ = ~std::uint64_t{0};
  slide_show_ = false;
  picture_thread_ = std::thread(&CPictureControl::PictureControlThread, this);
  // Started after the picture thread; both end on stop_, which Disconnect sets before joining
  // them.
  StartDisplayWatch();
  CRegistryKey product(platform::RegRoot::kLocalMachine, kEngineProductKey);
  std::uint32_t dialog = 0;
  // The dialog is shown when either the registry value is 1 or the debug file asks for it.
  if ((product.ReadDwordNoCreate("UsingPCControlDialog", &dialog) && dialog == 1) || dialogFromIni != 0)
    dialog_.Show(Folder(), TuningCalls());
  connected_ = true;
  return 1;
}

int CPictureControl::Pause(int index) {
  if (CProjector* p = ProjectorAt(index)) {
    p->SetPause(true);
    p->SetStop(false);
  }
  wake_.Set();
  return 1;
}

int CPictureControl::Play(int index) {
  if (CProjector* p = ProjectorAt(index)) {
    p->SetPause(false);
    p->SetStop(false);
  }
  wake_.Set();
  return 1;
}

int CPictureControl::Stop(int index) {
  if (CProjector* p = ProjectorAt(index)) {
    p->SetPause(false);
    p->SetStop(true);
  }
  wake_.Set();
  return 1;
}

int CPictureControl::PresentationMode(int index) {
  if (CProjector* p = ProjectorAt(index)) p->SetPresentation(!p->GetPresentation());
  wake_.Set();
  return 1;
}

void CPictureControl::Error(int code, platform::Event* stop) {
  // Only the first error of a session is reported, and none once Disconnect has begun.
  if (disconnected_.load() || error_reported_.exchange(true)) return;
  status_ = PCON_STATUS_ENDED;
  error_code_ = code;
  logs::RvcGlobal().Print("CPictureControl::Error(%d)", code);
  if (notifications_off_.load()) return;
  // The post is held back by errorPostDelayMs; if stop is set within that time, nothing is posted.
  if (stop && stop->Wait(timing_.errorPostDelayMs)) return;
  PostNotify(WM_PC_ERROR, 0, code);
}

void CPictureControl::PostNotify(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  if (notifications_off_.load()) return;
  platform::PostTo(&notify_, message, wParam, lParam);
}

int CPictureControl::Disconnect(bool quick) {
  // Later calls return 1 at once.
  if (disconnected_.exchange(true)) return 1;
  CLogChannel& log = logs::RvcGlobal();
  log.Print("[CPictureControl::Disconnect(%d)]", quick ? 1 : 0);
  connected_ = false;
  notifications_off_ = true;
  status_ = PCON_STATUS_ENDED;
  // The dialog first: from here on it reaches nothing that is being taken apart.
  dialog_.Destroy();
  // Join order: stop set, picture thread joined, then the display watch, whose StopDisplayWatch
  // only joins and needs stop_ set, then the audio thread.
  if (picture_thread_.joinable()) {
    stop_.Set();
    if (!picture_ended_.Wait(timing_.threadWaitMs))
      log.Print("[CPictureControl::Disconnect] picture thread late; waiting for its cycle to give up");
    // A cycle waits only in bounded polls that watch the stop event, so the join ends.
    picture_thread_.join();
    StopDisplayWatch();
    // The audio thread, too, waits only on the stop event; it gives the playback back first.
    audio_.WaitThread(timing_.threadWaitMs);
  }
  std::vector<CProjector*> projectors;
  {
    std::lock_guard<std::mutex> hold(lists_lock_);
    for (auto& p : projectors_) projectors.push_back(p.get());
  }
  // Disconnected outside the lock, from the copied pointers.
  for (CProjector* p : projectors) p->Disconnect(quick);
  notifications_off_ = false;
  hook_.Release();
  audio_.Release();
  {
    std::lock_guard<std::mutex> hold(lists_lock_);
    // Displays are released and dropped here, while the projectors stay listed until Release
    // deletes them.
    for (auto& d : displays_) d->Release();
    displays_.clear();
  }
  compressor_.Release();
  gZlibLib.FreeLib();
  vok_.Free();
  type_mask_ = 0;
  return 1;
}

int CPictureControl::Release() {
  // Runs once; Init resets released_ for a new session.
  if (released_.exchange(true)) return 1;
  logs::RvcGlobal().Print("[CPictureControl::Release()]");
  // A caller that did not disconnect first: the picture thread would go on cycling over the
  // projectors deleted below, and outlive the library. Nothing when disconnected already.
  Disconnect(true);
  // The window goes first, so that no message reaches lists that are being emptied.
  window_.Destroy();
  {
    std::lock_guard<std::mutex> hold(lists_lock_);
    for (auto& p : projectors_) {
      p->Disconnect(true);
      p->Close();
    }
    projectors_.clear();
    displays_.clear();
  }
  hook_.Release();
  // Cipher keys go last, after every projector that could use them is closed.
  ReleaseCipherKeys();
  return 1;
}

}  // namespace airhop
