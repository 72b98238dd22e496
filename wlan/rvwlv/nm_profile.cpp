/*
 * Translates a wireless profile to NetworkManager's settings map and back again.
 * SettingsFromProfile builds a connection that is never autoconnected, has a fresh UUID, IPv4
 * disabled and optional user data. ProfileFromSettings reads the same keys back and gives nothing
 * for non-wireless connections or for key management other than none or wpa-psk. The two functions
 * agree on encodings: a WEP key type of 2 is a passphrase, and proto and pairwise lists carry
 * WPA/WPA2 and TKIP/AES.
 */
#include "wlan/rvwlv/nm_profile.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace airhop::wlan {
namespace nm = platform::nm;
namespace sim = platform::wlan;

namespace {
constexpr char kWireless[] = "802-11-wireless";
constexpr char kSecurity[] = "802-11-wireless-security";
}  // namespace

std::string NewUuid() {
  // Each random_device draw is truncated to its low byte. 16 draws make the 128 bits.
  std::random_device random;
  std::uint8_t b[16];
  for (auto& x : b) x = static_cast<std::uint8_t>(random());
  // Sets the version nibble to 4 and the variant bits, as the random-UUID layout requires.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  // 32 hex digits, 4 dashes and the terminating NUL make 37.
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

nm::Settings SettingsFromProfile(const sim::ProfileSpec& p, const std::string& iface, const nm::StringMap& userData) {
  nm::Settings s;
  // A fresh UUID on every call. SetProfile copies the existing UUID over it when it updates a
  // connection.
  s["connection"] = {{"id", p.name},
                     {"uuid", NewUuid()},
                     {"type", std::string(kWireless)},
                     {"interface-name", iface},
                     {"autoconnect", false}};
  const bool adhoc = p.type == sim::BssType::kIndependent;
  s[kWireless] = {{"ssid", nm::Bytes(p.ssid.begin(), p.ssid.end())},
                  {"mode", std::string(adhoc ? "adhoc" : "infrastructure")}};
  // For WEP, key-mgmt is "none". A passPhrase key type is stored as 2 and anything else as 1,
  // which ProfileFromSettings reads back.
  if (p.encryption == "WEP") {
    s[kSecurity] = {{"key-mgmt", std::string("none")},
                    {"auth-alg", std::string(p.authentication == "shared" ? "shared" : "open")},
                    {"wep-tx-keyidx", std::uint32_t{0}},
                    {"wep-key-type", std::uint32_t{p.keyType == "passPhrase" ? 2u : 1u}}};
    // An empty key is left out, so no empty secret is stored.
    if (!p.key.empty()) s[kSecurity]["wep-key0"] = p.key;
  } else if (p.authentication == "WPA2PSK" || p.authentication == "WPAPSK") {
    // An ad hoc network with WPA takes RSN with CCMP only.
    const bool rsn = adhoc || p.authentication == "WPA2PSK";
    // Examples: infrastructure WPAPSK with TKIP gives proto wpa and cipher tkip; infrastructure
    // WPA2PSK with TKIP gives rsn and tkip; ad hoc WPAPSK with anything gives rsn and ccmp. Any
    // other authentication without WEP adds no security section, so the network is open.
    const std::string cipher = (adhoc || p.encryption == "AES") ? "ccmp" : "tkip";
    s[kSecurity] = {{"key-mgmt", std::string("wpa-psk")},
                    {"proto", std::vector<std::string>{rsn ? "rsn" : "wpa"}},
                    {"pairwise", std::vector<std::string>{cipher}},
                    {"group", std::vector<std::string>{cipher}}};
    if (!p.key.empty()) s[kSecurity]["psk"] = p.key;
  }
  s["ipv4"] = {{"method", std::string("disabled")}};
  s["ipv6"] = {{"method", std::string("ignore")}};
  // The user section is added only when there is data. The suite's ownership marks live there.
  if (!userData.empty()) s["user"] = {{"data", userData}};
  return s;
}

std::optional<sim::ProfileSpec> ProfileFromSettings(const nm::Settings& s) {
  // A missing type reads as not wireless, so such a connection is refused.
  if (nm::TextOf(s, "connection", "type") != kWireless) return std::nullopt;
  sim::ProfileSpec p;
  p.name = nm::TextOf(s, "connection", "id");
  // With no ssid key, p.ssid stays empty.
  if (const auto* ssid = nm::Find<nm::Bytes>(s, kWireless, "ssid")) p.ssid.assign(ssid->begin(), ssid->end());
  p.type = nm::TextOf(s, kWireless, "mode") == "adhoc" ? sim::BssType::kIndependent : sim::BssType::kInfrastructure;
  const bool* autoconnect = nm::Find<bool>(s, "connection", "autoconnect");
  // A missing autoconnect key counts as on.
  p.autoConnect = autoconnect == nullptr || *autoconnect;
  const std::string keyMgmt = nm::TextOf(s, kSecurity, "key-mgmt");
  if (keyMgmt == "none") {
    p.authentication = nm::TextOf(s, kSecurity, "auth-alg") == "shared" ? "shared" : "open";
    p.encryption = "WEP";
    p.key = nm::TextOf(s, kSecurity, "wep-key0");
    const auto* keyType = nm::Find<std::uint32_t>(s, kSecurity, "wep-key-type");
    p.keyType = keyType && *keyType == 2 ? "passPhrase" : "networkKey";
  } else if (keyMgmt == "wpa-psk") {
    const auto* proto = nm::Find<std::vector<std::string>>(s, kSecurity, "proto");
    // WPAPSK only when proto is present, not empty and lacks "rsn". For example, {"wpa"} gives
    // WPAPSK, while {"wpa","rsn"} or a missing proto gives WPA2PSK.
    const bool wpaOnly = proto && !proto->empty() && std::find(proto->begin(), proto->end(), "rsn") == proto->end();
    p.authentication = wpaOnly ? "WPAPSK" : "WPA2PSK";
    const auto* pairwise = nm::Find<std::vector<std::string>>(s, kSecurity, "pairwise");
    // TKIP only for exactly {"tkip"}. {"tkip","ccmp"} or a missing list gives AES.
    const bool tkipOnly = pairwise && pairwise->size() == 1 && pairwise->front() == "tkip";
    p.encryption = tkipOnly ? "TKIP" : "AES";
    // The psk is present only when secrets were merged in. Otherwise the key is empty and keyType
    // becomes passPhrase.
    p.key = nm::TextOf(s, kSecurity, "psk");
    // A 64-character psk is taken as the raw network key, and anything shorter as a passphrase.
    p.keyType = p.key.size() == 64 ? "networkKey" : "passPhrase";
  } else if (!keyMgmt.empty()) {
    return std::nullopt;  // 802.1X and the like have no place in these profiles
  }
  return p;
}

}  // namespace airhop::wlan
