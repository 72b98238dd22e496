// KVP_AHSe: the installer. See installer_program.h for its wiring and installer_app.h for the run.
#include "platform/process/elevator.h"
#include "setup/installer/installer_program.h"

int main(int argc, char** argv) {
  airhop::platform::PkexecElevator elevator;
  return airhop::setup::RunInstallerProgram(argc, argv, elevator);
}
