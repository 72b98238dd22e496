/*
 * Carries the wireless library's OID requests to the adapter through the service object's NDIS
 * channel, and supplies the library's sleeping clock. Each request first gets the object through
 * Service(), which builds it with the factory on first use, after a startup wait, and keeps it. A
 * caller opens the channel, opens the adapter, queries or sets OIDs, then closes. Scan sends a
 * scan request, waits, and reads the BSSID list into the kept scan list; each request gives 1 only
 * when the HRESULT succeeds and the service's result is 1.
 */
#include "wlan/ahwl/ndis_channel_client.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "wlan/ahwl/bssid_list.h"

namespace airhop::wlan {
namespace {

class SleepingWaiter : public Waiter {
 public:
  SleepingWaiter() {
    const char* text = std::getenv("AIRHOP_WLAN_WAIT_PERCENT");
    if (text != nullptr) {
      char* end = nullptr;
      const long value = std::strtol(text, &end, 10);
      // Only a whole decimal number from 0 to 100 is taken; "50x", "-1" or "101" leave the default
      // of 100.
      if (end != text && *end == '\0' && value >= 0 && value <= 100) percent_ = static_cast<std::uint32_t>(value);
    }
  }
  void WaitMs(std::uint32_t ms) override {
    // The product is formed in 64 bits, so a large wait cannot overflow: 3000 ms at 50 percent
    // sleeps 1500 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<std::uint64_t>(ms) * percent_ / 100));
  }

 private:
  std::uint32_t percent_ = 100;
};

}  // namespace

Waiter& SystemWaiter() {
  // This is a function-local static made on the first call, so the variable is read once for the
  // library's life.
  static SleepingWaiter waiter;
  return waiter;
}

CNdisChannelClient::CNdisChannelClient(Factory factory, Waiter& waiter)
    : factory_(std::move(factory)), waiter_(waiter) {}

IAHSA* CNdisChannelClient::Service() {
  if (!created_) {
    // As COM is started before the object is made, the first use waits a moment.
    waiter_.WaitMs(kComStartWaitMs);
    service_ = factory_();
    // created_ stays false when the factory gives null, so the next request waits again and tries
    // the factory again.
    created_ = service_ != nullptr;
  }
  return service_.get();
}

int CNdisChannelClient::Open() {
  IAHSA* s = Service();
  std::int32_t result = 0;
  return s != nullptr && SUCCEEDED(s->OpenDevice(&result)) && result == 1 ? 1 : 0;
}

int CNdisChannelClient::OpenAdapter(const char* adapter) {
  IAHSA* s = Service();
  if (s == nullptr || adapter == nullptr) return 0;
  char name[kDeviceNameBytes];
  const int n = std::snprintf(name, sizeof name, "\\DEVICE\\%s", adapter);
  // The prefix takes 8 bytes and n excludes the NUL, so adapter names of up to 1015 characters
  // fit; n = 1024 already fails.
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof name) return 0;  // a name that does not fit is not cut short
  const ByteArray array = TextArray(name, kDeviceNameBytes);
  std::int32_t result = 0;
  return !array.empty() && SUCCEEDED(s->OpenNdisDevice(array, &result)) && result == 1 ? 1 : 0;
}

int CNdisChannelClient::QueryOid(std::uint32_t oid, void* buffer, std::uint32_t length, bool sendInitial) {
  IAHSA* s = Service();
  if (s == nullptr || buffer == nullptr) return 0;
  ByteArray data(length, 0);
  if (sendInitial) std::memcpy(data.data(), buffer, length);
  std::int32_t result = 0;
  if (FAILED(s->GetOIDData(oid, &data, static_cast<std::int32_t>(length), &result)) || result != 1) return 0;
  // A shorter answer overwrites only its own bytes of the buffer, and a longer one is cut at
  // length.
  std::memcpy(buffer, data.data(), std::min<std::size_t>(data.size(), length));
  return 1;
}

int CNdisChannelClient::SetOid(std::uint32_t oid, const void* buffer, std::uint32_t length) {
  IAHSA* s = Service();
  if (s == nullptr || buffer == nullptr) return 0;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  std::int32_t result = 0;
  return SUCCEEDED(s->SetOIDData(oid, std::span(bytes, length), static_cast<std::int32_t>(length), &result)) &&
                 result == 1
             ? 1
             : 0;
}

void CNdisChannelClient::Close() {
  IAHSA* s = Service();
  std::int32_t result = 0;
  // CloseDevice is sent whenever a service object exists, whether or not Open succeeded, and its
  // result is ignored.
  if (s != nullptr) s->CloseDevice(&result);
}

int CNdisChannelClient::Scan(std::uint32_t waitMs) {
  const std::vector<std::uint8_t> zeros(kBssidListScanSetBytes, 0);
  const int requested = SetOid(kOid802_11BssidListScan, zeros.data(), kBssidListScanSetBytes);
  waiter_.WaitMs(waitMs);
  // A failed request returns before the list is cleared, so the previous scan list stays.
  if (!requested) return 0;
  scan_list_.clear();
  cursor_ = 0;
  std::vector<std::uint8_t> answer(kBssidListQueryBytes, 0);
  if (!QueryOid(kOid802_11BssidList, answer.data(), kBssidListQueryBytes)) return 0;
  WalkBssidList(answer, [this](std::span<const std::uint8_t> item) {
    NDIS_WLAN_BSSID copy;
    std::memcpy(&copy, item.data(), sizeof copy);
    if (copy.Ssid.Ssid[0] != 0) scan_list_.push_back(copy);
    return true;
  });
  cursor_ = 0;
  scanned_ = true;
  return 1;
}

}  // namespace airhop::wlan
