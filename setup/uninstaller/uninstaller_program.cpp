/*
 * Builds the uninstaller's real environment from the running process and hands it to
 * CWV_UnInstallerApp, whose exit code becomes the program's. The dialogs, the service client and
 * the system operations are locals of RunUninstallerProgram, so they outlive InitInstance, which
 * holds only pointers to them.
 */
#include "setup/uninstaller/uninstaller_program.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/services/scm_client.h"
#include "setup/engine/firewall_remover.h"
#include "setup/engine/install_paths.h"
#include "setup/engine/system_operations.h"
#include "setup/installer/setup_program.h"
#include "setup/uninstaller/sound_device_in_use.h"
#include "setup/uninstaller/uninstaller_app.h"

namespace airhop::setup {

int RunUninstallerProgram(int argc, char** argv, platform::Elevator& elevator) {
  UninstallerEnvironment env;
  std::error_code ec;
  env.program = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Without its own absolute path the copy step cannot work, so the run is refused before any box
  // is shown.
  if (ec) return kUninstallRefused;
  env.windows_version = ProfileWindowsVersion();
  env.euid = ::geteuid();
  // Only variables that are set and non-empty are passed on, each as NAME=value.
  for (const char* name : {"DISPLAY", "XAUTHORITY", "PULSE_SERVER"}) {
    if (!EnvironmentValue(name).empty()) env.desktop_environment.push_back(std::string(name) + "=" + EnvironmentValue(name));
  }
  const std::unique_ptr<InstallerDialogs> dialogs = CreateSetupDialogs(argc, argv);
  env.dialogs = dialogs.get();
  env.elevator = &elevator;
  platform::ScmClient services;
  const SetupProgramSettings settings = SetupProgramSettingsFromEnvironment();
  const SystemOperationsOptions options = settings.operations;
  if (settings.short_waits) env.mutex_retry_ms = SetupProgramSettings::kShortMutexRetryMs;
  SystemOperations system(services, options);
  env.system = &system;
  // The device is checked anew at each call, through the service program in the installation
  // folder.
  env.audio_in_use = [] {
    return SoundDeviceInUse(InstallPaths::InstallDir() / kServiceProgram, EnvironmentValue("PULSE_SERVER"));
  };
  env.open = [](const std::filesystem::path& program, const std::vector<std::string>& arguments,
                const std::filesystem::path& folder) {
    return platform::SpawnedProcess::SpawnDetached({.program = program, .arguments = arguments, .working_directory = folder});
  };
  CWV_UnInstallerApp app(std::move(env));
  // argv[0] is left out.
  return app.InitInstance(std::vector<std::string>(argv + 1, argv + argc));
}

}  // namespace airhop::setup
