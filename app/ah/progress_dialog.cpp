/*
 * The modeless connection-progress dialog: a GUI-thread window whose procedure routes button
 * clicks, timers, device changes, session events, engine errors and reconnect results to handlers,
 * and whose Post* methods let any thread change the view by posting small messages to it. Create
 * must come first; until then target() is the empty target, and most methods return early without
 * a view or an open window. A network or engine error either starts a reconnect (DecideReconnect,
 * StartReconnect and its timeout timer) or ends the session through EndForError. A failed
 * reconnect replays the saved error so that it ends the session. SetState lays out one of four
 * states and widens the window once for the Troubleshooting button.
 */
#include "app/ah/progress_dialog.h"

#include <cinttypes>
#include <cstdio>
#include <future>
#include <thread>

#include "app/ah/ah_app.h"
#include "app/ah/result_table.h"
#include "common/log/log_channels.h"
#include "platform/devices/device_watch.h"
#include "session/client/session_defs.h"
#include "session/message/ovel_types.h"

namespace airhop {

namespace {

// Events of the sessions (WM_OV_NOTIFY's wParam).
constexpr std::uint32_t kEventDisconnected = e_disconclient;
constexpr std::uint32_t kEventInterrupted = e_interrupt;
constexpr std::uint32_t kEventNetworkError = e_networkerr;
constexpr std::uint32_t kEventPause = e_servercontrolstop;
constexpr std::uint32_t kEventPlay = e_servercontrolplay;
constexpr std::uint32_t kEventOldVersion = e_disconclientOldVer;

// Manager errors the dialog records.
constexpr int kErrorNetwork = 64;
// Recorded in place of the network or engine error when CheckESSID returns 0 (see EndForError).
constexpr int kErrorSsidChanged = 72;
constexpr int kErrorEngine = 73;

}  // namespace

CDlgConnectProgress::CDlgConnectProgress(CAHApp& app) : app_(app) {}

// The destructor tears down through Destroy, so the posting target and id are cleared before the
// members go.
CDlgConnectProgress::~CDlgConnectProgress() { Destroy(); }

bool CDlgConnectProgress::Create(std::unique_ptr<ProgressView> view) {
  // A second Create keeps the existing window and returns true without taking `view`, which is
  // then dropped.
  if (window_.open()) return true;
  // Without a view no window is made and false is returned.
  if (!view) return false;
  // Every message of the window, including a worker's blocking Send, runs through WindowProc on
  // the GUI thread.
  window_ = app_.gui().CreateWindow(
      [this](std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
        return WindowProc(message, wparam, lparam);
      });
  view_ = std::move(view);
  const CLanguageTable& table = app_.language();
  ProgressViewSetup setup;
  setup.caption = table.Text(78) + AppMessages::kVersionSuffix;
  setup.cancelText = table.Text(11);
  setup.font = table.GetFont();
  setup.direction = table.Direction();
  // The view builds its controls inside the window just made, so the window must exist before this
  // call.
  view_->Create(setup, window_.id());
  {
    // target_ is written under target_mutex_ because Post* calls read it from other threads
    // through target().
    std::lock_guard lock(target_mutex_);
    target_ = window_.target();
  }
  // id_ is set after the target, so exists() turns true only once posts can reach the window.
  id_ = window_.id();
  // Starts the timer that raises the dialog once it becomes visible (see OnTimer).
  app_.gui().SetTimer(window_.id(), kTimerTopmost, app_.timings().topmostTimerMs);
  return true;
}

void CDlgConnectProgress::Destroy() {
  // id_ goes to 0 first so exists() is false during the teardown, then the target is emptied so
  // later posts name no window.
  id_ = 0;
  {
    std::lock_guard lock(target_mutex_);
    target_ = NotifyTarget{nullptr, nullptr};
  }
  if (view_ && window_.open()) view_->Destroy();
  window_.Close();  // a worker blocked in a Send to the dialog gets 0
  // The reconnect timer ends with the window, so its mark is cleared; widened_ resets so the next
  // window starts from the narrow layout.
  m_nReconnectTimer = 0;
  widened_ = false;
}

NotifyTarget CDlgConnectProgress::target() const {
  // Returned as a copy, so callers post without holding the lock.
  std::lock_guard lock(target_mutex_);
  return target_;
}

void CDlgConnectProgress::ShowFirst() {
  if (!view_ || !window_.open()) return;
  view_->Show(true);
  view_->SetBarRange(0, 100);
  // These rectangles are the narrow layout that LayOutTroubleshooting widens from and returns to;
  // called while widened, it would record the wide size.
  first_window_ = view_->WindowRect();
  first_text_ = view_->ControlRect(kControlText);
  widened_ = false;
}

void CDlgConnectProgress::ResetForFreshAttempt() {
  // Every button and reconnect flag is cleared; m_bAccessoryPresent is left as it is.
  m_bReconnectClicked = false;
  m_bCancelClicked = false;
  // A retried session must react to its events and errors again.
  m_bErrorHandled = false;
  m_bReconnectFailed = false;
  m_bReconnecting = false;
  m_bReconnectStopped = false;
  m_bReconnectTimedOut = false;
  // The timer is killed only if one was started and the window is still open; the mark is cleared
  // either way.
  if (m_nReconnectTimer != 0 && window_.open()) app_.gui().KillTimer(window_.id(), kTimerReconnect);
  m_nReconnectTimer = 0;
}

// ---- layout of the states ----

void CDlgConnectProgress::SetState(int state, int id) {
  // Nothing happens before Create or after Destroy.
  if (!view_ || !window_.open()) return;
  const CLanguageTable& table = app_.language();
  ProgressView& v = *view_;
  std::string text;
  // A nonzero id may have a help page; whether it has one decides the extra hint line and the
  // Troubleshooting button.
  const char* page = id != 0 ? app_.GetHelpPage(id) : nullptr;
  const bool failure = state == kStateFailure || state == kStateSettingsChanged;
  // Example: kStateNothingFound with id 32, which has a page, yields Text(32), CRLF, Text(87),
  // CRLF, Text(33), then the bracketed code.
  if (failure || state == kStateNothingFound) {
    text = table.Text(id);
    if (page != nullptr) text += "\r\n" + table.Text(87);
    if (state == kStateNothingFound) text += "\r\n" + table.Text(33);
    const std::string code = app_.MakeErrorCode(id);
    // In right-to-left text the code goes on its own line after a CRLF; otherwise it follows the
    // last line directly.
    text += table.IsRightToLeft() ? "\r\n(" + code + ")" : "(" + code + ")";
  }
  // Only the failure-like states call Show and enable the text; kStateNothingFound leaves
  // visibility and the Cancel button's state as they were.
  switch (state) {
    case kStateFailure:
    case kStateSettingsChanged:
      v.Show(true);
      v.EnableControl(kControlText, true);
      v.SetControlText(kControlReconnect, table.Text(state == kStateFailure ? 47 : 91));
      v.ShowControl(kControlReconnect, true);
      v.EnableControl(kControlReconnect, true);
      v.SetControlText(kControlCancel, table.Text(11));
      v.ShowControl(kControlBar, false);
      break;
    case kStateNothingFound:
      v.SetControlText(kControlReconnect, table.Text(48));
      v.ShowControl(kControlReconnect, true);
      v.EnableControl(kControlReconnect, true);
      v.SetControlText(kControlCancel, table.Text(46));
      v.ShowControl(kControlBar, false);
      break;
    case kStateProgress:
      v.ShowControl(kControlReconnect, false);
      v.EnableControl(kControlReconnect, false);
      v.SetControlText(kControlCancel, table.Text(11));
      v.ShowControl(kControlBar, true);
      break;
    // Any other state skips the button layout but still sets focus, the help page and the
    // Troubleshooting layout, and replaces the text with an empty one.
    default:
      break;
  }
  // Cancel is shown and enabled in every state but kStateNothingFound.
  if (state == kStateFailure || state == kStateProgress || state == kStateSettingsChanged) {
    v.ShowControl(kControlCancel, true);
    v.EnableControl(kControlCancel, true);
  }
  v.Focus(state == kStateProgress ? kControlCancel : kControlReconnect);
  // This is the page the Troubleshooting button opens; with id 0 it becomes null, which hides the
  // button below.
  m_pszHelpPage = page;
  LayOutTroubleshooting(page != nullptr);
  // The progress state keeps whatever text the worker posted last.
  if (state != kStateProgress) v.SetText(text);
  v.Redraw();
}

void CDlgConnectProgress::LayOutTroubleshooting(bool withPage) {
  ProgressView& v = *view_;
  if (withPage) {
    v.SetControlText(kControlTroubleshooting, app_.language().Text(82));
    const ui::Rect reconnect = v.ControlRect(kControlReconnect);
    const ui::Rect cancel = v.ControlRect(kControlCancel);
    ui::Rect button = v.ControlRect(kControlTroubleshooting);
    const int width = button.width();
    // The button sits as far right of Cancel as Cancel is of Reconnect, keeping its own width:
    // Reconnect at 100 and Cancel at 200 put it at 300.
    button.left = 2 * cancel.left - reconnect.left;
    button.right = button.left + width;
    v.MoveControl(kControlTroubleshooting, button);
    v.ShowControl(kControlTroubleshooting, true);
    v.EnableControl(kControlTroubleshooting, true);
    // Widened only once: the window grows by 46% of its first width and moves left by 23%, so it
    // stays about centred; a 320-wide first window becomes 467 wide (320 + 147) and moves 73 to
    // the left.
    if (!widened_) {
      const int grow = first_window_.width() * 46 / 100;
      const int shift = first_window_.width() * 23 / 100;
      ui::Rect window = v.WindowRect();
      window.left -= shift;
      window.right = window.left + first_window_.width() + grow;
      v.MoveWindow(window);
      // The text grows from its first rectangle, not its current one, by the same amount as the
      // window.
      ui::Rect text = first_text_;
      text.right += grow;
      v.MoveControl(kControlText, text);
      widened_ = true;
    }
    return;
  }
  // Without a page the button is hidden; a widened window moves back right by the same shift and
  // gets its first width, keeping its current top and bottom.
  v.ShowControl(kControlTroubleshooting, false);
  v.EnableControl(kControlTroubleshooting, false);
  if (!widened_) return;
  const ui::Rect old = v.WindowRect();
  const int shift = first_window_.width() * 23 / 100;
  ui::Rect window{old.left + shift, old.top, old.left + shift + first_window_.width(), old.bottom};
  // It is re-centred only when the old rectangle touched a monitor and the narrowed one touches
  // none; a window already off every monitor keeps the narrowed rectangle.
  const auto oldMonitor = v.MonitorOf(old);
  if (oldMonitor && !v.MonitorOf(window)) {
    // Narrowed back it would leave every monitor: centre it on the one it was on.
    const int width = window.width(), height = window.height();
    // A 320-wide window on a 1024x768 monitor at the origin gets left (1024 - 320) / 2 = 352.
    window.left = oldMonitor->left + (oldMonitor->width() - width) / 2;
    window.top = oldMonitor->top + (oldMonitor->height() - height) / 2;
    window.right = window.left + width;
    window.bottom = window.top + height;
  }
  v.MoveWindow(window);
  v.MoveControl(kControlText, first_text_);
  widened_ = false;
}

void CDlgConnectProgress::DisableAll() {
  if (!view_ || !window_.open()) return;
  view_->EnableControl(kControlReconnect, false);
  view_->EnableControl(kControlCancel, false);
  view_->EnableControl(kControlTroubleshooting, false);
  // The text is disabled too; SetState enables the buttons again for its states.
  view_->EnableControl(kControlText, false);
  view_->Redraw();
}

// ---- the worker's updates ----

void CDlgConnectProgress::PostText(std::string text) {
  {
    // Only the latest text is kept: the message carries none and the window reads pending_text_
    // when it handles kMsgSetText, so of texts posted in quick succession only the last may show.
    std::lock_guard lock(pending_mutex_);
    pending_text_ = std::move(text);
  }
  const NotifyTarget t = target();
  platform::PostTo(&t, kMsgSetText, 0, 0);
}

void CDlgConnectProgress::PostBar(int position) {
  const NotifyTarget t = target();
  platform::PostTo(&t, kMsgSetBar, static_cast<std::uintptr_t>(position), 0);
}

void CDlgConnectProgress::PostFocusCancel() {
  const NotifyTarget t = target();
  platform::PostTo(&t, kMsgFocusCancel, 0, 0);
}

void CDlgConnectProgress::PostShow(bool show) {
  const NotifyTarget t = target();
  platform::PostTo(&t, kMsgShowDialog, show ? 1 : 0, 0);
}

void CDlgConnectProgress::PostState(int state, int id) {
  const NotifyTarget t = target();
  // The state travels in wParam and the message id in lParam; WindowProc passes them to SetState
  // on the GUI thread.
  platform::PostTo(&t, kMsgSetState, static_cast<std::uintptr_t>(state), id);
}

void CDlgConnectProgress::PostStartAccessoryTimer() {
  const NotifyTarget t = target();
  // The window's timer is started on the GUI thread when this message is handled, not by the
  // calling thread.
  platform::PostTo(&t, kMsgStartAccessoryTimer, 0, 0);
}

// ---- the window procedure ----

std::intptr_t CDlgConnectProgress::WindowProc(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
  switch (message) {
    case WM_COMMAND:
      // Reconnect only raises a flag the worker waits on; Cancel also stops the manager at once.
      if (wparam == kControlReconnect) {
        m_bReconnectClicked = true;
      } else if (wparam == kControlCancel) {
        OnCancelButton();
      } else if (wparam == kControlTroubleshooting && m_pszHelpPage != nullptr) {
        app_.OpenHelp(m_pszHelpPage);
      }
      return 0;
    case ui::WM_TIMER:
      OnTimer(wparam);
      return 0;
    case WM_QUERYENDSESSION:
      app_.HandleEndSessionMessage();
      // Returning 1 to WM_QUERYENDSESSION lets the desktop session end, after the app has handled
      // it.
      return 1;
    case platform::kWmDeviceChange:
      OnDeviceChange(wparam);
      return 0;
    case kMsgSessionEvent:
      OnNetworkEvent(static_cast<std::uint32_t>(wparam), lparam);
      return 0;
    case kMsgEngineError:
      OnEngineError(wparam, lparam);
      return 0;
    case kMsgEngineAudio:
      app_.manager().NotifyAudioState(static_cast<int>(wparam));
      return 0;
    case kMsgReconnectResult:
      // Any nonzero wParam counts as a successful reconnect.
      OnReconnectResult(wparam != 0);
      return 0;
    case kMsgSetBar:
      if (view_) view_->SetBarPos(static_cast<int>(wparam));
      return 0;
    case kMsgSetText: {
      std::string text;
      {
        std::lock_guard lock(pending_mutex_);
        // Copied under the lock so SetText runs without holding it.
        text = pending_text_;
      }
      if (view_) view_->SetText(text);
      return 0;
    }
    case kMsgFocusCancel:
      if (view_) {
        view_->Focus(kControlCancel);
        view_->Redraw();
      }
      return 0;
    case kMsgShowDialog:
      if (view_) view_->Show(wparam != 0);
      return 0;
    case kMsgSetState:
      SetState(static_cast<int>(wparam), static_cast<int>(lparam));
      return 0;
    case kMsgStartAccessoryTimer:
      if (window_.open()) app_.gui().SetTimer(window_.id(), kTimerAccessory, app_.timings().accessoryCheckDelayMs);
      return 0;
    default:
      return 0;
  }
}

void CDlgConnectProgress::OnDeviceChange(std::uintptr_t event) {
  if (event == platform::kDbtDeviceRemoveComplete) {
    // The volume removal is checked at once, whether or not a session is connected.
    app_.CheckKeyUnmount(false);
  } else if (event == platform::kDbtDevNodesChanged && app_.m_bConnected.load() && window_.open()) {
    // A device came or went: is the accessory still there?
    app_.gui().SetTimer(window_.id(), kTimerAccessory, app_.timings().accessoryDeviceChangeMs);
  }
}

void CDlgConnectProgress::OnCancelButton() {
  // The manager is stopped before the flag is raised.
  logs::RvcSearchConnect().Print("cancel is clicked.");
  app_.manager().Stop();
  m_bCancelClicked = true;
}

void CDlgConnectProgress::OnTimer(std::uintptr_t id) {
  switch (id) {
    case kTimerTopmost:
      // The topmost timer keeps firing until the dialog is visible, then raises it once and stops.
      if (view_ && view_->IsVisible()) {
        app_.gui().KillTimer(window_.id(), kTimerTopmost);
        view_->RaiseOnce();
        view_->Redraw();
      }
      break;
    case kTimerAccessory:
      // While not connected the accessory timer is left running and tries again at each tick; once
      // connected it is killed and one check runs.
      if (!app_.m_bConnected.load()) break;
      app_.gui().KillTimer(window_.id(), kTimerAccessory);
      CheckAccessory();
      break;
    case kTimerReconnect:
      // The timeout only marks the run as timed out, which IsReconnectEnded reports; the reconnect
      // itself is not stopped here.
      app_.gui().KillTimer(window_.id(), kTimerReconnect);
      m_nReconnectTimer = 0;
      m_bReconnectTimedOut = true;
      break;
    default:
      break;
  }
}

void CDlgConnectProgress::CheckAccessory() {
  // Held for the whole check, including the bounded wait.
  std::lock_guard lock(accessory_mutex_);
  auto& log = logs::RvcPrjManag();
  log.Print("AH:Accessory check start.");
  // The walk runs on its own short thread; the dialog waits for it within a bound.
  auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> result = done->get_future();
  AppPeriphery* periphery = &app_.periphery();
  // The promise is shared so a thread left detached still sets a live promise after this function
  // has returned.
  std::thread walk([done, periphery] { done->set_value(periphery->IsAccessoryPresent()); });
  const bool finished =
      result.wait_for(std::chrono::milliseconds(app_.timings().accessoryCheckLimitMs)) == std::future_status::ready;
  if (finished) {
    walk.join();
  } else {
    walk.detach();  // it owns what it touches through `done`; its answer comes too late to count
  }
  // A check that ran out of time counts as no accessory.
  const bool present = finished && result.get();
  m_bAccessoryPresent = present;
  // The manager gets 0 for present and 1 for absent.
  app_.manager().SetAccessoryState(present ? 0 : 1);
  log.Print("AH:Accessory check end. [%d]", present ? 1 : 0);
}

// ---- session events and engine errors ----

void CDlgConnectProgress::OnNetworkEvent(std::uint32_t event, std::intptr_t data) {
  switch (event) {
    case kEventDisconnected:
    case kEventInterrupted:
    case kEventOldVersion:
      // exchange returns the old value: only the first end or error of a session is handled, the
      // rest are ignored until ResetForFreshAttempt or a reconnect result clears the gate.
      if (m_bErrorHandled.exchange(true)) return;
      app_.m_bDisconnectFlg = true;
      app_.m_nResult = event == kEventDisconnected ? kResultProjectorEnded
                       : event == kEventInterrupted ? kResultInterrupted
                                                    : kResultNeedsNewerVersion;
      return;
    case kEventNetworkError:
      if (m_bErrorHandled.exchange(true)) return;
      logs::RvcSearchConnect().Print("[Reconnect] Invoke Reconnect(e_networkerr)");
      // True means a reconnect runs or the session's end is already decided; otherwise the session
      // ends with the network error.
      if (DecideReconnect(kMsgSessionEvent, event, data, true)) return;
      EndForError(kResultNetworkError, kErrorNetwork);
      return;
    case kEventPause:
    case kEventPlay: {
      // Pause and play carry the projector's unique value packed in the data and do not touch the
      // error gate; 0 pauses, 1 plays.
      const UniqueInfo info = UnpackUniqueInfo(data);
      ControlProjectorByMac(event == kEventPause ? 0 : 1, info.data());
      return;
    }
    default:
      return;
  }
}

void CDlgConnectProgress::OnEngineError(std::uintptr_t wparam, std::intptr_t lparam) {
  // Shares the gate with the session events, so an engine error after a network error of the same
  // session is ignored.
  if (m_bErrorHandled.exchange(true)) return;
  logs::RvcSearchConnect().Print("[Reconnect] Invoke Reconnect(WM_PC_ERROR)");
  // networkEvent is false here, so a decided disconnect does not keep an engine error from
  // reconnecting.
  if (DecideReconnect(kMsgEngineError, wparam, lparam, false)) return;
  logs::RvcSearchConnect().Print("[Reconnect] Fail");
  EndForError(kResultEngineError, kErrorEngine);
}

void CDlgConnectProgress::EndForError(int result, int managerError) {
  // The session ends at the main thread's next check; a network error that the engine outlives would
  // otherwise leave the session running with its end already decided.
  app_.m_bDisconnectFlg = true;
  app_.m_nResult = result;
  app_.manager().SetError(managerError);
  // CheckESSID returning 0 replaces both the result and the manager's error with the SSID-changed
  // ones.
  if (app_.manager().CheckESSID() == 0) {
    app_.m_nResult = kResultSsidChanged;
    app_.manager().SetError(kErrorSsidChanged);
  }
}

bool CDlgConnectProgress::DecideReconnect(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam,
                                          bool networkEvent) {
  // A reconnect is considered only while the manager allows it and the last run did not fail; a
  // failed run sets m_bReconnectFailed, so its replayed error ends the session here.
  if (app_.manager().IsAllowReconnect() != 0 && !m_bReconnectFailed.load()) {
    // An error during a running reconnect starts nothing more.
    if (m_bReconnecting.load()) return true;
    if (app_.IsReconnectAllowed()) {
      // A network error after the session's end is decided starts no reconnect but still counts as
      // handled.
      if (networkEvent && app_.m_bDisconnectFlg.load()) return true;
      app_.AddReconnectTime(app_.clock().NowMs());
      // The error is kept so that a failed reconnect can replay it through WindowProc.
      saved_message_ = message;
      saved_wparam_ = wparam;
      saved_lparam_ = lparam;
      StartReconnect();
      return true;
    }
  }
  // Clearing the failure mark lets a later error reconnect again; false tells the caller to end
  // the session.
  m_bReconnectFailed = false;
  return false;
}

int CDlgConnectProgress::StartReconnect() {
  // The flags are set before the worker is asked, so errors arriving meanwhile start nothing; the
  // result is always 1.
  m_bReconnecting = true;
  m_bReconnectTimedOut = false;
  app_.RequestReconnect();
  if (window_.open()) {
    app_.gui().SetTimer(window_.id(), kTimerReconnect, app_.timings().reconnectTimeoutMs);
    // The mark tells OnReconnectResult and ResetForFreshAttempt that there is a timer to kill.
    m_nReconnectTimer = kTimerReconnect;
  }
  return 1;
}

void CDlgConnectProgress::OnReconnectResult(bool reconnected) {
  if (m_nReconnectTimer != 0) {
    app_.gui().KillTimer(window_.id(), kTimerReconnect);
    m_nReconnectTimer = 0;
  }
  // Whatever the result, the next error of the session is handled again.
  m_bErrorHandled = false;
  if (!reconnected) {
    auto& log = logs::RvcSearchConnect();
    log.Print("[Reconnect] ReconnectThreadProc Fail");
    // Set before the replay so that the replayed error's DecideReconnect refuses to reconnect,
    // ends the session and clears the mark.
    m_bReconnectFailed = true;
    // A run stopped by StopReconnectThread fails without replaying its error.
    if (!m_bReconnectStopped.load()) {
      log.Print("[Reconnect] ReconnectThreadProc SendMessage(%u, %" PRIuPTR ", %" PRIdPTR ")", saved_message_,
                saved_wparam_, saved_lparam_);
      // Cleared before the replay so the handlers see no reconnect running.
      m_bReconnecting = false;
      // The first error now ends the session.
      WindowProc(saved_message_, saved_wparam_, saved_lparam_);
    }
  }
  // Both marks are cleared after any result, success or failure.
  m_bReconnectStopped = false;
  m_bReconnecting = false;
}

void CDlgConnectProgress::StopReconnectThread() {
  auto& log = logs::RvcSearchConnect();
  log.Print("[Reconnect] StopReconnectThread Enter");
  // Only a running reconnect is marked stopped; the worker's run is not cut short here.
  if (!m_bReconnecting.load()) {
    log.Print("[Reconnect] StopReconnectThread Leave 1");
    return;
  }
  m_bReconnectStopped = true;
  log.Print("[Reconnect] StopReconnectThread Leave 0");
}

void CDlgConnectProgress::ControlProjectorByMac(int mode, const std::uint8_t* mac) {
  // `mac` must hold at least as many bytes as a record's uniqueInfo, since the comparison reads
  // that many.
  if (mac == nullptr) return;
  ProjectorManagerOps& manager = app_.manager();
  const int count = manager.GetProjectorCount();
  // The first selected projector with the same unique value is paused or played and the loop ends;
  // records that cannot be read are skipped.
  for (int i = 0; i < count; ++i) {
    ProjectorView record;
    if (!manager.GetProjector(i, &record)) continue;
    // The same bytes formatted the same way compare equal without case: a byte comparison.
    if (record.selected == 0 || !std::equal(record.uniqueInfo.begin(), record.uniqueInfo.end(), mac)) continue;
    if (mode == 0) {
      manager.Pause(i);
    } else {
      manager.Play(i);
    }
    return;
  }
}

}  // namespace airhop
