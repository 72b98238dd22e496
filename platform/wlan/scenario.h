// A scenario of the simulated radio world: its adapters, networks, stored profiles, hosts on the
// networks and timed events, read from a file in INI syntax (see README.md). Reading either yields
// a complete, checked scenario or the line and the reason it was refused; nothing half-read is used.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/wlan/wlan_types.h"

namespace airhop::platform::wlan {

struct AdapterSpec {
  std::string name;  // the PC's interface name; also the adapter id
  Mac mac{};
  RadioState softwareRadio = RadioState::kOn;
  RadioState hardwareRadio = RadioState::kOn;
  std::uint32_t phys = 1;
  bool autoconf = true;
};

struct NetworkSpec {
  std::string name;  // the section's name, used in namespace names
  Ssid ssid;
  Mac bssid{};
  BssType type = BssType::kInfrastructure;
  Security security = Security::kNone;
  std::string key;                    // WEP key or WPA2 passphrase; never logged
  std::uint32_t frequencyMhz = 2412;
  std::optional<std::int32_t> rssi;   // for every adapter without its own value
  std::map<std::string, std::int32_t> adapterRssi;
  bool present = true;
  JoinBehaviour behaviour = JoinBehaviour::kNormal;
};

// A profile as the profile XML carries it.
struct ProfileSpec {
  std::string name;  // UTF-8
  Ssid ssid;
  BssType type = BssType::kInfrastructure;  // connectionType ESS or IBSS
  bool autoConnect = true;                  // connectionMode auto or manual
  std::string authentication = "open";      // open, shared, WPA2PSK, ...
  std::string encryption = "none";          // none, WEP, AES, TKIP
  std::string keyType;                      // networkKey or passPhrase, empty without key
  bool keyProtected = false;
  std::string key;                          // keyMaterial; never logged
};

struct AdapterProfileSpec {
  std::string adapter;
  ProfileSpec profile;
};

struct HostSpec {
  std::string name;
  std::string network;
  std::optional<Mac> mac;
  std::uint32_t address = 0;  // network byte order
  std::uint32_t prefixLength = 24;
  std::uint32_t gateway = 0;  // 0: none
};

// One change of the world, from the scenario's events or from a root client.
struct WorldEvent {
  enum class Kind { kAppear, kVanish, kRssi, kStaysAssociating, kRejects, kNormal };
  Kind kind = Kind::kAppear;
  std::string network;
  std::string adapter;  // kRssi: one adapter, or empty for every adapter
  std::int32_t rssi = 0;
};

struct TimedEvent {
  std::uint64_t atMs = 0;  // after the simulation started
  WorldEvent event;
};

struct Scenario {
  std::string prefix = "ahwsim";  // namespaces and links the simulation makes are named after it
  std::uint32_t wzcTakebackMs = 5000;
  std::vector<AdapterSpec> adapters;
  std::vector<NetworkSpec> networks;
  std::vector<AdapterProfileSpec> profiles;  // in preference order per adapter
  std::vector<HostSpec> hosts;
  std::vector<TimedEvent> events;  // in time order
};

struct ScenarioError {
  unsigned line = 0;  // 0: the scenario as a whole
  std::string reason;
};

std::variant<Scenario, ScenarioError> ParseScenario(std::string_view text);
// Reads an event line such as "vanish office" or "rssi office wlan0 -70".
std::variant<WorldEvent, std::string> ParseWorldEvent(std::string_view text);

constexpr std::size_t kMaxScenarioBytes = 1 << 20;
constexpr std::size_t kMaxPrefixLength = 8;

}  // namespace airhop::platform::wlan
