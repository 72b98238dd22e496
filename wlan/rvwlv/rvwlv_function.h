// CRVWLVFunction: the WLAN-API library's one process-wide object. It keeps the two caches of the
// last listing (networks, BSS entries; a listing of either kind empties both) and performs each
// export's operation on an IWlanApi, opening a client handle for the one call and closing it on
// every path. Calls come from one thread at a time, as the library's callers promise.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "wlan/abi/wlanapi_abi.h"
#include "wlan/rvwlv/wlan_api.h"

namespace airhop::wlan {

class CRVWLVFunction {
 public:
  explicit CRVWLVFunction(std::unique_ptr<IWlanApi> api);
  virtual ~CRVWLVFunction();

  // The adapter id as the API takes it: a leading "{" dropped, cut at the first "}" within the first
  // 38 characters, at most 63 characters.
  static std::string ParseGuid(const char* text);

  int Scan(const char* adapter);
  int GetESSIDInfo(const char* adapter, int index, WLAN_AVAILABLE_NETWORK* out, int* count);
  int SetESSIDInfo(const char* adapter, const WLAN_AVAILABLE_NETWORK* network);
  int GetWlanAutoConfig(const char* adapter, BOOL* on);
  int SetWlanAutoConfig(const char* adapter, BOOL on);
  int Disconnect(const char* adapter);
  int GetProfile(const char* adapter, char16_t* xml, int xmlBytes, BOOL* found);
  int SetProfile(const char* adapter, const char16_t* xml, int store);
  int GetRssi(const char* adapter, LONG* rssi);
  int GetBSSIDInfo(const char* adapter, int index, WLAN_BSS_ENTRY* out, int* count);
  int GetWlanPower(const char* adapter, BOOL* hardwareOn, BOOL* softwareOn);
  int SetWlanPowerOn(const char* adapter);

  void FreeLists();
  std::size_t network_count() const { return networks_.size(); }
  std::size_t bss_count() const { return bss_.size(); }

 private:
  class Handle;
  bool ReadRadioState(const Handle& handle, const std::string& id, WLAN_RADIO_STATE* state);

  std::unique_ptr<IWlanApi> api_;
  std::vector<WLAN_AVAILABLE_NETWORK> networks_;
  std::vector<WLAN_BSS_ENTRY> bss_;
};

// The temporary profile of an ad hoc join: UTF-16 text, one element per line. The profile and SSID
// names hold the SSID's text with the XML special characters escaped when every byte is printable
// ASCII, and its hex digits otherwise; SSIDConfig/SSID/hex always holds the bytes.
std::u16string BuildAdHocProfile(const DOT11_SSID& ssid);

}  // namespace airhop::wlan
