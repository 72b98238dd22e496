/*
 * Gathers what the installer needs from the running process (its own path, the user's language,
 * the effective and elevating user ids, the display, X authority and sound server variables) into
 * an InstallerEnvironment, then wires that environment to the real dialogs, service manager,
 * process spawning and desktop windows before handing it to CWV_InstallerApp. The environment
 * holds raw pointers to the dialogs, the elevator and SystemOperations, so each of those is
 * declared before the app in this function and outlives it. The app's InitInstance result is
 * returned as the process's exit code.
 */
#include "setup/installer/installer_program.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/sysroot.h"
#include "platform/desktop_windows/desktop_windows.h"
#include "platform/process/process_list.h"
#include "platform/process/program_folder.h"
#include "platform/services/scm_client.h"
#include "setup/engine/firewall_remover.h"
#include "setup/engine/system_operations.h"
#include "setup/installer/installer_app.h"
#include "setup/installer/setup_program.h"

namespace airhop::setup {

int RunInstallerProgram(int argc, char** argv, platform::Elevator& elevator) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  InstallerEnvironment env;
  // Fallback when the executable's link cannot be read: the program folder joined with the link's
  // own file name.
  env.program = platform::ProgramFolder() / std::filesystem::path("/proc/self/exe").filename();
  {
    std::error_code ec;
    // The error_code overload does not throw, so a failed read leaves the fallback in place.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) env.program = self;
  }
  env.windows_version = ProfileWindowsVersion();
  env.ui_language = UserUiLanguage();
  env.euid = ::geteuid();
  // The desktop user behind the elevation, chosen by ElevatingUser from the effective uid and the
  // pkexec or sudo variable (either may be null when unset).
  env.desktop_uid = ElevatingUser(env.euid, std::getenv("PKEXEC_UID"), std::getenv("SUDO_UID"));
  env.display = EnvironmentValue("DISPLAY");
  env.xauthority = EnvironmentValue("XAUTHORITY");
  env.sound_server = EnvironmentValue("PULSE_SERVER");

  // The dialogs object is owned here; env only borrows it.
  const std::unique_ptr<InstallerDialogs> dialogs = CreateSetupDialogs(argc, argv);
  env.dialogs = dialogs.get();
  env.elevator = &elevator;
  platform::ScmClient services;
  const SetupProgramSettings settings = SetupProgramSettingsFromEnvironment();
  const SystemOperationsOptions options = settings.operations;
  // The environment's mutex retry wait is shortened only when the settings ask for short waits.
  if (settings.short_waits) env.mutex_retry_ms = SetupProgramSettings::kShortMutexRetryMs;
  SystemOperations system(services, options);
  env.system = &system;
  env.open = [](const std::filesystem::path& program, const std::vector<std::string>& args,
                const std::filesystem::path& folder) {
    return platform::SpawnedProcess::SpawnDetached({.program = program, .arguments = args, .working_directory = folder});
  };
  env.start_as_user = [](const platform::UserProgram& request, std::string* failure) {
    return platform::StartAsUser(request, failure);
  };
  // Reboots only when the system root is the real "/"; under any other root a restart request does
  // nothing.
  env.restart = [] {
    if (platform::SysRoot::Root() == "/") {
      platform::SpawnedProcess::SpawnDetached({.program = "/usr/bin/systemctl", .arguments = {"reboot"}});
    }
  };
  // Connect's unique_ptr becomes a shared_ptr so that each lambda can hold its own copy; when no
  // desktop connects, the key-window callbacks stay empty and the loop closes nothing.
  std::shared_ptr<platform::DesktopWindows> desktop(platform::DesktopWindows::Connect(nullptr).release());
  if (desktop) {
    env.key_windows.windows = [desktop] { return desktop->TopLevelWindows(); };
    env.key_windows.close = [desktop](platform::DesktopWindowId id) { return desktop->Close(id); };
    // Every call takes a fresh snapshot of the process list.
    env.key_windows.processes = [] {
      platform::CProcessList list;
      list.Snapshot();
      return list.entries();
    };
  }
  // One sweep of the key's windows instead of about 21 seconds of them.
  if (settings.short_waits) env.key_windows.rounds = 1;
  CWV_InstallerApp app(std::move(env));
  return app.InitInstance(arguments);
}

}  // namespace airhop::setup
