// KVP_AHWL.so, the NDIS wireless LAN library: its twenty-one exported functions, as the main program
// binds them by name. Adapter calls take the adapter's name (the device is "\DEVICE\<name>") and go
// through the privileged service's NDIS channel; the ...FromIndex calls read the rows of the last
// RVWL_EnumESSID.
#pragma once

#include "wlan/abi/ndis_abi.h"

extern "C" {

int RVWL_EnumESSID(const char* adapterName);
int RVWL_GetESSIDFromIndex(int index, char* out, unsigned size);
int RVWL_GetInfrastructureModeFromIndex(int index, int* mode);
int RVWL_SetESSID(const char* adapterName, const char* ssid);
int RVWL_GetESSID(const char* adapterName, char* out, unsigned size);
int RVWL_FreeESSIDInfo(void);
int RVWL_GetInfrastructureMode(const char* adapterName, int* mode);
int RVWL_SetInfrastructureMode(const char* adapterName, int mode);
int RVWL_IsESSIDScanPossible(const char* adapterName);
int RVWL_GetWEPStatus(const char* adapterName, int* status);
int RVWL_SetWEPStatus(const char* adapterName, int status);
int RVWL_GetPrivacyFromIndex(int index, int* privacy);
int RVWL_GetBSSID(const char* adapterName, airhop::wlan::BYTE mac[6]);
int RVWL_SetBSSID(const char* adapterName, const airhop::wlan::BYTE mac[6]);
int RVWL_GetBSSIDFromIndex(int index, airhop::wlan::BYTE mac[6]);
int RVWL_GetAuthenticationMode(const char* adapterName, int* mode);
int RVWL_SetAuthenticationMode(const char* adapterName, const int* mode);
int RVWL_GetRSSIFromIndex(int index, airhop::wlan::LONG* rssi);
int RVWL_GetRSSI(const char* adapterName, airhop::wlan::LONG* rssi);
int RVWL_ScanBSSID(const char* adapterName);
// Copies each item of the adapter's BSSID list (NDIS_WLAN_BSSID_EX, its own length) into items[i].
int RVWL_GetBSSIDListEx(const char* adapterName, void** items, int* count, unsigned maxItems, unsigned maxItemBytes);

}  // extern "C"

namespace airhop::wlan {

using RVWL_EnumESSID_Fn = decltype(&RVWL_EnumESSID);
using RVWL_GetESSIDFromIndex_Fn = decltype(&RVWL_GetESSIDFromIndex);
using RVWL_GetInfrastructureModeFromIndex_Fn = decltype(&RVWL_GetInfrastructureModeFromIndex);
using RVWL_SetESSID_Fn = decltype(&RVWL_SetESSID);
using RVWL_GetESSID_Fn = decltype(&RVWL_GetESSID);
using RVWL_FreeESSIDInfo_Fn = decltype(&RVWL_FreeESSIDInfo);
using RVWL_GetInfrastructureMode_Fn = decltype(&RVWL_GetInfrastructureMode);
using RVWL_SetInfrastructureMode_Fn = decltype(&RVWL_SetInfrastructureMode);
using RVWL_IsESSIDScanPossible_Fn = decltype(&RVWL_IsESSIDScanPossible);
using RVWL_GetWEPStatus_Fn = decltype(&RVWL_GetWEPStatus);
using RVWL_SetWEPStatus_Fn = decltype(&RVWL_SetWEPStatus);
using RVWL_GetPrivacyFromIndex_Fn = decltype(&RVWL_GetPrivacyFromIndex);
using RVWL_GetBSSID_Fn = decltype(&RVWL_GetBSSID);
using RVWL_SetBSSID_Fn = decltype(&RVWL_SetBSSID);
using RVWL_GetBSSIDFromIndex_Fn = decltype(&RVWL_GetBSSIDFromIndex);
using RVWL_GetAuthenticationMode_Fn = decltype(&RVWL_GetAuthenticationMode);
using RVWL_SetAuthenticationMode_Fn = decltype(&RVWL_SetAuthenticationMode);
using RVWL_GetRSSIFromIndex_Fn = decltype(&RVWL_GetRSSIFromIndex);
using RVWL_GetRSSI_Fn = decltype(&RVWL_GetRSSI);
using RVWL_ScanBSSID_Fn = decltype(&RVWL_ScanBSSID);
using RVWL_GetBSSIDListEx_Fn = decltype(&RVWL_GetBSSIDListEx);

inline constexpr char kRvwlLibraryName[] = "KVP_AHWL.so";

}  // namespace airhop::wlan
