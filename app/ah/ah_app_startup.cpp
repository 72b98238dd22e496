// CAHApp's start-up: the checks and readings before the first connection attempt.
#include <unistd.h>

#include <fcntl.h>

#include "app/ah/ah_app.h"
#include "app/language/own_texts.h"
#include "app/settings/product_keys.h"
#include "common/log/log_channels.h"
#include "platform/registry/registry_key.h"

namespace airhop {

namespace {

// The files that must lie in the program's folder beside it.
constexpr const char* kProgramFiles[] = {"KVP_AHFW.so", "KVP_RVHK.so", "KVP_RVPC.so", "ijl11.so",
                                         "Vok.so",      "KVP_RVCMP",   "ipp.so",      "KVP_AHWL.so"};

// The error_code overload turns a failed check into "absent" instead of throwing.
bool FileIn(const std::filesystem::path& folder, const char* name) {
  std::error_code ec;
  return std::filesystem::exists(folder / name, ec);
}

}  // namespace

// Falls back to the built-in table when the language ini in the program folder cannot be loaded.
void CAHApp::LoadLanguage() {
  if (!language_.LoadLanguageIni(program_folder_)) language_.LoadDefaultTable();
}

// The attempts and the end sequence run only after a successful start-up. The exit code is 0
// either way.
int CAHApp::InitInstance(const std::vector<std::string>& args) {
  if (StartUp(args)) {
    RunAttempts();
    EndSequence();
  }
  return 0;
}

// Stops at the first missing file and shows message 16 as a topmost stop box, so at most one box
// appears however many files are missing.
bool CAHApp::CheckProgramFiles() {
  for (const char* name : kProgramFiles) {
    if (!FileIn(program_folder_, name)) {
      ShowMessage(0, 16, ui::MB_OK | ui::MB_ICONSTOP | ui::MB_TOPMOST);
      return false;
    }
  }
  return true;
}

// The key is read without being created. Only a flag of exactly 1 shows notice 101, and start-up
// then goes on. A missing key or value shows nothing.
void CAHApp::CheckAudioRebootFlag() {
  const CRegistryKey key(platform::RegRoot::kLocalMachine,
                         std::string(kProductKeyPath) + "\\" + regvalue::kInstallAudioDriverKey);
  std::uint32_t flag = 0;
  if (key.ReadDwordNoCreate(regvalue::kRebootFlg, &flag) && flag == 1) {
    ShowMessage(0, 101, ui::MB_OK | ui::MB_ICONINFORMATION);
  }
}

// Scans letters from Z down to C, so among removable drives holding system\_FSTSTAT.DAT the
// highest letter wins. Only the open's error decides; on failure *root is left untouched.
bool CAHApp::FindKeyDrive(std::string* root) {
  const platform::DriveMap drives = CurrentDrives();
  for (char letter = 'Z'; letter >= 'C'; --letter) {
    if (drives.TypeOf(letter) != platform::DriveType::kRemovable) continue;
    const std::string path = std::string(1, letter) + ":\\system\\_FSTSTAT.DAT";
    platform::ResolveError error = platform::ResolveError::kNone;
    drives.Open(path, O_RDONLY, &error);
    if (error != platform::ResolveError::kNone) continue;
    *root = std::string(1, letter) + ":\\";
    return true;
  }
  return false;
}

// Also remembers the key's volume, so later checks can follow the volume rather than its letter.
// It is cleared when the key drive is empty or no longer listed.
int CAHApp::ReadFastStartData() {
  m_strFastStartPath = m_strKeyDrive + "System\\" + CFastStartDataList::kFileName;
  const platform::DriveMap drives = CurrentDrives();
  const int read = m_fastStartList.ReadFile(drives, m_strFastStartPath);
  const platform::Drive* key = m_strKeyDrive.empty() ? nullptr : drives.Find(m_strKeyDrive[0]);
  key_volume_ = key ? std::optional<platform::Drive>(*key) : std::nullopt;
  return read;
}

// Prefers the remembered volume, matched by SameVolume. Without it, falls back to the drive at the
// fast-start path's first letter, or null when that path is empty.
const platform::Drive* CAHApp::KeyVolumeIn(const platform::DriveMap& drives) const {
  if (key_volume_) return drives.SameVolume(*key_volume_);
  return m_strFastStartPath.empty() ? nullptr : drives.Find(m_strFastStartPath[0]);
}

bool CAHApp::StartUp(const std::vector<std::string>& args) {
  auto& log = logs::RvcPrjManag();
  // A session that does not yet have the suite's group (joined at the installation, in effect from
  // the next login) finds every name taken: it is told so, not taken for a second instance.
  if (!platform::NamedMutex::MayCreateNames()) {
    LoadLanguage();
    messages_.ShowOwnText(0, own_text::kGroupAfterNextLogin, ui::MB_OK | ui::MB_ICONINFORMATION);
    return false;
  }
  // A running uninstaller ends start-up silently, before anything is logged or shown.
  if (platform::NamedMutex::Exists(kUninstallMutex)) return false;
  log.Print("Start AH.");

  const CommandLine command = ParseCommandLine(args);
  bool bySwitch = command.startedBySwitch;
  m_bDevArrival = command.devArrival;

  log.Print("AH:ExistAHFile()");
  // The presence of KVP_AHOV.bin beside the program counts as a start by switch, whatever the
  // command line says.
  if (FileIn(program_folder_, "KVP_AHOV.bin")) {
    log.Print("    TRUE");
    bySwitch = true;
  }

  log.Print("AH:LoadLocalizedString()");
  LoadLanguage();

  const int osType = os_.GetOSType();
  // Only OS types 1 to 3 are accepted. Any other type ends start-up with message 8, which is why
  // the language is loaded first.
  if (osType < 1 || osType > 3) {
    ShowMessage(0, 8, ui::MB_OK | ui::MB_ICONSTOP);
    return false;
  }

  // A non-zero value means a conflicting instance. Only a start by switch reports it; a start by
  // hand ends silently.
  const int instance = mutexes_.CheckInstance(bySwitch);
  if (instance != 0) {
    if (bySwitch) {
      // Indexed by the instance value: 1 shows 80, 2 shows 9, 3 shows 81 and 4 shows 114. Value 2
      // alone skips creating the message-box mutex.
      static constexpr int kConflictMessage[] = {0, 80, 9, 81, 114};
      if (instance != 2) mutexes_.CreateMessageBoxMutex();
      ShowMessage(0, kConflictMessage[instance], ui::MB_OK | ui::MB_ICONINFORMATION);
    }
    return false;
  }
  // A run that was killed left the network changed: it is given back before anything touches it.
  manager_->RecoverNetwork();

  if (!CheckProgramFiles()) {
    log.Print("AH:AH Files not found.");
    return false;
  }

  ReadSettings();
  m_dwStartTime = clock_->NowMs();
  if (user_is_admin_ || os_.IsVistaOrLater()) m_dwKeyCheckDelay = 0;

  // A drive named on the command line wins over the search. A failed search leaves the key drive
  // empty.
  if (command.drive != 0) {
    m_strKeyDrive = std::string(1, command.drive) + ":\\";
  } else if (!FindKeyDrive(&m_strKeyDrive)) {
    m_strKeyDrive.clear();
  }
  log.Print("AH:Airhop Connection USB Key is [%s]", m_strKeyDrive.c_str());

  // A zero from the update check ends start-up without a message.
  if (periphery_->CheckUpdate() == 0) return false;

  log.Print("AH:GetFastStartData()");
  const std::uint64_t firstTry = clock_->NowMs();
  int read = ReadFastStartData();
  // Only kNotFound is retried, while the time since the first read is under fastStartRetryMs. Each
  // wait pumps the GUI for fastStartRetryStepMs, so for example a 2000 ms window with 500 ms steps
  // allows about four re-reads. A pump that returns false ends start-up.
  while (read == CFastStartDataList::kNotFound && clock_->NowMs() - firstTry < timings_.fastStartRetryMs) {
    const std::uint64_t until = clock_->NowMs() + timings_.fastStartRetryStepMs;
    if (!Pump([&] { return clock_->NowMs() >= until; })) return false;
    log.Print("    ERROR:File not found.(Retry)");
    read = ReadFastStartData();
  }
  switch (read) {
    case CFastStartDataList::kEmpty: log.Print("    ERROR:File empty."); break;
    case CFastStartDataList::kNotFound: log.Print("    ERROR:File not found."); break;
    case CFastStartDataList::kIllegal: log.Print("    ERROR:Illegal file."); break;
    default: break;
  }
  // Every outcome but kRead, including empty and illegal files, ends with message 53.
  if (read != CFastStartDataList::kRead) {
    ShowMessage(0, 53, ui::MB_OK | ui::MB_ICONINFORMATION);
    return false;
  }

  for (int i = 0; i < m_fastStartList.GetCount(); ++i) {
    const FastStartEntry* e = m_fastStartList.GetAt(i);
    log.Print("  [%d] [%s] [%s] [%s] [%s]", e->kind, e->projector_name.c_str(), e->ssid.c_str(),
              e->address_text.c_str(), e->mac_text.c_str());
  }
  // Per-run connection and reconnect state is reset here, after the audio check, so every attempt
  // starts from a known state.
  m_bNetworkTaken = false;
  m_bNetworkChanged = false;
  m_nConnectedMode = -1;
  m_nReConectedMode = -1;
  CheckAudioRebootFlag();
  worker_signals_.ResetReconnect();
  m_bReconnected = false;
  m_bEndSession = false;
  return true;
}

}  // namespace airhop
