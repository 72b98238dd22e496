// CWV_UnInstallerApp: the uninstaller KVP_AHUi. Started without switches (the uninstall entry's
// "UninstallString", or by hand as the README says), it asks for confirmation, copies itself and its
// language file to a fixed root-owned folder outside the installation folder and starts that copy
// with "/TUI"; the copy removes the suite (UninstallAll) under the progress dialog. So the program
// that removes the installation folder never runs from it.
//
// It needs root: started without, it starts itself once more through the elevator (pkexec) and
// ends; still not root then, it says so (message 17). The first instance lets its mutexes go before
// it starts the copy, and the copy tries for about ten seconds to take them, so the hand-over never
// ends the copy silently.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/language/language_table.h"
#include "platform/process/elevator.h"
#include "platform/sync/named_mutex.h"
#include "setup/engine/install_system.h"
#include "setup/installer/installer_dialogs.h"

namespace airhop::setup {

inline constexpr char kUninstallSwitch[] = "/TUI";
// Our own marker of the one relaunch through the elevator (dropped before the command line is read).
inline constexpr char kElevatedMarker[] = "/adminrun";

// Exit codes of the uninstaller.
inline constexpr int kUninstallDone = 0;       // removed, or the copy was handed the work
inline constexpr int kUninstallRefused = 1;    // a message said why nothing was removed
inline constexpr int kUninstallCancelled = 2;  // cancelled, or another instance holds the mutexes

struct UninstallerEnvironment {
  std::filesystem::path program;  // the uninstaller's own absolute path
  int windows_version = 601;
  uid_t euid = 0;
  std::vector<std::string> desktop_environment;  // DISPLAY=..., passed through the elevation
  InstallerDialogs* dialogs = nullptr;
  platform::Elevator* elevator = nullptr;
  InstallSystem* system = nullptr;
  // CWV_UnInstallerApp::IsAudioDeviceInUse: nonzero while the virtual audio device is in use.
  std::function<std::uint32_t()> audio_in_use;
  // ShellExecute "open": starts a program by absolute path, not waited for.
  std::function<bool(const std::filesystem::path&, const std::vector<std::string>&, const std::filesystem::path&)>
      open;
  unsigned mutex_retry_ms = 500;
};

class CWV_UnInstallerApp {
 public:
  explicit CWV_UnInstallerApp(UninstallerEnvironment env);

  // The whole run; the process's exit code.
  int InitInstance(std::vector<std::string> arguments);

  // The fixed folder of the uninstaller's copy (root's, outside the installation folder).
  static std::filesystem::path CopyFolder();

 private:
  // 1 the uninstall and installer mutexes were made (the others are made after); 0 another holds
  // them; -1 the setting or sibling mutex exists.
  int AcquireMutexes();
  void ReleaseMutexes();
  int Message(int number, std::uint32_t type, const std::string& caption, bool rtl = true);
  std::string Caption() const;
  int HandOver();

  UninstallerEnvironment env_;
  CLanguageTable table_{TextVariant::kInstaller};
  platform::NamedMutex mutexes_[4];
};

}  // namespace airhop::setup
