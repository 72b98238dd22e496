// CAHApp's end: the key watch, the restore of the PC's network, the end sequence and the end of the
// desktop session.
#include <fcntl.h>

#include "app/ah/ah_app.h"
#include "common/log/log_channels.h"

namespace airhop {

int CAHApp::CheckKeyUnmount(bool starting) {
  auto& log = logs::RvcPrjManag();
  const std::uint64_t now = clock_->NowMs();
  if (!os_.IsVistaOrLater() && key_missing_seen_) {
    log.Print("CheckKeyUnmount - No Disk Wait");
    if (now - key_missing_since_ >= timings_.keyGoneWaitMs) {
      log.Print("CheckKeyUnmount - Set DisconnectFlg(TRUE)");
      m_bDisconnectFlg = true;
    }
    return 1;
  }
  if (now < m_dwStartTime + m_dwKeyCheckDelay) return 0;
  const platform::DriveMap drives = CurrentDrives();
  if (starting) {
    log.Print("AH:CheckKeyUnmount (bStart=TRUE).");
    log.Print("AH:CheckKeyUnmount (USB Chek).");
    const bool device = !os_.IsVistaOrLater() && periphery_->IsKeyDevicePresent();
    log.Print("AH:CheckKeyUnmount (File Chek).");
    platform::ResolveError error = platform::ResolveError::kNotFound;
    if (const platform::Drive* key = KeyVolumeIn(drives); key != nullptr && m_strFastStartPath.size() > 2) {
      platform::OpenBelow(key->root, std::string_view(m_strFastStartPath).substr(2), O_RDONLY, &error);
    }
    if (device || error != platform::ResolveError::kNotFound) return 0;
    m_bDisconnectFlg = true;
    log.Print("AH:CheckKeyUnmount.");
    return 1;
  }
  if (KeyVolumeIn(drives) != nullptr) {
    log.Print("AH:CheckKeyUnmount (DRIVE found).");
    log.Print("AH:CheckKeyUnmount (Not File Check).");
    return 0;
  }
  log.Print("AH:CheckKeyUnmount (DRIVE Not found).");
  if (os_.IsVistaOrLater()) {
    m_bDisconnectFlg = true;
  } else {
    key_missing_seen_ = true;
    key_missing_since_ = now;
  }
  return 1;
}

void CAHApp::RestoreNetwork() {
  m_nThreadState = kThreadRestoring;
  dialog_.DisableAll();
  // Restored once: the change is forgotten as soon as it is undone.
  if (!m_bNetworkChanged.exchange(false)) return;
  if (m_bNetworkTaken.exchange(false)) {
    if (os_.IsVistaOrLater()) {
      manager_->SetFixedIP(1, 0);
      manager_->RestoreWirelessProfile();
    } else {
      manager_->RestoreWirelessProfile();
      manager_->SetFixedIP(1, 0);
    }
  }
  manager_->StartWZC();
  manager_->StopWLANSVC();
  bool stopped = false;
  int waitMs = 0, cycleAdapter = 0;
  periphery_->ProcessControl(1, &stopped, &waitMs, &cycleAdapter);
  logs::RvcPrjManag().Print("After ProcessControl Wait %dms", waitMs);
  if (waitMs > 0) {
    const std::uint64_t until = clock_->NowMs() + static_cast<std::uint64_t>(waitMs);
    Pump([&] { return clock_->NowMs() >= until; });
  }
  manager_->StopNdisprot();
  if (cycleAdapter != 0) manager_->ResetAdapter();
}

void CAHApp::Cleanup(int store) {
  if (os_.GetOSType() != 1) periphery_->RestoreFirewall(store);
  periphery_->PhotoGalleryRestore();
}

void CAHApp::EndSequence() {
  auto& log = logs::RvcPrjManag();
  if (worker_running_.load()) {
    // Only the end of the desktop session leaves a worker behind: make it end.
    worker_signals_.SetEndRequest(true);
    dialog_.m_bCancelClicked = true;
    manager_->Stop();
  }
  if (!m_bEndSession.load()) {
    // The wireless LAN is left alone unless this run changed the network.
    if (m_bNetworkChanged.load()) manager_->DisconnectWirelessLAN();
    RestoreNetwork();
  }
  if (m_nResult.load() == 0 && !gui().QuitRequested()) {
    periphery_->HideLayered();
    periphery_->ShowLayered(1, 200, 500, 300);
    Pump([this] { return !periphery_->IsLayeredActive(); });
  }
  periphery_->DestroyLayered();
  periphery_->WatchDeviceChanges(nullptr);
  dialog_.Destroy();  // a worker still blocked in a call to the dialog is released
  JoinWorker();
  if (!m_bEndSession.load()) Cleanup(0);
  CloseAudioMutex();
  m_fastStartList = CFastStartDataList();
  log.Print("Exit AH.");
}

void CAHApp::PostEndSession() {
  // The GUI thread takes it: through the dialog while it exists, else through a window of its own.
  gui().Post([this] { HandleEndSessionMessage(); });
}

void CAHApp::HandleEndSessionMessage() {
  if (end_session_handled_.exchange(true)) return;
  auto& log = logs::RvcPrjManag();
  log.Print("AH:End of session.");
  m_bDisconnectFlg = true;
  dialog_.m_bReconnecting = false;
  m_bEndSession = true;
  worker_signals_.SetEndRequest(true);
  if (worker_running_.load()) {
    // A worker still searching or connecting is cancelled, so that it ends within the wait too.
    dialog_.m_bCancelClicked = true;
    manager_->Stop();
    const std::uint64_t until = clock_->NowMs() + timings_.endSessionWaitMs;
    Pump([&] {
      return m_hWorkerEndEvent.IsSet() || !worker_running_.load() || clock_->NowMs() >= until;
    });
  }
  if (m_bNetworkChanged.load()) manager_->DisconnectWirelessLAN();
  RestoreNetwork();
  Cleanup(1);
  end_session_done_ = true;
  gui().PostQuit();
}

}  // namespace airhop
