// The manager's view of the PC's adapters: its NIC_INFO records, the selected adapter, and which of
// the adapter's addresses the search and the sessions use.
#include <cstring>

#include "app/manager/manager_log.h"
#include "app/manager/projector_manager.h"
#include "platform/core/win_version.h"

namespace airhop {

// Each call builds a new adapter list and loads it, so every caller sees the adapters as they are
// now and nothing is cached between calls. The list is built from the configured adapter source
// and NDIS access when a source is set, and default-constructed otherwise.
CAdapterList CProjectorManager::FreshAdapters() const {
  CAdapterList list = options_.adapterSource ? CAdapterList(options_.adapterSource, options_.ndis) : CAdapterList();
  list.Load();
  return list;
}

// nics_ is emptied first, so each call replaces the records rather than adding to them.
// selected_adapter_ is an index and is left as it is, so after a re-enumeration it refers to
// whatever record now sits at that position.
int CProjectorManager::EnumNetworkAdapterInto() {
  nics_.clear();
  CAdapterList list = FreshAdapters();
  for (int i = 0; i < list.GetCount(); ++i) {
    const NIC_INFO info = MakeNicInfo(*list.GetAdapter(i), options_.ndis);
    const std::uint8_t* m = info.mac;
    ManagerLog("\tregist nic [%02X:%02X:%02X:%02X:%02X:%02X] [%d.%d.%d.%d]", m[0], m[1], m[2], m[3], m[4], m[5],
               AH_IP4(info.dwAddress));
    nics_.push_back(info);
  }
  return static_cast<int>(nics_.size());
}

// An out-of-range index sets error 20 and returns null. The pointer refers into nics_ and points
// to a different record once EnumNetworkAdapterInto refills the vector.
const NIC_INFO* CProjectorManager::GetAdapter(int index) {
  if (index < 0 || index >= GetAdapterCount()) {
    SetError(20);
    return nullptr;
  }
  return &nics_[static_cast<std::size_t>(index)];
}

// Passing -1 clears the selection and returns 1, and CheckNICState then looks at every adapter. A
// valid index stores copies of the adapter's name and MAC, so later checks match the adapter by
// name or MAC rather than by its position.
int CProjectorManager::SelectAdapter(int index) {
  ManagerLog("The network adaptor used is selected.");
  for (const NIC_INFO& n : nics_) ManagerLog("\t%s [%d.%d.%d.%d]", n.szName, AH_IP4(n.dwAddress));
  if (index == -1) {
    selected_adapter_ = -1;
    selected_name_.clear();
    have_selected_mac_ = false;
    return 1;
  }
  if (index < 0 || index >= GetAdapterCount()) {
    SetError(20);
    return 0;
  }
  selected_adapter_ = index;
  selected_name_ = nics_[static_cast<std::size_t>(index)].szName;
  std::memcpy(selected_mac_, nics_[static_cast<std::size_t>(index)].mac, 6);
  have_selected_mac_ = true;
  return 1;
}

// The result is null until a selection has stored a MAC, whether through SelectAdapter or
// SelectAdapterByMac.
const std::uint8_t* CProjectorManager::AdapterMac() const { return have_selected_mac_ ? selected_mac_ : nullptr; }

// The first record whose 6 MAC bytes equal `mac` wins, and the result is -1 when none does.
int CProjectorManager::FindNicByMac(const std::uint8_t* mac) const {
  for (std::size_t i = 0; i < nics_.size(); ++i) {
    if (std::memcmp(nics_[i].mac, mac, 6) == 0) return static_cast<int>(i);
  }
  return -1;
}

// The selected adapter is found in a fresh list by name. The loop does not stop at a match, so if
// two adapters share the name, the last one wins. With no selection, adapter stays null and the
// result is kNicNotFound.
int CProjectorManager::CheckNICStateSelected() {
  ManagerLog("CheckNICStateSelected");
  CAdapterList list = FreshAdapters();
  const AdapterRecord* adapter = nullptr;
  for (int i = 0; i < list.GetCount(); ++i) {
    if (selected_adapter_ >= 0 && selected_name_ == list.GetName(i)) adapter = list.GetAdapter(i);
  }
  if (adapter == nullptr) {
    ManagerLog("    NIC not found.\r\n");
    return kNicNotFound;
  }
  for (std::size_t i = 0; i < adapter->addresses.size(); ++i) {
    ManagerLog("\tip[%d] %d.%d.%d.%d", static_cast<int>(i), AH_IP4(adapter->addresses[i].address));
  }
  // The addresses as read before any wait: the first valid one of them is taken.
  const std::vector<AddressPair> addresses = adapter->addresses;
  // Only the adapter's first gateway is used, and it is 0 when the adapter lists none.
  const std::uint32_t gateway = adapter->gateways.empty() ? 0 : adapter->gateways.front();
  // The wait runs at most once per run, because address_wait_done_ is set before it starts. It
  // runs only in fast-start mode on Vista or later, and only when no address was added, the
  // adapter has more than one address and the media was not connected before.
  if (!address_added_ && !address_wait_done_ && platform::IsVistaOrLater() && mode_ == kModeFastStart &&
      addresses.size() > 1 && !media_was_connected_) {
    // A second address that the system is still taking away after the network switch: give it time
    // to go, once per run.
    address_wait_done_ = true;
    // With the defaults of 8000 ms and 500 ms steps, this makes at most 16 pauses. A true from
    // Pause means the cancel flag is set, and that ends the wait at once.
    for (std::uint32_t waited = 0; waited < options_.timings.addressDropWaitMs;
         waited += options_.timings.addressDropStepMs) {
      if (Pause(options_.timings.addressDropStepMs)) break;
      CAdapterList again = FreshAdapters();
      bool dropped = true;
      for (int i = 0; i < again.GetCount(); ++i) {
        // `dropped` starts true, so an adapter that is no longer listed also ends the wait. A
        // listed adapter counts as dropped only once it shows fewer addresses than the snapshot
        // taken before the wait.
        if (selected_name_ == again.GetName(i)) dropped = again.GetAdapter(i)->addresses.size() < addresses.size();
      }
      if (dropped) break;
    }
  }
  const AddressPair* taken = nullptr;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const AddressPair& pair = addresses[i];
    if (!IsValidAddress(pair.address)) {
      ManagerLog("Invalid IP Address. ( ip_pos = %d )", static_cast<int>(i));
      continue;
    }
    if (address_added_) {
      if (pair.address == added_address_) {
        ManagerLog("\tFound Add IP. ( ip_pos = %d )", static_cast<int>(i));
        taken = &pair;
        break;
      }
      continue;
    }
    ManagerLog("\tFixed IP OK. Use first IP. ( ip_pos = %d ) ", static_cast<int>(i));
    taken = &pair;
    break;
  }
  if (taken == nullptr) {
    ManagerLog("\tIP is 0 or Added IP not found.");
    return kNicNoAddress;
  }
  // The server fields are set directly here, without SetServerIP, so the existing search client is
  // not rebuilt. nics_ is then refreshed so that its records match the list just read.
  server_address_ = taken->address;
  server_mask_ = taken->mask;
  server_gateway_ = gateway;
  EnumNetworkAdapterInto();
  return kNicAddressFound;
}

// With no selection, the check passes as soon as any adapter has any valid address. The server
// address is not changed on this path.
int CProjectorManager::CheckNICState() {
  if (selected_adapter_ >= 0) return CheckNICStateSelected();
  CAdapterList list = FreshAdapters();
  if (list.GetCount() == 0) return kNicNotFound;
  bool any = false;
  // The `!any` test ends the outer loop after the first adapter that holds a valid address.
  for (int i = 0; i < list.GetCount() && !any; ++i) {
    for (const AddressPair& pair : list.GetAdapter(i)->addresses) any = any || IsValidAddress(pair.address);
  }
  if (!any) return kNicNoAddress;
  EnumNetworkAdapterInto();
  return kNicAddressFound;
}

// The MAC is stored as the selection even when the lookup then fails and 0 is returned, while
// selected_adapter_ keeps its old value. When the MAC belongs to a known record, that record takes
// the adapter's current address, mask and gateway.
int CProjectorManager::SelectAdapterByMac(const std::uint8_t* mac) {
  if (mac == nullptr) return 0;
  std::memcpy(selected_mac_, mac, 6);
  have_selected_mac_ = true;
  CAdapterList list = FreshAdapters();
  AddressPair pair;
  const std::uint32_t address = list.FindAddressByMac(&pair, mac, 0);
  // The gateway is looked up with pair.address before the kNoSuchMac check, so the lookup runs
  // even for an unknown MAC.
  const std::uint32_t gateway = list.GetGatewayByMac(mac, pair.address);
  if (address == CAdapterList::kNoSuchMac) return 0;
  const int nic = FindNicByMac(mac);
  if (nic >= 0) {
    NIC_INFO& n = nics_[static_cast<std::size_t>(nic)];
    n.dwAddress = pair.address;
    n.dwMask = pair.mask;
    n.dwGateway = gateway;
  }
  // In fast-start mode, once an address has been added, the search runs from that added address
  // rather than from the adapter's own address.
  if (mode_ == kModeFastStart && address_added_) return SetServerIP(added_address_, added_mask_, added_gateway_);
  return SetServerIP(pair.address, pair.mask, gateway);
}

// The PC address is looked for on the selected adapter, matched by MAC, or on any adapter when
// none is selected. The matching address and mask are written, and the gateway is always written
// as 0.
int CProjectorManager::GetServerInfoFromServerIP(std::uint32_t pcAddress, std::uint32_t* address, std::uint32_t* mask,
                                                 std::uint32_t* gateway) {
  if (address == nullptr || mask == nullptr || gateway == nullptr) {
    ManagerLog("# GetServerInfoFromServerIP invalid args. #");
    return 0;
  }
  AddressPair pair;
  CAdapterList list = FreshAdapters();
  const std::uint8_t* mac = selected_adapter_ >= 0 ? AdapterMac() : nullptr;
  if (!IsValidAddress(pcAddress) || list.FindAddress(&pair, mac, pcAddress) != CAdapterList::kFound) {
    ManagerLog("# GetServerInfoFromServerIP ip not mach. #");
    return 0;
  }
  *address = pair.address;
  *mask = pair.mask;
  *gateway = 0;
  return 1;
}

}  // namespace airhop
