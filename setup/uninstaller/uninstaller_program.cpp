#include "setup/uninstaller/uninstaller_program.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "outside/drivers/virtual_audio_driver.h"
#include "platform/services/scm_client.h"
#include "setup/engine/firewall_remover.h"
#include "setup/engine/system_operations.h"
#include "setup/installer/scripted_dialogs.h"
#include "setup/installer_qt/qt_installer_dialogs.h"
#include "setup/uninstaller/uninstaller_app.h"

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

namespace airhop::setup {

int RunUninstallerProgram(int argc, char** argv, platform::Elevator& elevator) {
  UninstallerEnvironment env;
  std::error_code ec;
  env.program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return kUninstallRefused;
  env.windows_version = ProfileWindowsVersion();
  env.euid = ::geteuid();
  for (const char* name : {"DISPLAY", "XAUTHORITY", "PULSE_SERVER"}) {
    if (!Env(name).empty()) env.desktop_environment.push_back(std::string(name) + "=" + Env(name));
  }
  std::unique_ptr<InstallerDialogs> dialogs;
  if (const std::string answers = Env("AIRHOP_INSTALLER_ANSWERS"); !answers.empty()) {
    dialogs = std::make_unique<ScriptedInstallerDialogs>(answers, Env("AIRHOP_INSTALLER_LOG"));
  } else {
    dialogs = CreateQtInstallerDialogs(argc, argv);
  }
  env.dialogs = dialogs.get();
  env.elevator = &elevator;
  platform::ScmClient services;
  SystemOperationsOptions options;
  options.native64 = Env("AIRHOP_WIN64").empty() ? IsNative64Bit() : Env("AIRHOP_WIN64") == "1";
  if (Env("AIRHOP_SETUP_SHORT_WAITS") == "1") {
    options.service_round_ms = 10;
    options.guard_wait_ms = 1000;
    options.pause_scale_percent = 1;
    env.mutex_retry_ms = 100;
  }
  SystemOperations system(services, options);
  env.system = &system;
  env.audio_in_use = [] {
    outside::VirtualAudioDriver driver(Env("PULSE_SERVER"));
    std::uint32_t error = 0;
    auto device = driver.Open(&error);
    std::uint32_t in_use = 0, returned = 0;
    if (!device || !device->Control(outside::kIoctlAudioInUse, nullptr, 0, &in_use, sizeof in_use, &returned)) return 0u;
    return in_use;
  };
  env.open = [](const std::filesystem::path& program, const std::vector<std::string>& arguments,
                const std::filesystem::path& folder) {
    return platform::SpawnedProcess::SpawnDetached({.program = program, .arguments = arguments, .working_directory = folder});
  };
  CWV_UnInstallerApp app(std::move(env));
  return app.InitInstance(std::vector<std::string>(argv + 1, argv + argc));
}

}  // namespace airhop::setup
