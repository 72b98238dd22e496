// BSSID list walk: any answer of the driver, through the library's enumeration and its whole-item
// copies, stays inside the bytes returned and the caller's buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "service/client/fake_ahsa.h"
#include "wlan/ahwl/bssid_list.h"
#include "wlan/ahwl/ndis_wireless_lan.h"

namespace {

class NoWait : public airhop::wlan::Waiter {
 public:
  void WaitMs(std::uint32_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static NoWait wait;
  airhop::FakeAHSAService service;  // fresh each time: it records every call
  airhop::wlan::NdisWirelessLan lan([&] { return service.NewObject(); }, wait, [](std::string_view) {});
  airhop::ByteArray answer(data, data + std::min<std::size_t>(size, airhop::wlan::kBssidListQueryBytes));
  service.SetOidAnswer(airhop::wlan::kOid802_11BssidList, answer);
  const int rows = lan.EnumESSID("wlan0");
  if (rows < -3 || rows > static_cast<int>(airhop::wlan::kBssidListQueryBytes / sizeof(airhop::wlan::NDIS_WLAN_BSSID)))
    __builtin_trap();
  for (int i = 0; i < rows; ++i) {
    char ssid[32];
    if (lan.GetESSIDFromIndex(i, ssid, sizeof ssid) != 1) __builtin_trap();
  }
  static std::vector<std::vector<std::uint8_t>> buffers(160, std::vector<std::uint8_t>(600));
  static std::vector<void*> items = [] {
    std::vector<void*> v;
    for (auto& b : buffers) v.push_back(b.data());
    return v;
  }();
  int count = 0;
  lan.GetBSSIDListEx("wlan0", items.data(), &count, static_cast<unsigned>(items.size()), 600);
  return 0;
}
