// The engine's session controller: everything behind the PCON_ functions. It owns the displays of
// the session (each with its capture, frame builder and delivery), the projectors, the picture
// thread that runs the cycles, the compressor channel, the codec and hook bindings, and the engine's
// window through which the settings program changes a running session.
//
// Threads: the exports run on the caller's thread; the window endpoint's thread handles the window's
// messages; the picture thread runs the cycles; each projector has its send threads. Status, error
// code, flags and parameters shared between them are atomics. Every thread is joined before
// Disconnect (picture thread, send threads) or Release (window thread) returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/audio.h"
#include "engine/compressor/compress_process.h"
#include "engine/control/api_hook.h"
#include "engine/control/control_dialog_module.h"
#include "engine/control/vok_binding.h"
#include "engine/support/cpu_usage.h"
#include "platform/core/event.h"
#include "platform/core/notify_target.h"
#include "platform/window/window_channel.h"

namespace airhop {

class CCapability;
class CDebugIni;
class CDisplayLink;
class CProjector;
namespace platform {
class ScreenSource;
}

class CPictureControl {
 public:
  // Time-outs; tests may shorten them through Timing.
  struct Timing {
    std::uint32_t startDelayMs = 750;        // before the first cycle, and after a work-memory renewal
    std::uint32_t threadWaitMs = 10000;      // for the picture thread at disconnect
    std::uint32_t errorPostDelayMs = 1000;   // between an error and its WM_PC_ERROR
    std::uint32_t sendTimeoutMs = 10000;     // a write blocked this long ends the projector's stream
    std::uint32_t displayChangeRepeatMs = 5000;
    std::uint32_t displayRereadMs = 5000;    // the display watch reads the monitor list again this often
    std::uint32_t themeTimerMs = 5000;       // after a theme or composition change, before re-reading it
    std::uint16_t streamPort = 3621;
    std::uint32_t audioOpenSettleMs = CAudio::kOpenSettleMs;  // after the audio thread opens the driver
  };

  CPictureControl();
  ~CPictureControl();
  CPictureControl(const CPictureControl&) = delete;
  CPictureControl& operator=(const CPictureControl&) = delete;

  // Where the engine reads the screen and finds its libraries (tests); by default the process's
  // screen and the engine library's folder.
  void SetScreenSource(platform::ScreenSource* screen) { screen_ = screen; }
  void SetEngineFolder(std::filesystem::path folder) { folder_ = std::move(folder); }
  void SetTiming(const Timing& timing) { timing_ = timing; }
  // What the audio thread reads and switches (tests); by default the driver, the sound server and
  // the service.
  void SetAudioBackends(AudioReaderBackends backends) { audio_backends_ = std::move(backends); }

  int Init(const NotifyTarget* notify);
  int AddProjector(int connectType, int type, std::uint32_t projectorAddress, std::uint32_t adapterAddress,
                   int displayNumber, const std::string& driveName, int cryptMode, const std::uint8_t* key,
                   const CCapability* capability);
  int SetParam(int id, int value);
  int Connect();
  int Pause(int index);
  int Play(int index);
  int Stop(int index);
  int PresentationMode(int index);
  int Disconnect(bool quick);
  int Release();
  int GetStatus() const { return status_.load(); }
  int GetErrorCode() const { return error_code_.load(); }
  int IsUseAudio() const { return audio_enabled_.load() && !audio_muted_.load() ? 1 : 0; }
  int IsEnableAudio() const { return audio_enabled_.load() ? 1 : 0; }

  // A send path's error: the first one of a session ends it (status 3) and, unless notifications
  // are off, is posted to the window after a pause (cut short when `stop` is set).
  void Error(int code, platform::Event* stop);
  // The window's message handling (also reachable through the endpoint).
  std::int64_t WindowProc(const platform::WindowMessage& message, bool* handled);
  void PostNotify(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

  // The tuning dialog's calls: on every display, or on the controller directly.
  void SetEncodeTypeAll(int type);
  void SetJpegQualityAll(int quality);
  void SetHalfLinesAll(bool on);
  void SetSendIntervalDirect(int ms) { send_interval_ = ms; }
  void RequestResolutionChange() { resolution_pending_ = true; }
  PconTuningCalls TuningCalls();
  bool IsTuningDialogShown() const { return dialog_.IsShown(); }

  // Read-outs for tests.
  int GetSendInterval() const { return send_interval_.load(); }
  bool IsResolutionChangePending() const { return resolution_pending_.load(); }
  // The composition state last handed to the displays' grid capture (-1: none yet).
  int GetAppliedComposition() const { return applied_composition_.load(); }
  int ProjectorCount() const;
  int DisplayCount() const;

 private:
  void PictureControlThread();
  void StartAudioThread();
  void OnDisplayChange(int width, int height, int bpp);
  // The watch of the X server's displays and compositing manager, which posts the engine's window
  // the display change and composition messages (only where the engine reads the process's screen).
  void StartDisplayWatch();
  void StartWaylandDisplayWatch();
  void StopDisplayWatch();
  void OnThemeTimer();
  void QuietSpell(platform::ScreenSource& screen, const std::vector<CDisplayLink*>& displays);
  std::int64_t QuietUntilMs(platform::ScreenSource& screen, const std::vector<CDisplayLink*>& displays);
  void PauseThenQuietSpell(platform::ScreenSource& screen, const std::vector<CDisplayLink*>& displays, int wait);
  bool AllocWorkMemory();
  void ApplyIniSleep(const std::vector<CDisplayLink*>& displays);
  bool SlideShowRuns();
  static void LogSendTuning(const CDebugIni& ini);
  bool InitAPIHook();
  void ReleaseProjectorsAndDisplays();
  CProjector* ProjectorAt(int index);
  const CDebugIni& Ini();
  std::filesystem::path Folder() const;

  platform::ScreenSource* screen_ = nullptr;
  std::filesystem::path folder_;
  Timing timing_;
  std::unique_ptr<CDebugIni> ini_;

  NotifyTarget notify_{};
  std::atomic<int> status_{0};
  std::atomic<int> error_code_{0};
  std::atomic<bool> error_reported_{false};
  std::atomic<bool> notifications_off_{false};
  std::atomic<bool> released_{false};
  std::atomic<bool> disconnected_{false};
  std::atomic<bool> connected_{false};
  std::atomic<int> send_interval_{30};
  std::atomic<bool> resolution_pending_{false};
  std::atomic<std::int64_t> last_display_change_ms_{0};
  std::atomic<std::int64_t> theme_due_ms_{0};  // the theme timer: when it fires (0: not running)
  std::atomic<int> applied_composition_{-1};
  bool display_change_seen_ = false;

  std::atomic<bool> api_hook_enabled_{true};
  CApiHook hook_;
  std::atomic<bool> audio_enabled_{true};
  std::atomic<bool> audio_muted_{false};
  CAudio audio_;
  std::optional<AudioReaderBackends> audio_backends_;
  bool single_projector_ = false;
  int audio_test_[7] = {0, 1, 1, 1, 0, 0, 1};  // [AUDIO_TEST] values
  int audio_rate_ = 22050, audio_bits_ = 8, audio_channels_ = 1;

  std::atomic<std::uint32_t> type_mask_{0};
  std::atomic<int> last_type_{0};
  int crypt_mode_ = 0;
  bool aes_ = false;
  bool reg_dot_by_dot_ = false;
  int reg_scaling_logic_ = -1;
  std::atomic<int> capture_priority_{0};
  std::atomic<int> send_priority_{0};
  std::atomic<int> picture_tid_{0};

  // The exports' thread changes the lists; the window thread reads them under this lock.
  mutable std::mutex lists_lock_;
  std::vector<std::unique_ptr<CDisplayLink>> displays_;
  std::vector<std::unique_ptr<CProjector>> projectors_;

  platform::Event stop_{platform::Event::Reset::kManual};
  platform::Event picture_ended_{platform::Event::Reset::kManual};
  // Set by every request that a cycle carries out (settings, projector states, a display change, the
  // theme timer): it ends a quiet spell of the picture thread.
  platform::Event wake_{platform::Event::Reset::kAuto};
  std::thread picture_thread_;
  std::thread display_watch_thread_;
  // The picture thread's alone: its cycle count and the slide-show answer of one cycle.
  std::uint64_t cycle_ = 0;
  std::uint64_t slide_show_cycle_ = ~std::uint64_t{0};
  bool slide_show_ = false;
  bool window_list_missing_said_ = false;  // the log has said why no slide show can be seen
  CCompressProcess compressor_;
  CVokLoader vok_;
  CCpuUsage cpu_;
  CControlDialogModule dialog_;
  platform::WindowEndpoint window_;
};

}  // namespace airhop
