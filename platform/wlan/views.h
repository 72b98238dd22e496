// What the simulation reports about its world: rows of an adapter's network and BSS lists and the
// state of an adapter's interface. The world fills them; the protocol carries them to clients.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/wlan/wlan_types.h"

namespace airhop::platform::wlan {

// One row of an adapter's available-network list.
struct NetworkView {
  Ssid ssid;
  BssType type = BssType::kInfrastructure;
  std::uint32_t bssCount = 0;
  std::int32_t rssi = 0;  // of the strongest BSS
  Security security = Security::kNone;
  bool connected = false;
  std::string profileName;  // empty when no stored profile matches
};

// One BSS as an adapter sees it.
struct BssView {
  Ssid ssid;
  Mac bssid{};
  BssType type = BssType::kInfrastructure;
  std::int32_t rssi = 0;
  std::uint32_t frequencyMhz = 0;
  Security security = Security::kNone;
};

struct PhyRadio {
  RadioState software = RadioState::kOn;
  RadioState hardware = RadioState::kOn;
};

// What the native interface reports about an adapter.
struct InterfaceView {
  InterfaceState state = InterfaceState::kDisconnected;
  ConnectionMode mode = ConnectionMode::kAuto;
  std::string profileName;
  Ssid ssid;  // of the network joined or being joined; empty when idle
  BssType type = BssType::kInfrastructure;
  Mac bssid{};
  std::int32_t rssi = 0;
  Security security = Security::kNone;
  std::string authentication;  // as the profile names it: open, shared, WPA2PSK
  std::string encryption;      // none, WEP, AES
  bool autoconf = true;
  std::vector<PhyRadio> phys;
};

}  // namespace airhop::platform::wlan
