#include "platform/wlan/scenario.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>

#include "platform/core/text.h"

namespace airhop::platform::wlan {
namespace {

// Caps on how many sections of each kind a file may hold and on name lengths, so no input within
// kMaxScenarioBytes grows the scenario without bound; Header refuses the section that would pass a
// count.
constexpr std::size_t kMaxAdapters = 16;
constexpr std::size_t kMaxNetworks = 64;
constexpr std::size_t kMaxHosts = 64;
constexpr std::size_t kMaxProfiles = 256;
constexpr std::size_t kMaxEvents = 1024;
constexpr std::size_t kMaxProfileName = 255;
constexpr std::size_t kMaxInterfaceName = 15;
constexpr std::size_t kMaxSectionName = 32;

// Only space, tab and carriage return count as blanks; newlines never get here because Read splits
// on them first, and treating '\r' as blank lets files with CRLF line ends read the same.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Splits on runs of blanks and drops empty pieces, so "  rssi   n\t* -70 " yields four words; the
// views point into s, which must outlive them.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsBlank(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !IsBlank(s[i])) ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

// Succeeds only when from_chars consumes the whole text: "12x", "" and "-5" for an unsigned T all
// fail, and a number outside T's range gives result_out_of_range and fails too.
template <typename T>
bool ParseNumber(std::string_view text, T* value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && ptr == end;
}

// Accepts four spellings each way, case-sensitively; the comma expressions store the value and
// then return true, while anything else such as "Yes" leaves *value untouched and fails.
bool ParseYesNo(std::string_view text, bool* value) {
  if (text == "yes" || text == "on" || text == "1" || text == "true") return *value = true, true;
  if (text == "no" || text == "off" || text == "0" || text == "false") return *value = false, true;
  return false;
}

// Names the simulation uses inside namespace and interface names: letters, digits, '_' and '-'.
bool IsPlainName(std::string_view name, std::size_t maxLength) {
  // An empty name or one longer than maxLength is refused before its characters are looked at.
  if (name.empty() || name.size() > maxLength) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Allows '.' besides the characters IsPlainName takes, caps the length at 15 characters, the Linux
// limit for interface names, and refuses "lo", "." and "..".
bool IsInterfaceName(std::string_view name) {
  if (name == "lo" || name == "." || name == "..") return false;
  if (name.empty() || name.size() > kMaxInterfaceName) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  });
}

// The low bit of the first octet marks a group address, so 03:00:00:00:00:01 fails; a
// value-initialized Mac fails too, which is how Check tells that an adapter or network never got
// its mac or bssid line.
bool IsUnicastMac(const Mac& mac) {
  return (mac[0] & 1) == 0 && std::any_of(mac.begin(), mac.end(), [](std::uint8_t b) { return b != 0; });
}

bool IsHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

bool IsPrintable(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// WEP takes 5 or 13 printable characters or 10 or 26 hex digits, WPA2-PSK 8 to 63 printable
// characters or 64 hex digits, and kNone no key at all; so "stray" under kNone fails just as the
// 5-character "short" does under kWpa2Psk.
bool IsValidKey(Security security, std::string_view key) {
  switch (security) {
    case Security::kNone:
      return key.empty();
    case Security::kWep:
      return ((key.size() == 5 || key.size() == 13) && IsPrintable(key)) ||
             ((key.size() == 10 || key.size() == 26) && IsHex(key));
    case Security::kWpa2Psk:
      return (key.size() >= 8 && key.size() <= 63 && IsPrintable(key)) || (key.size() == 64 && IsHex(key));
  }
  return false;
}

// BytesFromHex decides what counts as hex; its result is further limited to kMaxSsidBytes, so 33
// bytes given as 66 hex digits is refused.
std::optional<Ssid> ParseSsid(std::string_view hex) {
  auto bytes = BytesFromHex(hex);
  if (!bytes || bytes->size() > kMaxSsidBytes) return std::nullopt;
  return bytes;
}

// Accepts the scenario's own words as well as the ESS and IBSS spellings; matching is
// case-sensitive.
std::optional<BssType> ParseBssType(std::string_view text) {
  if (text == "infrastructure" || text == "ESS") return BssType::kInfrastructure;
  if (text == "ibss" || text == "IBSS" || text == "adhoc") return BssType::kIndependent;
  return std::nullopt;
}

bool ParseAddress(std::string_view text, std::uint32_t* address, std::uint32_t* prefix) {
  std::size_t slash = text.find('/');
  std::string ip(text.substr(0, slash));
  in_addr in{};
  if (::inet_pton(AF_INET, ip.c_str(), &in) != 1) return false;
  *address = in.s_addr;
  if (prefix == nullptr) return slash == std::string_view::npos;
  if (slash == std::string_view::npos) return false;
  return ParseNumber(text.substr(slash + 1), prefix) && *prefix >= 1 && *prefix <= 32;
}

// What the reader is filling while it walks the lines.
enum class Section { kNone, kWorld, kAdapter, kNetwork, kProfile, kHost, kEvents };

// Holds the scenario being built and the reader's position in the text; ParseScenario makes a
// fresh Reader for each text.
class Reader {
 public:
  std::variant<Scenario, ScenarioError> Read(std::string_view text) {
    if (text.size() > kMaxScenarioBytes) return ScenarioError{0, "the scenario is larger than 1 MiB"};
    std::size_t pos = 0;
    // The <= lets a text without a final newline still have its last line read; when the text ends
    // in '\n', one more empty line is seen, which Line ignores, and the break on end == size ends
    // the loop.
    while (pos <= text.size()) {
      std::size_t end = text.find('\n', pos);
      if (end == std::string_view::npos) end = text.size();
      ++line_;
      std::string error = Line(Trim(text.substr(pos, end - pos)));
      if (!error.empty()) return ScenarioError{line_, error};
      if (end == text.size()) break;
      pos = end + 1;
    }
    line_ = 0;
    std::string error = Check();
    if (!error.empty()) return ScenarioError{0, error};
    // Stable, so events with the same time keep their file order; Check has already walked the
    // events in file order, so of several bad events the first in the file is the one reported.
    std::stable_sort(s_.events.begin(), s_.events.end(),
                     [](const TimedEvent& a, const TimedEvent& b) { return a.atMs < b.atMs; });
    return std::move(s_);
  }

 private:
  std::string Line(std::string_view line) {
    // Comments are recognised only at the start of a line; a '#' after a value stays part of that
    // value.
    if (line.empty() || line.front() == '#' || line.front() == ';') return {};
    if (line.front() == '[') {
      if (line.back() != ']') return "a section header must end with ']'";
      return Header(Trim(line.substr(1, line.size() - 2)));
    }
    // Splitting at the first '=' lets a value itself contain '=', as a key or passphrase might.
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return "expected 'key = value'";
    std::string_view key = Trim(line.substr(0, eq));
    std::string_view value = Trim(line.substr(eq + 1));
    if (key.empty()) return "a key is missing before '='";
    // A key-value line before any header is refused; after that, the current section picks the
    // handler.
    switch (section_) {
      case Section::kNone:
        return "a value outside any section";
      case Section::kWorld:
        return World(key, value);
      case Section::kAdapter:
        return Adapter(key, value);
      case Section::kNetwork:
        return Network(key, value);
      case Section::kProfile:
        return Profile(key, value);
      case Section::kHost:
        return Host(key, value);
      case Section::kEvents:
        return Event(key, value);
    }
    return "unknown section";
  }

  // Each accepted header appends a default spec and points section_ at it, so later lines fill
  // s_.adapters.back() and its like; a refused header ends the whole read.
  std::string Header(std::string_view header) {
    auto words = Words(header);
    if (words.empty()) return "an empty section header";
    std::string_view kind = words[0];
    // Line already trimmed the header, so words[0] starts at its first character, and cutting
    // kind.size() characters leaves exactly the rest: for "adapter wlan0" rest is "wlan0".
    std::string_view rest = Trim(header.substr(kind.size()));
    if (kind == "world" || kind == "events") {
      if (!rest.empty()) return "[" + std::string(kind) + "] takes no name";
      section_ = kind == "world" ? Section::kWorld : Section::kEvents;
      return {};
    }
    if (kind == "adapter") {
      if (words.size() != 2 || !IsInterfaceName(rest)) return "an adapter needs an interface name of 1 to 15 characters";
      if (s_.adapters.size() == kMaxAdapters) return "too many adapters";
      section_ = Section::kAdapter;
      s_.adapters.push_back(AdapterSpec{.name = std::string(rest)});
      // Clearing seen_ makes FirstTime count keys per section; [world] and [events] do not clear
      // it, so a key repeated in a second [world] section still counts as given twice.
      seen_.clear();
      return {};
    }
    if (kind == "network" || kind == "host") {
      if (words.size() != 2 || !IsPlainName(rest, kMaxSectionName))
        return "a " + std::string(kind) + " needs a name of letters, digits, '_' and '-' (at most 32)";
      if (kind == "network") {
        if (s_.networks.size() == kMaxNetworks) return "too many networks";
        section_ = Section::kNetwork;
        s_.networks.push_back(NetworkSpec{.name = std::string(rest)});
      } else {
        if (s_.hosts.size() == kMaxHosts) return "too many hosts";
        section_ = Section::kHost;
        s_.hosts.push_back(HostSpec{.name = std::string(rest)});
      }
      seen_.clear();
      return {};
    }
    if (kind == "profile") {
      if (words.size() < 3) return "a profile needs an adapter and a name: [profile ADAPTER NAME]";
      // The profile name is everything after the adapter word, inner spaces included: "profile
      // wlan0 Office Net" gives adapter "wlan0" and name "Office Net". Whether that adapter exists
      // is left to Check.
      std::string_view name = Trim(rest.substr(std::min(words[1].size(), rest.size())));
      if (name.size() > kMaxProfileName) return "a profile name is longer than 255 bytes";
      if (s_.profiles.size() == kMaxProfiles) return "too many profiles";
      section_ = Section::kProfile;
      s_.profiles.push_back(AdapterProfileSpec{.adapter = std::string(words[1])});
      s_.profiles.back().profile.name = std::string(name);
      seen_.clear();
      return {};
    }
    return "unknown section [" + std::string(kind) + "]";
  }

  // Every key except the event lines may appear once per section.
  bool FirstTime(std::string_view key) { return seen_.insert(std::string(key)).second; }

  std::string World(std::string_view key, std::string_view value) {
    if (!FirstTime(key)) return "'" + std::string(key) + "' given twice";
    // Only 1 to kMaxPrefixLength lower-case letters and digits are taken, so "Has-Caps" is
    // refused.
    if (key == "prefix") {
      if (value.empty() || value.size() > kMaxPrefixLength ||
          !std::all_of(value.begin(), value.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }))
        return "prefix: 1 to 8 lower-case letters and digits";
      s_.prefix = std::string(value);
      return {};
    }
    if (key == "wzc_takeback_ms") {
      // ParseNumber writes straight into the uint32_t field, so a number past uint32 range fails
      // there and one past an hour fails the bound; either failure ends the whole read.
      if (!ParseNumber(value, &s_.wzcTakebackMs) || s_.wzcTakebackMs > 3600000) return "wzc_takeback_ms: 0 to 3600000";
      return {};
    }
    return "unknown key '" + std::string(key) + "' in [world]";
  }

  std::string Adapter(std::string_view key, std::string_view value) {
    if (!FirstTime(key)) return "'" + std::string(key) + "' given twice";
    AdapterSpec& a = s_.adapters.back();
    if (key == "mac") {
      auto mac = ParseMac(value);
      if (!mac || !IsUnicastMac(*mac)) return "mac: a unicast address as 02:00:00:00:00:01";
      a.mac = *mac;
      return {};
    }
    // "off" turns off only the software radio and "hwoff" only the hardware one; in each case the
    // other radio stays on.
    if (key == "radio") {
      if (value == "on") {
        a.softwareRadio = a.hardwareRadio = RadioState::kOn;
      } else if (value == "off") {
        a.softwareRadio = RadioState::kOff, a.hardwareRadio = RadioState::kOn;
      } else if (value == "hwoff") {
        a.softwareRadio = RadioState::kOn, a.hardwareRadio = RadioState::kOff;
      } else {
        return "radio: on, off or hwoff";
      }
      return {};
    }
    if (key == "phys") {
      if (!ParseNumber(value, &a.phys) || a.phys < 1 || a.phys > 64) return "phys: 1 to 64";
      return {};
    }
    if (key == "autoconf") return ParseYesNo(value, &a.autoconf) ? std::string() : "autoconf: yes or no";
    return "unknown key '" + std::string(key) + "' in [adapter]";
  }

  std::string Network(std::string_view key, std::string_view value) {
    NetworkSpec& n = s_.networks.back();
    // Per-adapter strengths are handled before FirstTime, so each "rssi.ADAPTER" key stands on its
    // own and a repeat is caught by the map instead; the name after the dot is checked in Check,
    // once every adapter section has been read.
    if (key.substr(0, 5) == "rssi.") {
      std::string adapter(key.substr(5));
      std::int32_t rssi = 0;
      if (!ParseNumber(value, &rssi) || rssi < -120 || rssi > 0) return "rssi: -120 to 0 dBm";
      if (!n.adapterRssi.emplace(adapter, rssi).second) return "'" + std::string(key) + "' given twice";
      return {};
    }
    if (!FirstTime(key)) return "'" + std::string(key) + "' given twice";
    if (key == "ssid") {
      auto ssid = ParseSsid(value);
      if (!ssid) return "ssid: 0 to 32 bytes in hex";
      n.ssid = *ssid;
      return {};
    }
    if (key == "bssid") {
      auto mac = ParseMac(value);
      if (!mac || !IsUnicastMac(*mac)) return "bssid: a unicast address as 02:00:00:00:00:01";
      n.bssid = *mac;
      return {};
    }
    if (key == "type") {
      auto type = ParseBssType(value);
      if (!type) return "type: infrastructure or ibss";
      n.type = *type;
      return {};
    }
    if (key == "security") {
      if (value == "none") n.security = Security::kNone;
      else if (value == "wep") n.security = Security::kWep;
      else if (value == "wpa2psk") n.security = Security::kWpa2Psk;
      else return "security: none, wep or wpa2psk";
      return {};
    }
    // The key is stored as given; whether it fits the security is decided in Check, because
    // security may come after key in the section.
    if (key == "key") {
      n.key = std::string(value);
      return {};
    }
    if (key == "frequency") {
      if (!ParseNumber(value, &n.frequencyMhz) || n.frequencyMhz < 2400 || n.frequencyMhz > 6000)
        return "frequency: MHz, 2400 to 6000";
      return {};
    }
    if (key == "rssi") {
      std::int32_t rssi = 0;
      if (!ParseNumber(value, &rssi) || rssi < -120 || rssi > 0) return "rssi: -120 to 0 dBm";
      n.rssi = rssi;
      return {};
    }
    if (key == "present") return ParseYesNo(value, &n.present) ? std::string() : "present: yes or no";
    if (key == "behaviour") {
      if (value == "normal") n.behaviour = JoinBehaviour::kNormal;
      else if (value == "associating") n.behaviour = JoinBehaviour::kStaysAssociating;
      else if (value == "reject") n.behaviour = JoinBehaviour::kRejects;
      else return "behaviour: normal, associating or reject";
      return {};
    }
    return "unknown key '" + std::string(key) + "' in [network]";
  }

  // Authentication and encryption are each checked only against their own list here; how they
  // pair, and whether a key belongs, is left to Check.
  std::string Profile(std::string_view key, std::string_view value) {
    if (!FirstTime(key)) return "'" + std::string(key) + "' given twice";
    ProfileSpec& p = s_.profiles.back().profile;
    if (key == "ssid") {
      auto ssid = ParseSsid(value);
      if (!ssid) return "ssid: 0 to 32 bytes in hex";
      p.ssid = *ssid;
      return {};
    }
    if (key == "type") {
      auto type = ParseBssType(value);
      if (!type) return "type: infrastructure or ibss";
      p.type = *type;
      return {};
    }
    if (key == "mode") {
      if (value == "auto") p.autoConnect = true;
      else if (value == "manual") p.autoConnect = false;
      else return "mode: auto or manual";
      return {};
    }
    if (key == "authentication") {
      if (value != "open" && value != "shared" && value != "WPA2PSK") return "authentication: open, shared or WPA2PSK";
      p.authentication = std::string(value);
      return {};
    }
    if (key == "encryption") {
      if (value != "none" && value != "WEP" && value != "AES") return "encryption: none, WEP or AES";
      p.encryption = std::string(value);
      return {};
    }
    if (key == "key") {
      p.key = std::string(value);
      return {};
    }
    return "unknown key '" + std::string(key) + "' in [profile]";
  }

  std::string Host(std::string_view key, std::string_view value) {
    if (!FirstTime(key)) return "'" + std::string(key) + "' given twice";
    HostSpec& h = s_.hosts.back();
    if (key == "network") {
      h.network = std::string(value);
      return {};
    }
    if (key == "mac") {
      auto mac = ParseMac(value);
      if (!mac || !IsUnicastMac(*mac)) return "mac: a unicast address as 02:00:00:00:00:01";
      h.mac = *mac;
      return {};
    }
    // Address and gateway both go through ParseAddress, the address requiring a prefix and the
    // gateway forbidding one; gateway stays 0 when not given.
    if (key == "address") {
      return ParseAddress(value, &h.address, &h.prefixLength) ? std::string() : "address: A.B.C.D/prefix";
    }
    if (key == "gateway") return ParseAddress(value, &h.gateway, nullptr) ? std::string() : "gateway: A.B.C.D";
    return "unknown key '" + std::string(key) + "' in [host]";
  }

  // Event lines are the one key that may repeat, up to kMaxEvents, so FirstTime is not used. The
  // value "500 rssi office * -70" gives time 500 and hands "rssi office * -70" to ParseWorldEvent.
  std::string Event(std::string_view key, std::string_view value) {
    if (key != "event") return "[events] holds only 'event = MS ACTION ...' lines";
    if (s_.events.size() == kMaxEvents) return "too many events";
    auto words = Words(value);
    std::uint64_t at = 0;
    // The upper bound is one day in milliseconds.
    if (words.empty() || !ParseNumber(words[0], &at) || at > 86400000) return "event: a time in ms (up to a day) first";
    auto parsed = ParseWorldEvent(Trim(value.substr(words[0].size())));
    if (auto* why = std::get_if<std::string>(&parsed)) return *why;
    s_.events.push_back(TimedEvent{at, std::get<WorldEvent>(parsed)});
    return {};
  }

  const NetworkSpec* FindNetwork(std::string_view name) const {
    for (const auto& n : s_.networks)
      if (n.name == name) return &n;
    return nullptr;
  }
  bool HasAdapter(std::string_view name) const {
    return std::any_of(s_.adapters.begin(), s_.adapters.end(), [&](const AdapterSpec& a) { return a.name == name; });
  }

  // The checks that need the whole file.
  std::string Check() {
    // names is reused in turn for adapters, networks and hosts, cleared in between; macs carries
    // over from adapters into hosts, so a host may not reuse an adapter's mac either.
    std::set<std::string> names;
    std::set<Mac> macs;
    for (const auto& a : s_.adapters) {
      if (!names.insert(a.name).second) return "adapter " + a.name + " is given twice";
      if (!IsUnicastMac(a.mac)) return "adapter " + a.name + " has no mac";
      if (!macs.insert(a.mac).second) return "adapter " + a.name + ": its mac is already used";
    }
    names.clear();
    std::set<Mac> bssids;
    for (const auto& n : s_.networks) {
      if (!names.insert(n.name).second) return "network " + n.name + " is given twice";
      if (!IsUnicastMac(n.bssid)) return "network " + n.name + " has no bssid";
      if (!bssids.insert(n.bssid).second) return "network " + n.name + ": its bssid is already used";
      // The reason lists the rules but never the key text.
      if (!IsValidKey(n.security, n.key))
        return "network " + n.name + ": the key does not fit the security (wep: 5 or 13 characters or 10 or 26 hex "
               "digits; wpa2psk: 8 to 63 characters or 64 hex digits; none: no key)";
      for (const auto& [adapter, rssi] : n.adapterRssi)
        if (!HasAdapter(adapter)) return "network " + n.name + ": rssi for unknown adapter " + adapter;
    }
    std::set<std::pair<std::string, std::string>> profileNames;
    for (const auto& ap : s_.profiles) {
      const ProfileSpec& p = ap.profile;
      if (!HasAdapter(ap.adapter)) return "profile " + p.name + ": unknown adapter " + ap.adapter;
      if (p.name.empty()) return "a profile of " + ap.adapter + " has no name";
      // Names compare through AsciiLower within one adapter, so "P" and "p" clash for w0, while
      // two different adapters may each have a profile "P".
      if (!profileNames.emplace(ap.adapter, AsciiLower(p.name)).second)
        return "profile " + p.name + " is given twice for " + ap.adapter;
      // A key is required with WEP or AES encryption and forbidden with none, and WPA2PSK
      // authentication must pair with AES encryption in both directions.
      const bool needsKey = p.encryption != "none";
      if (needsKey != !p.key.empty()) return "profile " + p.name + ": a key goes with WEP or AES encryption only";
      if ((p.authentication == "WPA2PSK") != (p.encryption == "AES"))
        return "profile " + p.name + ": WPA2PSK goes with AES";
    }
    for (auto& ap : s_.profiles) {
      ProfileSpec& p = ap.profile;
      // Runs only once every profile has passed. An AES key shorter than 64 characters is a
      // passphrase and anything else a raw key: "correct horse" with AES gives passPhrase, while a
      // 64-digit AES key or any WEP key gives networkKey. Profiles without a key keep keyType
      // empty.
      if (!p.key.empty()) p.keyType = p.encryption == "AES" && p.key.size() < 64 ? "passPhrase" : "networkKey";
    }
    names.clear();
    for (const auto& h : s_.hosts) {
      if (!names.insert(h.name).second) return "host " + h.name + " is given twice";
      if (FindNetwork(h.network) == nullptr) return "host " + h.name + ": unknown network '" + h.network + "'";
      if (h.address == 0) return "host " + h.name + " has no address";
      if (h.mac && !macs.insert(*h.mac).second) return "host " + h.name + ": its mac is already used";
    }
    // Events name networks and adapters by section name; an empty adapter means every adapter and
    // needs no check.
    for (const auto& e : s_.events) {
      if (FindNetwork(e.event.network) == nullptr) return "an event names unknown network '" + e.event.network + "'";
      if (!e.event.adapter.empty() && !HasAdapter(e.event.adapter))
        return "an event names unknown adapter '" + e.event.adapter + "'";
    }
    return {};
  }

  // s_ is the scenario being filled, section_ picks the handler, seen_ holds the keys of the
  // current section, and line_ is the 1-based number of the line being read, kept for errors.
  Scenario s_;
  Section section_ = Section::kNone;
  std::set<std::string> seen_;
  unsigned line_ = 0;
};

}  // namespace

// The first word is the action and the second the network. Only rssi takes more: an adapter or "*"
// and then a strength in dBm, as in "rssi office wlan0 -70". Names are not checked against any
// scenario here.
std::variant<WorldEvent, std::string> ParseWorldEvent(std::string_view text) {
  auto words = Words(text);
  if (words.size() < 2) return std::string("an event is an action and a network");
  WorldEvent e;
  e.network = std::string(words[1]);
  std::string_view action = words[0];
  // Every action except rssi takes exactly two words. rssi checks its own count and sets expected
  // to 4, so it passes the final check, while "vanish n extra" fails there.
  std::size_t expected = 2;
  if (action == "appear") e.kind = WorldEvent::Kind::kAppear;
  else if (action == "vanish") e.kind = WorldEvent::Kind::kVanish;
  else if (action == "associating") e.kind = WorldEvent::Kind::kStaysAssociating;
  else if (action == "reject") e.kind = WorldEvent::Kind::kRejects;
  else if (action == "normal") e.kind = WorldEvent::Kind::kNormal;
  else if (action == "rssi") {
    e.kind = WorldEvent::Kind::kRssi;
    expected = 4;
    if (words.size() != 4) return std::string("rssi NETWORK ADAPTER|* DBM");
    // "*" leaves adapter empty, which a WorldEvent reads as every adapter.
    if (words[2] != "*") e.adapter = std::string(words[2]);
    if (!ParseNumber(words[3], &e.rssi) || e.rssi < -120 || e.rssi > 0) return std::string("rssi: -120 to 0 dBm");
  } else {
    return "unknown event '" + std::string(action) + "' (appear, vanish, rssi, associating, reject, normal)";
  }
  if (words.size() != expected) return "too many words in the event '" + std::string(action) + "'";
  return e;
}

// Each call uses a fresh Reader, so no state carries over from one text to the next.
std::variant<Scenario, ScenarioError> ParseScenario(std::string_view text) { return Reader().Read(text); }

}  // namespace airhop::platform::wlan
