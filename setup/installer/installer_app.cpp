/*
 * Drives one installer run from its arguments to its exit code. InitInstance loads the install
 * context from the program's folder and stops when the medium is older or brings nothing new.
 * Otherwise the autorun path copies the medium into the user's temporary folder and starts that
 * copy with the key's drive. The install path relaunches itself through pkexec; as root it stages
 * a private copy, reloads the context from it, takes the named mutexes, shows its dialogs and runs
 * the engine under a progress dialog. Caption, Look and Message read table_, so LoadLanguageTable
 * runs before them.
 */
#include "setup/installer/installer_app.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/language/own_texts.h"
#include "platform/core/sysroot.h"
#include "platform/core/text.h"
#include "platform/drives/drive_map.h"
#include "platform/files/case_insensitive_path.h"
#include "platform/files/private_folder.h"
#include "platform/files/tree.h"
#include "platform/registry/reg_key.h"
#include "platform/sync/named_mutex.h"
#include "setup/engine/install_engine.h"
#include "setup/engine/install_paths.h"
#include "setup/engine/setup_mutex.h"
#include "setup/installer/licence_text.h"

namespace airhop::setup {

namespace fs = std::filesystem;

namespace {

// Names that AcquireMutexes checks for or creates; mutexes_[0] to mutexes_[3] hold the four it
// creates.
constexpr char kInstMutex[] = "Global\\TARVO_Airhop_Inst_Mutex";
constexpr char kMainMutex[] = "Global\\TARVO_Airhop_Mutex";
constexpr char kSettingMutex[] = "Global\\TARVO_Airhop_Setting_Mutex";
constexpr char kSiblingMutex[] = "Global\\TARVO_KVPRVConnection_Mutex";
constexpr char kMessageBoxMutex[] = "Global\\TARVO_Airhop_MessageBox_Disp_Mutex";
// RunOnce value naming the temporary copy folder; RunAutorun writes it, and RemoveRegisteredTemp
// reads and deletes it.
constexpr char kRunOnceValue[] = "AHInstDelete";

void Log(const std::string& line) { std::fprintf(stderr, "KVP_AHSe: %s\n", line.c_str()); }

// *ok becomes true only for a regular file, not a symbolic link, of at most kMaxLicenceBytes that
// one read returns whole and DecodeLicence accepts. Every other case returns empty with *ok false.
std::string ReadLicenceFile(const fs::path& file, bool* ok) {
  *ok = false;
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if (fd < 0) return {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxLicenceBytes) {
    ::close(fd);
    return {};
  }
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  const ssize_t n = ::read(fd, bytes.data(), bytes.size());
  ::close(fd);
  if (n != st.st_size) return {};
  const auto text = DecodeLicence(bytes);
  if (!text) return {};
  *ok = true;
  return *text;
}

}  // namespace

CWV_InstallerApp::CWV_InstallerApp(InstallerEnvironment env) : env_(std::move(env)) {}

std::string CWV_InstallerApp::Caption() const { return table_.Text(78) + kVersionSuffix; }

DialogLook CWV_InstallerApp::Look() const {
  return DialogLook{Caption(), table_.GetFont(), table_.GetBoldFont(), table_.IsRightToLeft()};
}

void CWV_InstallerApp::LoadLanguageTable() {
  // A folder without a loadable language.ini falls back to the built-in default table.
  if (!table_.LoadLanguageIni(context_.language_folder)) table_.LoadDefaultTable();
}

int CWV_InstallerApp::Message(int number, std::uint32_t icon, const std::string& detail, ui::WindowId owner) {
  ui::MessageBoxRequest request;
  request.owner = owner;
  request.caption = Caption();
  // A detail is set off from the table text by a blank line.
  request.text = table_.Text(number) + (detail.empty() ? "" : "\n\n" + detail);
  request.type = icon;
  if (table_.IsRightToLeft()) request.type |= ui::MB_RTLREADING | ui::MB_RIGHT;
  return env_.dialogs->ShowMessage(request);
}

// Shows the text as given, with no owner window and no right-to-left flags even when the table is
// right-to-left.
int CWV_InstallerApp::OwnMessage(const std::string& text, std::uint32_t icon) {
  ui::MessageBoxRequest request;
  request.caption = Caption();
  request.text = text;
  request.type = icon;
  return env_.dialogs->ShowMessage(request);
}

int CWV_InstallerApp::AcquireMutexes() {
  // A failure here returns without releasing anything, since nothing is held yet. From here on,
  // every failure releases all four, the install mutex included.
  if (!CreateSetupMutex(&mutexes_[0], kInstMutex)) return 0;
  const auto fail = [&] {
    ReleaseMutexes();
    return 0;
  };
  if (platform::NamedMutex::Exists(kMainMutex)) return fail();
  if (platform::NamedMutex::Exists(kSiblingMutex)) {
    // Message 9 appears only for a newer medium and only while kMessageBoxMutex does not exist.
    if (context_.checker.media_newer != 0 && !platform::NamedMutex::Exists(kMessageBoxMutex)) {
      Message(9, ui::MB_ICONINFORMATION);
    }
    return fail();
  }
  if (!CreateSetupMutex(&mutexes_[1], kMainMutex) || !CreateSetupMutex(&mutexes_[2], kSettingMutex) ||
      !CreateSetupMutex(&mutexes_[3], kSiblingMutex)) {
    return fail();
  }
  return 1;
}

void CWV_InstallerApp::ReleaseMutexes() {
  for (auto& m : mutexes_) m.Close();
}

bool CWV_InstallerApp::AcquireWithRetries(int attempts) {
  for (int i = 0; i < attempts; ++i) {
    if (AcquireMutexes() != 0) return true;
    // There is no sleep after the last attempt, so 20 attempts wait at most 19 times
    // mutex_retry_ms.
    if (i + 1 < attempts) std::this_thread::sleep_for(std::chrono::milliseconds(env_.mutex_retry_ms));
  }
  return false;
}

int CWV_InstallerApp::RelaunchElevated() {
  // -1 means carry on in this process (already root, or no /update and nothing newer). 1 means
  // this is the /adminrun copy and it is still not root. 2 means elevation failed, and 0 means the
  // elevated copy was started and did not report kNotAuthorized.
  if ((!command_.Contains("/update") && context_.checker.media_newer == 0) || env_.euid == 0) return -1;
  if (command_.Contains("/adminrun")) return 1;
  // pkexec gives the program a clean environment: what the desktop's programs need travels through
  // env, as arguments.
  std::vector<std::string> arguments;
  if (!env_.display.empty()) arguments.push_back("DISPLAY=" + env_.display);
  if (!env_.xauthority.empty()) arguments.push_back("XAUTHORITY=" + env_.xauthority);
  if (!env_.sound_server.empty()) arguments.push_back("PULSE_SERVER=" + env_.sound_server);
  // env sets the NAME=VALUE arguments, then runs the program with this run's own arguments.
  arguments.push_back(env_.program.string());
  arguments.insert(arguments.end(), command_.arguments.begin(), command_.arguments.end());
  // Marks the elevated copy, so one that still lacks root returns 1 instead of asking again.
  arguments.push_back("/adminrun");
  // The elevated copy is waited for: pkexec reports there whether it could run it at all, and a
  // run that never started would otherwise end without a word. A dismissed question is the user's
  // own answer and needs none.
  int error = 0;
  std::optional<platform::SpawnedProcess> elevated = env_.elevator->Start("/usr/bin/env", arguments, &error);
  // A copy that never started keeps the default status; the check below handles that case through
  // elevated alone.
  const platform::ExitStatus status = elevated ? elevated->Wait() : platform::ExitStatus{};
  if (!elevated || (status.kind == platform::ExitStatus::Kind::kExited &&
                    status.code == platform::Elevator::kNotAuthorized)) {
    Log(elevated ? "pkexec could not run the elevated copy" : "the elevated copy could not be started");
    LoadLanguageTable();
    OwnMessage(own_text::kElevationUnavailable, ui::MB_ICONERROR);
    return 2;
  }
  // Installed for a user whose session (this one) does not have the suite's group yet: the menu's
  // entries will say so until the next login; the user learns it here first.
  if (status.kind == platform::ExitStatus::Kind::kExited && status.code == kExitDone &&
      !platform::NamedMutex::MayCreateNames()) {
    LoadLanguageTable();
    OwnMessage(own_text::kInstalledGroupAfterNextLogin, ui::MB_ICONINFORMATION);
  }
  return 0;
}

int CWV_InstallerApp::RegisterTempDelete(const fs::path& folder) {
  platform::RegKey key;
  if (key.Create(platform::RegRoot::kCurrentUser, kRunOnceKeyPath, platform::kKeyAllAccess) != platform::kRegOk) return 0;
  const std::u16string text = platform::Utf8ToUtf16(folder.string());
  // REG_SZ is stored as UTF-16 with its terminator, so a 6-character folder takes (6 + 1) * 2 = 14
  // bytes.
  return key.SetValue(kRunOnceValue, platform::kRegSz, text.c_str(), (text.size() + 1) * 2) == platform::kRegOk ? 1 : 0;
}

void CWV_InstallerApp::RemoveRegisteredTemp(const char* value, const fs::path& keep) {
  platform::RegKey key;
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  if (key.Open(platform::RegRoot::kCurrentUser, kRunOnceKeyPath, platform::kKeyAllAccess) != platform::kRegOk ||
      key.QueryValue(value, &type, &data) != platform::kRegOk || type != platform::kRegSz) {
    return;
  }
  const fs::path folder = fs::path(platform::Utf8FromRegSz(data)).lexically_normal();
  const fs::path temp = platform::SysRoot::UserTempDir();
  const fs::path relative = folder.lexically_relative(temp);
  // The comparison is lexical, after normalising, with temp /home/u/tmp as an example.
  // "/home/u/tmp/x" is removed, while "/home/u/tmp/../x" normalises outside, giving a relative
  // path that starts with "..". Temp itself gives "." and is kept.
  const bool below = !temp.empty() && !relative.empty() && *relative.begin() != ".." && relative != ".";
  if (below && folder != keep.lexically_normal()) platform::RemoveTree(folder);
  // The value is deleted after any REG_SZ read, whether or not the folder qualified for removal.
  key.DeleteValue(value);
}

bool CWV_InstallerApp::FindKeyDrive(char* letter, fs::path* folder) {
  const platform::DriveMap map = platform::DriveMap::Current();
  // Drives are scanned from Z down to C, so the highest matching letter wins; only removable
  // drives count.
  for (char l = 'Z'; l >= 'C'; --l) {
    const platform::Drive* drive = map.Find(l);
    if (drive == nullptr || drive->type != platform::DriveType::kRemovable) continue;
    platform::ResolveError error;
    const auto app = platform::OpenBelow(drive->root, kKeyAppFolder, O_RDONLY | O_DIRECTORY, &error);
    if (!app.fd.valid()) continue;
    bool complete = false;
    for (const char* name : kKeyLauncherNames) {
      // At least one launcher must open, and || stops opening further names after the first one
      // found.
      complete = complete || platform::OpenBelow(app.path, name, O_RDONLY, &error).fd.valid();
    }
    for (const char* name : {"Data.cab", "AHVer"}) {
      // Data.cab and AHVer must both open too; once one fails, && skips the rest.
      complete = complete && platform::OpenBelow(app.path, name, O_RDONLY, &error).fd.valid();
    }
    if (!complete) continue;
    *letter = l;
    *folder = app.path;
    return true;
  }
  return false;
}

int CWV_InstallerApp::InitInstance(const std::vector<std::string>& arguments) {
  command_ = CommandLine::From(arguments);
  const fs::path medium = env_.program.parent_path();
  // LanguageOnMedium falls back to English where the medium lacks a language's files, so Load
  // derives paths for a language the medium carries or for English.
  context_.Load(medium, env_.windows_version, LanguageOnMedium(medium, env_.ui_language));
  const bool update = command_.Contains("/update");
  // A key older than the installation: said before anything else (the elevation's password
  // included), in whichever run sees it first; nothing to do.
  if (MediumOlderThanInstalled()) {
    LoadLanguageTable();
    // The comma operator discards the message's result, and the run ends as done.
    return OwnMessage(own_text::kInstalledVersionNewer, ui::MB_ICONINFORMATION), kExitDone;
  }
  // Without /update and with nothing newer, the run ends silently.
  if (!update && context_.checker.media_newer == 0) return kExitDone;
  return command_.Contains("/autorun") ? RunAutorun() : RunInstall();
}

int CWV_InstallerApp::RunAutorun() {
  LoadLanguageTable();
  // Tries 20 times under /update and once otherwise; failing to get the mutexes cancels the run.
  if (!AcquireWithRetries(command_.Contains("/update") ? 20 : 1)) return kExitCancelled;
  const fs::path temp = platform::SysRoot::UserTempDir();
  if (temp.empty()) {
    ReleaseMutexes();
    return Message(16, ui::MB_ICONERROR, "no private temporary folder"), kExitFailed;
  }
  const fs::path copy = temp / kTempCopyName;
  // The folder a previous run left for removal, and the previous copy.
  RemoveRegisteredTemp(kRunOnceValue, {});
  // Registered before copying, so a copy left half-made is still named for a later run.
  RegisterTempDelete(copy);
  std::string failure;
  const bool copied = platform::RemoveTree(copy, &failure) &&
                      platform::CopyTree(context_.module_folder, copy, &failure, {.mode_mask = 0700, .folder_mode = 0700});
  // Released whether or not the copy succeeded, and before the copy is started.
  ReleaseMutexes();
  if (!copied) return Message(16, ui::MB_ICONERROR, failure), kExitFailed;
  return StartFromKey(copy) ? kExitDone : kExitFailed;
}

int CWV_InstallerApp::StartFromKey(const fs::path& copy_folder) {
  char letter = 0;
  fs::path key_folder;
  if (!FindKeyDrive(&letter, &key_folder)) {
    Log("no key with the application folder");
    return 0;
  }
  // The copy learns the key's drive through /DRIVE and keeps /update when this run had it.
  std::vector<std::string> parameters = {"/DRIVE", std::string(1, letter) + ":"};
  if (command_.Contains("/update")) parameters.push_back("/update");
  if (!env_.open(copy_folder / env_.program.filename(), parameters, copy_folder)) {
    Log("the copy could not be started");
    return 0;
  }
  const platform::DriveMap map = platform::DriveMap::Current();
  std::vector<platform::Drive> volumes;
  if (const platform::Drive* key = map.Find(letter)) volumes.push_back(*key);
  // PartnerOf returns 0 when the key has no CD-ROM partner, and only then is the partner left out.
  if (const char partner = map.PartnerOf(letter, platform::DriveType::kCdrom)) volumes.push_back(*map.Find(partner));
  // The result is 1 once the copy was started, whatever the key windows do.
  env_.key_windows.Run(KeyWindowTitles(volumes));
  return 1;
}

int CWV_InstallerApp::RunInstall() {
  drive_parameters_ = command_.DriveParameters();
  // -1 falls through to the steps below.
  const int relaunch = RelaunchElevated();
  if (relaunch == 0) return kExitDone;
  if (relaunch == 2) return kExitFailed;
  if (relaunch == 1) {
    LoadLanguageTable();
    return Message(17, ui::MB_ICONERROR), kExitFailed;
  }
  // As root, the install needs a desktop user other than root, both to name in the inputs and to
  // start the main program for.
  if (env_.euid == 0 && (!env_.desktop_uid || *env_.desktop_uid == 0)) {
    LoadLanguageTable();
    return OwnMessage(own_text::kNoDesktopUser, ui::MB_ICONERROR), kExitFailed;
  }
  if (env_.euid == 0) {
    // The message ends with one apt-get command naming every missing package.
    if (const std::vector<std::string> missing = MissingRuntimePackages(env_.library_folders); !missing.empty()) {
      std::string command = "sudo apt-get install";
      for (const std::string& package : missing) command += " " + package;
      LoadLanguageTable();
      return OwnMessage(std::string(own_text::kMissingPackages) + "\n\n" + command, ui::MB_ICONERROR), kExitFailed;
    }
  }
  // As root, only a private copy of the medium is used from here on: nobody else can change it
  // between the checks and the install.
  fs::path staging;
  if (env_.euid == 0) {
    staging = InstallPaths::StagingDir();
    std::string failure;
    const bool staged = platform::SysRoot::EnsureDir(staging.parent_path(), 0755) &&
                        platform::RemoveTree(staging, &failure) &&
                        platform::OpenPrivateFolder(staging, &failure).valid() &&
                        platform::CopyTree(context_.module_folder, staging, &failure, {.mode_mask = 0700, .folder_mode = 0700});
    if (!staged) {
      LoadLanguageTable();
      if (!staging.empty()) platform::RemoveTree(staging);
      return Message(16, ui::MB_ICONERROR, "installation medium: " + failure), kExitFailed;
    }
    // Reloaded from the staged copy, so the data, language, licence and help paths point into it.
    context_.Load(staging, env_.windows_version, LanguageOnMedium(staging, env_.ui_language));
  }
  // Removes the staged copy on every return from here on, success included; outside root the
  // folder is empty and nothing is removed.
  struct StagingCleanup {
    fs::path folder;
    ~StagingCleanup() {
      if (!folder.empty()) platform::RemoveTree(folder);
    }
  } cleanup{staging};

  LoadLanguageTable();
  const bool update = command_.Contains("/update");
  if (!AcquireWithRetries(update ? 20 : 1)) return kExitCancelled;
  if (env_.windows_version < 500) return Message(8, ui::MB_ICONERROR), kExitFailed;
  // A process that is still not root ends here, with message 17 only when the medium is newer.
  if (env_.euid != 0) {
    if (context_.checker.media_newer != 0) Message(17, ui::MB_ICONERROR);
    return kExitFailed;
  }
  // The staged copy's versions, read again: an older one is refused as the first look did.
  if (MediumOlderThanInstalled()) return OwnMessage(own_text::kInstalledVersionNewer, ui::MB_ICONINFORMATION), kExitDone;
  // Mode 2 updates an installed product and mode 0 installs afresh; under /update the old-version
  // question is skipped.
  int mode = 0;
  if (!context_.installed_folder.empty()) {
    mode = 2;
    if (!update && env_.dialogs->ShowOldVersion({Look(), table_.Text(92), table_.Text(93), table_.Text(15),
                                                 table_.Text(14)}) != ui::IDOK) {
      return kExitCancelled;
    }
  } else if (env_.dialogs->ShowWelcome({Look(), table_.Text(84), table_.Text(85), table_.Text(95), table_.Text(11)}) !=
             ui::IDOK) {
    return kExitCancelled;
  }
  bool licence_ok = false;
  const std::string licence = ReadLicenceFile(context_.licence_file, &licence_ok);
  // A licence that cannot be shown cancels the install, leaving only a log line.
  if (!licence_ok) {
    Log("no licence text that can be shown: " + context_.licence_file.string());
    return kExitCancelled;
  }
  if (env_.dialogs->ShowLicence({Look(), licence, table_.Text(19), table_.Text(20)}) != ui::IDOK) return kExitCancelled;

  InstallInputs inputs;
  inputs.windows_version = env_.windows_version;
  inputs.data_folder = context_.data_folder;
  inputs.language_file = context_.language_file;
  inputs.help_folder = context_.help_folder;
  inputs.media_sub_version = context_.checker.media_sub_version;
  inputs.media_audio_version = context_.media_audio_version;
  inputs.installed_audio_version = context_.installed_audio_version;
  inputs.display_name = table_.Text(78);
  inputs.settings_name = table_.Text(66);
  inputs.help_name = table_.Text(83);
  if (env_.desktop_uid && *env_.desktop_uid != 0) {
    // If getpwuid fails, desktop_user stays empty.
    if (const passwd* pw = ::getpwuid(*env_.desktop_uid)) inputs.desktop_user = pw->pw_name;
  }
  inputs.display = env_.display;
  inputs.sound_server = env_.sound_server;
  // Every check before the progress dialog, so that a bad medium ends the installer before anything
  // changed; the worker checks again on its own copy of the cabinet.
  CInstallEngine checker(*env_.system, inputs, nullptr);
  if (const std::string why = checker.Check(mode); !why.empty()) {
    return Message(16, ui::MB_ICONERROR, "installation medium: " + why), kExitFailed;
  }
  int result = -1;
  std::string failure;
  bool supervisor_down = false;
  DialogLook look = Look();
  look.caption += " " + table_.Text(18);
  // The first callback does the work and fills result, failure and the flags through references.
  // The second receives the dialog's window and asks about restarting only after a run that
  // returned 0.
  env_.dialogs->RunProgress(
      {look},
      [&](const InstallerDialogs::Report& report) {
        CInstallEngine worker(*env_.system, inputs, report);
        worker.Check(mode);
        result = worker.Run(mode);
        audio_installed_ = worker.audio_installed();
        failure = worker.failure();
        supervisor_down = worker.supervisor_down();
      },
      [&](ui::WindowId dialog) {
        if (result == 0) AskRestart(dialog);
      });
  ReleaseMutexes();
  // A supervisor that went down takes precedence over the general failure message.
  if (result != 0 && supervisor_down) return OwnMessage(own_text::kSupervisorDown, ui::MB_ICONERROR), kExitFailed;
  if (result != 0) return Message(16, ui::MB_ICONERROR, "installation: " + failure), kExitFailed;
  // When the user chose to restart, the main program is not started.
  if (restart_flag_) {
    if (env_.restart) env_.restart();
    return kExitDone;
  }
  StartMainProgram();
  return kExitDone;
}

bool CWV_InstallerApp::MediumOlderThanInstalled() const {
  const CVersionChecker& v = context_.checker;
  // The installed version is known without the folder too: a session outside the suite's group
  // reads it from the uninstall entry alone.
  return (!context_.installed_folder.empty() || v.installed_version != 0) &&
         (v.media_version < v.installed_version ||
          (v.media_version == v.installed_version && v.media_sub_version < v.installed_sub_version));
}

void CWV_InstallerApp::AskRestart(ui::WindowId owner) {
  // Asks only when the worker installed the audio part and windows_version is exactly 500.
  if (!audio_installed_ || env_.windows_version != 500) return;
  if (Message(100, ui::MB_ICONQUESTION | ui::MB_YESNO, {}, owner) == ui::IDYES) {
    restart_flag_ = true;
    return;
  }
  // On a declined restart, RebootFlg = 1 is written under the volatile machine root; a key that
  // cannot be created is passed over silently.
  platform::RegKey key;
  const std::uint32_t one = 1;
  if (key.Create(platform::RegRoot::kVolatileMachine, kInstallAudioDriverKeyPath, platform::kKeyAllAccess) ==
      platform::kRegOk) {
    key.SetValue("RebootFlg", platform::kRegDword, &one, sizeof one);
  }
}

void CWV_InstallerApp::StartMainProgram() {
  if (!env_.desktop_uid || *env_.desktop_uid == 0) {
    Log("no desktop user is known: the main program is not started");
    return;
  }
  platform::UserProgram request;
  request.uid = *env_.desktop_uid;
  // Always the fixed installation folder, not context_.installed_folder, run as the desktop user
  // with the /DRIVE parameters this install was given.
  request.program = InstallPaths::InstallDir() / kMainProgram;
  request.arguments = drive_parameters_;
  request.working_directory = InstallPaths::InstallDir();
  if (!env_.display.empty()) request.environment.push_back("DISPLAY=" + env_.display);
  if (!env_.xauthority.empty()) request.environment.push_back("XAUTHORITY=" + env_.xauthority);
  if (!env_.sound_server.empty()) request.environment.push_back("PULSE_SERVER=" + env_.sound_server);
  std::string failure;
  // A start that fails is only logged, and the run still ends as done.
  if (!env_.start_as_user(request, &failure)) Log("the main program was not started: " + failure);
}

}  // namespace airhop::setup
