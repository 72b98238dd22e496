// The native WLAN API's records as the WLAN-API library hands them to the main program, in their
// published Windows layouts (x64), with their numbers. The sizes and offsets are fixed by the callers
// that copy these records byte for byte, so each one is checked at compile time.
#pragma once

#include <cstddef>

#include "wlan/abi/win_types.h"

namespace airhop::wlan {

// The SSID is kept in a fixed 32-byte array; uSSIDLength says how many of those bytes count.
constexpr ULONG kDot11SsidMaxLength = 32;

// 4 bytes of length plus 32 bytes of SSID give 36 bytes with no padding.
struct DOT11_SSID {
  ULONG uSSIDLength;
  UCHAR ucSSID[kDot11SsidMaxLength];
};

using DOT11_MAC_ADDRESS = UCHAR[6];

// DOT11_BSS_TYPE
constexpr DWORD kDot11BssTypeInfrastructure = 1;
constexpr DWORD kDot11BssTypeIndependent = 2;
constexpr DWORD kDot11BssTypeAny = 3;

// DOT11_PHY_TYPE
constexpr DWORD kDot11PhyTypeOfdm = 4;   // 802.11a
constexpr DWORD kDot11PhyTypeHrdsss = 5;  // 802.11b
constexpr DWORD kDot11PhyTypeErp = 6;     // 802.11g

// DOT11_AUTH_ALGORITHM
constexpr DWORD kDot11AuthAlgo80211Open = 1;
constexpr DWORD kDot11AuthAlgo80211SharedKey = 2;
constexpr DWORD kDot11AuthAlgoRsnaPsk = 7;

// DOT11_CIPHER_ALGORITHM
constexpr DWORD kDot11CipherAlgoNone = 0;
constexpr DWORD kDot11CipherAlgoCcmp = 4;
constexpr DWORD kDot11CipherAlgoWep = 0x101;

// WLAN_INTERFACE_STATE
constexpr DWORD kWlanInterfaceStateNotReady = 0;
constexpr DWORD kWlanInterfaceStateConnected = 1;
constexpr DWORD kWlanInterfaceStateAdHocNetworkFormed = 2;
constexpr DWORD kWlanInterfaceStateDisconnecting = 3;
constexpr DWORD kWlanInterfaceStateDisconnected = 4;
constexpr DWORD kWlanInterfaceStateAssociating = 5;
constexpr DWORD kWlanInterfaceStateDiscovering = 6;
constexpr DWORD kWlanInterfaceStateAuthenticating = 7;

// WLAN_CONNECTION_MODE
constexpr DWORD kWlanConnectionModeProfile = 0;
constexpr DWORD kWlanConnectionModeTemporaryProfile = 1;
constexpr DWORD kWlanConnectionModeDiscoverySecure = 2;
constexpr DWORD kWlanConnectionModeDiscoveryUnsecure = 3;
constexpr DWORD kWlanConnectionModeAuto = 4;

// WLAN_INTF_OPCODE values the libraries use.
constexpr DWORD kWlanIntfOpcodeAutoconfEnabled = 1;
constexpr DWORD kWlanIntfOpcodeRadioState = 4;
constexpr DWORD kWlanIntfOpcodeInterfaceState = 6;
constexpr DWORD kWlanIntfOpcodeCurrentConnection = 7;
constexpr DWORD kWlanIntfOpcodeRssi = 0x10000102;

// DOT11_RADIO_STATE
constexpr DWORD kDot11RadioStateUnknown = 0;
constexpr DWORD kDot11RadioStateOn = 1;
constexpr DWORD kDot11RadioStateOff = 2;

// WLAN_AVAILABLE_NETWORK flags
constexpr DWORD kWlanAvailableNetworkConnected = 0x1;
constexpr DWORD kWlanAvailableNetworkHasProfile = 0x2;

constexpr DWORD kWlanApiVersion2 = 2;
constexpr DWORD kWlanMaxPhyTypeNumber = 8;
constexpr DWORD kWlanMaxPhyIndex = 64;
constexpr DWORD kWlanMaxNameLength = 256;

// 256 UTF-16 characters take 512 bytes, so dot11Ssid starts at 512 and dot11BssType at 512+36=548.
// All later fields are 4 bytes wide, so none are padded: uNumberOfPhyTypes is at 564 and the eight
// PHY types end at 600. Then come bMorePhyTypes at 600, wlanSignalQuality at 604, bSecurityEnabled
// at 608 and dwFlags at 620, for 628 bytes in all.
struct WLAN_AVAILABLE_NETWORK {
  WCHAR strProfileName[kWlanMaxNameLength];
  DOT11_SSID dot11Ssid;
  DWORD dot11BssType;
  ULONG uNumberOfBssids;
  BOOL bNetworkConnectable;
  DWORD wlanNotConnectableReason;
  ULONG uNumberOfPhyTypes;
  DWORD dot11PhyTypes[kWlanMaxPhyTypeNumber];
  BOOL bMorePhyTypes;
  ULONG wlanSignalQuality;  // 0 to 100
  BOOL bSecurityEnabled;
  DWORD dot11DefaultAuthAlgorithm;
  DWORD dot11DefaultCipherAlgorithm;
  DWORD dwFlags;
  DWORD dwReserved;
};

// 4 bytes of length plus 126 two-byte rates give 256 bytes, aligned to 4.
struct WLAN_RATE_SET {
  ULONG uRateSetLength;  // in bytes
  USHORT usRateSet[126];
};

// dot11Bssid sits at 40 after the 36-byte SSID and uPhyId, and ends at 46; two padding bytes put
// dot11BssType at 48. bInRegDomain at 64 is followed by one padding byte, so usBeaconPeriod is at
// 66. The 8-byte timestamps need 8-byte alignment, which puts ullTimestamp at 72 rather than 68.
// usCapabilityInformation at 88 is padded to put ulChCenterFrequency at 92. The 256-byte rate set
// runs from 96 to 352, and the total of 360 is a multiple of 8.
struct WLAN_BSS_ENTRY {
  DOT11_SSID dot11Ssid;
  ULONG uPhyId;
  DOT11_MAC_ADDRESS dot11Bssid;
  DWORD dot11BssType;
  DWORD dot11BssPhyType;
  LONG lRssi;
  ULONG uLinkQuality;
  BOOLEAN bInRegDomain;
  USHORT usBeaconPeriod;
  ULONGLONG ullTimestamp;
  ULONGLONG ullHostTimestamp;
  USHORT usCapabilityInformation;
  ULONG ulChCenterFrequency;  // kHz
  WLAN_RATE_SET wlanRateSet;
  ULONG ulIeOffset;  // from the start of this entry
  ULONG ulIeSize;
};

struct WLAN_PHY_RADIO_STATE {
  DWORD dwPhyIndex;
  DWORD dot11SoftwareRadioState;
  DWORD dot11HardwareRadioState;
};

// 4 bytes of count plus 64 entries of 12 bytes give 772 bytes.
struct WLAN_RADIO_STATE {
  DWORD dwNumberOfPhys;
  WLAN_PHY_RADIO_STATE PhyRadioState[kWlanMaxPhyIndex];
};

// The 6-byte BSSID at 40 is padded by two bytes, so dot11PhyType lands at 48 and the record ends
// at 68.
struct WLAN_ASSOCIATION_ATTRIBUTES {
  DOT11_SSID dot11Ssid;
  DWORD dot11BssType;
  DOT11_MAC_ADDRESS dot11Bssid;
  DWORD dot11PhyType;
  ULONG uDot11PhyIndex;
  ULONG wlanSignalQuality;
  ULONG ulRxRate;
  ULONG ulTxRate;
};

struct WLAN_SECURITY_ATTRIBUTES {
  BOOL bSecurityEnabled;
  BOOL bOneXEnabled;
  DWORD dot11AuthAlgorithm;
  DWORD dot11CipherAlgorithm;
};

// The two DWORDs take 8 bytes and the 512-byte profile name follows, so the association attributes
// start at 520. Their 68 bytes end at 588, where the 16-byte security attributes begin, for 604
// bytes in all.
struct WLAN_CONNECTION_ATTRIBUTES {
  DWORD isState;
  DWORD wlanConnectionMode;
  WCHAR strProfileName[kWlanMaxNameLength];
  WLAN_ASSOCIATION_ATTRIBUTES wlanAssociationAttributes;
  WLAN_SECURITY_ATTRIBUTES wlanSecurityAttributes;
};

// Any change to a field's type, its order or the padding makes one of these asserts fail the
// build.
static_assert(sizeof(DOT11_SSID) == 36);
static_assert(sizeof(WLAN_AVAILABLE_NETWORK) == 628);
static_assert(offsetof(WLAN_AVAILABLE_NETWORK, dot11Ssid) == 512);
static_assert(offsetof(WLAN_AVAILABLE_NETWORK, dot11BssType) == 548);
static_assert(offsetof(WLAN_AVAILABLE_NETWORK, uNumberOfPhyTypes) == 564);
static_assert(offsetof(WLAN_AVAILABLE_NETWORK, wlanSignalQuality) == 604);
static_assert(offsetof(WLAN_AVAILABLE_NETWORK, bSecurityEnabled) == 608);
static_assert(offsetof(WLAN_AVAILABLE_NETWORK, dwFlags) == 620);
static_assert(sizeof(WLAN_BSS_ENTRY) == 360);
static_assert(offsetof(WLAN_BSS_ENTRY, dot11Bssid) == 40);
static_assert(offsetof(WLAN_BSS_ENTRY, dot11BssType) == 48);
static_assert(offsetof(WLAN_BSS_ENTRY, lRssi) == 56);
static_assert(offsetof(WLAN_BSS_ENTRY, bInRegDomain) == 64);
static_assert(offsetof(WLAN_BSS_ENTRY, usBeaconPeriod) == 66);
static_assert(offsetof(WLAN_BSS_ENTRY, ullTimestamp) == 72);
static_assert(offsetof(WLAN_BSS_ENTRY, usCapabilityInformation) == 88);
static_assert(offsetof(WLAN_BSS_ENTRY, ulChCenterFrequency) == 92);
static_assert(offsetof(WLAN_BSS_ENTRY, wlanRateSet) == 96);
static_assert(offsetof(WLAN_BSS_ENTRY, ulIeOffset) == 352);
static_assert(sizeof(WLAN_PHY_RADIO_STATE) == 12);
static_assert(sizeof(WLAN_RADIO_STATE) == 772);
static_assert(sizeof(WLAN_ASSOCIATION_ATTRIBUTES) == 68);
static_assert(offsetof(WLAN_ASSOCIATION_ATTRIBUTES, dot11PhyType) == 48);
static_assert(sizeof(WLAN_SECURITY_ATTRIBUTES) == 16);
static_assert(sizeof(WLAN_CONNECTION_ATTRIBUTES) == 604);
static_assert(offsetof(WLAN_CONNECTION_ATTRIBUTES, wlanAssociationAttributes) == 520);
static_assert(offsetof(WLAN_CONNECTION_ATTRIBUTES, wlanSecurityAttributes) == 588);

}  // namespace airhop::wlan
