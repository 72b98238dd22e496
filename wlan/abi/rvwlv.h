// KVP_RVWLV.so, the WLAN-API library: its twelve exported functions, as the main program binds them
// by name. Each takes the adapter id (the interface name, with or without braces) and returns 1 on
// success and 0 on failure. Profiles are UTF-16 text.
#pragma once

#include "wlan/abi/wlanapi_abi.h"

extern "C" {

// Index -1 lists the networks into the library's cache (and the count), -2 reads the current
// connection (state into *count, SSID into out->dot11Ssid), 0 and above read a cached entry.
int RVWLV_Scan(const char* adapterGuid);
int RVWLV_GetESSIDInfo(const char* adapterGuid, int index, airhop::wlan::WLAN_AVAILABLE_NETWORK* out, int* count);
int RVWLV_SetESSIDInfo(const char* adapterGuid, const airhop::wlan::WLAN_AVAILABLE_NETWORK* network);
int RVWLV_GetWlanAutoConfig(const char* adapterGuid, airhop::wlan::BOOL* on);
int RVWLV_SetWlanAutoConfig(const char* adapterGuid, airhop::wlan::BOOL on);
int RVWLV_Disconnect(const char* adapterGuid);
int RVWLV_GetProfile(const char* adapterGuid, char16_t* xml, int xmlBytes, airhop::wlan::BOOL* found);
int RVWLV_SetProfile(const char* adapterGuid, const char16_t* xml, int unused, int store);
int RVWLV_GetRssi(const char* adapterGuid, airhop::wlan::LONG* rssi);
int RVWLV_GetBSSIDInfo(const char* adapterGuid, int index, airhop::wlan::WLAN_BSS_ENTRY* out, int* count);
int RVWLV_GetWlanPower(const char* adapterGuid, airhop::wlan::BOOL* hardwareOn, airhop::wlan::BOOL* softwareOn);
int RVWLV_SetWlanPowerOn(const char* adapterGuid);

}  // extern "C"

namespace airhop::wlan {

using RVWLV_Scan_Fn = decltype(&RVWLV_Scan);
using RVWLV_GetESSIDInfo_Fn = decltype(&RVWLV_GetESSIDInfo);
using RVWLV_SetESSIDInfo_Fn = decltype(&RVWLV_SetESSIDInfo);
using RVWLV_GetWlanAutoConfig_Fn = decltype(&RVWLV_GetWlanAutoConfig);
using RVWLV_SetWlanAutoConfig_Fn = decltype(&RVWLV_SetWlanAutoConfig);
using RVWLV_Disconnect_Fn = decltype(&RVWLV_Disconnect);
using RVWLV_GetProfile_Fn = decltype(&RVWLV_GetProfile);
using RVWLV_SetProfile_Fn = decltype(&RVWLV_SetProfile);
using RVWLV_GetRssi_Fn = decltype(&RVWLV_GetRssi);
using RVWLV_GetBSSIDInfo_Fn = decltype(&RVWLV_GetBSSIDInfo);
using RVWLV_GetWlanPower_Fn = decltype(&RVWLV_GetWlanPower);
using RVWLV_SetWlanPowerOn_Fn = decltype(&RVWLV_SetWlanPowerOn);

inline constexpr char kRvwlvLibraryName[] = "KVP_RVWLV.so";

}  // namespace airhop::wlan
