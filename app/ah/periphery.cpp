#include "app/ah/periphery.h"

#include "common/log/log_channels.h"

namespace airhop {

// Each branch below is the one the program takes where the periphery has nothing to do: a system
// whose firewall is not checked, no update files on the key, no utility records, no layered picture.

int NoPeriphery::CheckFirewall() {
  logs::RvcPrjManag().Print("AH:Firewall not checked.");
  return 1;
}

void NoPeriphery::RestoreFirewall(int store) { logs::RvcPrjManag().Print("AH:Firewall nothing to restore."); }

int NoPeriphery::CheckUpdate() {
  logs::RvcPrjManag().Print("AH:No update files.");
  return 1;
}

void NoPeriphery::ReadStoppedUtilities() { logs::RvcPrjManag().Print("AH:No utility records."); }

int NoPeriphery::ProcessControl(int mode, bool* stoppedAny, int* waitMs, int* cycleAdapter) {
  logs::RvcPrjManag().Print("ProcessControl Enter mode %d", mode);
  if (stoppedAny) *stoppedAny = false;
  if (waitMs) *waitMs = 0;
  if (cycleAdapter) *cycleAdapter = 1;
  logs::RvcPrjManag().Print("ProcessControl Leave");
  return 1;
}

int NoPeriphery::ChooseAdapter(const std::vector<std::string>& descriptions) {
  logs::RvcPrjManag().Print("AH:Adapter choice: the first wireless adapter.");
  return 0;
}

void NoPeriphery::ShowLayered(int picture, int fadeInMs, int holdMs, int fadeOutMs) {
  logs::RvcPrjManag().Print("AH:No layered picture %d.", picture);
}

void NoPeriphery::ShowRivalAudioWarning(bool toProjector) {}

}  // namespace airhop
