// CWV_InstallerApp: the installer's whole run (InitInstance), its mutexes, its temporary copy, its
// elevation and the start of the installed main program.
//
// The first run ("/autorun", from the key launcher's folder, as the desktop user) copies the medium
// to the user's temporary folder and starts that copy with the key's drive; the copy raises itself
// through the elevator ("/adminrun"); the elevated copy (root) copies the medium once more into a
// root-owned private staging folder and uses only that, shows the dialogs, installs, and starts the
// main program as the desktop user who asked for the installation (never with its own rights).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/language/language_table.h"
#include "platform/process/elevator.h"
#include "platform/process/run_as_user.h"
#include "platform/sync/named_mutex.h"
#include "setup/engine/install_system.h"
#include "setup/engine/runtime_packages.h"
#include "setup/installer/command_line.h"
#include "setup/installer/install_context.h"
#include "setup/installer/installer_dialogs.h"
#include "setup/installer/key_windows.h"

namespace airhop::setup {

// Exit codes of the installer program.
inline constexpr int kExitDone = 0;       // installed, or nothing to do
inline constexpr int kExitFailed = 1;     // something failed; a message said what
inline constexpr int kExitCancelled = 2;  // the user or another instance ended it; nothing changed

inline constexpr char kTempCopyName[] = "FBB21584-A891-4030-A5C1-D979AEB6CBC5_SetupTemp";
inline constexpr char kKeyAppFolder[] = "System\\Apps\\FBB21584-A891-4030-A5C1-D979AEB6CBC5";
// The key launcher's names: "KVP_AHSet.exe" on a FAT key (the one name a showexec mount lets run), the
// plain name where the key's folder was copied to a Unix file system.
inline constexpr const char* kKeyLauncherNames[] = {"KVP_AHSet.exe", "KVP_AHSet"};

// What the installer runs on: everything outside itself, so that tests can stand in for it.
struct InstallerEnvironment {
  std::filesystem::path program;  // the installer's own absolute path
  int windows_version = 601;
  std::uint16_t ui_language = 0x0409;
  uid_t euid = 0;
  // The desktop user who asked for the installation (pkexec's PKEXEC_UID); none when unknown.
  std::optional<uid_t> desktop_uid;
  std::string display, xauthority, sound_server;  // passed through the elevation
  // Where the system's shared libraries are looked for before the install (runtime_packages.h).
  std::vector<std::filesystem::path> library_folders = SystemLibraryFolders();
  InstallerDialogs* dialogs = nullptr;
  platform::Elevator* elevator = nullptr;
  InstallSystem* system = nullptr;
  // ShellExecute "open": starts a program as the caller, not waited for.
  std::function<bool(const std::filesystem::path&, const std::vector<std::string>&, const std::filesystem::path&)>
      open;
  // Starts the main program as the desktop user.
  std::function<bool(const platform::UserProgram&, std::string* failure)> start_as_user;
  std::function<void()> restart;  // restarts the machine
  KeyWindowsLoop key_windows;
  unsigned mutex_retry_ms = 500;
};

class CWV_InstallerApp {
 public:
  explicit CWV_InstallerApp(InstallerEnvironment env);

  // The whole run; the process's exit code.
  int InitInstance(const std::vector<std::string>& arguments);

  // 1 when the installer may run: its own mutex made, the main program's absent, the others made.
  int AcquireMutexes();
  void ReleaseMutexes();
  // -1 go on, 0 an elevated copy ran, 1 relaunched once already and still not an administrator, 2 no
  // elevated copy could run (said so).
  int RelaunchElevated();
  // The key's application folder on the first removable drive (Z: down to C:) that holds the
  // launcher, "Data.cab" and "AHVer"; the drive's letter in `letter`.
  static bool FindKeyDrive(char* letter, std::filesystem::path* folder);
  // Records the temporary folder in the user's RunOnce ("AHInstDelete" = its path) so that a later
  // run removes it; 1 written.
  static int RegisterTempDelete(const std::filesystem::path& folder);
  // Removes the folder a RunOnce value names (never through a link), when it lies in the user's
  // temporary folder and is not `keep`.
  static void RemoveRegisteredTemp(const char* value, const std::filesystem::path& keep);

  const CInstallContext& context() const { return context_; }
  bool restart_flag() const { return restart_flag_; }

 private:
  int RunAutorun();
  int RunInstall();
  int StartFromKey(const std::filesystem::path& copy_folder);
  void StartMainProgram();
  void AskRestart(ui::WindowId owner);
  // The medium holds an older version (or sub-version) than the installed one.
  bool MediumOlderThanInstalled() const;
  int Message(int number, std::uint32_t icon, const std::string& detail = {}, ui::WindowId owner = 0);
  // A box with one of the suite's own texts (app/language/own_texts.h) under the installer's caption.
  int OwnMessage(const std::string& text, std::uint32_t icon);
  bool AcquireWithRetries(int attempts);
  std::string Caption() const;
  DialogLook Look() const;
  void LoadLanguageTable();

  InstallerEnvironment env_;
  CommandLine command_;
  CInstallContext context_;
  CLanguageTable table_{TextVariant::kInstaller};
  platform::NamedMutex mutexes_[4];
  bool audio_installed_ = false;
  bool restart_flag_ = false;
  std::vector<std::string> drive_parameters_;
};

}  // namespace airhop::setup
