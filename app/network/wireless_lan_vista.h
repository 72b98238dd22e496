// CWirelessLanVista: the binding of KVP_RVWLV.so, the WLAN-API library. The library is loaded once,
// by absolute path from the program's own folder (never from the current directory or the library
// search path), and its ten functions are bound in the order the program looks them up; a missing
// export unloads it and clears every entry point, so a later LoadDLL tries again.
#pragma once

#include <filesystem>
#include <mutex>

#include "app/network/wireless_lan.h"

namespace airhop {

class CWirelessLanVista : public IWirelessLanVista {
 public:
  // `folder`: where the library is; the program's own folder when empty. Must be absolute.
  explicit CWirelessLanVista(std::filesystem::path folder = {});
  ~CWirelessLanVista() override;
  CWirelessLanVista(const CWirelessLanVista&) = delete;
  CWirelessLanVista& operator=(const CWirelessLanVista&) = delete;

  int LoadDLL() override;
  bool IsLoaded() const;
  int Scan(const char* adapter) override;
  int GetESSIDInfo(const char* adapter, int index, wlan::WLAN_AVAILABLE_NETWORK* out, int* count) override;
  int SetESSIDInfo(const char* adapter, const wlan::WLAN_AVAILABLE_NETWORK* network) override;
  int Disconnect(const char* adapter) override;
  int GetProfile(const char* adapter, char16_t* xml, int xmlBytes, wlan::BOOL* found) override;
  int GetWlanPower(const char* adapter, wlan::BOOL* hardwareOn, wlan::BOOL* softwareOn) override;
  int SetWlanPowerOn(const char* adapter) override;

 private:
  void Unload();

  std::filesystem::path m_folder;
  mutable std::mutex m_lock;
  void* m_hModule = nullptr;
  wlan::RVWLV_Scan_Fn m_pScan = nullptr;
  wlan::RVWLV_GetESSIDInfo_Fn m_pGetESSIDInfo = nullptr;
  wlan::RVWLV_SetESSIDInfo_Fn m_pSetESSIDInfo = nullptr;
  wlan::RVWLV_GetWlanAutoConfig_Fn m_pGetWlanAutoConfig = nullptr;
  wlan::RVWLV_SetWlanAutoConfig_Fn m_pSetWlanAutoConfig = nullptr;
  wlan::RVWLV_Disconnect_Fn m_pDisconnect = nullptr;
  wlan::RVWLV_GetProfile_Fn m_pGetProfile = nullptr;
  wlan::RVWLV_SetProfile_Fn m_pSetProfile = nullptr;
  wlan::RVWLV_GetWlanPower_Fn m_pGetWlanPower = nullptr;
  wlan::RVWLV_SetWlanPowerOn_Fn m_pSetWlanPowerOn = nullptr;
};

}  // namespace airhop
