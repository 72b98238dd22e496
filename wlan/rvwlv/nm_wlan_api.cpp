/*
 * Implements IWlanApi over NetworkManager, with one nm::Client per open handle held in clients_.
 * Each call finds the Wi-Fi device named by the interface, reads its access points and the Wi-Fi
 * connections, and maps them into WLAN API records. Connections the suite creates are kept in
 * memory only. They are tagged with user data: the owner key holds the interface, and the previous
 * key holds the UUID of the connection to return to. Connect and SetProfile write these tags
 * through OwnerRecord, and Disconnect reads them to delete the suite's connections and restore the
 * adapter's earlier state. Profiles cross the boundary as ProfileSpec through the nm_profile
 * conversions.
 */
#include "wlan/rvwlv/nm_wlan_api.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/core/text.h"
#include "platform/wlan/profile_xml.h"
#include "wlan/rvwlv/nm_profile.h"

namespace airhop::wlan {
namespace {

namespace nm = platform::nm;
namespace sim = platform::wlan;

constexpr char kSecurity[] = "802-11-wireless-security";
constexpr std::uint16_t kCapabilityEss = 0x0001;
constexpr std::uint16_t kCapabilityIbss = 0x0002;
constexpr std::uint16_t kCapabilityPrivacy = 0x0010;

// kTimedOut, kFailed and any value not listed all become kErrorGenFailure.
DWORD ToWin(nm::Error e) {
  switch (e) {
    case nm::Error::kNone: return kErrorSuccess;
    case nm::Error::kNoService: return kErrorServiceNotActive;
    case nm::Error::kDenied: return kErrorAccessDenied;
    case nm::Error::kNotFound: return kErrorNotFound;
    case nm::Error::kInvalid: return kErrorInvalidParameter;
    case nm::Error::kTimedOut:
    case nm::Error::kFailed: break;
  }
  return kErrorGenFailure;
}

enum class ApSecurity { kNone, kWep, kPsk, kEnterprise };

// PSK in either the WPA or the RSN flags wins over 802.1X. An AP offering both is treated as PSK.
// The privacy flag without WPA or RSN key management means WEP.
ApSecurity SecurityOf(const nm::AccessPoint& ap) {
  const std::uint32_t both = ap.wpaFlags | ap.rsnFlags;
  if (both & nm::kApSecKeyMgmtPsk) return ApSecurity::kPsk;
  if (both & nm::kApSecKeyMgmt8021x) return ApSecurity::kEnterprise;
  return (ap.flags & nm::kApFlagPrivacy) ? ApSecurity::kWep : ApSecurity::kNone;
}

// Every mode other than ad hoc counts as infrastructure.
DWORD BssTypeOf(const nm::AccessPoint& ap) {
  return ap.mode == nm::kModeAdhoc ? kDot11BssTypeIndependent : kDot11BssTypeInfrastructure;
}

// NetworkManager reports a strength in percent; the WLAN API's quality is 2 x (RSSI + 100).
LONG RssiOf(std::uint8_t strength) { return static_cast<LONG>(strength) / 2 - 100; }

// Only PSK networks report RSNA-PSK and CCMP. WEP and enterprise networks report open
// authentication, and a PSK network using TKIP still reports CCMP.
DWORD AuthOf(ApSecurity s) { return s == ApSecurity::kPsk ? kDot11AuthAlgoRsnaPsk : kDot11AuthAlgo80211Open; }
DWORD CipherOf(ApSecurity s) {
  return s == ApSecurity::kPsk ? kDot11CipherAlgoCcmp : s == ApSecurity::kWep ? kDot11CipherAlgoWep : kDot11CipherAlgoNone;
}

// Bytes beyond the maximum SSID length are dropped. ucSSID gets no terminator, and uSSIDLength
// gives its extent.
DOT11_SSID Dot11Ssid(std::string_view ssid) {
  DOT11_SSID out{};
  out.uSSIDLength = static_cast<ULONG>(std::min<std::size_t>(ssid.size(), kDot11SsidMaxLength));
  std::memcpy(out.ucSSID, ssid.data(), out.uSSIDLength);
  return out;
}

// Converts to UTF-16 and cuts it to leave room for the NUL, so at most kWlanMaxNameLength - 1
// characters survive.
void CopyName(const std::string& utf8, WCHAR (&out)[kWlanMaxNameLength]) {
  const std::u16string wide = platform::Utf8ToUtf16(utf8);
  const std::size_t n = std::min<std::size_t>(wide.size(), kWlanMaxNameLength - 1);
  std::copy_n(wide.begin(), n, out);
  out[n] = u'\0';
}

// Replaces data's contents with the raw bytes of record. T must be trivially copyable for memcpy
// to be valid.
template <typename T>
void PutRecord(const T& record, std::vector<std::uint8_t>* data) {
  data->resize(sizeof record);
  std::memcpy(data->data(), &record, sizeof record);
}

// Any device state not listed here, such as an unmanaged or unavailable device, reads as not
// ready.
DWORD InterfaceStateOf(nm::DeviceState s) {
  switch (s) {
    case nm::DeviceState::kActivated: return kWlanInterfaceStateConnected;
    case nm::DeviceState::kPrepare:
    case nm::DeviceState::kConfig:
    case nm::DeviceState::kIpConfig:
    case nm::DeviceState::kIpCheck:
    case nm::DeviceState::kSecondaries: return kWlanInterfaceStateAssociating;
    case nm::DeviceState::kNeedAuth: return kWlanInterfaceStateAuthenticating;
    case nm::DeviceState::kDeactivating: return kWlanInterfaceStateDisconnecting;
    case nm::DeviceState::kDisconnected:
    case nm::DeviceState::kFailed: return kWlanInterfaceStateDisconnected;
    default: return kWlanInterfaceStateNotReady;
  }
}

// One Wi-Fi connection as read: its object path, its settings without secrets, and the profile
// parsed from them.
struct Known {
  std::string path;
  nm::Settings settings;
  sim::ProfileSpec profile;
};

// NetworkManager's Wi-Fi connections with their profiles (no secrets).
nm::Error WifiConnections(nm::Client* c, std::vector<Known>* out) {
  std::vector<std::string> paths;
  // Only failure to list connections aborts. Out is cleared only after the listing succeeds.
  if (nm::Error e = c->Connections(&paths); e != nm::Error::kNone) return e;
  out->clear();
  for (const std::string& path : paths) {
    Known k;
    k.path = path;
    // A connection whose settings can't be read is skipped rather than failing the whole list.
    if (c->GetSettings(path, &k.settings) != nm::Error::kNone) continue;  // gone meanwhile
    auto profile = ProfileFromSettings(k.settings);
    // Non-Wi-Fi connections and 802.1X ones are dropped, so they never show up as profiles.
    if (!profile) continue;
    k.profile = std::move(*profile);
    out->push_back(std::move(k));
  }
  return nm::Error::kNone;
}

// Returns an empty string both when the user section is missing and when the key is missing.
std::string UserData(const nm::Settings& s, const char* key) {
  const auto* data = nm::Find<nm::StringMap>(s, "user", "data");
  if (data == nullptr) return {};
  auto it = data->find(key);
  return it == data->end() ? std::string() : it->second;
}

// Ownership is per interface. A connection the suite made for another interface does not count
// here.
bool IsOurs(const Known& k, const std::string& iface) { return UserData(k.settings, kNmOwnerKey) == iface; }

const Known* ByPath(const std::vector<Known>& list, const std::string& path) {
  for (const Known& k : list)
    if (k.path == path) return &k;
  return nullptr;
}

// The connection active on the device, when there is one.
const Known* ActiveOn(nm::Client* c, const nm::WifiDevice& d, const std::vector<Known>& list,
                      nm::ActiveConnection* active = nullptr) {
  // "/" is NetworkManager's path for no object, so it means nothing is active.
  if (d.activeConnection.empty() || d.activeConnection == "/") return nullptr;
  nm::ActiveConnection a;
  // active is filled as soon as the lookup succeeds, even if the connection then isn't in list.
  if (c->GetActiveConnection(d.activeConnection, &a) != nm::Error::kNone) return nullptr;
  if (active) *active = a;
  // Null when the active connection is not among list, for example a wired or 802.1X connection.
  return ByPath(list, a.connection);
}

// The strongest access point of the network, preferring the one NetworkManager names.
const nm::AccessPoint* NetworkAp(const std::vector<nm::AccessPoint>& aps, const sim::ProfileSpec& p,
                                 const std::string& preferred) {
  const nm::AccessPoint* best = nullptr;
  const DWORD type = p.type == sim::BssType::kIndependent ? kDot11BssTypeIndependent : kDot11BssTypeInfrastructure;
  for (const nm::AccessPoint& ap : aps) {
    // The SSID and BSS type must match. Security is not compared.
    if (ap.ssid != p.ssid || BssTypeOf(ap) != type) continue;
    // The AP NetworkManager names is returned at once, even if another is stronger. Without it,
    // the strongest wins; of two APs at 40 and 70, the 70 one is chosen.
    if (ap.path == preferred) return &ap;
    if (best == nullptr || ap.strength > best->strength) best = &ap;
  }
  return best;
}

// The user data that marks a connection as the suite's, with what to give back at the end: the
// connection active now, or what the suite's connection active now (or any other of the suite's)
// recorded.
nm::StringMap OwnerRecord(nm::Client* c, const nm::WifiDevice& d, const std::vector<Known>& known,
                          const std::string& iface) {
  std::string previous;
  // If the user's connection with UUID U is active, previous becomes U. If the suite's own
  // connection is active, the UUID it recorded is carried on, so repeated Connects still lead back
  // to the user's connection.
  if (const Known* active = ActiveOn(c, d, known); active && !IsOurs(*active, iface))
    previous = nm::TextOf(active->settings, "connection", "uuid");
  else if (active)
    previous = UserData(active->settings, kNmPreviousKey);
  // Used only when the active connection gave nothing: the first of the suite's connections that
  // recorded a previous UUID supplies it.
  for (const Known& k : known)
    if (previous.empty() && IsOurs(k, iface)) previous = UserData(k.settings, kNmPreviousKey);
  nm::StringMap data{{kNmOwnerKey, iface}};
  // An empty previous is left out, and Disconnect then falls back to re-enabling autoconnect.
  if (!previous.empty()) data[kNmPreviousKey] = previous;
  return data;
}

}  // namespace

nm::Client* NmWlanApi::Client(WlanHandle handle) {
  auto it = clients_.find(handle);
  // Null for an unknown or already closed handle. Every method checks for this first.
  return it == clients_.end() ? nullptr : it->second.get();
}

DWORD NmWlanApi::OpenHandle(DWORD clientVersion, DWORD* negotiatedVersion, WlanHandle* handle) {
  // Only versions 1 and 2 are accepted, and the version the client asked for is echoed back as
  // negotiated.
  if (clientVersion != kWlanApiVersion2 && clientVersion != 1) return kErrorNotSupported;
  auto client = std::make_unique<nm::Client>();
  // A client that fails to open is discarded, and no handle number is used.
  if (nm::Error e = client->Open(); e != nm::Error::kNone) return ToWin(e);
  // Numbers come from next_ and are never given out twice while this object lives.
  const WlanHandle h = next_++;
  clients_[h] = std::move(client);
  *negotiatedVersion = clientVersion;
  *handle = h;
  return kErrorSuccess;
}

DWORD NmWlanApi::CloseHandle(WlanHandle handle) {
  // erase returns the count removed: 1 for a known handle and 0 otherwise. The client is destroyed
  // with its entry.
  return clients_.erase(handle) ? kErrorSuccess : kErrorInvalidHandle;
}

DWORD NmWlanApi::Scan(WlanHandle handle, const InterfaceId& iface) {
  auto* c = Client(handle);
  if (c == nullptr) return kErrorInvalidHandle;
  nm::WifiDevice d;
  if (nm::Error e = c->FindWifiDevice(iface, &d); e != nm::Error::kNone) return ToWin(e);
  // Waits up to scanTimeoutMs_ for NetworkManager to report the scan.
  const nm::Error e = c->RequestScan(d.path, scanTimeoutMs_);
  // A scan that does not finish in time leaves the last list, as a scan still under way does on
  // Windows; only a refusal is an error.
  return e == nm::Error::kTimedOut ? kErrorSuccess : ToWin(e);
}

// Lists only networks with a visible AP. The flags argument is not consulted, so a stored profile
// with no AP in range gives no entry.
DWORD NmWlanApi::GetAvailableNetworkList(WlanHandle handle, const InterfaceId& iface, DWORD,
                                         std::vector<WLAN_AVAILABLE_NETWORK>* networks) {
  auto* c = Client(handle);
  if (c == nullptr) return kErrorInvalidHandle;
  nm::WifiDevice d;
  std::vector<nm::AccessPoint> aps;
  std::vector<Known> known;
  if (nm::Error e = c->FindWifiDevice(iface, &d); e != nm::Error::kNone) return ToWin(e);
  if (nm::Error e = c->AccessPoints(d.path, &aps); e != nm::Error::kNone) return ToWin(e);
  if (nm::Error e = WifiConnections(c, &known); e != nm::Error::kNone) return ToWin(e);
  // The connected flag is set only once the device is fully activated. While it is associating,
  // the network shows at most as having a profile.
  const Known* active = d.state == nm::DeviceState::kActivated ? ActiveOn(c, d, known) : nullptr;

  networks->clear();
  for (const nm::AccessPoint& ap : aps) {
    const ApSecurity security = SecurityOf(ap);
    const bool secured = security != ApSecurity::kNone;
    // One entry per network: SSID, BSS type and whether it is secured.
    auto same = std::find_if(networks->begin(), networks->end(), [&](const WLAN_AVAILABLE_NETWORK& n) {
      // Entries are keyed on SSID bytes, BSS type and whether security is on. A secured and an
      // open network with the same SSID stay separate.
      return std::string_view(reinterpret_cast<const char*>(n.dot11Ssid.ucSSID), n.dot11Ssid.uSSIDLength) == ap.ssid &&
             n.dot11BssType == BssTypeOf(ap) && (n.bSecurityEnabled != 0) == secured;
    });
    if (same != networks->end()) {
      ++same->uNumberOfBssids;
      // For example, APs at 40 and 70 for one network give uNumberOfBssids 2 and quality 70.
      same->wlanSignalQuality = std::max<ULONG>(same->wlanSignalQuality, ap.strength);
      continue;
    }
    WLAN_AVAILABLE_NETWORK a{};
    a.dot11Ssid = Dot11Ssid(ap.ssid);
    a.dot11BssType = BssTypeOf(ap);
    a.uNumberOfBssids = 1;
    // Enterprise networks are listed but marked not connectable. The profiles here cannot carry
    // 802.1X.
    a.bNetworkConnectable = security == ApSecurity::kEnterprise ? 0 : 1;
    a.uNumberOfPhyTypes = 1;
    // For example, 2437 MHz gives ERP and 5180 MHz gives OFDM.
    a.dot11PhyTypes[0] = ap.frequencyMhz >= 5000 ? kDot11PhyTypeOfdm : kDot11PhyTypeErp;
    a.wlanSignalQuality = std::min<ULONG>(ap.strength, 100);
    a.bSecurityEnabled = secured;
    a.dot11DefaultAuthAlgorithm = AuthOf(security);
    a.dot11DefaultCipherAlgorithm = CipherOf(security);
    const DWORD type = a.dot11BssType;
    auto matches = [&](const Known& k) {
      const DWORD ktype = k.profile.type == sim::BssType::kIndependent ? kDot11BssTypeIndependent
                                                                       : kDot11BssTypeInfrastructure;
      return k.profile.ssid == ap.ssid && ktype == type;
    };
    // Security is not compared when matching a profile. A profile can name both the secured and
    // the open entry for one SSID, but only the active one's entry gets Connected.
    if (active != nullptr && matches(*active)) {
      a.dwFlags |= kWlanAvailableNetworkConnected | kWlanAvailableNetworkHasProfile;
      CopyName(active->profile.name, a.strProfileName);
    } else if (auto k = std::find_if(known.begin(), known.end(), matches); k != known.end()) {
      a.dwFlags |= kWlanAvailableNetworkHasProfile;
      CopyName(k->profile.name, a.strProfileName);
    }
    networks->push_back(a);
  }
  return kErrorSuccess;
}

DWORD NmWlanApi::GetNetworkBssList(WlanHandle handle, const InterfaceId& iface, const DOT11_SSID* ssid, DWORD bssType,
                                   BOOL securityEnabled, std::vector<WLAN_BSS_ENTRY>* entries) {
  auto* c = Client(handle);
  if (c == nullptr) return kErrorInvalidHandle;
  nm::WifiDevice d;
  std::vector<nm::AccessPoint> aps;
  if (nm::Error e = c->FindWifiDevice(iface, &d); e != nm::Error::kNone) return ToWin(e);
  if (nm::Error e = c->AccessPoints(d.path, &aps); e != nm::Error::kNone) return ToWin(e);
  entries->clear();
  for (const nm::AccessPoint& ap : aps) {
    // A null ssid matches every AP. The caller's length is capped so the view never reads past
    // ucSSID.
    if (ssid != nullptr && std::string_view(reinterpret_cast<const char*>(ssid->ucSSID),
                                            std::min<ULONG>(ssid->uSSIDLength, kDot11SsidMaxLength)) != ap.ssid)
      continue;
    if (bssType != kDot11BssTypeAny && bssType != BssTypeOf(ap)) continue;
    const bool secured = SecurityOf(ap) != ApSecurity::kNone;
    // securityEnabled set keeps only secured APs. When it is clear, both kinds pass.
    if (securityEnabled && !secured) continue;
    WLAN_BSS_ENTRY e{};
    e.dot11Ssid = Dot11Ssid(ap.ssid);
    std::memcpy(e.dot11Bssid, ap.bssid.data(), 6);
    e.dot11BssType = BssTypeOf(ap);
    e.dot11BssPhyType = ap.frequencyMhz >= 5000 ? kDot11PhyTypeOfdm : kDot11PhyTypeErp;
    e.lRssi = RssiOf(ap.strength);
    e.uLinkQuality = std::min<ULONG>(ap.strength, 100);
    e.bInRegDomain = 1;
    // A fixed beacon period of 100 is reported whatever the AP uses.
    e.usBeaconPeriod = 100;
    e.usCapabilityInformation = static_cast<USHORT>((ap.mode == nm::kModeAdhoc ? kCapabilityIbss : kCapabilityEss) |
                                                    (secured ? kCapabilityPrivacy : 0));
    // MHz to kHz: 2412 becomes 2412000.
    e.ulChCenterFrequency = ap.frequencyMhz * 1000;
    entries->push_back(e);
  }
  return kErrorSuccess;
}

DWORD NmWlanApi::QueryInterface(WlanHandle handle, const InterfaceId& iface, DWORD opcode,
                                std::vector<std::uint8_t>* data) {
  auto* c = Client(handle);
  if (c == nullptr) return kErrorInvalidHandle;
  nm::WifiDevice d;
  if (nm::Error e = c->FindWifiDevice(iface, &d); e != nm::Error::kNone) return ToWin(e);
  switch (opcode) {
    case kWlanIntfOpcodeAutoconfEnabled:
      // This reads the device's autoconnect, which SetInterface with the same opcode writes.
      PutRecord(BOOL{d.autoconnect ? 1 : 0}, data);
      return kErrorSuccess;
    case kWlanIntfOpcodeInterfaceState:
      PutRecord(InterfaceStateOf(d.state), data);
      return kErrorSuccess;
    case kWlanIntfOpcodeRadioState: {
      bool software = false, hardware = false;
      if (nm::Error e = c->WirelessEnabled(&software, &hardware); e != nm::Error::kNone) return ToWin(e);
      // NetworkManager has one switch for all radios: one PHY.
      WLAN_RADIO_STATE r{};
      r.dwNumberOfPhys = 1;
      // Only PHY 0, with its software state then its hardware state. SetInterface accepts only
      // this index.
      r.PhyRadioState[0] = {0, software ? kDot11RadioStateOn : kDot11RadioStateOff,
                            hardware ? kDot11RadioStateOn : kDot11RadioStateOff};
      PutRecord(r, data);
      return kErrorSuccess;
    }
    case kWlanIntfOpcodeCurrentConnection:
    case kWlanIntfOpcodeRssi: {
      std::vector<Known> known;
      std::vector<nm::AccessPoint> aps;
      if (nm::Error e = WifiConnections(c, &known); e != nm::Error::kNone) return ToWin(e);
      if (nm::Error e = c->AccessPoints(d.path, &aps); e != nm::Error::kNone) return ToWin(e);
      nm::ActiveConnection active;
      const Known* current = ActiveOn(c, d, known, &active);
      const DWORD state = InterfaceStateOf(d.state);
      // The AP is sought only for a connection the suite knows, preferring the specific object of
      // the active connection.
      const nm::AccessPoint* ap = current ? NetworkAp(aps, current->profile, active.specificObject) : nullptr;
      if (opcode == kWlanIntfOpcodeRssi) {
        // RSSI needs a fully connected device and a matching AP in the scan list. Otherwise the
        // call fails instead of returning a guessed value.
        if (state != kWlanInterfaceStateConnected || ap == nullptr) return kErrorInvalidState;
        PutRecord(LONG{RssiOf(ap->strength)}, data);
        return kErrorSuccess;
      }
      WLAN_CONNECTION_ATTRIBUTES a{};
      a.isState = state;
      if (current != nullptr) {
        const sim::ProfileSpec& p = current->profile;
        // The suite's own connections report temporary-profile mode, and the user's report profile
        // mode.
        a.wlanConnectionMode = IsOurs(*current, iface) ? kWlanConnectionModeTemporaryProfile : kWlanConnectionModeProfile;
        CopyName(p.name, a.strProfileName);
        a.wlanAssociationAttributes.dot11Ssid = Dot11Ssid(p.ssid);
        a.wlanAssociationAttributes.dot11BssType =
            p.type == sim::BssType::kIndependent ? kDot11BssTypeIndependent : kDot11BssTypeInfrastructure;
        // The PHY type is always reported as ERP here, whatever the AP's band.
        a.wlanAssociationAttributes.dot11PhyType = kDot11PhyTypeErp;
        if (ap != nullptr) {
          std::memcpy(a.wlanAssociationAttributes.dot11Bssid, ap->bssid.data(), 6);
          a.wlanAssociationAttributes.wlanSignalQuality = std::min<ULONG>(ap->strength, 100);
        }
        a.wlanSecurityAttributes.bSecurityEnabled = p.encryption != "none";
        a.wlanSecurityAttributes.dot11AuthAlgorithm =
            p.authentication == "WPA2PSK" || p.authentication == "WPAPSK" ? kDot11AuthAlgoRsnaPsk
            : p.authentication == "shared"                                 ? kDot11AuthAlgo80211SharedKey
                                                                           : kDot11AuthAlgo80211Open;
        // Any encryption other than WEP or none, TKIP included, reports CCMP.
        a.wlanSecurityAttributes.dot11CipherAlgorithm = p.encryption == "WEP"   ? kDot11CipherAlgoWep
                                                        : p.encryption == "none" ? kDot11CipherAlgoNone
                                                                                 : kDot11CipherAlgoCcmp;
      }
      PutRecord(a, data);
      return kErrorSuccess;
    }
    default:
      return kErrorNotSupported;
  }
}

DWORD NmWlanApi::SetInterface(WlanHandle handle, const InterfaceId& iface, DWORD opcode, const void* data,
                              DWORD size) {
  auto* c = Client(handle);
  if (c == nullptr) return kErrorInvalidHandle;
  // A null buffer is refused before NetworkManager is asked anything.
  if (data == nullptr) return kErrorInvalidParameter;
  nm::WifiDevice d;
  if (nm::Error e = c->FindWifiDevice(iface, &d); e != nm::Error::kNone) return ToWin(e);
  if (opcode == kWlanIntfOpcodeAutoconfEnabled) {
    // The buffer must hold exactly one BOOL.
    if (size != sizeof(BOOL)) return kErrorInvalidParameter;
    BOOL on = 0;
    std::memcpy(&on, data, sizeof on);
    return ToWin(c->SetDeviceAutoconnect(d.path, on != 0));
  }
  if (opcode == kWlanIntfOpcodeRadioState) {
    if (size != sizeof(WLAN_PHY_RADIO_STATE)) return kErrorInvalidParameter;
    WLAN_PHY_RADIO_STATE state;
    std::memcpy(&state, data, sizeof state);
    // Only PHY 0 exists. The record's hardware state is not applied, since only the software
    // switch can be set.
    if (state.dwPhyIndex != 0) return kErrorInvalidParameter;
    if (state.dot11SoftwareRadioState != kDot11RadioStateOn && state.dot11SoftwareRadioState != kDot11RadioStateOff)
      return kErrorInvalidParameter;
    return ToWin(c->SetWirelessEnabled(state.dot11SoftwareRadioState == kDot11RadioStateOn));
  }
  return kErrorNotSupported;
}

DWORD NmWlanApi::Connect(WlanHandle handle, const InterfaceId& iface, const WlanConnectionParameters& p) {
  auto* c = Client(handle);
  if (c == nullptr) return kErrorInvalidHandle;
  // A BSS type outside infrastructure to any, or a mode past auto, is refused before
  // NetworkManager is contacted.
  if (p.bssType < kDot11BssTypeInfrastructure || p.bssType > kDot11BssTypeAny ||
      p.connectionMode > kWlanConnectionModeAuto)
    return kErrorInvalidParameter;
  nm::WifiDevice d;
  std::vector<Known> known;
  if (nm::Error e = c->FindWifiDevice(iface, &d); e != nm::Error::kNone) return ToWin(e);
  if (nm::Error e = WifiConnections(c, &known); e != nm::Error::kNone) return ToWin(e);

  sim::ProfileSpec profile;
  switch (p.connectionMode) {
    case kWlanConnectionModeProfile: {
      // A connection NetworkManager has is activated as it is.
      const std::string name = platform::Utf16ToUtf8(p.profile);
      auto k = std::find_if(known.begin(), known.end(), [&](const Known& x) { return x.profile.name == name; });
      if (k == known.end()) return kErrorNotFound;
      return ToWin(c->Activate(k->path, d.path, nullptr));
    }
    case kWlanConnectionModeTemporaryProfile: {
      // The XML's UTF-16 code units are handed over as raw bytes, not converted to UTF-8.
      const std::string bytes(reinterpret_cast<const char*>(p.profile.data()), p.profile.size() * sizeof(char16_t));
      auto parsed = sim::ParseProfileXml(bytes);
      if (!std::holds_alternative<sim::ProfileSpec>(parsed)) return kErrorBadProfile;
      profile = std::get<sim::ProfileSpec>(std::move(parsed));
      break;
    }
    case kWlanConnectionModeDiscoverySecure:
    case kWlanConnectionModeDiscoveryUnsecure: {
      // Discovery needs an SSID. A null one is refused.
      if (!p.ssid) return kErrorInvalidParameter;
      const std::string ssid(reinterpret_cast<const char*>(p.ssid->ucSSID),
                             std::min<ULONG>(p.ssid->uSSIDLength, kDot11SsidMaxLength));
      const sim::BssType type =
          p.bssType == kDot11BssTypeIndependent ? sim::BssType::kIndependent : sim::BssType::kInfrastructure;
      const bool secure = p.connectionMode == kWlanConnectionModeDiscoverySecure;
      // The credentials of a secured network come from a connection NetworkManager already has.
      for (const Known& k : known)
        if (k.profile.ssid == ssid && k.profile.type == type &&
            (k.profile.encryption != "none") == secure)
          return ToWin(c->Activate(k.path, d.path, nullptr));
      // A secure discovery with no matching connection fails, because there are no credentials to
      // use. An unsecure one goes on to build an open profile named after the SSID.
      if (secure) return kErrorNotFound;
      profile.name = ssid;
      profile.ssid = ssid;
      profile.type = type;
      break;
    }
    default:
      return kErrorInvalidParameter;
  }

  // An earlier attempt under the same name is replaced.
  const nm::StringMap userData = OwnerRecord(c, d, known, iface);
  for (const Known& k : known)
    if (IsOurs(k, iface) && k.profile.name == profile.name) c->Delete(k.path);
  std::string path;
  // The connection is added in memory only, so it never reaches disk.
  if (nm::Error e = c->AddInMemory(SettingsFromProfile(profile, iface, userData), &path); e != nm::Error::kNone)
    return ToWin(e);
  if (nm::Error e = c->Activate(path, d.path, nullptr); e != nm::Error::kNone) {
    // A connection that fails to activate is removed again, so a failed Connect leaves no trace.
    c->Delete(path);
    return ToWin(e);
  }
  return kErrorSuccess;
}

DWORD NmWlanApi::Disconnect(WlanHandle handle, const InterfaceId& iface) {
  auto* c = Client(handle);
  if (c == nullptr) return kErrorInvalidHandle;
  nm::WifiDevice d;
  std::vector<Known> known;
  if (nm::Error e = c->FindWifiDevice(iface, &d); e != nm::Error::kNone) return ToWin(e);
  if (nm::Error e = WifiConnections(c, &known); e != nm::Error::kNone) return ToWin(e);

  std::string previous;
  bool ours = false;
  // The active connection's previous UUID takes priority. The loop below fills previous only if
  // that gave nothing.
  const Known* active = ActiveOn(c, d, known);
  const bool activeIsOurs = active != nullptr && IsOurs(*active, iface);
  if (activeIsOurs) previous = UserData(active->settings, kNmPreviousKey);
  for (const Known& k : known) {
    if (!IsOurs(k, iface)) continue;
    ours = true;
    if (previous.empty()) previous = UserData(k.settings, kNmPreviousKey);
  }

  // Without a connection of the suite's the adapter is where the WLAN service's own profiles would
  // take it back to after a disconnect; NetworkManager's disconnect would instead keep it off until
  // the user joins again, so the user's connection is left as it is.
  if (!ours) return kErrorSuccess;
  // The first error is kept. Later failures do not overwrite it.
  DWORD result = kErrorSuccess;
  if (activeIsOurs) {
    nm::Error e = c->DisconnectDevice(d.path);
    // kNotFound is accepted, because the device may already have dropped the connection.
    if (e != nm::Error::kNone && e != nm::Error::kNotFound) result = ToWin(e);
  }
  for (const Known& k : known)
    if (IsOurs(k, iface)) {
      nm::Error e = c->Delete(k.path);
      if (e != nm::Error::kNone && e != nm::Error::kNotFound && result == kErrorSuccess) result = ToWin(e);
    }
  // NetworkManager returns to what the adapter had: the connection active before the suite's, or
  // its own choice when there was none (a disconnect stops it choosing until allowed again).
  auto before = std::find_if(known.begin(), known.end(), [&](const Known& k) {
    // An empty previous matches nothing, so without a record this finds no connection.
    return !previous.empty() && nm::TextOf(k.settings, "connection", "uuid") == previous;
  });
  // The suite only stored profiles and never switched away from the user's connection, so no
  // reactivation is needed.
  if (active != nullptr && !activeIsOurs) {
    // The user's own connection is up (the suite stored a profile but never switched): it stays.
  } else if (before != known.end()) {
    nm::Error e = c->Activate(before->path, d.path, nullptr);
    if (e != nm::Error::kNone && result == kErrorSuccess) result = ToWin(e);
  } else {
    // With no earlier connection to return to, autoconnect is turned back on so NetworkManager
    // makes its own choice again.
    c->SetDeviceAutoconnect(d.path, true);
  }
  return result;
}

DWORD NmWlanApi::GetProfile(WlanHandle handle, const InterfaceId& iface, std::u16string_view name,
                            std::u16string* xml) {
  auto* c = Client(handle);
  if (c == nullptr) return kErrorInvalidHandle;
  nm::WifiDevice d;
  std::vector<Known> known;
  if (nm::Error e = c->FindWifiDevice(iface, &d); e != nm::Error::kNone) return ToWin(e);
  if (nm::Error e = WifiConnections(c, &known); e != nm::Error::kNone) return ToWin(e);
  const std::string wanted = platform::Utf16ToUtf8(name);
  // The first connection whose id matches is used. Names are compared after UTF-8 conversion, and
  // the match does not depend on the interface.
  auto k = std::find_if(known.begin(), known.end(), [&](const Known& x) { return x.profile.name == wanted; });
  if (k == known.end()) return kErrorNotFound;
  sim::ProfileSpec profile = k->profile;
  // Only root reads key material, as the WLAN service gives it to administrators only.
  const bool withKey = ::geteuid() == 0 && profile.encryption != "none";
  if (withKey) {
    nm::Settings secrets, merged = k->settings;
    // If reading secrets fails, or the merged settings do not parse, the profile without secrets
    // is rendered instead.
    if (c->GetSecrets(k->path, kSecurity, &secrets) == nm::Error::kNone) {
      nm::Merge(secrets, &merged);
      if (auto withSecrets = ProfileFromSettings(merged)) profile = std::move(*withSecrets);
    }
  }
  *xml = platform::Utf8ToUtf16(sim::RenderProfileXml(profile, withKey));
  return kErrorSuccess;
}

DWORD NmWlanApi::SetProfile(WlanHandle handle, const InterfaceId& iface, DWORD flags, std::u16string_view xml,
                            BOOL overwrite, DWORD* reasonCode) {
  auto* c = Client(handle);
  if (c == nullptr) return kErrorInvalidHandle;
  if (flags != 0) return kErrorNotSupported;  // only the all-users store exists
  // reasonCode is zeroed first and is not changed afterwards.
  if (reasonCode != nullptr) *reasonCode = 0;
  const std::string bytes(reinterpret_cast<const char*>(xml.data()), xml.size() * sizeof(char16_t));
  auto parsed = sim::ParseProfileXml(bytes);
  if (!std::holds_alternative<sim::ProfileSpec>(parsed)) return kErrorBadProfile;
  const sim::ProfileSpec& profile = std::get<sim::ProfileSpec>(parsed);
  nm::WifiDevice d;
  std::vector<Known> known;
  if (nm::Error e = c->FindWifiDevice(iface, &d); e != nm::Error::kNone) return ToWin(e);
  if (nm::Error e = WifiConnections(c, &known); e != nm::Error::kNone) return ToWin(e);
  // Computed before any change, so the new or updated connection records what to give back at
  // Disconnect.
  const nm::StringMap userData = OwnerRecord(c, d, known, iface);
  auto k = std::find_if(known.begin(), known.end(), [&](const Known& x) { return x.profile.name == profile.name; });
  if (k != known.end()) {
    // A connection of the user's is never changed: the suite keeps nothing of its own on disk and
    // would have nothing to give back.
    if (!overwrite || !IsOurs(*k, iface)) return kErrorAlreadyExists;
    nm::Settings settings = SettingsFromProfile(profile, iface, userData);
    // SettingsFromProfile makes a fresh UUID, so the existing one is copied back. Other
    // connections may record this UUID as the previous one to restore.
    settings["connection"]["uuid"] = nm::TextOf(k->settings, "connection", "uuid");
    return ToWin(c->UpdateInMemory(k->path, settings));
  }
  std::string path;
  // The path of the new connection is not kept. Later calls find it again by profile name.
  return ToWin(c->AddInMemory(SettingsFromProfile(profile, iface, userData), &path));
}

}  // namespace airhop::wlan
