// Connect and Disconnect: the connect requests of every hub, the hand-over of the projectors to the
// engine, the transfer parameters, and taking it all down again.
#include <string.h>

#include <cstring>

#include "app/manager/engine_displays.h"
#include "app/manager/manager_log.h"
#include "app/manager/projector_manager.h"
#include "engine/rvpc/pcon.h"
#include "platform/process/program_folder.h"

namespace airhop {

// The folder given in the options wins over the program's own folder; when neither is known there
// is no file to read and the result is empty.
std::optional<platform::ProfileFile> CProjectorManager::ReadDebugIni() const {
  const std::filesystem::path folder =
      options_.programFolder.empty() ? platform::ProgramFolder() : options_.programFolder;
  if (folder.empty()) return std::nullopt;
  return platform::ProfileFile::Load(folder / "RVCDebug.ini");
}

// Created on first use and then kept: an engine injected through the options is shared, otherwise
// one is loaded from a folder. It can be null, which LoadPictureControl reports as 42.
EngineBinding* CProjectorManager::Engine() {
  if (!engine_) {
    engine_ = options_.engine ? options_.engine
                              : MakeLibraryEngine(options_.engineFolder.empty() ? platform::ProgramFolder()
                                                                                : options_.engineFolder);
  }
  return engine_.get();
}

bool CProjectorManager::IsSelectedAdapterWireless() {
  return options_.wireless != nullptr && options_.wireless->IsSelectedAdapterWireless();
}

// Without a wireless helper this reports 1, so ConnectFail never adds error 72.
int CProjectorManager::CheckESSID() { return options_.wireless != nullptr ? options_.wireless->CheckESSID() : 1; }

// Out-of-range values leave the previous setting in place; quality must stay within 0..4 because
// SendParameters indexes five-entry tables with it. The connection kind is stored as given.
void CProjectorManager::SetTransferParam(int fullScreen, int quality, int layered, int connectionKind, int audio) {
  if (fullScreen == 0 || fullScreen == 1) full_screen_ = fullScreen;
  if (quality >= 0 && quality <= 4) quality_ = quality;
  if (layered == 0 || layered == 1) layered_ = layered;
  connection_kind_ = connectionKind;
  if (audio == 0 || audio == 1) audio_transfer_ = audio;
}

// Returns 0 so that Connect can return it directly. An error of 0 keeps the error already set,
// which is restored after Disconnect; a failed ESSID check then replaces it with 72.
int CProjectorManager::ConnectFail(int error) {
  if (error != 0) SetError(error);
  const int kept = error_;
  Disconnect(0);
  error_ = kept;
  if (CheckESSID() == 0) SetError(72);
  return 0;
}

// Kind 4 skips the hub requests and kind 5 skips the engine hand-over; returns 1 when connected,
// otherwise 0 after ConnectFail has taken everything down.
int CProjectorManager::Connect(int kind, int severalPasses) {
  int interruption = 0;
  // Any projector that forbids interruption makes the whole connection uninterruptible; the flag
  // goes to every hub's requests and decides whether the servers answer searches.
  for (const CProjectorProp& p : CopyProjectors()) interruption = interruption || p.interruptionForbidden;
  allow_reconnect_ = 1;
  // The published value stays 0 until the connect has completed.
  published_allow_reconnect_ = 0;

  std::uint32_t encryption = 0;
  CAHSettings().GetEncryption(&encryption);
  int crypt = 0;
  // Crypt mode 0 means no encryption; with encryption on, 2 when every target supports AES and 1
  // as soon as one does not.
  if (encryption != 0) {
    crypt = 2;
    for (CProjectorProp* p : targets_) {
      if (!p->m_ccCapability.isSupportAES()) crypt = 1;
    }
  }

  {
    std::lock_guard lock(list_lock_);
    for (auto& p : projectors_) p->keywordRefused = 0;
    const std::optional<platform::ProfileFile> ini = ReadDebugIni();
    // A ConnectTransferMode of 0 or 1 forces that header form on every target; a missing file or
    // key gives -1 and the per-display choice below.
    const int mode = ini ? ini->GetInt("Tuning", "ConnectTransferMode", -1) : -1;
    if (mode == 0 || mode == 1) {
      for (CProjectorProp* p : targets_) p->withoutHeader = mode;
    } else {
      // One rectangle form per display, the one every projector of the display takes.
      for (CProjectorProp* p : targets_) {
        // Example: targets on one display supporting {with, without} and {without} all get without
        // header (1).
        bool with = true, without = true;
        for (CProjectorProp* q : targets_) {
          if (q->displayNumber != p->displayNumber) continue;
          with = with && q->m_ccCapability.isSupportRectWithHeader();
          without = without && q->m_ccCapability.isSupportRectWithoutHeader();
        }
        if (!with && !without) {
          ManagerLog("no rectangle form for display %d.", p->displayNumber);
          return ConnectFail(0);
        }
        p->withoutHeader = with ? 0 : 1;
      }
    }
  }

  if (kind != 4) {
    const std::uint32_t passes = severalPasses ? options_.timings.connectRetryPasses : 1;
    for (auto& hub : hubs_) hub->done = false;
    // Hubs that answered are marked done and skipped in later passes; the loop fails after the
    // last pass or when cancelled, with hubs left unanswered.
    for (std::uint32_t pass = 0; pass < passes; ++pass) {
      bool all = true;
      for (auto& hub : hubs_) {
        if (hub->done) continue;
        if (ConnectSub(*hub, interruption, crypt) == 1) {
          hub->done = true;
          continue;
        }
        ManagerLog("Error ConnectSub()...Reconnect");
        // Restores the projectors this hub still waits for, so the next pass asks for all of them
        // again.
        hub->expected = hub->expectedCopy;
        all = false;
      }
      if (all) break;
      if (pass + 1 == passes || cancel_.IsSet()) return ConnectFail(0);
    }
  }

  if (kind != 5) {
    const int handed = HandToEngine(crypt);
    if (handed != 0) return ConnectFail(handed);
    SendParameters();
    if (!Engine()->Connect()) return ConnectFail(43);
  }

  // From here on a failure goes through ConnectFail, whose Disconnect clears this flag again.
  connected_ = 1;
  {
    std::lock_guard lock(hub_lock_);
    for (auto& hub : hubs_) {
      std::vector<std::uint32_t> addresses;
      for (CProjectorProp* p : TargetsOf(*hub)) addresses.push_back(p->address);
      hub->server->SetBreakIntoInfo(static_cast<int>(addresses.size()), addresses.data());
    }
    for (auto& hub : hubs_) {
      hub->server->StartServerThread();
      hub->server->SetAnswerSearch(interruption != 0);
    }
  }
  if (!SaveDisplayModes()) return ConnectFail(0);

  std::shared_ptr<platform::ScreenSaver> saver = options_.screenSaver;
  if (!saver) saver = platform::MakeX11ScreenSaver();
  // Only an active screen saver is switched off; one made here is kept in the options because
  // Disconnect restores it through them.
  if (saver->IsActive()) {
    saver->SetActive(false);
    screen_saver_was_active_ = true;
    if (!options_.screenSaver) options_.screenSaver = saver;  // keeps what it switched off
  }
  published_allow_reconnect_ = allow_reconnect_;
  ManagerLog("allow reconnect = [%d].", allow_reconnect_);
  return 1;
}

// 0, or the error number of the step that failed.
int CProjectorManager::HandToEngine(int cryptMode) {
  // LoadPictureControl has already set error_ (42 or 53), so that number fails the connect.
  if (!LoadPictureControl()) return error_;
  engine_capabilities_.clear();
  EngineBinding* engine = Engine();
  int index = 0;
  // A projector's engine index is its position in targets_; failed stop, pause or presentation
  // requests set an error but the hand-over continues.
  for (CProjectorProp* p : targets_) {
    // The engine reads the set until it is released: it gets a copy that nothing changes.
    engine_capabilities_.push_back(std::make_unique<CCapability>(p->m_ccCapability));
    if (!engine->AddProjector(static_cast<int>(p->displayType), p->address, p->pcAddress, p->displayNumber, cryptMode,
                              reinterpret_cast<const unsigned char*>(session_key_.data()),
                              engine_capabilities_.back().get())) {
      return 45;
    }
    {
      std::lock_guard lock(list_lock_);
      p->engineIndex = index;
    }
    if (p->engineState & kEngineStateStopped) {
      if (!engine->Stop(index)) SetError(48);
    } else if (p->engineState & kEngineStatePaused) {
      if (!engine->Pause(index)) SetError(49);
    }
    if ((p->engineState & kEngineStatePresentation) && !engine->PresentationMode(index)) SetError(50);
    ++index;
  }
  return 0;
}

void CProjectorManager::SendParameters() {
  struct Table {
    int interval[5], natural[5], divide[5];
    bool resendTimes;
  };
  static constexpr Table kOlder = {{150, 110, 80, 40, 20}, {3, 3, 3, 3, 3}, {0, 0, 1, 1, 1}, false};
  static constexpr Table kTypeFive = {{50, 35, 25, 13, 25}, {0, 0, 0, 0, 100}, {0, 0, 0, 0, 0}, false};
  static constexpr Table kNewer = {{50, 35, 25, 13, 25}, {0, 0, 0, 0, 100}, {1, 1, 1, 1, 1}, true};
  // Any of the low five type bits selects the older table, exactly 0x20 the type-five one,
  // anything else the newer; quality 2 on the older table sends interval 80, natural 3, divide 1.
  const Table& t = (type_mask_ & 0x1F) != 0 ? kOlder : type_mask_ == 0x20 ? kTypeFive : kNewer;
  EngineBinding* engine = Engine();
  auto set = [&](int id, int value) {
    // A refused parameter records error 51 and the rest are still sent.
    if (!engine->SetParam(id, value)) SetError(51);
  };
  set(PCPARAM_SENDINTERVAL, t.interval[quality_]);
  set(PCPARAM_NATURALIMAGE, t.natural[quality_]);
  set(PCPARAM_RECTDIVIDE, t.divide[quality_]);
  if (t.resendTimes) {
    set(PCPARAM_FULLSCREENTIME, 4000);
    set(PCPARAM_JPEGRESENDTIME, 4000);
  }
  set(PCPARAM_APIHOOK, full_screen_);
  set(PCPARAM_LAYEREDWINDOW, layered_);
  set(2200, connection_kind_);
  set(PCPARAM_AUDIOOUTPUT, audio_transfer_);
}

int CProjectorManager::LoadPictureControl() {
  EngineBinding* engine = Engine();
  if (engine == nullptr || !engine->Load()) {
    SetError(42);
    return 0;
  }
  // Marked loaded as soon as Load succeeds, even if Init then fails, so Disconnect still releases
  // the engine.
  engine_loaded_ = true;
  if (!engine->Init(&window_)) {
    SetError(53);
    return 0;
  }
  return 1;
}

int CProjectorManager::SaveDisplayModes() {
  CDisplayList list(options_.displays);
  list.Enumerate();
  const std::vector<EngineDisplay> displays = EngineDisplays(list);
  std::lock_guard lock(list_lock_);
  for (CProjectorProp* p : targets_) {
    // A negative display number is moved to 0; any number beyond the enumerated displays fails
    // with error 54.
    if (p->displayNumber < 0) p->displayNumber = 0;
    if (static_cast<std::size_t>(p->displayNumber) >= displays.size()) {
      SetError(54);
      return 0;
    }
  }
  return 1;
}

int CProjectorManager::FindPrimaryDisplay() {
  CDisplayList list(options_.displays);
  list.Enumerate();
  const std::vector<EngineDisplay> displays = EngineDisplays(list);
  if (displays.empty()) {
    SetError(54);
    return -1;
  }
  for (std::size_t i = 0; i < displays.size(); ++i) {
    if (displays[i].primary) return static_cast<int>(i);
  }
  // No primary display gives -1 without setting an error, unlike an empty list.
  return -1;
}

int CProjectorManager::GetPictureStatus() { return engine_loaded_ ? engine_->GetWVStatus() : 0; }
int CProjectorManager::IsUseAudio() { return engine_loaded_ ? engine_->IsUseAudio() : 0; }
int CProjectorManager::IsEnableAudio() { return engine_loaded_ ? engine_->IsEnableAudio() : 0; }

int CProjectorManager::Play(int index) {
  if (engine_loaded_ && engine_->Play(index)) return 1;
  SetError(47);
  return 0;
}

int CProjectorManager::Pause(int index) {
  if (engine_loaded_ && engine_->Pause(index)) return 1;
  SetError(49);
  return 0;
}

int CProjectorManager::SetParam(int id, int value) {
  ManagerLog("PictureControlSetParam %d %d\r\n", id, value);
  if (engine_loaded_ && engine_->SetParam(id, value)) return 1;
  SetError(51);
  return 0;
}

int CProjectorManager::NotifyAudioState(int on) {
  std::lock_guard lock(hub_lock_);
  for (auto& hub : hubs_) {
    // A hub without a server sets error 41 and stops the loop; hubs before it have already been
    // told.
    if (!hub->server) {
      SetError(41);
      return 0;
    }
    for (int i = 0; i < hub->server->GetThreadCount(); ++i) {
      if (const COVServer::Session s = hub->server->GetThread(i)) s->SendAudioControl(on != 0);
    }
  }
  return 1;
}

void CProjectorManager::SetAccessoryState(int allow) {
  std::lock_guard lock(hub_lock_);
  for (auto& hub : hubs_) {
    if (hub->server) hub->server->SetKeyEnable(allow != 0);
  }
}

void CProjectorManager::DeleteHubs(int keep) {
  // The hubs are taken out under the lock and taken down outside it.
  std::vector<std::unique_ptr<Hub>> hubs;
  {
    std::lock_guard lock(hub_lock_);
    hubs.swap(hubs_);
  }
  for (auto& hub : hubs) {
    // The requests held the session key.
    for (auto& [message, to] : hub->sent) explicit_bzero(message.GetCommand()->bytes, kOvelCommandSize);
    hub->sent.clear();
    if (!hub->server) continue;
    explicit_bzero(hub->server->ReqConnectTemplate().GetCommand()->bytes, kOvelCommandSize);
    hub->server->StopReceiveUDP();
    if (keep == 0) hub->server->RestartClients();
    hub->server->ClearThreadList();
  }
  hubs.clear();
}

int CProjectorManager::Disconnect(int keep) {
  connected_ = 0;
  type_mask_ = 0;
  // The screen saver is switched back on only when Connect switched it off.
  if (screen_saver_was_active_ && options_.screenSaver) options_.screenSaver->SetActive(true);
  screen_saver_was_active_ = false;
  // The engine is disconnected before the hubs go and released after, each only when it was
  // loaded.
  if (engine_loaded_) engine_->Disconnect(keep);
  DeleteHubs(keep);
  if (engine_loaded_) engine_->Release();
  engine_capabilities_.clear();
  session_key_.Wipe();
  ManagerLog("==== Disconnect Finish ====");
  return 1;
}

}  // namespace airhop
