/*
 * Reads the setup programs' settings and their choice of dialogs from environment variables; an
 * unset variable counts as empty.
 */
#include "setup/installer/setup_program.h"

#include <cstdlib>

#include "setup/installer/scripted_dialogs.h"
#include "setup/installer_qt/qt_installer_dialogs.h"

namespace airhop::setup {

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

SetupProgramSettings SetupProgramSettingsFromEnvironment() {
  SetupProgramSettings settings;
  const std::string win64 = EnvironmentValue("AIRHOP_WIN64");
  // An unset $AIRHOP_WIN64 falls back to what the system reports. When it is set, only "1" means
  // 64-bit, so "0" or any other value means not.
  settings.operations.native64 = win64.empty() ? IsNative64Bit() : win64 == "1";
  // The installer enables the supervisor's unit and the uninstaller disables it: both only where systemd
  // runs the machine the system root is.
  settings.operations.use_systemctl = SystemdRuns();
  settings.short_waits = EnvironmentValue("AIRHOP_SETUP_SHORT_WAITS") == "1";
  // Shortened waits mean service rounds of 10 ms, a guard wait of 1000 ms and pauses scaled down
  // to 1 percent.
  if (settings.short_waits) {
    settings.operations.service_round_ms = 10;
    settings.operations.guard_wait_ms = 1000;
    settings.operations.pause_scale_percent = 1;
  }
  return settings;
}

std::unique_ptr<InstallerDialogs> CreateSetupDialogs(int argc, char** argv) {
  if (const std::string answers = EnvironmentValue("AIRHOP_INSTALLER_ANSWERS"); !answers.empty()) {
    return std::make_unique<ScriptedInstallerDialogs>(answers, EnvironmentValue("AIRHOP_INSTALLER_LOG"));
  }
  return CreateQtInstallerDialogs(argc, argv);
}

}  // namespace airhop::setup
