// Walking the answer to OID_802_11_BSSID_LIST: an item count, then items that each begin with
// their own length. A driver's answer is not trusted: the walk stops at an item shorter than an
// NDIS_WLAN_BSSID or one that runs past the bytes returned, so no item is read outside them and the
// number of items is what really lies there, whatever the count says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace airhop::wlan {

// Calls `visit` with each whole item in order (and the count the header claims); returns how many
// items were visited. `visit` may stop the walk by returning false.
std::size_t WalkBssidList(std::span<const std::uint8_t> answer,
                          const std::function<bool(std::span<const std::uint8_t> item)>& visit);

}  // namespace airhop::wlan
