// KVP_AHUi: the uninstaller. See uninstaller_program.h for its wiring and uninstaller_app.h for the
// run.
#include "platform/process/elevator.h"
#include "setup/uninstaller/uninstaller_program.h"

int main(int argc, char** argv) {
  airhop::platform::PkexecElevator elevator;
  return airhop::setup::RunUninstallerProgram(argc, argv, elevator);
}
