// CAHApp's attempt loop: one worker per attempt, the table of results, the retry question in the
// progress dialog and the session loop while the engine streams.
#include <pthread.h>

#include <cinttypes>

#include "app/ah/ah_app.h"
#include "app/ah/result_table.h"
#include "app/ah/search_connect_thread.h"
#include "common/log/log_channels.h"

namespace airhop {

void CAHApp::StartWorker() {
  JoinWorker();
  worker_running_ = true;
  worker_ = std::thread([this] {
    // Named, so that its share of the CPU can be told from the engine's (bench/app).
    pthread_setname_np(pthread_self(), "AHSearchConnect");
    AHSearchConnectThread(*this);
    worker_running_ = false;
  });
}

void CAHApp::JoinWorker() {
  if (!worker_.joinable()) return;
  worker_.join();
  // The worker's last display updates are still queued: they are shown before the program acts on
  // its result, never after.
  bool flushed = false;
  gui().Post([&flushed] { flushed = true; });
  gui().PumpUntil([&flushed] { return flushed; });
}

void CAHApp::RunAttempts() {
  auto& log = logs::RvcPrjManag();
  for (;;) {
    // Step 1: a fresh attempt.
    m_nStage = 0;
    manager_->SetStage();
    bool reconnecting = false;
    bool fast = false, manual = false;
    for (int i = 0; i < m_fastStartList.GetCount(); ++i) {
      fast |= m_fastStartList.GetAt(i)->kind == FastStartEntry::kFastStart;
      manual |= m_fastStartList.GetAt(i)->kind == FastStartEntry::kManualStart;
    }
    m_nSearchMode = fast && !manual ? 2 : manual && !fast ? 1 : 0;

    log.Print("AH:Check Resolution. END");
    m_bDisconnectFlg = false;
    worker_signals_.SetEndRequest(false);
    m_nResult = 0;
    log.Print("AH:Check FireWall.");
    m_nAdapterCount = manager_->EnumNetworkAdapterInto();
    if (m_nAdapterCount <= 0) {
      manager_->SetError(59);
      ShowMessage(0, 49, ui::MB_OK | ui::MB_ICONWARNING);
      return;
    }
    if (periphery_->CheckFirewall() == 0) ShowMessage(0, 55, ui::MB_OK | ui::MB_ICONWARNING);
    log.Print("AH:Check FireWall. END");

    // Step 5: the progress dialog, fresh for this attempt.
    if (!dialog_.exists()) {
      if (!dialog_.Create(make_view_ ? make_view_() : nullptr)) return;
      const NotifyTarget window = dialog_.target();
      periphery_->WatchDeviceChanges(&window);
    }
    dialog_.ShowFirst();
    SetProgressState(kStateProgress, 0);
    dialog_.ResetForFreshAttempt();
    const NotifyTarget window = dialog_.target();
    manager_->SetNotifyWindow(&window);
    periphery_->CreateLayered();
    m_nThreadState = kThreadIdle;

    for (;;) {
      // Step 6: one worker run.
      if (dialog_.m_bReconnecting.load()) {
        m_nStage = 0;
        manager_->SetStage();
        m_nThreadState = kThreadIdle;
        m_bDisconnectFlg = false;
        worker_signals_.SetEndRequest(false);
        m_nResult = 0;
      }
      StartWorker();
      const bool pumped = Pump([this] { return !worker_running_.load() || m_nThreadState.load() == kThreadConnected; },
                               [this, &log] {
                                 CheckKeyUnmount(true);
                                 if (m_bDisconnectFlg.load()) {
                                   log.Print("AH:Key Unmounted.");
                                   dialog_.OnCancelButton();
                                 }
                               });
      if (!pumped) return;
      if (!worker_running_.load()) JoinWorker();

      Next next = ActOnResult(false);
      if (next == Next::kSession) next = RunSession(reconnecting);
      if (next == Next::kReconnect) {
        reconnecting = true;
        continue;
      }
      if (next == Next::kRetry) break;
      return;
    }
  }
}

CAHApp::Next CAHApp::ActOnResult(bool afterSession) {
  auto& log = logs::RvcPrjManag();
  const int code = m_nResult.load();
  const ResultRule* rule = FindResultRule(code);
  const ResultColumn column = ResultColumnOf(code, afterSession);
  if (afterSession && rule != nullptr && rule->closeAudioAfter) CloseAudioMutex();
  if (column.log != nullptr) log.Print("%s", column.log);
  switch (column.action) {
    case ResultAction::kEnterSession: return Next::kSession;
    case ResultAction::kNormalEnd:
    case ResultAction::kEnd: return Next::kEnd;
    case ResultAction::kReconnect: return Next::kReconnect;
    case ResultAction::kBoxThenEnd:
      if (rule->managerErrorBefore != 0) manager_->SetError(rule->managerErrorBefore);
      ShowMessage(dialog_.id(), column.message, ui::MB_OK | column.boxType, false, 0,
                  column.detail != nullptr ? column.detail : "");
      return Next::kEnd;
    case ResultAction::kAsk:
      if (AskRetry(column.message) != 1) return Next::kEnd;
      if (afterSession ? rule->sameModeAfter : rule->sameModeBefore) m_nReConectedMode = m_nConnectedMode.load();
      periphery_->DestroyLayered();
      return Next::kRetry;
    case ResultAction::kUnknown:
      break;
  }
  log.Print("AH:Error unknown. [%d]", code);
  return Next::kEnd;
}

int CAHApp::AskRetry(int id) {
  auto& log = logs::RvcPrjManag();
  if (dialog_.exists()) toolkit_->BringToFront(dialog_.id());
  SetProgressState(id == 79 ? kStateSettingsChanged : kStateFailure, id);
  dialog_.m_bReconnectClicked = false;
  dialog_.m_bCancelClicked = false;
  // The flag may still hold the end of the projector's session this question follows; while the
  // question waits it must mean the key went away (each check sees a missing key anew), or the first
  // check would answer the question for the user. The end of the desktop session keeps it: nothing
  // would set it again.
  if (!m_bEndSession.load()) m_bDisconnectFlg = false;
  const bool pumped = Pump([this] { return dialog_.m_bCancelClicked.load() || dialog_.m_bReconnectClicked.load(); },
                           [this, &log] {
                             CheckKeyUnmount(false);
                             if (m_bDisconnectFlg.load()) {
                               log.Print("AH:Key Unmounted.");
                               dialog_.OnCancelButton();
                             }
                           });
  if (!pumped || dialog_.m_bCancelClicked.load()) return 2;
  return 1;
}

CAHApp::Next CAHApp::RunSession(bool reconnecting) {
  auto& log = logs::RvcPrjManag();
  // Step 8: connected.
  if (!reconnecting) {
    CloseAudioMutex();
    SetAudioMutex(manager_->IsEnableAudio() == 1);
  }
  log.Print("AH:Connect success.");
  m_nStage = 3;
  manager_->SetStage();
  const int mode = os_.IsWindows7OrLater() ? 610 : os_.IsVista() ? 600 : 0;
  log.Print("[VistaPhotoGalleryControl]Init RetCode[%d]\n", periphery_->PhotoGalleryInit(mode));
  log.Print("[VistaPhotoGalleryControl]RVCStartProcess RetCode[%d]\n", periphery_->PhotoGalleryApply());
  periphery_->CreateLayered();
  if (!reconnecting) periphery_->ShowLayered(0, 600, 1500, 900);
  periphery_->ShowRivalAudioWarning(true);

  // Step 9: the session loop. The engine's first status 3 is timed anew for every connection, so an
  // engine that ended after a reconnect still gets its grace.
  ended_status_seen_ = false;
  bool leave = false;
  Pump([&] { return leave; },
       [&] {
         const int status = manager_->GetPictureStatus();
         CheckKeyUnmount(false);
         log.Print("AH:PictureControl status [%d]", status);
         const std::uint64_t now = clock_->NowMs();
         if (status == 0) {
           leave = true;
         } else if (status == 3) {
           if (!ended_status_seen_) {
             ended_status_seen_ = true;
             ended_status_since_ = now;
           } else if (now - ended_status_since_ > timings_.endedStatusGraceMs) {
             leave = true;
           }
         } else if (m_bDisconnectFlg.load()) {
           log.Print("AH:Key Unmounted.");
           leave = true;
         }
       },
       true);

  // Step 10: the worker ends the session.
  log.Print("AH:Disconnect start.");
  worker_signals_.SetEndRequest(true);
  if (!Pump([this] { return !worker_running_.load(); })) return Next::kEnd;
  JoinWorker();
  log.Print("AH:Disconnect end.");
  if (!dialog_.m_bReconnecting.load()) periphery_->ShowRivalAudioWarning(false);
  return ActOnResult(true);
}

}  // namespace airhop
