// CWirelessLanXP: the binding of KVP_AHWL.so, the NDIS wireless LAN library. Open finds the adapter
// by its MAC in a fresh adapter list and, on the first open, loads the library by absolute path from
// the program's own folder and binds its eighteen functions in the program's order; a missing export
// unloads it and clears every entry point, so the open fails and a later open tries again. Close
// unloads it once the opens are undone. Every call holds the binding's lock.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "app/network/wireless_lan.h"
#include "app/system/adapter_list.h"

namespace airhop {

class CWirelessLanXP : public IWirelessLanXP {
 public:
  // `folder`: where the library is; the program's own folder when empty. Must be absolute.
  // `adapters`, `ndis`: the adapter list's source (tests); rtnetlink when not given.
  explicit CWirelessLanXP(std::filesystem::path folder = {}, CAdapterList::Source adapters = {},
                          NdisBackend* ndis = nullptr);
  ~CWirelessLanXP() override;
  CWirelessLanXP(const CWirelessLanXP&) = delete;
  CWirelessLanXP& operator=(const CWirelessLanXP&) = delete;

  int Open(const std::uint8_t mac[6]) override;
  void Close() override;
  bool IsLoaded() const;
  std::string AdapterName() const;

  int GetESSID(char* out, unsigned size) override;
  int SetESSID(const char* ssid) override;
  int GetInfrastructureMode(int* mode) override;
  int SetInfrastructureMode(int mode) override;
  int GetAuthenticationMode(int* mode) override;
  int SetAuthenticationMode(int mode) override;
  int GetWEPStatus(int* status) override;
  int SetWEPStatus(int status) override;
  int GetBSSIDListEx(void** items, int* count, unsigned maxItems, unsigned maxItemBytes) override;

 private:
  bool Load();
  void Unload();

  std::filesystem::path m_folder;
  CAdapterList::Source m_adapters;
  NdisBackend* m_pNdis;
  mutable std::mutex m_lock;
  std::string m_strAdapter;
  void* m_hModule = nullptr;
  int m_nOpenCount = 0;
  wlan::RVWL_EnumESSID_Fn m_pEnumESSID = nullptr;
  wlan::RVWL_GetESSIDFromIndex_Fn m_pGetESSIDFromIndex = nullptr;
  wlan::RVWL_GetInfrastructureModeFromIndex_Fn m_pGetInfrastructureModeFromIndex = nullptr;
  wlan::RVWL_GetESSID_Fn m_pGetESSID = nullptr;
  wlan::RVWL_SetESSID_Fn m_pSetESSID = nullptr;
  wlan::RVWL_SetInfrastructureMode_Fn m_pSetInfrastructureMode = nullptr;
  wlan::RVWL_FreeESSIDInfo_Fn m_pFreeESSIDInfo = nullptr;
  wlan::RVWL_GetInfrastructureMode_Fn m_pGetInfrastructureMode = nullptr;
  wlan::RVWL_IsESSIDScanPossible_Fn m_pIsESSIDScanPossible = nullptr;
  wlan::RVWL_GetWEPStatus_Fn m_pGetWEPStatus = nullptr;
  wlan::RVWL_SetWEPStatus_Fn m_pSetWEPStatus = nullptr;
  wlan::RVWL_GetPrivacyFromIndex_Fn m_pGetPrivacyFromIndex = nullptr;
  wlan::RVWL_GetRSSIFromIndex_Fn m_pGetRSSIFromIndex = nullptr;
  wlan::RVWL_GetRSSI_Fn m_pGetRSSI = nullptr;
  wlan::RVWL_GetAuthenticationMode_Fn m_pGetAuthenticationMode = nullptr;
  wlan::RVWL_SetAuthenticationMode_Fn m_pSetAuthenticationMode = nullptr;
  wlan::RVWL_GetBSSIDListEx_Fn m_pGetBSSIDListEx = nullptr;
  wlan::RVWL_ScanBSSID_Fn m_pScanBSSID = nullptr;
};

}  // namespace airhop
