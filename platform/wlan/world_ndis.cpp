// The simulated adapters' answers to NDIS 802.11 OIDs, in their published layouts.
#include <cstring>

#include "platform/wlan/ndis_80211.h"
#include "platform/wlan/world.h"

namespace airhop::platform::wlan {
namespace {

// Turns the world's state into the byte layouts of NDIS 802.11 OIDs, and turns OID writes back
// into joins. Queries read an adapter's driver values (infrastructureMode, authenticationMode,
// wepStatus) or its joined network, and build the whole answer before checking it against the
// caller's buffer. Sets of those three values only store them. An SSID or BSSID set turns the
// stored values into a JoinRequest through RequestFromNdis and runs Join, so mode, authentication
// and encryption must be written first. Accepted sets arm the configuration service's take-back,
// and SyncNdisConfig writes native joins back into the same values.
constexpr std::uint32_t kOk = 0;
constexpr std::uint32_t kGenFailure = 31;
constexpr std::uint32_t kNotSupported = 50;
constexpr std::uint32_t kInvalidParameter = 87;
constexpr std::uint32_t kInsufficientBuffer = 122;

// Supported-rates bytes, written both into each item's SupportedRates field and into the rates
// element of its IEs, so the two always agree.
constexpr std::uint8_t kRates[8] = {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24};
// Beacon interval, used both in the fixed IE fields and in the item's Configuration.BeaconPeriod.
constexpr std::uint16_t kBeaconPeriod = 100;

// Copies the value's four bytes in the machine's byte order; the tests read them back as
// little-endian, so 7 becomes the bytes 07 00 00 00.
std::string Dword(std::uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), sizeof value); }

// Reads the first four bytes of a set's data and ignores any beyond them; shorter data is refused,
// so a truncated value is never read.
bool ReadDword(std::string_view data, std::uint32_t* value) {
  if (data.size() < sizeof *value) return false;
  std::memcpy(value, data.data(), sizeof *value);
  return true;
}

// Channel number from a centre frequency. 2484 MHz is the special case 14. Other 2.4 GHz
// frequencies count from 2407 in 5 MHz steps: 2412 gives 1 and 2437 gives 6. 5 GHz frequencies
// count from 5000: 5180 gives 36.
std::uint8_t Channel(std::uint32_t mhz) {
  if (mhz == 2484) return 14;
  if (mhz < 5000) return static_cast<std::uint8_t>((mhz - 2407) / 5);
  return static_cast<std::uint8_t>((mhz - 5000) / 5);
}

// The information elements of a beacon: fixed fields, SSID, rates, channel, and RSN for WPA2.
std::string InformationElements(const BssView& b) {
  // Built in order: 12 bytes of fixed fields, then elements written as id, length and body. For a
  // four-byte SSID that is 12 + 6 + 10 + 3 = 31 bytes, and 22 more for the RSN element of a WPA2
  // network.
  std::string ies;
  ndis::NDIS_802_11_FIXED_IEs fixed{};
  fixed.BeaconInterval = kBeaconPeriod;
  // Capability bits: 0x0002 for an ad hoc BSS and 0x0001 for any other, plus 0x0010 whenever the
  // network has any security.
  fixed.Capabilities = static_cast<std::uint16_t>((b.type == BssType::kIndependent ? 0x0002 : 0x0001) |
                                                  (b.security != Security::kNone ? 0x0010 : 0));
  ies.append(reinterpret_cast<const char*>(&fixed), sizeof fixed);
  // SSID element, id 0; its length byte is the raw SSID size, and the BSSID-list test finds it at
  // offset 12 of the IEs.
  ies += '\x00';
  ies += static_cast<char>(b.ssid.size());
  ies += b.ssid;
  ies += '\x01';
  ies += static_cast<char>(sizeof kRates);
  ies.append(reinterpret_cast<const char*>(kRates), sizeof kRates);
  // Channel element, id 3, one byte long, derived from the frequency by Channel.
  ies += '\x03';
  ies += '\x01';
  ies += static_cast<char>(Channel(b.frequencyMhz));
  // Only WPA2-PSK gets an RSN element; a WEP network shows its security through the privacy
  // capability bit alone.
  if (b.security == Security::kWpa2Psk) {
    static constexpr std::uint8_t kRsn[] = {48, 20, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F,
                                            0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 2, 0, 0};
    ies.append(reinterpret_cast<const char*>(kRsn), sizeof kRsn);
  }
  return ies;
}

std::string BssidItem(const BssView& b) {
  const std::string ies = InformationElements(b);
  ndis::NDIS_WLAN_BSSID_EX_HEADER h{};
  // Rounds the header plus the IEs up to a multiple of four, so the next item starts aligned: 141
  // bytes becomes 144, and 144 stays 144.
  const std::size_t length = (ndis::kWlanBssidExIesOffset + ies.size() + 3) & ~std::size_t{3};
  h.Length = static_cast<std::uint32_t>(length);
  std::memcpy(h.MacAddress, b.bssid.data(), 6);
  h.Ssid.SsidLength = static_cast<std::uint32_t>(b.ssid.size());
  std::memcpy(h.Ssid.Ssid, b.ssid.data(), b.ssid.size());
  // Privacy is 1 for any secured network, as the list test checks for the WPA2 network.
  h.Privacy = b.security != Security::kNone ? 1 : 0;
  h.Rssi = b.rssi;
  // Frequencies of 5000 MHz and up report the 5 GHz OFDM type; every lower frequency reports the
  // 2.4 GHz one.
  h.NetworkTypeInUse = b.frequencyMhz >= 5000 ? ndis::kNdis802_11Ofdm5 : ndis::kNdis802_11Ofdm24;
  h.Configuration.Length = sizeof h.Configuration;
  h.Configuration.BeaconPeriod = kBeaconPeriod;
  // DSConfig is in kHz, so 2412 MHz is reported as 2412000.
  h.Configuration.DSConfig = b.frequencyMhz * 1000;
  h.Configuration.FHConfig.Length = sizeof h.Configuration.FHConfig;
  h.InfrastructureMode = b.type == BssType::kIndependent ? ndis::kNdis802_11Ibss : ndis::kNdis802_11Infrastructure;
  std::memcpy(h.SupportedRates, kRates, sizeof kRates);
  h.IELength = static_cast<std::uint32_t>(ies.size());
  std::string item(reinterpret_cast<const char*>(&h), sizeof h);
  item += ies;
  // Pads with zero bytes up to the rounded length, so a reader stepping by Length lands on the
  // next header.
  item.resize(length, '\0');
  return item;
}

// Maps the driver's authentication value to the name profiles use. Auto-switch counts as open, and
// every value not listed falls to WPANone.
const char* AuthenticationName(std::uint32_t mode) {
  switch (mode) {
    case ndis::kNdis802_11AuthModeOpen:
    case ndis::kNdis802_11AuthModeAutoSwitch: return "open";
    case ndis::kNdis802_11AuthModeShared: return "shared";
    case ndis::kNdis802_11AuthModeWpa: return "WPA";
    case ndis::kNdis802_11AuthModeWpaPsk: return "WPAPSK";
    case ndis::kNdis802_11AuthModeWpa2: return "WPA2";
    case ndis::kNdis802_11AuthModeWpa2Psk: return "WPA2PSK";
    default: return "WPANone";
  }
}

// Encryption named as profiles name it, and whether a key can be in place.
const char* EncryptionName(std::uint32_t status, bool* keyPresent) {
  *keyPresent = true;
  // A KeyAbsent value keeps the cipher's name but clears keyPresent. Anything not listed,
  // including the third cipher's enabled value, is AES.
  switch (status) {
    case ndis::kNdis802_11EncryptionDisabled:
    case ndis::kNdis802_11EncryptionNotSupported: return "none";
    case ndis::kNdis802_11Encryption1KeyAbsent: *keyPresent = false; return "WEP";
    case ndis::kNdis802_11Encryption1Enabled: return "WEP";
    case ndis::kNdis802_11Encryption2KeyAbsent: *keyPresent = false; return "TKIP";
    case ndis::kNdis802_11Encryption2Enabled: return "TKIP";
    case ndis::kNdis802_11Encryption3KeyAbsent: *keyPresent = false; return "AES";
    default: return "AES";
  }
}

}  // namespace

// Body of the BSSID-list OID: a four-byte count, then each BSS from ListBss as a BssidItem, back
// to back in ListBss's order.
std::string World::BssidList(std::size_t adapter) const {
  std::vector<BssView> bss;
  ListBss(adapter, &bss);
  std::string list = Dword(static_cast<std::uint32_t>(bss.size()));
  for (const BssView& b : bss) list += BssidItem(b);
  return list;
}

std::uint32_t World::NdisQuery(std::size_t adapter, std::uint32_t oid, std::uint32_t size, std::string* out) const {
  const Adapter& a = adapters_[adapter];
  // Bssid and Rssi answer only in the connected state and read the joined network directly; they
  // rely on a connected adapter always having one.
  const bool connected = a.state == InterfaceState::kConnected;
  std::string answer;
  switch (oid) {
    case ndis::kOid802_11Ssid: {
      ndis::NDIS_802_11_SSID ssid{};
      // Unjoined, the reply is the zeroed structure with length 0. The reported SSID is the joined
      // or joining network's, not the one last written through the OID.
      if (a.network) {
        const Ssid& s = networks_[*a.network].spec.ssid;
        ssid.SsidLength = static_cast<std::uint32_t>(s.size());
        std::memcpy(ssid.Ssid, s.data(), s.size());
      }
      answer.assign(reinterpret_cast<const char*>(&ssid), sizeof ssid);
      break;
    }
    case ndis::kOid802_11InfrastructureMode: answer = Dword(a.infrastructureMode); break;
    case ndis::kOid802_11AuthenticationMode: answer = Dword(a.authenticationMode); break;
    case ndis::kOid802_11WepStatus: answer = Dword(a.wepStatus); break;
    case ndis::kOid802_11Bssid:
      if (!connected) return kGenFailure;
      answer.assign(reinterpret_cast<const char*>(networks_[*a.network].spec.bssid.data()), 6);
      break;
    case ndis::kOid802_11Rssi:
      if (!connected) return kGenFailure;
      // A missing RSSI reads as -100. The cast keeps the two's-complement bits, so -40 goes out as
      // 0xFFFFFFD8.
      answer = Dword(static_cast<std::uint32_t>(RssiFor(networks_[*a.network], adapter).value_or(-100)));
      break;
    case ndis::kOid802_11BssidList: answer = BssidList(adapter); break;
    default: return kNotSupported;
  }
  // If the answer is larger than the caller's size, nothing is written to out. The 36-byte SSID
  // structure fails with a 35-byte buffer.
  if (answer.size() > size) return kInsufficientBuffer;
  *out = std::move(answer);
  return kOk;
}

// Builds a join from the driver values. The SSID comes from the last SSID set. Any infrastructure
// mode other than IBSS or infrastructure means any BSS type.
JoinRequest World::RequestFromNdis(std::size_t adapter) const {
  const Adapter& a = adapters_[adapter];
  JoinRequest r;
  r.ssid = a.ndisSsid;
  r.type = a.infrastructureMode == ndis::kNdis802_11Ibss             ? BssType::kIndependent
           : a.infrastructureMode == ndis::kNdis802_11Infrastructure ? BssType::kInfrastructure
                                                                     : BssType::kAny;
  r.authentication = AuthenticationName(a.authenticationMode);
  bool keyPresent = true;
  r.encryption = EncryptionName(a.wepStatus, &keyPresent);
  // The keys in the driver are those the configuration service installed from its profiles.
  if (r.encryption != "none" && keyPresent) {
    // Only a cipher that is set and whose key is not marked absent looks for a key. The first
    // profile in preference order with this SSID and a non-empty key supplies it, and that
    // profile's protection decides keyUsable.
    for (const ProfileSpec& p : a.profiles) {
      if (p.ssid == r.ssid && !p.key.empty()) {
        r.key = p.key;
        r.keyUsable = !p.keyProtected;
        break;
      }
    }
  }
  // Usable only when a key was found, is readable and was not marked absent. With no encryption
  // the key plays no part, so the request counts as usable.
  r.keyUsable = r.keyUsable && keyPresent && !r.key.empty();
  if (r.encryption == "none") r.keyUsable = true;
  // Driver-made requests always join in auto mode and carry no profile name.
  r.mode = ConnectionMode::kAuto;
  r.fromNdis = true;
  return r;
}

// Inverse of the two name mappings. An unknown authentication name falls back to open and an
// unknown encryption to disabled. Infrastructure mode and the stored SSID are left as they were.
void World::SyncNdisConfig(Adapter& a, const JoinRequest& r) {
  const std::string& auth = r.authentication;
  a.authenticationMode = auth == "shared"    ? ndis::kNdis802_11AuthModeShared
                         : auth == "WPA"     ? ndis::kNdis802_11AuthModeWpa
                         : auth == "WPAPSK"  ? ndis::kNdis802_11AuthModeWpaPsk
                         : auth == "WPA2"    ? ndis::kNdis802_11AuthModeWpa2
                         : auth == "WPA2PSK" ? ndis::kNdis802_11AuthModeWpa2Psk
                                             : ndis::kNdis802_11AuthModeOpen;
  const std::string& enc = r.encryption;
  a.wepStatus = enc == "WEP"    ? ndis::kNdis802_11Encryption1Enabled
                : enc == "TKIP" ? ndis::kNdis802_11Encryption2Enabled
                : enc == "AES"  ? ndis::kNdis802_11Encryption3Enabled
                                : ndis::kNdis802_11EncryptionDisabled;
}

// Acts only while the older configuration service runs. It sets the take-back wzcTakebackMs after
// the current time, replacing any earlier one, so each change restarts the delay: at 3 with a
// delay of 1000 it is due at 1003.
void World::NoteNdisChange(std::size_t adapter) {
  if (IsServiceRunning(kServiceWzc)) adapters_[adapter].takebackAtMs = nowMs_ + scenario_.wzcTakebackMs;
}

// Each case validates its data before touching the adapter, so a refused set changes nothing and
// arms no take-back.
std::uint32_t World::NdisSet(std::size_t adapter, std::uint32_t oid, std::string_view data) {
  Adapter& a = adapters_[adapter];
  std::uint32_t value = 0;
  switch (oid) {
    case ndis::kOid802_11Ssid: {
      ndis::NDIS_802_11_SSID ssid{};
      // The whole structure must be present (35 bytes is refused), and the length inside it may
      // not exceed the maximum SSID length.
      if (data.size() < sizeof ssid) return kInvalidParameter;
      std::memcpy(&ssid, data.data(), sizeof ssid);
      if (ssid.SsidLength > ndis::kSsidMaxLength) return kInvalidParameter;
      a.ndisSsid.assign(reinterpret_cast<const char*>(ssid.Ssid), ssid.SsidLength);
      // Joins at once with whatever mode, authentication and encryption are stored. The set
      // returns kOk even when the join fails, which shows only in the interface state.
      Join(adapter, RequestFromNdis(adapter));
      break;
    }
    case ndis::kOid802_11Bssid: {
      if (data.size() < 6) return kInvalidParameter;
      Mac bssid{};
      std::memcpy(bssid.data(), data.data(), 6);
      // Joins that exact BSS and takes its SSID from the network owning the BSSID (the last one,
      // if several match). The stored SSID stays as it was.
      JoinRequest r = RequestFromNdis(adapter);
      r.bssid = bssid;
      for (const Network& n : networks_)
        if (n.spec.bssid == bssid) r.ssid = n.spec.ssid;
      Join(adapter, r);
      break;
    }
    // These three sets only store the value, and nothing joins until the next SSID or BSSID set. A
    // value past the enum's last member is refused.
    case ndis::kOid802_11InfrastructureMode:
      if (!ReadDword(data, &value) || value > ndis::kNdis802_11AutoUnknown) return kInvalidParameter;
      a.infrastructureMode = value;
      break;
    case ndis::kOid802_11AuthenticationMode:
      if (!ReadDword(data, &value) || value > ndis::kNdis802_11AuthModeWpa2Psk) return kInvalidParameter;
      a.authenticationMode = value;
      break;
    case ndis::kOid802_11WepStatus:
      if (!ReadDword(data, &value) || value > ndis::kNdis802_11Encryption3KeyAbsent) return kInvalidParameter;
      a.wepStatus = value;
      break;
    case ndis::kOid802_11BssidListScan:
      // Only checks the radio and returns early, so a scan changes no state and arms no take-back.
      return RadioOn(a) ? kOk : kGenFailure;
    default:
      return kNotSupported;
  }
  NoteNdisChange(adapter);
  return kOk;
}

}  // namespace airhop::platform::wlan
