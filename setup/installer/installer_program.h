// The installer program KVP_AHSe as a function: everything its main does, wired to the system,
// with the elevator passed in, so that a test can run the program's own wiring with an elevator of
// its own (the real main passes pkexec's).
//
// $AIRHOP_INSTALLER_ANSWERS ("ok,ok,no", ...) replaces the dialogs with scripted answers (end-to-end
// tests), each shown dialog then written to $AIRHOP_INSTALLER_LOG; $AIRHOP_SETUP_SHORT_WAITS=1 shortens
// the sequence's waits and the watch over the key's windows for such tests.
#pragma once

#include "platform/process/elevator.h"

namespace airhop::setup {

// The process's exit code.
int RunInstallerProgram(int argc, char** argv, platform::Elevator& elevator);

}  // namespace airhop::setup
