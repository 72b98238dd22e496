// The two wireless LAN libraries as the projector manager calls them. CWirelessLanVista and
// CWirelessLanXP bind the real libraries; tests give fakes that keep a simulated adapter.
//
// Adapter ids are the adapter's interface name (the newer library's "GUID text", the NDIS library's
// adapter name), as everywhere in the suite. SSID buffers are 33 bytes, ended by the caller.
#pragma once

#include <cstdint>

#include "wlan/abi/rvwl.h"
#include "wlan/abi/rvwlv.h"

namespace airhop {

// KVP_RVWLV.so, the WLAN-API library (Windows Vista and later).
class IWirelessLanVista {
 public:
  virtual ~IWirelessLanVista() = default;
  // Loads and binds the library; 1, or 0 when it cannot be loaded or an export is missing.
  virtual int LoadDLL() = 0;
  virtual int Scan(const char* adapter) = 0;
  virtual int GetESSIDInfo(const char* adapter, int index, wlan::WLAN_AVAILABLE_NETWORK* out, int* count) = 0;
  virtual int SetESSIDInfo(const char* adapter, const wlan::WLAN_AVAILABLE_NETWORK* network) = 0;
  virtual int Disconnect(const char* adapter) = 0;
  virtual int GetProfile(const char* adapter, char16_t* xml, int xmlBytes, wlan::BOOL* found) = 0;
  virtual int GetWlanPower(const char* adapter, wlan::BOOL* hardwareOn, wlan::BOOL* softwareOn) = 0;
  virtual int SetWlanPowerOn(const char* adapter) = 0;
};

// KVP_AHWL.so, the NDIS library (older Windows). Open names the adapter by its MAC; every adapter
// call then goes to that adapter. Each call returns the library's result, 0 while nothing is bound.
class IWirelessLanXP {
 public:
  virtual ~IWirelessLanXP() = default;
  virtual int Open(const std::uint8_t mac[6]) = 0;
  virtual void Close() = 0;
  virtual int GetESSID(char* out, unsigned size) = 0;
  virtual int SetESSID(const char* ssid) = 0;
  virtual int GetInfrastructureMode(int* mode) = 0;
  virtual int SetInfrastructureMode(int mode) = 0;
  virtual int GetAuthenticationMode(int* mode) = 0;
  virtual int SetAuthenticationMode(int mode) = 0;
  virtual int GetWEPStatus(int* status) = 0;
  virtual int SetWEPStatus(int status) = 0;
  // Copies the adapter's BSSID list items into items[i] (maxItemBytes each); the count or a negative
  // code (-3: more items than buffers, with the number needed in *count).
  virtual int GetBSSIDListEx(void** items, int* count, unsigned maxItems, unsigned maxItemBytes) = 0;
};

}  // namespace airhop
