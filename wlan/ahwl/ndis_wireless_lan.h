// The NDIS wireless LAN library's exported operations, on one CNdisChannelClient, with the
// enumeration result: five lists of the same length, one row per distinct SSID (SSID text, infra-
// structure mode, RSSI, privacy, BSSID of the first access point seen with that SSID), strongest
// first. Every adapter operation runs one channel sequence: open, open the adapter, its OID
// requests, close. Calls come from one thread at a time, as the library's callers promise.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "wlan/abi/ndis_abi.h"
#include "wlan/ahwl/ndis_channel_client.h"

namespace airhop::wlan {

class NdisWirelessLan {
 public:
  static constexpr std::uint32_t kEnumScanWaitMs = 3000;
  static constexpr std::uint32_t kFailedScanWaitMs = 400;
  static constexpr unsigned kSsidTextBytes = 33;

  using DebugOutput = std::function<void(std::string_view line)>;
  NdisWirelessLan(CNdisChannelClient::Factory factory, Waiter& waiter, DebugOutput debug);

  int SetESSID(const char* adapter, const char* ssid);
  int GetESSID(const char* adapter, char* out, unsigned size);
  int GetInfrastructureMode(const char* adapter, int* mode);
  int SetInfrastructureMode(const char* adapter, int mode);
  int GetWEPStatus(const char* adapter, int* status);
  int SetWEPStatus(const char* adapter, int status);
  int GetBSSID(const char* adapter, BYTE mac[6]);
  int SetBSSID(const char* adapter, const BYTE mac[6]);
  int GetAuthenticationMode(const char* adapter, int* mode);
  int SetAuthenticationMode(const char* adapter, const int* mode);
  int GetRSSI(const char* adapter, LONG* rssi);
  int ScanBSSID(const char* adapter);
  int GetBSSIDListEx(const char* adapter, void** items, int* count, unsigned maxItems, unsigned maxItemBytes);
  int EnumESSID(const char* adapter);
  int GetESSIDFromIndex(int index, char* out, unsigned size) const;
  int GetInfrastructureModeFromIndex(int index, int* mode) const;
  int GetPrivacyFromIndex(int index, int* privacy) const;
  int GetBSSIDFromIndex(int index, BYTE mac[6]) const;
  int GetRSSIFromIndex(int index, LONG* rssi) const;
  int FreeESSIDInfo();
  int IsESSIDScanPossible(const char* adapter);

  std::size_t rows() const { return ssids_.size(); }

 private:
  // Open the channel and the adapter, run `operation`, close. 0 when the adapter does not open.
  int OnAdapter(const char* adapter, const std::function<int()>& operation);
  int QueryDword(const char* adapter, std::uint32_t oid, std::uint32_t* value);
  int SetDword(const char* adapter, std::uint32_t oid, std::uint32_t value);
  bool InRange(int index) const { return index >= 0 && static_cast<std::size_t>(index) < ssids_.size(); }
  void SwapRows(std::size_t a, std::size_t b);

  CNdisChannelClient channel_;
  Waiter& waiter_;
  DebugOutput debug_;
  std::vector<std::array<char, kSsidTextBytes>> ssids_;
  std::vector<ULONG> modes_;
  std::vector<LONG> rssis_;
  std::vector<ULONG> privacies_;
  std::vector<std::array<BYTE, 6>> bssids_;
};

}  // namespace airhop::wlan
