/*
 * Builds CAHApp from its Environment and holds the helpers its other parts call. Pump is the GUI
 * thread's wait: it serves messages until a condition holds and runs an optional periodic check.
 * The reconnect times are shared by the dialog and the worker under reconnect_mutex_. The transfer
 * settings are read once by ReadSettings and partly re-read after each connection.
 */
#include "app/ah/ah_app.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>

#include "app/settings/product_keys.h"
#include "common/log/log_channels.h"
#include "platform/process/program_folder.h"
#include "platform/registry/registry_key.h"

namespace airhop {

// A null periphery or clock, or an empty program folder, falls back to a default. messages_ can
// take program_folder_ and language_ because both are declared, and so built, before it.
CAHApp::CAHApp(Environment env)
    : toolkit_(env.toolkit),
      manager_(env.manager),
      periphery_(env.periphery != nullptr ? env.periphery : &no_periphery_),
      clock_(env.clock != nullptr ? env.clock : &platform::Clock::System()),
      timings_(env.timings),
      os_(env.os),
      user_is_admin_(env.userIsAdmin),
      program_folder_(env.programFolder.empty() ? platform::ProgramFolder() : env.programFolder),
      drives_(std::move(env.drives)),
      messages_(language_, *env.toolkit,
                [this] {
                  // Builds a snapshot of the run's state each time a message needs it, reading the
                  // atomics and the manager at that moment.
                  AppMessageState s;
                  s.search_mode = m_nSearchMode.load();
                  s.stage = m_nStage.load();
                  s.sub_stage = manager_->GetSubStage();
                  s.manager_error = manager_->GetError();
                  bool fast = false, manual = false;
                  for (int i = 0; i < m_fastStartList.GetCount(); ++i) {
                    const int kind = m_fastStartList.GetAt(i)->kind;
                    fast |= kind == FastStartEntry::kFastStart;
                    manual |= kind == FastStartEntry::kManualStart;
                  }
                  // True only when the list holds at least one fast-start entry and at least one
                  // manual-start entry.
                  s.key_has_both_kinds = fast && manual;
                  return s;
                },
                program_folder_),
      dialog_(*this),
      make_view_(std::move(env.makeProgressView)) {
  // The built-in table is used until LoadLanguage replaces it.
  language_.LoadDefaultTable();
}

CAHApp::~CAHApp() {
  // The worker may still be inside a manager call when the program is torn down after an error.
  if (worker_.joinable()) {
    // The end request, the cancel flag and the manager's Stop all come before the join, so that
    // the worker is told to finish whatever it is doing.
    workerSignals().SetEndRequest(true);
    dialog_.m_bCancelClicked = true;
    manager_->Stop();
    worker_.join();
  }
  // Device notifications are turned off before the dialog, whose target they were sent to, is
  // destroyed.
  periphery_->WatchDeviceChanges(nullptr);
  dialog_.Destroy();
}

platform::DriveMap CAHApp::CurrentDrives() const { return drives_ ? drives_() : platform::DriveMap::Current(); }

bool CAHApp::Pump(const std::function<bool()>& done, const std::function<void()>& check, bool doneByCheck) {
  // Starting from now makes the first check come one interval after the pump begins, not at once.
  std::uint64_t last = clock_->NowMs();
  // Posted work wakes the pump at once; the poll only bounds how late a flag another thread set is
  // seen, so it need not be shorter than the checks (the session loop's 500 ms) or 50 ms.
  const auto poll = std::chrono::milliseconds(std::clamp<std::uint64_t>(timings_.checkIntervalMs, 1, 50));
  const auto wait = [&] {
    // When doneByCheck holds, the wait lasts until the next check is due. For example, with last
    // at 1000, an interval of 500 and now at 1200, it waits 300 ms; an overdue check waits 1 ms.
    if (!doneByCheck || !check) return poll;
    const std::uint64_t now = clock_->NowMs(), due = last + timings_.checkIntervalMs;
    return std::chrono::milliseconds(due > now ? due - now : 1);
  };
  return gui().PumpUntil([&] {
    if (done()) return true;
    if (check) {
      const std::uint64_t now = clock_->NowMs();
      if (now - last >= timings_.checkIntervalMs) {
        last = now;
        check();
        // `done` is looked at again right after the check, so a check that ends the wait ends it
        // without one more sleep.
        if (done()) return true;
      }
    }
    return false;
  }, wait);
}

void CAHApp::SetProgressState(int state, int id) {
  // Off the GUI thread the state is posted to the dialog rather than set directly.
  if (gui().IsGuiThread()) {
    dialog_.SetState(state, id);
  } else {
    dialog_.PostState(state, id);
  }
}

int CAHApp::ShowMessage(ui::WindowId owner, int id, std::uint32_t type, bool withNumber, int number,
                        std::string_view detail) {
  return messages_.ShowMessage(owner, id, type, withNumber, number, detail);
}

int CAHApp::CheckWlanPower(ui::WindowId owner) {
  auto& log = logs::RvcPrjManag();
  log.Print("AH:Call GetWlanPower");
  int hardware = 0, software = 0;
  // A failed power query returns 1, so the caller goes on as if the adapter were on.
  if (manager_->GetWlanPower(&hardware, &software) == 0) {
    log.Print("AH:GetWlanPower() Error!!");
    return 1;
  }
  if (hardware == 0) {
    log.Print("AH:Wlan Adapter Hard:OFF");
    ShowMessage(owner, 111, ui::MB_OK | ui::MB_ICONINFORMATION);
    return 0;
  }
  if (software == 0) {
    log.Print("AH:Wlan Adapter Soft:OFF");
    if (ShowMessage(owner, 112, ui::MB_YESNO | ui::MB_ICONQUESTION) == ui::IDYES) {
      log.Print("AH: Call SetWlanPowerOn()");
      // A failure to switch the power on is only logged, and the result is still 1.
      if (manager_->SetWlanPowerOn() == 0) log.Print("AH:SetWlanPowerOn() Error!!");
    }
  }
  return 1;
}

int CAHApp::RequestReconnect() {
  m_bReconnected = false;
  worker_signals_.ResetReconnect();
  worker_signals_.RequestReconnect();
  return 1;
}

bool CAHApp::IsReconnectAllowed() {
  auto& log = logs::RvcSearchConnect();
  const std::uint64_t now = clock_->NowMs();
  log.Print("[Reconnect] Reconnect now time:%" PRIu64, now);
  std::lock_guard lock(reconnect_mutex_);
  // Drops the times older than the window. With a window of 60000, a limit of 3, now at 80000 and
  // times 10000, 50000 and 65000, the first time is dropped and 2 remain, so a reconnect is
  // allowed.
  std::erase_if(reconnect_times_, [&](std::uint64_t t) { return now - t > timings_.reconnectWindowMs; });
  for (std::uint64_t t : reconnect_times_) log.Print("[Reconnect] Reconnect old time:%" PRIu64, t);
  if (reconnect_times_.size() < timings_.reconnectLimit) return true;
  log.Print("[Reconnect] Reconnect over!!");
  return false;
}

void CAHApp::AddReconnectTime(std::uint64_t tick) {
  std::lock_guard lock(reconnect_mutex_);
  reconnect_times_.push_back(tick);
}

void CAHApp::ClearReconnectTimes() {
  std::lock_guard lock(reconnect_mutex_);
  reconnect_times_.clear();
}

void CAHApp::RereadTransferSettings() {
  std::uint32_t v = 0;
  // Each value keeps its current setting when it cannot be read.
  if (m_settings.GetMovieQuality(&v)) m_nMovieQuality = static_cast<int>(v);
  if (m_settings.GetLayerWindowTransfer(&v)) m_nLayerWindowTransfer = static_cast<int>(v);
  if (m_settings.GetAudioTransfer(&v)) m_nAudioTransfer = static_cast<int>(v);
}

void CAHApp::ReadSettings() {
  std::uint32_t v = 0;
  m_nFullScreenStream = m_settings.GetFullScreenStream(&v) ? static_cast<int>(v) : 0;
  // Encryption is 1 only when the stored value is exactly 1.
  m_nEncryption = m_settings.GetEncryption(&v) && v == 1 ? 1 : 0;
  m_nMovieQuality = m_settings.GetMovieQuality(&v) ? static_cast<int>(v) : 3;
  m_nLayerWindowTransfer = m_settings.GetLayerWindowTransfer(&v) ? static_cast<int>(v) : 0;
  m_nInterruptionForbidden = m_settings.GetInterruptionForbidden(&v) ? static_cast<int>(v) : 1;
  m_nAudioTransfer = m_settings.GetAudioTransfer(&v) ? static_cast<int>(v) : 1;
  const CRegistryKey product(platform::RegRoot::kLocalMachine, kProductKeyPath);
  std::uint32_t seconds = 0;
  // The delay is stored in seconds, so 5 becomes 5000 ms. It is 0 when the value is missing.
  m_dwKeyCheckDelay = product.ReadDword(regvalue::kCheckKeyNotCheckTime, &seconds) ? std::uint64_t{seconds} * 1000 : 0;
  m_settings.GetAccessKeyword(&access_keyword_);
  periphery_->ReadStoppedUtilities();
}

}  // namespace airhop
