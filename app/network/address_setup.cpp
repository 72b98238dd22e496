// The adapter's address on the projector's network: an address added beside the adapter's own, or a
// link-local address made the adapter's fixed address, and their undo.
#include <arpa/inet.h>

#include <cstring>

#include "app/network/manager_network.h"
#include "common/log/log_channels.h"
#include "platform/net/ipv4.h"
#include "service/client/iahsa.h"

namespace airhop {
namespace {

constexpr std::uint32_t kLinkLocalMask = 0x0000FFFFu;  // 255.255.0.0 in network order

// Expands one address into the four arguments that a "%d.%d.%d.%d" format takes, through
// platform::net::Octet with indexes 0 to 3.
#define IP4(a) platform::net::Octet(a, 0), platform::net::Octet(a, 1), platform::net::Octet(a, 2), platform::net::Octet(a, 3)

std::uint32_t PrefixOf(std::uint32_t mask) {
  std::uint32_t host = ntohl(mask), prefix = 0;
  while ((host & 0x80000000u) != 0) {
    ++prefix;
    host <<= 1;
  }
  return prefix;
}

// The service's adapter look-up for SetIP and RefreshTcpip; false when the service does not know it.
bool LookUpAdapter(IAHSA& service, const std::string& name) {
  const ByteArray array = TextArray(name);
  std::int32_t result = 0;
  // Both the call and the service's answer must succeed. Result 1 means known; any other result,
  // or a failed call, reads as unknown.
  return !array.empty() && SUCCEEDED(service.GetPnPIDFromGUID(array, &result)) && result == 1;
}

// Every exit of AddIPAddr and SetFixedIP passes through here so that each is logged with its
// value. The value comes back unchanged, whichever method called.
int Leave(int result) {
  logs::RvcPrjManag().Print("Leave CProjectorManager::SetFixedIP() ret = %d\r\n", result);
  return result;
}

}  // namespace

void CManagerNetwork::LogAdapterAddresses(const std::string& name) const {
  AdapterRecord adapter;
  if (!FindAdapterByName(name, &adapter)) return;
  for (std::size_t i = 0; i < adapter.addresses.size(); ++i) {
    logs::RvcPrjManag().Print("\tip[%d] %d.%d.%d.%d", static_cast<int>(i), IP4(adapter.addresses[i].address));
  }
}

int CManagerNetwork::UndoAddress(const AddressRecord& record, const AdapterRecord& adapter) {
  auto& log = logs::RvcPrjManag();
  // An address this run added, or one an undo record names: deleted by the service's token.
  const bool added = record.action == AddressRecord::kAdded ||
                     (record.action == AddressRecord::kUnknown && m_apipa.AddedContext() != 0);
  // A kUnknown record counts as added only when this object already holds a token; otherwise it
  // takes the fixed path below.
  if (added) {
    // After a restart the object holds no token, so the record's token is used; a token already
    // held wins over the record's.
    if (m_apipa.AddedContext() == 0) m_apipa.SetAddedContext(record.token);
    const int error = m_apipa.DeleteIPAddress();
    // Success is judged by the token, not the returned number: DeleteIPAddress clears the token
    // for deleted, not-found and invalid-parameter results. Any other result keeps it, and
    // returning 0 keeps the caller's record for another try. A record whose token is 0 has nothing
    // to delete and counts as undone.
    if (m_apipa.AddedContext() != 0) {
      log.Print("DeleteIPAddress Error. (%d)", error);
      return 0;
    }
    return 1;
  }
  // A fixed address: the service gives the adapter back what it had before (its snapshot).
  std::unique_ptr<IAHSA> service = CreateAHSA();
  if (service == nullptr || !LookUpAdapter(*service, adapter.name)) return Fail(33);
  std::int32_t result = 0;
  // SetIP with 0, 0, 1 asks for the adapter's earlier settings. RefreshTcpip must then succeed
  // too, or the undo fails with 36 and the record stays.
  if (FAILED(service->SetIP(0, 0, 1, &result)) || result != 1) return Fail(35);
  result = 0;
  if (FAILED(service->RefreshTcpip(&result)) || result != 1) return Fail(36);
  return 1;
}

int CManagerNetwork::AddIPAddr(int operation, std::uint32_t address, std::uint32_t mask, std::uint32_t gateway) {
  auto& log = logs::RvcPrjManag();
  // Operation 4 undoes what the saved record describes, operation 3 adds an address, and any other
  // value gives code 40.
  if (operation == 4) {
    log.Print("Recovery AutoIP\r\n");
    AddressRecord record;
    const RecordRead read = NetworkRecords::ReadAddress(&record);
    // With no record there is nothing to undo; this method reports that as 0 with no error code,
    // where SetFixedIP's undo reports 1.
    if (read == RecordRead::kNone) {
      log.Print("no reg value. can't recovery.");
      return Leave(0);
    }
    if (read == RecordRead::kUnreadable) return Leave(Fail(38));
    AdapterRecord adapter;
    if (!FindAdapterByName(record.adapter, &adapter)) {
      log.Print("could not found Target NIC.");
      return Leave(Fail(37));
    }
    // A failed undo returns before anything is cleared, so the in-memory state, the host's copy
    // and the record all stay for another try.
    if (!UndoAddress(record, adapter)) return Leave(0);
    m_bAdded = false;
    m_addedAddress = m_addedMask = m_addedGateway = 0;
    m_host.SetAddedAddress(false, 0, 0, 0);
    NetworkRecords::DeleteAddress();
    return Leave(1);
  }
  if (operation != 3) return Leave(Fail(40));

  Selected selected;
  if (!GetSelected(&selected)) return Leave(Fail(32));
  AdapterRecord adapter;
  // Takes a new adapter list and the first adapter whose name equals the selected one; the loop
  // ends at that match.
  CAdapterList list = FreshAdapters();
  int index = -1;
  for (int i = 0; i < list.GetCount() && index < 0; ++i) {
    if (selected.name == list.GetName(i)) index = i;
  }
  if (index < 0) return Leave(Fail(37));
  adapter = *list.GetAdapter(index);
  const std::uint8_t* m = adapter.mac.data();
  log.Print("AddIPAddr adapter[%d] [%02X:%02X:%02X:%02X:%02X:%02X]", index, m[0], m[1], m[2], m[3], m[4], m[5]);
  if (selected.nic.bWireless == 0) return Leave(0);
  {
    std::unique_ptr<IAHSA> service = CreateAHSA();
    if (service == nullptr || !LookUpAdapter(*service, adapter.name)) return Leave(Fail(33));
  }
  // A given address is used only when ARP finds it free, unless it is the one already added. An
  // answered or failed probe returns 0 with no error code, and address 0 asks for a random free
  // 169.254.a.b instead.
  if (address != 0) {
    if (m_bAdded && address == m_addedAddress) {
      log.Print("already added ip.");
    } else if (!m_apipa.ArpProbe(address, adapter.name)) {
      log.Print("IsFreeIP Failed. [%d.%d.%d.%d]", IP4(address));
      return Leave(0);
    }
  } else {
    address = m_apipa.FindFreeLinkLocal(adapter.name);
    if (address == 0) {
      log.Print("GetFreeAutoIP Failed.");
      return Leave(Fail(34));
    }
  }
  if (mask == 0) mask = kLinkLocalMask;
  // Only one added address is kept. The same address again returns 1 without a second add; a
  // different one gets code 35.
  if (m_bAdded) {
    if (address != m_addedAddress) return Leave(Fail(35));  // the worker undoes the old one first
    log.Print("\tAlready add ip [%d.%d.%d.%d](%d)", IP4(address), static_cast<int>(m_apipa.AddedContext()));
    return Leave(1);
  }
  std::uint32_t context = 0, instance = 0;
  if (!m_apipa.AddIPAdressFromMacAddr(adapter.mac.data(), address, mask, &context, &instance)) return Leave(0);
  m_bAdded = true;
  m_addedAddress = address;
  m_addedMask = mask;
  m_addedGateway = gateway;
  m_host.SetAddedAddress(true, address, mask, gateway);
  m_host.SetServerIP(address, mask, gateway);
  // The record is written right after the add and carries the service's token. A later undo, even
  // at the next start, can then delete the address by that token.
  AddressRecord record;
  record.adapter = adapter.name;
  record.action = AddressRecord::kAdded;
  record.address = address;
  record.prefix = PrefixOf(mask);
  record.token = context;
  NetworkRecords::WriteAddress(record);
  // Polls up to addressChecks times and checks before each sleep of addressCheckMs, so an address
  // already present costs no sleep. If the address never shows, the call still returns 1.
  for (std::uint32_t count = 1; count <= m_options.timings.addressChecks; ++count) {
    if (AdapterHasAddress(adapter.name, address)) break;
    log.Print("\tIP check count = %d x 200ms ", static_cast<int>(count));
    // A wake or a cancel returns 0, but the address stays added and recorded, so operation 4 can
    // still remove it.
    if (m_wait.Sleep(m_options.timings.addressCheckMs) || m_host.IsCancelled()) {
      log.Print("-- Cancel Detect.");
      return Leave(0);
    }
  }
  LogAdapterAddresses(adapter.name);
  return Leave(1);
}

int CManagerNetwork::SetFixedIP(int operation, int add) {
  auto& log = logs::RvcPrjManag();
  // Operation 1 undoes the record, operation 0 sets the address up, and other values give code 40;
  // the add argument is read only for operation 0.
  if (operation == 1) {
    log.Print("Recovery AutoIP\r\n");
    AddressRecord record;
    const RecordRead read = NetworkRecords::ReadAddress(&record);
    if (read == RecordRead::kNone) return Leave(1);
    if (read == RecordRead::kUnreadable) return Leave(Fail(38));
    AdapterRecord adapter;
    if (!FindAdapterByName(record.adapter, &adapter)) return Leave(Fail(37));
    if (!UndoAddress(record, adapter)) return Leave(0);
    m_bAdded = false;
    m_addedAddress = m_addedMask = m_addedGateway = 0;
    m_host.SetAddedAddress(false, 0, 0, 0);
    NetworkRecords::DeleteAddress();
    return Leave(1);
  }
  if (operation != 0) return Leave(Fail(40));
  log.Print("SetFixedIP\r\n");
  Selected selected;
  if (!GetSelected(&selected)) return Leave(Fail(32));
  AdapterRecord adapter;
  if (!FindAdapterByName(selected.name, &adapter)) return Leave(Fail(37));
  std::unique_ptr<IAHSA> service = CreateAHSA();
  if (service == nullptr || !LookUpAdapter(*service, adapter.name)) return Leave(Fail(33));
  // A static adapter, or one that is not wireless, keeps its own address.
  if (!adapter.dhcpEnabled || selected.nic.bWireless == 0) return Leave(1);
  if (m_bAdded) return Leave(Fail(35));
  const std::uint32_t address = m_apipa.FindFreeLinkLocal(adapter.name);
  if (address == 0) return Leave(Fail(34));
  AddressRecord record;
  record.adapter = adapter.name;
  record.address = address;
  record.prefix = 16;
  // A nonzero add puts the address beside the adapter's own and keeps the token. Zero replaces the
  // adapter's address through SetIP and leaves no token, so the undo takes UndoAddress's SetIP
  // path.
  if (add != 0) {
    std::uint32_t context = 0, instance = 0;
    if (!m_apipa.AddIPAdressFromMacAddr(adapter.mac.data(), address, kLinkLocalMask, &context, &instance)) {
      return Leave(Fail(35));
    }
    m_bAdded = true;
    m_addedAddress = address;
    m_addedMask = kLinkLocalMask;
    m_addedGateway = 0;
    m_host.SetAddedAddress(true, address, kLinkLocalMask, 0);
    record.action = AddressRecord::kAdded;
    record.token = context;
  } else {
    std::int32_t result = 0;
    if (FAILED(service->SetIP(address, kLinkLocalMask, 0, &result)) || result != 1) return Leave(Fail(35));
    result = 0;
    if (FAILED(service->RefreshTcpip(&result)) || result != 1) return Leave(Fail(36));
    record.action = AddressRecord::kFixed;
  }
  NetworkRecords::WriteAddress(record);
  // Checks up to AutoIPWait times, sleeping fixedAddressStepMs after each miss; 0 skips the wait
  // entirely. Neither running out nor a wake changes the result, which is 1 from here on.
  for (std::uint32_t second = 0; second < m_tunables.AutoIPWait; ++second) {
    const std::uint32_t first = adapter.addresses.empty() ? 0 : adapter.addresses.front().address;
    log.Print("Check FixedIP:[%d.%d.%d.%d] [%d.%d.%d.%d]\r\n", IP4(address), IP4(first));
    if (AdapterHasAddress(adapter.name, address)) break;
    if (m_wait.Sleep(m_options.timings.fixedAddressStepMs)) break;
    FindAdapterByName(adapter.name, &adapter);
  }
  return Leave(1);
}

int CManagerNetwork::FindFreeIP(std::uint32_t address, std::uint32_t mask, const std::vector<std::uint32_t>* used,
                                std::uint32_t* out) {
  auto& log = logs::RvcPrjManag();
  log.Print("+ find free ip. +");
  const std::uint32_t hostMask = ntohl(mask);
  const std::uint32_t network = ntohl(address) & hostMask;
  // Refuses a mask with no host or no network bits, a network part of all zeros or all ones, and
  // null pointers, all before any random number is drawn.
  if (mask == 0 || mask == 0xFFFFFFFFu || network == 0 || network == hostMask || used == nullptr || out == nullptr) {
    log.Print("found free ip failed.");
    return 0;
  }
  for (int i = 0; i < 500; ++i) {
    const std::uint32_t a = m_random(), b = m_random(), c = m_random();
    const std::uint32_t value = (a << 30) + b * 0x8000u + c;
    const std::uint32_t host = value & ~hostMask;
    // All-zero and all-ones host parts (the network and broadcast addresses) are skipped. A /31
    // has only those two, so all 500 tries fail.
    if (host == 0 || host == ~hostMask) continue;
    const std::uint32_t candidate = htonl(network | host);
    bool taken = false;
    for (std::uint32_t u : *used) taken = taken || u == candidate;
    if (taken) continue;
    log.Print("found free ip (%d.%d.%d.%d)", IP4(candidate));
    *out = candidate;
    return 1;
  }
  log.Print("found free ip failed.");
  return 0;
}

}  // namespace airhop
