// The networks a scan saw, one entry per distinct SSID and BSSID, and the check that tells which of
// two networks with the same SSID is not to be trusted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace airhop {

// Flag bits of a scanned network.
enum : std::uint32_t {
  kScanFlagOutranked = 1u << 1,        // a network of the same SSID counts instead of this one
  kScanFlagInfraOrSecured = 1u << 2,   // not a projector's network: infrastructure or secured
  kScanFlagStandbyConflict = 1u << 3,  // another network of the projector; this one is in standby
};
// Rapid-start marks written by the parse.
enum : std::uint32_t { kRapidStartParsed = 1u << 0, kRapidStartValidMark = 1u << 1 };

struct ScannedNetwork {
  char ssidText[33] = {};  // the SSID, bytes below 32 and 127 as "?"
  int signal = 0;          // dBm, averaged over the sightings
  std::uint32_t lastSeen = 0;
  int conflictCount = 0;
  bool invalid = false;
  std::uint32_t flags = 0;
  std::uint32_t rapidStart = 0;
  bool controlCharacters = false;  // the SSID held control characters: never trusted for matching
  std::uint8_t ssid[32] = {};
  std::uint32_t ssidLength = 0;
  std::uint8_t bssid[6] = {};
  std::uint32_t frequency = 0;  // kHz
  bool infrastructure = false;
  bool security = false;

  std::string Ssid() const { return std::string(reinterpret_cast<const char*>(ssid), ssidLength); }
};

class ScannedNetworkList {
 public:
  // Adds a sighting: the same network again only averages its signal and is seen anew. Lengths of
  // 33 or more are refused (false).
  bool AddSSIDList(const std::uint8_t* ssid, std::uint32_t length, int signal, bool infrastructure, bool security,
                   const std::uint8_t bssid[6], std::uint32_t frequency);
  // Marks networks of the same SSID: of two, the infrastructure or secured one, or else the one
  // seen earlier (with equal sightings the later one in the list) is outranked.
  void CheckConflictSSID();
  void NextScan() { ++m_nScanCounter; }
  std::uint32_t ScanCounter() const { return m_nScanCounter; }

  std::vector<ScannedNetwork>& entries() { return m_entries; }
  const std::vector<ScannedNetwork>& entries() const { return m_entries; }
  void Clear() { m_entries.clear(); }

 private:
  std::vector<ScannedNetwork> m_entries;
  std::uint32_t m_nScanCounter = 0;
};

}  // namespace airhop
