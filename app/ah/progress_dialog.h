// CDlgConnectProgress: the modeless progress dialog. It shows the worker's progress and the failures
// that the user may retry (text, bar, Reconnect/Start, Cancel/Exit, Troubleshooting); its window is
// the notification window of the projector manager, the sessions and the engine, so the sessions'
// events, the engine's error and audio notices and the worker's reconnect result arrive here; and it
// holds the reconnect control that decides between a reconnect and the end of the session.
//
// The window and every handler live on the GUI thread. The worker changes what the dialog shows by
// posting (the Post* calls, any thread), and reports a reconnect run's result with a blocking Send.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "app/ah/progress_view.h"
#include "app/ah/waking_flag.h"
#include "platform/ui/gui_thread.h"

namespace airhop {

class CAHApp;

// Messages of the dialog's window besides the toolkit's own.
constexpr std::uint32_t WM_QUERYENDSESSION = 0x0011;
constexpr std::uint32_t kMsgReconnectResult = 0x043D;  // wParam 1 reconnected, 0 failed
constexpr std::uint32_t kMsgEngineError = 0x0428;      // WM_PC_ERROR
constexpr std::uint32_t kMsgEngineAudio = 0x0441;      // WM_PC_AUDIO
constexpr std::uint32_t kMsgSessionEvent = 0x0BE4;     // WM_OV_NOTIFY
// The worker's display updates, posted (wParam as noted).
constexpr std::uint32_t kMsgSetBar = 0x8000 + 0x201;         // position
constexpr std::uint32_t kMsgSetText = 0x8000 + 0x202;        // the text posted last
constexpr std::uint32_t kMsgFocusCancel = 0x8000 + 0x203;
constexpr std::uint32_t kMsgShowDialog = 0x8000 + 0x204;     // 1 show, 0 hide
constexpr std::uint32_t kMsgSetState = 0x8000 + 0x205;       // state; lParam the message id
constexpr std::uint32_t kMsgStartAccessoryTimer = 0x8000 + 0x206;

// Timers of the dialog.
constexpr std::uintptr_t kTimerTopmost = 1001;
constexpr std::uintptr_t kTimerAccessory = 1003;
constexpr std::uintptr_t kTimerReconnect = 1004;

// Dialog states of CAHApp::SetProgressState.
enum : int { kStateFailure = 1, kStateNothingFound = 2, kStateProgress = 5, kStateSettingsChanged = 6 };

class CDlgConnectProgress {
 public:
  explicit CDlgConnectProgress(CAHApp& app);
  ~CDlgConnectProgress();
  CDlgConnectProgress(const CDlgConnectProgress&) = delete;
  CDlgConnectProgress& operator=(const CDlgConnectProgress&) = delete;

  // GUI thread. Creates the window (hidden) with `view` when it has none; true when it exists.
  bool Create(std::unique_ptr<ProgressView> view);
  void Destroy();
  bool exists() const { return id_.load() != 0; }
  // Any thread: the dialog's window (0 when it does not exist) and its handle for posts.
  ui::WindowId id() const { return id_.load(); }
  NotifyTarget target() const;
  ProgressView* view() { return view_.get(); }

  // Shows the dialog, gives its bar the range 0..100 and remembers its first rectangles.
  void ShowFirst();
  // `CAHApp::SetProgressState` on the GUI thread.
  void SetState(int state, int id);
  // `CAHApp::RestoreNetwork`: disables the buttons and the text.
  void DisableAll();
  // Clears the buttons' flags and the reconnect control (a fresh attempt).
  void ResetForFreshAttempt();

  // ---- any thread: the worker's display updates ----
  void PostText(std::string text);
  void PostBar(int position);
  void PostFocusCancel();
  void PostShow(bool show);
  void PostState(int state, int id);
  void PostStartAccessoryTimer();

  // ---- the reconnect control ----
  int StartReconnect();
  void StopReconnectThread();
  bool IsReconnectEnded() const { return m_bReconnectStopped.load() || m_bReconnectTimedOut.load(); }
  void OnCancelButton();
  void ControlProjectorByMac(int mode, const std::uint8_t* mac);

  WakingFlag m_bReconnectClicked{false};
  WakingFlag m_bCancelClicked{false};
  std::atomic<bool> m_bAccessoryPresent{false};
  std::atomic<bool> m_bErrorHandled{false};
  std::atomic<bool> m_bReconnectFailed{false};
  WakingFlag m_bReconnecting{false};
  WakingFlag m_bReconnectStopped{false};
  WakingFlag m_bReconnectTimedOut{false};

  // The window procedure (GUI thread).
  std::intptr_t WindowProc(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam);

 private:
  void OnNetworkEvent(std::uint32_t event, std::intptr_t data);
  void OnEngineError(std::uintptr_t wparam, std::intptr_t lparam);
  void OnReconnectResult(bool reconnected);
  void OnTimer(std::uintptr_t id);
  void CheckAccessory();
  // WM_DEVICECHANGE: a volume's removal checks the key; any other device change while connected
  // checks the accessory again.
  void OnDeviceChange(std::uintptr_t event);
  // The reconnect decision for a network (event 7) or engine error: true when a reconnect runs or
  // nothing more is to be done; false when the session is to end.
  bool DecideReconnect(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam, bool networkEvent);
  // The end of the session for a network or engine error (result 11 or 12, or 15).
  void EndForError(int result, int managerError);
  void LayOutTroubleshooting(bool withPage);

  CAHApp& app_;
  ui::Window window_;
  std::atomic<ui::WindowId> id_{0};
  mutable std::mutex target_mutex_;
  NotifyTarget target_{nullptr, nullptr};
  std::unique_ptr<ProgressView> view_;
  std::uintptr_t m_nReconnectTimer = 0;
  // The error that started the reconnect, re-sent when the reconnect fails.
  std::uint32_t saved_message_ = 0;
  std::uintptr_t saved_wparam_ = 0;
  std::intptr_t saved_lparam_ = 0;
  // The first rectangles and whether the dialog is widened.
  ui::Rect first_window_{};
  ui::Rect first_text_{};
  bool widened_ = false;
  const char* m_pszHelpPage = nullptr;
  std::mutex pending_mutex_;
  std::string pending_text_;
  std::mutex accessory_mutex_;  // two checks never overlap
};

}  // namespace airhop
