/*
 * Implements the library's adapter operations and its ESSID enumeration on one CNdisChannelClient.
 * Simple gets and sets go through OnAdapter, which opens the channel and the adapter, runs one OID
 * request and closes. ScanBSSID, GetBSSIDListEx, EnumESSID and IsESSIDScanPossible run their own
 * open, request and close sequences so that they can return their own negative codes. EnumESSID
 * fills five parallel vectors, one row per SSID, which the FromIndex getters read by row until
 * FreeESSIDInfo, or the next EnumESSID or IsESSIDScanPossible, clears them.
 */
#include "wlan/ahwl/ndis_wireless_lan.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "wlan/ahwl/bssid_list.h"

namespace airhop::wlan {

NdisWirelessLan::NdisWirelessLan(CNdisChannelClient::Factory factory, Waiter& waiter, DebugOutput debug)
    : channel_(std::move(factory), waiter), waiter_(waiter), debug_(std::move(debug)) {}

int NdisWirelessLan::OnAdapter(const char* adapter, const std::function<int()>& operation) {
  // There is no Close when the channel itself fails to open; once it has opened, every path closes
  // it.
  if (!channel_.Open()) return 0;
  if (!channel_.OpenAdapter(adapter)) {
    channel_.Close();
    return 0;
  }
  const int result = operation();
  channel_.Close();
  return result;
}

int NdisWirelessLan::QueryDword(const char* adapter, std::uint32_t oid, std::uint32_t* value) {
  // QueryOid copies into value only on success, so a failed query leaves it as it was.
  return OnAdapter(adapter, [&] { return channel_.QueryOid(oid, value, sizeof *value); });
}

int NdisWirelessLan::SetDword(const char* adapter, std::uint32_t oid, std::uint32_t value) {
  return OnAdapter(adapter, [&] { return channel_.SetOid(oid, &value, sizeof value); });
}

int NdisWirelessLan::SetESSID(const char* adapter, const char* ssid) {
  if (ssid == nullptr) return 0;
  NDIS_802_11_SSID s{};
  // strnlen caps the copy at 32 bytes, so a 35-character SSID is sent as its first 32.
  const std::size_t length = ::strnlen(ssid, kSsidMaxLength);
  std::memcpy(s.Ssid, ssid, length);
  // An empty SSID is sent as 32 zero bytes of length 32: a network nobody has.
  s.SsidLength = length == 0 ? kSsidMaxLength : static_cast<ULONG>(length);
  return OnAdapter(adapter, [&] { return channel_.SetOid(kOid802_11Ssid, &s, sizeof s); });
}

int NdisWirelessLan::GetESSID(const char* adapter, char* out, unsigned size) {
  // A buffer under 32 bytes is refused before the channel is used. Example: a driver length of 200
  // with size 32 gives 31 bytes and a NUL.
  if (out == nullptr || size < kSsidMaxLength) return 0;
  NDIS_802_11_SSID s{};
  if (!OnAdapter(adapter, [&] { return channel_.QueryOid(kOid802_11Ssid, &s, sizeof s); })) return 0;
  // The driver's length is not trusted past the SSID field, nor past the caller's buffer.
  const std::size_t length = std::min<std::size_t>({s.SsidLength, kSsidMaxLength, size - 1});
  std::memcpy(out, s.Ssid, length);
  out[length] = '\0';
  return 1;
}

int NdisWirelessLan::GetInfrastructureMode(const char* adapter, int* mode) {
  if (mode == nullptr) return 0;
  std::uint32_t value = 0;
  const int ok = QueryDword(adapter, kOid802_11InfrastructureMode, &value);
  *mode = ok ? static_cast<int>(value) : 0;
  return ok;
}

int NdisWirelessLan::SetInfrastructureMode(const char* adapter, int mode) {
  return SetDword(adapter, kOid802_11InfrastructureMode, static_cast<std::uint32_t>(mode));
}

int NdisWirelessLan::GetWEPStatus(const char* adapter, int* status) {
  if (status == nullptr) return 0;
  std::uint32_t value = static_cast<std::uint32_t>(*status);
  // The caller's *status goes to the driver as the query's input bytes, and it is replaced only
  // when the query succeeds.
  const int ok = OnAdapter(adapter, [&] { return channel_.QueryOid(kOid802_11WepStatus, &value, sizeof value, true); });
  if (ok) *status = static_cast<int>(value);
  return ok;
}

int NdisWirelessLan::SetWEPStatus(const char* adapter, int status) {
  return SetDword(adapter, kOid802_11WepStatus, static_cast<std::uint32_t>(status));
}

int NdisWirelessLan::GetBSSID(const char* adapter, BYTE mac[6]) {
  if (mac == nullptr) return 0;
  return OnAdapter(adapter, [&] { return channel_.QueryOid(kOid802_11Bssid, mac, 6); });
}

int NdisWirelessLan::SetBSSID(const char* adapter, const BYTE mac[6]) {
  if (mac == nullptr) return 0;
  return OnAdapter(adapter, [&] { return channel_.SetOid(kOid802_11Bssid, mac, 6); });
}

int NdisWirelessLan::GetAuthenticationMode(const char* adapter, int* mode) {
  if (mode == nullptr) return 0;
  std::uint32_t value = 0;
  const int ok = QueryDword(adapter, kOid802_11AuthenticationMode, &value);
  if (ok) *mode = static_cast<int>(value);
  return ok;
}

int NdisWirelessLan::SetAuthenticationMode(const char* adapter, const int* mode) {
  if (mode == nullptr) return 0;
  return SetDword(adapter, kOid802_11AuthenticationMode, static_cast<std::uint32_t>(*mode));
}

int NdisWirelessLan::GetRSSI(const char* adapter, LONG* rssi) {
  if (rssi == nullptr) return 0;
  LONG value = 0;
  const int ok = OnAdapter(adapter, [&] { return channel_.QueryOid(kOid802_11Rssi, &value, sizeof value); });
  *rssi = ok ? value : 0;
  return ok;
}

int NdisWirelessLan::ScanBSSID(const char* adapter) {
  debug_("=[RVWL_ScanBSSID] start \n");
  // Unlike OnAdapter, this path sends Close even when Open failed.
  if (!channel_.Open() || !channel_.OpenAdapter(adapter)) {
    channel_.Close();
    debug_("=[RVWL_ScanBSSID] fail open ndis \n");
    return 0;
  }
  const std::vector<std::uint8_t> zeros(kBssidListScanSetBytes, 0);
  // Only the scan request is sent, with no wait and no list read, so the results come through a
  // later GetBSSIDListEx or EnumESSID.
  const int ok = channel_.SetOid(kOid802_11BssidListScan, zeros.data(), kBssidListScanSetBytes);
  channel_.Close();
  debug_("=[RVWL_ScanBSSID] finish \n");
  return ok;
}

int NdisWirelessLan::GetBSSIDListEx(const char* adapter, void** items, int* count, unsigned maxItems,
                                    unsigned maxItemBytes) {
  // Null outputs give 0 before the channel is touched. -1 means the channel or adapter did not
  // open, -2 the list query failed, -3 more items than maxItems, -4 an item larger than
  // maxItemBytes or a null slot; otherwise the item count is returned.
  if (items == nullptr || count == nullptr) return 0;
  if (!channel_.Open()) return -1;
  if (!channel_.OpenAdapter(adapter)) {
    channel_.Close();
    return -1;
  }
  std::vector<std::uint8_t> answer(kBssidListQueryBytes, 0);
  int result = 0;
  if (!channel_.QueryOid(kOid802_11BssidList, answer.data(), kBssidListQueryBytes)) {
    result = -2;
  } else {
    // The count is what really lies in the answer, whatever its header claims.
    const std::size_t found = WalkBssidList(answer, [](std::span<const std::uint8_t>) { return true; });
    *count = static_cast<int>(found);
    // *count is already set here, so a caller told -3 learns how many slots it needs: four items
    // with maxItems 3 give -3 and *count 4.
    if (found > maxItems) {
      result = -3;
    } else {
      std::size_t i = 0;
      WalkBssidList(answer, [&](std::span<const std::uint8_t> item) {
        // Items copied before a failing one stay in their slots, and the call then reports -4, not
        // a count.
        if (item.size() > maxItemBytes || items[i] == nullptr) {
          result = -4;
          return false;
        }
        std::memcpy(items[i++], item.data(), item.size());
        return true;
      });
      if (result == 0) result = static_cast<int>(found);
    }
  }
  channel_.Close();
  return result;
}

void NdisWirelessLan::SwapRows(std::size_t a, std::size_t b) {
  std::swap(ssids_[a], ssids_[b]);
  std::swap(modes_[a], modes_[b]);
  std::swap(rssis_[a], rssis_[b]);
  std::swap(privacies_[a], privacies_[b]);
  std::swap(bssids_[a], bssids_[b]);
}

int NdisWirelessLan::EnumESSID(const char* adapter) {
  // Old rows are cleared first, so every failure below leaves zero rows.
  FreeESSIDInfo();
  if (!channel_.Open() || !channel_.OpenAdapter(adapter)) {
    channel_.Close();
    return -2;
  }
  if (!channel_.Scan(kEnumScanWaitMs)) {
    channel_.Close();
    // Scan has already waited its 3000 ms even on failure, so this adds 400 ms more before
    // returning -3.
    waiter_.WaitMs(kFailedScanWaitMs);
    return -3;
  }
  try {
    for (const NDIS_WLAN_BSSID& entry : channel_.scan_list()) {
      std::array<char, kSsidTextBytes> text{};
      // The SSID's 32 bytes land in a zeroed 33-byte array, so the text always ends in a NUL and a
      // 32-byte SSID keeps all its bytes.
      std::memcpy(text.data(), entry.Ssid.Ssid, kSsidMaxLength);
      auto same = std::find_if(ssids_.begin(), ssids_.end(),
                               [&](const auto& row) { return std::strcmp(row.data(), text.data()) == 0; });
      // Rows are matched by strcmp on that text, which is case-sensitive. A repeated SSID only
      // raises the row's RSSI to the stronger value and keeps the first access point's mode,
      // privacy and BSSID.
      if (same != ssids_.end()) {
        LONG& rssi = rssis_[static_cast<std::size_t>(same - ssids_.begin())];
        rssi = std::max(rssi, entry.Rssi);
        continue;
      }
      std::array<BYTE, 6> mac;
      std::memcpy(mac.data(), entry.MacAddress, 6);
      ssids_.push_back(text);
      modes_.push_back(entry.InfrastructureMode);
      rssis_.push_back(entry.Rssi);
      privacies_.push_back(entry.Privacy);
      bssids_.push_back(mac);
    }
  } catch (const std::bad_alloc&) {
    channel_.Close();
    FreeESSIDInfo();
    return -1;
  }
  channel_.Close();
  // Strongest first, by exchange: each later row stronger than the one in place takes its place.
  for (std::size_t i = 0; i < rssis_.size(); ++i)
    for (std::size_t j = i + 1; j < rssis_.size(); ++j)
      if (rssis_[j] > rssis_[i]) SwapRows(i, j);
  // Equal RSSIs are not kept in scan order: for A -70, B -50, C -50, D -40 the exchanges give D,
  // A, C, B after the first pass and end at D, C, B, A.
  return static_cast<int>(ssids_.size());
}

int NdisWirelessLan::GetESSIDFromIndex(int index, char* out, unsigned size) const {
  if (out == nullptr || size < kSsidMaxLength || !InRange(index)) return 0;
  // All 32 bytes are copied with no NUL added, which is why size must be at least 32.
  std::memcpy(out, ssids_[static_cast<std::size_t>(index)].data(), kSsidMaxLength);
  return 1;
}

int NdisWirelessLan::GetInfrastructureModeFromIndex(int index, int* mode) const {
  if (mode == nullptr || !InRange(index)) return 0;
  *mode = static_cast<int>(modes_[static_cast<std::size_t>(index)]);
  return 1;
}

int NdisWirelessLan::GetPrivacyFromIndex(int index, int* privacy) const {
  if (privacy == nullptr || !InRange(index)) return 0;
  *privacy = static_cast<int>(privacies_[static_cast<std::size_t>(index)]);
  return 1;
}

int NdisWirelessLan::GetBSSIDFromIndex(int index, BYTE mac[6]) const {
  if (mac == nullptr || !InRange(index)) return 0;
  std::memcpy(mac, bssids_[static_cast<std::size_t>(index)].data(), 6);
  return 1;
}

int NdisWirelessLan::GetRSSIFromIndex(int index, LONG* rssi) const {
  if (rssi == nullptr || !InRange(index)) return 0;
  *rssi = rssis_[static_cast<std::size_t>(index)];
  return 1;
}

int NdisWirelessLan::FreeESSIDInfo() {
  ssids_.clear();
  modes_.clear();
  rssis_.clear();
  privacies_.clear();
  bssids_.clear();
  return 1;
}

int NdisWirelessLan::IsESSIDScanPossible(const char* adapter) {
  FreeESSIDInfo();
  const std::vector<std::uint8_t> zeros(kBssidListScanSetBytes, 0);
  NDIS_802_11_SSID ssid{};
  std::uint32_t value = 0;
  const struct {
    const char* line;
    std::function<int()> run;
  } steps[] = {
      {"=[RVWL_IsESSIDScanPossible] open ndis \n", [&] { return channel_.Open() && channel_.OpenAdapter(adapter); }},
      {"=[RVWL_IsESSIDScanPossible] scan request \n",
       [&] { return channel_.SetOid(kOid802_11BssidListScan, zeros.data(), kBssidListScanSetBytes); }},
      {"=[RVWL_IsESSIDScanPossible] query ssid \n", [&] { return channel_.QueryOid(kOid802_11Ssid, &ssid, sizeof ssid); }},
      {"=[RVWL_IsESSIDScanPossible] query infrastructure mode \n",
       [&] { return channel_.QueryOid(kOid802_11InfrastructureMode, &value, sizeof value); }},
      {"=[RVWL_IsESSIDScanPossible] query wep status \n",
       [&] { return channel_.QueryOid(kOid802_11WepStatus, &value, sizeof value); }},
  };
  // The result is 1 when all five steps work, else minus the position of the first failing step:
  // -1 open, -2 scan request, -3 SSID query, -4 infrastructure mode, -5 WEP status.
  int result = 1;
  for (int i = 0; i < static_cast<int>(std::size(steps)); ++i) {
    // Each step logs its line before it runs, so the log shows every step tried, the failing one
    // included.
    debug_(steps[i].line);
    if (!steps[i].run()) {
      result = -(i + 1);
      break;
    }
  }
  // Close runs on every path, even when the channel never opened.
  channel_.Close();
  return result;
}

}  // namespace airhop::wlan
