// The next start after a run that was killed: what the run left recorded is undone.
#include "app/network/manager_network.h"
#include "common/log/log_channels.h"

namespace airhop {

int CManagerNetwork::RecoverNetwork() {
  auto& log = logs::RvcPrjManag();
  bool left = false;

  WirelessRecord wireless;
  const RecordRead wirelessRead = NetworkRecords::ReadWireless(&wireless);
  AddressRecord address;
  const RecordRead addressRead = NetworkRecords::ReadAddress(&address);
  if (wirelessRead != RecordRead::kNone || addressRead != RecordRead::kNone) log.Print("RecoverNetwork: records found");

  auto undoAddress = [&] {
    if (addressRead == RecordRead::kNone) return;
    AdapterRecord adapter;
    if (addressRead == RecordRead::kUnreadable || !FindAdapterByName(address.adapter, &adapter)) {
      log.Print("RecoverNetwork: address record of [%s] not undone", address.adapter.c_str());
      left = true;
      return;
    }
    if (!UndoAddress(address, adapter)) {
      left = true;
      return;
    }
    m_bAdded = false;
    m_host.SetAddedAddress(false, 0, 0, 0);
    NetworkRecords::DeleteAddress();
    log.Print("RecoverNetwork: address of [%s] undone", address.adapter.c_str());
  };
  auto undoSwitch = [&] {
    if (wirelessRead == RecordRead::kNone) return;
    if (wirelessRead == RecordRead::kUnreadable || !UndoSwitch(wireless)) {
      log.Print("RecoverNetwork: wireless record of [%s] not undone", wireless.adapter.c_str());
      left = true;
      return;
    }
    NetworkRecords::DeleteWireless();
    log.Print("RecoverNetwork: wireless settings of [%s] given back", wireless.adapter.c_str());
  };
  // The order of the restore at the end of a run: the newer path gives the address back before the
  // profile, the older one after it.
  if (m_options.vista) {
    undoAddress();
    undoSwitch();
  } else {
    undoSwitch();
    undoAddress();
  }
  if (!StartWZC()) left = true;
  if (!StopWLANSVC()) left = true;
  // The protocol driver was started for the switch that the record describes.
  if (wirelessRead == RecordRead::kFound && wireless.library == WirelessRecord::kNdis && !StopNdisprot()) left = true;
  return left ? 0 : 1;
}

}  // namespace airhop
