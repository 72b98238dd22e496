/*
 * Reads the header's 32-bit item count, then steps through the items by each item's own length
 * field, handing every item that lies wholly inside the answer to `visit`.
 */
#include "wlan/ahwl/bssid_list.h"

#include <cstring>

#include "wlan/abi/ndis_abi.h"

namespace airhop::wlan {

std::size_t WalkBssidList(std::span<const std::uint8_t> answer,
                          const std::function<bool(std::span<const std::uint8_t> item)>& visit) {
  if (answer.size() < kBssidListHeaderBytes) return 0;
  std::uint32_t count = 0;
  std::memcpy(&count, answer.data(), sizeof count);
  std::size_t offset = kBssidListHeaderBytes;
  std::size_t visited = 0;
  // offset never passes answer.size(), so this subtraction cannot wrap.
  while (visited < count && answer.size() - offset >= sizeof(ULONG)) {
    ULONG length = 0;
    std::memcpy(&length, answer.data() + offset, sizeof length);
    // Requiring at least an NDIS_WLAN_BSSID also stops a zero length from looping forever.
    if (length < sizeof(NDIS_WLAN_BSSID) || length > answer.size() - offset) break;
    // An item counts as visited even when `visit` then stops the walk.
    ++visited;
    if (!visit(answer.subspan(offset, length))) break;
    offset += length;
  }
  return visited;
}

}  // namespace airhop::wlan
