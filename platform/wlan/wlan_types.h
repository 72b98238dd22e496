// The simulated radio world's vocabulary: SSIDs, MAC addresses, BSS types, security kinds and the
// interface states in Windows numbering, shared by the simulation, its protocol and its clients.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace airhop::platform::wlan {

// The services that give the world meaning: the native configuration service, the older one, and
// the NDIS protocol driver.
inline constexpr char kServiceWlanApi[] = "wlansvc";
inline constexpr char kServiceWzc[] = "wzcsvc";
inline constexpr char kServiceNdisprot[] = "AHNdisprot";

// An SSID is up to 32 arbitrary bytes.
constexpr std::size_t kMaxSsidBytes = 32;
using Ssid = std::string;  // raw bytes, at most kMaxSsidBytes
using Mac = std::array<std::uint8_t, 6>;

enum class BssType : std::uint32_t { kInfrastructure = 1, kIndependent = 2, kAny = 3 };
enum class Security : std::uint32_t { kNone = 0, kWep = 1, kWpa2Psk = 2 };

// Interface states, numbered as WLAN_INTERFACE_STATE.
enum class InterfaceState : std::uint32_t { kConnected = 1, kDisconnected = 4, kAssociating = 5 };

// Connection modes, numbered as WLAN_CONNECTION_MODE.
enum class ConnectionMode : std::uint32_t {
  kProfile = 0,
  kTemporaryProfile = 1,
  kDiscoverySecure = 2,
  kDiscoveryUnsecure = 3,
  kAuto = 4,
};

// What a network does when an adapter tries to join it.
enum class JoinBehaviour : std::uint32_t { kNormal = 0, kStaysAssociating = 1, kRejects = 2 };

// Radio of a PHY, numbered as DOT11_RADIO_STATE.
enum class RadioState : std::uint32_t { kOn = 1, kOff = 2 };

// Signal quality from RSSI, as the native interface reports it: 2 x (RSSI + 100), within 0..100.
std::uint32_t QualityFromRssi(std::int32_t rssi);

std::string HexFromBytes(std::string_view bytes);  // upper case, no separators
std::optional<std::string> BytesFromHex(std::string_view hex);
std::string FormatMac(const Mac& mac);  // "02:00:00:00:00:01"
std::optional<Mac> ParseMac(std::string_view text);

// Appends `text` with the five XML special characters replaced by their entity references.
void AppendXmlEscaped(std::string_view text, std::string* out);

// An SSID as text for logs: printable ASCII as it is, anything else as <hex>.
std::string SsidForLog(std::string_view ssid);

}  // namespace airhop::platform::wlan
