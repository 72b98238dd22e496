/*
 * Serves the WLAN API calls from the simulation by keeping one SimClient per open handle.
 * OpenHandle creates the client and files it under the handle number the client opens. Every later
 * call looks the handle up first and answers kErrorInvalidHandle when it is not in the map,
 * otherwise passes the call on to that client. The views the client returns (networks, BSSs,
 * interface state) are copied field by field into the WLAN API records, with names turned from
 * UTF-8 into UTF-16, while profile XML travels as the raw bytes of its UTF-16 text in both
 * directions.
 */
#include "wlan/rvwlv/sim_wlan_api.h"

#include <algorithm>
#include <cstring>

#include "platform/core/text.h"

namespace airhop::wlan {
namespace {

namespace sim = platform::wlan;

// Capability bits that GetNetworkBssList ORs into usCapabilityInformation: ESS or IBSS by BSS
// type, plus privacy when the BSS is secured.
constexpr std::uint16_t kCapabilityEss = 0x0001;
constexpr std::uint16_t kCapabilityIbss = 0x0002;
constexpr std::uint16_t kCapabilityPrivacy = 0x0010;
// Reported unchanged as the beacon period of every BSS entry.
constexpr std::uint16_t kBeaconPeriod = 100;
// Copied into every BSS entry's rate set; its size in bytes, not its element count, becomes
// uRateSetLength.
constexpr USHORT kRates[] = {0x8002, 0x8004, 0x800B, 0x8016, 0x000C, 0x0012, 0x0018, 0x0024};  // 0.5 Mbps units

// Copies at most kDot11SsidMaxLength bytes of the SSID, cutting longer ones; no terminator is
// written because uSSIDLength carries the length.
DOT11_SSID Dot11Ssid(const sim::Ssid& ssid) {
  DOT11_SSID out{};
  out.uSSIDLength = static_cast<ULONG>(std::min<std::size_t>(ssid.size(), kDot11SsidMaxLength));
  std::memcpy(out.ucSSID, ssid.data(), out.uSSIDLength);
  return out;
}

// Converts a UTF-8 name to UTF-16 and always terminates it, so at most kWlanMaxNameLength - 1 code
// units fit and the rest is dropped.
void CopyName(const std::string& utf8, WCHAR (&out)[kWlanMaxNameLength]) {
  const std::u16string wide = platform::Utf8ToUtf16(utf8);
  const std::size_t n = std::min<std::size_t>(wide.size(), kWlanMaxNameLength - 1);
  std::copy_n(wide.begin(), n, out);
  out[n] = u'\0';
}

// Maps the simulation's security enum: WPA2-PSK gives RSNA-PSK, anything else (WEP and none
// included) gives open authentication.
DWORD AuthAlgorithm(sim::Security s) {
  return s == sim::Security::kWpa2Psk ? kDot11AuthAlgoRsnaPsk : kDot11AuthAlgo80211Open;
}
DWORD CipherAlgorithm(sim::Security s) {
  return s == sim::Security::kWpa2Psk ? kDot11CipherAlgoCcmp
         : s == sim::Security::kWep   ? kDot11CipherAlgoWep
                                      : kDot11CipherAlgoNone;
}
// Same mapping from the text values of the current connection: "WPA2PSK" and "shared" are
// recognised, and any other text, empty included, reads as open; CipherAlgorithmOf likewise falls
// back to none.
DWORD AuthAlgorithmOf(const std::string& authentication) {
  return authentication == "WPA2PSK" ? kDot11AuthAlgoRsnaPsk
         : authentication == "shared" ? kDot11AuthAlgo80211SharedKey
                                      : kDot11AuthAlgo80211Open;
}
DWORD CipherAlgorithmOf(const std::string& encryption) {
  return encryption == "AES" ? kDot11CipherAlgoCcmp : encryption == "WEP" ? kDot11CipherAlgoWep : kDot11CipherAlgoNone;
}

// Replaces the vector's contents with the record's raw bytes, sizing it to exactly sizeof record,
// e.g. 4 bytes for a DWORD.
template <typename T>
void PutRecord(const T& record, std::vector<std::uint8_t>* data) {
  data->resize(sizeof record);
  std::memcpy(data->data(), &record, sizeof record);
}

// Reinterprets UTF-16 text as its bytes in machine order, two per code unit, so u"ab" becomes 4
// bytes; GetProfile undoes this.
std::string Utf16Bytes(std::u16string_view text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
}

}  // namespace

// Returns the client owned by the map, or nullptr for a handle that was never opened or has been
// closed.
sim::SimClient* SimWlanApi::Client(WlanHandle handle) {
  auto it = clients_.find(handle);
  return it == clients_.end() ? nullptr : it->second.get();
}

DWORD SimWlanApi::OpenHandle(DWORD clientVersion, DWORD* negotiatedVersion, WlanHandle* handle) {
  // Only version 1 and kWlanApiVersion2 are accepted, and the requested version is echoed back as
  // the negotiated one.
  if (clientVersion != kWlanApiVersion2 && clientVersion != 1) return kErrorNotSupported;
  auto client = std::make_unique<sim::SimClient>();
  WlanHandle h = 0;
  // The handle number comes from the client's own ApiOpen; on failure the new client is destroyed
  // and neither output is written.
  if (DWORD error = client->ApiOpen(&h)) return error;
  clients_[h] = std::move(client);
  *negotiatedVersion = clientVersion;
  *handle = h;
  return kErrorSuccess;
}

DWORD SimWlanApi::CloseHandle(WlanHandle handle) {
  auto it = clients_.find(handle);
  if (it == clients_.end()) return kErrorInvalidHandle;
  // ApiClose's error is what the caller gets back, but the entry is erased whatever it reports.
  DWORD error = it->second->ApiClose(handle);
  clients_.erase(it);  // the connection goes too, which closes the handle in any case
  return error;
}

DWORD SimWlanApi::Scan(WlanHandle handle, const InterfaceId& iface) {
  auto* c = Client(handle);
  return c ? c->Scan(handle, iface) : kErrorInvalidHandle;
}

DWORD SimWlanApi::GetAvailableNetworkList(WlanHandle handle, const InterfaceId& iface, DWORD flags,
                                          std::vector<WLAN_AVAILABLE_NETWORK>* networks) {
  auto* c = Client(handle);
  if (c == nullptr) return kErrorInvalidHandle;
  std::vector<sim::NetworkView> list;
  // The caller's vector is cleared only after the listing succeeds, so an error leaves its old
  // contents in place.
  if (DWORD error = c->ListNetworks(handle, iface, &list)) return error;
  networks->clear();
  for (const sim::NetworkView& n : list) {
    WLAN_AVAILABLE_NETWORK a{};
    CopyName(n.profileName, a.strProfileName);
    a.dot11Ssid = Dot11Ssid(n.ssid);
    a.dot11BssType = static_cast<DWORD>(n.type);
    a.uNumberOfBssids = n.bssCount;
    // Every listed network is reported as connectable, with a single ERP PHY type.
    a.bNetworkConnectable = 1;
    a.uNumberOfPhyTypes = 1;
    a.dot11PhyTypes[0] = kDot11PhyTypeErp;
    a.wlanSignalQuality = sim::QualityFromRssi(n.rssi);
    a.bSecurityEnabled = n.security != sim::Security::kNone;
    a.dot11DefaultAuthAlgorithm = AuthAlgorithm(n.security);
    a.dot11DefaultCipherAlgorithm = CipherAlgorithm(n.security);
    // Example: a connected network with profile name "home" gets both
    // kWlanAvailableNetworkConnected and kWlanAvailableNetworkHasProfile; an unconnected one
    // without a profile name gets neither.
    a.dwFlags = (n.connected ? kWlanAvailableNetworkConnected : 0) |
                (n.profileName.empty() ? 0 : kWlanAvailableNetworkHasProfile);
    networks->push_back(a);
  }
  return kErrorSuccess;
}

DWORD SimWlanApi::GetNetworkBssList(WlanHandle handle, const InterfaceId& iface, const DOT11_SSID* ssid,
                                    DWORD bssType, BOOL securityEnabled, std::vector<WLAN_BSS_ENTRY>* entries) {
  auto* c = Client(handle);
  if (c == nullptr) return kErrorInvalidHandle;
  std::vector<sim::BssView> list;
  if (DWORD error = c->ListBss(handle, iface, &list)) return error;
  entries->clear();
  for (const sim::BssView& b : list) {
    // A given SSID filter compares its first uSSIDLength bytes, clamped to kDot11SsidMaxLength,
    // with the BSS's SSID byte for byte; a null filter keeps every BSS.
    if (ssid != nullptr && std::string_view(reinterpret_cast<const char*>(ssid->ucSSID),
                                            std::min<ULONG>(ssid->uSSIDLength, kDot11SsidMaxLength)) != b.ssid)
      continue;
    // kDot11BssTypeAny passes every type; any other value must equal the BSS's type exactly.
    if (bssType != kDot11BssTypeAny && bssType != static_cast<DWORD>(b.type)) continue;
    // With securityEnabled set, open BSSs are dropped; unset keeps secured and open ones alike.
    if (securityEnabled && b.security == sim::Security::kNone) continue;
    WLAN_BSS_ENTRY e{};
    e.dot11Ssid = Dot11Ssid(b.ssid);
    std::memcpy(e.dot11Bssid, b.bssid.data(), 6);
    e.dot11BssType = static_cast<DWORD>(b.type);
    // Frequency picks the PHY type: 5180 MHz gives OFDM, 2437 MHz gives ERP.
    e.dot11BssPhyType = b.frequencyMhz >= 5000 ? kDot11PhyTypeOfdm : kDot11PhyTypeErp;
    e.lRssi = b.rssi;
    e.uLinkQuality = sim::QualityFromRssi(b.rssi);
    e.bInRegDomain = 1;
    e.usBeaconPeriod = kBeaconPeriod;
    // Example: a secured BSS that is not kIndependent gets kCapabilityEss | kCapabilityPrivacy =
    // 0x0011, and an open kIndependent one gets 0x0002.
    e.usCapabilityInformation = static_cast<USHORT>((b.type == sim::BssType::kIndependent ? kCapabilityIbss : kCapabilityEss) |
                                                    (b.security != sim::Security::kNone ? kCapabilityPrivacy : 0));
    // MHz times 1000 gives kHz, e.g. 2412 becomes 2412000.
    e.ulChCenterFrequency = b.frequencyMhz * 1000;
    // sizeof kRates counts bytes: eight USHORTs give 16.
    e.wlanRateSet.uRateSetLength = sizeof kRates;
    std::copy(std::begin(kRates), std::end(kRates), e.wlanRateSet.usRateSet);
    entries->push_back(e);
  }
  return kErrorSuccess;
}

DWORD SimWlanApi::QueryInterface(WlanHandle handle, const InterfaceId& iface, DWORD opcode,
                                 std::vector<std::uint8_t>* data) {
  auto* c = Client(handle);
  if (c == nullptr) return kErrorInvalidHandle;
  sim::InterfaceView v;
  // The whole interface view is fetched before the opcode is checked, so a failing query returns
  // its own error even for an unsupported opcode.
  if (DWORD error = c->QueryInterface(handle, iface, &v)) return error;
  switch (opcode) {
    case kWlanIntfOpcodeAutoconfEnabled:
      PutRecord(BOOL{v.autoconf ? 1 : 0}, data);
      return kErrorSuccess;
    case kWlanIntfOpcodeInterfaceState:
      PutRecord(static_cast<DWORD>(v.state), data);
      return kErrorSuccess;
    case kWlanIntfOpcodeRadioState: {
      WLAN_RADIO_STATE r{};
      // At most kWlanMaxPhyIndex PHYs are reported, and each entry's PHY index is its position in
      // the view's list.
      r.dwNumberOfPhys = static_cast<DWORD>(std::min<std::size_t>(v.phys.size(), kWlanMaxPhyIndex));
      for (DWORD i = 0; i < r.dwNumberOfPhys; ++i)
        r.PhyRadioState[i] = {i, static_cast<DWORD>(v.phys[i].software), static_cast<DWORD>(v.phys[i].hardware)};
      PutRecord(r, data);
      return kErrorSuccess;
    }
    case kWlanIntfOpcodeCurrentConnection: {
      WLAN_CONNECTION_ATTRIBUTES a{};
      a.isState = static_cast<DWORD>(v.state);
      a.wlanConnectionMode = static_cast<DWORD>(v.mode);
      CopyName(v.profileName, a.strProfileName);
      a.wlanAssociationAttributes.dot11Ssid = Dot11Ssid(v.ssid);
      a.wlanAssociationAttributes.dot11BssType = static_cast<DWORD>(v.type);
      std::memcpy(a.wlanAssociationAttributes.dot11Bssid, v.bssid.data(), 6);
      a.wlanAssociationAttributes.dot11PhyType = kDot11PhyTypeErp;
      // With an empty SSID the signal quality is forced to 0 instead of being derived from rssi.
      a.wlanAssociationAttributes.wlanSignalQuality = v.ssid.empty() ? 0 : sim::QualityFromRssi(v.rssi);
      a.wlanSecurityAttributes.bSecurityEnabled = v.security != sim::Security::kNone;
      // Authentication and cipher come from the view's text fields, not from its security enum,
      // which only sets bSecurityEnabled.
      a.wlanSecurityAttributes.dot11AuthAlgorithm = AuthAlgorithmOf(v.authentication);
      a.wlanSecurityAttributes.dot11CipherAlgorithm = CipherAlgorithmOf(v.encryption);
      PutRecord(a, data);
      return kErrorSuccess;
    }
    case kWlanIntfOpcodeRssi:
      // RSSI is only answered while connected; in any other state data is left untouched.
      if (v.state != sim::InterfaceState::kConnected) return kErrorInvalidState;
      PutRecord(LONG{v.rssi}, data);
      return kErrorSuccess;
    default:
      // Unknown opcodes leave data untouched.
      return kErrorNotSupported;
  }
}

DWORD SimWlanApi::SetInterface(WlanHandle handle, const InterfaceId& iface, DWORD opcode, const void* data,
                               DWORD size) {
  auto* c = Client(handle);
  if (c == nullptr) return kErrorInvalidHandle;
  // A null buffer is rejected before the opcode is looked at.
  if (data == nullptr) return kErrorInvalidParameter;
  if (opcode == kWlanIntfOpcodeAutoconfEnabled) {
    // The size must match a BOOL exactly; any nonzero value turns autoconfiguration on.
    if (size != sizeof(BOOL)) return kErrorInvalidParameter;
    BOOL on = 0;
    std::memcpy(&on, data, sizeof on);
    return c->SetAutoconf(handle, iface, on != 0);
  }
  if (opcode == kWlanIntfOpcodeRadioState) {
    // The payload must be exactly one WLAN_PHY_RADIO_STATE; only its PHY index and software state
    // are passed on.
    if (size != sizeof(WLAN_PHY_RADIO_STATE)) return kErrorInvalidParameter;
    WLAN_PHY_RADIO_STATE state;
    std::memcpy(&state, data, sizeof state);
    // Software can switch only the software radio; the hardware switch stays as it is.
    if (state.dot11SoftwareRadioState != kDot11RadioStateOn && state.dot11SoftwareRadioState != kDot11RadioStateOff)
      return kErrorInvalidParameter;
    return c->SetRadio(handle, iface, state.dwPhyIndex, static_cast<sim::RadioState>(state.dot11SoftwareRadioState));
  }
  return kErrorNotSupported;
}

DWORD SimWlanApi::Connect(WlanHandle handle, const InterfaceId& iface, const WlanConnectionParameters& p) {
  auto* c = Client(handle);
  if (c == nullptr) return kErrorInvalidHandle;
  // bssType must lie between kDot11BssTypeInfrastructure and kDot11BssTypeAny and the mode must
  // not exceed kWlanConnectionModeAuto; the switch below then rejects any mode it does not list.
  if (p.bssType < kDot11BssTypeInfrastructure || p.bssType > kDot11BssTypeAny ||
      p.connectionMode > kWlanConnectionModeAuto)
    return kErrorInvalidParameter;
  // Only one of name, xml and ssid is filled, chosen by mode; the other two reach the client
  // empty.
  std::string name, xml;
  sim::Ssid ssid;
  switch (p.connectionMode) {
    case kWlanConnectionModeProfile:
      name = platform::Utf16ToUtf8(p.profile);
      break;
    case kWlanConnectionModeTemporaryProfile:
      // A temporary profile's XML is passed as raw UTF-16 bytes, not converted to UTF-8 like a
      // profile name.
      xml = Utf16Bytes(p.profile);
      break;
    case kWlanConnectionModeDiscoverySecure:
    case kWlanConnectionModeDiscoveryUnsecure:
      // Discovery modes need an SSID, whose length is clamped as in Dot11Ssid.
      if (!p.ssid) return kErrorInvalidParameter;
      ssid.assign(reinterpret_cast<const char*>(p.ssid->ucSSID), std::min<ULONG>(p.ssid->uSSIDLength, kDot11SsidMaxLength));
      break;
    default:
      return kErrorInvalidParameter;
  }
  return c->Connect(handle, iface, static_cast<sim::ConnectionMode>(p.connectionMode), name, xml, ssid,
                    static_cast<sim::BssType>(p.bssType));
}

DWORD SimWlanApi::Disconnect(WlanHandle handle, const InterfaceId& iface) {
  auto* c = Client(handle);
  return c ? c->Disconnect(handle, iface) : kErrorInvalidHandle;
}

DWORD SimWlanApi::GetProfile(WlanHandle handle, const InterfaceId& iface, std::u16string_view name,
                             std::u16string* xml) {
  auto* c = Client(handle);
  if (c == nullptr) return kErrorInvalidHandle;
  std::string bytes;
  if (DWORD error = c->GetProfile(handle, iface, platform::Utf16ToUtf8(name), &bytes)) return error;
  // The byte string is read back as UTF-16 code units: 10 bytes give 5 units, and an odd trailing
  // byte is dropped.
  xml->assign(bytes.size() / sizeof(char16_t), u'\0');
  std::memcpy(xml->data(), bytes.data(), xml->size() * sizeof(char16_t));
  return kErrorSuccess;
}

DWORD SimWlanApi::SetProfile(WlanHandle handle, const InterfaceId& iface, DWORD flags, std::u16string_view xml,
                             BOOL overwrite, DWORD* reasonCode) {
  auto* c = Client(handle);
  if (c == nullptr) return kErrorInvalidHandle;
  if (flags != 0) return kErrorNotSupported;  // only the all-users store exists
  // The reason code is zeroed before the call, so it reads 0 even when storing fails.
  if (reasonCode != nullptr) *reasonCode = 0;
  return c->SetProfile(handle, iface, Utf16Bytes(xml), overwrite != 0);
}

}  // namespace airhop::wlan
