/*
 * Runs one connection attempt on a worker thread. Run either retries the connected projector when
 * the dialog is reconnecting, or loops over Attempt, which tries manual-start entries through
 * ManualStart and then fast-start entries through FastStart. The loop ends when a projector is
 * chosen, a step ends the run, or the user declines to retry after nothing was found. A chosen
 * projector goes through Connect, SendParameters and ConnectedWait, which blocks until a reconnect
 * or an end is signalled. Each step leaves its result code in the app's m_nResult, which Run
 * returns; progress is posted to the dialog, whose flags are polled between steps.
 */
#include "app/ah/search_connect_thread.h"

#include <chrono>
#include <thread>

#include "app/ah/ah_app.h"
#include "app/ah/match_rules.h"
#include "app/ah/result_table.h"
#include "app/language/message_format.h"
#include "common/log/log_channels.h"
#include "engine/rvpc/pcon.h"

namespace airhop {

namespace {

// Transfer parameters by MovieQuality 0 to 4.
constexpr int kSendInterval[] = {50, 35, 25, 13, 25};
// Indexed by the quality clamped to 0..4 in SendParameters: quality 3 sends interval 13 with
// natural image 0, and only quality 4 sets natural image 100.
constexpr int kNaturalImage[] = {0, 0, 0, 0, 100};

// Manager errors the worker maps to results.
constexpr int kErrorPrepareNoAddress = 23;
// Connect maps 24 to kResultNoFreeAddress and 72 to kResultSsidChanged, any other error to
// kResultConnectFailedA; the prepare step maps 23 the same way and anything else to
// kResultPrepareFailed.
constexpr int kErrorConnectNoAddress = 24;
constexpr int kErrorSsidChanged = 72;

}  // namespace

// A new worker per run, so the entry copies, choice and pass state start fresh each call.
int AHSearchConnectThread(CAHApp& app) { return SearchConnectWorker(app).Run(); }

// Splits the app's list into copies by kind; entries of any other kind are dropped.
SearchConnectWorker::SearchConnectWorker(CAHApp& app) : app_(app) {
  const CFastStartDataList& list = app.fastStartList();
  for (int i = 0; i < list.GetCount(); ++i) {
    const FastStartEntry* e = list.GetAt(i);
    if (e->kind == FastStartEntry::kFastStart) fast_.push_back(*e);
    if (e->kind == FastStartEntry::kManualStart) manual_.push_back(*e);
  }
}

// Polled between steps, so a cancel takes effect only at the next check.
bool SearchConnectWorker::Cancelled() const { return app_.dialog().m_bCancelClicked.load(); }

// Both record `result` for Run to return; Fail returns kEnd for the search steps, while Stop
// returns false for the steps inside Connect.
SearchConnectWorker::Outcome SearchConnectWorker::Fail(int result) {
  app_.m_nResult = result;
  return Outcome::kEnd;
}

bool SearchConnectWorker::Stop(int result) {
  app_.m_nResult = result;
  return false;
}

// The language text `id` formatted with the projector name as its one argument.
std::string SearchConnectWorker::Text(int id, const std::string& name) const {
  return FormatText(app_.language().Text(id), {std::string_view(name)});
}

bool SearchConnectWorker::Pause(std::uint32_t ms) {
  // Bounded by the end of the run: a cancel, an end request or the end of the desktop session.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  return !FlagBoard::Shared().WaitUntil(
      [&] { return Cancelled() || app_.workerSignals().EndRequested() || app_.m_bEndSession.load(); }, until);
}

int SearchConnectWorker::Run() {
  auto& log = logs::RvcPrjManag();
  auto& search = logs::RvcSearchConnect();
  CDlgConnectProgress& dialog = app_.dialog();
  // Reset to 0, kResultConnected, so a run that connects and ends without a reconnect request
  // returns 0.
  app_.m_nResult = 0;
  log.Print("AH:AHSearchConnectThread Enter");
  search.Print("===================================");
  search.Print("     AH Search Connect Start.      ");
  search.Print("===================================");

  // A reconnect run skips the search and the screen-cast check.
  if (dialog.m_bReconnecting.load()) {
    Reconnect();
  } else {
    app_.ClearReconnectTimes();
    dialog.PostText(app_.language().Text(31));
    dialog.PostBar(0);
    dialog.PostFocusCancel();
    app_.m_nThreadState = kThreadSearching;
    // A Wayland desktop shares its screen only through its portal, which may ask the presenter
    // first: asked now, while the dialog shows, and a refusal ends the run before anything connects.
    std::string castDetail;
    // Ensure fills castDetail; a refusal sets result 19 and a failure 20, and the loop below then
    // never runs, so nothing is searched.
    const CDesktopCast::State cast = app_.desktopCast().Ensure(&castDetail);
    const bool castRefused = cast == CDesktopCast::State::kRefused || cast == CDesktopCast::State::kFailed;
    if (castRefused) {
      log.Print("AH:Screen cast: %s", castDetail.c_str());
      app_.m_nResult = cast == CDesktopCast::State::kRefused ? kResultScreenCastRefused : kResultScreenCastFailed;
    }
    // A negative display from FindPrimaryDisplay becomes 0.
    display_ = std::max(0, app_.manager().FindPrimaryDisplay());
    for (; !castRefused;) {
      const Outcome outcome = Attempt();
      if (outcome == Outcome::kEnd) break;
      // Whether Connect succeeds or leaves a result through Stop, the run ends after one chosen
      // projector.
      if (outcome == Outcome::kConnect) {
        if (Connect()) {
          SendParameters();
          ConnectedWait();
        }
        break;
      }
      // Nothing of the key's answered: once more by itself with fast-start entries, then the user.
      if (!second_pass_ && !fast_.empty()) {
        second_pass_ = true;
        continue;
      }
      // Cleared before waiting so a cancel left from earlier does not end the wait at once.
      dialog.m_bCancelClicked = false;
      // The dialog shows message 32, and the worker blocks until Cancel, Reconnect or the
      // session's end.
      app_.SetProgressState(kStateNothingFound, 32);
      FlagBoard::Shared().Wait([&] {
        return dialog.m_bCancelClicked.load() || dialog.m_bReconnectClicked.load() || app_.m_bEndSession.load();
      });
      // Cancel and the session's end both end the run as kResultNotFound.
      if (!dialog.m_bReconnectClicked.load()) {
        app_.m_nResult = kResultNotFound;
        break;
      }
      // Reconnect clears both flags, returns the dialog to progress, and restarts with a full
      // first pass.
      dialog.m_bReconnectClicked = false;
      dialog.m_bCancelClicked = false;
      app_.SetProgressState(kStateProgress, 0);
      second_pass_ = false;
    }
  }

  // The end event is set only when the session's end stopped the run.
  if (app_.m_bEndSession.load()) app_.m_hWorkerEndEvent.Set();
  log.Print("AH:AHSearchConnectThread Exit Process.");
  log.Print("AH:AHSearchConnectThread Exit Process. END");
  return app_.m_nResult.load();
}

// Mode 1 tries only manual start, even with no manual entries; mode 2 only fast start. Any other
// mode tries manual entries first when there are any and falls to fast start when that returns
// kNotFound. Example: mode 0 with both lists runs ManualStart, then FastStart.
SearchConnectWorker::Outcome SearchConnectWorker::Attempt() {
  auto& log = logs::RvcPrjManag();
  ProjectorManagerOps& manager = app_.manager();
  app_.m_nStage = 0;
  manager.SetStage();
  if (!second_pass_) {
    app_.dialog().PostText(app_.language().Text(31));
    app_.dialog().PostBar(0);
  }
  const int mode = app_.m_nReConectedMode.load();
  log.Print("AH:m_nReConectedMode %d", mode);
  // The choice resets each attempt, so a stale index from an earlier pass is never connected.
  choice_ = -1;
  const bool manualOnly = mode == 1, fastOnly = mode == 2;
  if (manualOnly || (!fastOnly && !manual_.empty())) {
    bool found = false;
    const Outcome outcome = ManualStart(&found);
    if (outcome != Outcome::kNotFound) return outcome;
  }
  if (fastOnly || (!manualOnly && !fast_.empty())) return FastStart();
  return Outcome::kNotFound;
}

SearchConnectWorker::Outcome SearchConnectWorker::ManualStart(bool* found) {
  auto& log = logs::RvcPrjManag();
  ProjectorManagerOps& manager = app_.manager();
  CDlgConnectProgress& dialog = app_.dialog();
  app_.m_nSearchMode = 1;
  app_.m_nStage = 0;
  manager.SetStage();
  // The dialog names the first manual entry, or nothing when there is none.
  name_ = manual_.empty() ? std::string() : manual_.front().projector_name;
  log.Print("AH:Search [ManualStart].");
  manager.SetConnectionMode(kManagerModeManual);
  manager.SelectAdapter(-1);
  app_.m_nStage = 1;
  manager.SetStage();
  manager.SetError(0);
  dialog.PostText(Text(29, name_));
  dialog.PostBar(16);
  if (Cancelled()) return Fail(kResultCancelled);

  log.Print("AH:Search.");
  manager.ClearProjectorList();
  // The manager's list is rebuilt from every manual entry's name and address before the refresh.
  for (const FastStartEntry& e : manual_) manager.AddSearchProjector(e.projector_name, e.address_text);
  manager.ManualModeRefresh(0);
  log.Print("AH:Search. END");
  // Counted before Stop. With none answering, Fail returns kEnd, so the run ends as
  // kResultNotFound without trying fast start or a second pass.
  const int count = CountAnswered();
  manager.Stop();
  log.Print("AH:Find Count %d", count);
  if (count == 0) return Fail(kResultNotFound);
  if (Cancelled()) return Fail(kResultCancelled);

  // Choose: an address match wins at once; a name match with the MAC beats one without.
  int choiceFlags = 0, choiceError = 0;
  bool stop = false;
  const int records = manager.GetProjectorCount();
  for (const FastStartEntry& e : manual_) {
    for (int j = 0; j < records && !stop; ++j) {
      ProjectorView p;
      if (!manager.GetProjector(j, &p)) continue;
      int flags = 0;
      if (!CheckDataManualStart(e.projector_name, e.address, e.mac, p.name, p.address, p.uniqueInfo, &flags)) continue;
      int error = 0;
      if (p.status == 3) {
        error = kResultProjectorInUse;
      } else if (p.status == 4) {
        error = kResultNoInterruption;
      } else if (p.status != 1 && p.status != 2) {
        continue;
      }
      if (choice_ < 0 || (flags & kMatchAddress) != 0 ||
          ((flags & kMatchName) != 0 && (flags & kMatchMac) != 0 && (choiceFlags & kMatchMac) == 0)) {
        const bool replaced = choice_ >= 0;
        choice_ = j;
        choiceFlags = flags;
        choiceError = error;
        if (replaced && (flags & kMatchAddress) != 0) stop = true;
      }
    }
    if (stop || (choice_ >= 0 && (choiceFlags & kMatchAddress) != 0)) break;
  }
  if (choice_ >= 0) {
    // A chosen record with status 3 or 4 ends the run with its error before anything connects.
    if (choiceError != 0) return Fail(choiceError);
    manager.SetDisplayNumber(choice_, display_);
    manager.SetKeyword(choice_, app_.accessKeyword());
    *found = true;
    // Kind 2 makes Connect pass 0 as the fourth transfer argument.
    connection_kind_ = 2;
  }
  log.Print("AH:Search [ManualStart]. END");
  // `found` is only ever set true here; a caller's false stays when nothing was chosen.
  return *found ? Outcome::kConnect : Outcome::kNotFound;
}

int SearchConnectWorker::CountAnswered() {
  ProjectorManagerOps& manager = app_.manager();
  int count = 0;
  const int records = manager.GetProjectorCount();
  for (int i = 0; i < records; ++i) {
    ProjectorView p;
    // Records GetProjector cannot return are skipped, as are those that did not answer.
    if (manager.GetProjector(i, &p) && p.answered) ++count;
  }
  return count;
}

bool SearchConnectWorker::Connect() {
  ProjectorManagerOps& manager = app_.manager();
  CDlgConnectProgress& dialog = app_.dialog();
  ProjectorView p;
  // The chosen record is read again; status 4 at this point ends the run.
  manager.GetProjector(choice_, &p);
  if (p.status == 4) return Stop(kResultNoInterruption);
  name_ = p.name;
  app_.m_nStage = 2;
  manager.SetStage();
  dialog.PostText(Text(30, name_));
  dialog.PostBar(66);
  if (Cancelled()) return Stop(kResultCancelled);
  app_.m_nThreadState = kThreadConnecting;

  // The fourth argument is 1 only for a fast-start connection.
  manager.SetTransferParam(app_.m_nFullScreenStream.load(), app_.m_nMovieQuality.load(),
                           app_.m_nLayerWindowTransfer.load(), connection_kind_ == 1 ? 1 : 0,
                           app_.m_nAudioTransfer.load());
  manager.SelectProjector(choice_);
  // For status 2 the user is asked message 51 with Yes and No on the GUI thread; No ends the run
  // as kResultTakeOverDeclined.
  if (p.status == 2 && app_.ShowMessage(dialog.id(), 51, ui::MB_YESNO | ui::MB_ICONWARNING) == ui::IDNO) {
    return Stop(kResultTakeOverDeclined);
  }
  // A zero return is failure: the manager is disconnected before the result is set.
  if (manager.ConnectPrepare(1, 0) == 0) {
    const int error = manager.GetError();
    manager.Disconnect(0);
    return Stop(error == kErrorPrepareNoAddress ? kResultNoFreeAddress : kResultPrepareFailed);
  }
  dialog.PostBar(83);
  if (Cancelled()) return Stop(kResultCancelled);

  manager.SetProjectorState(choice_, 2);
  manager.SetInterruptionForbidden(app_.m_nInterruptionForbidden.load());
  if (manager.Connect(1, 1) == 0) {
    const int error = manager.GetError();
    manager.Disconnect(0);
    return Stop(error == kErrorConnectNoAddress ? kResultNoFreeAddress
                : error == kErrorSsidChanged    ? kResultSsidChanged
                                                : kResultConnectFailedA);
  }
  dialog.PostBar(100);
  // A cancel after connecting also stops the dialog's reconnect thread and disconnects.
  if (Cancelled()) {
    dialog.StopReconnectThread();
    manager.Disconnect(0);
    return Stop(kResultCancelled);
  }
  app_.m_nThreadState = kThreadConnected;
  // Waits connectedPauseMs before hiding the dialog; the connected mode is copied from the search
  // mode.
  std::this_thread::sleep_for(std::chrono::milliseconds(app_.timings().connectedPauseMs));
  dialog.PostShow(false);
  app_.m_bConnected = true;
  app_.m_nConnectedMode = app_.m_nSearchMode.load();
  dialog.PostStartAccessoryTimer();
  return true;
}

void SearchConnectWorker::SendParameters() {
  ProjectorManagerOps& manager = app_.manager();
  app_.RereadTransferSettings();
  // Clamped so an out-of-range quality, e.g. 7, uses index 4.
  const int quality = std::clamp(app_.m_nMovieQuality.load(), 0, 4);
  manager.SetParam(PCPARAM_SENDINTERVAL, kSendInterval[quality]);
  manager.SetParam(PCPARAM_NATURALIMAGE, kNaturalImage[quality]);
  // Rectangle division is on only when the type mask is 7 or more.
  manager.SetParam(PCPARAM_RECTDIVIDE, manager.GetTypeMask() < 7 ? 0 : 1);
  manager.SetParam(PCPARAM_LAYEREDWINDOW, app_.m_nLayerWindowTransfer.load());
  manager.SetParam(PCPARAM_AUDIOOUTPUT, app_.m_nAudioTransfer.load());
}

void SearchConnectWorker::ConnectedWait() {
  // The worker sleeps until the dialog asks for a reconnect or the main thread ends the session.
  for (;;) {
    const WorkerSignals::Wake wake = app_.workerSignals().Wait();
    // Any other kind of wake keeps waiting; kEnd leaves the result as it was.
    if (wake == WorkerSignals::Wake::kReconnect) {
      app_.m_nResult = kResultReconnectRequested;
      break;
    }
    if (wake == WorkerSignals::Wake::kEnd) break;
  }
  // Disconnect gets 1 while the dialog is reconnecting, 0 otherwise.
  app_.manager().Disconnect(app_.dialog().m_bReconnecting.load() ? 1 : 0);
  app_.m_bConnected = false;
}

void SearchConnectWorker::Reconnect() {
  ProjectorManagerOps& manager = app_.manager();
  CDlgConnectProgress& dialog = app_.dialog();
  app_.m_nStage = 2;
  manager.SetStage();
  app_.m_nThreadState = kThreadConnecting;
  app_.m_bReconnected = false;
  // Each round needs ConnectPrepare(1,1), Connect(5,0) and Connect(4,1) all to return nonzero,
  // checking IsReconnectEnded between them; the loop also stops once the dialog stops
  // reconnecting, the reconnect has ended or the session ends.
  while (dialog.m_bReconnecting.load() && !dialog.IsReconnectEnded() && !app_.m_bEndSession.load()) {
    if (manager.ConnectPrepare(1, 1) != 0 && !dialog.IsReconnectEnded() && manager.Connect(5, 0) != 0 &&
        !dialog.IsReconnectEnded() && manager.Connect(4, 1) != 0) {
      app_.m_bConnected = true;
      app_.m_bReconnected = true;
      app_.m_nThreadState = kThreadConnected;
      break;
    }
    // A failing round pauses before the next, within the reconnect's time limit.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(app_.timings().reconnectPauseMs);
    FlagBoard::Shared().WaitUntil(
        [&] { return !dialog.m_bReconnecting.load() || dialog.IsReconnectEnded() || app_.m_bEndSession.load(); },
        until);
  }
  // The outcome is the worker's own: a new reconnect request that the dialog takes right after this
  // result clears the shared flag, and must start a new reconnect rather than undo this one.
  bool reconnected = app_.m_bReconnected.load();
  const NotifyTarget window = dialog.target();
  // The dialog gets 1 or 0 before the session's end is checked, so it hears the worker's own
  // outcome.
  ui::GuiThread::Send(window, kMsgReconnectResult, reconnected ? 1 : 0, 0);
  // The session's end overrides a success, so the run returns kResultReconnectFailed.
  if (app_.m_bEndSession.load()) {
    app_.m_bReconnected = false;
    reconnected = false;
  }
  if (!reconnected) {
    app_.m_nResult = kResultReconnectFailed;
    return;
  }
  // A success continues as a fresh connection does: parameters, then the connected wait.
  SendParameters();
  ConnectedWait();
}

}  // namespace airhop
