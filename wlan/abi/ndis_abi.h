// The NDIS 802.11 objects that the NDIS wireless LAN library asks for and the NDIS protocol driver
// answers, in their published layouts, with their numbers. OID_802_11_BSSID_LIST answers an item
// count followed by variable-length NDIS_WLAN_BSSID_EX items, each beginning with its own length;
// the first 104 bytes of each item are laid out as NDIS_WLAN_BSSID.
#pragma once

#include <cstddef>

#include "wlan/abi/win_types.h"

namespace airhop::wlan {

constexpr ULONG kOid802_11Bssid = 0x0D010101;
constexpr ULONG kOid802_11Ssid = 0x0D010102;
constexpr ULONG kOid802_11InfrastructureMode = 0x0D010108;
constexpr ULONG kOid802_11AuthenticationMode = 0x0D010118;
constexpr ULONG kOid802_11BssidListScan = 0x0D01011A;
constexpr ULONG kOid802_11WepStatus = 0x0D01011B;
constexpr ULONG kOid802_11Rssi = 0x0D010206;
constexpr ULONG kOid802_11BssidList = 0x0D010217;

// NDIS_802_11_NETWORK_INFRASTRUCTURE
constexpr ULONG kNdis802_11Ibss = 0;
constexpr ULONG kNdis802_11Infrastructure = 1;
constexpr ULONG kNdis802_11AutoUnknown = 2;

// NDIS_802_11_AUTHENTICATION_MODE
constexpr ULONG kNdis802_11AuthModeOpen = 0;
constexpr ULONG kNdis802_11AuthModeShared = 1;
constexpr ULONG kNdis802_11AuthModeAutoSwitch = 2;
constexpr ULONG kNdis802_11AuthModeWpa = 3;
constexpr ULONG kNdis802_11AuthModeWpaPsk = 4;
constexpr ULONG kNdis802_11AuthModeWpaNone = 5;
constexpr ULONG kNdis802_11AuthModeWpa2 = 6;
constexpr ULONG kNdis802_11AuthModeWpa2Psk = 7;

// NDIS_802_11_ENCRYPTION_STATUS (the WEP status OID)
constexpr ULONG kNdis802_11Encryption1Enabled = 0;  // WEP
constexpr ULONG kNdis802_11EncryptionDisabled = 1;
constexpr ULONG kNdis802_11Encryption1KeyAbsent = 2;
constexpr ULONG kNdis802_11EncryptionNotSupported = 3;
constexpr ULONG kNdis802_11Encryption2Enabled = 4;  // TKIP
constexpr ULONG kNdis802_11Encryption2KeyAbsent = 5;
constexpr ULONG kNdis802_11Encryption3Enabled = 6;  // AES
constexpr ULONG kNdis802_11Encryption3KeyAbsent = 7;

// NDIS_802_11_NETWORK_TYPE
constexpr ULONG kNdis802_11Ds = 1;
constexpr ULONG kNdis802_11Ofdm24 = 3;

constexpr ULONG kNdisSsidMaxLength = 32;
constexpr ULONG kBssidListScanSetBytes = 1024;
constexpr ULONG kBssidListQueryBytes = 0x4000;

struct NDIS_802_11_SSID {
  ULONG SsidLength;
  UCHAR Ssid[kNdisSsidMaxLength];
};

struct NDIS_802_11_CONFIGURATION_FH {
  ULONG Length;
  ULONG HopPattern;
  ULONG HopSet;
  ULONG DwellTime;
};

struct NDIS_802_11_CONFIGURATION {
  ULONG Length;
  ULONG BeaconPeriod;  // Kusec
  ULONG ATIMWindow;
  ULONG DSConfig;  // frequency in kHz
  NDIS_802_11_CONFIGURATION_FH FHConfig;
};

struct NDIS_WLAN_BSSID {
  ULONG Length;
  UCHAR MacAddress[6];
  UCHAR Reserved[2];
  NDIS_802_11_SSID Ssid;
  ULONG Privacy;
  LONG Rssi;  // dBm
  ULONG NetworkTypeInUse;
  NDIS_802_11_CONFIGURATION Configuration;
  ULONG InfrastructureMode;
  UCHAR SupportedRates[8];
};

// NDIS_WLAN_BSSID_EX without its trailing IEs[] array: the information elements start at
// kNdisWlanBssidExIesOffset and run for IELength bytes.
struct NDIS_WLAN_BSSID_EX_HEADER {
  ULONG Length;
  UCHAR MacAddress[6];
  UCHAR Reserved[2];
  NDIS_802_11_SSID Ssid;
  ULONG Privacy;
  LONG Rssi;
  ULONG NetworkTypeInUse;
  NDIS_802_11_CONFIGURATION Configuration;
  ULONG InfrastructureMode;
  UCHAR SupportedRates[16];
  ULONG IELength;
};

// The fixed information elements that begin an item's IEs: timestamp, beacon interval, capabilities.
struct NDIS_802_11_FIXED_IEs {
  UCHAR Timestamp[8];
  USHORT BeaconInterval;
  USHORT Capabilities;
};

constexpr std::size_t kNdisWlanBssidExIesOffset = sizeof(NDIS_WLAN_BSSID_EX_HEADER);
constexpr std::size_t kNdisBssidListHeaderBytes = sizeof(ULONG);  // NumberOfItems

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
static_assert(kNdisWlanBssidExIesOffset == 116);
static_assert(sizeof(NDIS_802_11_FIXED_IEs) == 12);

}  // namespace airhop::wlan
