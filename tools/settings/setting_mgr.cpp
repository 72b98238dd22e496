/*
 * Keeps the settings program's user settings. Load reads each value from the product key, clamps
 * it into its range and stores it as both the start copy and the current copy. Each setter checks
 * its range first. For the live settings it then sends the engine one message per parameter
 * through SendAHMessage, updates the current copy and writes the registry last. Every send goes
 * through CanReachEngine, which needs both the engine's window socket and the main program's
 * marker, so without the main program only the registry changes. RestoreStartValues replays the
 * start copy through the same setters.
 */
#include "tools/settings/setting_mgr.h"

#include <array>
#include <cstdio>
#include <filesystem>

#include "app/dialogs/presenter_window.h"
#include "app/settings/product_keys.h"
#include "engine/rvpc/pcon.h"
#include "platform/desktop_windows/desktop_windows.h"
#include "platform/sync/named_mutex.h"
#include "platform/window/window_channel.h"

namespace airhop {
namespace {

// Returns the stored DWORD, or `fallback` whenever ReadDword fails, as it does for a missing
// value.
std::uint32_t ReadOr(const CRegistryKey& key, const char* name, std::uint32_t fallback) {
  std::uint32_t value = 0;
  return key.ReadDword(name, &value) ? value : fallback;
}

// The rival programs' window classes: the Windows programs', then the Linux players and presentation
// programs the main program looks for too.
std::vector<std::string_view> MediaWindowClasses() {
  std::vector<std::string_view> classes = {"PP7FrameClass",  "PP8FrameClass",  "PP97FrameClass",
                                           "PP9FrameClass",  "PP10FrameClass", "PP11FrameClass",
                                           "PP12FrameClass", "PPTFrameClass",  "WMPlayerApp",
                                           "QuickTimePlayerMain", "GeminiWindowClass", "iTunes"};
  // Only the PresenterWindowClasses entries after "iTunes" are appended; entries up to and
  // including it are skipped, and if "iTunes" is absent nothing is appended.
  bool past_windows = false;
  for (std::string_view cls : PresenterWindowClasses()) {
    if (past_windows) classes.push_back(cls);
    if (cls == "iTunes") past_windows = true;
  }
  return classes;
}

}  // namespace

QualityParams QualityParamsOf(std::uint32_t quality) {
  static constexpr std::array<QualityParams, 5> kTable = {
      QualityParams{50, 0}, QualityParams{35, 0}, QualityParams{25, 0}, QualityParams{13, 0}, QualityParams{25, 100}};
  // Qualities above 4 fall back to entry 3, {13, 0}. For example, 0 gives send interval 50 and
  // natural image 0, and 4 gives 25 and 100. SetMovieQuality rejects values above 4 before calling
  // this.
  return kTable[quality < kTable.size() ? quality : 3];
}

CAHSettingMgr::CAHSettingMgr(std::function<void(std::string_view)> debug)
    : key_(platform::RegRoot::kLocalMachine, kProductKeyPath), debug_(std::move(debug)) {
  // Loading in the constructor means start() and current() are filled before any setter can run.
  Load();
}

void CAHSettingMgr::Load() {
  Values v;
  // Encryption and layered-window transfer count as on only when the stored value is exactly 1;
  // any other number becomes 0. Interruption and audio instead map values above 1 to their default
  // 1, and a quality above 4 becomes 3, so 7 or 0xFFFFFFFF load as 3.
  v.encryption = ReadOr(key_, regvalue::kEncryption, 0) == 1 ? 1 : 0;
  const std::uint32_t interruption = ReadOr(key_, regvalue::kInterruptionForbidden, 1);
  v.interruption_forbidden = interruption <= 1 ? interruption : 1;
  const std::uint32_t quality = ReadOr(key_, regvalue::kMovieQuality, 3);
  v.movie_quality = quality <= 4 ? quality : 3;
  v.layer_window_transfer = ReadOr(key_, regvalue::kLayerWindowTransfer, 0) == 1 ? 1 : 0;
  const std::uint32_t audio = ReadOr(key_, regvalue::kAudioTransfer, 1);
  v.audio_transfer = audio <= 1 ? audio : 1;
  // A missing or unreadable adapter name leaves an empty string, which RestoreStartValues treats
  // as no adapter chosen.
  if (!key_.ReadString(regvalue::kUsingNetworkAdapterNameEasy, &v.adapter_name)) v.adapter_name.clear();
  start_ = v;
  current_ = v;
}

bool CAHSettingMgr::IsMainProgramRunning() { return platform::NamedMutex::Exists(kMainProgramMutex); }

int CAHSettingMgr::GetAudioRouting() {
  // Here a marker that cannot be opened, whatever the reason, counts as absent.
  if (!platform::NamedMutex::Open(kAudioToProjectorMutex)) return 1;
  // The projector marker is checked first, so with both markers present the result is 1. With only
  // the on-PC marker it is 0, and with neither it is 2.
  if (!platform::NamedMutex::Open(kAudioOnPcMutex)) return 0;
  return 2;
}

bool CAHSettingMgr::IsMediaAppRunning() {
  auto desktop = platform::DesktopWindows::Connect();
  if (!desktop) return false;
  for (std::string_view cls : MediaWindowClasses()) {
    if (desktop->FindByClass(cls) != 0) return true;
  }
  return false;
}

bool CAHSettingMgr::CanReachEngine(bool debug) {
  // The message names are fixed texts: always "registered".
  if (debug) Debug("CAHSettingMgr::SendAHMessage 2\r\n");
  std::error_code ec;
  if (!std::filesystem::exists(platform::WindowSocketPath(PCON_WINDOW_NAME), ec)) return false;
  if (debug) Debug("CAHSettingMgr::SendAHMessage 3\r\n");
  if (!IsMainProgramRunning()) return false;
  if (debug) Debug("CAHSettingMgr::SendAHMessage 4\r\n");
  return true;
}

int CAHSettingMgr::SendAHMessage(std::uint64_t code, std::int64_t value) {
  Debug("CAHSettingMgr::SendAHMessage 1\r\n");
  if (!CanReachEngine(true)) return 0;
  std::int64_t result = 0;
  // Waits at most kSendTimeoutMs. A timeout or failed send returns 0 and logs a result of 0; the
  // engine's own answer is only logged and does not change the return value.
  const bool sent = platform::SendWindowMessage(PCON_WINDOW_NAME, {PCON_MSG_SETTING, code, value}, &result, nullptr,
                                                kSendTimeoutMs);
  char line[96];
  std::snprintf(line, sizeof line, "CAHSettingMgr::SendAHMessage SendMessage Result:%d\r\n",
                sent ? static_cast<int>(result) : 0);
  Debug(line);
  return sent ? 1 : 0;
}

int CAHSettingMgr::GetGXType() {
  // -1 both when the engine cannot be reached and when the query fails, so SetMovieQuality's ">=
  // 7" test sends 0 in either case.
  if (!CanReachEngine(false)) return -1;
  std::int64_t result = 0;
  if (!platform::SendWindowMessage(PCON_WINDOW_NAME, {PCON_MSG_GETGXTYPE, 0, 0}, &result, nullptr, kSendTimeoutMs)) {
    return -1;
  }
  return static_cast<int>(result);
}

// Returns WriteDword's outcome as 1 or 0.
int CAHSettingMgr::Write(const char* name, std::uint32_t value) { return key_.WriteDword(name, value); }

int CAHSettingMgr::SetEncryption(std::uint32_t value) {
  if (value > 1) return 0;
  current_.encryption = value;
  return Write(regvalue::kEncryption, value);
}

int CAHSettingMgr::SetInterruptionForbidden(std::uint32_t value) {
  if (value > 1) return 0;
  current_.interruption_forbidden = value;
  return Write(regvalue::kInterruptionForbidden, value);
}

int CAHSettingMgr::SetMovieQuality(std::uint32_t value) {
  if (value > 4) return 0;
  const QualityParams params = QualityParamsOf(value);
  // The sends come before the registry write, and their failures are ignored: the current value
  // and the registry still change. RECTDIVIDE is 1 for a GX type of 7 or more and 0 otherwise,
  // including -1 when the engine cannot be asked.
  SendAHMessage(PCPARAM_SENDINTERVAL, params.send_interval);
  SendAHMessage(PCPARAM_NATURALIMAGE, params.natural_image);
  SendAHMessage(PCPARAM_RECTDIVIDE, GetGXType() >= 7 ? 1 : 0);
  current_.movie_quality = value;
  return Write(regvalue::kMovieQuality, value);
}

int CAHSettingMgr::SetLayerWindowTransfer(std::uint32_t value) {
  if (value > 1) return 0;
  SendAHMessage(PCPARAM_LAYEREDWINDOW, value);
  current_.layer_window_transfer = value;
  return Write(regvalue::kLayerWindowTransfer, value);
}

int CAHSettingMgr::SetAudioTransfer(std::uint32_t value) {
  if (value > 1) return 0;
  SendAHMessage(PCPARAM_AUDIOOUTPUT, value);
  current_.audio_transfer = value;
  return Write(regvalue::kAudioTransfer, value);
}

int CAHSettingMgr::SetUsingNetworkAdapterName(std::string_view name) {
  // An empty name is refused, so the adapter value can only be removed through RestoreStartValues'
  // DeleteValue.
  if (name.empty()) return 0;
  current_.adapter_name = std::string(name);
  return key_.WriteString(regvalue::kUsingNetworkAdapterNameEasy, name);
}

std::uint32_t CAHSettingMgr::GetShowRivalAudioMsg(int which) const {
  // Any `which` other than 1 selects the second flag. A missing flag reads as 1, and stored values
  // above 1 also read as 1.
  const std::uint32_t value =
      ReadOr(key_, which == 1 ? regvalue::kShowChkRivalAudioAppMsg1 : regvalue::kShowChkRivalAudioAppMsg2, 1);
  return value <= 1 ? value : 1;
}

int CAHSettingMgr::SetShowRivalAudioMsg(int which, std::uint32_t value) {
  if (value > 1) return 0;
  return Write(which == 1 ? regvalue::kShowChkRivalAudioAppMsg1 : regvalue::kShowChkRivalAudioAppMsg2, value);
}

void CAHSettingMgr::RestoreStartValues() {
  // Each setter is called even for unchanged values, so the live ones are sent to a running engine
  // again and every value is rewritten. A clamped load value, such as quality 7 loaded as 3, is
  // written back as 3.
  const Values start = start_;
  SetEncryption(start.encryption);
  SetInterruptionForbidden(start.interruption_forbidden);
  SetMovieQuality(start.movie_quality);
  SetLayerWindowTransfer(start.layer_window_transfer);
  SetAudioTransfer(start.audio_transfer);
  if (start.adapter_name.empty()) {
    // No adapter was chosen at the start: the setter cannot write "none", so the value goes.
    if (key_.DeleteValue(regvalue::kUsingNetworkAdapterNameEasy)) current_.adapter_name.clear();
  } else {
    SetUsingNetworkAdapterName(start.adapter_name);
  }
}

}  // namespace airhop
