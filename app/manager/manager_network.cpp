// The manager's network operations: its side of CManagerNetwork (app/network), the operations
// themselves, and the projector records that rapid-start networks make.
#include <algorithm>
#include <cstring>

#include "app/manager/manager_log.h"
#include "app/manager/manager_network_parts.h"
#include "platform/core/win_version.h"

namespace airhop {

namespace {

// Display types of rapid-start records: a projector's own ad hoc network, or an infrastructure or
// secured network (which this program cannot join as a projector's).
constexpr std::uint32_t kRapidStartType = 9;
// This type is used for a network that reports itself as infrastructure or secured. The test
// expects it as displayType 383.
constexpr std::uint32_t kRapidStartInfraType = 383;

}  // namespace

// The selected record is copied out. The result is false when there is no selection or when the
// index lies beyond the current nics_.
bool CProjectorManager::NetworkHost::GetSelectedAdapter(NIC_INFO* out) {
  if (m_.selected_adapter_ < 0 || m_.selected_adapter_ >= m_.GetAdapterCount()) return false;
  *out = m_.nics_[static_cast<std::size_t>(m_.selected_adapter_)];
  return true;
}

// Clearing the added address zeroes all three values, so that CheckNICStateSelected falls back to
// taking the adapter's first valid address.
void CProjectorManager::NetworkHost::SetAddedAddress(bool added, std::uint32_t address, std::uint32_t mask,
                                                     std::uint32_t gateway) {
  m_.address_added_ = added;
  m_.added_address_ = added ? address : 0;
  m_.added_mask_ = added ? mask : 0;
  m_.added_gateway_ = added ? gateway : 0;
}

// The host and the wait are made before the network object, which is given both of them. The steps
// are made after it, because they refer to it. Every network wait goes through Pause, so each wait
// ends when the cancel flag is set.
void CProjectorManager::InitNetwork() {
  network_host_ = std::make_unique<NetworkHost>(*this);
  network_wait_ = std::make_unique<SystemNetworkWait>([this](std::uint32_t ms) { return Pause(ms); });
  CManagerNetwork::Options options = options_.network;
  options.vista = platform::IsVistaOrLater();
  options.adapters = options_.adapterSource;
  options.ndis = options_.ndis;
  options.wait = network_wait_.get();
  options.tunables.nESSIDCeeckWait = tunables_.nESSIDCeeckWait;
  options.tunables.nRetryCount = tunables_.nRetryCount;
  options.tunables.SetDummySSID = tunables_.SetDummySSID;
  options.tunables.AutoIPWait = tunables_.AutoIPWait;
  network_ = std::make_unique<CManagerNetwork>(*network_host_, options);
  network_steps_ = std::make_unique<NetworkSteps>(*network_);
  // The network's wireless steps are used only when the caller supplied no wireless steps of its
  // own.
  if (options_.wireless == nullptr) options_.wireless = network_steps_.get();
}

// Records are matched by name and 6-byte unique info. The result is true only when a new record is
// added, and every change is made under list_lock_.
bool CProjectorManager::AddRapidStartPJtoPJList(const RapidStartSighting& s) {
  const ScannedNetwork& network = *s.network;
  const std::string ssid = network.Ssid();
  const std::uint32_t type = network.infrastructure || network.security ? kRapidStartInfraType : kRapidStartType;
  std::lock_guard lock(list_lock_);
  bool updated = false, otherSsid = false;
  for (auto& p : projectors_) {
    CProjectorProp& r = *p;
    if (r.name != s.name || std::memcmp(r.uniqueInfo, s.uniqueInfo, 6) != 0) continue;
    // A matching record with a different SSID that is not yet known is left untouched. It also
    // blocks the creation of a new record for this sighting.
    if (ssid != r.ssid && !r.known) {
      otherSsid = true;
      continue;
    }
    ManagerLog("\tPJ:[%s] Already Exist. Update Data.", r.name.c_str());
    r.signalLevel = network.signal;
    // A record that was not found, or that was added by address, becomes seen on the network. A
    // standby sighting then overrides that and sets it back to not found.
    if (r.status == kStatusNotFound || r.status == kStatusAddedByAddress) r.status = kStatusSeenOnNetwork;
    if (s.standby) r.status = kStatusNotFound;
    // Once the record has received client info, its display type, address and mask are left as
    // they are.
    if ((r.received & kReceivedClientInfo) == 0) {
      r.displayType = type;
      if (r.address != s.address || r.subnetMask != s.mask) {
        r.address = s.address;
        r.subnetMask = s.mask;
      }
    }
    r.known = 1;
    // The SSID is zeroed and then copied with at most size-1 bytes, so the text always keeps its
    // terminator.
    std::memset(r.ssid, 0, sizeof r.ssid);
    std::memcpy(r.ssid, ssid.data(), std::min(ssid.size(), sizeof r.ssid - 1));
    updated = true;
  }
  // No record is made when an existing one was updated, when the projector is in standby, or when
  // only unknown records with another SSID matched.
  if (updated || s.standby || otherSsid) return false;
  ManagerLog("\t[ParseSSID] Add New PJ.");
  auto record = std::make_unique<CProjectorProp>();
  record->name = s.name;
  std::memcpy(record->uniqueInfo, s.uniqueInfo, 6);
  record->status = kStatusSeenOnNetwork;
  record->displayType = type;
  std::memcpy(record->ssid, ssid.data(), std::min(ssid.size(), sizeof record->ssid - 1));
  record->signalLevel = network.signal;
  record->address = s.address;
  record->subnetMask = s.mask;
  record->engineState = kEngineStatePlaying;
  record->known = 1;
  record->uniDirectional = 1;
  // New rapid-start records go to the front of the list, ahead of records the user typed.
  projectors_.insert(projectors_.begin(), std::move(record));
  return true;
}

// This method and the ones below forward to network_ unchanged.
bool CProjectorManager::IsSelectedAdapterReady() { return network_->IsSelectedAdapterReady(); }
int CProjectorManager::StopWZC(int record) { return network_->StopWZC(record); }
int CProjectorManager::StartWZC() { return network_->StartWZC(); }
int CProjectorManager::StartWLANSVC() { return network_->StartWLANSVC(); }
int CProjectorManager::StopWLANSVC() { return network_->StopWLANSVC(); }
int CProjectorManager::StartNdisprot() { return network_->StartNdisprot(); }
int CProjectorManager::StopNdisprot() { return network_->StopNdisprot(); }
int CProjectorManager::ResetAdapter() { return network_->ResetAdapter(); }
int CProjectorManager::SaveWirelessProfile() { return network_->SaveWirelessProfile(); }
int CProjectorManager::RestoreWirelessProfile() { return network_->RestoreWirelessProfile(); }
int CProjectorManager::DisconnectWirelessLAN() { return network_->DisconnectWirelessLAN(); }
int CProjectorManager::ScanEnumSSID(int flags, int passes, int enumPeriod, int parsePeriod, int options) {
  return network_->ScanEnumSSID(flags, passes, enumPeriod, parsePeriod, options);
}
int CProjectorManager::ScanEnumCase(int scanCase) { return network_->ScanEnumCase(scanCase); }
int CProjectorManager::SetESSID(const char* ssid, int checkAddress) { return network_->SetESSID(ssid, checkAddress); }
int CProjectorManager::GetWlanPower(int* hardwareOn, int* softwareOn) {
  return network_->GetWlanPower(hardwareOn, softwareOn);
}
int CProjectorManager::SetWlanPowerOn() { return network_->SetWlanPowerOn(); }
int CProjectorManager::FindFreeIP(std::uint32_t address, std::uint32_t mask, const std::vector<std::uint32_t>* used,
                                  std::uint32_t* out) {
  return network_->FindFreeIP(address, mask, used, out);
}
int CProjectorManager::AddIPAddr(int operation, std::uint32_t address, std::uint32_t mask, std::uint32_t gateway) {
  return network_->AddIPAddr(operation, address, mask, gateway);
}
int CProjectorManager::SetFixedIP(int operation, int add) { return network_->SetFixedIP(operation, add); }
int CProjectorManager::RecoverNetwork() { return network_->RecoverNetwork(); }
std::vector<ScannedNetwork> CProjectorManager::CopyScannedNetworks() const { return network_->CopyScannedNetworks(); }

}  // namespace airhop
