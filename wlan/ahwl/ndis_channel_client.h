// CNdisChannelClient: the NDIS wireless LAN library's way to the adapter. The library cannot open
// the NDIS protocol driver itself, so every OID request goes through the privileged service's NDIS
// channel (IAHSA OpenDevice, OpenNdisDevice, GetOIDData, SetOIDData, CloseDevice). The service
// object is made on first use and kept until the library is unloaded. The object also keeps the
// scan list: 104-byte copies of the NDIS_WLAN_BSSID items of the last scan whose SSID is not empty.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "service/client/iahsa.h"
#include "wlan/abi/ndis_abi.h"

namespace airhop::wlan {

// The library's waits, on a clock that tests replace.
class Waiter {
 public:
  virtual ~Waiter() = default;
  virtual void WaitMs(std::uint32_t ms) = 0;
};

// Sleeps for the time asked, scaled by $AIRHOP_WLAN_WAIT_PERCENT (0 to 100, read once) so that tests
// of a loaded library can shorten the waits; 100 percent when unset.
Waiter& SystemWaiter();

class CNdisChannelClient {
 public:
  static constexpr std::uint32_t kComStartWaitMs = 100;
  static constexpr std::size_t kDeviceNameBytes = 1024;

  using Factory = std::function<std::unique_ptr<IAHSA>()>;
  CNdisChannelClient(Factory factory, Waiter& waiter);

  // OpenDevice on the service (made on first use); 1 or 0.
  int Open();
  // OpenNdisDevice with "\DEVICE\<adapter>"; 1 or 0.
  int OpenAdapter(const char* adapter);
  // GetOIDData into `length` bytes of `buffer` (sent zeroed, or as they are with `sendInitial`);
  // the answer is copied back only when the call succeeded. 1 or 0.
  int QueryOid(std::uint32_t oid, void* buffer, std::uint32_t length, bool sendInitial = false);
  int SetOid(std::uint32_t oid, const void* buffer, std::uint32_t length);
  void Close();

  // Asks for a scan, waits `waitMs` (also when the request failed), then reads the BSSID list into
  // the scan list. 1 or 0.
  int Scan(std::uint32_t waitMs);
  const std::vector<NDIS_WLAN_BSSID>& scan_list() const { return scan_list_; }

 private:
  IAHSA* Service();

  Factory factory_;
  Waiter& waiter_;
  std::unique_ptr<IAHSA> service_;
  bool created_ = false;
  std::vector<NDIS_WLAN_BSSID> scan_list_;
  std::size_t cursor_ = 0;
  bool scanned_ = false;
};

}  // namespace airhop::wlan
