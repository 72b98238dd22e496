/*
 * Provides the fake adapters, host, clock and two wireless libraries that the network tests drive
 * in place of the system. FakeAdapters holds the NIC list that both libraries and the host read.
 * The libraries set a NIC's mediaConnected when a join succeeds or ends, so adapter queries see
 * the switch. The library fakes log their setter calls as strings for tests to compare, and
 * FakeClock advances time only through Sleep, so tests can step through waits and cancel them from
 * a hook.
 */
#include "app/network/testing/network_fakes.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace airhop::testing {

// inet_addr returns the address in network byte order, so compare only with values in that order.
// Unparsable text gives INADDR_NONE.
std::uint32_t Ip(const char* dotted) { return ::inet_addr(dotted); }

// The hook runs after the sleep is recorded and before cancelled is read, so it can cancel the
// very sleep it was called from.
bool FakeClock::Sleep(std::uint32_t ms) {
  now += ms;
  sleeps.push_back(ms);
  if (onSleep) onSleep(ms);
  return cancelled;
}

// Adapter n gets index 10 + n, the name wlan<n>, and n in the sixth MAC byte. The returned
// reference is valid only until the next push into nics.
FakeAdapters::Nic& FakeAdapters::Add(int n, std::vector<platform::NetAddress> addresses, bool wireless) {
  Nic nic;
  nic.adapter.index = 10 + n;
  nic.adapter.name = "wlan" + std::to_string(n);
  nic.adapter.mac = {0x02, 0, 0, 0, 0, static_cast<std::uint8_t>(n), 0, 0};
  nic.adapter.mac_length = 6;
  nic.adapter.up = true;
  nic.adapter.addresses = std::move(addresses);
  nic.wireless = wireless;
  nics.push_back(nic);
  return nics.back();
}

FakeAdapters::Nic* FakeAdapters::Find(const std::string& name) {
  for (Nic& n : nics) {
    if (n.adapter.name == name) return &n;
  }
  return nullptr;
}

// The source reads nics at each call rather than copying it, so later changes show on the next
// Load. The fake must outlive any list built from it.
CAdapterList::Source FakeAdapters::Source() {
  return [this](std::vector<platform::NetAdapter>* out) {
    out->clear();
    for (const Nic& n : nics) out->push_back(n.adapter);
    return std::error_code{};
  };
}

// Builds a fresh list on each call; an unknown name yields a default NIC_INFO.
NIC_INFO FakeAdapters::Info(const std::string& name) {
  CAdapterList list(Source(), this);
  list.Load();
  for (int i = 0; i < list.GetCount(); ++i) {
    if (name == list.GetName(i)) return MakeNicInfo(*list.GetAdapter(i), this, 0);
  }
  return NIC_INFO{};
}

std::uint32_t FakeAdapters::Open(const std::string& adapter) {
  return Find(adapter) != nullptr ? ndis::kErrorSuccess : ndis::kErrorFileNotFound;
}

std::uint32_t FakeAdapters::Query(const std::string& adapter, std::uint32_t oid, void* buffer, std::uint32_t* size) {
  Nic* nic = Find(adapter);
  // Answers only with 4-byte values, so a smaller buffer is refused as a general failure.
  if (nic == nullptr || buffer == nullptr || size == nullptr || *size < 4) return ndis::kErrorGenFailure;
  std::uint32_t value = 0;
  switch (oid) {
    // Every NIC reports 802.3 as its medium in use; only the physical medium tells wireless from
    // wired.
    case ndis::kOidGenMediaInUse: value = ndis::kMedium802_3; break;
    case ndis::kOidGenPhysicalMedium:
      value = nic->wireless ? ndis::kPhysicalMediumNative802_11 : ndis::kPhysicalMediumUnspecified;
      break;
    case ndis::kOidGenHardwareStatus: value = ndis::kHardwareStatusReady; break;
    case ndis::kOidGenMediaConnectStatus:
      value = nic->mediaConnected ? ndis::kMediaStateConnected : ndis::kMediaStateDisconnected;
      break;
    default: return ndis::kErrorNotSupported;
  }
  std::memcpy(buffer, &value, 4);
  *size = 4;
  return ndis::kErrorSuccess;
}

bool FakeAdapters::IsDhcpEnabled(const platform::NetAdapter& adapter) {
  return std::any_of(adapter.addresses.begin(), adapter.addresses.end(), [](const auto& a) { return a.dynamic; });
}

// Fails when nothing is selected, no adapter list is attached, or the selected name is not among
// its NICs.
bool FakeHost::GetSelectedAdapter(NIC_INFO* out) {
  if (selected.empty() || adapters == nullptr || adapters->Find(selected) == nullptr) return false;
  *out = adapters->Info(selected);
  return true;
}

bool FakeHost::AddRapidStartPJtoPJList(const RapidStartSighting& s) {
  for (const Sighting& known : sightings) {
    // A sighting already held by name and SSID is refused, so a repeated enumeration adds nothing.
    if (known.name == s.name && known.ssid == s.network->Ssid()) return false;
  }
  sightings.push_back({s.network->Ssid(), s.name, s.address, s.mask, s.standby});
  return true;
}

namespace {

void FillNetwork(const FakeNetwork& n, bool connected, wlan::WLAN_AVAILABLE_NETWORK* out) {
  *out = {};
  const std::size_t length = std::min<std::size_t>(n.ssid.size(), 32);
  out->dot11Ssid.uSSIDLength = static_cast<wlan::ULONG>(length);
  std::memcpy(out->dot11Ssid.ucSSID, n.ssid.data(), length);
  out->dot11BssType = n.adhoc ? wlan::kDot11BssTypeIndependent : wlan::kDot11BssTypeInfrastructure;
  // Maps dBm to a 0 to 100 quality: -60 gives 40 * 2 = 80, and -30 gives 140, which is clamped to
  // 100.
  out->wlanSignalQuality = static_cast<wlan::ULONG>(std::clamp((n.signal + 100) * 2, 0, 100));
  out->bSecurityEnabled = n.secured ? 1 : 0;
  out->dwFlags = connected ? wlan::kWlanAvailableNetworkConnected : 0;
}

}  // namespace

int FakeVistaLibrary::Scan(const char*) {
  calls.push_back("Scan");
  return 1;
}

int FakeVistaLibrary::GetESSIDInfo(const char*, int index, wlan::WLAN_AVAILABLE_NETWORK* out, int* count) {
  // Index -1 counts the list and logs it, -2 reports the adapter state and the connected SSID, and
  // any other valid index returns that network.
  if (index == -1) {
    calls.push_back("List");
    if (count != nullptr) *count = static_cast<int>(networks.size());
    return 1;
  }
  if (index == -2) {
    if (count != nullptr) *count = state;
    if (out != nullptr) {
      out->dot11Ssid = {};
      const std::size_t length = std::min<std::size_t>(connected.size(), 32);
      out->dot11Ssid.uSSIDLength = static_cast<wlan::ULONG>(length);
      std::memcpy(out->dot11Ssid.ucSSID, connected.data(), length);
    }
    return 1;
  }
  if (index < 0 || index >= static_cast<int>(networks.size()) || out == nullptr) return 0;
  const FakeNetwork& n = networks[static_cast<std::size_t>(index)];
  // A network counts as connected only when both its SSID and its ad hoc bit match the current
  // connection.
  FillNetwork(n, !connected.empty() && n.ssid == connected && n.adhoc == connectedAdhoc, out);
  if (count != nullptr) *count = static_cast<int>(networks.size());
  return 1;
}

int FakeVistaLibrary::SetESSIDInfo(const char*, const wlan::WLAN_AVAILABLE_NETWORK* network) {
  const std::string ssid(reinterpret_cast<const char*>(network->dot11Ssid.ucSSID), network->dot11Ssid.uSSIDLength);
  calls.push_back("Connect " + ssid);
  ++connects;
  switch (behaviour) {
    case JoinBehaviour::kJoins:
      connected = ssid;
      connectedAdhoc = network->dot11BssType == wlan::kDot11BssTypeIndependent;
      state = 1;
      break;
    case JoinBehaviour::kStaysAssociating: connected.clear(); state = 5; break;
    case JoinBehaviour::kStaysDisconnected: connected.clear(); state = 4; break;
    case JoinBehaviour::kJoinsOther: connected = "office"; connectedAdhoc = false; state = 1; break;
  }
  // Only state 1 marks the attached NIC as connected.
  if (nic != nullptr) nic->mediaConnected = state == 1;
  return 1;
}

int FakeVistaLibrary::Disconnect(const char*) {
  calls.push_back("Disconnect");
  if (observer) observer("Disconnect");
  connected.clear();
  state = 4;
  if (nic != nullptr) nic->mediaConnected = false;
  return 1;
}

int FakeVistaLibrary::GetProfile(const char*, char16_t* xml, int xmlBytes, wlan::BOOL* found) {
  calls.push_back("GetProfile");
  std::memset(xml, 0, static_cast<std::size_t>(xmlBytes));
  const std::u16string profile = u"<WLANProfile><name>office</name></WLANProfile>";
  std::copy(profile.begin(), profile.end(), xml);
  if (found != nullptr) *found = 1;
  return 1;
}

int FakeVistaLibrary::GetWlanPower(const char*, wlan::BOOL* hardwareOn, wlan::BOOL* softwareOn) {
  *hardwareOn = 1;
  *softwareOn = 0;
  return 1;
}

// Matches an adapter by the first six MAC bytes and counts each successful open, which Close
// undoes.
int FakeXpLibrary::Open(const std::uint8_t mac[6]) {
  if (!openable || adapters == nullptr) return 0;
  for (const auto& n : adapters->nics) {
    if (std::memcmp(n.adapter.mac.data(), mac, 6) == 0) {
      ++opens;
      return 1;
    }
  }
  return 0;
}

void FakeXpLibrary::Close() { --opens; }

int FakeXpLibrary::GetESSID(char* out, unsigned size) {
  if (size < 32) return 0;
  std::memset(out, 0, size);
  // The buffer is zeroed first, so the SSID, cut to size - 1 bytes, stays terminated.
  std::memcpy(out, ssid.data(), std::min<std::size_t>(ssid.size(), size - 1));
  return 1;
}

int FakeXpLibrary::SetESSID(const char* s) {
  // An SSID starting with a zero byte is logged as "(zeros)".
  calls.push_back(std::string("SSID ") + (*s != 0 ? s : "(zeros)"));
  if (observer) observer(calls.back());
  const std::string wanted = s;
  const bool known = std::any_of(networks.begin(), networks.end(), [&](const FakeNetwork& n) {
    // The join needs the current infrastructure mode to match. Mode 0 finds only ad hoc networks,
    // so INFRA 0 must come before the SSID for an ad hoc join.
    return n.ssid == wanted && n.adhoc == (infrastructure == 0);
  });
  ssid = joins && known ? wanted : std::string();
  // Only the first NIC's connection state follows the join.
  if (adapters != nullptr && !adapters->nics.empty()) adapters->nics.front().mediaConnected = !ssid.empty();
  return 1;
}

int FakeXpLibrary::GetInfrastructureMode(int* mode) {
  *mode = infrastructure;
  return 1;
}

int FakeXpLibrary::SetInfrastructureMode(int mode) {
  calls.push_back("INFRA " + std::to_string(mode));
  // A failed set is still logged and leaves the mode as it was.
  if (failInfrastructureSet) return 0;
  infrastructure = mode;
  return 1;
}

int FakeXpLibrary::GetAuthenticationMode(int* mode) {
  *mode = authentication;
  return 1;
}

int FakeXpLibrary::SetAuthenticationMode(int mode) {
  calls.push_back("AUTH " + std::to_string(mode));
  authentication = mode;
  return 1;
}

int FakeXpLibrary::GetWEPStatus(int* status) {
  *status = wep;
  return 1;
}

int FakeXpLibrary::SetWEPStatus(int status) {
  calls.push_back("WEP " + std::to_string(status));
  wep = status;
  return 1;
}

int FakeXpLibrary::GetBSSIDListEx(void** items, int* count, unsigned maxItems, unsigned maxItemBytes) {
  calls.push_back("BSSIDList " + std::to_string(maxItems));
  *count = static_cast<int>(networks.size());
  // count is set before the checks, so a caller that gets -3 still learns how many items it needs.
  if (networks.size() > maxItems) return -3;
  for (std::size_t i = 0; i < networks.size(); ++i) {
    const FakeNetwork& n = networks[i];
    wlan::NDIS_WLAN_BSSID_EX_HEADER item{};
    if (maxItemBytes < sizeof item) return -4;
    item.Length = sizeof item;
    std::memcpy(item.MacAddress, n.bssid, 6);
    item.Ssid.SsidLength = static_cast<std::uint32_t>(std::min<std::size_t>(n.ssid.size(), 32));
    std::memcpy(item.Ssid.Ssid, n.ssid.data(), item.Ssid.SsidLength);
    item.Privacy = n.secured ? 1 : 0;
    item.Rssi = n.signal;
    item.InfrastructureMode = n.adhoc ? wlan::kNdis802_11Ibss : wlan::kNdis802_11Infrastructure;
    // Every item reports the same fixed frequency, 2412000.
    item.Configuration.DSConfig = 2412000;
    // Each items[i] must point to at least maxItemBytes bytes.
    std::memcpy(items[i], &item, sizeof item);
  }
  return static_cast<int>(networks.size());
}

}  // namespace airhop::testing
