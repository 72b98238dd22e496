/*
 * Implements the ManagerBinding methods that do more than forward a call: the sub-stage, which the
 * binding can hold itself or take from the manager, copying manager records into the script's
 * views, and calls whose arguments need adapting before they reach the bound CProjectorManager.
 */
#include "app/ah_program/manager_binding.h"

#include <cstring>
#include <vector>

#include "app/network/manager_network.h"

namespace airhop {

// The binding's own sub-stage is cleared first, so GetSubStage reports the manager's value again
// after every stage change.
void ManagerBinding::SetStage() {
  sub_stage_ = 0;
  m_.SetStage();
}

// A non-zero sub-stage set by the script wins. For example, if the script set 4 and the manager
// holds 2, the result is 4; after SetStage clears it, the result is 2.
int ManagerBinding::GetSubStage() {
  const int own = sub_stage_.load();
  return own != 0 ? own : m_.GetSubStage();
}

// Returns false, leaving `out` untouched, when the manager has no adapter at `index`.
bool ManagerBinding::GetAdapter(int index, AdapterView* out) {
  const NIC_INFO* nic = m_.GetAdapter(index);
  if (nic == nullptr) return false;
  out->name = nic->szName;
  out->description = nic->szDescription;
  out->address = nic->dwAddress;
  out->wireless = nic->bWireless != 0;
  out->dhcp = nic->bDhcpEnabled != 0;
  return true;
}

// Returns false, leaving `out` untouched, when the manager has no projector record at `index`.
bool ManagerBinding::GetProjector(int index, ProjectorView* out) {
  const CProjectorProp* p = m_.GetProjector(index);
  if (p == nullptr) return false;
  out->name = p->name;
  out->address = p->address;
  out->subnetMask = p->subnetMask;
  // Copies exactly the view array's size, so the manager's uniqueInfo must hold at least that many
  // bytes.
  std::memcpy(out->uniqueInfo.data(), p->uniqueInfo, out->uniqueInfo.size());
  out->ssid = p->ssid;
  out->displayType = p->displayType;
  out->status = p->status;
  out->selected = p->selected;
  // A projector counts as answered only once its client-info bit is set in `received`.
  out->answered = (p->received & kReceivedClientInfo) != 0;
  return true;
}

// The manager's out-count is not needed by the script and is dropped.
int ManagerBinding::SearchBeforeConnection() {
  int same = 0;
  return m_.SearchBeforeConnection(&same);
}

int ManagerBinding::ScanEnumCase(ScanCase scan) {
  return m_.ScanEnumCase(scan == ScanCase::kFirst ? kScanEnumCaseAhFirst : kScanEnumCaseAhNormal);
}

// Only projectors with a valid address are passed as taken, so a record without an address does
// not block any candidate.
int ManagerBinding::FindFreeIP(std::uint32_t address, std::uint32_t mask, std::uint32_t* out) {
  // The projectors' own addresses are taken.
  std::vector<std::uint32_t> used;
  for (const CProjectorProp& p : m_.CopyProjectors()) {
    if (IsValidAddress(p.address)) used.push_back(p.address);
  }
  return m_.FindFreeIP(address, mask, &used, out);
}

}  // namespace airhop
