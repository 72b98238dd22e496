// NDIS 802.11 objects in their published layouts: the OIDs of the wireless adapter that the NDIS
// protocol driver relays, their values and their records. The simulated adapters answer in these
// layouts and the NDIS wireless LAN library reads them, so the one definition lives here, owned by
// neither side.
//
// OID_802_11_BSSID_LIST answers an item count followed by variable-length NDIS_WLAN_BSSID_EX items,
// each beginning with its own length; the first 104 bytes of each item are laid out as
// NDIS_WLAN_BSSID.
#pragma once

#include <cstddef>
#include <cstdint>

namespace airhop::platform::wlan::ndis {

constexpr std::uint32_t kOid802_11Bssid = 0x0D010101;
constexpr std::uint32_t kOid802_11Ssid = 0x0D010102;
constexpr std::uint32_t kOid802_11InfrastructureMode = 0x0D010108;
constexpr std::uint32_t kOid802_11AuthenticationMode = 0x0D010118;
constexpr std::uint32_t kOid802_11BssidListScan = 0x0D01011A;
constexpr std::uint32_t kOid802_11WepStatus = 0x0D01011B;
constexpr std::uint32_t kOid802_11Rssi = 0x0D010206;
constexpr std::uint32_t kOid802_11BssidList = 0x0D010217;

// NDIS_802_11_NETWORK_INFRASTRUCTURE
constexpr std::uint32_t kNdis802_11Ibss = 0;
constexpr std::uint32_t kNdis802_11Infrastructure = 1;
constexpr std::uint32_t kNdis802_11AutoUnknown = 2;

// NDIS_802_11_AUTHENTICATION_MODE
constexpr std::uint32_t kNdis802_11AuthModeOpen = 0;
constexpr std::uint32_t kNdis802_11AuthModeShared = 1;
constexpr std::uint32_t kNdis802_11AuthModeAutoSwitch = 2;
constexpr std::uint32_t kNdis802_11AuthModeWpa = 3;
constexpr std::uint32_t kNdis802_11AuthModeWpaPsk = 4;
constexpr std::uint32_t kNdis802_11AuthModeWpaNone = 5;
constexpr std::uint32_t kNdis802_11AuthModeWpa2 = 6;
constexpr std::uint32_t kNdis802_11AuthModeWpa2Psk = 7;

// NDIS_802_11_ENCRYPTION_STATUS (the WEP status OID)
constexpr std::uint32_t kNdis802_11Encryption1Enabled = 0;  // WEP
constexpr std::uint32_t kNdis802_11EncryptionDisabled = 1;
constexpr std::uint32_t kNdis802_11Encryption1KeyAbsent = 2;
constexpr std::uint32_t kNdis802_11EncryptionNotSupported = 3;
constexpr std::uint32_t kNdis802_11Encryption2Enabled = 4;  // TKIP
constexpr std::uint32_t kNdis802_11Encryption2KeyAbsent = 5;
constexpr std::uint32_t kNdis802_11Encryption3Enabled = 6;  // AES
constexpr std::uint32_t kNdis802_11Encryption3KeyAbsent = 7;

// NDIS_802_11_NETWORK_TYPE
constexpr std::uint32_t kNdis802_11Ds = 1;
constexpr std::uint32_t kNdis802_11Ofdm5 = 2;
constexpr std::uint32_t kNdis802_11Ofdm24 = 3;

constexpr std::uint32_t kSsidMaxLength = 32;
constexpr std::uint32_t kBssidListScanSetBytes = 1024;
constexpr std::uint32_t kBssidListQueryBytes = 0x4000;

struct NDIS_802_11_SSID {
  std::uint32_t SsidLength;
  std::uint8_t Ssid[kSsidMaxLength];
};

struct NDIS_802_11_CONFIGURATION_FH {
  std::uint32_t Length;
  std::uint32_t HopPattern;
  std::uint32_t HopSet;
  std::uint32_t DwellTime;
};

struct NDIS_802_11_CONFIGURATION {
  std::uint32_t Length;
  std::uint32_t BeaconPeriod;  // Kusec
  std::uint32_t ATIMWindow;
  std::uint32_t DSConfig;  // frequency in kHz
  NDIS_802_11_CONFIGURATION_FH FHConfig;
};

struct NDIS_WLAN_BSSID {
  std::uint32_t Length;
  std::uint8_t MacAddress[6];
  std::uint8_t Reserved[2];
  NDIS_802_11_SSID Ssid;
  std::uint32_t Privacy;
  std::int32_t Rssi;  // dBm
  std::uint32_t NetworkTypeInUse;
  NDIS_802_11_CONFIGURATION Configuration;
  std::uint32_t InfrastructureMode;
  std::uint8_t SupportedRates[8];
};

// NDIS_WLAN_BSSID_EX without its trailing IEs[] array: the information elements start at
// kWlanBssidExIesOffset and run for IELength bytes.
struct NDIS_WLAN_BSSID_EX_HEADER {
  std::uint32_t Length;
  std::uint8_t MacAddress[6];
  std::uint8_t Reserved[2];
  NDIS_802_11_SSID Ssid;
  std::uint32_t Privacy;
  std::int32_t Rssi;
  std::uint32_t NetworkTypeInUse;
  NDIS_802_11_CONFIGURATION Configuration;
  std::uint32_t InfrastructureMode;
  std::uint8_t SupportedRates[16];
  std::uint32_t IELength;
};

// The fixed information elements that begin an item's IEs: timestamp, beacon interval, capabilities.
struct NDIS_802_11_FIXED_IEs {
  std::uint8_t Timestamp[8];
  std::uint16_t BeaconInterval;
  std::uint16_t Capabilities;
};

constexpr std::size_t kWlanBssidExIesOffset = sizeof(NDIS_WLAN_BSSID_EX_HEADER);
constexpr std::size_t kBssidListHeaderBytes = sizeof(std::uint32_t);  // NumberOfItems

static_assert(sizeof(NDIS_802_11_SSID) == 36);
static_assert(sizeof(NDIS_802_11_CONFIGURATION) == 32);
static_assert(sizeof(NDIS_WLAN_BSSID) == 104);
static_assert(offsetof(NDIS_WLAN_BSSID, Ssid) == 12);
static_assert(offsetof(NDIS_WLAN_BSSID, Privacy) == 48);
static_assert(offsetof(NDIS_WLAN_BSSID, Rssi) == 52);
static_assert(offsetof(NDIS_WLAN_BSSID, Configuration) == 60);
static_assert(offsetof(NDIS_WLAN_BSSID, InfrastructureMode) == 92);
static_assert(offsetof(NDIS_WLAN_BSSID, SupportedRates) == 96);
static_assert(offsetof(NDIS_WLAN_BSSID_EX_HEADER, InfrastructureMode) == 92);
static_assert(offsetof(NDIS_WLAN_BSSID_EX_HEADER, SupportedRates) == 96);
static_assert(offsetof(NDIS_WLAN_BSSID_EX_HEADER, IELength) == 112);
static_assert(kWlanBssidExIesOffset == 116);
static_assert(sizeof(NDIS_802_11_FIXED_IEs) == 12);

}  // namespace airhop::platform::wlan::ndis
