// What the installer and uninstaller programs take from their environment alike: the dialogs
// (Qt, or scripted for end-to-end tests), the system operations' options and the shortened waits
// of such tests.
//
// $AIRHOP_INSTALLER_ANSWERS ("ok,ok,no", ...) replaces the dialogs with scripted answers, each shown
// dialog then written to $AIRHOP_INSTALLER_LOG; $AIRHOP_SETUP_SHORT_WAITS=1 shortens the sequence's
// waits (and, in the installer, the watch over the key's windows); $AIRHOP_WIN64 ("1" or "0") says
// whether the system counts as 64-bit.
#pragma once

#include <memory>
#include <string>

#include "setup/engine/system_operations.h"
#include "setup/installer/installer_dialogs.h"

namespace airhop::setup {

// A variable of the process's environment; empty when unset.
std::string EnvironmentValue(const char* name);

struct SetupProgramSettings {
  SystemOperationsOptions operations;
  bool short_waits = false;
  // How long a program waits between its looks at a mutex, when the waits are shortened.
  static constexpr unsigned kShortMutexRetryMs = 100;
};

// The settings the environment asks for.
SetupProgramSettings SetupProgramSettingsFromEnvironment();

// The scripted dialogs when answers are given, else the Qt dialogs.
std::unique_ptr<InstallerDialogs> CreateSetupDialogs(int argc, char** argv);

}  // namespace airhop::setup
